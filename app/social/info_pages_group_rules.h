#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/im_records.h"
#include "social/group_room.h"

class Endpoints;

// Who may do what on a group's information page, what its rows read and
// the lines its changes post, decided without a display. The member pages
// use the same role rules; kicking and muting have their own in the home.
namespace info_pages_group {

// What the rules look at: the group as the page holds it, the signed-in
// user and the members loaded so far (none before the list answers).
struct Viewer {
  GroupRoom group;
  QString myUserID;
  QList<GroupMember> members;
};

// The record names me as owner, or my loaded member is at owner level.
bool isOwner(const Viewer& v);
// The owner, or my loaded member is at admin level.
bool isAdmin(const Viewer& v);
// "owner": the owner; "all": everyone; anything else: admins.
bool canInvite(const Viewer& v);
// The owner always; an admin only for the policy "admin".
bool policyAllows(const Viewer& v, const QString& policy);
bool canClearMessages(const Viewer& v);

// The group's web link on the site of `endpoints`; "" unless the group is
// public with a known code.
QString groupLink(const Endpoints& endpoints, const GroupRoom& group, const QString& code);
// The actor named in notice lines.
QString who(const QString& myName);
QString autoDeleteLabel(const GroupRoom& group);
// How the notice page names a user.
QString memberName(const Viewer& v, const QString& myName, const QString& userID);
// Owner first, then admins, then members; ties by lower-cased title.
QList<GroupMember> sorted(QList<GroupMember> members);

// The palette index the avatar takes; none lets the name pick the colour.
std::optional<int> avatarColor(const GroupRoom& group);
// "公开群 · N 位成员", with the whole-group mute when it holds.
QString headerLine(const GroupRoom& group);
// The notice row's value: the notice on one line, "[图片]" or "未设置".
QString noticeValue(const GroupRoom& group);

// The controls of the page that depend on role and type.
struct PageView {
  bool avatarMenu = false;
  bool invite = false;
  bool linkRow = false;
  bool sendCard = false;   // "发送邀请卡片"
  bool shareLink = false;  // "分享群聊"
  bool ownerLink = false;  // "群类型" and "重置邀请"
  bool adminRows = false;  // "群资料", "群头像" and "权限"
  bool muteAll = false;
  bool dissolve = false;  // "解散群组" in place of "退出群组"

  bool operator==(const PageView&) const = default;
};
PageView pageView(const Viewer& v, const QString& code);

// The stored lines a rename posts, name first; `intro` as typed.
QStringList renameLines(const QString& who, const GroupRoom& before, const QString& name, const QString& intro);
// The stored line after the group's type changed to `isPublic`.
QString modeLine(const QString& who, bool isPublic);

// The friends not among `members`, in the friends' order.
QList<Person> inviteCandidates(const QList<Person>& friends, const QList<GroupMember>& members);

}  // namespace info_pages_group

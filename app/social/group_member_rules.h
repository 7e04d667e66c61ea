#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "social/group_room.h"

// Who may act on which member of a group, what a member row and the member
// menu read, and which members and groups a search keeps, decided without
// a display. The home's moderation from a message asks the same rule.
namespace group_members {

// The mute the menu gives when no length is chosen: 30 years, "forever".
inline constexpr qint64 kForeverSeconds = 946'080'000;

// The owner always; an admin only under the policy "admin".
bool policyAllows(bool owner, bool admin, const QString& policy);
// Whether I may remove or mute `m` under `policy`: never myself or the
// owner; an admin only plain members, and when muting, none the service's
// administration muted.
bool canActOn(const GroupMember& m, const QString& me, bool owner, bool admin, const QString& policy, bool muting,
              const QSet<QString>& adminMuted);

// The viewer of a group's members.
struct Standing {
  GroupRoom group;
  QString myUserID;
  bool owner = false;
  bool admin = false;
  QSet<QString> adminMuted;
  QSet<QString> friendIDs;
};

// Whether the row shows the member's ID to me.
bool showsId(const Standing& s, const GroupMember& m);
// Myself, a shown ID, an admin viewer or a friend.
bool canView(const Standing& s, const GroupMember& m);
bool canChangeRole(const Standing& s, const GroupMember& m);
bool canKick(const Standing& s, const GroupMember& m);
bool canMute(const Standing& s, const GroupMember& m);

enum class Action { view, role, kick, mute, unmute };
struct MenuEntry {
  Action action;
  QString text;
  bool danger = false;
  bool operator==(const MenuEntry&) const = default;
};
// The member menu's entries in their order; empty when nothing is allowed.
QList<MenuEntry> menuEntries(const Standing& s, const GroupMember& m, qint64 nowMs);

// "群主", "管理员" or "成员" by the level's thresholds.
QString roleWord(const GroupMember& m);
// The members a search keeps, in their order.
QList<GroupMember> filtered(const QList<GroupMember>& members, const QString& query, bool staffOnly);

// What one member row reads at `nowMs`.
struct RowText {
  QString title;
  QString subtitle;
  QString role;
  bool muted = false;
  bool staff = false;
};
RowText rowText(const Standing& s, const GroupMember& m, qint64 nowMs);

// The toasts after an action succeeded.
QString roleToast(const GroupMember& before);
QString muteToast(qint64 seconds);

// The joined groups as the list shows them: mine first, then by title in
// character-code order; with a query only those whose title or ID holds it.
QList<GroupRoom> listedGroups(QList<GroupRoom> groups, const QString& myUserID, const QString& query);
// "N 位成员", with the whole-group mute when it holds.
QString groupListLine(const GroupRoom& group);

}  // namespace group_members

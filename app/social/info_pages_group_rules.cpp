/*
 * Decides what a viewer may do in a group and prepares the wording and lists the group page shows.
 * The functions work from their arguments alone and keep no state. isOwner is the base of the
 * permission checks: isAdmin builds on it, the policy checks build on both, and pageView turns the
 * results into one set of flags for the page.
 */
#include "social/info_pages_group_rules.h"

#include <algorithm>

#include <QSet>
#include <QUrl>

#include "channels/channel_api.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"

using l10n::L;
using l10n::storeL;

namespace info_pages_group {

namespace {

// Both levels are lower bounds, so a member at 80 is an admin but not an owner.
constexpr qint64 kOwnerLevel = 100;
constexpr qint64 kAdminLevel = 60;
constexpr int kIntroShown = 200;

// Returns a pointer into v.members, valid only while that list lives unchanged, or null when the
// viewer is not in it.
const GroupMember* mine(const Viewer& v) {
  for (const GroupMember& m : v.members) {
    if (m.userID == v.myUserID) return &m;
  }
  return nullptr;
}

// The first `count` characters, a pair of surrogates counting as one, so a
// cut never splits one.
QString firstChars(const QString& text, int count, bool& cut) {
  // With count 2 and the text "a", an emoji, "b", `at` goes to 1 and then 3. That is short of the
  // size 4, so cut is true and "b" is dropped. A lone surrogate counts as one.
  qsizetype at = 0;
  int seen = 0;
  while (at < text.size() && seen < count) {
    at += text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2 : 1;
    ++seen;
  }
  cut = at < text.size();
  return text.left(at);
}

}  // namespace

bool isOwner(const Viewer& v) {
  // Without this, an empty viewer ID would match a group whose owner ID is also empty.
  if (v.myUserID.isEmpty()) return false;
  if (v.group.ownerUserID == v.myUserID) return true;
  const GroupMember* me = mine(v);
  return me && me->roleLevel >= kOwnerLevel;
}

bool isAdmin(const Viewer& v) {
  if (isOwner(v)) return true;
  const GroupMember* me = mine(v);
  return me && me->roleLevel >= kAdminLevel;
}

// A policy other than "owner" or "all", including an empty one, falls back to admins, among whom
// the owner counts.
bool canInvite(const Viewer& v) {
  const QString& policy = v.group.invitePolicy;
  if (policy == u"owner") return isOwner(v);
  if (policy == u"all") return true;
  return isAdmin(v);
}

// Stricter than canInvite: any policy other than "admin" leaves the right with the owner alone.
bool policyAllows(const Viewer& v, const QString& policy) {
  if (isOwner(v)) return true;
  return policy == u"admin" && isAdmin(v);
}

bool canClearMessages(const Viewer& v) { return policyAllows(v, v.group.clearPolicy); }

QString groupLink(const Endpoints& endpoints, const GroupRoom& group, const QString& code) {
  if (!group.isPublic || code.isEmpty()) return QString();
  // The code is the server's; whatever it holds stays inside the query.
  return channel_api::qvGroupLinkOf(endpoints, QString::fromLatin1(QUrl::toPercentEncoding(code)));
}

QString who(const QString& myName) {
  const QString name = myName.trimmed();
  return name.isEmpty() ? L(QStringLiteral("有人")) : name;
}

QString autoDeleteLabel(const GroupRoom& group) { return zk_style::autoDeletePhrase(int(group.autoDeleteDays)); }

// The viewer's own name comes from myName, not from the member list. An ID found nowhere is
// returned as it is, so the result is empty only for an empty ID or an empty title.
QString memberName(const Viewer& v, const QString& myName, const QString& userID) {
  if (userID.isEmpty()) return QString();
  if (userID == v.myUserID) {
    const QString name = myName.trimmed();
    return name.isEmpty() ? L(QStringLiteral("我")) : name;
  }
  for (const GroupMember& m : v.members) {
    if (m.userID == userID) return m.title();
  }
  return userID;
}

QList<GroupMember> sorted(QList<GroupMember> members) {
  // Higher levels come first, then titles without regard to case. Members equal in both keep the
  // order they came in.
  std::stable_sort(members.begin(), members.end(), [](const GroupMember& a, const GroupMember& b) {
    if (a.roleLevel != b.roleLevel) return a.roleLevel > b.roleLevel;
    return QString::compare(a.title().toLower(), b.title().toLower(), Qt::CaseSensitive) < 0;
  });
  return members;
}

std::optional<int> avatarColor(const GroupRoom& group) {
  // Indexes 0 to 6 are accepted; -1 or 7 gives no colour.
  if (group.colorIndex < 0 || group.colorIndex > 6) return std::nullopt;
  return int(group.colorIndex);
}

QString headerLine(const GroupRoom& group) {
  const QString type = group.isPublic ? L(QStringLiteral("公开群")) : L(QStringLiteral("私有群"));
  const QString muted = group.status == 3 ? L(QStringLiteral(" · 全员禁言")) : QString();
  return type + QStringLiteral(" · ") + L(QStringLiteral("%s 位成员%s"), QString::number(group.memberCount), muted);
}

QString noticeValue(const GroupRoom& group) {
  if (!group.hasNotice()) return L(QStringLiteral("未设置"));
  QString text = group.notification.trimmed();
  // A notice that exists but has only blank text is shown as a picture. Line breaks become spaces
  // below, to keep the value on one line.
  if (text.isEmpty()) return L(QStringLiteral("[图片]"));
  text.replace(u'\n', u' ');
  return text;
}

PageView pageView(const Viewer& v, const QString& code) {
  PageView out;
  const bool owner = isOwner(v);
  const bool admin = isAdmin(v);
  const bool invite = canInvite(v);
  // A public group whose code is still empty gets neither the link row nor the card, as sendCard
  // is for private groups only.
  const bool linked = v.group.isPublic && !code.isEmpty();
  out.avatarMenu = admin;
  out.invite = invite;
  out.linkRow = linked;
  out.sendCard = !v.group.isPublic && invite;
  out.shareLink = v.group.isPublic && linked;
  out.ownerLink = owner;
  out.adminRows = admin;
  out.muteAll = owner;
  out.dissolve = owner;
  return out;
}

// Gives one line per actual change, so the list is empty when nothing changed. The name is
// compared exactly, the introduction only after trimming. A 250-character introduction is quoted
// as its first 200 plus an ellipsis, and a cleared one is reported without a quote.
QStringList renameLines(const QString& who, const GroupRoom& before, const QString& name, const QString& intro) {
  QStringList out;
  if (before.name != name) out << storeL(QStringLiteral("%s 修改了群名称为「%s」"), who, name);
  const QString now = intro.trimmed();
  if (before.introduction.trimmed() != now) {
    QString line = storeL(QStringLiteral("%s 修改了群简介"), who);
    if (!now.isEmpty()) {
      bool cut = false;
      const QString shown = firstChars(now, kIntroShown, cut);
      line += u'\n' + shown + (cut ? QStringLiteral("…") : QString());
    }
    out << line;
  }
  return out;
}

QString modeLine(const QString& who, bool isPublic) {
  return isPublic ? storeL(QStringLiteral("%s 把本群改为公开群，拿到群链接的人都能加入"), who)
                  : storeL(QStringLiteral("%s 把本群改为私有群，之前的群链接和邀请都已失效"), who);
}

QList<Person> inviteCandidates(const QList<Person>& friends, const QList<GroupMember>& members) {
  // A set of IDs spares a walk through all members for each friend. The result keeps the order of
  // the friends list.
  QSet<QString> inside;
  for (const GroupMember& m : members) inside.insert(m.userID);
  QList<Person> out;
  for (const Person& p : friends) {
    if (!inside.contains(p.userID)) out << p;
  }
  return out;
}

}  // namespace info_pages_group

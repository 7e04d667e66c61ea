/*
 * Decides what a viewer may do to a group member, and builds the menu, row texts, toasts and
 * searched lists of the group views. The viewer arrives as a Standing; canKick and canMute pass it
 * with the group's matching policy to canActOn, and menuEntries turns the answers into entries.
 * Time comes in as nowMs rather than from a clock, so one value keeps a row and its menu in
 * agreement about a mute.
 */
#include "social/group_member_rules.h"

#include <algorithm>

#include "kit/l10n.h"
#include "social/mute_time.h"

using l10n::L;

namespace group_members {

namespace {

// GroupMember::roleLabel compares with the same two levels written as plain numbers, so a change
// here has to be made there too.
constexpr qint64 kOwnerLevel = 100;
constexpr qint64 kAdminLevel = 60;

QString nameOf(const GroupMember& m) {
  const QString nick = m.nickname.trimmed();
  return nick.isEmpty() ? m.publicID() : nick;
}

}  // namespace

bool policyAllows(bool owner, bool admin, const QString& policy) { return owner || (admin && policy == u"admin"); }

bool canActOn(const GroupMember& m, const QString& me, bool owner, bool admin, const QString& policy, bool muting,
              const QSet<QString>& adminMuted) {
  // This test comes before the policy, so even an owner cannot act on himself or on another member
  // at owner level.
  if (m.userID == me || m.roleLevel >= kOwnerLevel) return false;
  if (!policyAllows(owner, admin, policy)) return false;
  // An owner passes over this set; an admin is stopped by it, which in the menu also withholds the
  // unmute entry.
  if (muting && !owner && adminMuted.contains(m.userID)) return false;
  return owner || m.roleLevel < kAdminLevel;
}

bool showsId(const Standing& s, const GroupMember& m) { return s.group.showsIdOf(m.userID, m.isStaff()); }

bool canView(const Standing& s, const GroupMember& m) {
  return m.userID == s.myUserID || showsId(s, m) || s.admin || s.friendIDs.contains(m.userID);
}

bool canChangeRole(const Standing& s, const GroupMember& m) {
  return s.owner && m.userID != s.myUserID && m.roleLevel < kOwnerLevel;
}

bool canKick(const Standing& s, const GroupMember& m) {
  // With `muting` false the adminMuted set has no effect, so a member muted by the administration
  // can still be removed.
  return canActOn(m, s.myUserID, s.owner, s.admin, s.group.kickPolicy, false, s.adminMuted);
}

bool canMute(const Standing& s, const GroupMember& m) {
  return canActOn(m, s.myUserID, s.owner, s.admin, s.group.mutePolicy, true, s.adminMuted);
}

QList<MenuEntry> menuEntries(const Standing& s, const GroupMember& m, qint64 nowMs) {
  QList<MenuEntry> out;
  if (canView(s, m)) out.append({Action::view, L(QStringLiteral("查看资料"))});
  if (canChangeRole(s, m)) {
    out.append({Action::role, m.roleLevel < kAdminLevel ? L(QStringLiteral("设为管理员")) : L(QStringLiteral("撤销管理员"))});
  }
  if (canKick(s, m)) out.append({Action::kick, L(QStringLiteral("踢出群聊")), true});
  if (canMute(s, m)) {
    // One permission covers both directions, and the mute state at nowMs picks which single entry
    // appears.
    if (m.isMuted(nowMs)) {
      out.append({Action::unmute, L(QStringLiteral("解除禁言"))});
    } else {
      out.append({Action::mute, L(QStringLiteral("独立禁言"))});
    }
  }
  return out;
}

QString roleWord(const GroupMember& m) { return m.roleLabel(); }

QList<GroupMember> filtered(const QList<GroupMember>& members, const QString& query, bool staffOnly) {
  const QString typed = query.trimmed();
  const QString q = typed.toLower();
  QList<GroupMember> out;
  for (const GroupMember& m : members) {
    if (staffOnly && m.roleLevel < kAdminLevel) continue;
    // Name and ID are compared in lower case, but the role word is matched against the query as
    // typed, only trimmed. One hit among the three is enough to keep the member.
    if (!q.isEmpty() && !nameOf(m).toLower().contains(q) && !m.userID.toLower().contains(q) &&
        !roleWord(m).contains(typed)) {
      continue;
    }
    out.append(m);
  }
  return out;
}

RowText rowText(const Standing& s, const GroupMember& m, qint64 nowMs) {
  RowText r;
  r.title = m.title();
  r.role = m.roleLabel();
  r.staff = m.isStaff();
  r.muted = m.isMuted(nowMs);
  const QString status = r.muted ? mute_time::muteStatus(m.muteEndMs(), nowMs) : QString();
  // Without the right to see the ID, the subtitle is the mute status or a plain member word, so no
  // ID leaks into the row.
  if (!s.admin && !showsId(s, m)) {
    r.subtitle = r.muted ? m.muteLabel(nowMs) : L(QStringLiteral("群成员"));
  } else if (r.muted) {
    r.subtitle = L(QStringLiteral("用户 ID %s · %s"), m.publicID(), status);
  } else {
    r.subtitle = L(QStringLiteral("用户 ID %s"), m.publicID());
  }
  return r;
}

QString roleToast(const GroupMember& before) {
  // `before` is the member as it was ahead of the change: a level of 20 then means the action has
  // just made an admin.
  return before.roleLevel < kAdminLevel ? L(QStringLiteral("已设为管理员")) : L(QStringLiteral("已撤销管理员"));
}

QString muteToast(qint64 seconds) {
  if (seconds == kForeverSeconds) return L(QStringLiteral("已禁言"));
  // This word stays when no offered length equals `seconds`; a match in the loop replaces it.
  QString label = L(QStringLiteral("永久"));
  for (const auto& [text, length] : mute_time::muteChoices()) {
    if (length == seconds) label = L(text);
  }
  return L(QStringLiteral("已禁言 %s"), label);
}

QList<GroupRoom> listedGroups(QList<GroupRoom> groups, const QString& myUserID, const QString& query) {
  const QString q = query.trimmed().toLower();
  if (!q.isEmpty()) {
    groups.removeIf([&q](const GroupRoom& g) {
      return !g.title().toLower().contains(q) && !g.groupID.toLower().contains(q);
    });
  }
  // Plain code-unit order, so capitals come before lower case as written.
  std::stable_sort(groups.begin(), groups.end(), [&myUserID](const GroupRoom& a, const GroupRoom& b) {
    // Without the check for an empty ID, groups that have no owner would count as mine while my
    // own ID is unknown.
    const bool mineA = !myUserID.isEmpty() && a.ownerUserID == myUserID;
    const bool mineB = !myUserID.isEmpty() && b.ownerUserID == myUserID;
    if (mineA != mineB) return mineA;
    return QString::compare(a.title(), b.title(), Qt::CaseSensitive) < 0;
  });
  return groups;
}

QString groupListLine(const GroupRoom& group) {
  const QString note = group.status == 3 ? L(QStringLiteral(" · 全员禁言")) : QString();
  return L(QStringLiteral("%s 位成员%s"), QString::number(group.memberCount), note);
}

}  // namespace group_members

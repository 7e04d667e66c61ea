/*
 * Mutes, unmutes, removes and reports group members on behalf of the message menu. The public
 * calls wrap the `...Bound` coroutines in `owner_bound::quietly`, which absorbs the `OwnerGone`
 * they end by. Each action asks the user first where a choice is needed, then calls the service,
 * then tells the outcome in a toast. Mutes and removals read the group's roles again before that
 * toast. The permission tests gather the user, staff groups and admin mutes from the hub and leave
 * the rule itself to `group_members`.
 */
#include "home/families/home_moderation.h"

#include <exception>
#include <utility>

#include "core/chat_api.h"
#include "home/ports/rosters.h"
#include "home/session/groups_store.h"
#include "home/session/hub_guard.h"
#include "home/session/standing_store.h"
#include "kit/l10n.h"
#include "social/group_member_rules.h"
#include "social/report_api.h"
#include "social/social_api.h"
#include "core/owner_scope.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "home/session/home_window.h"

using l10n::L;

namespace home_moderation {

// Removing and muting have separate policies; `kick` picks which one is applied, so a manager may
// hold one right without the other.
bool canModerate(const GroupRoom& room, const QString& me, bool managed, bool kick) {
  return group_members::policyAllows(room.ownerUserID == me, managed, kick ? room.kickPolicy : room.mutePolicy);
}

bool canDrop(const GroupRoom& room, const GroupMember& member, const QString& me, bool managed,
             const QSet<QString>& adminMuted, bool kick) {
  // `!kick` tells the shared rule that this is about muting, where the `adminMuted` ids come in as
  // well.
  return group_members::canActOn(member, me, room.ownerUserID == me, managed, kick ? room.kickPolicy : room.mutePolicy,
                                 !kick, adminMuted);
}

}  // namespace home_moderation

// The arguments are moved into the coroutine, which must own them: it goes on after this call has
// returned.
QCoro::Task<void> HomeModeration::toggleMute(GroupRoom room, GroupMember member, QRect global) {
  return owner_bound::quietly(toggleMuteBound(std::move(room), std::move(member), global));
}

QCoro::Task<void> HomeModeration::kickMember(GroupRoom room, GroupMember member) {
  return owner_bound::quietly(kickMemberBound(std::move(room), std::move(member)));
}

QCoro::Task<void> HomeModeration::reportMessage(QString groupID, TextMessage message) {
  return owner_bound::quietly(reportMessageBound(std::move(groupID), std::move(message)));
}

bool HomeModeration::canModerate(const GroupRoom& room, bool kick) const {
  return home_moderation::canModerate(room, hub_.session().userID, hub_.groups().staffGroups().contains(room.groupID),
                                      kick);
}

bool HomeModeration::canDrop(const GroupRoom& room, const GroupMember& member, bool kick) const {
  return home_moderation::canDrop(room, member, hub_.session().userID, hub_.groups().staffGroups().contains(room.groupID),
                                  hub_.standing().adminMuted().value(room.groupID), kick);
}

QCoro::Task<void> HomeModeration::toggleMuteBound(GroupRoom room, GroupMember member, QRect global) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  if (!h->shown()) co_return;
  // The member's mute end against the clock decides the direction. With an end of 5000, a clock at
  // 4000 lifts the mute, while 5000 or later asks for a duration.
  if (h->timers().nowMs() < member.muteEndMs()) {
    auto unmuting = muteMember(std::move(room), std::move(member), false);
    co_await std::move(unmuting);
    co_return;
  }
  auto picking = h->window().pickMuteSeconds(global);
  const std::optional<qint64> seconds = co_await live(std::move(picking));
  // No value means the picker was closed, and nothing is sent.
  if (!seconds) co_return;
  auto muting = muteMember(std::move(room), std::move(member), true, *seconds);
  co_await std::move(muting);
}

QCoro::Task<void> HomeModeration::muteMember(GroupRoom room, GroupMember member, bool mute, qint64 seconds) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  if (!h->shown()) co_return;
  try {
    if (mute) {
      auto muting = h->social().muteMember(room.groupID, member.userID, seconds);
      // Awaited without `live`, so `live` is tested by hand on both the failing and the successful
      // path before the hub is used.
      co_await std::move(muting);
    } else {
      auto unmuting = h->social().unmuteMember(room.groupID, member.userID);
      co_await std::move(unmuting);
    }
  } catch (const ChatApiException& e) {
    if (live) h->toast(e.message);
    co_return;
  }
  if (!live) co_return;
  auto settling = rereadRolesThen(room.groupID, mute ? L(QStringLiteral("已禁言")) : L(QStringLiteral("已解除禁言")));
  co_await std::move(settling);
}

QCoro::Task<void> HomeModeration::kickMemberBound(GroupRoom room, GroupMember member) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  if (!h->shown()) co_return;
  // The member's title fills the `%s`: for "Ann" the text reads 「Ann」会离开这个群。
  auto asking = h->window().confirmTwice(L(QStringLiteral("踢出群聊")),
                                         L(QStringLiteral("「%s」会离开这个群。"), member.title()), L(QStringLiteral("踢出")));
  const bool yes = co_await live(std::move(asking));
  if (!yes) co_return;
  try {
    auto kicking = h->social().kickMember(room.groupID, member.userID);
    co_await std::move(kicking);
  } catch (const ChatApiException& e) {
    if (live) h->toast(e.message);
    co_return;
  }
  if (!live) co_return;
  auto settling = rereadRolesThen(room.groupID, L(QStringLiteral("已踢出群聊")));
  co_await std::move(settling);
}

// The toast waits for the reload, so that by the time the user reads it the roles have been asked
// for again.
QCoro::Task<void> HomeModeration::rereadRolesThen(QString groupID, QString done) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  auto loading = h->families().rosters().loadPinRole(groupID, true);
  co_await std::move(loading);
  if (!live) co_return;
  h->toast(done);
}

QCoro::Task<void> HomeModeration::reportMessageBound(QString groupID, TextMessage message) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  if (!h->shown()) co_return;
  auto asking = h->window().reportReason(L(QStringLiteral("举报这条消息")));
  const std::optional<QString> answer = co_await live(std::move(asking));
  if (!answer) co_return;
  const QString reason = answer->trimmed();
  // A reason of nothing but spaces is dropped without a report or a toast.
  if (reason.isEmpty()) co_return;
  // A copy held by this frame, so the request doesn't depend on the hub's own session object while
  // it runs.
  const Session session = h->session();
  QString failure;
  try {
    auto reporting = ReportApi::groupMessage(h->line(), session, groupID, message, reason, h->scope());
    co_await std::move(reporting);
  } catch (const ChatApiException& e) {
    failure = e.message;
  } catch (const ScopeCancelled&) {
    // A cancelled scope ends the report silently; without this branch ahead of the general one it
    // could be told as a connection failure.
    co_return;
  } catch (const std::exception&) {
    failure = L(QStringLiteral("暂时连不上"));
  }
  if (!live) co_return;
  h->toast(failure.isEmpty() ? L(QStringLiteral("已提交举报，我们会尽快处理")) : failure);
}

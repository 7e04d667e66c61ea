/*
 * Keeps the account's right to be signed in and to send up to date, and acts when that right ends.
 * A check asks for the own standing first: a closed account or a newer password leads to a forced
 * sign-out. Otherwise it may ask about peers and groups and then stores the answers in the
 * standing store. The send rules read that store, together with the group and people stores,
 * without asking again. The sign-out paths share the profile's kicked mark, and each closes the
 * gateway before showing its notice and finishes the logout only while the page is shown.
 */
#include "home/families/home_standing.h"

#include <QDateTime>
#include <QSet>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "core/endpoint_host_io.h"
#include "core/json_read.h"
#include "gates/account_guard.h"
#include "home/ports/session_start.h"
#include "home/ports/devices.h"
#include "home/ports/accounts.h"
#include "home/session/groups_store.h"
#include "home/session/home_keys.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "kit/l10n.h"
#include "social/group_card.h"
#include "social/mute_time.h"
#include "channels/channel_card.h"
#include "core/account_standing.h"
#include "core/im_records.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "core/im_gateway.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

using l10n::L;

namespace {

// The most peers one standing query asks about.
constexpr int kPeerLimit = 500;

// A member mute's end in ms: seconds below 10^12, none below 1.
qint64 muteEndOf(qint64 muteEndTime) {
  // A missing or negative end becomes 0, which mutedUntil also returns for no mute.
  if (muteEndTime < 1) return 0;
  // For example, 1,700,000,000 is taken as seconds and gives 1,700,000,000,000, while
  // 1,700,000,000,000 passes through unchanged.
  return muteEndTime < 1'000'000'000'000LL ? muteEndTime * 1000 : muteEndTime;
}

}  // namespace

// ------------------------------------------------------------ the check

void HomeStanding::checkStanding() { check(true); }

QCoro::Task<void> HomeStanding::checkStandingOf(bool peers) { return owner_bound::quietly(check(peers)); }

// The own standing comes first because either sign-out below makes the peer queries pointless.
// With `peers` false the stored peer standings and group holds stay as they were.
QCoro::Task<void> HomeStanding::check(bool peers) {
  HomePageState& h = hub_;
  if (h.startup().ending()) co_return;
  const OwnerBound live = hub_guard::whileShown(h);
  const OwnerBound held = hub_guard::whileAlive(h);
  const QString me = h.session().userID;
  const NetLine line = h.line();

  const std::optional<AccountStanding> mine = co_await live(AccountGuard::ofUser(line, me));
  // Without an answer nothing is changed: a failed query must not sign anyone out.
  if (!mine) co_return;
  // A closed account is tested before the password, so it gets its own notice even if the password
  // was changed too.
  if (mine->gone()) {
    co_await accountGone(*mine);
    co_return;
  }
  // A session created at 100 with a reset at 200 has to end; one created at 200 or later stays.
  if (h.startup().createdAt() < mine->reset) {
    co_await passwordChanged();
    co_return;
  }

  std::optional<QHash<QString, AccountStanding>> peerAnswer;
  if (peers) {
    QStringList ids;
    // Seeding the set with the own ID keeps this account out of the peer query.
    QSet<QString> seen{me};
    auto add = [&](const QString& id) {
      if (id.isEmpty() || seen.contains(id)) return;
      seen.insert(id);
      ids << id;
    };
    for (const Person& p : std::as_const(h.people().friends())) add(p.userID);
    for (const auto& entry : h.threads()) {
      const Thread& t = *entry.thread;
      if (!t.isGroup && !channel_api::isChannelID(t.id)) add(t.id);
    }
    for (const QList<GroupMember>& members : std::as_const(h.groups().members())) {
      for (const GroupMember& m : members) add(m.userID);
    }
    // The order of collection decides who is cut: friends first, then one-to-one chats, then group
    // members. With 120 friends, 60 further chat peers and 700 further members, only 320 of the
    // members are asked about.
    if (ids.size() > kPeerLimit) ids = ids.mid(0, kPeerLimit);
    QStringList groupIDs;
    for (const GroupRoom& g : std::as_const(h.groups().rooms())) groupIDs << g.groupID;

    // These waits use `held`, so they outlast the page being left; whatever touches the page tests
    // shown() afterwards.
    peerAnswer = co_await held(AccountGuard::restricted(line, ids));
    const std::optional<QHash<QString, GroupHold>> holds = co_await held(AccountGuard::groupHolds(line, groupIDs));
    if (holds && h.shown()) {
      h.standing().takeGroupHolds(*holds);
      const Thread* open = h.ui().activeKey ? h.threads().find(*h.ui().activeKey) : nullptr;
      // The holds were stored just above, so this sees the new state of the open group and closes
      // the chat if it has become locked.
      if (open && open->isGroup && h.standing().groupHolds().value(open->id) == u"locked") {
        h.update([&] {
          h.ui().closeChat();
        });
        h.window().notice(L(QStringLiteral("系统错误")),
                          L(QStringLiteral("系统错误，请联系客服：%s"), endpoint_host_io::supportAddress()));
      }
    }
  }

  // Both answers are stored together after the last wait, and only if the page is still shown.
  if (!live) co_return;
  h.standing().setMyStanding(*mine);
  if (peerAnswer) h.standing().setPeerStandings(*peerAnswer);
}

void HomeStanding::onKicked() { check(false); }

// ------------------------------------------------------------ forced sign-outs

QCoro::Task<void> HomeStanding::accountGone(AccountStanding standing) {
  const QPair<QString, QString> notice = AccountGuard::goneNotice(standing);
  return forcedOut(notice.first, notice.second);
}

QCoro::Task<void> HomeStanding::passwordChanged() {
  return forcedOut(L(QStringLiteral("密码已修改")), L(QStringLiteral("这个账号的密码已被修改，请用新密码重新登录。")));
}

// Title and text are taken by value because they must survive the waits. A second call finds the
// session ending and returns, so one notice appears.
QCoro::Task<void> HomeStanding::forcedOut(QString title, QString text) {
  HomePageState& h = hub_;
  if (h.startup().ending()) co_return;
  const OwnerBound held = hub_guard::whileAlive(h);
  // Set before the first wait: the checks still running see the session
  // ending and leave it alone.
  h.startup().beginEnding();
  // The mark also makes signOut return early, so a device kick arriving later adds no second
  // notice.
  h.profile().markKicked();
  h.families().start().stopPolling();
  h.gateway().close();
  co_await held(h.window().notice(std::move(title), std::move(text)));
  if (h.shown()) co_await finish();
}

QCoro::Task<void> HomeStanding::kicked(QList<LoginDevice> devices) {
  return owner_bound::quietly(signOutIfGone(std::move(devices)));
}

// An empty confirmation leaves the session as it is; only a confirmed list goes on to signOut.
QCoro::Task<void> HomeStanding::signOutIfGone(QList<LoginDevice> devices) {
  QCoro::Task<std::optional<QList<LoginDevice>>> confirming = hub_.families().devices().confirmGone(std::move(devices));
  const std::optional<QList<LoginDevice>> gone = co_await std::move(confirming);
  if (gone) co_await signOut(*gone);
}

QCoro::Task<void> HomeStanding::signOut(QList<LoginDevice> devices) {
  HomePageState& h = hub_;
  if (h.profile().wasKicked()) co_return;
  const OwnerBound held = hub_guard::whileAlive(h);
  h.profile().markKicked();
  h.gateway().close();
  // The mark and the closed link apply even when the page is not shown; only the notice and the
  // logout are skipped.
  if (!h.shown()) co_return;
  const QString text =
      pushedOut(h.profile().joinedAt(), devices)
          ? L(QStringLiteral("这个账号最多同时登录 %s 台设备。有新设备登录，这台最早登录的设备已退出。"), 5)
          : L(QStringLiteral("这个设备已在其他设备上被结束会话。"));
  co_await held(h.window().notice(L(QStringLiteral("已退出登录")), text));
  if (h.shown()) co_await finish();
}

QCoro::Task<void> HomeStanding::finish() {
  co_await hub_.families().accounts().finishLogout();
}

// True only if at least five devices are listed and each joined after this one. With joinedAt 100,
// joins at 110 to 150 give true; a single one at 90 or at exactly 100 gives false.
bool HomeStanding::pushedOut(qint64 joinedAt, const QList<LoginDevice>& devices) {
  if (joinedAt < 1 || devices.size() < 5) return false;
  for (const LoginDevice& d : devices) {
    // A device without a first time is judged by its `at`: first 0 and at 130 count as 130.
    const qint64 joined = d.first >= 1 ? d.first : d.at;
    if (joined <= joinedAt) return false;
  }
  return true;
}

// ------------------------------------------------------------ send restrictions

bool HomeStanding::isGone(const QString& userID) const {
  // A peer without a stored standing counts as not gone.
  const auto it = hub_.standing().peerStandings().constFind(userID);
  return it != hub_.standing().peerStandings().cend() && it->gone();
}

// The pointer leads into the store's own list, so use it before that list can change.
const GroupRoom* HomeStanding::joinedGroup(const QString& groupID) const {
  for (const GroupRoom& g : hub_.groups().rooms()) {
    if (g.groupID == groupID) return &g;
  }
  return nullptr;
}

// Null also when no member list is held for the group, so callers must not read null as "not a
// member".
const GroupMember* HomeStanding::myMember(const QString& groupID) const {
  const auto it = hub_.groups().members().constFind(groupID);
  if (it == hub_.groups().members().cend()) return nullptr;
  for (const GroupMember& m : *it) {
    if (m.userID == hub_.session().userID) return &m;
  }
  return nullptr;
}

// Gives an end only when the member mute is the reason blockNote would show: an account mute or a
// group hold comes first there and yields 0 here.
qint64 HomeStanding::mutedUntil(const Thread& thread) const {
  if (!thread.isGroup || hub_.standing().myStanding().muted()) return 0;
  const QString hold = hub_.standing().groupHolds().value(thread.id);
  if (hold == u"locked" || hold == u"frozen") return 0;
  if (!joinedGroup(thread.id)) return 0;
  const GroupMember* me = myMember(thread.id);
  if (!me || !me->isMuted(hub_.timers().nowMs())) return 0;
  return muteEndOf(me->muteEndTime);
}

// The first matching reason wins, from the account itself through the chat's state to the
// blacklists. An empty result means nothing known here forbids sending.
std::optional<QString> HomeStanding::blockNote(const Thread& thread) const {
  const HomePageState& h = hub_;
  const qint64 now = h.timers().nowMs();
  const bool saved = !thread.isGroup && thread.id == h.session().userID;
  // A muted account may still write to itself and to announcement chats.
  if (h.standing().myStanding().muted() && !saved && !(!thread.isGroup && announce::isAnnounceID(thread.id))) {
    return AccountGuard::mutedNote(h.standing().myStanding(), QDateTime::fromMSecsSinceEpoch(now));
  }
  const bool channel = !thread.isGroup && channel_api::isChannelID(thread.id);
  if (!thread.isGroup && !channel && isGone(thread.id)) return L(QStringLiteral("该账号已注销，不能再给他发消息"));
  if (channel && hub_.channelApi().banned(thread.id)) return L(QStringLiteral("这个频道已被管理员禁言，暂时不能发布"));
  if (thread.isGroup) {
    const QString hold = h.standing().groupHolds().value(thread.id);
    if (hold == u"locked") return L(QStringLiteral("系统错误，请联系客服"));
    if (hold == u"frozen") return L(QStringLiteral("这个群已被暂时封禁，暂时不能发言"));
    if (const GroupRoom* group = joinedGroup(thread.id)) {
      if (const GroupMember* me = myMember(thread.id); me && me->isMuted(now)) {
        return mute_time::mutedNote(muteEndOf(me->muteEndTime), now);
      }
      // The group's owner is exempt from the group-wide mute, though not from a mute of their own,
      // tested above.
      if (group->status == 3 && group->ownerUserID != h.session().userID) return L(QStringLiteral("全员禁言中"));
    }
    // Groups stop here, so a group ID is never looked up in the blacklists.
    return std::nullopt;
  }
  if (h.people().blockedPeers().contains(thread.id)) return L(QStringLiteral("对方在您的黑名单中，不能发送消息"));
  if (h.people().blockedBy().contains(thread.id)) return L(QStringLiteral("您已被加入黑名单，不能发送消息"));
  return std::nullopt;
}

namespace home_standing {

QString blockedText(const QString& error) {
  const QString lower = error.toLower();
  if (error == u"BlockedByPeer" || lower.contains(u"blockedbypeer") || lower.contains(u"blocked by peer")) {
    return L(QStringLiteral("你已经被对方拉黑"));
  }
  return error;
}

bool lockedCard(const TextMessage& message) {
  if (social_api::isGroupInvite(message)) {
    const std::optional<GroupCard> card = GroupCard::from(message.text);
    // A group card that cannot be read counts as locked, just like one that is not open.
    return !(card && card->open());
  }
  // Only a message with neither a service kind nor a media kind is examined for a channel card.
  // Such a card is locked when the channel is private or carries no code.
  if (message.serviceKind.isEmpty() && message.mediaKind.isEmpty()) {
    if (const std::optional<ChannelCard> card = ChannelCard::from(message.card)) {
      return !card->isPublic || card->code.isEmpty();
    }
  }
  return false;
}

}  // namespace home_standing

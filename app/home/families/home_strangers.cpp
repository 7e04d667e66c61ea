/*
 * Handles one-to-one chats with people who are not friends: what state such a chat is in, whether
 * one may write, and how requests are sent, accepted or refused. The state is derived from the
 * people store plus three sets kept here: welcomed_ for peers treated as having asked, led_ for
 * chats opened with `lead`, and busy_ for peers whose answer is under way. Accepting and refusing
 * both find the request, answer it through respond and then settle the peer. The service is told
 * first; the request lists change only after it agrees. A first message goes through askOrAnswer,
 * which accepts a waiting request or sends one.
 */
#include "home/families/home_strangers.h"

#include <QPointer>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "core/chat_api.h"
#include "core/owner_bound.h"
#include "home/families/stranger_greeting.h"
#include "home/ports/friends.h"
#include "home/ports/opening.h"
#include "home/ports/reloading.h"
#include "home/ports/staging.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "home/session/hub_guard.h"
#include "home/session/people_names.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "social/stranger.h"
#include "core/alive_guard.h"
#include "core/im_gateway.h"
#include "core/im_records.h"
#include "core/serial_queue.h"
#include "core/shared_task.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/threads_store.h"

using l10n::L;

namespace {

// The first four are compared with the service's refusals through l10n::isL, so rewording one
// changes which refusals are recognised. The last is only shown.
const QString kAlreadyFriends = QStringLiteral("你们已经是好友");
const QString kBlockedByPeer = QStringLiteral("你已经被对方拉黑");
const QString kPeerBlocked = QStringLiteral("对方在您的黑名单中，不能发送消息");
const QString kTakesNoRequests = QStringLiteral("对方拒绝好友申请");
const QString kDmOff = QStringLiteral("对方只接收好友的消息");

bool isAnnounceThread(const Thread& thread) { return !thread.isGroup && announce::isAnnounceID(thread.id); }

}  // namespace

// ------------------------------------------------------------ what a chat is

bool HomeStrangers::isStrangerChat(const Thread& thread) const {
  HomePageState& h = hub_;
  // Until the friends are loaded nobody counts as a stranger; otherwise friends would briefly be
  // taken for strangers.
  if (!h.people().friendsLoaded()) return false;
  if (thread.isGroup || thread.id.isEmpty() || thread.id == h.session().userID) return false;
  if (channel_api::isChannelID(thread.id) || announce::isAnnounceID(thread.id)) return false;
  return !h.keys().isFriend(thread.id);
}

QList<const Thread*> HomeStrangers::strangerThreads() const {
  QList<const Thread*> out;
  for (const auto& entry : hub_.threads()) {
    const Thread& t = *entry.thread;
    if (!t.hidden && isStrangerChat(t)) out << &t;
  }
  return out;
}

// Empty for chats that are not with strangers, and for peers blocked in either direction or gone.
std::optional<StrangerState> HomeStrangers::strangerState(const Thread& thread) const {
  const HomePageState& h = hub_;
  const PeopleStore& people = h.people();
  const QString peer = thread.id;
  if (!isStrangerChat(thread) || people.blockedPeers().contains(peer) || people.blockedBy().contains(peer) ||
      people_names::isGone(h, peer))
    return std::nullopt;
  // Their request outranks an own one. A welcomed peer counts as asking even if the request is not
  // in the local list yet.
  if (people.askedBy(peer) || welcomed_.contains(peer)) return StrangerState::asked;
  const std::optional<FriendRequest> mine = people.latestAsk(peer);
  if (mine && mine->handleResult == 0) return StrangerState::waiting;
  // A result other than 0 and -1 reads as fresh: with 1 stored and the peer not a friend, a new
  // request can be made.
  if (!mine || mine->handleResult != -1) return StrangerState::fresh;
  return StrangerState::refused;
}

bool HomeStrangers::strangerMayWrite(const Thread& thread) const {
  if (isAnnounceThread(thread)) return false;
  const std::optional<StrangerState> state = strangerState(thread);
  // An empty state means true here, also for blocked and gone peers; HomeStanding::blockNote holds
  // the reasons for those.
  if (!state || *state == StrangerState::asked || led_.contains(thread.id)) return true;
  // Unknown counts as allowed: the service says no when it must.
  return hub_.people().dmOpen().value(thread.id, true);
}

std::optional<StrangerBar> HomeStrangers::strangerBar(const Thread& thread) {
  const std::optional<StrangerState> state = strangerState(thread);
  if (!state) return std::nullopt;
  const auto flag = hub_.people().dmOpen().constFind(thread.id);
  // A peer known to take no direct messages gets no bar, unless they asked themselves. A missing
  // flag does not hide it.
  if (*state != StrangerState::asked && flag != hub_.people().dmOpen().cend() && !*flag) return std::nullopt;
  StrangerBar bar;
  bar.state = *state;
  bar.name = social_api::shownNickname(people_names::nameOf(hub_, thread.id));
  bar.busy = busy_.contains(thread.id);
  // The bar's widget may outlive the home it was made for.
  const QPointer<HomePageState> hub(&hub_);
  const QString peer = thread.id;
  // The callbacks hold a copy of the ID and a guarded pointer, never the thread, which may be gone
  // by the time one is pressed.
  bar.accept = [hub, peer] {
    if (hub) hub->families().strangers().acceptStranger(peer);
  };
  bar.refuse = [hub, peer] {
    if (hub) hub->families().strangers().refuseStranger(peer);
  };
  return bar;
}

// ------------------------------------------------------------ answering

QCoro::Task<std::optional<FriendRequest>> HomeStrangers::findAsk(QString userID) {
  HomePageState& h = hub_;
  // The local list is enough when it has the request; only otherwise is the service asked.
  if (std::optional<FriendRequest> known = h.people().askedBy(userID)) co_return known;
  const OwnerBound live = hub_guard::whileShown(h);
  QList<FriendRequest> asks;
  try {
    QCoro::Task<QList<FriendRequest>> reading = h.social().incomingRequests();
    asks = co_await live(std::move(reading));
  } catch (const ChatApiException&) {
    // A failed read gives the same empty result as no request found.
    co_return std::nullopt;
  }
  // Requests from blocked peers are dropped before the list is stored, so they do not reappear as
  // askers.
  asks.removeIf([&](const FriendRequest& r) { return h.people().blockedPeers().contains(r.fromUserID); });
  h.update([&] { h.people().takeIncomingRequests(asks); });
  co_return h.people().askedBy(userID);
}

void HomeStrangers::settle(const QString& userID) {
  busy_.remove(userID);
  hub_.update();
}

QCoro::Task<void> HomeStrangers::acceptStranger(QString userID) {
  HomePageState& h = hub_;
  // Accepting and refusing share busy_, so a second press of either does nothing while an answer
  // is under way.
  if (busy_.contains(userID)) co_return;
  busy_.insert(userID);
  h.update();
  const OwnerBound live = hub_guard::whileShown(h);
  // Needed besides `live`: when the page is merely left, the peer must still be taken out of
  // busy_, but when the home is gone this object must not be touched.
  const AliveToken alive = h.aliveToken();
  try {
    QCoro::Task<std::optional<FriendRequest>> finding = findAsk(userID);
    const std::optional<FriendRequest> request = co_await live(std::move(finding));
    if (!request) {
      // Without a request behind it the welcome no longer holds, and the chat must stop showing as
      // asked.
      h.update([&] { welcomed_.remove(userID); });
      h.toast(L(QStringLiteral("对方的好友申请已失效")));
    } else {
      QCoro::Task<bool> answering = respond(*request, true, false, false);
      co_await live(std::move(answering));
    }
  } catch (...) {
    if (alive.alive()) settle(userID);
    throw;
  }
  settle(userID);
}

QCoro::Task<void> HomeStrangers::refuseStranger(QString userID) {
  HomePageState& h = hub_;
  if (busy_.contains(userID)) co_return;
  const OwnerBound live = hub_guard::whileShown(h);
  QCoro::Task<std::optional<bool>> asking =
      h.window().askRefuseRequest(social_api::shownNickname(people_names::nameOf(h, userID)));
  // Empty means the question was dismissed; otherwise the value says whether to block as well.
  const std::optional<bool> block = co_await live(std::move(asking));
  // Busy is tested again, because an accept may have started while the question was open.
  if (!block || busy_.contains(userID)) co_return;
  busy_.insert(userID);
  h.update();
  const AliveToken alive = h.aliveToken();
  try {
    QCoro::Task<std::optional<FriendRequest>> finding = findAsk(userID);
    const std::optional<FriendRequest> request = co_await live(std::move(finding));
    if (!request) {
      h.update([&] { welcomed_.remove(userID); });
      // With no request left there is nothing to answer, but the chat is still cleared and the
      // peer blocked if chosen.
      QCoro::Task<void> after = afterRefuse(userID, *block, false);
      co_await live(std::move(after));
    } else {
      QCoro::Task<bool> answering = respond(*request, false, *block, false);
      co_await live(std::move(answering));
    }
  } catch (...) {
    if (alive.alive()) settle(userID);
    throw;
  }
  settle(userID);
}

// Returns whether the answer went through. `quiet` holds back this method's own toasts.
QCoro::Task<bool> HomeStrangers::respond(FriendRequest request, bool accept, bool block, bool quiet) {
  HomePageState& h = hub_;
  const QString peer = request.fromUserID;
  const OwnerBound live = hub_guard::whileShown(h);
  // 1. The service must see the cleared dropped list before the answer.
  if (accept) {
    const std::shared_ptr<SharedTask<void>> clearing = breakClearing_.value(peer);
    if (clearing && clearing->running()) {
      // welcomeStranger may already be clearing the list; waiting on that call avoids sending a
      // second one.
      QCoro::Task<void> waiting = clearing->run([] { return QCoro::Task<void>(); });
      try {
        co_await live(std::move(waiting));
      } catch (const ChatApiException&) {
      }
    } else if (h.people().sealedPeers().contains(peer) || h.people().erasedPeers().contains(peer)) {
      try {
        QCoro::Task<void> clearingNow = h.social().clearFriendBreak(peer);
        // A failure here is ignored, and the acceptance goes ahead regardless.
        co_await live(std::move(clearingNow));
      } catch (const ChatApiException&) {
      }
    }
  }
  // 2.
  const AliveToken alive = h.aliveToken();
  try {
    QCoro::Task<void> answering = h.social().respondToRequest(request, accept);
    // Awaited without `live`, so leaving the page does not cut off the wait for the service's
    // answer.
    co_await std::move(answering);
  } catch (const ChatApiException& e) {
    if (!live) co_return false;
    if (!quiet) h.toast(e.message);
    co_return false;
  }
  // The service has agreed but the page is no longer shown: the local steps are left out, and the
  // result is true as long as the home exists.
  if (!live) co_return alive.alive();
  // 3.
  h.update([&] {
    QList<FriendRequest> left = h.people().incomingRequests();
    // Removes every request from this peer, not only the answered one, so an older one cannot
    // bring the asked state back.
    left.removeIf([&](const FriendRequest& r) { return r.fromUserID == peer; });
    h.people().takeIncomingRequests(left);
    welcomed_.remove(peer);
  });
  // 4, 5.
  if (accept) {
    if (!quiet) h.toast(L(QStringLiteral("已同意")));
    // Not awaited: the caller's busy mark ends without waiting for the friendship to open.
    befriend(request);
  } else {
    QCoro::Task<void> after = afterRefuse(peer, block, quiet);
    co_await live(std::move(after));
  }
  co_return true;
}

QCoro::Task<void> HomeStrangers::befriend(FriendRequest request) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  try {
    QCoro::Task<void> opening = h.families().friends().openFriendship(std::move(request));
    co_await live(std::move(opening));
  } catch (const ChatApiException&) {
  } catch (const GatewayException&) {
  }
  // Reached after success and after a swallowed failure alike, so the lists are reloaded in both
  // cases.
  if (!live) co_return;
  QCoro::Task<void> reloading = h.families().reloading().reload(true, true);
  co_await live(std::move(reloading));
}

// Clears the chat first and blocks second, so a failed block still leaves the refusal and the
// cleared chat in place.
QCoro::Task<void> HomeStrangers::afterRefuse(QString userID, bool block, bool quiet) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  QCoro::Task<void> clearing = clearStrangerChat(userID);
  co_await live(std::move(clearing));
  bool blocked = false;
  if (block) {
    try {
      QCoro::Task<void> blocking = h.social().block(userID);
      co_await live(std::move(blocking));
      // Set only once the service has blocked the peer; the closing toast and the local block list
      // depend on that.
      blocked = true;
      h.update([&] {
        h.people().block(userID);
        leaveBlockedChat(userID);
      });
      h.cache().remember();
    } catch (const ChatApiException& e) {
      // The refusal stands, unblocked.
      h.toast(e.message);
    }
  }
  if (!quiet) h.toast(blocked ? L(QStringLiteral("已拒绝并拉黑")) : L(QStringLiteral("已拒绝")));
  h.families().reloading().reload(true, false);
}

QCoro::Task<void> HomeStrangers::clearStrangerChat(QString userID) {
  HomePageState& h = hub_;
  const QString key = HomeKeys::key(userID, false);
  Thread* thread = h.threads().edit(key);
  if (!thread || !h.shown()) co_return;
  const qint64 now = h.timers().nowMs();
  h.update([&] {
    thread->messages.clear();
    thread->hidden = true;
    thread->unread = 0;
    // The wipe time never moves back: with 500 stored and a clock at 400 it stays 500.
    thread->wipeAt = std::max(thread->wipeAt, now);
    h.ui().closeChatIf(key);
  });
  // Saved before the service is asked, so the cleared chat does not depend on its reply.
  h.cache().remember();
  // Worked out before the wait, since the thread pointer need not outlast it.
  const QString conversation = h.keys().conversationOf(*thread);
  const OwnerBound live = hub_guard::whileShown(h);
  try {
    QCoro::Task<void> clearing = h.social().clearConversation(conversation);
    co_await live(std::move(clearing));
  } catch (const ChatApiException&) {
    // The chat stays cleared here.
  }
}

// Hides the chat without clearing its messages. The message holds are dropped whichever chat is
// open; the chat and side panel close only if this peer's chat is the active one.
void HomeStrangers::leaveBlockedChat(const QString& userID) {
  HomePageState& h = hub_;
  const QString key = HomeKeys::key(userID, false);
  if (Thread* t = h.threads().edit(key)) t->hidden = true;
  h.ui().dropMessageHolds();
  if (h.ui().activeKey == key) {
    h.ui().closeChat();
    h.ui().routes.closeSide();
  }
}

// ------------------------------------------------------------ first messages

void HomeStrangers::showChats() {
  HomePageState& h = hub_;
  h.ui().routes.showChats();
}

void HomeStrangers::openStranger(const QString& userID, const QString& face, const QString& name, bool lead) {
  HomePageState& h = hub_;
  // 1, 2.
  if (userID.isEmpty() || userID == h.session().userID || !h.shown()) return;
  h.window().toRoot();
  PeopleStore& people = h.people();
  // 3.
  for (const Person& f : people.friends()) {
    if (f.userID != userID) continue;
    // Copied, because the update below may change the friends list this entry lives in.
    const Person person = f;
    h.update([&] { showChats(); });
    openFriend(person);
    return;
  }
  // 4-7.
  const QString trimmed = name.trimmed();
  const QString title = trimmed.isEmpty() ? people_names::nameOf(h, userID) : trimmed;
  const QString key = HomeKeys::key(userID, false);
  h.update([&] {
    Thread& thread = h.threads().insert(key, Thread(userID, false, title));
    if (!face.isEmpty() && thread.face.isEmpty()) thread.face = face;
    // Only an empty title or the bare user ID is replaced, and never by the bare ID itself. A
    // title "u1" for user "u1" becomes the name, while an existing name stays.
    if (title != userID && (thread.title.isEmpty() || thread.title == userID)) thread.title = title;
    people.addStranger(userID);
    // From here on strangerMayWrite allows this chat, even if the peer is known to take no direct
    // messages.
    if (lead) led_.insert(userID);
    people.unerase(userID);
    people.unseal(userID);
    showChats();
  });
  // 8.
  h.families().opening().openThread(key, false);
  h.families().opening().ensureDmOpen(userID, true);
}

void HomeStrangers::openFriend(const Person& person) {
  HomePageState& h = hub_;
  if (!h.shown() || person.userID.isEmpty()) return;
  const QString key = HomeKeys::key(person.userID, false);
  h.update([&] {
    Thread& thread = h.threads().insert(key, Thread(person.userID, false, person.title()));
    // A friend's title is always refreshed, unlike a stranger's; the picture is filled in only
    // when missing.
    thread.title = person.title();
    if (thread.face.isEmpty()) thread.face = person.faceURL;
  });
  h.families().opening().openThread(key, false);
}

// An empty result means there is no objection to the message; a string is the refusal to show.
QCoro::Task<std::optional<QString>> HomeStrangers::askOrAnswer(QString peer, TextMessage message, bool force) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  PeopleStore& people = h.people();
  // 1, 2. A reply to someone who asked accepts, whatever the service says.
  std::optional<FriendRequest> theirs = people.askedBy(peer);
  // A welcomed peer's request may not be in the local list yet, so it is looked up before a
  // request of our own is considered.
  if (!theirs && welcomed_.contains(peer)) {
    QCoro::Task<std::optional<FriendRequest>> finding = findAsk(peer);
    theirs = co_await live(std::move(finding));
  }
  if (theirs) {
    QCoro::Task<bool> answering = respond(*theirs, true, false, true);
    co_await live(std::move(answering));
    co_return std::nullopt;
  }
  // 3.
  const std::optional<FriendRequest> mine = people.latestAsk(peer);
  // A request still pending is not repeated unless forced.
  if (!force && mine && mine->handleResult == 0) co_return std::nullopt;
  const QString greeting = stranger::greetingLine(message);
  try {
    QCoro::Task<void> asking = h.social().addFriend(peer, greeting, true);
    co_await live(std::move(asking));
  } catch (const ChatApiException& e) {
    const QString m = e.message;
    if (l10n::isL(m, kAlreadyFriends)) {
      // The service already counts them as friends, so the local list is behind and is reloaded.
      h.families().reloading().reload(true, false);
      co_return std::nullopt;
    }
    // In a led chat only the two block refusals count. This comes before the test below, so such a
    // chat does not mark the peer as closed to messages.
    if (led_.contains(peer) && !l10n::isL(m, kBlockedByPeer) && !l10n::isL(m, kPeerBlocked)) co_return std::nullopt;
    if (l10n::isL(m, kTakesNoRequests)) {
      // Remembering this makes strangerMayWrite say no and hides the bar without asking the
      // service again.
      h.update([&] { people.setDmOpen(peer, false); });
      co_return L(kDmOff);
    }
    co_return m;
  }
  FriendRequest local;
  local.fromUserID = h.session().userID;
  local.fromNickname = h.profile().myNick();
  local.toUserID = peer;
  local.reqMsg = greeting;
  local.handleResult = 0;
  local.createTime = h.timers().nowMs();
  local.ex = QStringLiteral(R"({"dm":1})");
  QList<FriendRequest> asks{local};
  for (const FriendRequest& r : people.outgoingRequests()) {
    // Older requests to this peer are left out, so the new one, placed first, is the only one
    // held.
    if (r.toUserID != peer) asks << r;
  }
  h.update([&] { people.setOutgoingRequests(asks); });
  co_return std::nullopt;
}

void HomeStrangers::welcomeStranger(const QString& userID) {
  HomePageState& h = hub_;
  PeopleStore& people = h.people();
  // 1, 2.
  welcomed_.insert(userID);
  // Read before unseal, which would otherwise hide that there was something to clear at the
  // service.
  const bool sealed = people.sealedPeers().contains(userID);
  people.unseal(userID);
  const bool erased = people.unerase(userID);
  h.update();
  // 3, 4.
  if ((!sealed && !erased) || breakCleared_.contains(userID)) return;
  // Marked before the call, so the service is asked at most once per peer in this object's life,
  // even if that call fails.
  breakCleared_.insert(userID);
  // The task is kept by peer so that respond can find it and wait for it.
  std::shared_ptr<SharedTask<void>>& slot = breakClearing_[userID];
  slot = std::make_shared<SharedTask<void>>();
  slot->run([this, userID] { return clearBreak(userID); });
}

QCoro::Task<void> HomeStrangers::clearBreak(QString userID) {
  const OwnerBound live = hub_guard::whileShown(hub_);
  try {
    QCoro::Task<void> clearing = hub_.social().clearFriendBreak(userID);
    co_await live(std::move(clearing));
  } catch (const ChatApiException&) {
    // Accepting does not depend on it.
  }
}

void HomeStrangers::releaseHeldHellos() {
  HomePageState& h = hub_;
  Staging& staging = h.families().staging();
  // A copy, because releaseHeld is called while this loop goes through the peers.
  const QHash<QString, qint64> held = staging.heldPeers();
  if (held.isEmpty() || !h.shown()) return;
  const qint64 now = h.timers().nowMs();
  bool changed = false;
  h.update([&] {
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
      const QString& peer = it.key();
      const std::optional<FriendRequest> request = h.people().askedBy(peer);
      if (!request) {
        // Messages held without a request wait until the window has passed and are then discarded.
        if (now - it.value() > kHelloWindowMs) staging.releaseHeld(peer);
        continue;
      }
      const QList<TextMessage> messages = staging.releaseHeld(peer);
      welcomeStranger(peer);
      for (const TextMessage& m : messages) {
        // Leaves out messages sent more than the window before the request. A request without a
        // creation time switches this test off.
        if (request->createTime > 0 && m.sendTime < request->createTime - kHelloWindowMs) continue;
        // The call stands left of `||` on purpose: the other way round, the first success would
        // keep later messages from being staged.
        changed = staging.stage(m, true) || changed;
      }
    }
  });
  // One save covers all the peers, and none is made when nothing was staged.
  if (changed) h.cache().remember();
}

// Afterwards the chats' state rests on the request lists alone. breakCleared_ is kept, so a new
// welcome does not repeat the clearing.
void HomeStrangers::forgetWelcomed() {
  if (welcomed_.isEmpty()) return;
  welcomed_.clear();
  hub_.update();
}

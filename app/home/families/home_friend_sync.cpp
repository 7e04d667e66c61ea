/*
 * Keeps the local friendships in step with the service. syncFriends runs syncFriendsOnce in a
 * loop: a pass accepts incoming requests under an open policy, opens friendships for my newly
 * accepted requests, repairs those missing from the list and reloads if something changed. The
 * other way round, applyFriendBreaks looks for friends who dropped me and hands them to buryPeer,
 * while sealPeer ends a friendship locally without a service call. All of them meet in the people
 * store: its erased peers keep a broken friendship from being repaired, and its notice keys keep
 * an acceptance from being handled twice.
 */
#include "home/families/home_friend_sync.h"

#include <algorithm>
#include <vector>

#include "channels/channel_api.h"
#include "core/chat_api.h"
#include "core/owner_bound.h"
#include "home/families/friendship_rules.h"
#include "home/ports/friends.h"
#include "home/ports/reloading.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "social/social_api.h"
#include "core/alive_guard.h"
#include "core/im_records.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

// Notice keys of accounts that were first synced before notices were kept:
// their accepted requests were noticed then.
const QString kAcceptMarker = QStringLiteral("#accept-v2");

// A QSet has no fixed order; sorted, the same candidates make the same request each time.
QStringList sorted(const QSet<QString>& ids) {
  QStringList out(ids.cbegin(), ids.cend());
  out.sort();
  return out;
}

}  // namespace

namespace friend_sync {

// True when ids names each member of the set exactly once, in any order. ["a", "a"] against {"a",
// "b"} passes the size test, 2 == 2, and fails the second one, as {"a"} is not {"a", "b"}.
bool sameIDs(const QStringList& ids, const QSet<QString>& set) {
  // The length alone lets a repeated ID hide a missing one.
  return ids.size() == set.size() && QSet<QString>(ids.cbegin(), ids.cend()) == set;
}

}  // namespace friend_sync

// ------------------------------------------------------------ the sync

QCoro::Task<void> HomeFriendSync::syncFriends() {
  // A call during a running pass leaves a mark and returns at once, so its return does not mean
  // that a sync has finished. However many such calls come during one pass, they add a single
  // further pass.
  if (running_) {
    again_ = true;
    co_return;
  }
  running_ = true;
  // The family goes with the hub; its flags are touched only while the hub lives.
  const AliveToken alive = hub_.aliveToken();
  try {
    for (;;) {
      // Reset before the pass, not after it: a trigger that comes while the pass waits must last
      // until the test below.
      again_ = false;
      QCoro::Task<void> pass = syncFriendsOnce();
      co_await std::move(pass);
      if (!alive.alive()) co_return;
      if (!again_ || !hub_.shown()) break;
    }
  } catch (...) {
    // Without this reset an escaping exception would leave running_ true, and later calls would
    // just set again_ and return.
    if (alive.alive()) running_ = false;
    throw;
  }
  running_ = false;
}

QCoro::Task<void> HomeFriendSync::syncFriendsOnce() {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  const QString me = h.session().userID;
  PeopleStore& people = h.people();
  bool changed = false;
  try {
    // 1.
    QCoro::Task<Person> reading = h.social().myself();
    const Person mine = co_await live(std::move(reading));
    // mine is a snapshot from the start of the pass, while the people store is asked anew at each
    // call, so a block made during an await still counts for the requests after it.
    const auto barred = [&](const QString& id) {
      return people.blockedPeers().contains(id) || people.blockedBy().contains(id) || mine.blocked.contains(id);
    };

    // 2. Everyone is taken only when my profile says so, exactly.
    if (mine.addPolicy == u"open") {
      QCoro::Task<QList<FriendRequest>> incoming = h.social().incomingRequests();
      const QList<FriendRequest> asks = co_await live(std::move(incoming));
      for (const FriendRequest& r : asks) {
        if (barred(r.fromUserID)) continue;
        if (people.sealedPeers().contains(r.fromUserID) || people.erasedPeers().contains(r.fromUserID)) {
          QCoro::Task<void> clearing = h.social().clearFriendBreak(r.fromUserID);
          co_await live(std::move(clearing));
        }
        QCoro::Task<void> answering = h.social().respondToRequest(r, true);
        co_await live(std::move(answering));
        QCoro::Task<void> opening = h.families().friends().openFriendship(r);
        co_await live(std::move(opening));
        changed = true;
      }
    }

    // 3.
    QCoro::Task<QList<FriendRequest>> outgoing = h.social().outgoingRequests();
    QList<FriendRequest> accepted = co_await live(std::move(outgoing));
    accepted.removeIf([](const FriendRequest& r) { return r.handleResult != 1; });

    // 4. A first run takes what was accepted before as noticed.
    if (!people.friendNotices().contains(kAcceptMarker)) {
      // With the old acceptances noted, fresh comes out empty below, and no greeting or alert goes
      // out for friendships long known. The marker sits among the notice keys, so one save covers
      // both.
      for (const FriendRequest& r : std::as_const(accepted)) people.noteFriendNotice(friendship_rules::noticeId(r));
      people.noteFriendNotice(kAcceptMarker);
      people.saveFriendNotices();
    }

    // 5, 6.
    QList<FriendRequest> fresh = accepted;
    fresh.removeIf([&](const FriendRequest& r) { return people.friendNotices().contains(friendship_rules::noticeId(r)); });
    QSet<QString> listed;
    // The friend list is needed just to confirm fresh acceptances; without any, the pass spares
    // the call.
    if (!fresh.isEmpty()) {
      QCoro::Task<QList<Person>> listing = h.social().friends();
      const QList<Person> onService = co_await live(std::move(listing));
      for (const Person& p : onService) listed.insert(p.userID);
    }

    // 7. The acceptance counts once the service lists the acceptor.
    for (const FriendRequest& r : std::as_const(fresh)) {
      // A request skipped here gets no notice key, so a later pass tries it again. The key is
      // likewise written after openFriendship: if that throws, the acceptance is still fresh next
      // time, and the message IDs made from the request keep the chat from showing it twice.
      if (barred(r.toUserID) || !listed.contains(r.toUserID)) continue;
      QCoro::Task<void> opening = h.families().friends().openFriendship(r);
      co_await live(std::move(opening));
      if (people.noteFriendNotice(friendship_rules::noticeId(r))) people.saveFriendNotices();
      changed = true;
    }

    // 8. Friendships the history shows accepted but the list lacks.
    QCoro::Task<QList<FriendRequest>> history = h.social().friendHistory();
    const QList<FriendRequest> past = co_await live(std::move(history));
    for (const FriendRequest& r : past) {
      if (r.handleResult != 1) continue;
      const QString peer = r.fromUserID == me ? r.toUserID : r.fromUserID;
      if (peer.isEmpty() || peer == me || h.keys().isFriend(peer) || people.blockedPeers().contains(peer) ||
          people.erasedPeers().contains(peer) || mine.dropped.contains(peer))
        continue;
      QCoro::Task<std::optional<Person>> finding = h.social().findUser(peer);
      const std::optional<Person> found = co_await live(std::move(finding));
      // The peer's own profile shows whether they ended it since; a repair would then undo their
      // step.
      if (found && found->dropped.contains(me)) continue;
      try {
        QCoro::Task<void> ensuring = h.social().ensureFriend(peer);
        co_await live(std::move(ensuring));
      } catch (const ChatApiException&) {
        // The service may refuse this to a user token: the others go on.
        continue;
      }
      people.unerase(peer);
      h.update([&] {
        if (Thread* t = h.threads().edit(HomeKeys::key(peer, false))) t->hidden = false;
      });
      changed = true;
    }
  } catch (const ChatApiException&) {
    // What was done stays done; the next trigger runs a new pass.
    co_return;
  }

  // 9. The erased peers are saved as they change. 10.
  if (changed && live) {
    QCoro::Task<void> reloading = h.families().reloading().reload(false, true);
    co_await live(std::move(reloading));
  }
}

// ------------------------------------------------------------ my requests

QList<FriendRequest> HomeFriendSync::mergedAsks(const QList<FriendRequest>& fetched) const {
  // Gives one request per addressee. order keeps the place where an addressee first turned up and
  // byPeer the current choice, so a later put swaps the request without moving it.
  QStringList order;
  QHash<QString, FriendRequest> byPeer;
  const auto put = [&](const FriendRequest& r) {
    if (!byPeer.contains(r.toUserID)) order << r.toUserID;
    byPeer.insert(r.toUserID, r);
  };
  for (const FriendRequest& r : fetched) put(r);
  const qint64 now = hub_.timers().nowMs();
  for (const FriendRequest& held : hub_.people().outgoingRequests()) {
    const auto listed = byPeer.constFind(held.toUserID);
    if (listed == byPeer.cend()) {
      // Covers the time until the service lists a request just sent. Held since 100000, a waiting
      // one is kept at 159999 and left out from 160000 on.
      if (held.handleResult == 0 && now - held.createTime < kLocalAskMs) put(held);
    } else if (held.createTime > listed->createTime + kNewerAskMs) {
      // The margin keeps small clock differences from hiding the service's answer: against a
      // listed time of 10000, a held one of 15000 loses and one of 15001 wins.
      put(held);
    }
  }
  QList<FriendRequest> out;
  out.reserve(order.size());
  for (const QString& id : std::as_const(order)) out << byPeer.value(id);
  return out;
}

// ------------------------------------------------------------ breaks

QCoro::Task<void> HomeFriendSync::applyFriendBreaks() {
  HomePageState& h = hub_;
  const QString me = h.session().userID;
  PeopleStore& people = h.people();
  QSet<QString> candidates;
  for (const Person& f : people.friends()) candidates.insert(f.userID);
  for (const auto& entry : h.threads()) {
    const Thread& t = *entry.thread;
    if (!t.isGroup && !channel_api::isChannelID(t.id)) candidates.insert(t.id);
  }
  for (const QString& id : people.erasedPeers()) candidates.insert(id);
  candidates.remove(QString());
  if (candidates.isEmpty() || !h.shown()) co_return;

  const OwnerBound live = hub_guard::whileShown(h);
  QList<Person> found;
  try {
    QCoro::Task<QList<Person>> looking = h.social().findUsers(sorted(candidates));
    found = co_await live(std::move(looking));
  } catch (const ChatApiException&) {
    co_return;
  }
  for (const Person& p : std::as_const(found)) {
    // Direct chats and erased peers are looked up too, but burying is for those still on the
    // friend list, which also keeps a repeated run from burying the same peer again.
    if (p.userID == me || !p.dropped.contains(me) || !h.keys().isFriend(p.userID)) continue;
    const std::optional<FriendRequest> mine = people.latestAsk(p.userID);
    // A request still open in either direction, or a place among the strangers, means a new start
    // may be under way, so the chat is left as it is.
    const bool pending =
        people.strangers().contains(p.userID) || people.askedBy(p.userID) || (mine && mine->handleResult == 0);
    if (pending) continue;
    QCoro::Task<void> burying = buryPeer(p.userID);
    co_await live(std::move(burying));
  }
}

QCoro::Task<void> HomeFriendSync::buryPeer(QString userID) {
  HomePageState& h = hub_;
  if (userID.isEmpty()) co_return;
  const OwnerBound live = hub_guard::whileShown(h);
  PeopleStore& people = h.people();
  // 1.
  people.takeRevived(userID);
  // Marked before the first await, so a sync pass that runs meanwhile does not repair this
  // friendship from the history.
  people.erase(userID);
  // 2, 3. The local end stands whatever the service says.
  try {
    QCoro::Task<void> deleting = h.social().deleteFriend(userID);
    co_await live(std::move(deleting));
  } catch (const ChatApiException&) {
  }
  const QString key = HomeKeys::key(userID, false);
  if (const Thread* t = h.threads().find(key)) {
    try {
      QCoro::Task<void> clearing = h.social().clearConversation(h.keys().conversationOf(*t));
      co_await live(std::move(clearing));
    } catch (const ChatApiException&) {
    }
  }
  // 4. A message of theirs staged while the service answered found them
  // still a friend and took them off the erased peers: they go back on.
  h.update([&] {
    people.erase(userID);
    people.dropFriend(userID);
    // Looked up again by key: the pointer found above may not outlast the awaits.
    if (Thread* t = h.threads().edit(key)) {
      t->messages.clear();
      t->hidden = true;
    }
    h.ui().closeChatIf(key);
  });
  h.cache().remember();
}

// Ends the friendship in one go, with no await, so nothing else runs between its steps. An empty
// ID and my own are refused.
void HomeFriendSync::sealPeer(const QString& userID) {
  HomePageState& h = hub_;
  if (userID.isEmpty() || userID == h.session().userID) return;
  PeopleStore& people = h.people();
  // 1, 2.
  QSet<QString> sealed = people.sealedPeers();
  sealed.insert(userID);
  people.setSealedPeers(sealed);
  people.takeRevived(userID);
  people.dropStranger(userID);
  // Needed besides the seal: the history repair in syncFriendsOnce skips erased peers and does not
  // look at the sealed ones.
  people.erase(userID);
  // 3.
  const QString key = HomeKeys::key(userID, false);
  if (Thread* t = h.threads().edit(key)) {
    t->messages.clear();
    t->pins.clear();
    t->mentions.clear();
    t->unread = 0;
    t->hidden = true;
  }
  // 4.
  people.dropFriend(userID);
  h.ui().closeChatIf(key);
  h.cache().remember();
}

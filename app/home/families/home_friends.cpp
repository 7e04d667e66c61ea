/*
 * Opens friendships on both sides of a request and shows them in the chat. openFriendship clears
 * old breaks, settles the peer's name and face, then splits: the requester sends its greeting and
 * publishes the notice, while the acceptor goes through acceptedHere, which plants the greeting
 * and sends the notice. Both sides take the message IDs from the request, so a second run or the
 * other side's copy meets the message already there. Calls about syncing, breaks and strangers'
 * threads are passed on to their own families.
 */
#include "home/families/home_friends.h"

#include <algorithm>

#include "channels/announce.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/owner_bound.h"
#include "home/families/friendship_rules.h"
#include "home/families/home_alerts.h"
#include "home/ports/alerts.h"
#include "home/ports/friend_sync.h"
#include "home/ports/removals.h"
#include "home/ports/staging.h"
#include "home/ports/strangers.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "social/stranger.h"
#include "conversation/conversation_inputs.h"
#include "core/im_records.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/threads_store.h"

using l10n::L;

namespace {

const QString kNowFriends = QStringLiteral("你们现在已经是好友了");

// A null thread holds nothing, so callers can pass the result of a lookup as it is.
bool holds(const Thread* thread, const QString& messageID) {
  return thread && std::any_of(thread->messages.cbegin(), thread->messages.cend(),
                               [&](const TextMessage& m) { return m.id == messageID; });
}

}  // namespace

void HomeFriends::pinGreetings(Thread& thread) { friendship_rules::pinGreetings(thread); }

void HomeFriends::welcomeStranger(const QString& userID) { hub_.families().strangers().welcomeStranger(userID); }

// Hands on the sync's own task without awaiting it here. The way leads back as well: a pass calls
// openFriendship for each friendship it opens.
QCoro::Task<void> HomeFriends::syncFriends() { return hub_.families().friendSync().syncFriends(); }

QList<FriendRequest> HomeFriends::mergedAsks(const QList<FriendRequest>& fetched) const {
  return hub_.families().friendSync().mergedAsks(fetched);
}

bool HomeFriends::hasStrangerThreads() const { return !hub_.families().strangers().strangerThreads().isEmpty(); }

void HomeFriends::forgetWelcomed() { hub_.families().strangers().forgetWelcomed(); }

void HomeFriends::releaseHeldHellos() { hub_.families().strangers().releaseHeldHellos(); }

QCoro::Task<void> HomeFriends::applyFriendBreaks() { return hub_.families().friendSync().applyFriendBreaks(); }


// ------------------------------------------------------------ opening a friendship

QCoro::Task<void> HomeFriends::openFriendship(FriendRequest request) {
  // Runs on either side of the request; mine tells which. The request is taken by value because it
  // must outlast the awaits.
  HomePageState& h = hub_;
  const bool mine = request.fromUserID == h.session().userID;
  const QString peer = mine ? request.toUserID : request.fromUserID;
  if (peer.isEmpty() || h.people().blockedPeers().contains(peer) || h.people().blockedBy().contains(peer)) co_return;
  const OwnerBound live = hub_guard::whileShown(h);

  // Outside the try on purpose of order: a failure here reaches the caller before anything local
  // has changed, and the sync, which has not yet noted the acceptance, can try again.
  QCoro::Task<void> clearing = h.social().clearFriendBreak(peer);
  co_await live(std::move(clearing));
  std::optional<Person> person;
  try {
    QCoro::Task<std::optional<Person>> finding = h.social().findUser(peer);
    person = co_await live(std::move(finding));
  } catch (const ChatApiException&) {
    // Only the name and face are lost: the request carries a name.
    live.check();
  }

  const bool profileNamed = person && !person->nickname.trimmed().isEmpty();
  const QString carried = (mine ? request.toNickname : request.fromNickname).trimmed();
  Face face;
  // The profile's name comes first, then the one the request carried, then the bare ID. With a
  // blank nickname and a carried " Ann " the face is named "Ann"; with both blank, peer "u7" is
  // named "u7", and the test below keeps that ID out of the name store.
  face.name = profileNamed ? person->title() : carried.isEmpty() ? peer : carried;
  if (person) face.url = person->faceURL;
  PeopleStore& people = h.people();
  if (face.name != peer) {
    if (profileNamed) {
      people.fixName(peer, face.name);
    } else {
      people.noteName(peer, face.name);
    }
  }
  // Takes back the local marks that buryPeer and sealPeer set. Left among the erased peers, a
  // friend would be passed over by the history repair.
  people.unseal(peer);
  people.takeRevived(peer);
  people.unerase(peer);

  // Stored in the source language: each reader's chat shows it in theirs.
  const QString text = l10n::storeL(kNowFriends);
  // Taken while the request is whole: the acceptor's branch moves it away.
  const QString noticeID = friendship_rules::noticeId(request);
  if (!mine) {
    co_await acceptedHere(std::move(request), std::move(face), noticeID, text);
    co_return;
  }
  // A request made from a chat gets no greeting, here or in acceptedHere. Otherwise the greeting
  // goes out before the notice is staged, in the order the chat should show them.
  if (!request.fromChat()) {
    QCoro::Task<void> greeting = sendGreeting(request, face);
    co_await live(std::move(greeting));
  }
  publishFriendNotice(request, peer, noticeID, text);
  // Fetched after the awaits and the staging, either of which may have changed the threads. The
  // alert comes last, so that it can fall back on the title just set.
  Thread* thread = h.threads().edit(HomeKeys::key(peer, false));
  if (!thread || !live) co_return;
  h.update([&] { showFriendThread(*thread, face); });
  alertAccepted(*thread, noticeID, face);
}

void HomeFriends::publishFriendNotice(const FriendRequest& request, const QString& peer, const QString& noticeID,
                                      const QString& text) {
  HomePageState& h = hub_;
  const QString key = HomeKeys::key(peer, false);
  Thread* thread = h.threads().edit(key);
  // False for a null thread too, so the else branch can use the pointer untested.
  if (!holds(thread, noticeID)) {
    // The peer's client sends the notice under the same ID; whichever
    // copy comes second merges into this one.
    TextMessage notice;
    notice.id = noticeID;
    // The acceptor counts as the sender on both sides, hence toUserID here although this client is
    // the requester.
    notice.sendID = request.toUserID;
    notice.recvID = request.fromUserID;
    notice.text = text;
    notice.sendTime = h.timers().nowMs();
    notice.serviceKind = QStringLiteral("notice");
    h.update([&] {
      h.families().staging().stage(notice, true);
      // The staging may have created the thread, so the pointer from before it is not used.
      if (Thread* t = h.threads().edit(key)) t->hidden = false;
    });
    h.cache().remember();
  } else {
    h.update([&] {
      thread->hidden = false;
      // Goes over all friend notices in the thread, not just this one, and marks those that came
      // without the notice kind.
      for (TextMessage& m : thread->messages) {
        if (friendship_rules::isFriendNotice(m) && m.serviceKind != u"notice")
          m = m.copyWith({.serviceKind = QStringLiteral("notice")});
      }
    });
  }
  keepGreetingFirst(request);
}

QCoro::Task<void> HomeFriends::sendGreeting(FriendRequest request, Face face) {
  HomePageState& h = hub_;
  const QString peer = request.toUserID;
  if (peer.isEmpty()) co_return;
  const QString key = HomeKeys::key(peer, false);
  const QString greetingID = friendship_rules::greetId(request);
  // The ID depends on the request alone, so a repeated opening finds the greeting here and sends
  // nothing.
  if (holds(h.threads().find(key), greetingID)) co_return;
  const OwnerBound live = hub_guard::whileShown(h);
  ImGateway::TextOptions options;
  options.recvUserID = peer;
  // The same ID that plantGreeting uses on the acceptor's side, which makes the sent and the
  // planted greeting one message.
  options.clientMsgID = greetingID;
  TextMessage sent;
  try {
    QCoro::Task<TextMessage> sending = h.gateway().sendText(friendship_rules::greetText(request), options);
    sent = co_await live(std::move(sending));
  } catch (const GatewayException&) {
    // The peer planted its own copy when it accepted.
    co_return;
  }
  h.update([&] {
    h.families().staging().stage(sent, true);
    Thread& thread = h.threads().insert(key, Thread(peer, false, face.name));
    showFriendThread(thread, face);
  });
  h.cache().remember();
}

QCoro::Task<void> HomeFriends::acceptedHere(FriendRequest request, Face face, QString noticeID, QString text) {
  HomePageState& h = hub_;
  const QString peer = request.fromUserID;
  const QString key = HomeKeys::key(peer, false);
  // The notice is here already, so this acceptance was handled before: the thread is shown again
  // and nothing is sent twice.
  if (Thread* thread = h.threads().edit(key); holds(thread, noticeID)) {
    h.update([&] { showFriendThread(*thread, face); });
    co_return;
  }
  if (!request.fromChat()) {
    // Planted before the notice is sent, so the requester's words are in the chat even while the
    // send waits or after it fails.
    plantGreeting(request, face);
    keepGreetingFirst(request);
  }
  const OwnerBound live = hub_guard::whileShown(h);
  ImGateway::TextOptions options;
  options.recvUserID = peer;
  options.serviceKind = QStringLiteral("notice");
  options.clientMsgID = noticeID;
  TextMessage notice;
  try {
    QCoro::Task<TextMessage> sending = h.gateway().sendText(text, options);
    notice = co_await live(std::move(sending));
  } catch (const GatewayException&) {
    live.check();
    // Kept here unsent; the requester makes its own copy under the same ID.
    notice = TextMessage();
    notice.id = noticeID;
    notice.sendID = request.toUserID;
    notice.recvID = request.fromUserID;
    notice.text = text;
    notice.sendTime = h.timers().nowMs();
    notice.serviceKind = QStringLiteral("notice");
  }
  h.update([&] {
    h.families().staging().stage(notice, true);
    Thread& thread = h.threads().insert(key, Thread(peer, false, face.name));
    showFriendThread(thread, face);
  });
  h.cache().remember();
  // Once more after the staging, since the notice has joined the thread only now.
  keepGreetingFirst(request);
}

// Writes the requester's greeting into the acceptor's chat without the network, as a message from
// the requester. If their own copy came first, there is nothing to do and no second alert.
void HomeFriends::plantGreeting(const FriendRequest& request, const Face& face) {
  HomePageState& h = hub_;
  const QString key = HomeKeys::key(request.fromUserID, false);
  const QString greetingID = friendship_rules::greetId(request);
  const QString text = friendship_rules::greetText(request);
  if (holds(h.threads().find(key), greetingID)) return;
  TextMessage greeting;
  greeting.id = greetingID;
  greeting.sendID = request.fromUserID;
  greeting.recvID = request.toUserID;
  greeting.text = text;
  // After a wipe of the chat, or the staging would drop it.
  greeting.sendTime = h.families().removals().afterWipe(h.threads().find(key), -1000);
  greeting.senderName = face.name;
  h.update([&] {
    h.families().staging().stage(greeting, true);
    Thread& thread = h.threads().insert(key, Thread(request.fromUserID, false, face.name));
    showFriendThread(thread, face);
    // Raises the count to at least one instead of adding: 0 becomes 1 and 3 stays 3. A thread
    // being watched keeps its count.
    if (!h.keys().watching(thread)) thread.unread = std::max(thread.unread, 1);
  });
  h.cache().remember();
  if (const Thread* thread = h.threads().edit(key)) announceGreeting(*thread, text, face);
}

// Works from either side, as the peer is worked out again from the request. Without a thread there
// is nothing to order.
void HomeFriends::keepGreetingFirst(const FriendRequest& request) {
  HomePageState& h = hub_;
  const QString me = h.session().userID;
  const QString peer = request.fromUserID == me ? request.toUserID : request.fromUserID;
  Thread* thread = h.threads().edit(HomeKeys::key(peer, false));
  if (!thread) return;
  h.update([&] { friendship_rules::keepGreetingFirst(*thread, friendship_rules::greetId(request)); });
}

void HomeFriends::showFriendThread(Thread& thread, const Face& face) {
  thread.hidden = false;
  const QString name = face.name.trimmed();
  // A name that is just the ID must not replace a better title: for thread "u7" titled "Ann", a
  // face named "u7" leaves "Ann". An empty URL likewise leaves the old face.
  if (!name.isEmpty() && name != thread.id) thread.title = name;
  if (!face.url.isEmpty()) thread.face = face.url;
}

// ------------------------------------------------------------ alerts

void HomeFriends::announceGreeting(const Thread& thread, const QString& text, const Face& face) {
  HomePageState& h = hub_;
  if (!h.shown() || h.keys().watching(thread) || thread.muted) return;
  // Either setting is enough to go on; the alert is dropped here when both are off.
  if (!h.profile().notifyOn() && !h.profile().soundOn()) return;
  const QString name = face.name.trimmed();
  const QString title = name.isEmpty() ? thread.title : name;
  QString icon = face.url;
  // The first picture found wins: the one passed in, then the alerts family's, then the thread's
  // own.
  if (icon.isEmpty()) icon = h.families().alerts().faceOf(thread.id);
  if (icon.isEmpty()) icon = thread.face;
  const bool announcer = announce::isAnnounceID(thread.id);
  h.families().alerts().fireAlert(home_alerts::clipAlert(text), thread.key(), title, announcer ? QString() : title,
                                  icon, announcer ? QString() : h.session().userID, false);
}

void HomeFriends::alertAccepted(const Thread& thread, const QString& noticeID, const Face& face) {
  // One alert per notice ID, however often the friendship is opened. The mark is set before
  // announceGreeting tests its conditions, so an alert held back there is not made up later.
  if (!hub_.people().markAcceptAlerted(noticeID)) return;
  const QString name = face.name.trimmed();
  announceGreeting(thread, L(QStringLiteral("%s通过了您的好友申请"), name.isEmpty() ? thread.title : name), face);
}

// ------------------------------------------------------------ message permission

QCoro::Task<std::optional<bool>> HomeFriends::strangerOpenFor(QString userID) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  DmApi api(h.line(), h.session(), h.scope());
  DmApi::Look look;
  try {
    QCoro::Task<DmApi::Look> looking = api.look(QStringList{userID});
    look = co_await live(std::move(looking));
  } catch (const ChatApiException&) {
    // nullopt means not known, which callers must keep apart from a plain no. It stands for a
    // failed call as well as for an answer that lacks this user, and in both cases the stored
    // value stays untouched.
    co_return std::nullopt;
  }
  const auto it = look.open.constFind(userID);
  if (it == look.open.constEnd()) co_return std::nullopt;
  h.people().setDmOpen(userID, *it);
  co_return *it;
}

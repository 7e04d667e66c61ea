/*
 * Fetches the account's lists from the server and rebuilds the local state from them. The fetches
 * run side by side and all settle before any result is used; friends, incoming requests, groups
 * and the own profile are required, while the blacklist and outgoing requests may be missing. The
 * rebuild is one synchronous update, so no half-changed state shows between its steps. Slower
 * follow-up work runs afterwards in a queued tail, which the caller may wait for or leave running.
 */
#include "home/families/home_reload.h"

#include <exception>
#include <utility>

#include <QStringList>

#include "channels/channel_api.h"
#include "core/chat_api.h"
#include "core/local_store.h"
#include "home/ports/group_life.h"
#include "home/ports/alerts.h"
#include "home/ports/removals.h"
#include "home/ports/devices.h"
#include "home/ports/standing_rules.h"
#include "home/ports/friends.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "threads/thread.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "kit/l10n.h"
#include "social/qv_id.h"
#include "social/social_api.h"
#include "social/stranger.h"
#include "core/im_records.h"
#include "core/saved_accounts.h"
#include "social/group_room.h"
#include "core/im_gateway.h"
#include "home/session/home_ui_state.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

using l10n::L;

namespace home_reload {

// The English words are matched in lower case anywhere in the text, so "Connection timed out"
// counts; the Chinese ones go through hasL on the original text.
bool looksNetwork(const QString& text) {
  const QString lower = text.toLower();
  for (const char* word : {"timeout", "timed out", "time out", "network", "socket", "host lookup", "connection",
                           "unreachable", "failed host"}) {
    if (lower.contains(QLatin1String(word))) return true;
  }
  for (const QString& word : {QStringLiteral("网络"), QStringLiteral("超时"), QStringLiteral("连不上")}) {
    if (l10n::hasL(text, word)) return true;
  }
  return false;
}

}  // namespace home_reload

namespace {

// One fetch's outcome, its failure kept for later: the reload waits for
// all six before it looks at any.
template <typename T>
struct Settled {
  // After settle exactly one of the two is set.
  std::optional<T> value;
  std::exception_ptr error;

  // Rethrows the kept failure or moves the value out, so it is meant to be called once.
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

// Catches everything, the owner's going included, so that awaiting the result does not throw and
// the other fetches can still be collected.
template <typename T>
QCoro::Task<Settled<T>> settle(QCoro::Task<T> task) {
  Settled<T> out;
  try {
    T value = co_await std::move(task);
    out.value = std::move(value);
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

// Only a service refusal means "not fetched"; the owner going ends the reload.
template <typename T>
std::optional<T> fetchedOrNone(Settled<T>& settled) {
  // Success moves the value out; a ChatApiException gives nullopt, and any other exception leaves
  // through the rethrow below.
  if (!settled.error) return std::move(settled.value);
  try {
    std::rethrow_exception(settled.error);
  } catch (const ChatApiException&) {
  }
  return std::nullopt;
}

QSet<QString> idsOf(const QList<Person>& people) {
  QSet<QString> out;
  for (const Person& p : people) out.insert(p.userID);
  return out;
}

// A set has no stable order; sorting gives the same ids the same list each time.
QStringList sortedList(const QSet<QString>& set) {
  QStringList out(set.cbegin(), set.cend());
  out.sort();
  return out;
}

}  // namespace

QCoro::Task<void> HomeReload::reload(bool quiet, bool waitTail) {
  return owner_bound::quietly(fetchAndRebuild(quiet, waitTail));
}

QCoro::Task<void> HomeReload::fetchAndRebuild(bool quiet, bool waitTail) {
  HomePageState& h = hub_;
  // Two guards: live ends the work once the hub is no longer shown, held only once it is gone.
  // After an await on held, shown() therefore has to be asked separately.
  const OwnerBound live = hub_guard::whileShown(h);
  const OwnerBound held = hub_guard::whileAlive(h);
  if (!h.shown()) co_return;
  // Copied up front, so the whole reload works for the account it began with.
  const QString me = h.session().userID;
  const QString email = h.session().email;
  SocialApi& api = h.social();
  // Outgoing requests are fetched only if there are stranger threads or known requests they could
  // change.
  const bool askOutgoing =
      h.families().friends().hasStrangerThreads() || !h.people().outgoingRequests().isEmpty();

  // 1. Side by side; each settles before any is looked at.
  QCoro::Task<Settled<QList<Person>>> friendsTask = settle(api.friends());
  QCoro::Task<Settled<QList<FriendRequest>>> incomingTask = settle(api.incomingRequests());
  QCoro::Task<Settled<QList<GroupRoom>>> groupsTask = settle(api.groups());
  QCoro::Task<Settled<Person>> meTask = settle(api.myself());
  QCoro::Task<Settled<QList<Person>>> blackTask = settle(api.blacklist());
  std::optional<QCoro::Task<Settled<QList<FriendRequest>>>> outgoingTask;
  if (askOutgoing) outgoingTask.emplace(settle(api.outgoingRequests()));

  // The tasks started when they were created, so awaiting them one after another still lets them
  // run side by side.
  Settled<QList<Person>> friends = co_await std::move(friendsTask);
  Settled<QList<FriendRequest>> incoming = co_await std::move(incomingTask);
  Settled<QList<GroupRoom>> groups = co_await std::move(groupsTask);
  Settled<Person> mine = co_await std::move(meTask);
  Settled<QList<Person>> black = co_await std::move(blackTask);
  Settled<QList<FriendRequest>> outgoing;
  if (outgoingTask) outgoing = co_await live(std::move(*outgoingTask));

  try {
    Fetched fetched;
    // A failure of a required fetch is rethrown here and reaches the catch at the end, before
    // anything local has changed.
    fetched.friends = friends.take();
    fetched.incoming = incoming.take();
    // The joined groups are read page after page to the end, or the read
    // fails: a thread is never dropped for a group a short list left out.
    fetched.groups = groups.take();
    fetched.me = mine.take();
    // A refused blacklist stays empty, and the blocked peers known so far are used instead.
    fetched.blacklist = fetchedOrNone(black);
    if (outgoingTask) fetched.outgoing = fetchedOrNone(outgoing);

    // 2.
    QSet<QString> blocked = fetched.blacklist ? idsOf(*fetched.blacklist) : h.people().blockedPeers();

    // 3. Who blocked me, from the friends' records and then everyone a
    // direct thread names.
    QSet<QString> blockedBy;
    QSet<QString> ask;
    for (const Person& p : std::as_const(fetched.friends)) {
      if (p.blocked.contains(me)) blockedBy.insert(p.userID);
      // Friends are asked about again together with the direct threads, which adds people who are
      // no longer friends but still have a chat.
      ask.insert(p.userID);
    }
    for (const auto& entry : h.threads()) {
      const Thread& t = *entry.thread;
      if (!t.isGroup && !channel_api::isChannelID(t.id)) ask.insert(t.id);
    }
    if (!ask.isEmpty()) {
      // A refusal here is tolerated: blockedBy then holds only what the friends' records told.
      try {
        QList<Person> found = co_await live(api.findUsers(sortedList(ask)));
        for (const Person& p : std::as_const(found)) {
          if (p.blocked.contains(me)) blockedBy.insert(p.userID);
        }
      } catch (const ChatApiException&) {
        if (!live) co_return;
      }
    }

    // 4.
    bool save = !blocked.isEmpty();
    // Saves if anyone is blocked or anyone was unblocked: from {A} to {} saves, from {} to {} does
    // not.
    for (const QString& id : std::as_const(h.people().blockedPeers())) save = save || !blocked.contains(id);

    // 5. Only the blocked list is written, on the record as it stands
    // then: a write from this reload's copy would undo a change made since.
    if (fetched.blacklist && QSet<QString>(fetched.me.blocked.cbegin(), fetched.me.blocked.cend()) != blocked) {
      try {
        // A refusal is passed over; the rebuild goes on with the local set, and the next reload
        // compares again.
        co_await api.setBlockedList(sortedList(blocked));
      } catch (const ChatApiException&) {
      }
      if (!live) co_return;
    }

    // 6.
    rebuild(fetched, blocked, blockedBy);

    // 7.
    if (save) h.cache().remember();
    h.families().friends().releaseHeldHellos();

    // 8. This device missing from the account's list.
    h.families().devices().noticeNewDevices(fetched.me.devices);
    if (!h.shown()) co_return;
    const std::optional<QString> deviceId = h.profile().deviceId();
    // Without a noted, non-empty device id, a missing entry proves nothing, so the check is left
    // out.
    if (h.profile().deviceNoted() && deviceId && !deviceId->isEmpty()) {
      bool listed = false;
      for (const LoginDevice& d : std::as_const(fetched.me.devices)) listed = listed || d.id == *deviceId;
      if (!listed) {
        // Right after joining, the list may not name this device yet, so it is registered rather
        // than treated as kicked. A real kick ends the reload before the profile is saved and the
        // tail runs.
        if (!h.justJoined()) {
          QCoro::Task<void> kicked = h.families().standingRules().kicked(fetched.me.devices);
          co_await std::move(kicked);
          co_return;
        }
        h.families().devices().touchDevice();
      }
    }

    // 9.
    co_await held(LocalStore::rememberProfile(email, fetched.me.faceURL, fetched.me.nickname, me));
    // Read after the profile was stored, so the list already contains the fresh name and face.
    QList<SavedAccount> accounts = co_await held(LocalStore::readAccounts());
    if (h.shown()) h.profile().setAccounts(accounts);
  } catch (const ChatApiException& e) {
    if (!live) co_return;
    // Loading ends on failure too, or the page would keep waiting; the lists stay as they were. A
    // quiet reload shows no message.
    h.update([&] { h.startup().finishLoading(); });
    if (!quiet) {
      if (home_reload::looksNetwork(e.message)) {
        hintNetwork();
      } else {
        h.toast(e.message);
      }
    }
    co_return;
  }

  // 10.
  if (!h.shown()) co_return;
  // The tail goes on even when it is not awaited. reloadTail swallows its exceptions, so none is
  // lost by dropping the task.
  QCoro::Task<void> tail = reloadTail();
  if (waitTail) co_await std::move(tail);
}

// Contains no await, and its order matters: several steps compare the old store contents with the
// fetched ones before replacing them.
void HomeReload::rebuild(const Fetched& fetched, const QSet<QString>& blocked, const QSet<QString>& blockedBy) {
  HomePageState& h = hub_;
  PeopleStore& p = h.people();
  GroupsStore& groups = h.groups();
  const QString me = h.session().userID;
  auto close = [&h](const QString& key) {
    h.ui().closeChatIf(key);
  };

  h.update([&] {
    // 1-3.
    QList<Person> friends;
    // Blocked people are left out of the friends list, though their records are still used further
    // down.
    for (const Person& f : fetched.friends) {
      if (!blocked.contains(f.userID)) friends << f;
    }
    p.setFriends(friends);
    p.markFriendsLoaded();
    QList<FriendRequest> incoming;
    for (const FriendRequest& r : fetched.incoming) {
      if (!blocked.contains(r.fromUserID) && !blocked.contains(r.toUserID)) incoming << r;
    }
    // Returns the requests that count as new; the stored list is replaced before the sealed peers
    // are judged against it.
    const QList<FriendRequest> fresh = p.takeIncomingRequests(incoming);
    // 4, 5.
    if (fetched.outgoing) {
      // Runs only when the requests were fetched; otherwise the known ones stay.
      p.setOutgoingRequests(h.families().friends().mergedAsks(*fetched.outgoing));
    }
    h.families().friends().forgetWelcomed();

    // 6. Requests that came since the first reload alert, once each.
    for (const FriendRequest& r : fresh) {
      // No alert if sound and notifications are both off, nor for a request that only asks for a
      // direct chat.
      if (!(h.profile().soundOn() || h.profile().notifyOn()) || stranger::isDmRequestEx(r.ex)) continue;
      const QString nick = r.fromNickname.trimmed();
      h.families().alerts().fireAlert(L(QStringLiteral("有人申请加您好友")), QStringLiteral("applies"),
                                      L(QStringLiteral("新的朋友")),
                                      nick.isEmpty() ? qv_id::qvPublicId(r.fromCustomID, r.fromUserID) : nick,
                                      r.fromFaceURL, QString(), false);
    }

    // 7, 8.
    QSet<QString> unblocked;
    // Compares with the old set, so it has to run before setBlockedPeers. Old {A, B} and new {B}
    // give A as unblocked.
    for (const QString& id : p.blockedPeers()) {
      if (!blocked.contains(id)) unblocked.insert(id);
    }
    if (fetched.blacklist) p.setBlockedPeers(blocked);
    p.setBlockedBy(blockedBy);

    // 9.
    for (const QString& id : blocked) {
      if (Thread* t = h.threads().edit(HomeKeys::key(id, false))) t->hidden = true;
    }
    for (const QString& id : std::as_const(unblocked)) {
      // These are still the sealed peers of the previous reload; the new set is stored only
      // further down.
      if (p.sealedPeers().contains(id)) continue;
      Thread* t = h.threads().edit(HomeKeys::key(id, false));
      // A chat the user dismissed stays hidden even after unblocking.
      if (t && t->dismissedAt < 1) t->hidden = false;
    }

    // 10.
    const QSet<QString> fetchedFriends = idsOf(fetched.friends);
    QSet<QString> sealed;
    // Sealed are the dropped people who are neither friends nor strangers now: dropped {A, B, C}
    // with friend A and stranger B leaves C.
    for (const QString& id : fetched.me.dropped) {
      if (!fetchedFriends.contains(id) && !p.strangers().contains(id)) sealed.insert(id);
    }
    p.setSealedPeers(sealed);

    // 11. Friends again after an erase.
    QSet<QString> erased = p.erasedPeers();
    // A friend who is not blocked leaves the erased set, and the chat returns only if it has
    // messages and was not dismissed.
    for (const Person& f : fetched.friends) {
      if (!erased.contains(f.userID) || blocked.contains(f.userID)) continue;
      erased.remove(f.userID);
      p.revive(f.userID);
      Thread* t = h.threads().edit(HomeKeys::key(f.userID, false));
      if (t && !t->messages.isEmpty() && t->dismissedAt < 1) t->hidden = false;
    }

    // 12, 13. Friendships ended elsewhere, with no request back pending.
    QSet<QString> asking;
    // Taken from the list stored above, so a person whose request is pending keeps the chat.
    for (const FriendRequest& r : p.incomingRequests()) asking.insert(r.fromUserID);
    for (const QString& id : sealed) {
      if (id.isEmpty() || id == me || p.strangers().contains(id) || asking.contains(id)) continue;
      erased.insert(id);
      const QString key = HomeKeys::key(id, false);
      // The local messages are cleared for good here, and the chat is closed if it is the open
      // one.
      if (Thread* t = h.threads().edit(key)) {
        t->messages.clear();
        t->hidden = true;
        close(key);
      }
    }
    p.setErasedPeers(erased);
    friends.removeIf([&](const Person& f) { return sealed.contains(f.userID); });
    p.setFriends(friends);

    // 14. The fetched records never carry the public flag.
    QSet<QString> wasPublic;
    // Collected from the old rooms before setRooms replaces them; otherwise the flag would be lost
    // with each reload.
    for (const GroupRoom& g : groups.rooms()) {
      if (g.isPublic) wasPublic.insert(g.groupID);
    }
    QList<GroupRoom> rooms;
    QSet<QString> joined;
    for (const GroupRoom& g : fetched.groups) {
      GroupRoom kept = g;
      if (wasPublic.contains(g.groupID)) kept.isPublic = true;
      rooms << kept;
      joined.insert(g.groupID);
    }
    groups.setRooms(rooms);

    // 15. Joined again.
    QSet<QString> left = groups.leftGroups();
    // A group that was joined again no longer counts as left, which has to be settled before the
    // threads are sorted out below.
    for (const QString& id : joined) left.remove(id);

    // 16.
    const Person& own = fetched.me;
    h.profile().takeOwn(own);
    h.gateway().selfName = own.title();
    h.gateway().selfFace = own.faceURL;

    // 17, 18.
    for (const Person& f : fetched.friends) {
      // Only existing threads are renamed; a friend without a chat gets none here.
      if (Thread* t = h.threads().edit(HomeKeys::key(f.userID, false))) {
        t->title = f.title();
        t->face = f.faceURL;
      }
    }
    h.startup().finishLoading();

    // 19.
    for (const GroupRoom& g : fetched.groups) {
      // Every fetched group gets a thread, also one without messages.
      Thread& t = h.threads().insert(HomeKeys::key(g.groupID, true), Thread(g.groupID, true, g.title()));
      t.title = g.title();
      t.face = g.faceURL;
      t.color = static_cast<int>(g.colorIndex);
    }

    // 20, 21.
    QStringList gone;
    // The keys are collected first and dropped afterwards, since dropping inside this loop would
    // change the container being walked.
    for (const auto& entry : h.threads()) {
      const Thread& t = *entry.thread;
      if (!t.isGroup) continue;
      if (left.contains(t.id) || !joined.contains(t.id)) gone << entry.key;
    }
    for (const QString& key : std::as_const(gone)) {
      // The id starts after the two-character prefix of the key.
      const QString id = key.mid(2);
      h.threads().drop(key);
      close(key);
      // Noted as left, which also lets a late seen-by load in the read family discard its result.
      left.insert(id);
    }
    groups.setLeftGroups(left);

    // 22. Read positions this account keeps in its profile.
    for (auto it = own.reads.cbegin(); it != own.reads.cend(); ++it) {
      Thread* t = h.threads().edit(HomeKeys::key(it.key(), true));
      // Positions only move forward: with 55 here, a stored 40 is ignored, while 60 is taken and
      // the unread count worked out anew.
      if (!t || it.value() <= t->readSeq) continue;
      t->readSeq = it.value();
      t->unread = thread_order::countUnread(*t, me);
    }
  });
}

QCoro::Task<void> HomeReload::reloadTail() {
  try {
    // Tails go through a queue instead of starting directly, as reloads may follow each other
    // closely.
    QCoro::Task<void> job = tails_.enqueue([this] { return runTail(); });
    co_await std::move(job);
  } catch (...) {
    // A failed or dropped tail leaves the next one to run.
  }
}

// Each step asks shown() again, because held does not end the work when the hub is merely hidden.
// A refusal in the first two steps ends the tail before the automatic deletion.
QCoro::Task<void> HomeReload::runTail() {
  HomePageState& h = hub_;
  const OwnerBound held = hub_guard::whileAlive(h);
  try {
    if (h.shown()) {
      QCoro::Task<void> breaks = h.families().friends().applyFriendBreaks();
      co_await held(std::move(breaks));
    }
    if (h.shown()) {
      QCoro::Task<void> names = h.families().groupLife().fillGroupNames();
      co_await held(std::move(names));
    }
  } catch (const ChatApiException&) {
    co_return;
  }
  if (h.shown()) h.families().removals().applyAutoDelete();
}

void HomeReload::hintNetwork() {
  HomePageState& h = hub_;
  if (!h.shown()) return;
  const qint64 now = h.timers().monotonicMs();
  // At most one hint in 12 seconds: after one at 10,000 ms, 21,999 stays silent and 22,000 shows
  // again. Suppressed calls do not extend the wait, and the monotonic clock is unaffected by
  // changes of the system time.
  if (lastNetHint_ && now - *lastNetHint_ < 12'000) return;
  lastNetHint_ = now;
  h.toast(L(QStringLiteral("网络异常")));
}

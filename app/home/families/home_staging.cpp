/*
 * Takes messages into the thread map and keeps each thread consistent afterwards. stage runs a
 * message through ordered steps: drops, wipes, held strangers, carriers, merges, then insertion,
 * title and visibility. Carriers are hidden records that change other messages; applyCarrier
 * applies a new one, while replayThread applies them again over the whole thread after an insert
 * or a changed merge. keepWindow then trims the thread but spares what a later replay needs.
 * onServerNotice puts cursor updates and friend syncs on timers, and stage calls it too when it
 * holds back an erased peer's message.
 */
#include "home/families/home_staging.h"
#include "home/session/traffic_store.h"

#include <algorithm>

#include "core/call_signal.h"
#include "core/group_notice.h"
#include "core/message_reading.h"
#include "core/net_client.h"
#include "home/ports/history.h"
#include "home/ports/reloading.h"
#include "home/ports/friends.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/ports/removals.h"
#include "home/ports/unread.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/thread_window.h"
#include "social/group_room.h"
#include "social/social_api.h"
#include "core/im_records.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

using namespace std::chrono_literals;
using message_reading::Kind;

namespace home_page {

// 3000 ms after the last sync the wait is 5000 ms; after 7800 ms it is 600, not 200. A negative
// elapsed time, as after a clock set back, is capped at 8000.
std::chrono::milliseconds socialNoticeWait(qint64 elapsedMs) {
  return std::chrono::milliseconds(std::clamp<qint64>(8000 - elapsedMs, 600, 8000));
}

}  // namespace home_page

// ------------------------------------------------------------ the family

bool HomeStaging::isFriendHello(const TextMessage& message) { return message_reading::of(message)->friendHello; }

// A call signal that does not end the call gives false, as does a message that is no call.
bool HomeStaging::callRecord(const TextMessage& message) {
  const auto reading = message_reading::of(message);
  return reading->call() && reading->call()->isTerminal();
}

bool HomeStaging::serviceNotice(const TextMessage& message) { return message_reading::of(message)->isServiceNotice(); }

// False does not mean that nothing changed: wipes, carriers, merges and silenced messages can
// alter the thread and still return false. The steps depend on their order, since the earlier ones
// decide whether a thread is made at all.
bool HomeStaging::stage(const TextMessage& incoming, bool live) {
  HomePageState& h = hub_;
  const QString& me = h.session().userID;
  PeopleStore& people = h.people();

  // What the message is was read where it entered; a local echo is read
  // here. The thread keeps the reading with the record, for its replays.
  std::optional<TextMessage> readHere;
  // readHere owns the copy classified here, so `message` can refer to it until stage returns, and
  // a message already read is not copied.
  const TextMessage& message =
      message_reading::isRead(incoming) ? incoming : readHere.emplace(message_reading::classified(incoming));
  const message_reading::Reading& reading = *message.reading.get();

  // 1, 2.
  if (reading.kind == Kind::Typing) return false;
  // Dropped before a thread is looked up, so a late message cannot bring back the thread of a
  // group the user left.
  if (!message.groupID.isEmpty() && h.groups().leftGroups().contains(message.groupID)) return false;

  // 3. A direct wipe moves the thread's wipe time and is never listed.
  if (reading.kind == Kind::Wipe && message.groupID.isEmpty()) {
    const QString key = h.keys().threadKey(message);
    Thread* thread = h.threads().edit(key);
    // The thread is made even for an unknown chat, so that wipeAt is kept and step 13 can drop
    // older messages that arrive after the wipe.
    if (!thread) thread = &h.threads().insert(key, h.keys().threadForIncoming(message));
    // With wipeAt at 5000, a wipe sent at 4000 leaves the time alone and is not added to the
    // traffic store, though applyDirectWipe still runs.
    const bool moved = message.sendTime > thread->wipeAt;
    if (moved) thread->wipeAt = message.sendTime;
    h.families().removals().applyDirectWipe(*thread);
    if (live && moved && message.sendID != me) h.traffic().addWipe(h.keys().conversationOf(*thread));
    if (thread->hidden && h.ui().activeKey == key) {
      h.ui().closeChat();
    }
    return false;
  }

  // 4.
  QString peer;
  // The other side of a direct chat, whoever sent the message. It stays empty for groups, which is
  // what the isEmpty tests below rely on.
  if (message.groupID.isEmpty()) peer = message.sendID == me ? message.recvID : message.sendID;
  const bool hello = reading.friendHello;

  // 5.
  if (!peer.isEmpty() && h.keys().isFriend(peer)) {
    // Must come before step 9, which drops messages of erased peers; a friend erased earlier is
    // let through again.
    people.unseal(peer);
    people.unerase(peer);
  }

  // 6-8. First contact of someone who is no friend.
  const bool firstContact = people.friendsLoaded() && !peer.isEmpty() && message.sendID == peer &&
                            !h.keys().isFriend(peer) && !people.blockedPeers().contains(peer) && !message.isService();
  bool admitted = false;
  // firstContact waits for the loaded friend list, because until then a friend could pass for a
  // stranger.
  if (firstContact) {
    const std::optional<FriendRequest> request = people.askedBy(peer);
    // A live message is admitted at once. One from history needs a request by the peer and may
    // precede it by a minute: a request made at 1,000,000 admits messages sent from 940,000 on. A
    // request without a time admits them whatever their time.
    admitted = live || (request && (request->createTime <= 0 || message.sendTime >= request->createTime - 60'000));
    if (admitted && people.erasedPeers().contains(peer) && !request) {
      QList<TextMessage>& held = heldHellos_[peer];
      held.append(message);
      // Messages are appended at the end, so the oldest go first: with 81 held, the first is
      // removed.
      if (held.size() > kHeldPerPeer) held.remove(0, held.size() - kHeldPerPeer);
      // Set with the first held message and left alone by later ones, so it tells how long the
      // peer has been waiting.
      if (!heldSince_.contains(peer)) heldSince_.insert(peer, h.timers().nowMs());
      // This type falls in none of the special cases of onServerNotice, so it asks for the friend
      // sync that the held messages wait for.
      onServerNotice(1201);
      return false;
    }
    if (admitted) {
      h.families().friends().welcomeStranger(peer);
    }
  }

  // 9.
  if (!peer.isEmpty() && people.erasedPeers().contains(peer)) return false;

  // 10.
  const QString key = h.keys().threadKey(message);
  // Apart from wipes, a thread is made here at the earliest, so a message dropped above leaves no
  // empty thread behind.
  Thread* found = h.threads().edit(key);
  Thread& thread = found ? *found : h.threads().insert(key, h.keys().threadForIncoming(message));
  // The kept records need their readings before the carrier steps and replays below look at them
  // through held.
  message_reading::readAll(thread.messages);
  const auto sameID = [&](const TextMessage& m) { return m.id == message.id; };

  // 11. Carriers stay hidden in the thread; each changes what it names
  // once, when it comes.
  if (reading.isCarrier()) {
    // The same carrier may come twice; the second copy is neither inserted nor applied.
    const bool fresh = std::none_of(thread.messages.cbegin(), thread.messages.cend(), sameID);
    if (fresh) applyCarrier(thread, thread_order::insertInOrder(thread.messages, message));
    // My own carriers come back from the service too; their marker is set
    // (or rightly left alone) by the reaction that sent them.
    if (live && message.sendID != me) {
      if (const message_reading::React* react = reading.react()) {
        h.traffic().noteReaction(react->target, react->emoji, h.timers().nowMs());
      }
    }
    if (live && message.sendID != me) {
      const message_reading::Edit* edit = reading.edit();
      // Tested after applyCarrier, so the pins of a direct chat are already up to date.
      if (edit && !edit->target.isEmpty() && isLatestPin(thread, edit->target)) {
        h.traffic().notePinEdit(key, edit->target);
      }
    }
    if (fresh) keepWindow(thread);
    return false;
  }

  // 12. A message already known is merged into the kept copy.
  if (const auto at = std::find_if(thread.messages.begin(), thread.messages.end(), sameID);
      at != thread.messages.end()) {
    const TextMessage merged = HomeCache::mergeKept(*at, message);
    // These fields decide whether the kept copy is replaced. A difference in a field not compared
    // here does not reach the thread, and an identical copy costs no replay.
    const bool same = merged.seq == at->seq && merged.isRead == at->isRead && merged.serviceKind == at->serviceKind &&
                      merged.senderName == at->senderName && merged.mediaURL == at->mediaURL &&
                      merged.localStatus == at->localStatus && merged.text == at->text &&
                      merged.sendTime == at->sendTime;
    if (!same) {
      *at = merged;
      // A late copy carries the text as first sent: the edits replayed
      // over it again.
      replayThread(thread);
    }
    h.families().friends().pinGreetings(thread);
    h.cache().keepName(message);
    return false;
  }

  // 13.
  if (message.groupID.isEmpty() && message.sendTime > 0 && thread.wipeAt > 0 && message.sendTime < thread.wipeAt)
    return false;

  // 14.
  if (hello && message.serviceKind != u"notice") {
    thread_order::insertInOrder(thread.messages, message.copyWith({.serviceKind = QStringLiteral("notice")}));
  } else {
    thread_order::insertInOrder(thread.messages, message);
  }
  h.families().friends().pinGreetings(thread);

  // 15.
  if (thread.isGroup && message.sendID != me && (live || message.seq > thread.readSeq) &&
      !thread.mentions.contains(message.id) && h.families().unread().mentionsMe(message)) {
    // Messages from history count above readSeq alone: with readSeq 40, seq 40 adds no mention and
    // seq 41 can. The contains test keeps an id from being listed twice.
    thread.mentions.append(message.id);
  }

  // 16. A group's title from the message or the joined group.
  if (!message.groupID.isEmpty()) {
    if (const auto hint = group_notice::groupNameHint(message.text);
        hint && (thread.title.isEmpty() || thread.title == message.groupID)) {
      // The hint replaces just an empty title or the bare group id that stands in for one, so a
      // real title is kept.
      thread.title = *hint;
    }
    const auto group = std::find_if(h.groups().rooms().cbegin(), h.groups().rooms().cend(), [&](const GroupRoom& g) {
      return g.groupID == message.groupID && !g.name.trimmed().isEmpty();
    });
    if (group == h.groups().rooms().cend()) {
      // No joined group with a name matches, so the group list is asked for again, even if the
      // hint has just given a title.
      h.traffic().askReload();
    } else if (thread.title.isEmpty() || thread.title == message.groupID) {
      thread.title = group->title();
    }
  }

  // 17. Visibility.
  bool silenced = false;
  // With dismissedAt at 5000, a live message from someone else sent at 6000 brings the chat back.
  // The user's own message, a hello or one from history does not.
  const bool revive = live && message.sendTime > thread.dismissedAt && message.sendID != me && !hello;
  // The first matching branch decides. Dismissal is tested first so that no later branch shows the
  // thread again.
  if (thread.dismissedAt > 0 && !revive) {
    thread.hidden = true;
    silenced = true;
  } else if (thread.dismissedAt > 0) {
    thread.dismissedAt = 0;
    thread.hidden = false;
  } else if (hello && message.sendTime > thread.wipeAt && !people.erasedPeers().contains(peer)) {
    thread.hidden = false;
  } else if (!live && people.takeRevived(peer)) {
    if (!people.blockedPeers().contains(peer)) thread.hidden = false;
  } else if (live) {
    if (people.blockedPeers().contains(peer)) {
      thread.hidden = true;
    } else if (!peer.isEmpty() && !admitted &&
               (people.erasedPeers().contains(peer) || (thread.hidden && !h.keys().isFriend(peer)))) {
      // `admitted` is set for the peer's own messages alone, so the user's own message to a
      // stranger leaves a hidden thread hidden.
      thread.hidden = true;
      silenced = true;
    } else {
      thread.hidden = false;
      if (message.id.startsWith(u"greet-") && !h.keys().viewing(thread)) thread.greetAlert = true;
    }
  } else if (thread.isGroup || !people.blockedPeers().contains(peer)) {
    thread.hidden = false;
  }

  // 18.
  h.cache().keepName(message);
  // Replay comes before trimming, because it rebuilds the pins that keptThroughTrims protects. The
  // unread count follows last, over the messages that are left.
  replayThread(thread);
  keepWindow(thread);
  h.families().unread().syncUnread(thread);
  return !silenced;
}

// Empties the peer's box and its start time together, so the next held message starts a new wait.
// A peer with nothing held gives an empty list.
QList<TextMessage> HomeStaging::releaseHeld(const QString& peer) {
  heldSince_.remove(peer);
  return heldHellos_.take(peer);
}

void HomeStaging::replayThread(Thread& thread) {
  message_reading::readAll(thread.messages);
  // 1. Edits, by their target's author only; a later edit wins.
  struct Change {
    QString sender;
    QString text;
  };
  // Keyed by target alone, so the last edit in thread order replaces earlier ones, whoever sent
  // it. applyEdit follows the same rule, and the two must stay alike.
  QHash<QString, Change> edits;
  for (const TextMessage& m : std::as_const(thread.messages)) {
    if (const message_reading::Edit* edit = message_reading::held(m).edit())
      edits.insert(edit->target, {m.sendID, edit->text});
  }
  if (!edits.isEmpty()) {
    for (TextMessage& m : thread.messages) {
      const auto it = edits.constFind(m.id);
      if (it != edits.cend() && it->sender == m.sendID && it->text != m.text) m = m.copyWith({.text = it->text});
    }
  }

  // 2.
  Removals& removals = hub_.families().removals();
  // Hides go before pins, because the pins are put in order by the messages still in the thread.
  removals.applyHides(thread);

  // 3, 4. A direct chat's pins come from its carriers.
  if (!thread.isGroup) {
    replayPins(thread);
    removals.applyDirectTtl(thread);
  }
}

void HomeStaging::replayPins(Thread& thread) {
  // Rebuilt from nothing, so a replay gives the same pins however often it runs.
  thread.pins.clear();
  for (const TextMessage& m : std::as_const(thread.messages)) {
    const message_reading::Pin* pin = message_reading::held(m).pin();
    if (!pin) continue;
    thread.pins.removeIf([&](const GroupPin& p) { return p.id == pin->id; });
    // The removal above makes room first: with 20 pins standing, pinning one of them again works
    // while a new one is ignored.
    if (!pin->remove && thread.pins.size() < 20) thread.pins.append(GroupPin{pin->id, pin->text, pin->name, pin->seq});
  }
  thread.pins = social_api::pinsInChatOrder(thread.pins, thread.messages);
}

void HomeStaging::applyCarrier(Thread& thread, qsizetype at) {
  // Copied, because applyHideNote may remove messages from the list that `at` points into.
  const TextMessage carrier = thread.messages[at];
  const Kind kind = message_reading::held(carrier).kind;
  if (kind == Kind::Edit) {
    applyEdit(thread, at);
  } else if (kind == Kind::Pin) {
    // The whole set is replayed, since the carrier may have been inserted before later pins or
    // removals. Group pins come from the room, not from carriers.
    if (!thread.isGroup) replayPins(thread);
  } else if (kind == Kind::Hide) {
    const qsizetype before = thread.messages.size();
    hub_.families().removals().applyHideNote(thread, carrier);
    // A pinned message gone changes where the pins stand.
    if (!thread.isGroup && thread.messages.size() != before) replayPins(thread);
  }
  // Reactions and joins change no message: they are read where they show.
}

// An edit inserted at index 5 changes nothing when index 9 already holds an edit of the same
// target; without one, it rewrites the target's text at once.
void HomeStaging::applyEdit(Thread& thread, qsizetype at) {
  const message_reading::Edit* payload = message_reading::held(thread.messages[at]).edit();
  if (!payload) return;
  // Held by value: the loop below may replace records of the list.
  const message_reading::Edit edit = *payload;
  // A later edit of the same target, whoever sent it, decided its text.
  for (qsizetype i = at + 1; i < thread.messages.size(); ++i) {
    const message_reading::Edit* later = message_reading::held(thread.messages[i]).edit();
    if (later && later->target == edit.target) return;
  }
  const QString sender = thread.messages[at].sendID;
  for (TextMessage& m : thread.messages) {
    if (m.id == edit.target && m.sendID == sender && m.text != edit.text) m = m.copyWith({.text = edit.text});
  }
}

// The open chat gets its own limits and other threads the background ones. The overLimit test
// comes first, so most of the work is skipped for a thread within its window.
void HomeStaging::keepWindow(Thread& thread) {
  HomePageState& h = hub_;
  const QString key = thread.key();
  const thread_window::Limits limits =
      h.ui().activeKey && *h.ui().activeKey == key ? thread_window::kOpen : thread_window::kBackground;
  if (!thread_window::overLimit(thread, limits)) return;
  const thread_window::Trimmed trimmed = thread_window::trim(
      thread, limits, h.session().userID, [](const TextMessage& m) { return message_reading::held(m).isCarrier(); },
      keptThroughTrims(thread));
  // When trimming reports where older pages start, the conversation's floor follows it: a positive
  // value is stored, and zero or less removes the floor.
  if (trimmed.pageFrom) {
    const QString conversation = h.keys().conversationOf(thread);
    if (*trimmed.pageFrom > 0) {
      h.traffic().setOlderFloor(conversation, *trimmed.pageFrom);
    } else {
      h.traffic().dropOlderFloor(conversation);
    }
  }
}

QSet<QString> HomeStaging::keptThroughTrims(const Thread& thread) const {
  QSet<QString> keep;
  // Pinned messages: the pin bar orders by them.
  QSet<QString> pinned;
  if (thread.isGroup) {
    for (const GroupRoom& g : hub_.groups().rooms()) {
      if (g.groupID != thread.id) continue;
      for (const GroupPin& p : g.pins) pinned.insert(p.id);
    }
  } else {
    for (const GroupPin& p : thread.pins) pinned.insert(p.id);
  }
  keep.unite(pinned);
  // The carriers a replay still needs: each sender's last edit of a
  // message held (a late copy of it comes with the text as first sent),
  // and the last pin carrier of each pinned message of a direct chat.
  QSet<QString> held;
  held.reserve(thread.messages.size());
  for (const TextMessage& m : thread.messages) held.insert(m.id);
  QHash<QString, QString> lastEdit;
  QHash<QString, QString> lastPin;
  for (const TextMessage& m : thread.messages) {
    const message_reading::Reading& reading = message_reading::held(m);
    if (const message_reading::Edit* edit = reading.edit()) {
      // The key joins target and sender, so if one person edits a message twice and another once,
      // the second and third edits are both kept. Edits of messages no longer in the thread may
      // go.
      if (held.contains(edit->target)) lastEdit.insert(edit->target + u'\n' + m.sendID, m.id);
    } else if (const message_reading::Pin* pin = reading.pin(); pin && !thread.isGroup) {
      if (pinned.contains(pin->id)) lastPin.insert(pin->id, m.id);
    }
  }
  for (const QString& id : std::as_const(lastEdit)) keep.insert(id);
  for (const QString& id : std::as_const(lastPin)) keep.insert(id);
  return keep;
}

// Latest means last in chat order, not the one pinned most recently. No pins or an empty id give
// false.
bool HomeStaging::isLatestPin(const Thread& thread, const QString& messageID) const {
  if (messageID.isEmpty()) return false;
  QList<GroupPin> pins;
  if (thread.isGroup) {
    for (const GroupRoom& g : hub_.groups().rooms()) {
      if (g.groupID == thread.id) pins = g.pins;
    }
  } else {
    pins = thread.pins;
  }
  if (pins.isEmpty()) return false;
  const QList<GroupPin> ordered = social_api::pinsInChatOrder(pins, thread.messages);
  return !ordered.isEmpty() && ordered.last().id == messageID;
}

// ------------------------------------------------------------ server notices

void HomeStaging::onServerNotice(int contentType) {
  HomePageState& h = hub_;
  if (!h.shown() || h.startup().ending()) return;
  if ((contentType >= 1700 && contentType <= 1799) || (contentType >= 2200 && contentType <= 2299)) {
    // Read cursors settle on the server a moment after the notice.
    cursorWait_ = h.timers().singleShot(600ms, [&h] {
      if (h.shown() && !h.startup().ending()) h.families().history().applyCursors();
    });
    return;
  }
  if (contentType == 1303) {
    // The echo of the user's own profile write.
    const qint64 written = h.social().profileWrittenAt();
    // A notice 2999 ms after the write is dropped; at 3000 ms it goes on to ask for a sync.
    if (written > 0 && h.timers().nowMs() - written < 3000) return;
  }
  // The mark is set before the timer, because noticeFired does nothing unless a reload is still
  // pending.
  h.startup().askReload();
  const qint64 elapsed = h.timers().nowMs() - h.startup().noticeSyncAt();
  noticeWait_ = h.timers().singleShot(home_page::socialNoticeWait(elapsed), [this] { noticeFired(); });
}

void HomeStaging::noticeFired() {
  HomePageState& h = hub_;
  if (!h.shown() || h.startup().ending() || !h.startup().reloadPending()) return;
  // Mark and time are settled before the sync starts, so a notice arriving during it asks for a
  // new round and measures its wait from this start.
  h.startup().takeReload();
  h.startup().noteNoticeSync(h.timers().nowMs());
  syncAfterNotice();
}

QCoro::Task<void> HomeStaging::syncAfterNotice() {
  HomePageState& h = hub_;
  const OwnerBound held = hub_guard::whileAlive(h);
  // The syncs are the friend and reload families' own; a failure of one
  // ends this round, and the next notice or poll tries again.
  try {
    QCoro::Task<void> friends = h.families().friends().syncFriends();
    co_await held(std::move(friends));
    // The friend sync may have taken a while; a hub that is alive but no longer shown, or ending,
    // gets no reload.
    if (!h.shown() || h.startup().ending()) co_return;
    QCoro::Task<void> reload = h.families().reloading().reload(true, true);
    co_await std::move(reload);
  } catch (...) {
  }
}

/*
 * Takes messages out of threads that are already loaded. Auto-delete works on the whole thread
 * store, asking the service first and then dropping the local copies and their pins. The wipe,
 * period and hide steps edit one given thread in place, without waiting for anything. For hide
 * notes, allowedTargets decides what a sender may remove, hiddenBy records the matching seqs, and
 * ackHide later sends those seqs to the service, so in a group it relies on what the hiding step
 * left in rightlyHidden_. Coroutines look threads up again by key after a wait, because the store
 * may have changed meanwhile.
 */
#include "home/families/home_removal.h"

#include <algorithm>

#include "channels/announce.h"
#include "core/alive_guard.h"
#include "core/chat_api.h"
#include "core/message_reading.h"
#include "core/owner_scope.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "home/session/traffic_store.h"
#include "home/session/hub_guard.h"
#include "kit/auto_delete_wording.h"
#include "social/social_api.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/threads_store.h"

namespace {

// The 64-bit type matters: days * kDayMs for 30 days is 2,592,000,000, which no longer fits a
// 32-bit int.
constexpr qint64 kDayMs = 86'400'000;

// What a hide note names, as its reading holds it.
message_reading::Hide namedBy(const TextMessage& note) {
  // The hide part is returned as a copy, since the pointer belongs to the reading held here. A
  // note without a hide part yields empty lists, which callers treat as naming nothing.
  const auto reading = message_reading::of(note);
  const message_reading::Hide* hide = reading->hide();
  return hide ? *hide : message_reading::Hide{};
}

}  // namespace

// ------------------------------------------------------------ auto-delete

int HomeRemoval::autoDeleteOf(const Thread& thread) const {
  // A group's period comes from its room record, not from the thread; a group missing from the
  // store counts as off, so nothing in it expires.
  if (thread.isGroup) {
    const GroupRoom* group = groupOf(thread.id);
    return group ? static_cast<int>(group->autoDeleteDays) : 0;
  }
  if (hub_.keys().isSavedThread(thread)) return 0;
  return thread.autoDeleteDays;
}

// Messages still being sent or failed stay, as do service kinds outside this list, hide notes
// among them if their kind is not listed. An empty kind is an ordinary message.
bool HomeRemoval::cleanedWithHistory(const TextMessage& message) {
  if (message.localStatus == u"pending" || message.localStatus == u"failed") return false;
  const QString& kind = message.serviceKind;
  return kind.isEmpty() || kind == u"notice" || kind == u"ttl" || kind == u"create" || kind == u"wipe" ||
         kind == u"invite" || kind == u"created";
}

// Walks a copied list of keys, because threads may come and go during the requests. Each thread is
// finished, pins included, before the next one starts.
QCoro::Task<void> HomeRemoval::applyAutoDelete() {
  const OwnerBound live = hub_guard::whileShown(hub_);
  const qint64 now = hub_.timers().nowMs();
  const QStringList keys = hub_.threads().keys();
  for (const QString& key : keys) {
    if (!live) co_return;
    Thread* thread = hub_.threads().edit(key);
    if (!thread) continue;
    const int days = autoDeleteOf(*thread);
    if (days < 1) continue;
    // With a period of 7 days and now at 1,000,000,000, the floor is 395,200,000: a message sent
    // at 395,199,999 expires, one sent at exactly 395,200,000 stays.
    const qint64 floor = now - days * kDayMs;
    QStringList expired;
    QList<qint64> seqs;
    for (const TextMessage& m : std::as_const(thread->messages)) {
      // A send time of zero or less counts as unknown and never expires. Any local status at all
      // also keeps a message, which is stricter than cleanedWithHistory alone.
      if (m.sendTime <= 0 || m.sendTime >= floor || !m.localStatus.isEmpty() || !cleanedWithHistory(m)) continue;
      expired << m.id;
      // Messages without a seq cannot be named to the service, so they are only removed locally.
      // If a thread has no others, no request is made.
      if (m.seq > 0) seqs << m.seq;
    }
    if (expired.isEmpty()) continue;
    if (!seqs.isEmpty()) {
      const QString conversation = hub_.keys().conversationOf(*thread);
      bool refused = false;
      try {
        co_await hub_.social().deleteForMe(conversation, seqs);
      } catch (const ChatApiException&) {
        refused = true;  // kept; the next run asks again
      } catch (const ScopeCancelled&) {
        co_return;
      }
      if (!live) co_return;
      if (refused) continue;
      // The pointer from before the request may be stale by now, so the thread is looked up again;
      // the removal below goes by ID and leaves messages that arrived meanwhile.
      thread = hub_.threads().edit(key);
      if (!thread) continue;
    }
    const QSet<QString> gone(expired.cbegin(), expired.cend());
    hub_.update([&] { thread->messages.removeIf([&](const TextMessage& m) { return gone.contains(m.id); }); });
    hub_.cache().remember();
    co_await dropExpiredPins(key, expired);
  }
}

// Takes its arguments by value, since a coroutine may outlive the caller's variables. Direct chats
// unpin through the callback, one pin at a time; groups save a new pin list in a single request.
QCoro::Task<void> HomeRemoval::dropExpiredPins(QString threadKey, QStringList removedIDs) {
  const OwnerBound live = hub_guard::whileShown(hub_);
  const OwnerBound held = hub_guard::whileAlive(hub_);
  if (removedIDs.isEmpty() || !hub_.shown()) co_return;
  Thread* thread = hub_.threads().edit(threadKey);
  if (!thread) co_return;
  const QSet<QString> removed(removedIDs.cbegin(), removedIDs.cend());
  if (!thread->isGroup) {
    if (!unpinQuietly) co_return;
    // Iterates over a copy, because the callback receives the thread itself and may change its
    // pins during the loop. For the same reason the thread is looked up anew for each pin.
    const QList<GroupPin> pins = thread->pins;
    for (const GroupPin& pin : pins) {
      if (!removed.contains(pin.id)) continue;
      Thread* still = hub_.threads().edit(threadKey);
      if (!still || !held) co_return;
      unpinQuietly(*still, pin);
    }
    co_return;
  }
  const QString groupID = thread->id;
  const GroupRoom* group = groupOf(groupID);
  if (!group) co_return;
  // Spares the service a write when none of the removed messages was pinned in the group as known
  // here.
  const bool anyGone =
      std::any_of(group->pins.cbegin(), group->pins.cend(), [&](const GroupPin& p) { return removed.contains(p.id); });
  if (!anyGone) co_return;
  // Applied to the group as read at the moment of writing, so a pin or
  // setting another admin changed since is kept.
  GroupEdit edit = [removed](const GroupRoom& fresh) {
    GroupRoomChange change;
    QList<GroupPin> kept;
    for (const GroupPin& p : fresh.pins) {
      if (!removed.contains(p.id)) kept << p;
    }
    change.pins = kept;
    return fresh.copyWith(change);
  };
  try {
    // The store takes the room the service returned, not the local guess. On a refusal the local
    // pins stay as they were.
    GroupRoom saved = co_await live(hub_.social().saveGroupPrefs(groupID, edit));
    hub_.groups().putRoom(saved);
  } catch (const ChatApiException&) {
  } catch (const ScopeCancelled&) {
  }
}

// Only the newest period note counts; with equal send times the one later in the list wins. If its
// text yields no days, the current period stays and older notes are not tried.
void HomeRemoval::applyDirectTtl(Thread& thread) {
  if (thread.isGroup) return;
  const TextMessage* newest = nullptr;
  for (const TextMessage& m : std::as_const(thread.messages)) {
    if (m.serviceKind == u"ttl" && (!newest || m.sendTime >= newest->sendTime)) newest = &m;
  }
  if (!newest) return;
  if (const std::optional<int> days = zk_style::ttlDays(newest->text)) thread.autoDeleteDays = *days;
}

// ------------------------------------------------------------ wipes

void HomeRemoval::applyDirectWipe(Thread& thread) {
  if (thread.isGroup) return;
  // Starts from the stored time so that a wipe can only move forward, even after its note has been
  // removed from the list.
  qint64 wipe = thread.wipeAt;
  for (const TextMessage& m : std::as_const(thread.messages)) {
    if (m.serviceKind == u"wipe") wipe = std::max(wipe, m.sendTime);
  }
  thread.wipeAt = wipe;
  // Wipe notes go in every case. With a wipe at 5000, a message sent at 4999 goes and one sent at
  // 5000 stays; a message with no valid send time is kept.
  thread.messages.removeIf([wipe](const TextMessage& m) {
    return m.serviceKind == u"wipe" || (wipe >= 1 && m.sendTime >= 1 && m.sendTime < wipe);
  });
  // A dismissed chat is hidden even if messages remain. Otherwise only an empty one is, unless it
  // is being viewed, is the saved chat or is an announcement chat. Nothing here shows a hidden
  // thread again.
  if (thread.dismissedAt >= 1) {
    thread.hidden = true;
  } else if (thread.messages.isEmpty() && !hub_.keys().viewing(thread) && !hub_.keys().isSavedThread(thread) &&
             !announce::isAnnounceID(thread.id)) {
    thread.hidden = true;
  }
}

// Sends the wipes collected in the traffic store, one request per conversation. A refusal does not
// stop the remaining ones; the owner going does, and then the cache is not written.
QCoro::Task<void> HomeRemoval::flushWipes() {
  const OwnerBound live = hub_guard::whileShown(hub_);
  const QSet<QString> wipes = hub_.traffic().takeWipes();
  for (const QString& conversation : wipes) {
    try {
      co_await hub_.social().clearConversation(conversation);
    } catch (const ChatApiException&) {
    } catch (const ScopeCancelled&) {
      co_return;
    }
    if (!live) co_return;
  }
  hub_.cache().remember();
}

// One past the wipe keeps the new message even if the local clock lags: with a wipe at 5000 and
// the clock at 4000, the result is 5001. A null thread counts as never wiped.
qint64 HomeRemoval::afterWipe(const Thread* thread, qint64 offsetMs) const {
  const qint64 floor = (thread ? thread->wipeAt : 0) + 1;
  return std::max(hub_.timers().nowMs() + offsetMs, floor);
}

// ------------------------------------------------------------ hide notes

QStringList HomeRemoval::hideIds(const QString& text) {
  // Text that does not decode as a hide note gives an empty list, as in hideSeqs.
  const auto hide = message_reading::decodeHide(text);
  return hide ? hide->ids : QStringList();
}

QList<qint64> HomeRemoval::hideSeqs(const QString& text) {
  const auto hide = message_reading::decodeHide(text);
  return hide ? hide->seqs : QList<qint64>();
}

// Returns a pointer into the room store, or null if the group is not there. Callers here use it up
// before they wait for anything, and should keep doing so.
const GroupRoom* HomeRemoval::groupOf(const QString& groupID) const {
  for (const GroupRoom& g : hub_.groups().rooms()) {
    if (g.groupID == groupID) return &g;
  }
  return nullptr;
}

bool HomeRemoval::isGroupAdmin(const QString& groupID, const QString& userID) const {
  const auto it = hub_.groups().admins().constFind(groupID);
  return it != hub_.groups().admins().cend() && it->contains(userID);
}

// The result holds only messages present in the thread, so IDs the note names beyond those are
// ignored. If a plain member names one message of their own and one of somebody else's, only their
// own comes back; from the owner, both do.
QSet<QString> HomeRemoval::allowedTargets(const Thread& thread, const TextMessage& note) const {
  QSet<QString> out;
  if (!home_page::isHideNote(note) || note.sendID.isEmpty()) return out;
  const QStringList named = namedBy(note).ids;
  if (named.isEmpty()) return out;
  const QSet<QString> ids(named.cbegin(), named.cend());
  const QString& sender = note.sendID;
  bool anyAuthor = false;
  if (thread.isGroup) {
    // A note from another conversation has no say here, even if its sender owns this group.
    if (note.groupID != thread.id) return out;
    const GroupRoom* group = groupOf(thread.id);
    anyAuthor = group && (group->ownerUserID == sender ||
                          (group->clearPolicy == u"admin" && isGroupAdmin(thread.id, sender)));
  } else {
    // Either side of a direct chat may delete any of its messages for both.
    if (!allowedDirectSender(thread, note)) return out;
    anyAuthor = true;
  }
  for (const TextMessage& m : thread.messages) {
    // Hide notes cannot be targets, so one note cannot remove another.
    if (!ids.contains(m.id) || home_page::isHideNote(m)) continue;
    if (anyAuthor || m.sendID == sender) out.insert(m.id);
  }
  return out;
}

QSet<QString> HomeRemoval::hiddenBy(const Thread& thread, const TextMessage& note) {
  const QSet<QString> allowed = allowedTargets(thread, note);
  // Leaving here also avoids an empty entry in rightlyHidden_, which the lookup below would
  // create.
  if (allowed.isEmpty()) return allowed;
  // Kept for the acknowledgement, which may come after the targets left.
  QList<qint64>& seqs = rightlyHidden_[note.id];
  const QList<qint64> named = namedBy(note).seqs;
  // A seq is recorded only when the message bearing it is allowed and the note names that seq too.
  // Applying the same note again adds no duplicates.
  for (const TextMessage& m : std::as_const(thread.messages)) {
    if (allowed.contains(m.id) && m.seq > 0 && named.contains(m.seq) && !seqs.contains(m.seq)) seqs << m.seq;
  }
  return allowed;
}

void HomeRemoval::dropHidden(Thread& thread, const QSet<QString>& hide) {
  if (hide.isEmpty()) return;
  thread.messages.removeIf([&](const TextMessage& m) { return hide.contains(m.id); });
  // Mentions refer to messages by ID, so they must go together with them.
  thread.mentions.removeIf([&](const QString& id) { return hide.contains(id); });
}

// Gathers the targets of all notes before removing any, since removing inside the loop would
// invalidate the list being walked.
void HomeRemoval::applyHides(Thread& thread) {
  QSet<QString> hide;
  for (const TextMessage& note : std::as_const(thread.messages)) {
    if (home_page::isHideNote(note)) hide.unite(hiddenBy(thread, note));
  }
  dropHidden(thread, hide);
}

void HomeRemoval::applyHideNote(Thread& thread, const TextMessage& note) {
  if (home_page::isHideNote(note)) dropHidden(thread, hiddenBy(thread, note));
}

// Own notes are skipped. Nothing is retried after a refusal, and no thread is touched after the
// request.
QCoro::Task<void> HomeRemoval::ackHide(TextMessage note) {
  if (!home_page::isHideNote(note) || note.sendID == hub_.session().userID) co_return;
  const Thread* thread = hub_.threads().find(hub_.keys().threadKey(note));
  if (!thread) co_return;
  QList<qint64> seqs;
  if (!thread->isGroup) {
    // Every seq of a direct chat's conversation belongs to that chat.
    if (!allowedDirectSender(*thread, note)) co_return;
    // In a direct chat the named seqs are sent as they are, including those of messages not loaded
    // here.
    seqs = namedBy(note).seqs;
  } else {
    // Joins the seqs remembered when the note was applied with those of targets still in the
    // thread, so the acknowledgement works whether it comes before or after the hiding.
    seqs = rightlyHidden_.take(note.id);
    const QSet<QString> allowed = allowedTargets(*thread, note);
    const QList<qint64> named = namedBy(note).seqs;
    for (const TextMessage& m : thread->messages) {
      if (allowed.contains(m.id) && m.seq > 0 && named.contains(m.seq) && !seqs.contains(m.seq)) seqs << m.seq;
    }
  }
  // Also clears the entry of a direct chat, which hiddenBy fills but the branch above does not
  // read.
  rightlyHidden_.remove(note.id);
  if (seqs.isEmpty()) co_return;
  const QString conversation = hub_.keys().conversationOf(*thread);
  try {
    co_await hub_.social().deleteForMe(conversation, seqs);
  } catch (const ChatApiException&) {
  } catch (const ScopeCancelled&) {
  }
}

// In a direct chat the thread's ID is the peer's user ID, so the sender must be the peer or the
// account itself, and the note must carry no group.
bool HomeRemoval::allowedDirectSender(const Thread& thread, const TextMessage& note) const {
  return note.groupID.isEmpty() && (note.sendID == thread.id || note.sendID == hub_.session().userID);
}

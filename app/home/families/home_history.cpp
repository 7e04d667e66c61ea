/*
 * Brings messages and read positions from the server into the local threads. pull stages the
 * recent messages and then applies the read cursors, fillPast walks a group back towards its first
 * message, and loadPage fetches one page above or below what is loaded. Both paging paths merge by
 * message ID, replay the thread's carriers and share a per-conversation floor that records how far
 * back has been asked. The home state can go away during an await, so each coroutine checks a
 * guard before touching it again.
 */
#include "home/families/home_history.h"
#include "home/session/traffic_store.h"

#include <algorithm>
#include <exception>

#include <QHash>
#include <QSet>

#include "channels/channel_api.h"
#include "core/chat_api.h"
#include "core/im_records.h"
#include "core/platform_bridge_io.h"
#include "home/ports/removals.h"
#include "home/ports/staging.h"
#include "home/ports/unread.h"
#include "home/ports/reloading.h"
#include "home/ports/reads.h"
#include "home/ports/friends.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "social/social_api.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/reads_store.h"
#include "home/session/threads_store.h"

namespace {

// At most 25 pages of 80, so one fill covers up to 2000 sequence numbers.
constexpr int kPastRounds = 25;
constexpr qint64 kPastPage = 80;
constexpr qint64 kNeighborPage = 40;

// The smallest positive seq of the loaded messages, 0 when none has one.
qint64 lowestSeq(const Thread& thread) {
  qint64 low = 0;
  for (const TextMessage& m : thread.messages) {
    if (m.seq > 0 && (low == 0 || m.seq < low)) low = m.seq;
  }
  return low;
}

}  // namespace

QCoro::Task<void> HomeHistory::pullHistory(bool quiet) { return owner_bound::quietly(pull(quiet)); }

QCoro::Task<void> HomeHistory::fillGroupPast(QString groupID) {
  return owner_bound::quietly(fillPast(std::move(groupID)));
}

// Pages fetched around a hit or a pin hold texts as first sent: the
// thread's carriers go over them again.
void HomeHistory::mergeMessages(Thread& thread, const QList<TextMessage>& messages) {
  mergeCopies(thread, messages);
  hub_.families().staging().replayThread(thread);
}

QCoro::Task<int> HomeHistory::loadNeighbor(qint64 anchorSeq, bool older) {
  return owner_bound::quietly(loadPage(anchorSeq, older));
}

// Starts the cursor pass and returns without waiting for it; a failed read ends inside readCursors
// and changes nothing.
void HomeHistory::applyCursors() { readCursors(); }

QCoro::Task<void> HomeHistory::readOutgoing() { return owner_bound::quietly(readAsks()); }

QCoro::Task<void> HomeHistory::pull(bool quiet) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  // Two guards for two questions: `live` covers the awaits of the normal path, while `held` tells
  // the error handler whether `h` may still be touched.
  const OwnerBound held = hub_guard::whileAlive(h);
  if (!h.shown()) co_return;
  try {
    const ChatHistory history = co_await live(h.social().recentMessages());
    if (history.messages.isEmpty() && history.revoked.isEmpty() && history.conversationIDs.isEmpty()) co_return;

    // 2.
    const QSet<QString> revoked(history.revoked.cbegin(), history.revoked.cend());
    // Threads are created first, so that conversations without a recent message exist too. Revoked
    // IDs are then dropped, and their copies are skipped in the loop below, or staging would bring
    // them straight back.
    h.update([&] {
      for (const QString& id : history.conversationIDs) h.keys().ensureThreadFromConversation(id);
      for (const QString& id : history.revoked) h.keys().drop(id);
      QSet<QString> touched;
      for (const TextMessage& m : history.messages) {
        if (revoked.contains(m.id)) continue;
        h.families().staging().stage(m, false);
        touched.insert(h.keys().threadKey(m));
      }
      // Staging a pulled copy leaves the count alone, and the pull is what
      // numbers messages that came pushed.
      for (const QString& key : std::as_const(touched)) {
        if (Thread* t = h.threads().edit(key)) h.families().unread().syncUnread(*t);
      }
    });

    // 3-6.
    h.cache().remember();
    if (h.traffic().wipesWaiting()) h.families().removals().flushWipes();
    if (h.traffic().takeReload()) {
      h.families().reloading().reload(false, true);
    }
    if (!h.shown()) co_return;
    if (Thread* open = h.keys().editActive(); open && h.keys().watching(*open)) h.families().reads().markSeen(*open);

    // 7.
    QCoro::Task<void> cursors = readCursors();
    // Awaited before auto-delete runs, so the rules work on threads whose read positions are up to
    // date.
    co_await live(std::move(cursors));
    h.families().removals().applyAutoDelete();
  } catch (const ChatApiException&) {
    // `held` must be tested first, because h.shown() reads the very object that may be gone. A
    // quiet pull gives no network hint.
    if (!held || quiet || !h.shown()) co_return;
    h.families().reloading().hintNetwork();
  }
}

QCoro::Task<void> HomeHistory::fillPast(QString groupID) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  const QString key = HomeKeys::key(groupID, true);
  if (groupID.isEmpty() || !h.threads().contains(key)) co_return;
  const QString conversation = QStringLiteral("sg_") + groupID;
  try {
    for (int round = 0; round < kPastRounds; ++round) {
      if (!live) co_return;
      // Looked up again in each round: the thread may have been removed or moved during the last
      // await, so no pointer is carried across it.
      const Thread* thread = h.threads().find(key);
      if (!thread) co_return;
      const qint64 lowest = lowestSeq(*thread);
      if (lowest == 1) {
        h.traffic().setOlderFloor(conversation, 1);
        co_return;
      }
      // Each page ends just below the lowest number loaded. With 200 as the lowest, the rounds ask
      // for 120 to 199, then 40 to 119, then 1 to 39. A thread with no numbered message asks for 1
      // to 80 and is done.
      const qint64 upper = lowest > 0 ? lowest - 1 : kPastPage;
      const qint64 lower = std::max<qint64>(1, upper - (kPastPage - 1));
      const QList<TextMessage> page = co_await live(h.social().pullSeqRange(conversation, lower, upper));
      // Recorded before the empty check, as the floor marks what was asked for, not what came
      // back.
      h.traffic().setOlderFloor(conversation, lower);
      if (page.isEmpty()) co_return;
      h.update([&] {
        Thread* t = h.threads().edit(key);
        if (!t) return;
        mergeCopies(*t, page);
        h.families().staging().replayThread(*t);
      });
      if (lower == 1) {
        h.cache().remember();
        co_return;
      }
    }
    h.cache().remember();
  } catch (const ChatApiException&) {
  }
}

// Known messages are merged in place and new ones appended. A new ID is indexed at once, so a
// second copy in the same batch merges into the first. The stored positions hold only until the
// sort, which is why it comes last.
void HomeHistory::mergeCopies(Thread& thread, const QList<TextMessage>& messages) {
  QHash<QString, qsizetype> at;
  for (qsizetype i = 0; i < thread.messages.size(); ++i) at.insert(thread.messages[i].id, i);
  for (const TextMessage& m : messages) {
    if (m.id.isEmpty()) continue;
    const auto found = at.constFind(m.id);
    if (found != at.cend()) {
      thread.messages[*found] = HomeCache::mergeKept(thread.messages[*found], m);
    } else {
      at.insert(m.id, thread.messages.size());
      thread.messages.append(m);
    }
  }
  thread_order::sortMessages(thread.messages);
}

// Answers 1 when a page was merged, 2 when the pull failed or an older range was empty with more
// below it, and 0 when nothing was done. A channel's own answer is passed through.
QCoro::Task<int> HomeHistory::loadPage(qint64 anchorSeq, bool older) {
  HomePageState& h = hub_;
  const OwnerBound held = hub_guard::whileAlive(h);
  const Thread* open = h.keys().active();
  if (!h.shown() || !open || neighborBusy_ || anchorSeq < 1) co_return 0;
  if (!open->isGroup && channel_api::isChannelID(open->id)) {
    QCoro::Task<int> page = h.channelApi().loadChannelNeighbor(open->id, anchorSeq, older);
    const int answer = co_await std::move(page);
    co_return answer;
  }
  const qint64 lowest = lowestSeq(*open);
  if (lowest < 1) co_return 0;

  // Taken now: the page lands in this thread whatever is open by then.
  const QString key = open->key();
  const QString conversation = h.keys().conversationOf(*open);
  qint64 lower = 0;
  qint64 upper = 0;
  if (older) {
    // Older pages continue from the recorded floor, not from `anchorSeq`. With a floor of 101 the
    // range is 61 to 100; a floor of 1 means nothing older is left.
    const qint64 from = h.traffic().olderFloor(conversation, lowest);
    if (from <= 1) co_return 0;
    lower = std::max<qint64>(1, from - kNeighborPage);
    upper = from - 1;
  } else {
    // The seqs just above the newest shown one, so the window grows
    // towards the newest messages.
    lower = anchorSeq + 1;
    upper = anchorSeq + kNeighborPage;
  }

  // Blocks a second page while this one is in flight. Every way out after the await must clear it
  // if the object still exists, or paging would stay off; the catch-all below is there for that.
  neighborBusy_ = true;
  QList<TextMessage> page;
  try {
    QList<TextMessage> pulled = co_await h.social().pullSeqRange(conversation, lower, upper);
    page = std::move(pulled);
  } catch (const ChatApiException&) {
    if (!held) co_return 0;
    neighborBusy_ = false;
    co_return 2;
  } catch (...) {
    if (held) neighborBusy_ = false;
    throw;
  }
  if (!held) co_return 0;
  neighborBusy_ = false;
  if (!h.shown()) co_return 0;
  if (older) h.traffic().setOlderFloor(conversation, lower);
  // An empty older page has still moved the floor, so answering 2 lets the next call ask further
  // down.
  if (page.isEmpty()) co_return older && lower > 1 ? 2 : 0;
  h.update([&] {
    Thread* t = h.threads().edit(key);
    if (!t) return;
    mergeCopies(*t, page);
    h.families().staging().replayThread(*t);
  });
  h.cache().remember();
  co_return 1;
}

QCoro::Task<void> HomeHistory::readCursors() {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  if (!h.shown()) co_return;
  QHash<QString, ReadCursor> cursors;
  try {
    QHash<QString, ReadCursor> read = co_await h.social().readCursors();
    cursors = std::move(read);
  } catch (const ChatApiException&) {
    co_return;
  }
  if (!live) co_return;

  // 2. A thread on screen is marked read by the open chat instead.
  QStringList cleared;
  h.update([&] {
    for (auto it = cursors.cbegin(); it != cursors.cend(); ++it) {
      const Thread* found = h.keys().threadForConversation(it.key());
      if (!found) continue;
      const QString key = found->key();
      if (h.keys().showing(key)) continue;
      Thread* t = h.threads().edit(key);
      if (!t) continue;
      const int before = t->unread;
      // The position only moves forward: 50 here and 45 on the server stays 50.
      t->readSeq = std::max(t->readSeq, it->hasReadSeq);
      h.families().unread().syncUnread(*t);
      // Only threads that went from unread to none are collected, so alerts are cleared just where
      // this pass changed something.
      if (before > 0 && t->unread == 0) cleared << key;
    }
  });

  // 3, 4.
  for (const QString& key : std::as_const(cleared)) {
    platform_bridge_io::bridgeClearAlerts(h.hostMedia(), key);
    h.reads().dropBannerOf(key);
  }
  h.families().unread().syncBadge();
}

QCoro::Task<void> HomeHistory::readAsks() {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  const OwnerBound held = hub_guard::whileAlive(h);
  if (!h.shown() || readingOutgoing_) co_return;
  // Allows one read at a time. The flag is a member, so it is cleared after success and after
  // either kind of error, but only while the object exists.
  readingOutgoing_ = true;
  try {
    const QList<FriendRequest> fresh = co_await h.social().outgoingRequests();
    if (live) {
      h.people().setOutgoingRequests(h.families().friends().mergedAsks(fresh));
    }
  } catch (const ChatApiException&) {
  } catch (...) {
    if (held) readingOutgoing_ = false;
    throw;
  }
  if (held) readingOutgoing_ = false;
}

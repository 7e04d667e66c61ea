/*
 * Decides when a thread holds too many messages and cuts it back in two passes: old messages below
 * an edge first, then carriers above it. Both passes only mark messages in `drop`; the list is
 * rebuilt once at the end, so the indexes stay valid while choosing.
 */
#include "home/session/thread_window.h"

#include <vector>
#include "core/text_message.h"
#include "threads/thread.h"

namespace thread_window {

// With `kBackground` a trim is due from 1,251 messages on, as 1000 + 250 is still allowed.
bool overLimit(const Thread& thread, Limits limits) { return thread.messages.size() > limits.held + limits.held / 4; }

Trimmed trim(Thread& thread, Limits limits, const QString& me,
             const std::function<bool(const TextMessage&)>& isCarrier, const QSet<QString>& keep) {
  Trimmed out;
  const QList<TextMessage>& messages = thread.messages;
  const qsizetype size = messages.size();
  qsizetype excess = size - limits.held;
  if (excess <= 0) return out;

  // Where the newest shown messages start, and no later than the oldest
  // unread one.
  qsizetype edge = 0;
  // With fewer than `newestShown` shown messages the edge stays 0, and only carriers can go.
  qsizetype shown = 0;
  for (qsizetype i = size - 1; i >= 0; --i) {
    if (isCarrier(messages[i])) continue;
    if (++shown == limits.newestShown) {
      edge = i;
      break;
    }
  }
  for (qsizetype i = 0; i < edge; ++i) {
    const TextMessage& m = messages[i];
    if (!isCarrier(m) && m.sendID != me && m.seq > thread.readSeq) {
      edge = i;
      break;
    }
  }

  const auto removable = [&](const TextMessage& m) { return m.localStatus.isEmpty() && !keep.contains(m.id); };
  std::vector<bool> drop(static_cast<std::size_t>(size), false);
  qsizetype lastOld = -1;  // the newest old message trimmed that had a seq
  for (qsizetype i = 0; i < edge && excess > 0; ++i) {
    if (!removable(messages[i])) continue;
    drop[static_cast<std::size_t>(i)] = true;
    --excess;
    if (messages[i].seq > 0) lastOld = i;
  }

  // Runs only while the old part has not covered the excess. With too few removable carriers the
  // thread stays over `limits.held`.
  for (qsizetype i = edge; i < size && excess > 0; ++i) {
    if (!isCarrier(messages[i]) || !removable(messages[i])) continue;
    drop[static_cast<std::size_t>(i)] = true;
    --excess;
  }

  // Messages kept below `lastOld` do not count: with seq 1 kept, 2 and 3 dropped and 4 kept,
  // `pageFrom` is 4, not 1.
  if (lastOld >= 0) {
    qint64 from = 0;
    for (qsizetype i = lastOld + 1; i < size; ++i) {
      const qint64 seq = messages[i].seq;
      if (!drop[static_cast<std::size_t>(i)] && seq > 0 && (from == 0 || seq < from)) from = seq;
    }
    out.pageFrom = from;
  }

  QList<TextMessage> kept;
  kept.reserve(size);
  for (qsizetype i = 0; i < size; ++i) {
    if (drop[static_cast<std::size_t>(i)]) {
      ++out.count;
    } else {
      kept.append(messages[i]);
    }
  }
  if (out.count > 0) thread.messages = std::move(kept);
  return out;
}

}  // namespace thread_window

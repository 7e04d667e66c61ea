/*
 * Keeps the highest unsent mark per group in gathered_ and, when the wait ends, moves them to
 * sent_ and writes them in one call.
 */
#include "social/read_mark_batch.h"

#include <algorithm>

ReadMarkBatch::ReadMarkBatch(TimerSource& timers, Write write) : timers_(timers), write_(std::move(write)) {}

void ReadMarkBatch::mark(const QString& groupID, qint64 seq) {
  if (groupID.isEmpty() || seq < 1) return;
  if (seq <= std::max(gathered_.value(groupID, 0), sent_.value(groupID, 0))) return;
  gathered_.insert(groupID, seq);
  if (!wait_.active()) wait_ = timers_.singleShot(kWait, [this] { flush(); });
}

void ReadMarkBatch::flush() {
  QMap<QString, qint64> marks;
  marks.swap(gathered_);
  // Noted before the write answers, so a mark repeated meanwhile starts nothing.
  for (auto it = marks.cbegin(); it != marks.cend(); ++it) sent_.insert(it.key(), it.value());
  send(std::move(marks));
}

QCoro::Task<void> ReadMarkBatch::send(QMap<QString, qint64> marks) {
  const ScopeToken scope = scope_.token();
  try {
    QCoro::Task<void> writing = write_(marks);
    co_await std::move(writing);
  } catch (...) {
    // Also when the owner went: nothing here is touched after a failure.
    if (!scope.alive()) co_return;
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
      // If 7 failed but 9 was sent since, the entry belongs to the later write and stays.
      if (sent_.value(it.key()) == it.value()) sent_.remove(it.key());
    }
  }
}

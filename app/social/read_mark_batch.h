#pragma once

#include <chrono>
#include <functional>

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/owner_scope.h"

// Gathers the groups' read marks for the own profile document. Every write
// of that document replaces it whole and tells every friend, so marks are
// never written one by one: the first mark that rose starts a wait of a
// minute, the marks that come meanwhile join it, and one write carries
// them all. A mark no higher than one already gathered or written starts
// nothing. A failed write drops its marks, and a later mark of the group,
// even the same one, gathers again. Ends with its owner; marks still gathered then are
// dropped (the server's own read positions hold them).
class ReadMarkBatch {
 public:
  using Write = std::function<QCoro::Task<void>(QMap<QString, qint64> marks)>;
  static constexpr std::chrono::milliseconds kWait{60'000};

  ReadMarkBatch(TimerSource& timers, Write write);
  ReadMarkBatch(const ReadMarkBatch&) = delete;
  ReadMarkBatch& operator=(const ReadMarkBatch&) = delete;

  void mark(const QString& groupID, qint64 seq);
  // The marks waiting for the next write.
  const QMap<QString, qint64>& gathered() const { return gathered_; }

 private:
  void flush();
  QCoro::Task<void> send(QMap<QString, qint64> marks);

  TimerSource& timers_;
  Write write_;
  QMap<QString, qint64> gathered_;
  QMap<QString, qint64> sent_;  // the highest mark sent per group
  TimerHandle wait_;
  OwnerScope scope_;  // last: cancelled before the rest goes
};

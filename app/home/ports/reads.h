#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

struct Thread;

// What the user has seen here, told to the service and the account's
// other devices, and reads made elsewhere heard back; the groups' seen-by
// lists. Each coroutine ends quietly once the hub went.
class Reads {
 public:
  virtual ~Reads() = default;
  // Marks the thread read up to its newest numbered message; silent on
  // failure. Only what the marking needs is taken from `thread`.
  virtual QCoro::Task<void> markSeen(Thread& thread) = 0;
  // `userIDs`: comma-separated accounts that read; none names this one too.
  virtual void onRemoteRead(const QString& threadKey, const QString& userIDs) = 0;
  // The group's seen-by list, loaded afresh.
  virtual QCoro::Task<void> loadSeen(QString groupID) = 0;
  // At most one push-read per thread in 1.5 s of quiet, and only when the
  // position grew.
  virtual void tellRead(const QString& threadKey, qint64 seq) = 0;
  // The push-reads still waiting for their quiet are dropped untold.
  virtual void dropReadTells() = 0;
};

#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "home/session/home_page_state.h"
#include "home/session/home_thread.h"
#include "social/read_mark_batch.h"

// The read family: tells the service what the user has seen here (the
// server's read mark, the push service for the account's other devices,
// a group's read receipts), hears reads made elsewhere, and keeps the
// groups' seen-by lists and which groups the user manages.
class HomeRead : public HomeFamily {
 public:
  explicit HomeRead(HomePageState& hub);

  static void plug(HomePageState& hub);

  // Marks the thread read up to its newest numbered message; silent on
  // failure. Only what the marking needs is taken from `thread`.
  QCoro::Task<void> markSeen(Thread& thread);
  // At most one push-read per thread in 1.5 s of quiet, and only when the
  // position grew.
  void tellRead(const QString& threadKey, qint64 seq);
  // `userIDs`: comma-separated accounts that read; none names this one too.
  void onRemoteRead(const QString& threadKey, const QString& userIDs);
  QCoro::Task<void> loadSeen(QString groupID);

 private:
  // The server's mark, the push service, then a group's receipts; a
  // refusal ends it.
  QCoro::Task<void> markRead(QString key, QString conversation, QString groupID, QList<qint64> seqs);

  HomePageState& hub_;
  // The groups' read marks on their way to the own profile.
  ReadMarkBatch groupMarks_;
};

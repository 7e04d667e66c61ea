#pragma once

#include <map>

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "home/ports/reads.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"
#include "social/read_mark_batch.h"

// The read family: tells the service what the user has seen here (the
// server's read mark, the push service for the account's other devices,
// a group's read receipts), hears reads made elsewhere, and keeps the
// groups' seen-by lists and which groups the user manages.
class HomeRead : public Reads {
 public:
  explicit HomeRead(HomePageState& hub);

  QCoro::Task<void> markSeen(Thread& thread) override;
  void tellRead(const QString& threadKey, qint64 seq) override;
  void onRemoteRead(const QString& threadKey, const QString& userIDs) override;
  QCoro::Task<void> loadSeen(QString groupID) override;
  void dropReadTells() override { readTells_.clear(); }

  // The position last told to the push service for the thread, 0 for none.
  qint64 toldRead(const QString& threadKey) const { return toldRead_.value(threadKey, 0); }

 private:
  // The push-reads waiting for their quiet, by thread key.
  std::map<QString, TimerHandle> readTells_;
  // The server's mark, the push service, then a group's receipts; a
  // refusal ends it.
  QCoro::Task<void> markRead(QString key, QString conversation, QString groupID, QList<qint64> seqs);
  // `loadSeen` before it is made quiet: ends by OwnerGone once the hub went.
  QCoro::Task<void> loadSeenBound(QString groupID);

  HomePageState& hub_;
  // The groups' read marks on their way to the own profile.
  ReadMarkBatch groupMarks_;
  // By thread key.
  QHash<QString, qint64> toldRead_;
};

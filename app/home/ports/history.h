#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

struct TextMessage;
struct Thread;

// The recent history of every conversation, a group's older messages,
// pages next to the open thread's loaded part, the read cursors kept on
// the server, and the list of friend requests sent.
class History {
 public:
  virtual ~History() = default;
  // `quiet` shows nothing when the pull fails.
  virtual QCoro::Task<void> pullHistory(bool quiet) = 0;
  // Up to 25 pages of 80 seqs below the oldest loaded message.
  virtual QCoro::Task<void> fillGroupPast(QString groupID) = 0;
  // Fresh copies replace kept ones by client message ID, new ones join;
  // the thread's carriers then go over them again (a page fetched around a
  // hit or a pin holds texts as first sent).
  virtual void mergeMessages(Thread& thread, const QList<TextMessage>& messages) = 0;
  // The page before (`older`) or after `anchorSeq` of the open thread,
  // merged into that thread wherever the user is when it lands: 1 loaded,
  // 2 nothing now but ask again later, 0 nothing more or not now.
  virtual QCoro::Task<int> loadNeighbor(qint64 anchorSeq, bool older) = 0;
  // Reads the server's read cursors into the threads not on screen.
  virtual void applyCursors() = 0;
  virtual QCoro::Task<void> readOutgoing() = 0;
};

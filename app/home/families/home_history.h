#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/session/home_page_state.h"
#include "home/session/home_thread.h"

// The history family: the recent history of every conversation, a group's
// older messages, pages next to the open thread's loaded part, the read
// cursors kept on the server, and the list of friend requests sent.
class HomeHistory : public HomeFamily {
 public:
  explicit HomeHistory(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  // `quiet` shows nothing when the pull fails.
  QCoro::Task<void> pullHistory(bool quiet);
  // Up to 25 pages of 80 seqs below the oldest loaded message.
  QCoro::Task<void> fillGroupPast(QString groupID);
  // Fresh copies replace kept ones by client message ID, new ones join;
  // staging rules are the caller's (it replays the thread).
  static void mergeMessages(Thread& thread, const QList<TextMessage>& messages);
  // The page before (`older`) or after `anchorSeq` of the open thread,
  // merged into that thread wherever the user is when it lands: 1 loaded,
  // 2 nothing now but ask again later, 0 nothing more or not now.
  QCoro::Task<int> loadNeighbor(qint64 anchorSeq, bool older);
  QCoro::Task<void> applyCursors();
  QCoro::Task<void> readOutgoing();

 private:
  HomePageState& hub_;
};

#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/ports/history.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"

// The history family: the recent history of every conversation, a group's
// older messages, pages next to the open thread's loaded part, the read
// cursors kept on the server, and the list of friend requests sent.
class HomeHistory : public History {
 public:
  explicit HomeHistory(HomePageState& hub) : hub_(hub) {}

  QCoro::Task<void> pullHistory(bool quiet) override;
  QCoro::Task<void> fillGroupPast(QString groupID) override;
  void mergeMessages(Thread& thread, const QList<TextMessage>& messages) override;
  QCoro::Task<int> loadNeighbor(qint64 anchorSeq, bool older) override;
  void applyCursors() override;
  QCoro::Task<void> readOutgoing() override;

  // Fresh copies replace kept ones by client message ID, new ones join;
  // staging rules are the caller's (it replays the thread).
  static void mergeCopies(Thread& thread, const QList<TextMessage>& messages);
  // A page of the open thread is being fetched.
  bool neighborBusy() const { return neighborBusy_; }

 private:
  // The work behind the methods of the same name; each ends by the owner
  // going, which those keep from their callers.
  QCoro::Task<void> pull(bool quiet);
  QCoro::Task<void> fillPast(QString groupID);
  QCoro::Task<int> loadPage(qint64 anchorSeq, bool older);
  QCoro::Task<void> readCursors();
  QCoro::Task<void> readAsks();

  HomePageState& hub_;
  bool readingOutgoing_ = false;
  bool neighborBusy_ = false;
};

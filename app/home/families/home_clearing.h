#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "home/ports/group_notices.h"
#include "home/session/home_page_state.h"

// Clearing a chat's whole history: asked first, then for both sides of a
// direct chat, this account's copy of a group (its members are told by a
// notice line), or the saved messages alone.
class HomeClearing : public HistoryClearing {
 public:
  explicit HomeClearing(HomePageState& hub) : hub_(hub) {}

  // The confirmations the thread's kind asks for, then the clear; a group
  // I may not clear is refused with a toast.
  QCoro::Task<void> historyChoices(QString key);
  QCoro::Task<void> eraseHistory(QString key) override;

 private:
  QCoro::Task<void> choicesBound(QString key);
  QCoro::Task<void> eraseBound(QString key);
  HomePageState& hub_;
};

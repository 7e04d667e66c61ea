#pragma once

#include <QRect>
#include <QString>

#include <qcoro/qcorotask.h>

// The chat rows' menu and their swipe buttons.
class ThreadMenu {
 public:
  virtual ~ThreadMenu() = default;
  // The menu of the thread's row, anchored at `global`, and what was picked.
  virtual QCoro::Task<void> threadMenu(QString key, QRect global) = 0;
  // A row's button ("pin", "mute", "hide" or "delete") without the menu.
  virtual QCoro::Task<void> threadAction(QString key, QString word) = 0;
  // Clears the direct chat on both sides, then hides and closes it. A
  // failed server clear reaches the caller with the thread untouched.
  virtual QCoro::Task<void> wipeDirectChat(QString key) = 0;
};

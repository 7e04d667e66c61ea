#pragma once

#include <QList>
#include <QRect>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "home/ports/thread_menu.h"
#include "home/session/home_page_state.h"
#include "home/session/home_window.h"
#include "threads/thread.h"

// The chat rows' menu and swipe buttons: pin, mute and hide kept locally,
// and deleting threads (a direct chat, optionally with the friend; quitting
// or dismissing a group; channels through their family).
class HomeThreadMenu : public ThreadMenu {
 public:
  explicit HomeThreadMenu(HomePageState& hub) : hub_(hub) {}

  static constexpr int kPinLimit = 10;

  // The menu's entries for a thread, top to bottom.
  QList<HomeMenuEntry> menuEntries(const Thread& thread) const;
  // Ends quietly when the hub goes.
  QCoro::Task<void> threadMenu(QString key, QRect global) override;
  QCoro::Task<void> threadAction(QString key, QString word) override;
  // Pin, mute or hide; false when refused.
  bool localAction(const QString& key, const QString& word);
  QCoro::Task<void> deleteThread(QString key);
  QCoro::Task<void> deleteDirectThread(QString key, bool friendOnly);
  QCoro::Task<void> deleteGroupThread(QString key);

  // The direct chat cleared on both sides: the peer is told, the server's
  // conversation cleared (its failure propagates), the thread emptied,
  // hidden and closed.
  QCoro::Task<void> wipeDirectChat(QString key) override;

  bool special(const Thread& thread) const;
  bool isChannel(const Thread& thread) const;

 private:
  // The menu as a coroutine of the family: it ends by `OwnerGone` when
  // the hub goes.
  QCoro::Task<void> threadMenuBound(QString key, QRect global);
  QCoro::Task<void> reload();
  HomePageState& hub_;
  // Threads whose deletion waits for the user or the service.
  QSet<QString> deleting_;
};

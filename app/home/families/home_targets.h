#pragma once

#include <optional>
#include <vector>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "home/ports/targets.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"

// Where a notification, the in-app banner, a deep link or a link in a chat
// leads: another saved account, the announcements, the friend requests, a
// channel, a thread (here or in another account's stored threads), an
// invitation, a sticker pack, a person to add.
class HomeTargets : public Targets {
 public:
  explicit HomeTargets(HomePageState& hub) : hub_(hub) {}

  void openTarget(const QString& target) override;
  // A thread this account lacks: the first other saved account whose
  // stored threads hold it is switched to; else a direct chat is made here.
  QCoro::Task<void> openUnknown(QString id, bool isGroup, std::optional<Thread> thread);
  // Opens the thread on the chats tab and pulls its history again a little
  // later, while it stays on screen, for messages the push raced.
  void openAlertThread(const Thread& thread);
  QCoro::Task<void> openLink(QString link);
  // "expired:", "join:" + code or "group:" + code; false for anything else.
  QCoro::Task<bool> openInviteScan(QString text);

 private:
  void openThreadTarget(const QString& target);
  void openApplies();
  QCoro::Task<void> recheck(QString key);
  QCoro::Task<void> openCard(QString code);

  HomePageState& hub_;
  QString lastLink_;
  std::optional<qint64> lastLinkAt_;
  std::vector<TimerHandle> rechecks_;
};

namespace home_targets {

// Whether `target` waits for the local state to be restored: everything
// but account and announcement targets (and the empty one).
bool waitsForRestore(const QString& target);

}  // namespace home_targets

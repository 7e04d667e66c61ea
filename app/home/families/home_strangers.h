#pragma once

#include <memory>

#include <QHash>
#include <QSet>

#include "core/shared_task.h"
#include "home/ports/strangers.h"
#include "core/im_records.h"
#include "core/text_message.h"
#include "threads/thread.h"

class HomePageState;

// Chats with non-friends: the one test of what a stranger chat is, its
// state, bar and whether it may be written to; answering a stranger's
// request from the bar or by replying; a first message of mine asking
// for friendship; and a stranger's first messages let in, or held while
// their chat was erased and their request is not yet seen.
class HomeStrangers : public Strangers {
 public:
  explicit HomeStrangers(HomePageState& hub) : hub_(hub) {}

  bool isStrangerChat(const Thread& thread) const override;
  QList<const Thread*> strangerThreads() const override;
  std::optional<StrangerState> strangerState(const Thread& thread) const override;
  bool strangerMayWrite(const Thread& thread) const override;
  std::optional<StrangerBar> strangerBar(const Thread& thread) override;

  QCoro::Task<void> acceptStranger(QString userID) override;
  QCoro::Task<void> refuseStranger(QString userID) override;
  QCoro::Task<std::optional<FriendRequest>> findAsk(QString userID) override;
  QCoro::Task<bool> respond(FriendRequest request, bool accept, bool block, bool quiet) override;
  void leaveBlockedChat(const QString& userID) override;

  void openStranger(const QString& userID, const QString& face, const QString& name, bool lead) override;
  void openFriend(const Person& person) override;
  QCoro::Task<std::optional<QString>> askOrAnswer(QString peer, TextMessage message, bool force) override;
  void welcomeStranger(const QString& userID) override;
  void releaseHeldHellos() override;
  void forgetWelcomed() override;

  QCoro::Task<void> afterRefuse(QString userID, bool block, bool quiet);
  QCoro::Task<void> clearStrangerChat(QString userID);

  const QSet<QString>& welcomed() const { return welcomed_; }
  const QSet<QString>& led() const { return led_; }
  const QSet<QString>& busy() const { return busy_; }

  // A held first message counts when sent at most this long before the
  // request, and is dropped when no request came in this long.
  static constexpr qint64 kHelloWindowMs = 60'000;

 private:
  QCoro::Task<void> clearBreak(QString userID);
  QCoro::Task<void> befriend(FriendRequest request);
  // Leaves the busy set in every case, errors included.
  void settle(const QString& userID);
  void showChats();

  HomePageState& hub_;
  // Strangers whose first message came since the last reload: the bar asks.
  QSet<QString> welcomed_;
  // Chats I opened as a group's owner or admin: always writable.
  QSet<QString> led_;
  // One answer per peer at a time.
  QSet<QString> busy_;
  // Each peer's friendship break is cleared once while the home lives; an
  // accept waits for the clearing still running.
  QSet<QString> breakCleared_;
  QHash<QString, std::shared_ptr<SharedTask<void>>> breakClearing_;
};

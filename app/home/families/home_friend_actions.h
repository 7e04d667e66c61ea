#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "home/ports/friend_actions.h"
#include "home/session/home_page_state.h"

// The friend actions of the home screen and of a direct chat's menu.
class HomeFriendActions : public FriendActions {
 public:
  explicit HomeFriendActions(HomePageState& hub) : hub_(hub) {}

  QCoro::Task<void> openBlacklist() override;
  QCoro::Task<void> scanFriend(Scanner scanner) override;
  QCoro::Task<void> deleteFriendFromChat(QString key) override;
  QCoro::Task<void> blockFromChat(QString key) override;
  QCoro::Task<void> unblockFromChat(QString key) override;

 private:
  QCoro::Task<void> blacklistBound();
  QCoro::Task<void> scanBound(Scanner scanner);
  QCoro::Task<void> deleteBound(QString key);
  QCoro::Task<void> blockBound(QString key);
  QCoro::Task<void> unblockBound(QString key);
  // The peer of a direct chat; "" for any other thread.
  QString peerOf(const QString& key) const;
  HomePageState& hub_;
};

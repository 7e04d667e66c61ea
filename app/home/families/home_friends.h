#pragma once

#include "home/ports/friends.h"

class HomePageState;

// The friends family. The people family fills these steps next; until
// then each does what its callers did without it: nothing, the list as
// fetched, no stranger threads, and a stranger let in by taking it off
// the erased and sealed lists.
class HomeFriends : public Friends {
 public:
  explicit HomeFriends(HomePageState& hub) : hub_(hub) {}

  void pinGreetings(Thread& thread) override;
  void welcomeStranger(const QString& userID) override;
  QCoro::Task<void> syncFriends() override;
  QList<FriendRequest> mergedAsks(const QList<FriendRequest>& fetched) const override;
  bool hasStrangerThreads() const override;
  void forgetWelcomed() override;
  void releaseHeldHellos() override;
  QCoro::Task<void> applyFriendBreaks() override;
  QCoro::Task<void> fillGroupNames() override;

 private:
  HomePageState& hub_;
};

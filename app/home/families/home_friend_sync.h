#pragma once

#include "home/ports/friend_sync.h"
#include "core/im_records.h"

class HomePageState;

// The friend sync: incoming requests answered when my profile takes
// everyone, my accepted requests turned into friendship notices once the
// service lists the acceptor, friendships the request history shows but
// the list lacks repaired; the end of friendships the peer ended (buried)
// or I ended (sealed).
class HomeFriendSync : public FriendSync {
 public:
  explicit HomeFriendSync(HomePageState& hub) : hub_(hub) {}

  QCoro::Task<void> syncFriends() override;
  QList<FriendRequest> mergedAsks(const QList<FriendRequest>& fetched) const override;
  QCoro::Task<void> applyFriendBreaks() override;
  QCoro::Task<void> buryPeer(QString userID) override;
  void sealPeer(const QString& userID) override;
  // A pass runs.
  bool syncing() const { return running_; }

  // A local request the service does not list yet is kept this long.
  static constexpr qint64 kLocalAskMs = 60'000;
  // A local request replaces the listed one only when this much newer.
  static constexpr qint64 kNewerAskMs = 5'000;

 protected:
  // One pass; a failure of the service ends it quietly. Tests stand in.
  virtual QCoro::Task<void> syncFriendsOnce();

 private:
  HomePageState& hub_;
  bool running_ = false;
  bool again_ = false;
};

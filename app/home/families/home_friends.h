#pragma once

#include <optional>

#include "home/ports/friends.h"
#include "core/im_records.h"
#include "threads/thread.h"

class HomePageState;

// The friends family: the greetings and notices of friendships opened, and
// whether strangers take my messages. The sync, the breaks and the
// strangers' steps are the friend sync's and the strangers' families'; the
// callers reach them here.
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
  QCoro::Task<void> openFriendship(FriendRequest request) override;
  QCoro::Task<std::optional<bool>> strangerOpenFor(QString userID) override;

 private:
  // The name and face the peer is shown with.
  struct Face {
    QString name;
    QString url;
  };
  // The side that sent the request: the peer accepted.
  void publishFriendNotice(const FriendRequest& request, const QString& peer, const QString& noticeID,
                           const QString& text);
  QCoro::Task<void> sendGreeting(FriendRequest request, Face face);
  // The side that accepted.
  QCoro::Task<void> acceptedHere(FriendRequest request, Face face, QString noticeID, QString text);
  void plantGreeting(const FriendRequest& request, const Face& face);
  void keepGreetingFirst(const FriendRequest& request);
  void showFriendThread(Thread& thread, const Face& face);
  void announceGreeting(const Thread& thread, const QString& text, const Face& face);
  void alertAccepted(const Thread& thread, const QString& noticeID, const Face& face);

  HomePageState& hub_;
};

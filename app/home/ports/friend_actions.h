#pragma once

#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

// What the home screen and the chat menu do to a person: the blacklist,
// adding by a scanned card, and deleting, blocking and unblocking the peer
// of a direct chat. Each ends quietly once the hub goes.
class FriendActions {
 public:
  // Resolves a scanned card's code to its owner's user ID.
  using ResolveCard = std::function<QCoro::Task<QString>(QString code)>;
  // The QR scan page: what it read, none when it was left.
  using Scanner = std::function<QCoro::Task<std::optional<QString>>(ResolveCard resolve)>;

  virtual ~FriendActions() = default;
  virtual QCoro::Task<void> openBlacklist() = 0;
  // An invitation scanned is followed; anything else is taken for the ID
  // of someone to add.
  virtual QCoro::Task<void> scanFriend(Scanner scanner) = 0;
  virtual QCoro::Task<void> deleteFriendFromChat(QString key) = 0;
  virtual QCoro::Task<void> blockFromChat(QString key) = 0;
  virtual QCoro::Task<void> unblockFromChat(QString key) = 0;
};

#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/im_records.h"

struct Thread;

// What the rest of the home asks of the friends family: the upkeep of
// direct threads, the first contact of a stranger, the friend sync and
// the steps the reload takes on the friends' side.
class Friends {
 public:
  virtual ~Friends() = default;
  // A direct thread's greetings kept before its friendship notices.
  virtual void pinGreetings(Thread& thread) = 0;
  // Someone who is no friend wrote first and is let in.
  virtual void welcomeStranger(const QString& userID) = 0;
  virtual QCoro::Task<void> syncFriends() = 0;
  // My outgoing requests as the service listed them, merged with the ones
  // added here that it does not list yet.
  virtual QList<FriendRequest> mergedAsks(const QList<FriendRequest>& fetched) const = 0;
  // Whether a direct thread with someone who is no friend is kept.
  virtual bool hasStrangerThreads() const = 0;
  // The reload settled the requests: the strangers noted as welcomed go.
  virtual void forgetWelcomed() = 0;
  // The held first messages of erased peers: staged once their request
  // came, dropped when it stays away too long.
  virtual void releaseHeldHellos() = 0;
  // The reload's tail: friendships ended elsewhere.
  virtual QCoro::Task<void> applyFriendBreaks() = 0;
  // A friend request was accepted, here or by the peer: the direct chat
  // gets the request's greeting and the friendship notice, each once, the
  // greeting first. A failure to clear the friendship break on the
  // service reaches the caller as ChatApiException.
  virtual QCoro::Task<void> openFriendship(FriendRequest request) = 0;
  // Whether `userID` takes my direct messages, as the service answers now,
  // kept with the people; none when the service does not say.
  virtual QCoro::Task<std::optional<bool>> strangerOpenFor(QString userID) = 0;
};

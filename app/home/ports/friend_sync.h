#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/im_records.h"

// The friend list kept in step with the service, and the ends of
// friendships: those the peer ended, buried here, and those I ended, sealed.
class FriendSync {
 public:
  virtual ~FriendSync() = default;
  // One pass at a time; calls during a pass make one more.
  virtual QCoro::Task<void> syncFriends() = 0;
  virtual QList<FriendRequest> mergedAsks(const QList<FriendRequest>& fetched) const = 0;
  virtual QCoro::Task<void> applyFriendBreaks() = 0;
  virtual QCoro::Task<void> buryPeer(QString userID) = 0;
  // Inside a change.
  virtual void sealPeer(const QString& userID) = 0;
};

namespace friend_sync {

// The list holds exactly the set's IDs, each once.
bool sameIDs(const QStringList& ids, const QSet<QString>& set);

}  // namespace friend_sync

#pragma once

#include <cstdint>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "router.h"
#include "service_state.h"

namespace localservice {

// A friend request as the relation service files it.
struct FriendApply {
  QString fromUserID;
  QString toUserID;
  QString reqMsg;
  QString ex;
  std::int64_t createTime = 0;  // ms
  int handleResult = 0;         // 0 pending, 1 accepted, -1 refused
  QString handleMsg;
  std::int64_t handleTime = 0;  // ms
};

// One side of a friendship: the real server keeps each owner's list apart.
struct FriendRecord {
  QString friendUserID;
  QString remark;
  std::int64_t createTime = 0;  // ms
};

struct BlackRecord {
  QString blackUserID;
  std::int64_t createTime = 0;  // ms
  QString ex;
};

// When a member read a group up to a sequence.
struct ReadMark {
  std::int64_t seq = 0;
  std::int64_t at = 0;  // ms
};

// Who recalled a stored message, and when.
struct RevokeMark {
  QString revokerID;
  int revokerRole = 0;  // 100 owner, 60 admin, 20 member; 0 in direct chats
  std::int64_t at = 0;  // ms
};

// What the message, relation and extension areas keep beyond the shared
// state: read cursors, friend requests, push registrations, last-seen
// records and group read times. Hangs off the shared state as its child.
class InboxState : public QObject {
  Q_OBJECT

 public:
  static InboxState& of(ServiceState& state);

  // user -> conversation -> the highest sequence read
  QHash<QString, QHash<QString, std::int64_t>> hasRead;
  // conversation -> seq -> the recall of that message
  QHash<QString, QHash<std::int64_t, RevokeMark>> revoked;
  // user -> conversation -> seqs the user deleted for themselves
  QHash<QString, QHash<QString, QSet<std::int64_t>>> deletedFor;
  // user -> conversation -> the lowest seq the user still sees (after a clear)
  QHash<QString, QHash<QString, std::int64_t>> minSeq;
  QList<FriendApply> applies;
  // owner -> friends / blocked users, in the order they were added
  QHash<QString, QList<FriendRecord>> friends;
  QHash<QString, QList<BlackRecord>> blacks;
  bool isFriend(const QString& owner, const QString& other) const;
  // `owner` has `other` on their blacklist.
  bool blocks(const QString& owner, const QString& other) const;

  // The extension API's custom IDs (user -> custom ID) and user cards
  // (code -> user ID).
  QHash<QString, QString> customIDs;
  QHash<QString, QString> cards;

  // push device ID -> user IDs
  QHash<QString, QSet<QString>> pushDevices;
  QHash<QString, QSet<QString>> hiddenPushes;  // rid -> users whose pushes hide text
  QHash<QString, Json> pushPrefs;             // user -> the last preferences
  QList<QPair<QString, QString>> pushReads;   // (user, thread)
  QHash<QString, bool> deskActive;

  QHash<QString, QString> seenPrivacy;      // user -> "all", "friends", "none"
  QHash<QString, QString> dmPolicy;         // user -> "all" (default) or "friends": who may write
  QString dmPolicyOf(const QString& userID) const { return dmPolicy.value(userID, QStringLiteral("all")); }
  QHash<QString, std::int64_t> lastActive;  // user -> ms
  QSet<QString> activeNow;

  // group -> member -> the marks in the order they came
  QHash<QString, QHash<QString, QList<ReadMark>>> groupReads;

  // Reports of group messages as they came: the reporter and the body's
  // keys in the order the client sends them.
  QList<QPair<QString, Json>> reports;

 private:
  using QObject::QObject;
};

// The IM API's message and friend-request reads, and the extension API's
// push, last-seen and read-time calls.
void installInboxRoutes(Router& router, ServiceState& state);

// The relation area of the IM API: friends, friend requests, blacklist.
void installFriendRoutes(Router& router, ServiceState& state);

// What a pull by sequence ranges answers `userID` (the reply's "data"),
// for the REST call and the gateway's request alike.
Json pullBySeqRanges(ServiceState& state, const QString& userID, const Json& seqRanges);
// The read and newest sequences of the user's conversations (all when
// `conversationIDs` is empty), as the reply's "data".
Json readAndMaxSeqs(ServiceState& state, const QString& userID, const QStringList& conversationIDs);

// Object storage's preparation and completion calls, and the channel
// uploads of the extension API (object_routes.cpp).
void installObjectRoutes(Router& router, ServiceState& state);

}  // namespace localservice

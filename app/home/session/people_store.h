#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "core/im_records.h"
#include "home/session/turn_fields.h"

// The people the account deals with: its friends, the friend requests
// both ways, whom it blocked and who blocked it, the peers whose chats it
// erased or whose friendship ended, whether peers take messages from
// non-friends, and the names senders were last seen under. One per home
// state; the erased peers are saved per account.
//
// A mutator handed what the store already holds changes nothing and tells
// no one. Observers hear `changed` once at the end of an event-loop turn,
// with the parts that differ from what they last heard.
class PeopleStore : public QObject {
  Q_OBJECT

 public:
  enum class Part {
    Friends = 1 << 0,   // the list and whether it was loaded
    Requests = 1 << 1,  // incoming, outgoing and those already alerted
    Blocks = 1 << 2,    // whom I blocked and who blocked me
    Strangers = 1 << 3,  // erased, sealed and revived peers, friendship notices
    DirectOpen = 1 << 4,  // who takes messages from non-friends, and the lookups running
    Names = 1 << 5,
  };
  Q_DECLARE_FLAGS(Parts, Part)
  Q_FLAG(Parts)

  // `userID` is the account's: what is saved is saved under it.
  explicit PeopleStore(QString userID, QObject* parent = nullptr);

  // ---- friends
  const QList<Person>& friends() const { return now().friends; }
  // The list has been read from the service at least once: before that
  // nobody counts as a stranger.
  bool friendsLoaded() const { return now().friendsLoaded; }
  void setFriends(const QList<Person>& friends);
  void markFriendsLoaded();
  void dropFriend(const QString& userID);

  // ---- friend requests
  const QList<FriendRequest>& incomingRequests() const { return now().incomingRequests; }
  const QList<FriendRequest>& outgoingRequests() const { return now().outgoingRequests; }
  // Whether the incoming requests were taken once, and the keys
  // ("from:to") of those taken since.
  bool requestsKnown() const { return now().requestsKnown; }
  const QSet<QString>& knownRequests() const { return now().knownRequests; }
  // Takes the incoming requests as now listed. Answers those not known
  // before, each once; the first list taken only becomes known.
  QList<FriendRequest> takeIncomingRequests(const QList<FriendRequest>& requests);
  void setOutgoingRequests(const QList<FriendRequest>& requests);
  // My new request to `request.toUserID`, first, in place of any earlier one to them.
  void putOutgoingRequest(const FriendRequest& request);
  // The first pending request from `userID` to me.
  std::optional<FriendRequest> askedBy(const QString& userID) const;
  // My request to `userID` made last; of equal times the one listed first.
  std::optional<FriendRequest> latestAsk(const QString& userID) const;
  // Notice IDs whose acceptance was alerted while this home lives.
  const QSet<QString>& acceptAlerted() const { return now().acceptAlerted; }
  // False when `noticeID` was alerted already.
  bool markAcceptAlerted(const QString& noticeID);

  // ---- blocks; the count is the blocked list's
  const QSet<QString>& blockedPeers() const { return now().blockedPeers; }
  int blockedCount() const { return int(now().blockedPeers.size()); }
  const QSet<QString>& blockedBy() const { return now().blockedBy; }
  void setBlockedPeers(const QSet<QString>& ids);
  void block(const QString& userID);
  void setBlockedBy(const QSet<QString>& ids);
  void markBlockedBy(const QString& userID);

  // ---- peers no friend any more: erased (their chats are dropped and
  // stay dropped; saved), sealed (the friendship ended elsewhere), revived
  // (friends again after an erase; their next replayed message shows the chat)
  const QSet<QString>& erasedPeers() const { return now().erasedPeers; }
  const QSet<QString>& sealedPeers() const { return now().sealedPeers; }
  const QSet<QString>& revivedPeers() const { return now().revivedPeers; }
  // The chats with non-friends I opened myself: their friendship is not
  // counted as ended.
  const QSet<QString>& strangers() const { return now().strangers; }
  void addStranger(const QString& userID);
  void dropStranger(const QString& userID);
  // The notice keys of my accepted requests already turned into notices;
  // they only grow.
  const QSet<QString>& friendNotices() const { return now().friendNotices; }
  // False when `key` was known; nothing is saved until `saveFriendNotices`.
  bool noteFriendNotice(const QString& key);
  void saveFriendNotices() const;
  // Adds what this account saved on this device.
  void restoreErased();
  void restoreFriendNotices();
  void erase(const QString& userID);
  // False when `userID` was not erased.
  bool unerase(const QString& userID);
  void setErasedPeers(const QSet<QString>& ids);
  void setSealedPeers(const QSet<QString>& ids);
  void unseal(const QString& userID);
  void revive(const QString& userID);
  // True, once, when `userID` was revived.
  bool takeRevived(const QString& userID);

  // ---- whether a peer takes direct messages from non-friends, as last
  // looked up, and the lookups running
  const QHash<QString, bool>& dmOpen() const { return now().dmOpen; }
  const QSet<QString>& dmLooking() const { return now().dmLooking; }
  void setDmOpen(const QString& userID, bool open);
  void clearDmOpen();
  // False when a lookup of `userID` already runs.
  bool startDmLookup(const QString& userID);
  void endDmLookup(const QString& userID);

  // ---- the names senders were last seen under
  const QHash<QString, QString>& nameCache() const { return now().nameCache; }
  const QSet<QString>& fixedNames() const { return now().fixedNames; }
  // Keeps `name` for `userID`; an empty name, the ID itself or a fixed
  // name's change is not kept.
  void noteName(const QString& userID, const QString& name);
  // Keeps `name` as read from `userID`'s profile: names carried by
  // messages no longer replace it.
  void fixName(const QString& userID, const QString& name);

 signals:
  void changed(PeopleStore::Parts parts);

 private:
  struct Fields {
    QList<Person> friends;
    bool friendsLoaded = false;
    QList<FriendRequest> incomingRequests;
    bool requestsKnown = false;
    QSet<QString> knownRequests;
    QList<FriendRequest> outgoingRequests;
    QSet<QString> acceptAlerted;
    QSet<QString> blockedPeers;
    QSet<QString> blockedBy;
    QSet<QString> erasedPeers;
    QSet<QString> sealedPeers;
    QSet<QString> revivedPeers;
    QSet<QString> strangers;
    QSet<QString> friendNotices;
    QHash<QString, bool> dmOpen;
    QSet<QString> dmLooking;
    QHash<QString, QString> nameCache;
    QSet<QString> fixedNames;
  };
  static Parts differing(const Fields& a, const Fields& b);

  const Fields& now() const { return fields_.now(); }
  template <typename T, typename V>
  bool assign(T Fields::*field, V&& value) {
    return fields_.assign(field, std::forward<V>(value));
  }
  void saveErased() const;

  QString userID_;
  TurnFields<Fields> fields_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(PeopleStore::Parts)

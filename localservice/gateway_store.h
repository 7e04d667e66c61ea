#pragma once

#include <cstdint>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace localservice {

// How a member came in. Members named when the group was made were invited
// by its owner at its creation, as the server files them.
struct MemberJoin {
  std::int64_t joinTime = 0;  // ms
  int joinSource = 2;         // 2 invited, 3 found and joined
  QString inviterUserID;
  QString operatorUserID;
};

// A group: who is in it for delivery, and what the group APIs keep.
struct GroupRecord {
  QString groupID;
  QString ownerUserID;
  QStringList members;  // user IDs, the owner included, in joining order
  std::int64_t createTime = 0;  // ms
  QString name;
  QString introduction;
  QString notification;
  std::int64_t notificationUpdateTime = 0;  // ms
  QString notificationUserID;
  QString faceURL;
  QString ex;
  int status = 0;  // 0 normal, 3 muted, 2 dismissed
  int applyMemberFriend = 0;
  int lookMemberInfo = 0;
  QHash<QString, int> roles;  // role level by member; 20 when absent, 100 for the owner
  QHash<QString, std::int64_t> muteEnd;  // ms
  QSet<QString> removed;  // members who were removed, not those who left
  QHash<QString, MemberJoin> joins;  // members who came after the creation

  MemberJoin joinOf(const QString& userID) const {
    return joins.value(userID, MemberJoin{createTime, 2, ownerUserID, ownerUserID});
  }

  int roleOf(const QString& userID) const {
    if (userID == ownerUserID) return 100;
    return roles.value(userID, 20);
  }
  bool dismissed() const { return status == 2; }
};

class GroupTable {
 public:
  GroupRecord& create(const QString& groupID, const QString& ownerUserID, const QStringList& members,
                      std::int64_t createTime);
  GroupRecord* find(const QString& groupID);
  const GroupRecord* find(const QString& groupID) const;
  bool isMember(const QString& groupID, const QString& userID) const;
  QList<GroupRecord> all() const { return groups_.values(); }

 private:
  QHash<QString, GroupRecord> groups_;
};

// One stored message of a conversation, as the gateway pushed it.
struct StoredMessage {
  QString conversationID;
  std::int64_t seq = 0;
  QString clientMsgID;
  QString serverMsgID;
  QString sendID;
  std::int64_t sendTime = 0;
  int contentType = 0;
  QByteArray record;  // the protobuf message record, serverMsgID and seq filled in
};

// Every stored message, by conversation, each conversation numbering its
// messages from 1 without gaps.
class MessageStore {
 public:
  // Stores the message under the conversation's next sequence number.
  const StoredMessage& append(StoredMessage message);
  // The stored message a sender sent under this client message ID.
  const StoredMessage* find(const QString& conversationID, const QString& sendID, const QString& clientMsgID) const;
  std::int64_t maxSeq(const QString& conversationID) const;
  // Messages with begin <= seq <= end, in order.
  QList<StoredMessage> range(const QString& conversationID, std::int64_t begin, std::int64_t end) const;
  QStringList conversations() const { return byConversation_.keys(); }
  int count() const;

 private:
  QHash<QString, QList<StoredMessage>> byConversation_;
};

// "si_" and the two user IDs in byte order, or "sg_" and the group.
QString singleConversationID(const QString& a, const QString& b);
QString groupConversationID(const QString& groupID);

}  // namespace localservice

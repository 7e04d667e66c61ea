/*
 * Holds groups and messages in memory, in one hash of records by group ID and one of message lists
 * by conversation ID. Lookups return pointers into these hashes, so a change made through a found
 * group changes the stored one. Messages are only ever appended, and a message's place in its list
 * fixes its sequence number.
 */
#include "gateway_store.h"

#include <algorithm>

namespace localservice {

GroupRecord& GroupTable::create(const QString& groupID, const QString& ownerUserID, const QStringList& members,
                                std::int64_t createTime) {
  QStringList all = members;
  // The owner is put first only when missing from the list; removeDuplicates then keeps each ID's
  // first place. Owner a with members b, c, b gives a, b, c.
  if (!ownerUserID.isEmpty() && !all.contains(ownerUserID)) all.prepend(ownerUserID);
  all.removeDuplicates();
  GroupRecord record;
  record.groupID = groupID;
  record.ownerUserID = ownerUserID;
  record.members = all;
  record.createTime = createTime;
  return *groups_.insert(groupID, record);
}

GroupRecord* GroupTable::find(const QString& groupID) {
  const auto it = groups_.find(groupID);
  return it == groups_.end() ? nullptr : &*it;
}

const GroupRecord* GroupTable::find(const QString& groupID) const {
  const auto it = groups_.constFind(groupID);
  return it == groups_.constEnd() ? nullptr : &*it;
}

bool GroupTable::isMember(const QString& groupID, const QString& userID) const {
  const GroupRecord* group = find(groupID);
  return group && group->members.contains(userID);
}

const StoredMessage& MessageStore::append(StoredMessage message) {
  QList<StoredMessage>& list = byConversation_[message.conversationID];
  // With 3 messages stored the next gets 4. maxSeq and range rely on this: seq n sits at index n -
  // 1.
  message.seq = list.size() + 1;
  list.append(std::move(message));
  return list.last();
}

const StoredMessage* MessageStore::find(const QString& conversationID, const QString& sendID,
                                        const QString& clientMsgID) const {
  const auto it = byConversation_.constFind(conversationID);
  if (it == byConversation_.constEnd()) return nullptr;
  for (const StoredMessage& m : *it) {
    if (m.clientMsgID == clientMsgID && m.sendID == sendID) return &m;
  }
  return nullptr;
}

std::int64_t MessageStore::maxSeq(const QString& conversationID) const {
  return byConversation_.value(conversationID).size();
}

QList<StoredMessage> MessageStore::range(const QString& conversationID, std::int64_t begin, std::int64_t end) const {
  const QList<StoredMessage> list = byConversation_.value(conversationID);
  QList<StoredMessage> out;
  // Clamped to what exists: asking for 0 to 10 of 3 messages returns 1 to 3.
  const std::int64_t first = std::max<std::int64_t>(begin, 1);
  const std::int64_t last = std::min<std::int64_t>(end, list.size());
  for (std::int64_t seq = first; seq <= last; ++seq) out.append(list[seq - 1]);
  return out;
}

int MessageStore::count() const {
  int n = 0;
  for (const QList<StoredMessage>& list : byConversation_) n += static_cast<int>(list.size());
  return n;
}

QString singleConversationID(const QString& a, const QString& b) {
  // Byte order, as the server compares Go strings.
  const bool ordered = a.toUtf8() < b.toUtf8();
  // Both argument orders give one ID: u2 and u10 make si_u10_u2 either way.
  return QStringLiteral("si_") + (ordered ? a : b) + QLatin1Char('_') + (ordered ? b : a);
}

QString groupConversationID(const QString& groupID) { return QStringLiteral("sg_") + groupID; }

}  // namespace localservice

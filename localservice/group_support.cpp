#include "group_support.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include "pb_fields.h"

namespace localservice::group_support {

namespace {

void writeBytes(QByteArray& out, int number, const QByteArray& bytes) {
  pb::writeVarint(out, (static_cast<std::uint64_t>(number) << 3) | 2);
  pb::writeVarint(out, static_cast<std::uint64_t>(bytes.size()));
  out.append(bytes);
}

void writeInt(QByteArray& out, int number, std::int64_t value) {
  pb::writeVarint(out, static_cast<std::uint64_t>(number) << 3);
  pb::writeVarint(out, static_cast<std::uint64_t>(value));
}

QString freshID() {
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::number(QRandomGenerator::global()->generate64()), QCryptographicHash::Md5)
          .toHex());
}

struct Notice {
  QString sendID, groupID, clientMsgID, serverMsgID;
  int contentType = 0;
  QByteArray content;
  std::int64_t time = 0;
};

QByteArray record(const Notice& n, std::int64_t seq) {
  QByteArray out;
  writeBytes(out, 1, n.sendID.toUtf8());
  writeBytes(out, 2, n.groupID.toUtf8());
  writeBytes(out, 3, n.groupID.toUtf8());
  writeBytes(out, 4, n.clientMsgID.toUtf8());
  writeBytes(out, 5, n.serverMsgID.toUtf8());
  writeInt(out, 9, 3);
  writeInt(out, 10, 200);
  writeInt(out, 11, n.contentType);
  writeBytes(out, 12, n.content);
  if (seq > 0) writeInt(out, 14, seq);
  writeInt(out, 15, n.time);
  writeInt(out, 16, n.time);
  return out;
}

QByteArray pushFrame(const QString& conversationID, const QByteArray& record) {
  QByteArray list;
  writeBytes(list, 1, record);
  QByteArray entry;
  writeBytes(entry, 1, conversationID.toUtf8());
  writeBytes(entry, 2, list);
  QByteArray push;
  writeBytes(push, conversationID.startsWith(QLatin1String("n_")) ? 2 : 1, entry);
  const Json frame = {{"reqIdentifier", 2001}, {"msgIncr", ""}, {"operationID", ""},
                      {"errCode", 0},          {"errMsg", ""},  {"data", push.toBase64().toStdString()}};
  return QByteArray::fromStdString(frame.dump());
}

}  // namespace

ApiError dismissedAlready() { return {1204, QStringLiteral("DismissedAlreadyError"), QStringLiteral("group dismissed")}; }
ApiError notInGroup() { return {1203, QStringLiteral("NotInGroupYetError"), QStringLiteral("not in group")}; }

Json groupInfo(const GroupRecord& g) {
  return Json{{"groupID", g.groupID.toStdString()},
              {"groupName", g.name.toStdString()},
              {"notification", g.notification.toStdString()},
              {"introduction", g.introduction.toStdString()},
              {"faceURL", g.faceURL.toStdString()},
              {"ownerUserID", g.ownerUserID.toStdString()},
              {"createTime", g.createTime},
              {"memberCount", g.members.size()},
              {"ex", g.ex.toStdString()},
              {"status", g.status},
              {"creatorUserID", g.ownerUserID.toStdString()},
              {"groupType", 2},
              {"needVerification", 0},
              {"lookMemberInfo", g.lookMemberInfo},
              {"applyMemberFriend", g.applyMemberFriend},
              {"notificationUpdateTime", g.notificationUpdateTime},
              {"notificationUserID", g.notificationUserID.toStdString()}};
}

Json memberInfo(ServiceState& state, const GroupRecord& group, const QString& userID) {
  const Account* a = state.accountByUserID(userID);
  const std::int64_t muteEnd = group.muteEnd.value(userID);
  return Json{{"groupID", group.groupID.toStdString()},
              {"userID", userID.toStdString()},
              {"roleLevel", group.roleOf(userID)},
              {"joinTime", group.createTime},
              {"nickname", a ? a->nickname.toStdString() : std::string()},
              {"faceURL", a ? a->faceURL.toStdString() : std::string()},
              {"muteEndTime", muteEnd > state.nowMs() ? muteEnd : 0}};
}

void admit(GroupRecord& group, const QString& userID) {
  if (!group.members.contains(userID)) group.members << userID;
  group.removed.remove(userID);
}

void announce(ServiceState& state, const GroupRecord& group, const QString& opUserID, int contentType,
              const Json& tips) {
  Notice n;
  n.sendID = opUserID;
  n.groupID = group.groupID;
  n.clientMsgID = freshID();
  n.serverMsgID = freshID();
  n.contentType = contentType;
  n.content = QByteArray::fromStdString(Json{{"detail", tips.dump()}}.dump());
  n.time = state.nowMs();

  StoredMessage stored;
  stored.conversationID = groupConversationID(group.groupID);
  stored.clientMsgID = n.clientMsgID;
  stored.serverMsgID = n.serverMsgID;
  stored.sendID = n.sendID;
  stored.sendTime = n.time;
  stored.contentType = contentType;
  stored.record = record(n, state.messages().maxSeq(stored.conversationID) + 1);
  const std::int64_t seq = state.messages().append(std::move(stored)).seq;

  const QByteArray inChat = pushFrame(groupConversationID(group.groupID), record(n, seq));
  const QByteArray asNotice = pushFrame(QStringLiteral("n_") + group.groupID, record(n, 0));
  for (const QString& userID : group.members) {
    emit state.pushFrame(userID, inChat);
    emit state.pushFrame(userID, asNotice);
  }
}

}  // namespace localservice::group_support

/*
 * Writes groups and members as JSON, admits members and sends group notices. The JSON is built
 * from the record as it stands at the call, with nickname and picture looked up in the member's
 * account. Order matters to callers: a change must be made before its notice, since announce
 * pushes to whoever is in the member list at that moment.
 */
#include "group_support.h"

#include "notices.h"

namespace localservice::group_support {

ApiError dismissedAlready() { return {1204, QStringLiteral("DismissedAlreadyError"), QStringLiteral("group dismissed")}; }
ApiError notInGroup() { return {1203, QStringLiteral("NotInGroupYetError"), QStringLiteral("not in group")}; }

// The creator is given as the current owner, and the type is fixed at 2, the only one createGroup
// accepts.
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
  // A missing entry reads as 0, and an end already past is written as 0 too, so the reply shows a
  // time only while the mute lasts.
  const std::int64_t muteEnd = group.muteEnd.value(userID);
  const MemberJoin join = group.joinOf(userID);
  return Json{{"groupID", group.groupID.toStdString()},
              {"userID", userID.toStdString()},
              {"roleLevel", group.roleOf(userID)},
              {"joinTime", join.joinTime},
              {"nickname", a ? a->nickname.toStdString() : std::string()},
              {"faceURL", a ? a->faceURL.toStdString() : std::string()},
              {"appMangerLevel", 0},
              {"joinSource", join.joinSource},
              {"operatorUserID", join.operatorUserID.toStdString()},
              {"ex", ""},
              {"muteEndTime", muteEnd > state.nowMs() ? muteEnd : 0},
              {"inviterUserID", join.inviterUserID.toStdString()}};
}

// Admitting a present member does not list them twice, but their join entry is replaced, so joinOf
// reports the latest one. No role is set; roleOf falls back to 20.
void admit(GroupRecord& group, const QString& userID, const MemberJoin& join) {
  if (!group.members.contains(userID)) group.members << userID;
  group.removed.remove(userID);
  group.joins.insert(userID, join);
}

void announce(ServiceState& state, const GroupRecord& group, const QString& opUserID, int contentType,
              const Json& tips) {
  const notices::Notice notice{opUserID, group.groupID, 3, contentType, tips};
  const QString clientMsgID = notices::freshID();
  const QString serverMsgID = notices::freshID();
  const std::int64_t now = state.nowMs();

  // The chat copy is a clone of the notice with options of its own.
  StoredMessage stored;
  stored.conversationID = groupConversationID(group.groupID);
  stored.clientMsgID = clientMsgID;
  stored.serverMsgID = serverMsgID;
  stored.sendID = opUserID;
  stored.sendTime = now;
  stored.contentType = contentType;
  // The number is needed before append because it is also written inside the record. append
  // arrives at the same one as long as nothing else is stored in this conversation in between: 7
  // messages give 8 both times.
  const std::int64_t next = state.messages().maxSeq(stored.conversationID) + 1;
  stored.record = notices::noticeRecord(notice, clientMsgID, serverMsgID, now, next,
                                        notices::chatCopyOptions(contentType));
  const StoredMessage& kept = state.messages().append(std::move(stored));

  const QByteArray inChat = records::pushFrame(kept.conversationID, kept.record);
  // Shares both message IDs and the time with the stored copy but carries sequence 0, as it is not
  // appended to any conversation.
  const QByteArray asNotice = records::pushFrame(
      notices::noticeConversationID(notice),
      notices::noticeRecord(notice, clientMsgID, serverMsgID, now, 0, notices::noticeOptions(contentType, false)));
  for (const QString& userID : group.members) {
    emit state.pushFrame(userID, inChat);
    emit state.pushFrame(userID, asNotice);
  }
}

}  // namespace localservice::group_support

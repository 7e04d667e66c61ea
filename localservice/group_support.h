#pragma once

#include "router.h"
#include "service_state.h"

// What the group areas of the IM API and of the extension API share: the
// records as the real server writes them, its refusals and its notices.
namespace localservice::group_support {

constexpr int kDismissed = 2;
constexpr int kMuted = 3;

// Notice content types.
constexpr int kGroupCreated = 1501;
constexpr int kMemberInvited = 1509;
constexpr int kMemberEntered = 1510;

ApiError dismissedAlready();
ApiError notInGroup();

// GroupInfo and GroupMemberFullInfo as the replies and notices carry them.
Json groupInfo(const GroupRecord& group);
Json memberInfo(ServiceState& state, const GroupRecord& group, const QString& userID);

// Adds a user as an ordinary member; one removed earlier is forgiven.
void admit(GroupRecord& group, const QString& userID, const MemberJoin& join);

// A group notice as the real server delivers one: a stored copy in the
// group's conversation with its sequence number and an unstored copy in
// its notice conversation, both pushed to every member.
void announce(ServiceState& state, const GroupRecord& group, const QString& opUserID, int contentType,
              const Json& tips);

}  // namespace localservice::group_support

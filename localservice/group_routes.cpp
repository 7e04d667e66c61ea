// The group area of the IM API: creating, listing, reading, changing,
// muting, leaving and dismissing groups, with the real server's refusals.
#include <algorithm>

#include "account_routes.h"
#include "group_support.h"
#include "inbox_state.h"
#include "route_support.h"

namespace localservice {

namespace {

using namespace support;
using namespace group_support;

ApiError userNotFound(const QString& detail) { return {1101, QStringLiteral("UserIDNotFoundError"), detail}; }

// Refuses an empty ID or an unknown group; otherwise returns a reference to the stored record, so
// callers' edits take effect at once. A dismissed group still passes, and handlers that mind must
// check for it or go through standingFor.
GroupRecord& existing(ServiceState& state, const QString& groupID) {
  if (groupID.isEmpty()) throw errs::args(QStringLiteral("groupID is empty"));
  GroupRecord* group = state.groups().find(groupID);
  if (!group) throw errs::recordNotFound(QStringLiteral("group not found"));
  return *group;
}

// A group still standing whose member the caller is.
GroupRecord& standingFor(ServiceState& state, const QString& groupID, const QString& userID) {
  GroupRecord& group = existing(state, groupID);
  if (group.dismissed()) throw dismissedAlready();
  if (!group.members.contains(userID)) throw errs::recordNotFound(QStringLiteral("not a member"));
  return group;
}

// Checks the whole request before touching the table, so a refused one creates nothing. The record
// is filled and given its roles before announce runs, because the notice carries a snapshot of the
// group.
Reply createGroup(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const QString owner = text(body, "ownerUserID");
  if (owner.isEmpty()) throw errs::args(QStringLiteral("ownerUserID is empty"));
  if (owner != caller.userID) throw errs::noPermission(QStringLiteral("only yourself as owner"));
  const QStringList members = texts(body, "memberUserIDs");
  const QStringList admins = texts(body, "adminUserIDs");
  // Starting with the owner makes naming the owner again in either list a repeat, as is one ID in
  // both members and admins. Owner a, members b, admins c gives a, b, c; create finds the owner
  // present and keeps that order.
  QStringList everyone{owner};
  for (const QString& id : members + admins) {
    if (everyone.contains(id)) throw errs::args(QStringLiteral("group member repeated"));
    everyone << id;
  }
  for (const QString& id : everyone) {
    if (!state.accountByUserID(id)) throw userNotFound(QStringLiteral("user %1 not found").arg(id));
  }
  const auto infoIt = body.find("groupInfo");
  if (infoIt == body.end() || !infoIt->is_object()) throw errs::args(QStringLiteral("groupInfo is empty"));
  if (integer(*infoIt, "groupType") != 2) throw errs::args(QStringLiteral("groupType must be 2"));

  QString groupID;
  do {
    // Built from the group count and the milliseconds within the current second: with 4 groups and
    // a clock ending in 250 the ID is 3000000000 + 4 + 1 + 250000 = 3000250005. On a clash the
    // count stays the same, so the loop goes round until the clock yields a free number.
    groupID = QString::number(3'000'000'000LL + state.groups().all().size() + 1 + (state.nowMs() % 1000) * 1000);
  } while (state.groups().find(groupID));
  GroupRecord& group = state.groups().create(groupID, owner, everyone, state.nowMs());
  group.name = text(*infoIt, "groupName");
  group.notification = text(*infoIt, "notification");
  group.introduction = text(*infoIt, "introduction");
  group.faceURL = text(*infoIt, "faceURL");
  group.ex = text(*infoIt, "ex");
  group.lookMemberInfo = static_cast<int>(integer(*infoIt, "lookMemberInfo"));
  group.applyMemberFriend = static_cast<int>(integer(*infoIt, "applyMemberFriend"));
  // Only admins need an entry: roleOf derives 100 from ownerUserID and falls back to 20 for the
  // other members.
  for (const QString& id : admins) group.roles.insert(id, 60);
  // The real server's member list stops at the acting user, who comes
  // first: it holds only the owner.
  const Json owned = memberInfo(state, group, owner);
  announce(state, group, owner, kGroupCreated,
           {{"group", groupInfo(group)},
            {"opUser", owned},
            {"memberList", Json::array({owned})},
            {"operationTime", state.nowMs()},
            {"groupOwnerUser", owned},
            {"groupMemberVersion", 0},
            {"groupMemberVersionID", ""}});
  return Reply::ok({{"groupInfo", groupInfo(group)}});
}

Reply joinedGroups(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const QString userID = text(body, "fromUserID");
  if (userID != caller.userID) throw errs::noPermission(QStringLiteral("only yourself"));
  QList<GroupRecord> mine;
  for (const GroupRecord& g : state.groups().all()) {
    if (!g.dismissed() && g.members.contains(userID)) mine << g;
  }
  // The groups come out of a hash in no defined order, so without the sort a group could show up
  // on two pages or on none. The group ID settles equal creation times.
  std::sort(mine.begin(), mine.end(), [](const GroupRecord& a, const GroupRecord& b) {
    return a.createTime != b.createTime ? a.createTime < b.createTime : a.groupID < b.groupID;
  });
  const Json pagination = body.value("pagination", Json::object());
  const std::int64_t page = std::max<std::int64_t>(1, integer(pagination, "pageNumber", 1));
  const std::int64_t size = std::max<std::int64_t>(1, integer(pagination, "showNumber", 20));
  Json list = Json::array();
  // With 45 groups and 20 a page, page 3 covers indexes 40 to 44, since the end is cut at the
  // list's size; page 4 would start at 60 and gives an empty list. The total returned still counts
  // all 45.
  for (std::int64_t i = (page - 1) * size; i < std::min<std::int64_t>(mine.size(), page * size); ++i) {
    list.push_back(groupInfo(mine[static_cast<qsizetype>(i)]));
  }
  return Reply::ok({{"total", mine.size()}, {"groups", list}});
}

Reply groupsInfo(ServiceState& state, const Request& request) {
  requireOperationID(request);
  // The reply does not depend on who the caller is, so the returned identity is dropped. Dismissed
  // groups are listed too, with their status, unlike in joinedGroups.
  imCaller(state, request);
  const QStringList ids = texts(bodyObject(request), "groupIDs");
  if (ids.isEmpty()) throw errs::args(QStringLiteral("groupIDs is empty"));
  // Unknown groups are left out; none known is a nil list, written null.
  Json list = Json::array();
  for (const QString& id : ids) {
    if (const GroupRecord* g = state.groups().find(id)) list.push_back(groupInfo(*g));
  }
  return Reply::ok({{"groupInfos", list.empty() ? Json() : list}});
}

Reply setGroupInfo(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const auto it = body.find("groupInfoForSet");
  if (it == body.end() || !it->is_object()) throw errs::args(QStringLiteral("groupInfoForSet is empty"));
  GroupRecord& group = standingFor(state, text(*it, "groupID"), caller.userID);
  if (group.roleOf(caller.userID) < 60) throw errs::noPermission(QStringLiteral("only the owner or an admin"));
  // Empty texts are ignored: a field cannot be cleared this way.
  const auto set = [&](const char* key, QString& field) {
    const QString value = text(*it, key);
    if (value.isEmpty()) return false;
    field = value;
    return true;
  };
  set("groupName", group.name);
  set("introduction", group.introduction);
  set("faceURL", group.faceURL);
  set("ex", group.ex);
  // Only a non-empty notification is stamped, so renaming a group leaves the time and author of
  // its notification alone. Sending the same text again does stamp it anew.
  if (set("notification", group.notification)) {
    group.notificationUpdateTime = state.nowMs();
    group.notificationUserID = caller.userID;
  }
  // Presence decides here, not the value, so that 0 can be stored; the rule that ignores empty
  // texts has no counterpart for these numbers.
  if (it->contains("applyMemberFriend")) group.applyMemberFriend = static_cast<int>(integer(*it, "applyMemberFriend"));
  if (it->contains("lookMemberInfo")) group.lookMemberInfo = static_cast<int>(integer(*it, "lookMemberInfo"));
  return Reply::ok();
}

Reply muteGroup(ServiceState& state, const Request& request, bool muted) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  GroupRecord& group = standingFor(state, text(bodyObject(request), "groupID"), caller.userID);
  if (group.roleOf(caller.userID) < 60) throw errs::noPermission(QStringLiteral("only the owner or an admin"));
  // Status holds a single value, so a group is never both muted and dismissed. Lifting a mute
  // writes 0 without looking at the old value; standingFor has already refused dismissed groups,
  // so this cannot bring one back.
  group.status = muted ? kMuted : 0;
  return Reply::ok();
}

Reply quitGroup(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const QString userID = text(body, "userID");
  if (!userID.isEmpty() && userID != caller.userID) throw errs::noPermission(QStringLiteral("only yourself"));
  GroupRecord& group = existing(state, text(body, "groupID"));
  if (group.dismissed()) throw dismissedAlready();
  if (!group.members.contains(caller.userID)) throw notInGroup();
  // Keeps ownerUserID naming a current member: roleOf grants 100 by that ID, and no handler here
  // passes ownership on.
  if (group.ownerUserID == caller.userID) throw errs::noPermission(QStringLiteral("the owner cannot quit"));
  // Role and mute go with the membership, so someone who comes back starts as an ordinary, unmuted
  // member. The ID is not added to removed, as kickMember does, because leaving is not a removal.
  group.members.removeAll(caller.userID);
  group.roles.remove(caller.userID);
  group.muteEnd.remove(caller.userID);
  return Reply::ok();
}

Reply dismissGroup(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  GroupRecord& group = existing(state, text(bodyObject(request), "groupID"));
  if (group.dismissed()) throw dismissedAlready();
  if (group.ownerUserID != caller.userID) throw errs::noPermission(QStringLiteral("only the owner"));
  // Only the status changes; members, roles and texts stay on record. From then on standingFor
  // refuses the group, joinedGroups skips it, and a second dismissal fails on the check above.
  group.status = kDismissed;
  return Reply::ok();
}

Reply memberList(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  GroupRecord& group = existing(state, text(body, "groupID"));
  // Membership is the only test, so members of a dismissed group can still read its list.
  if (!group.members.contains(caller.userID)) throw errs::noPermission(QStringLiteral("not in group"));
  const Json pagination = body.value("pagination", Json::object());
  const std::int64_t page = std::max<std::int64_t>(1, integer(pagination, "pageNumber", 1));
  const std::int64_t size = std::max<std::int64_t>(1, integer(pagination, "showNumber", 20));
  Json list = Json::array();
  for (std::int64_t i = (page - 1) * size; i < std::min<std::int64_t>(group.members.size(), page * size); ++i) {
    list.push_back(memberInfo(state, group, group.members[static_cast<qsizetype>(i)]));
  }
  return Reply::ok({{"total", group.members.size()}, {"members", list}});
}

// The caller acts on another member of lower rank: the owner on anyone
// else, an admin on ordinary members.
GroupRecord& overMember(ServiceState& state, const TokenInfo& caller, const Json& body, const char* targetKey) {
  GroupRecord& group = standingFor(state, text(body, "groupID"), caller.userID);
  const QString target = text(body, targetKey);
  if (target.isEmpty()) throw errs::args(QStringLiteral("userID is empty"));
  if (!group.members.contains(target)) throw notInGroup();
  const int mine = group.roleOf(caller.userID);
  // The caller's rank must be strictly higher: an admin (60) may act on a member (20) but not on
  // another admin, as 60 <= 60, nor on the owner (100). An ordinary member stops at mine < 60
  // whatever the target.
  if (target == caller.userID || mine < 60 || mine <= group.roleOf(target)) {
    throw errs::noPermission(QStringLiteral("no right over this member"));
  }
  return group;
}

Reply muteMember(ServiceState& state, const Request& request, bool muted) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  GroupRecord& group = overMember(state, caller, body, "userID");
  const QString target = text(body, "userID");
  // Lifting a mute needs no duration, so mutedSeconds is read only past this point. Removing an
  // absent entry does nothing, so unmuting a member who is not muted succeeds.
  if (!muted) {
    group.muteEnd.remove(target);
    return Reply::ok();
  }
  const std::int64_t seconds = integer(body, "mutedSeconds");
  if (seconds <= 0) throw errs::args(QStringLiteral("mutedSeconds must be positive"));
  // An absolute end time is stored: at 1,000,000 ms a mute of 60 seconds ends at 1,060,000.
  // memberInfo compares it with the clock, so an expired entry reads as unmuted. A new mute
  // replaces the old end, even with an earlier one.
  group.muteEnd.insert(target, state.nowMs() + seconds * 1000);
  return Reply::ok();
}

Reply setMemberInfo(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const auto it = body.find("members");
  if (it == body.end() || !it->is_array() || it->empty()) throw errs::args(QStringLiteral("members is empty"));
  for (const Json& m : *it) {
    if (!m.is_object()) throw errs::args(QStringLiteral("member is not an object"));
    GroupRecord& group = overMember(state, caller, m, "userID");
    // overMember also lets admins through; this test is what keeps them from making other admins.
    if (group.ownerUserID != caller.userID) throw errs::noPermission(QStringLiteral("only the owner sets roles"));
    const std::int64_t role = integer(m, "roleLevel");
    if (role == 100) throw errs::noPermission(QStringLiteral("ownership is not given this way"));
    if (role != 60 && role != 20) throw errs::args(QStringLiteral("roleLevel must be 60 or 20"));
    group.roles.insert(text(m, "userID"), static_cast<int>(role));
  }
  return Reply::ok();
}

// Members add people directly; the stand-in's groups need no approval, so
// nobody is only filed as a join request.
// Whether others may add the account to a group at once: "closed" refuses
// every invitation and "ask" takes only the cards it accepts itself.
bool takesDirectInvites(const Account& account) {
  // With exceptions turned off, text that is not JSON yields a discarded value, which is no
  // object. So an account with no setting, or an unreadable one, can be added directly.
  const Json ex = Json::parse(account.ex.toStdString(), nullptr, false);
  if (!ex.is_object()) return true;
  const auto it = ex.find("groupInvite");
  if (it == ex.end() || !it->is_string()) return true;
  const QString setting = QString::fromStdString(it->get<std::string>()).trimmed().toLower();
  return setting != u"closed" && setting != u"ask";
}

Reply inviteUsers(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  GroupRecord& group = standingFor(state, text(body, "groupID"), caller.userID);
  const QStringList invited = texts(body, "invitedUserIDs");
  if (invited.isEmpty()) throw errs::args(QStringLiteral("user empty"));
  // Everybody is checked before anybody is admitted, so one refused ID leaves the group unchanged.
  // No role is tested: an ordinary member may invite too.
  for (const QString& id : invited) {
    if (invited.count(id) > 1) throw errs::args(QStringLiteral("userID repeated"));
    if (group.members.contains(id)) throw errs::args(QStringLiteral("user %1 already in group").arg(id));
    const Account* account = state.accountByUserID(id);
    if (!account) throw userNotFound(QStringLiteral("user %1 not found").arg(id));
    if (!takesDirectInvites(*account)) throw errs::noPermission(QStringLiteral("user %1 takes no invitations").arg(id));
  }
  Json added = Json::array();
  for (const QString& id : invited) {
    admit(group, id, MemberJoin{state.nowMs(), 2, caller.userID, caller.userID});
    // Taken after admit so that the join time and inviter come from the new entry; before it,
    // joinOf would fall back to the group's creation time and owner.
    added.push_back(memberInfo(state, group, id));
  }
  const Json inviter = memberInfo(state, group, caller.userID);
  // Comes after the admissions: announce pushes to the current members, so the newcomers get the
  // notice too, and the member count in it includes them.
  announce(state, group, caller.userID, kMemberInvited,
           {{"group", groupInfo(group)},
            {"opUser", inviter},
            {"invitedUserList", added},
            {"operationTime", state.nowMs()},
            {"groupMemberVersion", 0},
            {"groupMemberVersionID", ""},
            {"inviterUser", inviter}});
  return Reply::ok();
}

// The extension path: who may remove whom follows the group's "kick"
// setting, admins only when it says "admin".
Reply kickMember(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const QString me = text(body, "userID");
  if (!me.isEmpty() && me != caller.userID) throw errs::noPermission(QStringLiteral("only yourself"));
  // Rank comes first: ordinary members and equal ranks are refused here, so the setting below only
  // decides whether admins may use their rank to remove.
  GroupRecord& group = overMember(state, caller, body, "kickedUserID");
  const Json ex = Json::parse(group.ex.toStdString(), nullptr, false);
  // When ex is not a JSON object, lacks kick or holds another value, removal is left to the owner.
  // The object test must come first because value() throws on other JSON types.
  const bool adminsKick = ex.is_object() && ex.value("kick", Json()) == "admin";
  if (group.ownerUserID != caller.userID && !adminsKick) throw errs::noPermission(QStringLiteral("only the owner"));
  const QString target = text(body, "kickedUserID");
  group.members.removeAll(target);
  group.roles.remove(target);
  group.muteEnd.remove(target);
  // Tells a removal from a departure; admit takes the mark off when the user is added again. The
  // joins entry stays until admit overwrites it.
  group.removed.insert(target);
  return Reply::ok();
}

// A report of a group message, by a member of the group.
Reply reportMessage(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const QString groupID = text(body, "groupID");
  if (!state.groups().isMember(groupID, caller.userID)) throw errs::noPermission(QStringLiteral("not in the group"));
  if (text(body, "reason").trimmed().isEmpty()) throw errs::args(QStringLiteral("reason is empty"));
  Json kept = Json::object();
  // Copies a fixed set of keys: those left out of the body are kept as null and others in it are
  // dropped, so the reports share one shape. The reporter's ID comes from imCaller, not from the
  // body.
  for (const char* key : {"groupID", "messageID", "seq", "sendID", "sendTime", "text", "mediaKind", "mediaURL", "reason"}) {
    kept[key] = body.value(key, Json());
  }
  InboxState::of(state).reports.append({caller.userID, kept});
  return Reply::ok();
}

}  // namespace

// Binds each path to its handler. The lambdas outlive this call, so they hold a copy of the
// pointer, and the state must last as long as the router can call them. Muting and unmuting share
// one handler for groups and one for members, told apart by the flag.
void installGroupRoutes(Router& router, ServiceState& state) {
  ServiceState* s = &state;
  router.add("POST", QStringLiteral("/api/group/create_group"), [s](const Request& r) { return createGroup(*s, r); });
  router.add("POST", QStringLiteral("/api/group/get_joined_group_list"),
             [s](const Request& r) { return joinedGroups(*s, r); });
  router.add("POST", QStringLiteral("/api/group/get_groups_info"), [s](const Request& r) { return groupsInfo(*s, r); });
  router.add("POST", QStringLiteral("/api/group/set_group_info"), [s](const Request& r) { return setGroupInfo(*s, r); });
  router.add("POST", QStringLiteral("/api/group/mute_group"), [s](const Request& r) { return muteGroup(*s, r, true); });
  router.add("POST", QStringLiteral("/api/group/cancel_mute_group"),
             [s](const Request& r) { return muteGroup(*s, r, false); });
  router.add("POST", QStringLiteral("/api/group/quit_group"), [s](const Request& r) { return quitGroup(*s, r); });
  router.add("POST", QStringLiteral("/api/group/dismiss_group"), [s](const Request& r) { return dismissGroup(*s, r); });
  router.add("POST", QStringLiteral("/api/group/get_group_member_list"),
             [s](const Request& r) { return memberList(*s, r); });
  router.add("POST", QStringLiteral("/api/group/mute_group_member"),
             [s](const Request& r) { return muteMember(*s, r, true); });
  router.add("POST", QStringLiteral("/api/group/cancel_mute_group_member"),
             [s](const Request& r) { return muteMember(*s, r, false); });
  router.add("POST", QStringLiteral("/api/group/set_group_member_info"),
             [s](const Request& r) { return setMemberInfo(*s, r); });
  router.add("POST", QStringLiteral("/api/group/invite_user_to_group"),
             [s](const Request& r) { return inviteUsers(*s, r); });
  router.add("POST", QStringLiteral("/svc/group/kick_member"), [s](const Request& r) { return kickMember(*s, r); });
  router.add("POST", QStringLiteral("/svc/report"), [s](const Request& r) { return reportMessage(*s, r); });
}

}  // namespace localservice

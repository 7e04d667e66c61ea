// Groups end to end: the social client against the local service started
// in-process on loopback, several accounts at once.
#include <chrono>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "service_e2e.h"
#include "social/invite_api.h"

using namespace std::chrono_literals;
using namespace social_test;
using json_read::Json;
using test_support::spinUntil;

namespace {

// Takes groups from creation through settings, roles, mutes and invitations to removal, with
// several accounts on one in-process service. Tests sign accounts in as Sessions, build a
// SocialApi or InviteApi over the shared netLine, and finish one call at a time with runTask, or
// let calls overlap with track and spinUntil. Outcomes are checked from two ends: what the client
// returns, and the record in service.state(), which tests also edit directly to set up a case.
// Refusals are compared by code or by text, and the request log shows what was sent and how often.
// Accounts must exist before a group names them.
class GroupsE2E : public ServiceE2E {
 protected:
  // The groupID must name a group the service holds, because the result of find is dereferenced at
  // once. The reference leads to the record itself, so a test can change roles, ex or members
  // behind the clients' backs as well as read them.
  localservice::GroupRecord& stored(const QString& groupID) { return *service.state().groups().find(groupID); }

  // Whether a text into the group went through the gateway.
  bool says(ImGateway& link, const QString& groupID) {
    ImGateway::TextOptions options;
    options.groupID = groupID;
    // A refused text also ends as done, only without a value, so false means refused. If the text
    // never finishes, the expectation on spinUntil adds a failure of its own, which keeps a hang
    // from passing as a refusal.
    auto sent = track(link.sendText(QStringLiteral("hi"), options));
    EXPECT_TRUE(spinUntil([&] { return sent->done; }));
    return sent->value.has_value();
  }
};

TEST_F(GroupsE2E, CreatedWithTheSmallExtensionThenSavedInAStaffMode) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  SocialApi amy(netLine, a);
  // Only the other two are listed; the creator is added as the third member and the owner. The
  // spaces around the name are there to be trimmed.
  const GroupRoom room = runTask(amy.createGroup({b.userID, c.userID}, QStringLiteral("  team  ")));
  EXPECT_EQ(room.name, QStringLiteral("team"));
  EXPECT_EQ(room.memberCount, 3);
  EXPECT_EQ(room.ownerUserID, a.userID);

  const Json ex = json_read::parse(stored(room.groupID).ex);
  ASSERT_TRUE(ex.is_object());
  ASSERT_EQ(ex.size(), 3u);
  EXPECT_EQ(ex.begin().key(), "color");
  EXPECT_TRUE(ex["color"].is_number_integer());
  EXPECT_GE(ex["color"].get<int>(), 0);
  EXPECT_LE(ex["color"].get<int>(), 6);
  // The test doesn't know which color was picked, so it checks the range 0 to 6 first and then
  // copies the value into the expected object. The comparison thereby pins the other two keys.
  EXPECT_EQ(ex, (Json{{"color", ex["color"]}, {"privacy", "open"}, {"invite", "admin"}}));

  // Every member finds it among their groups.
  for (const Session& s : {a, b, c}) {
    const QList<GroupRoom> mine = runTask(SocialApi(netLine, s).groups());
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine[0].groupID, room.groupID);
  }

  // The change is passed as a function from room to room, not as a finished room, so that it can
  // be applied to whatever copy the save works on.
  const GroupRoom saved = runTask(
      amy.saveGroupPrefs(room.groupID, [](const GroupRoom& r) { return r.copyWith({.memberPrivacy = "staffId"}); }));
  EXPECT_EQ(saved.memberPrivacy, QStringLiteral("staffId"));
  // One client value is spread over two stored keys: "staffId" becomes privacy "hidden" plus staff
  // "id", and reading joins them again. The color must pass through a save that doesn't mention
  // it.
  const Json after = json_read::parse(stored(room.groupID).ex);
  EXPECT_EQ(after["privacy"], "hidden");
  EXPECT_EQ(after["staff"], "id");
  EXPECT_EQ(after["color"], ex["color"]);
  // The mode isn't kept in ex alone: the same save also sets these two fields of the group record
  // to 1.
  EXPECT_EQ(stored(room.groupID).applyMemberFriend, 1);
  EXPECT_EQ(stored(room.groupID).lookMemberInfo, 1);
  EXPECT_EQ(runTask(SocialApi(netLine, b).findGroup(room.groupID)).value_or(GroupRoom()).memberPrivacy,
            QStringLiteral("staffId"));
}

TEST_F(GroupsE2E, AnAdminsStaleCopyDoesNotUndoTheOwnersNewerSetting) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  SocialApi amy(netLine, a);
  SocialApi bob(netLine, b);
  const GroupRoom room = runTask(amy.createGroup({b.userID}, QStringLiteral("team")));
  // Bob is made an admin in the record itself, without a call by the owner. The new ex carries
  // theme and future, which creation never writes, to see whether saves keep keys they have no
  // part in.
  stored(room.groupID).roles.insert(b.userID, 60);
  stored(room.groupID).ex = QStringLiteral(R"({"theme":"dark","color":2,"future":{"x":[1,2]}})");

  // Bob's page read the group before Amy's change.
  const GroupRoom bobsCopy = runTask(bob.findGroup(room.groupID)).value();
  // The ex above has no reactions key, so a missing key reads as allowed. Writing this copy back
  // whole would therefore switch reactions on again after Amy has switched them off.
  ASSERT_TRUE(bobsCopy.allowReactions);

  // Both saves are started before either is waited for, so they overlap and no order between them
  // is promised. The checks below have to hold whichever lands last.
  auto amysWrite = track(amy.saveGroupPrefs(
      room.groupID, [](const GroupRoom& r) { return r.copyWith({.allowReactions = false}); }));
  const GroupPin pin{QStringLiteral("m1"), QStringLiteral("read this"), QStringLiteral("bob"), 4};
  // The pin is added to fresh.pins, the room handed to the function, and not to bobsCopy. Building
  // on the page's older copy would carry its old settings along.
  auto bobsWrite = track(bob.saveGroupPrefs(room.groupID, [pin](const GroupRoom& fresh) {
    return fresh.copyWith({.pins = fresh.pins + QList<GroupPin>{pin}});
  }));
  ASSERT_TRUE(spinUntil([&] { return amysWrite->done && bobsWrite->done; }));
  ASSERT_TRUE(amysWrite->value && bobsWrite->value);

  const Json ex = json_read::parse(stored(room.groupID).ex);
  EXPECT_EQ(ex["reactions"], false);
  ASSERT_EQ(ex["pins"].size(), 1u);
  EXPECT_EQ(ex["pins"][0]["id"], "m1");
  EXPECT_EQ(ex["theme"], "dark");
  EXPECT_EQ(ex["future"], (Json{{"x", {1, 2}}}));
  EXPECT_EQ(ex["color"], 2);
  // "theme" sorts after "color" and "future", so finding it first shows that the key order of the
  // stored text survived both saves, not just the values.
  EXPECT_EQ(ex.begin().key(), "theme");

  // The notice write also keeps what others changed, and answers their pins.
  QList<NoticeImage> pictures;
  for (int i = 0; i < 12; ++i) pictures << NoticeImage{QStringLiteral("https://p/%1").arg(i), 1, 1};
  // The room passed here is the copy from creation, older than Bob's pin and the reactions change,
  // so the pin in the answer can't come from it. Of the twelve pictures nine are kept, and the
  // text is trimmed.
  const GroupRoom noticed = runTask(amy.setGroupNotice(room, pictures, QStringLiteral(" rules ")));
  EXPECT_EQ(noticed.notification, QStringLiteral("rules"));
  EXPECT_EQ(noticed.noticeImages.size(), 9);
  EXPECT_EQ(noticed.pins, QList<GroupPin>{pin});
  EXPECT_EQ(noticed.notificationBy, a.userID);
  const GroupRoom reread = runTask(bob.findGroup(room.groupID)).value();
  EXPECT_FALSE(reread.allowReactions);
  EXPECT_EQ(reread.noticeImages.size(), 9);
  EXPECT_EQ(reread.notification, QStringLiteral("rules"));
  EXPECT_EQ(reread.notificationBy, a.userID);
  // The bound tells milliseconds from seconds: a current time in seconds has ten digits and would
  // fail, one in milliseconds has thirteen and passes.
  EXPECT_GE(reread.notificationAt, 1'000'000'000'000LL);
}

TEST_F(GroupsE2E, RefusalsAsTheServerGivesThem) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session d = account(QStringLiteral("dan"));
  SocialApi amy(netLine, a);
  SocialApi bob(netLine, b);
  // Creation is refused with 1001 when the list names the creator, who is a member anyway, and
  // with 1101 when it names a userID without an account.
  EXPECT_EQ(codeOf(amy.createGroup({a.userID, b.userID}, QStringLiteral("x"))), 1001);
  EXPECT_EQ(codeOf(amy.createGroup({QStringLiteral("nobody")}, QStringLiteral("x"))), 1101);
  const GroupRoom room = runTask(amy.createGroup({b.userID}, QStringLiteral("team")));

  GroupInfoSet rename;
  rename.name = QStringLiteral("mine now");
  // The code depends on who asks: Bob is a member without the right and gets 1002, Dan is not in
  // the group and gets 1004. The owner's own attempt to quit is a 1002 as well; leaving takes a
  // dismissal.
  EXPECT_EQ(codeOf(bob.setGroupInfo(room.groupID, rename)), 1002);
  EXPECT_EQ(codeOf(SocialApi(netLine, d).setGroupInfo(room.groupID, rename)), 1004);
  EXPECT_EQ(codeOf(bob.setGroupMuted(room.groupID, true)), 1002);
  EXPECT_EQ(codeOf(amy.quitGroup(room.groupID)), 1002);
  EXPECT_EQ(stored(room.groupID).name, QStringLiteral("team"));

  // Only given fields are sent; a blank introduction goes as one space.
  const qsizetype mark = service.requestLog().size();
  GroupInfoSet intro;
  intro.introduction = QStringLiteral("   ");
  runTask(amy.setGroupInfo(room.groupID, intro));
  // back() is the last request logged, so it has to be read before any other call is made. The
  // name was not set and must have no key at all, since an empty one could be taken for a change.
  const Json sent = service.requestLog().back().json();
  EXPECT_EQ(sent, (Json{{"groupInfoForSet", {{"groupID", room.groupID.toStdString()}, {"introduction", " "}}}}));
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/group/set_group_info")), 1);

  // A blank ID and an unknown one both give an empty result instead of a refusal, so callers have
  // to check the optional.
  EXPECT_FALSE(runTask(amy.findGroup(QStringLiteral("  "))).has_value());
  EXPECT_FALSE(runTask(amy.findGroup(QStringLiteral("404"))).has_value());

  // The order matters: Bob leaves first, so his attempt to dismiss comes from outside the group.
  // Once Amy has dismissed it the group is gone, and even its former owner gets 1204 for each
  // further call.
  runTask(bob.quitGroup(room.groupID));
  EXPECT_TRUE(runTask(bob.groups()).isEmpty());
  EXPECT_EQ(codeOf(bob.dismissGroup(room.groupID)), 1002);
  runTask(amy.dismissGroup(room.groupID));
  EXPECT_EQ(codeOf(amy.dismissGroup(room.groupID)), 1204);
  EXPECT_EQ(codeOf(amy.setGroupInfo(room.groupID, rename)), 1204);
}

TEST_F(GroupsE2E, MutedMembersAndMutedGroupsAreRefusedAtTheGateway) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  SocialApi amy(netLine, a);
  const GroupRoom room = runTask(amy.createGroup({b.userID, c.userID}, QStringLiteral("team")));
  // Mutes are set through SocialApi but take effect on texts, which go through the gateway, so
  // each of the three accounts needs its own link.
  ImGateway& owner = online(a);
  ImGateway& member = online(b);
  ImGateway& other = online(c);
  // Bob's text passes before the mute, so the refusal after it can only be due to the mute.
  EXPECT_TRUE(says(member, room.groupID));

  runTask(amy.muteMember(room.groupID, b.userID, 600));
  const QList<GroupMember> listed = runTask(amy.members(room.groupID));
  ASSERT_EQ(listed.size(), 3);
  // Members come in the order they joined, owner first, which makes Bob index 1. A mute is kept as
  // the moment it ends, in milliseconds like nowMs, and not as a remaining time; isMuted therefore
  // needs the current time.
  EXPECT_TRUE(listed[1].isMuted(service.state().nowMs()));
  EXPECT_GT(listed[1].muteEndTime, 1'000'000'000'000LL);
  EXPECT_FALSE(says(member, room.groupID));
  EXPECT_TRUE(says(other, room.groupID));

  runTask(amy.setGroupMuted(room.groupID, true));
  EXPECT_EQ(stored(room.groupID).status, 3);
  EXPECT_EQ(runTask(amy.findGroup(room.groupID)).value().status, 3);
  // Cat has no mute of her own, so this refusal comes from the group's status 3. The owner may
  // still write, and setting the mute back lets Cat through again.
  EXPECT_FALSE(says(other, room.groupID));
  EXPECT_TRUE(says(owner, room.groupID));
  runTask(amy.setGroupMuted(room.groupID, false));
  EXPECT_TRUE(says(other, room.groupID));
}

TEST_F(GroupsE2E, EveryGroupIsReadPageByPage) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  for (int i = 0; i < 1200; ++i) {
    // The groups go straight into the service's store, as 1200 creations by request would be slow.
    // Padding to four digits gives g0000 to g1199, so the last one created is also the last by
    // name.
    service.state().groups().create(QStringLiteral("g%1").arg(i, 4, 10, QLatin1Char('0')), b.userID,
                                    {b.userID, a.userID}, i);
  }
  qsizetype mark = service.requestLog().size();
  const QList<GroupRoom> all = runTask(SocialApi(netLine, a).groups());
  EXPECT_EQ(all.size(), 1200);
  EXPECT_EQ(all.back().groupID, QStringLiteral("g1199"));
  // The count fits pages of 100: 1200 groups fill twelve pages, and as the twelfth is full, a
  // thirteenth request is needed to find the end. Cat's 250 groups below stop at the third page,
  // which holds only 50.
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/group/get_joined_group_list")), 13);

  const Session c = account(QStringLiteral("cat"));
  for (int i = 0; i < 250; ++i) service.state().groups().find(QStringLiteral("g%1").arg(i, 4, 10, QLatin1Char('0')))->members << c.userID;
  mark = service.requestLog().size();
  EXPECT_EQ(runTask(SocialApi(netLine, c).groups()).size(), 250);
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/group/get_joined_group_list")), 3);
}

TEST_F(GroupsE2E, MembersTheirRolesMutesAndRemovals) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  const Session d = account(QStringLiteral("dan"));
  SocialApi amy(netLine, a);
  SocialApi bob(netLine, b);
  runTask(SocialApi(netLine, c).setCustomID(QStringLiteral("catty")));
  const GroupRoom room = runTask(amy.createGroup({b.userID, c.userID, d.userID}, QStringLiteral("team")));

  QList<GroupMember> members = runTask(bob.members(room.groupID));
  ASSERT_EQ(members.size(), 4);
  // The list keeps the order of creation: the owner, then Bob, Cat and Dan as they were named. Cat
  // set a custom ID before, so it is her public ID; Dan has none and is shown by nickname.
  EXPECT_EQ(members[0].userID, a.userID);
  EXPECT_EQ(members[0].roleLabel(), QStringLiteral("群主"));
  EXPECT_EQ(members[2].publicID(), QStringLiteral("catty"));
  EXPECT_EQ(members[3].title(), QStringLiteral("dan"));
  EXPECT_EQ(codeOf(SocialApi(netLine, account(QStringLiteral("eve"))).members(room.groupID)), 1002);

  // Only the owner names admins, and only as 60 or 20.
  EXPECT_EQ(codeOf(bob.setMemberRole(room.groupID, c.userID, true)), 1002);
  // From here on Bob is an admin, which his mutes and removals below depend on.
  runTask(amy.setMemberRole(room.groupID, b.userID, true));
  EXPECT_EQ(runTask(amy.members(room.groupID))[1].roleLabel(), QStringLiteral("管理员"));
  // setMemberRole takes only a yes or no, so other levels have to be sent as a raw request. Even
  // the owner gets 1002 for level 100, and 50, which is no level to give, gets 1001.
  const QUrl setRole = netLine.endpoints().im(QStringLiteral("/group/set_group_member_info"));
  const auto roleBody = [&](int level) {
    return Json{{"members", {{{"groupID", room.groupID.toStdString()}, {"userID", c.userID.toStdString()},
                              {"roleLevel", level}}}}};
  };
  EXPECT_EQ(codeOf(amy.send(setRole, roleBody(100), a.token)), 1002);
  EXPECT_EQ(codeOf(amy.send(setRole, roleBody(50), a.token)), 1001);

  // An admin mutes members but not the owner; nobody mutes upward.
  runTask(bob.muteMember(room.groupID, c.userID, 3600));
  EXPECT_EQ(codeOf(bob.muteMember(room.groupID, a.userID, 3600)), 1002);
  EXPECT_EQ(codeOf(SocialApi(netLine, d).muteMember(room.groupID, c.userID, 3600)), 1002);
  runTask(bob.unmuteMember(room.groupID, c.userID));
  EXPECT_FALSE(runTask(amy.members(room.groupID))[2].isMuted(service.state().nowMs()));

  // Removal follows the group's "kick" setting.
  EXPECT_EQ(codeOf(bob.kickMember(room.groupID, d.userID)), 1002);
  // Bob was refused just above although he is an admin. With kickPolicy "admin" the same call goes
  // through, while the owner remains out of his reach.
  runTask(amy.saveGroupPrefs(room.groupID, [](const GroupRoom& r) { return r.copyWith({.kickPolicy = "admin"}); }));
  runTask(bob.kickMember(room.groupID, d.userID));
  EXPECT_EQ(codeOf(bob.kickMember(room.groupID, a.userID)), 1002);
  members = runTask(amy.members(room.groupID));
  EXPECT_EQ(members.size(), 3);
  EXPECT_TRUE(runTask(SocialApi(netLine, d).groups()).isEmpty());
}

TEST_F(GroupsE2E, AllMembersReadsPagesOfAThousandUntilItHasThemAll) {
  const Session a = account(QStringLiteral("amy"));
  // The owner plus m0 to m2498 makes 2500 members, read as pages of 1000, 1000 and 500, hence
  // three requests.
  QStringList many{a.userID};
  for (int i = 0; i < 2499; ++i) many << QStringLiteral("m%1").arg(i);
  service.state().groups().create(QStringLiteral("big"), a.userID, many, 0);
  SocialApi amy(netLine, a);
  qsizetype mark = service.requestLog().size();
  const QList<GroupMember> all = runTask(amy.allMembers(QStringLiteral("big")));
  EXPECT_EQ(all.size(), 2500);
  EXPECT_EQ(all.back().userID, QStringLiteral("m2498"));
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/group/get_group_member_list")), 3);

  // Exactly 2000 with their total: no third, empty page.
  stored(QStringLiteral("big")).members = many.mid(0, 2000);
  mark = service.requestLog().size();
  EXPECT_EQ(runTask(amy.allMembers(QStringLiteral("big"))).size(), 2000);
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/group/get_group_member_list")), 2);

  // A reply without a total ends the reading after the first page.
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(QLatin1String("/group/get_group_member_list"))) return std::nullopt;
    Json members = Json::array();
    // The page is full, so its length alone doesn't say whether more follow. Without a total the
    // client stops at these 1000 instead of asking on.
    for (int i = 0; i < 1000; ++i) members.push_back({{"userID", "x" + std::to_string(i)}});
    return net_client::HttpResponse{200, ok({{"members", members}})};
  };
  EXPECT_EQ(runTask(amy.allMembers(QStringLiteral("big"))).size(), 1000);
  // http counts over the whole test: three requests for the 2500, two for the 2000 and one for
  // this reply make six.
  EXPECT_EQ(http.count(QStringLiteral("/group/get_group_member_list")), 6);
}

// The text of a refusal from the extension service; "" when the call did
// not fail so.
template <typename T>
QString refusalText(QCoro::Task<T> task) {
  const std::optional<ChatApiException> e = refusalOf(std::move(task));
  return e ? e->message : QString();
}

TEST_F(GroupsE2E, GroupNoticesReachEveryMemberInTheChatAndAsNotices) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  const Session e = account(QStringLiteral("eve"));
  QHash<QString, QList<qint64>> heard;
  for (const Session& s : {a, b, c, e}) {
    const QString id = s.userID;
    // The links are connected before the group is made, so its first notices can't be missed. The
    // id is copied because it ends with each turn of the loop, while heard is shared by all four
    // links.
    QObject::connect(&online(s), &ImGateway::noticed, [&heard, id](qint64 type) { heard[id] << type; });
  }
  const GroupRoom room = runTask(SocialApi(netLine, a).createGroup({b.userID, c.userID}, QStringLiteral("team")));
  // Stored in the group's chat with a seq, and once more unstored.
  const QString chat = QStringLiteral("sg_") + room.groupID;
  // Two notices are heard for one creation but only one takes a seq, so the chat's highest seq is
  // 1 and not 2.
  ASSERT_EQ(service.state().messages().maxSeq(chat), 1);
  EXPECT_EQ(service.state().messages().range(chat, 1, 1)[0].contentType, 1501);
  for (const Session& s : {a, b, c}) {
    EXPECT_TRUE(spinUntil([&] { return heard[s.userID].size() == 2; })) << s.email.toStdString();
    EXPECT_EQ(heard[s.userID], (QList<qint64>{1501, 1501}));
  }

  // Bob is a plain member and may still invite. Eve becomes a member at once, without accepting,
  // and hears the 1509 notice herself.
  runTask(SocialApi(netLine, b).inviteToGroup(room.groupID, {e.userID}));
  EXPECT_EQ(stored(room.groupID).members.last(), e.userID);
  EXPECT_EQ(service.state().messages().maxSeq(chat), 2);
  for (const Session& s : {a, b, c, e}) {
    EXPECT_TRUE(spinUntil([&] { return heard[s.userID].count(1509) == 2; })) << s.email.toStdString();
  }
  const Json sent = service.requestLog().back().json();
  EXPECT_EQ(sent, (Json{{"groupID", room.groupID.toStdString()}, {"reason", ""},
                        {"invitedUserIDs", {e.userID.toStdString()}}}));
  // Members only, and nobody twice.
  EXPECT_EQ(codeOf(SocialApi(netLine, account(QStringLiteral("dan"))).inviteToGroup(room.groupID, {a.userID})), 1004);
  EXPECT_EQ(codeOf(SocialApi(netLine, a).inviteToGroup(room.groupID, {e.userID})), 1001);
}

TEST_F(GroupsE2E, ATicketOpensTheGroupOnlyToThePeopleOfItsChat) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  const Session d = account(QStringLiteral("dan"));
  const GroupRoom room = runTask(SocialApi(netLine, a).createGroup({b.userID}, QStringLiteral("team")));
  // The last argument names the chat the ticket is meant for: "u:" and a userID for a chat with
  // one person, "g:" and a groupID for a group chat, as further down.
  const QString ticket = runTask(InviteApi(netLine, a).ticket(room.groupID, QStringLiteral("group"), QStringLiteral("u:") + c.userID));
  EXPECT_FALSE(ticket.isEmpty());

  InviteApi cat(netLine, c);
  // Looking at a ticket doesn't join: the count is still Amy and Bob, and joined is false. Only
  // ticketAccept makes Cat the third member.
  const InviteTarget seen = runTask(cat.ticketInfo(ticket));
  EXPECT_FALSE(seen.channel);
  ASSERT_TRUE(seen.group);
  EXPECT_EQ(seen.group->groupID, room.groupID);
  EXPECT_EQ(seen.group->title(), QStringLiteral("team"));
  EXPECT_EQ(seen.group->members, 2);
  EXPECT_FALSE(seen.group->joined);

  // Dan is outside the chat the ticket was made for.
  const QString outside = QStringLiteral("这个邀请只对收到它的聊天有效");
  EXPECT_EQ(refusalText(InviteApi(netLine, d).ticketInfo(ticket)), outside);
  EXPECT_EQ(refusalText(InviteApi(netLine, d).ticketAccept(ticket)), outside);
  EXPECT_EQ(refusalText(cat.ticketInfo(QStringLiteral("nope"))), QStringLiteral("邀请已失效"));

  const InviteTarget joined = runTask(cat.ticketAccept(ticket));
  ASSERT_TRUE(joined.group);
  EXPECT_TRUE(joined.group->joined);
  EXPECT_EQ(joined.group->members, 3);
  // value(0) gives a default room when the list is empty, so a failed join shows up as a wrong ID
  // and not as a read past the end.
  EXPECT_EQ(runTask(SocialApi(netLine, c).groups()).value(0).groupID, room.groupID);
  EXPECT_FALSE(stored(room.groupID).members.contains(d.userID));

  // A ticket for a group chat serves that group's members.
  const GroupRoom other = runTask(SocialApi(netLine, a).createGroup({d.userID}, QStringLiteral("other")));
  const QString toGroup = runTask(InviteApi(netLine, a).ticket(room.groupID, QStringLiteral("group"), QStringLiteral("g:") + other.groupID));
  EXPECT_TRUE(runTask(InviteApi(netLine, d).ticketAccept(toGroup)).group.value().joined);
  EXPECT_EQ(refusalText(InviteApi(netLine, account(QStringLiteral("eve"))).ticketInfo(toGroup)), outside);
}

TEST_F(GroupsE2E, APublicLinkShowsTheGroupAndLetsAnyoneInButThoseRemoved) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session d = account(QStringLiteral("dan"));
  const GroupRoom room = runTask(SocialApi(netLine, a).createGroup({b.userID, d.userID}, QStringLiteral("team")));
  InviteApi amy(netLine, a);
  EXPECT_EQ(runTask(amy.groupLink(room.groupID)), (GroupLinkMode{QString(), true, false}));
  EXPECT_EQ(refusalText(InviteApi(netLine, b).groupMode(room.groupID, true)), QStringLiteral("只有群主和管理员可以设置"));
  const GroupLinkMode open = runTask(amy.groupMode(room.groupID, true));
  EXPECT_TRUE(open.isPublic);
  ASSERT_FALSE(open.code.isEmpty());
  EXPECT_EQ(runTask(InviteApi(netLine, b).groupLink(room.groupID)), open);
  EXPECT_FALSE(runTask(amy.groupHistory(room.groupID, false)));

  const Session e = account(QStringLiteral("eve"));
  InviteApi eve(netLine, e);
  const GroupInvite shown = runTask(eve.groupPublicInfo(open.code));
  EXPECT_EQ(shown.groupID, room.groupID);
  // Amy, Bob and Dan are counted; Eve only looks, and is not in the group until groupPublicJoin.
  EXPECT_EQ(shown.members, 3);
  EXPECT_FALSE(shown.joined);
  EXPECT_EQ(runTask(eve.groupPublicJoin(open.code)), room.groupID);
  EXPECT_TRUE(runTask(eve.groupPublicInfo(open.code)).joined);

  // A new code ends the old one.
  const GroupLinkMode reset = runTask(amy.groupReset(room.groupID));
  EXPECT_NE(reset.code, open.code);
  // Eve joined with the old code and is still a member, yet it no longer opens anything for her
  // either.
  EXPECT_EQ(refusalText(eve.groupPublicInfo(open.code)), QStringLiteral("群链接已失效"));

  // A removed member needs a member's invitation: an offer taken up.
  runTask(SocialApi(netLine, a).kickMember(room.groupID, d.userID));
  InviteApi dan(netLine, d);
  EXPECT_EQ(refusalText(dan.groupPublicJoin(reset.code)), QStringLiteral("你被移出过这个群，需要群成员重新邀请"));
  SocialApi danApi(netLine, d);
  // The same call is refused here and accepted below; the difference is Bob's offer in between. An
  // offer belongs to the member who made it, so accepting names Bob along with the group.
  EXPECT_EQ(refusalText(danApi.acceptGroupInvite(room.groupID, b.userID)), QStringLiteral("没有这条邀请"));
  runTask(SocialApi(netLine, b).offerGroupInvite(room.groupID, d.userID));
  EXPECT_EQ(service.requestLog().back().json(),
            (Json{{"groupID", room.groupID.toStdString()}, {"inviteeID", d.userID.toStdString()},
                  {"userID", b.userID.toStdString()}}));
  runTask(danApi.acceptGroupInvite(room.groupID, b.userID));
  EXPECT_TRUE(stored(room.groupID).members.contains(d.userID));
  // Back in, the link works for them again.
  runTask(SocialApi(netLine, a).kickMember(room.groupID, e.userID));
  // Dan is already a member at this point, and joining by the current code still answers with a
  // groupID instead of the text about his removal.
  EXPECT_FALSE(runTask(dan.groupPublicJoin(reset.code)).isEmpty());

  // Private again: the code is kept but no longer opens the group.
  EXPECT_FALSE(runTask(amy.groupMode(room.groupID, false)).isPublic);
  // Fay is new and was never removed, so the refusal is due to the link being private. The text is
  // the same as for a code that was replaced.
  EXPECT_EQ(refusalText(InviteApi(netLine, account(QStringLiteral("fay"))).groupPublicInfo(reset.code)),
            QStringLiteral("群链接已失效"));
}

}  // namespace

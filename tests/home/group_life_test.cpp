// Groups made and announced, left for good and their members named,
// against the local service; and the rules of joining without it.
#include <gtest/gtest.h>

#include "core/group_notice.h"
#include "group_fixture.h"
#include "home/families/group_joining.h"
#include "home/ports/opening.h"
#include "home/ports/reads.h"
#include "home/ports/rosters.h"
#include "home/ports/staging.h"
#include "home/session/profile_store.h"
#include "home/session/home_keys.h"
#include "home/session/people_names.h"
#include "kit/l10n.h"
#include "core/chat_api.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "home/session/reads_store.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "core/im_gateway.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using namespace group_test;
using l10n::L;

class GroupLifeE2E : public GroupE2E {
 protected:
  void SetUp() override {
    GroupE2E::SetUp();
    amy = account(QStringLiteral("amy"));
    bob = account(QStringLiteral("bob"));
    cat = account(QStringLiteral("cat"));
  }
  // The service's ID for a group's conversation, for reading its stored messages directly: group
  // "42" is found under "sg_42".
  static QString groupConversation(const QString& groupID) { return QStringLiteral("sg_") + groupID; }
  // With `carried` left out the sender is a bare ID, which is what makes a group need its member
  // names loaded. The IDs given by the tests differ, so no message is taken for a repeat of
  // another.
  TextMessage from(const Session& s, const QString& groupID, const QString& id, const QString& carried = {}) {
    TextMessage m = home_fixture::text(id, s.userID, QString(), clock.nowMs(), 0, QStringLiteral("hi"));
    m.groupID = groupID;
    m.senderName = carried;
    return m;
  }

  Session amy, bob, cat;
};

// The creation line goes once into the new group, as stored text; its
// member line only with someone besides me; a gateway that is down costs
// the line, not the group.
TEST_F(GroupLifeE2E, ANewGroupIsAnnouncedOnceAndOpens) {
  // Making the group through the API writes no creation line; finishCreated() does that. The group
  // exists before home(amy), so her lists already hold it.
  const GroupRoom team = runTask(SocialApi(netLine, amy).createGroup({bob.userID, cat.userID}, QStringLiteral("Team")));
  home(amy);
  // The blanks around the nickname must not reach the line, which says "Amy". My name also comes
  // first in the member line, before the names passed in.
  hub->profile().setMyNick(QStringLiteral(" Amy "));
  run(life().finishCreated(team, {QStringLiteral("Bob"), QStringLiteral("Cat")}));
  const auto [line, kind] = newestStored(groupConversation(team.groupID));
  EXPECT_EQ(kind, QStringLiteral("create"));
  // The text is spelled out here by hand and compared with groupCreatedLine() right after. That
  // ties the helper to the wording, so the shorter cases below can rely on the helper alone.
  // storeL is used because this is the stored text, not the text shown.
  EXPECT_EQ(line, l10n::storeL(QStringLiteral("%s 创建了%s"), QStringLiteral("Amy"),
                               l10n::storeL(QStringLiteral("群组「%s」"), QStringLiteral("Team"))) +
                      u'\n' + l10n::storeL(QStringLiteral("群成员：%s"), QStringLiteral("Amy、Bob、Cat")));
  EXPECT_EQ(line, group_notice::groupCreatedLine(QStringLiteral("Amy"), QStringLiteral("Team"),
                                                 {QStringLiteral("Bob"), QStringLiteral("Cat")}));
  EXPECT_EQ(hub->ui().activeKey, HomeKeys::key(team.groupID, true));
  const Thread* thread = hub->threads().find(HomeKeys::key(team.groupID, true));
  ASSERT_TRUE(thread);
  int creates = 0;
  for (const TextMessage& m : thread->messages) creates += m.serviceKind == u"create" ? 1 : 0;
  EXPECT_EQ(creates, 1) << "the staged line and the pulled one are one";
  // home() already accounts for one reload, so the bound looks for at least one more. It is a
  // lower bound, and further reloads do no harm.
  EXPECT_GE(reloads, 2);

  // Without a nickname, by my ID; alone, without the member line.
  hub->profile().setMyNick(QString());
  const GroupRoom alone = runTask(SocialApi(netLine, amy).createGroup({}, QStringLiteral("Solo")));
  run(life().announceCreated(alone, {}));
  EXPECT_EQ(newestStored(groupConversation(alone.groupID)).first,
            group_notice::groupCreatedLine(amy.userID, QStringLiteral("Solo"), {}));
  // The line break stands between the creation line and the member line, so its absence shows that
  // the second one was left out and not written empty.
  EXPECT_FALSE(newestStored(groupConversation(alone.groupID)).first.contains(u'\n'));

  const GroupRoom quiet = runTask(SocialApi(netLine, amy).createGroup({bob.userID}, QStringLiteral("Quiet")));
  // The gateway stays muted until TearDown turns it on again. The line cannot go out, yet
  // finishCreated() has to end without an error and still open the group.
  service.gateway().setMuted(true);
  auto finishing = track(life().finishCreated(quiet, {QStringLiteral("Bob")}));
  ASSERT_TRUE(drive([&] { return finishing->done; }, std::chrono::milliseconds(500)));
  EXPECT_FALSE(finishing->error);
  EXPECT_EQ(hub->ui().activeKey, HomeKeys::key(quiet.groupID, true));
}

// A left group's every trace goes, the chat closes, and neither a late
// message nor a restart brings it back.
TEST_F(GroupLifeE2E, ALeftGroupIsForgottenForGood) {
  const GroupRoom team = runTask(SocialApi(netLine, amy).createGroup({bob.userID}, QStringLiteral("Team")));
  home(bob);
  const QString g = team.groupID;
  const QString key = HomeKeys::key(g, true);
  // Each trace is planted before the group is left: the open chat, members, roster note, staff
  // mark and seen list. Without them the checks below would pass on a home that never held
  // anything.
  hub->families().opening().openGroup(*hub->groups().room(g), false);
  hub->groups().setMembers(g, {GroupMember{amy.userID, {}, QStringLiteral("Amy"), 100, 0, {}}});
  hub->groups().noteRoster(g);
  hub->groups().markStaff(g);
  hub->reads().setSeenBy(g, {SeenMember{amy.userID, QStringLiteral("Amy"), QString(), 3}});
  // The group has to be in the store before it is left. Otherwise the restart at the end would
  // find nothing to bring back and prove nothing.
  ASSERT_TRUE(saved());
  ASSERT_EQ(hub->ui().activeKey, key);

  // Only the local side of leaving runs, so the service still counts bob as a member. That is why
  // late loads can succeed, and why their results have to be dropped here rather than by a
  // refusal.
  run(life().leaveGroupLocal(g));
  // Loads that were out when the group was left land on nothing: the
  // service still answers them as for a member.
  run(hub->families().reads().loadSeen(g));
  run(hub->families().rosters().loadPinRole(g, true));
  EXPECT_FALSE(hub->ui().activeKey);
  EXPECT_FALSE(hub->threads().find(key));
  EXPECT_FALSE(hub->groups().members().contains(g));
  EXPECT_FALSE(hub->groups().admins().contains(g));
  EXPECT_FALSE(hub->groups().rostersNoted().contains(g));
  EXPECT_FALSE(hub->groups().staffGroups().contains(g));
  EXPECT_TRUE(hub->reads().seenBy(g).isEmpty());
  // Read from the store by user ID, not from the home, because this list has to outlast the home.
  EXPECT_EQ(LocalStore::readLeftGroups(bob.userID), QStringList{g});
  EXPECT_EQ(http.count(QStringLiteral("/clear_conversation_msg")), 1);

  // A message for a left group is turned away, and staging it must not create the thread anew.
  EXPECT_FALSE(hub->families().staging().stage(from(amy, g, QStringLiteral("late")), true));
  EXPECT_FALSE(hub->threads().find(key));
  ASSERT_TRUE(saved());
  // This second home reads its lists from a service that still has bob in the group, so the group
  // is offered again. What was stored about leaving has to keep the thread away.
  home(bob);
  EXPECT_FALSE(hub->threads().find(key));
}

// Names for bare IDs come from one member load; a name carried later does
// not replace it; a group that needs none is marked unloaded, and one whose
// load failed is tried again.
TEST_F(GroupLifeE2E, BareMemberIDsGetNamesFromOneLoad) {
  // The new nickname differs from the account's name and from the ID, so seeing "Bobby" later
  // shows that the name came from the member load.
  runTask(SocialApi(netLine, bob).updateProfile(QString(), QStringLiteral("Bobby"), {}));
  const GroupRoom team = runTask(SocialApi(netLine, amy).createGroup({bob.userID, cat.userID}, QStringLiteral("Team")));
  const GroupRoom mine = runTask(SocialApi(netLine, amy).createGroup({cat.userID}, QStringLiteral("Mine")));
  const GroupRoom later = runTask(SocialApi(netLine, amy).createGroup({bob.userID}, QStringLiteral("Later")));
  home(amy);
  const auto thread = [this](const QString& g) -> Thread& {
    return hub->threads().insert(HomeKeys::key(g, true), Thread(g, true, g));
  };
  thread(team.groupID).messages = {from(bob, team.groupID, QStringLiteral("t1"))};
  // The only sender in this group is amy herself, whose name needs no loading. The group can be
  // marked without a request.
  TextMessage own = from(amy, mine.groupID, QStringLiteral("m1"));
  thread(mine.groupID).messages = {own};
  // "later" has no thread: it waits, unmarked.
  hub->threads().drop(HomeKeys::key(later.groupID, true));
  ASSERT_EQ(people_names::nameOf(*hub, bob.userID), bob.userID);

  const QString loads = QStringLiteral("/api/group/get_group_member_list");
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(u"/get_group_member_list")) return std::nullopt;
    return net_client::HttpResponse{200, QByteArrayLiteral(R"({"errCode":1004,"errMsg":"x","errDlt":"x"})")};
  };
  run(life().fillGroupNames());
  // Of the three groups only `team` causes a request: `mine` has nothing to name and `later` has
  // no thread. The failed load leaves `team` unmarked, so the next call makes the count 2.
  EXPECT_EQ(http.count(loads), 1);
  EXPECT_FALSE(life().namesFilled().contains(team.groupID)) << "a failed load is tried again";
  EXPECT_TRUE(life().namesFilled().contains(mine.groupID)) << "nothing to name";
  EXPECT_FALSE(life().namesFilled().contains(later.groupID));

  http.answer = {};
  run(life().fillGroupNames());
  EXPECT_EQ(http.count(loads), 2);
  EXPECT_TRUE(life().namesFilled().contains(team.groupID));
  EXPECT_EQ(people_names::nameOf(*hub, bob.userID), QStringLiteral("Bobby"));
  // cat has written nothing. Her name is known because the load names the members of the page, not
  // only the senders who lacked one.
  EXPECT_EQ(people_names::nameOf(*hub, cat.userID), QStringLiteral("cat"));

  hub->update([&] {
    hub->families().staging().stage(from(bob, team.groupID, QStringLiteral("t2"), QStringLiteral("Carried")), true);
  });
  EXPECT_EQ(people_names::nameOf(*hub, bob.userID), QStringLiteral("Bobby"));
  run(life().fillGroupNames());
  EXPECT_EQ(http.count(loads), 2) << "marked groups are not loaded again";

  // A page with one member twice, a blank nickname and one that is the ID.
  const Session dan = account(QStringLiteral("dan"));
  const GroupRoom odd = runTask(SocialApi(netLine, amy).createGroup({dan.userID}, QStringLiteral("Odd")));
  // This group was made after home() read its lists, so it takes another reload before the home
  // knows it.
  run(hub->families().reloading().reload(true, false));
  // dan's bare ID is what calls for the load, since bob already has a name from `team`.
  thread(odd.groupID).messages = {from(dan, odd.groupID, QStringLiteral("o1")), from(bob, odd.groupID, QStringLiteral("o2"))};
  http.answer = [&](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(u"/get_group_member_list")) return std::nullopt;
    // A blank nickname counts as none, so dan keeps his ID as a name. A nickname equal to the ID
    // says nothing new and must not overwrite "cat". The member listed twice does no harm, and the
    // group still ends up marked.
    const json_read::Json page{{"total", 4},
                               {"members", json_read::Json::array({
                                               {{"userID", dan.userID.toStdString()}, {"nickname", "  "}},
                                               {{"userID", dan.userID.toStdString()}, {"nickname", "  "}},
                                               {{"userID", cat.userID.toStdString()}, {"nickname", cat.userID.toStdString()}},
                                           })}};
    return net_client::HttpResponse{200, social_test::ok(page)};
  };
  run(life().fillGroupNames());
  http.answer = {};
  EXPECT_TRUE(life().namesFilled().contains(odd.groupID));
  EXPECT_EQ(people_names::nameOf(*hub, dan.userID), dan.userID);
  EXPECT_EQ(people_names::nameOf(*hub, cat.userID), QStringLiteral("cat")) << "not replaced by the bare ID";
}

// What a scan or link says: the few invitation forms, nothing else.
TEST_F(GroupLifeE2E, ScannedTextsLeadWhereTheySay) {
  const GroupRoom pub = runTask(SocialApi(netLine, amy).createGroup({bob.userID}, QStringLiteral("Pub")));
  // Turning the public mode on returns the code that the "group:" text carries. cat is not a
  // member yet, so that row goes through the sheet.
  const QString code = runTask(InviteApi(netLine, amy).groupMode(pub.groupID, true)).code;
  home(cat);
  QStringList channelCodes;
  // The cast to a reference throws if the home holds another kind of channels, so a wrong setup
  // stops the test here.
  auto& channels = dynamic_cast<home_fixture::FakeChannels&>(hub->channelApi());
  channels.onOpenChannelInvite = [&channelCodes](const QString& c) { channelCodes << c; };
  joinOnSheet();
  struct Row {
    QString text;
    bool handled;
    QString toast;
  };
  // "expired:" counts only as the whole text: with an "x" after it the scan is not handled.
  // "join:abc" hands "abc" to the channels and shows no toast of its own. The group row ends in a
  // join, and "hello" is left to the caller.
  const QList<Row> rows{
      {QStringLiteral("expired:"), true, L(QStringLiteral("该邀请已过期"))},
      {QStringLiteral("expired:x"), false, {}},
      {QStringLiteral("join:abc"), true, {}},
      {QStringLiteral("group:") + code, true, L(QStringLiteral("已加入「%s」"), QStringLiteral("Pub"))},
      {QStringLiteral("hello"), false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.toStdString());
    toasts.clear();
    auto scanned = track(invites().openInviteScan(row.text));
    ASSERT_TRUE(drive([&] { return scanned->done; }, std::chrono::milliseconds(0)));
    // There are two things to tell apart: that the scan finished with a result at all, and whether
    // that result says the text was handled.
    ASSERT_TRUE(scanned->value);
    EXPECT_EQ(bool(*scanned->value), row.handled);
    EXPECT_EQ(toasts, row.toast.isEmpty() ? QStringList{} : QStringList{row.toast});
  }
  EXPECT_EQ(channelCodes, QStringList{QStringLiteral("abc")});
  EXPECT_TRUE(member(pub.groupID, cat));
  EXPECT_EQ(hub->ui().activeKey, HomeKeys::key(pub.groupID, true));
}

TEST(GroupJoining, RefusalsAreShownOnlyWhenKnown) {
  // With a language applied, the translated refusal and its source can differ. joinFail() has to
  // accept both forms and give the translated one. The setting is global, so it is put back at the
  // end.
  l10n::qvApplyLang(l10n::QvLang::en);
  for (const char* known : {"已经在这个群里", "这个群已经解散", "没有这个群", "这个群已经满了", "邀请人已经不在这个群里",
                            "没有这条邀请", "邀请已失效，需要重新邀请", "还不在这个群里"}) {
    const QString source = QString::fromUtf8(known);
    EXPECT_EQ(group_joining::joinFail(L(source)), L(source)) << known;
    EXPECT_EQ(group_joining::joinFail(source), L(source)) << known;
  }
  // The match is on the whole text: the last entry is a known refusal with a blank behind it and
  // gets the general line, as the empty text does.
  for (const QString& other : {QStringLiteral("请求失败"), QString(), QStringLiteral("没有这个群 ")})
    EXPECT_EQ(group_joining::joinFail(other), L(QStringLiteral("暂时不能加入这个群"))) << other.toStdString();
  l10n::qvApplyLang(std::nullopt);
}

TEST(GroupJoining, InviteesAreSortedBySettingAndTheMissingRefused) {
  Person closed, ask, open, odd;
  closed.userID = QStringLiteral("c");
  closed.groupInvite = QStringLiteral("closed");
  ask.userID = QStringLiteral("a");
  ask.groupInvite = QStringLiteral("ask");
  open.userID = QStringLiteral("o");
  odd.userID = QStringLiteral("x");
  odd.groupInvite = QStringLiteral("whatever");
  // Each list keeps the order in which the IDs were asked for, not that of the people found. "o"
  // has no setting and "x" an unknown one, and both are invited directly. "gone" has no profile
  // and is refused along with "c".
  const group_joining::InviteSort sort =
      group_joining::sortInvitees({"o", "gone", "c", "a", "x"}, {closed, ask, open, odd});
  EXPECT_EQ(sort, (group_joining::InviteSort{{"o", "x"}, {"a"}, {"gone", "c"}}));

  struct Row {
    QStringList refused;
    qsizetype direct, byCard;
    QString toast;
  };
  // Anyone refused decides the text, whatever the counts: one name gives the wording without
  // names, and two are joined as "Ann、Bo". Next, any direct invitation gives the plain "invited"
  // line, as does nothing at all. The card wording appears only when all went by card, with one
  // form for a single friend and another for several.
  const QList<Row> rows{
      {{"Ann"}, 1, 1, L(QStringLiteral("对方开启了进群保护，无法邀请"))},
      {{"Ann", "Bo"}, 0, 0, L(QStringLiteral("%s 开启了进群保护，无法邀请"), QStringLiteral("Ann、Bo"))},
      {{}, 0, 0, L(QStringLiteral("已邀请"))},
      {{}, 2, 1, L(QStringLiteral("已邀请"))},
      {{}, 0, 1, L(QStringLiteral("已把进群邀请发到对方的聊天里"))},
      {{}, 0, 2, L(QStringLiteral("已把进群邀请发到他们的聊天里"))},
  };
  for (const Row& row : rows) EXPECT_EQ(group_joining::inviteSummary(row.refused, row.direct, row.byCard), row.toast);
}

}  // namespace

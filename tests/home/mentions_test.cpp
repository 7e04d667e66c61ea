#include <chrono>

#include <gtest/gtest.h>

#include "home/home_mentions.h"
#include "home_fixture.h"

namespace {

using namespace std::chrono_literals;

const QString kGroup = QStringLiteral("G");

GroupMember member(const QString& userID, qint64 role, const QString& nick = QString()) {
  GroupMember m;
  m.userID = userID;
  m.roleLevel = role;
  m.nickname = nick;
  return m;
}

class MentionsTest : public home_fixture::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    HomeEnvironment env = environment();
    env.families.push_back(HomeMentions::plug);
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                          std::move(env));
    GroupRoom g;
    g.groupID = kGroup;
    g.ownerUserID = QStringLiteral("owner");
    g.memberCount = 150;
    hub->people.groups = {g};
    QList<GroupMember> roster;
    for (int i = 0; i < 100; ++i) roster << member(QStringLiteral("m%1").arg(i), 20);
    hub->people.groupMembers[kGroup] = roster;
  }
  void TearDown() override {
    hub.reset();
    HomeTest::TearDown();
  }

  // Answers what the full load asks: the member list, then anything else.
  void answerLoad(const QList<GroupMember>& members) {
    ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("get_group_member_list")); }));
    json_read::Json list = json_read::Json::array();
    for (const GroupMember& m : members) {
      list.push_back({{"groupID", kGroup.toStdString()},
                      {"userID", m.userID.toStdString()},
                      {"roleLevel", m.roleLevel},
                      {"nickname", m.nickname.toStdString()}});
    }
    const json_read::Json body = {{"errCode", 0}, {"errMsg", ""}, {"data", {{"total", members.size()}, {"members", list}}}};
    HeldClient::answer(http.waiting(QStringLiteral("get_group_member_list")), QByteArray::fromStdString(body.dump()));
    for (int turn = 0; turn < 20; ++turn) {
      test_support::drainEvents();
      for (qsizetype i = 0; i < http.held.size(); ++i) {
        if (!http.held[i].reply->settled()) HeldClient::answer(&http.held[i], R"({"errCode":0,"errMsg":"","data":{}})");
      }
    }
  }

  int memberLoads() const {
    int n = 0;
    for (const HeldClient::Call& c : http.held) n += c.request.url.path().endsWith(u"get_group_member_list") ? 1 : 0;
    return n;
  }

  std::unique_ptr<HomePageState> hub;
};

TEST_F(MentionsTest, ALargeGroupLoadsItsMembersOnceInFiveMinutes) {
  auto& load = hub->handlers.loadMentionPool;
  load(kGroup);
  load(kGroup);  // while the first is in flight
  test_support::drainEvents();
  EXPECT_EQ(memberLoads(), 1);
  answerLoad({member(QStringLiteral("boss"), 60), member(QStringLiteral("me"), 20)});
  ASSERT_EQ(hub->handlers.mentionPool(kGroup).size(), 2);

  clock.advance(299s);
  load(kGroup);
  test_support::drainEvents();
  EXPECT_EQ(memberLoads(), 1) << "within five minutes nothing";
  clock.advance(2s);
  load(kGroup);
  test_support::drainEvents();
  EXPECT_EQ(memberLoads(), 2);
}

TEST_F(MentionsTest, OnlyStaffFoundInThePoolMayMentionEveryone) {
  const auto& may = hub->handlers.maySummonAll;
  struct Case {
    const char* name;
    QString user;
    bool allowed;
  };
  const QList<Case> before{
      {"the owner", QStringLiteral("owner"), true},
      {"a plain member", QStringLiteral("m1"), false},
      {"a sender outside the loaded pool", QStringLiteral("boss"), false},
      {"me, outside the pool", QStringLiteral("me"), false},
      {"nobody", QString(), false},
  };
  for (const Case& c : before) EXPECT_EQ(may(kGroup, c.user), c.allowed) << c.name;

  hub->handlers.loadMentionPool(kGroup);
  answerLoad({member(QStringLiteral("boss"), 60), member(QStringLiteral("me"), 20), member(QStringLiteral("m1"), 20)});
  EXPECT_TRUE(may(kGroup, QStringLiteral("boss"))) << "once the pool shows them as admin";
  EXPECT_FALSE(may(kGroup, QStringLiteral("me")));
  hub->people.groupAdmins[kGroup] = {QStringLiteral("me")};
  EXPECT_TRUE(may(kGroup, QStringLiteral("me"))) << "I administer the group";
}

TEST_F(MentionsTest, AFriendIsLabelledByTheRemark) {
  Person p;
  p.userID = QStringLiteral("m1");
  p.nickname = QStringLiteral("Nick");
  p.remark = QStringLiteral(" Boss ");
  hub->people.friends = {p};
  const auto& label = hub->handlers.mentionLabel;
  EXPECT_EQ(label(QStringLiteral("m1"), QStringLiteral("fallback")), QStringLiteral("Boss"));
  hub->people.nameCache[QStringLiteral("m2")] = QStringLiteral("m2");
  EXPECT_EQ(label(QStringLiteral("m2"), QStringLiteral("fallback")), QStringLiteral("fallback"));
  hub->profile.myNick = QStringLiteral(" Me ");
  EXPECT_EQ(label(QStringLiteral("me"), QString()), QStringLiteral("Me"));
}

}  // namespace

/*
 * Checks group mentions against a home state whose HTTP requests are held until the test answers
 * them and whose clock moves only when the test advances it. The base fixture seeds one group with
 * a partial roster, and the tests then trigger a member load, answer it and look at the pool, the
 * permission to mention everyone and the labels. A second fixture puts a conversation on top, so
 * that typed text, picked mentions and sent messages run through the same stores. The conversation
 * sees store changes only after it is handed fresh inputs, so a test refreshes it before looking
 * at them. The last test destroys the home state while a load is still open.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "conversation/conversation_state.h"
#include "conversation/mention_book.h"
#include "home/session/groups_store.h"
#include "home/session/people_store.h"
#include "home/views/chat_rows.h"
#include "home/families/home_alerts.h"
#include "home/families/home_handover.h"
#include "home/ports/mentions.h"
#include "home/ports/sending.h"
#include "home/session/profile_store.h"
#include "home_fixture.h"
#include "kit/l10n.h"
#include "conversation/conversation_inputs.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

namespace {

using namespace std::chrono_literals;
using l10n::L;

const QString kGroup = QStringLiteral("G");

// Roles are plain numbers: these tests use 20 for an ordinary member, 60 for an admin and 100 for
// the owner. Without a nick the nickname stays empty.
GroupMember member(const QString& userID, qint64 role, const QString& nick = QString()) {
  GroupMember m;
  m.userID = userID;
  m.roleLevel = role;
  m.nickname = nick;
  return m;
}

// Signs in as "me" and stores a group the client knows only in part: the room claims 150 members
// while the roster holds m0 to m99. Neither "me" nor "owner" is in that roster, which several
// expectations below depend on.
class MentionsTest : public home_fixture::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    HomeEnvironment env = environment();
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                          std::move(env));
    GroupRoom g;
    g.groupID = kGroup;
    g.ownerUserID = QStringLiteral("owner");
    g.memberCount = 150;
    hub->groups().setRooms({g});
    QList<GroupMember> roster;
    for (int i = 0; i < 100; ++i) roster << member(QStringLiteral("m%1").arg(i), 20);
    hub->groups().setMembers(kGroup, roster);
  }
  // The home state goes before the base fixture, whose HTTP client and clock it was built on.
  void TearDown() override {
    hub.reset();
    HomeTest::TearDown();
  }

  // Answers what the full load asks: the member list, then anything else.
  void answerLoad(const QList<GroupMember>& members) {
    // A failed ASSERT here leaves only this helper, not the test that called it, so the test
    // carries on with its own checks.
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
    // An answer can set off further requests, so one pass is not enough. Each turn first lets
    // pending events run and then gives every request still open an empty success, leaving settled
    // ones alone.
    for (int turn = 0; turn < 20; ++turn) {
      test_support::drainEvents();
      // Going by index keeps the loop valid even if an answer appends to the list being walked.
      for (qsizetype i = 0; i < http.held.size(); ++i) {
        if (!http.held[i].reply->settled()) HeldClient::answer(&http.held[i], R"({"errCode":0,"errMsg":"","data":{}})");
      }
    }
  }

  // Answered requests stay in the held list, so this is a running total since the start of the
  // test. A second load shows as 2, not as another 1.
  int memberLoads() const {
    int n = 0;
    for (const HeldClient::Call& c : http.held) n += c.request.url.path().endsWith(u"get_group_member_list") ? 1 : 0;
    return n;
  }

  std::unique_ptr<HomePageState> hub;
};

// The limit is tested from both sides: 299 s after the first load a new call sends nothing, and 2
// s later, at 301 s, it sends the second request. The two calls at the start show that an
// unanswered load also blocks another one.
TEST_F(MentionsTest, ALargeGroupLoadsItsMembersOnceInFiveMinutes) {
  Mentioning& mentions = hub->families().mentions();
  const auto load = [&](const QString& groupID) { mentions.loadMentionPool(groupID); };
  load(kGroup);
  load(kGroup);  // while the first is in flight
  test_support::drainEvents();
  EXPECT_EQ(memberLoads(), 1);
  answerLoad({member(QStringLiteral("boss"), 60), member(QStringLiteral("me"), 20)});
  // Two members were answered and two are in the pool, so the signed-in user is kept here,
  // although the composer's list leaves them out.
  ASSERT_EQ(hub->families().mentions().mentionPool(kGroup).size(), 2);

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
  const auto may = [this](const QString& groupID, const QString& userID) {
    return hub->families().mentions().maySummonAll(groupID, userID);
  };
  struct Case {
    const char* name;
    QString user;
    bool allowed;
  };
  // Before any load the owner is known from the room's ownerUserID alone, since the roster has no
  // such entry. "boss" is refused because nothing stored gives them a role yet, and an empty user
  // ID is refused as well.
  const QList<Case> before{
      {"the owner", QStringLiteral("owner"), true},
      {"a plain member", QStringLiteral("m1"), false},
      {"a sender outside the loaded pool", QStringLiteral("boss"), false},
      {"me, outside the pool", QStringLiteral("me"), false},
      {"nobody", QString(), false},
  };
  for (const Case& c : before) EXPECT_EQ(may(kGroup, c.user), c.allowed) << c.name;

  hub->families().mentions().loadMentionPool(kGroup);
  // The same users are asked about again with roles from the server: "boss" passes with 60, while
  // "me" fails with 20 until the admin list names them.
  answerLoad({member(QStringLiteral("boss"), 60), member(QStringLiteral("me"), 20), member(QStringLiteral("m1"), 20)});
  EXPECT_TRUE(may(kGroup, QStringLiteral("boss"))) << "once the pool shows them as admin";
  EXPECT_FALSE(may(kGroup, QStringLiteral("me")));
  hub->groups().setAdmins(kGroup, {QStringLiteral("me")});
  EXPECT_TRUE(may(kGroup, QStringLiteral("me"))) << "I administer the group";
}

// Labels are trimmed, so " Boss " becomes "Boss" and " Me " becomes "Me". The remark wins over
// both the nickname and the fallback.
TEST_F(MentionsTest, AFriendIsLabelledByTheRemark) {
  Person p;
  p.userID = QStringLiteral("m1");
  p.nickname = QStringLiteral("Nick");
  p.remark = QStringLiteral(" Boss ");
  hub->people().setFriends({p});
  const auto label = [this](const QString& userID, const QString& fallback) {
    return hub->families().mentions().mentionLabel(userID, fallback);
  };
  EXPECT_EQ(label(QStringLiteral("m1"), QStringLiteral("fallback")), QStringLiteral("Boss"));
  // A noted name that merely repeats the user ID does not count as a name, so the caller's
  // fallback is used.
  hub->people().noteName(QStringLiteral("m2"), QStringLiteral("m2"));
  EXPECT_EQ(label(QStringLiteral("m2"), QStringLiteral("fallback")), QStringLiteral("fallback"));
  hub->profile().setMyNick(QStringLiteral(" Me "));
  EXPECT_EQ(label(QStringLiteral("me"), QString()), QStringLiteral("Me"));
}

// ------------------------------------------------------------ the composer

// The group's composer as the window shows it: the conversation's state on
// the inputs the home state hands over, fed again after each change.
class GroupComposer : public MentionsTest {
 protected:
  void SetUp() override {
    MentionsTest::SetUp();
    Person friendM1;
    friendM1.userID = QStringLiteral("m1");
    friendM1.nickname = QStringLiteral("Nick");
    friendM1.remark = QStringLiteral("Boss");
    // The friend, the thread and the active key must be in the stores before create(), because
    // inputs() reads them and dereferences the thread it looks up.
    hub->people().setFriends({friendM1});
    hub->people().markFriendsLoaded();
    hub->threads().insert(QStringLiteral("g:") + kGroup, Thread(kGroup, true, QStringLiteral("team")));
    hub->ui().activeKey = QStringLiteral("g:") + kGroup;
    ConversationState::PaneHost host;
    // There is no real window, so the host reports a composer that is attached and has the focus.
    host.composerAttached = [] { return true; };
    host.composerFocused = [] { return true; };
    conversation = std::make_unique<ConversationState>(std::move(host), clock);
    conversation->create(inputs());
  }
  // The conversation is removed and destroyed first, while the home state that its inputs came
  // from still exists.
  void TearDown() override {
    conversation->remove();
    conversation.reset();
    MentionsTest::TearDown();
  }
  ConversationInputs inputs() {
    return home_handover::inputsFor(*hub, *hub->threads().find(QStringLiteral("g:") + kGroup), true);
  }
  void refresh() { conversation->update(inputs()); }
  // Typing writes the draft in the home state and lets events run. The conversation picks up the
  // new text without a refresh(), as the second pick in the first test below shows.
  void type(const QString& text) {
    hub->ui().composer.draft.setText(text);
    test_support::drainEvents();
  }
  // Each suggestion is written as "id=label", for example "m1=Boss", so one string comparison
  // checks both who is offered and under which name.
  QStringList offered() const {
    QStringList out;
    for (const Mention& m : conversation->visibleMentions()) out << m.userID + QLatin1Char('=') + m.label;
    return out;
  }

  std::unique_ptr<ConversationState> conversation;
};

// Follows one message from the first "@" to the echo in the thread, then checks that the
// five-minute limit also holds for loads started by typing.
TEST_F(GroupComposer, TypingAtLoadsTheWholeGroupOnceAndThePickGoesOutAsAMention) {
  EXPECT_FALSE(conversation->inputs().mentionPool.isEmpty());
  EXPECT_NE(conversation->inputs().mentionPool.first().userID, mention_book::kEveryoneID)
      << "a plain member is not offered everyone";
  type(QStringLiteral("hi @"));
  type(QStringLiteral("hi @B"));  // a new token while the load runs
  EXPECT_EQ(memberLoads(), 1);

  QList<GroupMember> all;
  // The answer has 148 plain members, "me" and the owner, 150 in all. Leaving out "me" and adding
  // the entry for everyone makes 150 again, which is the pool size expected below.
  for (int i = 0; i < 148; ++i) all << member(QStringLiteral("m%1").arg(i), 20);
  all[1].nickname = QStringLiteral("Nicky");
  all << member(QStringLiteral("me"), 60) << member(QStringLiteral("owner"), 100, QStringLiteral("Olga"));
  answerLoad(all);
  refresh();
  const QList<Mention>& pool = conversation->inputs().mentionPool;
  ASSERT_EQ(pool.size(), 150) << "everyone, and the members but me";
  EXPECT_EQ(pool.first().userID, mention_book::kEveryoneID) << "an admin is offered everyone";
  EXPECT_EQ(pool.first().label, L(QStringLiteral("所有人")));
  EXPECT_EQ(pool.last().role, L(QStringLiteral("群主")));
  EXPECT_EQ(offered(), QStringList{QStringLiteral("m1=Boss")}) << "a friend under the remark";

  // The pick replaces the unfinished "@B" with the whole label and a space, ready for more text.
  conversation->pickMention(conversation->visibleMentions().first());
  EXPECT_EQ(hub->ui().composer.draft.text(), QStringLiteral("hi @Boss "));
  type(hub->ui().composer.draft.text() + QStringLiteral("and @"));
  // A bare "@" filters nothing out, so the first suggestion is the head of the pool, the entry for
  // everyone.
  conversation->pickMention(conversation->visibleMentions().first());
  hub->families().sending().send(hub->ui().composer.draft.text());
  test_support::drainEvents();
  const Thread& thread = *hub->threads().find(QStringLiteral("g:") + kGroup);
  ASSERT_EQ(thread.messages.size(), 1);
  const TextMessage& echo = thread.messages.first();
  const QString everyone = L(QStringLiteral("所有人"));
  EXPECT_EQ(echo.text, QStringLiteral("hi @Nicky and @") + everyone) << "written under the member's own name";
  EXPECT_EQ(echo.mentions, (Mentions{{"m1", "Nicky"}, {"AtAllTag", everyone}}));
  EXPECT_TRUE(hub->ui().composer.draft.text().isEmpty());

  clock.advance(299s);
  type(QStringLiteral("@"));
  EXPECT_EQ(memberLoads(), 1) << "within five minutes nothing";
  clock.advance(2s);
  type(QStringLiteral("x @"));
  EXPECT_EQ(memberLoads(), 2);
}

// isSharedWith() is true only when two lists use the same data, so it tells a kept book from an
// equal one that was built again.
TEST_F(GroupComposer, TheBookIsKeptUntilWhatItIsMadeOfChanges) {
  const auto book = [&] { return hub->families().mentions().mentionBook(hub->threads().find(QStringLiteral("g:") + kGroup)); };
  const MentionBook first = book();
  EXPECT_TRUE(first.members().isSharedWith(book().members())) << "nothing changed: the same book";
  EXPECT_EQ(hub->families().mentions().mentionBook(nullptr).members().size(), 0);

  // A friend's remark changed.
  QList<Person> friends = hub->people().friends();
  friends[0].remark = QStringLiteral("Chief");
  // The list edited above is a copy; the store, and with it the book, changes only when the copy
  // is set back.
  hub->people().setFriends(friends);
  const MentionBook second = book();
  EXPECT_FALSE(first.members().isSharedWith(second.members()));
  const auto m1 = std::find_if(second.members().cbegin(), second.members().cend(),
                               [](const Mention& m) { return m.userID == u"m1"; });
  ASSERT_NE(m1, second.members().cend());
  EXPECT_EQ(m1->label, QStringLiteral("Chief"));
  hub->people().noteName(QStringLiteral("m7"), QStringLiteral("Seven"));
  // The new name is found although "!" follows it directly, and the text comes back unchanged
  // while the ID set gains m7.
  EXPECT_EQ(book().resolve(QStringLiteral("@Seven!")).second, QStringLiteral("@Seven!"));
  EXPECT_TRUE(book().resolve(QStringLiteral("@Seven!")).first.contains(QStringLiteral("m7")));
}

// The roster calls m1 "Nicky" and my remark calls them "Boss". A mention that is recognised is
// shown as "@Boss"; one that is not keeps the text as it was sent.
TEST_F(GroupComposer, ShownMentionsTakeTheLabelsIKnow) {
  Thread& thread = *hub->threads().edit(QStringLiteral("g:") + kGroup);
  QList<GroupMember> roster = hub->groups().members().value(kGroup);
  roster[1].nickname = QStringLiteral("Nicky");
  hub->groups().setMembers(kGroup, roster);
  TextMessage unmarked = home_fixture::text(QStringLiteral("x1"), QStringLiteral("m2"), QString(), 100, 1,
                                            QStringLiteral("@Nicky look"));
  unmarked.groupID = kGroup;
  struct Case {
    // Says whether a plain "@name" without mention data may be looked up among the group's
    // members.
    const char* name;
    bool lookup;
    QString text;
    QStringList ids;
  };
  const QList<Case> cases{
      {"in the conversation the member is found", true, QStringLiteral("@Boss look"), {QStringLiteral("m1")}},
      {"in previews only marked mentions count", false, QStringLiteral("@Nicky look"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [ids, ranges, text] = hub->families().mentions().mentionView(thread, unmarked, c.lookup);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(ids, c.ids);
  }
  TextMessage marked = unmarked;
  marked.mentions = Mentions{{"m1", "Nicky"}};
  const auto [ids, ranges, text] = hub->families().mentions().mentionView(thread, marked, false);
  EXPECT_EQ(text, QStringLiteral("@Boss look"));
  // The range fits the rewritten text: "@Boss" takes five characters from position 0, where the
  // sent "@Nicky" took six.
  EXPECT_EQ(ranges, (QList<QPair<int, int>>{{0, 5}}));
  // Outside a group nothing is relabelled, even for a marked mention with the lookup switched on.
  Thread direct(QStringLiteral("m1"), false, QStringLiteral("m1"));
  EXPECT_EQ(std::get<2>(hub->families().mentions().mentionView(direct, marked, true)), QStringLiteral("@Nicky look"));

  // The chat list's preview and the alert read the marked mention alike.
  thread.messages = {marked};
  EXPECT_TRUE(chat_rows::inputsOf(*hub, std::nullopt).previewOf(thread).endsWith(u"@Boss look"));
  EXPECT_EQ(HomeAlerts(*hub).alertBody(thread, marked), QStringLiteral("@Boss look"));
}

TEST_F(MentionsTest, SigningOutDuringAFullLoadTouchesNothing) {
  hub->families().mentions().loadMentionPool(kGroup);
  // Waits until the request is really open, so that the home state is destroyed in the middle of a
  // load and not before it.
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("get_group_member_list")); }));
  countShown(*hub);
  hub.reset();
  // Taken after the reset, so that what the shutdown itself does is not counted as a late effect.
  const Trace gone = trace();
  if (HeldClient::Call* call = http.waiting(QStringLiteral("get_group_member_list"))) {
    // A full page would ask for the next one if anyone still listened.
    QByteArray members;
    // Builds a page of 1000 members out of a total of 2000. The comma goes before every entry but
    // the first, and the index fills both the ID and the nickname, as in u7 and n7.
    for (int i = 0; i < 1000; ++i) members += QStringLiteral(R"(%1{"userID":"u%2","nickname":"n%2"})").arg(i ? "," : "").arg(i).toUtf8();
    HeldClient::answer(call, R"({"errCode":0,"errMsg":"","data":{"total":2000,"members":[)" + members + "]}}");
  }
  test_support::drainEvents();
  EXPECT_EQ(shown, 0);
  expectUntouched(gone, trace());
}

}  // namespace

#include <functional>
#include <vector>

#include <QPromise>

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include "app_ends.h"
#include "core/call_signal.h"
#include "core/message_reading.h"
#include "core/native_channels.h"
#include "core/net_client.h"
#include "core/shadow_inbox.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "home/session/traffic_store.h"
#include "home/families/home_history.h"
#include "home/families/home_staging.h"
#include "home/ports/alerts.h"
#include "home/ports/unread.h"
#include "home/ports/events.h"
#include "home/ports/session_start.h"
#include "home/session/groups_store.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/session/thread_window.h"
#include "account_fakes.h"
#include "fake_friends.h"
#include "home_fixture.h"
#include "sending_stand_ins.h"
#include "social/social_api.h"
#include "core/im_records.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "home/session/home_families.h"
#include "home/session/home_routes.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "core/im_gateway.h"
#include "home/session/home_ui_state.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;

const QString kMe = QStringLiteral("me");
const QString kPeer = QStringLiteral("p");

using home_fixture::text;

TextMessage inGroup(TextMessage m, const QString& groupID) {
  m.groupID = groupID;
  m.recvID.clear();
  return m;
}

TextMessage carrier(const QString& id, const QString& kind, const QString& from, qint64 time, const QString& body) {
  TextMessage m = text(id, from, from == kMe ? kPeer : kMe, time, 0, body);
  m.serviceKind = kind;
  return m;
}

QString pinBody(const QString& id, bool remove = false) {
  return QStringLiteral(R"({"id":"%1","text":"t","name":"n","remove":%2,"seq":0})")
      .arg(id, remove ? QStringLiteral("true") : QStringLiteral("false"));
}

Person friendOf(const QString& userID) {
  Person p;
  p.userID = userID;
  p.nickname = userID;
  return p;
}

QCoro::Task<void> waitFor(QFuture<void> future) { co_await future; }

// A history whose cursor reads are only counted.
class CountedCursors : public HomeHistory {
 public:
  CountedCursors(HomePageState& hub, int& reads) : HomeHistory(hub), reads_(reads) {}
  void applyCursors() override { ++reads_; }

 private:
  int& reads_;
};

// A start-up on the local store whose catch-ups are only noted.
class NotedCatchUps : public home_fixture::QuietStartup {
 public:
  NotedCatchUps(HomePageState& hub, std::vector<bool>& shows) : QuietStartup(hub), shows_(shows) {}
  QCoro::Task<void> catchUp(bool show) override {
    shows_.push_back(show);
    co_return;
  }

 private:
  std::vector<bool>& shows_;
};

// Records the alerts raised; raises none.
class RecordedAlerts : public Alerts {
 public:
  explicit RecordedAlerts(QStringList& raised) : raised_(raised) {}
  void raiseAlert(const Thread& thread, const TextMessage& message) override {
    raised_ << thread.key() + " " + message.id;
  }
  void fireAlert(const QString&, const QString&, const QString&, const QString&, const QString&, const QString&,
                 bool) override {}
  QString faceOf(const QString&) const override { return QString(); }

 private:
  QStringList& raised_;
};

// A hub of "me" with the event family and the hub's own families (its
// alerts recorded, not raised), the routines of the families made
// elsewhere counted, and a fake host on the native channels that records
// badge sends.
class StagingTest : public home_fixture::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    engine::BinaryMessenger::connectPair(&app_, &host_);
    appEnds_ = std::make_unique<AppEnds>(&app_);
    media_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kMedia);
    media_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      if (call.method == "setBadge") badges.push_back(call.arguments.find("count")->asInteger());
      result->notImplemented();
    });
  }
  void TearDown() override {
    hub.reset();
    appEnds_.reset();
    HomeTest::TearDown();
  }

  void build(std::function<void()> more = {}, FamilyFakes fakes = {}) {
    HomeEnvironment env = environmentWith(std::move(fakes));
    env.media = appEnds_->media();
    env.fakes.friends = [this](HomePageState& hub) {
      return std::make_unique<home_fixture::FakeFriends>(hub, [this] { return friendSync(); });
    };
    env.fakes.reloading = [this](HomePageState&) {
      return std::make_unique<home_fixture::ReloadBy>([this](bool quiet, bool) -> QCoro::Task<void> {
        reloads.push_back(quiet);
        co_return;
      });
    };
    env.fakes.history = [this](HomePageState& hub) { return std::make_unique<CountedCursors>(hub, cursorReads); };
    env.fakes.start = [this](HomePageState& hub) { return std::make_unique<NotedCatchUps>(hub, catchUps); };
    env.fakes.reads = home_fixture::standIn<home_fixture::FakeReads>(
        [this](home_fixture::FakeReads& r) { r.whenMarkSeen = [this](Thread& t) { seen << t.key(); }; });
    env.fakes.targets = home_fixture::standIn<home_fixture::FakeTargets>([this](home_fixture::FakeTargets& t) {
      t.whenOpenTarget = [this](const QString& target) { opened << target; };
    });
    if (more) more();
    env.fakes.alerts = [this](HomePageState&) { return std::make_unique<RecordedAlerts>(alerts); };
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(kMe), QString(), false, std::move(env));
    ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
    test_support::drainEvents();
  }

  bool stage(const TextMessage& m, bool live) { return hub->families().staging().stage(m, live); }
  Thread* thread(const QString& key) { return hub->threads().edit(key); }
  QStringList ids(const QString& key) {
    QStringList out;
    if (Thread* t = thread(key)) {
      for (const TextMessage& m : t->messages) out << m.id;
    }
    return out;
  }
  void befriend(const QString& userID) {
    hub->people().setFriends(hub->people().friends() + QList<Person>{friendOf(userID)});
    hub->people().markFriendsLoaded();
  }
  // The thread of `key` on screen with the application in front.
  void watch(const QString& key) {
    hub->ui().activeKey = key;
    hub->ui().routes = HomeRoutes{};
  }

  engine::BinaryMessenger app_;
  engine::BinaryMessenger host_;
  std::unique_ptr<AppEnds> appEnds_;
  std::unique_ptr<engine::MethodChannel> media_;
  std::vector<qint64> badges;
  std::unique_ptr<HomePageState> hub;
  int friendSyncs = 0;
  std::function<QCoro::Task<void>()> friendSync = [this]() -> QCoro::Task<void> {
    ++friendSyncs;
    co_return;
  };
  std::vector<bool> reloads;
  int cursorReads = 0;
  std::vector<bool> catchUps;
  QStringList alerts;
  QStringList seen;
  QStringList opened;
};

// ------------------------------------------------------------ staging

TEST_F(StagingTest, AMessageStagedTwiceIsKeptOnceAndOnlyAChangeReplacesIt) {
  build();
  befriend(kPeer);
  EXPECT_TRUE(stage(text("m1", kPeer, kMe, 100, 3), true));
  EXPECT_FALSE(stage(text("m1", kPeer, kMe, 100, 3), false)) << "the pull of a pushed message";
  EXPECT_EQ(ids("u:p"), QStringList{"m1"});
  EXPECT_EQ(thread("u:p")->unread, 1);
  EXPECT_FALSE(stage(text("m1", kPeer, kMe, 100, 7, QStringLiteral("changed")), false));
  ASSERT_EQ(thread("u:p")->messages.size(), 1);
  EXPECT_EQ(thread("u:p")->messages[0].seq, 7) << "a changed copy replaces the kept one";
  EXPECT_EQ(thread("u:p")->messages[0].text, QStringLiteral("changed"));
}

TEST_F(StagingTest, TypingAndLeftGroupsNeverEnter) {
  build();
  TextMessage typing = text("t1", kPeer, kMe, 1);
  typing.serviceKind = QStringLiteral("typing");
  EXPECT_FALSE(stage(typing, true));
  EXPECT_EQ(thread("u:p"), nullptr);

  hub->threads().insert("g:g1", Thread(QStringLiteral("g1"), true, QStringLiteral("G")));
  hub->groups().leave(QStringLiteral("g1"));
  EXPECT_FALSE(stage(inGroup(text("g", kPeer, {}, 5), QStringLiteral("g1")), true));
  EXPECT_TRUE(thread("g:g1")->messages.isEmpty()) << "dropped although the thread still exists";
}

TEST_F(StagingTest, BlockedPeersMessageIsStoredButItsThreadHidden) {
  build();
  befriend(kPeer);
  hub->people().block(kPeer);
  EXPECT_TRUE(stage(text("b1", kPeer, kMe, 10), true));
  ASSERT_NE(thread("u:p"), nullptr);
  EXPECT_EQ(ids("u:p"), QStringList{"b1"});
  EXPECT_TRUE(thread("u:p")->hidden);
}

TEST_F(StagingTest, ADismissedChatRevivesOnlyOnThePeersOwnLiveMessage) {
  build();
  befriend(kPeer);
  struct Case {
    const char* name;
    TextMessage message;
    bool live;
    bool shown;
  };
  TextMessage hello = text("friend-1", kPeer, kMe, 2000);
  const std::vector<Case> cases{
      {"friend hello", hello, true, false},
      {"mine from another device", text("mine", kMe, kPeer, 2000), true, false},
      {"pulled", text("pulled", kPeer, kMe, 2000), false, false},
      {"older than the dismissal", text("old", kPeer, kMe, 500), true, false},
      {"the peer's live message", text("live", kPeer, kMe, 2000), true, true},
  };
  for (const Case& c : cases) {
    Thread& t = hub->threads().insert("u:p", Thread(kPeer, false, kPeer));
    t.dismissedAt = 1000;
    t.hidden = true;
    stage(c.message, c.live);
    EXPECT_EQ(!thread("u:p")->hidden, c.shown) << c.name;
    EXPECT_EQ(thread("u:p")->dismissedAt == 0, c.shown) << c.name;
    hub->threads().drop("u:p");
  }
}

TEST_F(StagingTest, ErasedPeersFirstMessagesAreHeldOrAdmittedByTheirRequest) {
  build();
  hub->people().markFriendsLoaded();
  hub->people().erase(kPeer);

  // Live, without a friend request: held, no thread, a friend sync asked for.
  EXPECT_FALSE(stage(text("h1", kPeer, kMe, 100), true));
  EXPECT_EQ(thread("u:p"), nullptr);
  const auto& staging = dynamic_cast<HomeStaging&>(hub->families().staging());
  ASSERT_EQ(staging.heldHellos().value(kPeer).size(), 1);
  EXPECT_EQ(staging.heldSince().value(kPeer), clock.nowMs());
  EXPECT_TRUE(hub->startup().reloadPending());

  // Pulled: only from a minute before the request on.
  FriendRequest r;
  r.fromUserID = kPeer;
  r.toUserID = kMe;
  r.createTime = 200'000;
  hub->people().takeIncomingRequests(hub->people().incomingRequests() + QList<FriendRequest>{r});
  EXPECT_FALSE(stage(text("early", kPeer, kMe, 139'999), false));
  EXPECT_EQ(thread("u:p"), nullptr);
  EXPECT_TRUE(stage(text("late", kPeer, kMe, 140'000), false));
  EXPECT_EQ(ids("u:p"), QStringList{"late"});
  EXPECT_FALSE(hub->people().erasedPeers().contains(kPeer)) << "welcomed";
}

TEST_F(StagingTest, CarriersStayHiddenAndEditsCountOnlyFromTheAuthor) {
  build();
  befriend(kPeer);
  befriend(QStringLiteral("c"));
  ASSERT_TRUE(stage(text("t1", kPeer, kMe, 100, 1, QStringLiteral("before")), true));
  EXPECT_FALSE(stage(carrier("r1", "react", kPeer, 110, R"({"target":"t1","emoji":"👍"})"), true));
  EXPECT_EQ(hub->traffic().lastReaction(), QStringLiteral("t1|👍"));
  TextMessage foreign = carrier("e0", "edit", QStringLiteral("c"), 115, R"({"target":"t1","text":"hijacked"})");
  foreign.recvID = kPeer;
  hub->threads().edit("u:p")->messages.append(foreign);  // a stranger's edit that reached the thread
  EXPECT_FALSE(stage(carrier("e1", "edit", kPeer, 120, R"({"target":"t1","text":"after"})"), true));
  EXPECT_FALSE(stage(carrier("e1", "edit", kPeer, 120, R"({"target":"t1","text":"after"})"), false));
  EXPECT_FALSE(stage(carrier("x1", "edit", kPeer, 130, "not json"), true));

  Thread* t = thread("u:p");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ids("u:p"), (QStringList{"t1", "r1", "e0", "e1", "x1"}));
  EXPECT_EQ(t->messages[0].text, QStringLiteral("after"));
  QStringList shown;
  for (const TextMessage& m : t->shown()) shown << m.id;
  EXPECT_EQ(shown, QStringList{"t1"});
  hub->families().unread().syncUnread(*t);
  EXPECT_EQ(t->unread, 1) << "carriers do not count";

  // A later edit by someone else changes nothing.
  TextMessage late = carrier("e2", "edit", QStringLiteral("c"), 140, R"({"target":"t1","text":"again"})");
  late.recvID = kPeer;
  t->messages.append(late);
  hub->families().staging().replayThread(*t);
  EXPECT_EQ(t->messages[0].text, QStringLiteral("after"));
}

TEST_F(StagingTest, ADirectChatKeepsTwentyPinsAndMarksEditsOfTheNewest) {
  build();
  befriend(kPeer);
  for (int i = 1; i <= 21; ++i) {
    ASSERT_TRUE(stage(text(QStringLiteral("t%1").arg(i), kPeer, kMe, i * 10, i), true));
    stage(carrier(QStringLiteral("pin%1").arg(i), "pin", kPeer, i * 10 + 5, pinBody(QStringLiteral("t%1").arg(i))),
          true);
  }
  Thread* t = thread("u:p");
  ASSERT_EQ(t->pins.size(), 20) << "a 21st pin adds nothing";
  EXPECT_EQ(t->pins.last().id, QStringLiteral("t20"));

  stage(carrier("unpin", "pin", kPeer, 1000, pinBody(QStringLiteral("t3"), true)), true);
  EXPECT_EQ(t->pins.size(), 19);
  EXPECT_TRUE(std::none_of(t->pins.cbegin(), t->pins.cend(), [](const GroupPin& p) { return p.id == u"t3"; }));

  stage(carrier("ed", "edit", kPeer, 1100, R"({"target":"t20","text":"new"})"), true);
  stage(carrier("ed2", "edit", kPeer, 1200, R"({"target":"t5","text":"new"})"), true);
  EXPECT_EQ(hub->traffic().pinEditMark(QStringLiteral("u:p")), QStringLiteral("t20|1")) << "only the newest pin marks";
  stage(carrier("ed3", "edit", kPeer, 1300, R"({"target":"t20","text":"newer"})"), true);
  EXPECT_EQ(hub->traffic().pinEditMark(QStringLiteral("u:p")), QStringLiteral("t20|2"));
}

// ------------------------------------------------------------ the window

// A peer's flood of reactions into a chat in the background: the chat keeps
// a bounded window, and what goes never takes what is still needed with it.
TEST_F(StagingTest, AFloodKeepsTheChatWithinItsWindow) {
  build();
  befriend(kPeer);
  TextMessage echo = text("echo", kMe, kPeer, 5);
  echo.localStatus = QStringLiteral("pending");
  stage(echo, true);
  for (int i = 1; i <= 400; ++i) stage(text(QStringLiteral("t%1").arg(i), kPeer, kMe, i * 10, i), true);
  stage(carrier("pin1", "pin", kPeer, 4005, pinBody(QStringLiteral("t1"))), true);
  stage(carrier("ed", "edit", kPeer, 4006, R"({"target":"t350","text":"edited"})"), true);
  Thread* t = thread("u:p");
  t->readSeq = 50;
  hub->families().unread().syncUnread(*t);
  ASSERT_EQ(t->unread, 350);

  constexpr int kFlood = 2600;
  for (int i = 0; i < kFlood; ++i) {
    const QString body = QStringLiteral(R"({"target":"t%1","emoji":"👍"})").arg(400 - i % 300);
    stage(carrier(QStringLiteral("r%1").arg(i), "react", kPeer, 5000 + i, body), true);
  }

  const thread_window::Limits window = thread_window::kBackground;
  EXPECT_LE(t->messages.size(), window.held + window.held / 4);
  const QStringList held = ids("u:p");
  for (const char* id : {"echo", "t1", "pin1", "ed", "r2599"}) EXPECT_TRUE(held.contains(id)) << id;
  for (int i = 51; i <= 400; ++i) ASSERT_TRUE(held.contains(QStringLiteral("t%1").arg(i))) << "unread t" << i;
  EXPECT_FALSE(held.contains("t2")) << "read, old and not pinned";
  EXPECT_FALSE(held.contains("r0"));
  hub->families().unread().syncUnread(*t);
  EXPECT_EQ(t->unread, 350) << "what is unread stays";
  ASSERT_EQ(t->pins.size(), 1);
  EXPECT_EQ(t->pins[0].id, QStringLiteral("t1"));
  const auto t350 = std::find_if(t->messages.cbegin(), t->messages.cend(), [](const TextMessage& m) { return m.id == u"t350"; });
  ASSERT_NE(t350, t->messages.cend());
  EXPECT_EQ(t350->text, QStringLiteral("edited"));

  // Paging up starts right below what is left, and what comes back is
  // replayed as before.
  EXPECT_EQ(hub->traffic().olderFloor(hub->keys().conversationOf(*t), 0), 51);
  QList<TextMessage> page;
  for (int i = 2; i <= 50; ++i) page << text(QStringLiteral("t%1").arg(i), kPeer, kMe, i * 10, i);
  page << carrier("ed20", "edit", kPeer, 205, R"({"target":"t20","text":"back"})");
  HomeHistory::mergeCopies(*t, page);
  hub->families().staging().replayThread(*t);
  const auto t20 = std::find_if(t->messages.cbegin(), t->messages.cend(), [](const TextMessage& m) { return m.id == u"t20"; });
  ASSERT_NE(t20, t->messages.cend());
  EXPECT_EQ(t20->text, QStringLiteral("back"));
}

// The chat on screen keeps a larger window; carriers for a message not
// held yet wait in it for their target.
TEST_F(StagingTest, CarriersWaitForTheirTargetInTheOpenChat) {
  build();
  befriend(kPeer);
  watch("u:p");
  stage(text("t0", kPeer, kMe, 10, 1), true);
  stage(carrier("e-late", "edit", kPeer, 20, R"({"target":"late","text":"edited"})"), true);
  stage(carrier("r-late", "react", kPeer, 30, R"({"target":"late","emoji":"👍"})"), true);
  constexpr int kFlood = 1400;  // past a chat in the background's window
  for (int i = 0; i < kFlood; ++i)
    stage(carrier(QStringLiteral("r%1").arg(i), "react", kPeer, 100 + i, R"({"target":"t0","emoji":"👍"})"), true);
  EXPECT_EQ(thread("u:p")->messages.size(), kFlood + 3);

  stage(text("late", kPeer, kMe, 15, 2, QStringLiteral("first")), false);
  const QStringList held = ids("u:p");
  EXPECT_TRUE(held.contains("r-late"));
  const TextMessage& late = thread("u:p")->messages[held.indexOf("late")];
  EXPECT_EQ(late.text, QStringLiteral("edited"));
}

TEST_F(StagingTest, GroupMessagesNameTheirThreadAndAskForAReloadWhenUnknown) {
  build();
  EXPECT_TRUE(stage(inGroup(text("g1", kPeer, {}, 10, 1, QStringLiteral("加入了群组「Cats」")), "gid"), true));
  EXPECT_EQ(thread("g:gid")->title, QStringLiteral("Cats"));
  EXPECT_TRUE(hub->traffic().takeReload());
}

// ------------------------------------------------------------ server notices

TEST_F(StagingTest, NoticeBurstsCollapseIntoOneSync) {
  build();
  hub->startup().noteNoticeSync(clock.nowMs());
  hub->families().staging().onNoticed(1500);
  clock.advance(500ms);
  hub->families().staging().onNoticed(1201);
  clock.advance(7000ms);
  EXPECT_EQ(friendSyncs, 0) << "8 s after the last sync";
  clock.advance(600ms);
  test_support::drainEvents();
  EXPECT_EQ(friendSyncs, 1);
  EXPECT_EQ(reloads, std::vector<bool>{true});

  // After a quiet spell a notice waits the floor only.
  clock.advance(20s);
  hub->families().staging().onNoticed(1204);
  clock.advance(599ms);
  EXPECT_EQ(friendSyncs, 1);
  clock.advance(1ms);
  test_support::drainEvents();
  EXPECT_EQ(friendSyncs, 2);

  // Cursors: once, 600 ms after the last of them.
  hub->families().staging().onNoticed(2200);
  clock.advance(300ms);
  hub->families().staging().onNoticed(1701);
  clock.advance(599ms);
  EXPECT_EQ(cursorReads, 0);
  clock.advance(1ms);
  EXPECT_EQ(cursorReads, 1);
  clock.advance(10s);
  EXPECT_EQ(cursorReads, 1);
  EXPECT_EQ(friendSyncs, 2) << "cursor notices ask for no friend sync";
}

TEST_F(StagingTest, TheEchoOfTheOwnProfileWriteAsksForNothing) {
  build();
  hub->social().updateProfile(QStringLiteral("bio"), QStringLiteral("nick"));
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("/user/get_users_info")); }));
  HeldClient::answer(http.waiting(QStringLiteral("/user/get_users_info")),
                     R"({"errCode":0,"errMsg":"","data":{"usersInfo":[{"userID":"me","nickname":"me"}]}})");
  // The write itself stays held.
  ASSERT_TRUE(test_support::spinUntil([&] { return http.waiting(QStringLiteral("/user/update_user_info")); }));
  clock.advance(1s);
  hub->families().staging().onNoticed(1303);
  clock.advance(10s);
  test_support::drainEvents();
  EXPECT_EQ(friendSyncs, 0);
  EXPECT_TRUE(reloads.empty());
  clock.advance(3s);
  hub->families().staging().onNoticed(1303);
  clock.advance(10s);
  test_support::drainEvents();
  EXPECT_EQ(friendSyncs, 1) << "a later 1303 is someone else's change";
}

TEST_F(StagingTest, ARemovedHubMidSyncTouchesNothing) {
  QPromise<void> friends;
  friends.start();
  int asked = 0;
  friendSync = [&] {
    ++asked;
    return waitFor(friends.future());
  };
  build();
  hub->families().staging().onNoticed(1500);
  clock.advance(9s);
  test_support::drainEvents();
  ASSERT_EQ(asked, 1);
  hub.reset();
  friends.finish();
  test_support::drainEvents();
  EXPECT_TRUE(reloads.empty()) << "no reload after the hub went";
}

// ------------------------------------------------------------ unread and badge

TEST_F(StagingTest, UnreadCountsFollowGreetingsAndTheWatchedThread) {
  build();
  befriend(kPeer);
  ASSERT_TRUE(stage(text("greet-1", kPeer, kMe, 10, 1), true));
  Thread* t = thread("u:p");
  EXPECT_TRUE(t->greetAlert);
  t->readSeq = 5;
  hub->families().unread().syncUnread(*t);
  EXPECT_EQ(t->unread, 1) << "an unanswered greeting stays unread";

  watch("u:p");
  ASSERT_TRUE(stage(text("m2", kPeer, kMe, 20, 9), true));
  EXPECT_EQ(t->unread, 0);
  EXPECT_EQ(t->readSeq, 9);
  EXPECT_FALSE(t->greetAlert);
}

TEST_F(StagingTest, MentionRules) {
  QString allowed;
  struct AllowedOne : QuietMentions {
    const QString* allowed = nullptr;
    bool maySummonAll(const QString&, const QString& who) const override { return who == *allowed; }
  };
  FamilyFakes fakes;
  fakes.mentions = [&allowed](HomePageState&) {
    auto mentions = std::make_unique<AllowedOne>();
    mentions->allowed = &allowed;
    return mentions;
  };
  build({}, std::move(fakes));
  hub->profile().setMyNick(QStringLiteral("Tom "));
  Unread& unread = hub->families().unread();
  struct Case {
    const char* name;
    QString from;
    Mentions at;
    QString body;
    QString kind;
    bool mentions;
  };
  const std::vector<Case> cases{
      {"named", kPeer, {{kMe, "Tom"}}, "hi", "", true},
      {"everyone from an unknown sender", kPeer, {{"AtAllTag", "all"}}, "hi", "", false},
      {"everyone from an allowed sender", QStringLiteral("boss"), {{"AtAllTag", "all"}}, "hi", "", true},
      {"everyone from me", kMe, {{"AtAllTag", "all"}}, "hi", "", false},
      {"@nick without a map", kPeer, {}, "hey @Tom look", "", true},
      {"@nick with a map naming another", kPeer, {{"x", "X"}}, "hey @Tom look", "", false},
      {"a service message", kPeer, {{kMe, "Tom"}}, "hi", "notice", false},
  };
  allowed = QStringLiteral("boss");
  for (const Case& c : cases) {
    TextMessage m = inGroup(text("x", c.from, {}, 1, 0, c.body), "g");
    m.mentions = c.at;
    m.serviceKind = c.kind;
    EXPECT_EQ(unread.mentionsMe(m), c.mentions) << c.name;
  }

  // Staged live, a mention is listed until it is seen.
  TextMessage m = inGroup(text("mm", kPeer, {}, 1, 3, "@Tom"), "g");
  stage(m, true);
  Thread* t = thread("g:g");
  EXPECT_EQ(unread.unreadMentions(*t), QStringList{"mm"});
  unread.seeMention(*t, QStringLiteral("mm"));
  EXPECT_TRUE(unread.unreadMentions(*t).isEmpty());
}

TEST_F(StagingTest, RepliesToMe) {
  build();
  befriend(kPeer);
  hub->profile().setMyNick(QStringLiteral("Tom"));
  stage(text("mine", kMe, kPeer, 1), false);
  stage(text("theirs", kPeer, kMe, 2), false);
  Unread& unread = hub->families().unread();
  auto quoting = [](const QString& id, const QString& name) {
    TextMessage m = text("q", kPeer, kMe, 3);
    m.quoteMsgID = id;
    m.quoteName = name;
    return m;
  };
  EXPECT_TRUE(unread.repliesToMe(quoting("mine", "")));
  EXPECT_FALSE(unread.repliesToMe(quoting("theirs", "Tom"))) << "the quoted message decides";
  EXPECT_TRUE(unread.repliesToMe(quoting("gone", "Tom")));
  EXPECT_FALSE(unread.repliesToMe(quoting("", "")));
}

TEST_F(StagingTest, TheBadgeLeavesOutMutedAndHiddenThreadsAndSendsOnlyChanges) {
  build();
  Thread& a = hub->threads().insert("u:a", Thread("a", false, "A"));
  Thread& muted = hub->threads().insert("u:m", Thread("m", false, "M"));
  Thread& hidden = hub->threads().insert("u:h", Thread("h", false, "H"));
  a.unread = 2;
  muted.unread = 5;
  muted.muted = true;
  hidden.unread = 7;
  hidden.hidden = true;
  Unread& unread = hub->families().unread();
  EXPECT_EQ(unread.otherUnread(muted), 2);
  EXPECT_EQ(unread.otherUnread(a), 0);

  badges.clear();
  QMap<QString, int> others{{QStringLiteral("b@example.com"), 3}};
  hub->inboxes().unread().set(others);
  ASSERT_TRUE(test_support::spinUntil([&] { return !badges.empty(); }));
  EXPECT_EQ(badges, std::vector<qint64>{5}) << "the other account's unread included";

  a.unread = 4;
  for (int i = 0; i < 10; ++i) hub->families().unread().queueBadge();
  ASSERT_TRUE(test_support::spinUntil([&] { return badges.size() > 1; }));
  test_support::drainEvents();
  EXPECT_EQ(badges, (std::vector<qint64>{5, 7})) << "ten repaints in a frame, one send";
  hub->families().unread().queueBadge();
  hub->families().unread().syncBadge();
  test_support::drainEvents();
  EXPECT_EQ(badges.size(), 2u) << "the same total sends nothing";
}

// ------------------------------------------------------------ events

TEST_F(StagingTest, IncomingMessagesAlertUnlessReadOrUnwanted) {
  build();
  befriend(kPeer);
  befriend(QStringLiteral("blk"));
  hub->people().block(QStringLiteral("blk"));
  emit hub->gateway().messages(text("m1", kPeer, kMe, 10, 1));
  emit hub->gateway().messages(text("m1", kPeer, kMe, 10, 1));
  emit hub->gateway().messages(text("b1", "blk", kMe, 11, 1));
  emit hub->gateway().messages(text("own", kMe, kPeer, 12, 2));
  TextMessage typing = text("ty", kPeer, kMe, 13);
  typing.serviceKind = QStringLiteral("typing");
  emit hub->gateway().messages(typing);
  EXPECT_EQ(alerts, QStringList{"u:p m1"}) << "a duplicate, a blocked peer and my own device raise none";
  EXPECT_EQ(ids("u:p"), (QStringList{"m1", "own"})) << "typing is never staged";

  watch("u:p");
  emit hub->gateway().messages(text("m2", kPeer, kMe, 20, 3));
  EXPECT_EQ(seen, QStringList{"u:p"});
  EXPECT_EQ(alerts.size(), 1) << "read on arrival";

  hub->profile().setAlerts(false);
  hub->profile().setBanners(false);
  hub->ui().activeKey.reset();
  emit hub->gateway().messages(text("m3", kPeer, kMe, 30, 4));
  EXPECT_EQ(alerts.size(), 1);
  ASSERT_TRUE(saved());
  EXPECT_EQ(ids("u:p").last(), QStringLiteral("m3"));

  emit hub->gateway().revoked(QStringLiteral("m3"));
  EXPECT_FALSE(ids("u:p").contains(QStringLiteral("m3")));
}

TEST_F(StagingTest, AnIncomingMessageIsDecodedOnceWhateverItsThreadHolds) {
  build();
  befriend(kPeer);
  const auto call = [](const QString& id, const QString& callID, const QString& action, qint64 time) {
    CallSignal signal;
    signal.action = action;
    signal.callID = callID;
    signal.from = kPeer;
    signal.to = kMe;
    return carrier(id, "call", kPeer, time, signal.encode());
  };
  for (int i = 0; i < 10; ++i) {
    const QString n = QString::number(i);
    const qint64 at = 100 + i * 10;
    ASSERT_TRUE(stage(text("t" + n, kPeer, kMe, at, i + 1, "text " + n), false));
    stage(carrier("r" + n, "react", kPeer, at + 1, R"({"target":"t)" + n + R"(","emoji":"👍"})"), false);
    stage(call("c" + n, "call" + n, i % 2 ? "hangup" : "invite", at + 2), false);
    if (i % 2) continue;
    stage(carrier("e" + n, "edit", kPeer, at + 3, R"({"target":"t)" + n + R"(","text":"edited"})"), false);
    stage(carrier("p" + n, "pin", kPeer, at + 4, pinBody("t" + n)), false);
    stage(carrier("h" + n, "hide", kPeer, at + 5, R"({"ids":["gone)" + n + R"("],"seqs":[99]})"), false);
  }
  Thread* t = thread("u:p");
  ASSERT_NE(t, nullptr);

  // What arrives is decoded as it comes: each carrier and call once, a
  // text never; the thread's carriers and calls are not decoded again.
  const qint64 before = message_reading::decodes();
  emit hub->gateway().messages(text("n1", kPeer, kMe, 1000, 50, "new"));
  emit hub->gateway().messages(carrier("r-new", "react", kPeer, 1001, R"({"target":"n1","emoji":"❤️"})"));
  emit hub->gateway().messages(carrier("e-new", "edit", kPeer, 1002, R"({"target":"n1","text":"newer"})"));
  emit hub->gateway().messages(carrier("p-new", "pin", kPeer, 1003, pinBody("n1")));
  emit hub->gateway().messages(carrier("h-new", "hide", kPeer, 1004, R"({"ids":["t1"],"seqs":[2]})"));
  emit hub->gateway().messages(call("c-new", "call-new", "hangup", 1005));
  EXPECT_EQ(message_reading::decodes() - before, 5);

  // Replays, the unread count and the rows read the records.
  hub->families().staging().replayThread(*t);
  hub->families().unread().syncUnread(*t);
  const QList<TextMessage> shown = t->shown();
  EXPECT_EQ(message_reading::decodes() - before, 5);

  // What the records said still counts.
  EXPECT_EQ(hub->traffic().lastReaction(), QStringLiteral("n1|❤️"));
  const auto n1 = std::find_if(t->messages.cbegin(), t->messages.cend(),
                               [](const TextMessage& m) { return m.id == u"n1"; });
  ASSERT_NE(n1, t->messages.cend());
  EXPECT_EQ(n1->text, QStringLiteral("newer"));
  EXPECT_EQ(t->pins.size(), 6);
  EXPECT_EQ(std::count_if(shown.cbegin(), shown.cend(), [](const TextMessage& m) { return m.serviceKind == u"call"; }),
            6)
      << "the ended calls are rows, the invitations not";
}

TEST_F(StagingTest, LinkUpsCatchUpAfterTheFirstAndOpeningsWaitForTheirTurn) {
  build();
  emit hub->gateway().link(true);
  EXPECT_TRUE(catchUps.empty()) << "start-up runs its own";
  dynamic_cast<home_fixture::QuietStartup&>(hub->families().start()).dropped = true;
  emit hub->gateway().link(false);
  emit hub->gateway().link(true);
  emit hub->gateway().link(true);
  EXPECT_EQ(catchUps, (std::vector<bool>{true, false}));

  hub->families().events().openFromAlert(QStringLiteral("u:p"));
  EXPECT_TRUE(opened.isEmpty()) << "never inside the caller";
  test_support::drainEvents();
  EXPECT_EQ(opened, QStringList{"u:p"});
}

}  // namespace

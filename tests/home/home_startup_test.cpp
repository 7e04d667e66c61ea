/*
 * Runs the hub's startup, poll and catch-up on a fake clock and checks which remote work they ask
 * for, and when. `build` fills an environment with fakes that write to the fixture's counters and
 * lists, makes the hub from it, waits for the local stage and steps the clock until the poll
 * stands. A test then advances the clock, drains the event loop and compares the counters. What
 * the hub takes at its making, such as `route` and `fakes.liveness`, must be set before `build`;
 * `pullTakes`, `someChannels` and `reloadRun` are read at each call and may change later.
 */
#include <functional>
#include <vector>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "home/families/home_history.h"
#include "home/families/home_standing.h"
#include "home/families/home_startup.h"
#include "home/ports/events.h"
#include "home/ports/glue.h"
#include "core/local_store.h"
#include "home/ports/session_start.h"
#include "account_fakes.h"
#include "fake_friends.h"
#include "home_fixture.h"
#include "traffic_fakes.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/im_gateway.h"
#include "core/server_route.h"
#include "home/session/home_families.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;

// The coroutine keeps a reference to `timers`, so the clock has to outlive whatever still sleeps
// on it; `delay` is copied, so changing the caller's variable later does not shorten a sleep
// already begun.
QCoro::Task<void> sleepOn(TimerSource& timers, std::chrono::milliseconds delay) { co_await timers.sleep(delay); }

// A gateway socket the server accepts at once; the link then stays up
// however far the test moves the clock.
class AcceptingSocket : public GatewaySocket {
 public:
  void open(const QUrl&) override {
    // Queued, so `ready` comes from the event loop after `open` has returned; with the socket as
    // context, the call is dropped if the socket is destroyed first.
    QMetaObject::invokeMethod(this, [this] { emit ready(); }, Qt::QueuedConnection);
  }
  bool sendBinary(const QByteArray&) override { return true; }
  void shut() override {}
};

// Channels that count their syncs; `some` says whether any is known.
class CountingChannels : public home_fixture::FakeChannels {
 public:
  CountingChannels(int& syncs, bool& some) : FakeChannels(none_), syncs_(syncs), some_(some) {}
  // "chan" counts as a channel whatever `some` says; the poll test puts its thread on screen to
  // get the fastest sync rate.
  bool joined(const QString& channelID) const override { return channelID == u"chan"; }
  bool anyJoined() const override { return some_; }
  QCoro::Task<void> syncChannels() override {
    ++syncs_;
    co_return;
  }

 private:
  // Static, because the base constructor receives it before an ordinary member of this class would
  // exist.
  inline static const std::set<QString> none_;
  int& syncs_;
  bool& some_;
};

// A history whose pull runs what the test gives it.
class PullBy : public HomeHistory {
 public:
  PullBy(HomePageState& hub, std::function<QCoro::Task<void>(bool quiet)> run) : HomeHistory(hub), run_(std::move(run)) {}
  QCoro::Task<void> pullHistory(bool quiet) override { return run_(quiet); }

 private:
  std::function<QCoro::Task<void>(bool)> run_;
};

// Standing checks that only note whether they asked about the peers.
class CheckBy : public HomeStanding {
 public:
  CheckBy(HomePageState& hub, std::vector<bool>& peers) : HomeStanding(hub), peers_(peers) {}
  QCoro::Task<void> checkStandingOf(bool peers) override {
    // One entry per check, in order, so entry i belongs to tick i + 1 once the list was cleared at
    // a tick's end.
    peers_.push_back(peers);
    co_return;
  }

 private:
  std::vector<bool>& peers_;
};

// A hub of "me" with every family of the session, the remote work it
// asks of other families counted, run until its poll stands.
class StartupTest : public home_fixture::HomeTest {
 protected:
  void TearDown() override {
    // The hub goes while the clock and counters are still there. Coroutines left asleep then wake
    // with the hub gone, and 120 s outlasts the longest sleep a test here asks for, the 60 s pull.
    hub.reset();
    clock.advance(120s);  // what slept on the clock ends
    HomeTest::TearDown();
  }

  // `meanwhile` runs as soon as the state is made, while its local stage
  // is still being restored on the worker.
  void build(std::function<void(HomePageState&)> meanwhile = {}) {
    HomeEnvironment env = liveEnvironment();
    // The fixture keeps ownership and the hub gets a plain pointer, so `route` must be set before
    // this call and must not be replaced while the hub lives.
    env.route = route.get();
    env.freshConnections = [this] { ++freshPools; };
    env.gateway = [this](const Session& session) {
      ImGateway::Environment gw;
      gw.timers = &clock;
      gw.sockets = [] { return std::make_unique<AcceptingSocket>(); };
      // A day for each of these timings is far beyond the few minutes a test advances, so none of
      // them falls due and disturbs the link.
      for (auto* t : {&gw.timings.heartbeat, &gw.timings.pingLost, &gw.timings.check, &gw.timings.longLived})
        *t = std::chrono::hours(24);
      return std::make_unique<ImGateway>(session, endpoints, gw);
    };
    env.neighbours.channels = [this](const Session&) { return std::make_unique<CountingChannels>(channelSyncs, someChannels); };
    env.fakes.standingRules = [this](HomePageState& hub) { return std::make_unique<CheckBy>(hub, standings); };
    env.fakes.friends = [this](HomePageState& hub) {
      return std::make_unique<home_fixture::FakeFriends>(hub, [this]() -> QCoro::Task<void> {
        ++friendSyncs;
        co_return;
      });
    };
    env.fakes.reloading = [this](HomePageState&) {
      return std::make_unique<home_fixture::ReloadBy>([this](bool quiet, bool) -> QCoro::Task<void> {
        // This lambda is a plain function that returns another coroutine's task, so the reload is
        // noted at the call itself, even if the task later fails.
        reloads.push_back(quiet);
        return reloadRun ? reloadRun() : sleepOn(clock, 0ms);
      });
    };
    env.fakes.history = [this](HomePageState& hub) {
      return std::make_unique<PullBy>(hub, [this](bool) {
        ++pulls;
        // The duration is read when the pull starts: a new `pullTakes` applies to later pulls and
        // leaves a running one alone.
        return sleepOn(clock, pullTakes);
      });
    };
    env.fakes.devices = [](HomePageState&) { return std::make_unique<home_fixture::QuietDevices>(); };
    env.fakes.targets = home_fixture::standIn<home_fixture::FakeTargets>([this](home_fixture::FakeTargets& t) {
      t.whenOpenTarget = [this](const QString& target) { opened << target; };
    });
    if (fakes.liveness) env.fakes.liveness = fakes.liveness;
    hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QStringLiteral("u:own"),
                                          false, std::move(env));
    if (meanwhile) {
      // Proves that `meanwhile` really runs before the local stage is over; otherwise a test of
      // that window would pass without having entered it.
      ASSERT_FALSE(hub->startup().booted());
      meanwhile(*hub);
    }
    // The restore happens on a real worker thread, so this waits on the event loop and leaves the
    // fake clock where it is.
    ASSERT_TRUE(test_support::spinUntil([&] { return hub->startup().booted(); }));
    // At most 200 steps of 250 ms, 50 s of fake time. The steps are small beside the 8 s tick, so
    // the loop stops close to the poll's start and later 8 s advances each land on one tick.
    for (int i = 0; i < 200 && !hub->families().start().polling(); ++i) {
      test_support::drainEvents();
      clock.advance(250ms);
    }
    ASSERT_TRUE(hub->families().start().polling());
    test_support::drainEvents();
  }

  // The cast gives access to `catchUp` and `syncing`; it throws std::bad_cast if the hub was built
  // with another kind of startup.
  HomeStartup& start() { return dynamic_cast<HomeStartup&>(hub->families().start()); }

  std::unique_ptr<ServerRoute> route;  // handed to the hub `build` makes; none routes nothing
  std::unique_ptr<HomePageState> hub;
  FamilyFakes fakes;  // handed to the hub `build` makes
  std::function<QCoro::Task<void>()> reloadRun;  // what a reload does once counted
  // The fakes hold this, `someChannels` and `standings` by reference. They are declared after
  // `hub` and would be destroyed before it, which is why TearDown resets the hub explicitly.
  int channelSyncs = 0;
  bool someChannels = false;
  std::vector<bool> standings;
  int friendSyncs = 0;
  std::vector<bool> reloads;
  int pulls = 0;
  int freshPools = 0;  // times the hub asked for new connections
  std::chrono::milliseconds pullTakes = 0ms;
  QStringList opened;
};

// The ticks, counted from 1 after the poll started, on which `ran` grew.
std::vector<int> ticksWhere(FakeClock& clock, int ticks, const std::function<int()>& ran) {
  std::vector<int> out;
  for (int tick = 1; tick <= ticks; ++tick) {
    // Numbers restart at 1 with each call: after 16 ticks, a result of {2, 4} means ticks 18 and
    // 20 of the poll. Several runs within one tick count once.
    const int before = ran();
    clock.advance(8s);
    test_support::drainEvents();
    if (ran() > before) out.push_back(tick);
  }
  return out;
}

TEST_F(StartupTest, ThePollKeepsOneCounterPerKindOfWork) {
  build();
  EXPECT_EQ(opened, QStringList{"u:own"}) << "the page's own key after the local stage";
  ASSERT_EQ(hub->gateway().linkState.value(), LinkState::online);
  // Startup has already checked and reloaded; clearing both lists makes the entries below start at
  // tick 1.
  standings.clear();
  reloads.clear();
  const int syncsBefore = channelSyncs;
  EXPECT_EQ(ticksWhere(clock, 16, [&] { return channelSyncs; }), (std::vector<int>{8, 16})) << "no channels";
  (void)syncsBefore;
  ASSERT_EQ(standings.size(), 16u) << "own standing on every tick";
  std::vector<int> peers;
  for (std::size_t i = 0; i < standings.size(); ++i) {
    if (standings[i]) peers.push_back(static_cast<int>(i) + 1);
  }
  EXPECT_EQ(peers, (std::vector<int>{4, 8, 12, 16}));
  EXPECT_EQ(reloads, (std::vector<bool>(4, true))) << "every 4th tick, quietly";

  // Ticks 17 to 20 follow. The fake reads the flag through its reference, so the hub sees the
  // change without being rebuilt.
  someChannels = true;
  EXPECT_EQ(ticksWhere(clock, 4, [&] { return channelSyncs; }), (std::vector<int>{2, 4})) << "with channels";

  // The thread's peer "chan" is what `joined` answers yes to, so making its key active puts a
  // channel on screen for ticks 21 to 23.
  hub->threads().insert(QStringLiteral("u:chan"), Thread(QStringLiteral("chan"), false, QStringLiteral("C")));
  hub->ui().activeKey = QStringLiteral("u:chan");
  EXPECT_EQ(ticksWhere(clock, 3, [&] { return channelSyncs; }), (std::vector<int>{1, 2, 3})) << "a channel on screen";
  hub->ui().activeKey.reset();

  // A pending reload runs on the next tick; a down gateway reloads on every one.
  reloads.clear();
  clock.advance(8s);  // tick 24: the counter's own turn
  reloads.clear();
  // The next tick is 25, no multiple of 4, so a reload there can come only from this request.
  hub->startup().askReload();
  clock.advance(8s);
  test_support::drainEvents();
  EXPECT_EQ(reloads.size(), 1u);
  EXPECT_FALSE(hub->startup().reloadPending());
  // The accepting socket never reports a drop, so the state is set by hand; ticks 26 to 28 then
  // each reload.
  hub->gateway().linkState.set(LinkState::failed);  // as a drop would
  EXPECT_EQ(ticksWhere(clock, 3, [&] { return static_cast<int>(reloads.size()); }), (std::vector<int>{1, 2, 3}));

  // Ending leaves only the standing check.
  hub->startup().beginEnding();
  const std::size_t checks = standings.size();
  reloads.clear();
  const int pulled = pulls;
  // Two ticks, hence two more checks. The gateway is still failed, which made every tick reload
  // before, so the empty list shows that ending wins over it.
  clock.advance(16s);
  test_support::drainEvents();
  EXPECT_EQ(standings.size(), checks + 2);
  EXPECT_TRUE(reloads.empty());
  EXPECT_EQ(pulls, pulled);
}

TEST_F(StartupTest, TheFeedBadgeIsAskedAfterTheFirstSyncEveryFourthTickAndOnComingBack) {
  build();
  auto& moments = dynamic_cast<home_fixture::FakeMoments&>(hub->moments());
  EXPECT_EQ(moments.refreshed, 1) << "once the first sync with the service is done";
  EXPECT_EQ(ticksWhere(clock, 8, [&] { return moments.refreshed; }), (std::vector<int>{4, 8}));

  const int polled = moments.refreshed;
  hub->lifecycleChanged(Qt::ApplicationInactive);
  EXPECT_EQ(moments.refreshed, polled) << "not on leaving";
  hub->lifecycleChanged(Qt::ApplicationActive);
  EXPECT_EQ(moments.refreshed, polled + 1);
  hub->families().glue().openMoments();
  EXPECT_EQ(moments.refreshed, polled + 2) << "opening the feed from the home asks again";
  EXPECT_EQ(hub->ui().routes.sidePage(), QStringLiteral("moments")) << "beside the chats";
  EXPECT_EQ(hub->ui().routes.tab(), 0);
  // The same call now finds a window without a split: the side page is cleared and the tab is
  // chosen instead.
  fakeWindow->split = false;
  hub->families().glue().openMoments();
  EXPECT_FALSE(hub->ui().routes.sidePage());
  EXPECT_EQ(hub->ui().routes.tab(), 3) << "one pane: the list's moments tab";
}

TEST_F(StartupTest, ACatchUpShowsItsIndicatorAtLeast700msAndRunsOneAtATime) {
  build();
  pullTakes = 100ms;
  const int before = pulls;
  start().catchUp(true);
  start().catchUp(true);
  EXPECT_EQ(pulls, before + 1) << "the second is ignored";
  EXPECT_TRUE(start().syncing());
  clock.advance(100ms);
  EXPECT_TRUE(start().syncing()) << "the pull ended; the indicator stays";
  // 100 + 599 = 699 ms since the start, one short of the minimum; the next millisecond reaches
  // 700.
  clock.advance(599ms);
  EXPECT_TRUE(start().syncing());
  clock.advance(1ms);
  EXPECT_FALSE(start().syncing());
  EXPECT_FALSE(hub->startup().catchingUp());

  // A pull that never ends gives up after 25 s.
  pullTakes = 60s;
  start().catchUp(false);
  EXPECT_FALSE(start().syncing()) << "no indicator asked";
  clock.advance(25s);
  EXPECT_FALSE(hub->startup().catchingUp());
  // 25 + 40 = 65 s, so the abandoned 60 s pull also ends while the hub is alive.
  clock.advance(40s);
}

TEST_F(StartupTest, ANotificationDuringStartUpOpensAfterTheLocalStage) {
  // The store's writer answers reads after the writes handed in before
  // them: a large one keeps the local stage waiting past the hub's making,
  // however quickly an empty store would answer.
  json_read::Json other = json_read::Json::object();
  // 2000 threads with 2000 characters each make about four million characters to write.
  for (int i = 0; i < 2000; ++i) {
    json_read::Json thread = json_read::Json::object();
    thread["draft"] = std::string(2000, 'x');
    other["u:" + std::to_string(i)] = thread;
  }
  // Saved under another account, so the hub of "me" has none of these threads to restore.
  LocalStore::saveThreads(QStringLiteral("someone-else"), std::move(other));
  (void)LocalStore::flushThreads();
  build([](HomePageState& h) { h.families().events().openFromAlert(QStringLiteral("u:x")); });
  EXPECT_EQ(opened, QStringList{"u:x"}) << "in place of the page's own key";
}

TEST_F(StartupTest, AHubRemovedDuringCatchUpTouchesNothing) {
  int presence = 0;
  // Set before `build`, which copies it into the environment. The lambda refers to the local
  // `presence`, so the hub must be gone before this test returns.
  fakes.liveness = [&](HomePageState&) {
    return std::make_unique<traffic_fakes::TickedLiveness>(
        [&](const QString& word) { presence += word.startsWith(u"presence") ? 1 : 0; });
  };
  build();
  pullTakes = 5s;
  start().catchUp(true);
  ASSERT_TRUE(hub->startup().catchingUp());
  // Startup and the beginning of the catch-up may have sent presence words; from here a count can
  // come only from what happens after the hub is removed.
  presence = 0;
  hub.reset();
  clock.advance(10s);  // the pull and the indicator's wait end after the hub
  test_support::drainEvents();
  EXPECT_EQ(presence, 0);
}

// The co_return is never reached but makes this a coroutine, so the exception is kept in the task
// and surfaces at the co_await instead of at the call.
QCoro::Task<void> failing() {
  throw std::runtime_error("offline");
  co_return;
}

TEST_F(StartupTest, PullToRefreshToastsAFailureAndShowsAtLeastASecond) {
  bool failReload = false;
  // Startup reloads too, so the flag stays false until `build` is done and is looked up at each
  // reload.
  reloadRun = [&] { return failReload ? failing() : sleepOn(clock, 0ms); };
  build();
  QSignalSpy toasts(hub.get(), &HomePageState::toastRequested);
  HomeStartup refresh(*hub);
  pullTakes = 200ms;
  failReload = true;
  bool done = false;
  // The lambda has a name because its coroutine uses the captures after it suspends; a temporary
  // closure would be gone by then.
  auto run = [&]() -> QCoro::Task<void> {
    co_await refresh.pullToRefresh();
    done = true;
  };
  run();
  clock.advance(200ms);
  test_support::drainEvents();
  EXPECT_EQ(toasts.count(), 1);
  EXPECT_FALSE(done) << "the indicator stays a second";
  // 200 + 799 = 999 ms, still within the second; one more millisecond ends it.
  clock.advance(799ms);
  EXPECT_FALSE(done);
  clock.advance(1ms);
  test_support::drainEvents();
  EXPECT_TRUE(done);
}

TEST_F(StartupTest, NetworkChangesMarkAReloadAndLinkStatesADrop) {
  int lookups = 0;
  // Made before `build`, which passes the pointer on. The lookup answers nothing, so the test
  // counts the questions without a region ever being found.
  route = std::make_unique<ServerRoute>(
      ServerRoute::Setup{.all = {QStringLiteral("a.test")},
                         .whereAmI = [&lookups](QStringList) -> QCoro::Task<std::optional<QvWhere>> {
                           ++lookups;
                           co_return std::nullopt;
                         }},
      clock);
  build();
  // Startup may already have asked, so the test compares against this count and not against zero.
  const int before = lookups;
  hub->families().start().onNetwork(true);
  EXPECT_TRUE(hub->startup().reloadPending());
  EXPECT_EQ(freshPools, 1) << "the old connections may lead nowhere now";
  // A network that came back asks the hub's route for the region again,
  // however recently it asked.
  test_support::drainEvents();
  hub->families().start().onNetwork(true);
  test_support::drainEvents();
  EXPECT_EQ(lookups, before + 2);
  hub->families().start().onNetwork(false);
  test_support::drainEvents();
  EXPECT_EQ(lookups, before + 2);
  EXPECT_EQ(freshPools, 3) << "every change drops the pools, going offline too";
  // Clears the drop mark first, so that the failed state set below is what raises it.
  hub->families().start().linkBackUp();
  ASSERT_FALSE(hub->families().start().linkDropped());
  hub->gateway().linkState.set(LinkState::failed);
  test_support::drainEvents();
  EXPECT_TRUE(hub->families().start().linkDropped());
}

}  // namespace

/*
 * Drives timers and sleeps by a hand-moved clock first, then by the system clock on a running
 * event loop. Under FakeClock nothing fires until advance() is called, and due callbacks run
 * inside that call, so the expectations can name exact milliseconds. The SystemClock tests spin
 * the event loop until a condition holds and check counts, order or bounds instead. Timer handles
 * are held in locals or vectors throughout, because dropping a handle cancels its timer.
 */
#include "core/clock.h"
#include "core/owner_scope.h"
#include "core/scoped_sleep.h"
#include "core/shared_task.h"

#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// Pairs a callback's name with the monotonic time it saw; comparing two vectors of these checks
// order and timing at once.
struct Fired {
  std::string name;
  qint64 at;
  bool operator==(const Fired&) const = default;
};

// gtest finds this by argument-dependent lookup, so it has to share a namespace with Fired; a
// mismatch then prints as a1@110.
void PrintTo(const Fired& f, std::ostream* os) { *os << f.name << "@" << f.at; }

TEST(FakeClock, FiresDueTimersInOrderWithTiesInSchedulingOrder) {
  // Wall time and monotonic time start at different values, so reading the wrong one shows up in
  // the results.
  FakeClock clock(5000, 100);
  std::vector<Fired> fired;
  std::vector<TimerHandle> timers;
  // Delays are out of order on purpose: a1 and a2 tie at 110 with b scheduled between them, and
  // late falls due at 151, one past the end of the advance.
  const std::vector<std::pair<std::string, int>> plan = {{"c", 30}, {"a1", 10}, {"b", 20}, {"a2", 10}, {"zero", 0},
                                                         {"late", 51}};
  for (const auto& [name, delay] : plan) {
    timers.push_back(clock.singleShot(std::chrono::milliseconds(delay), [&fired, &clock, name = name] {
      fired.push_back({name, clock.monotonicMs()});
    }));
  }
  EXPECT_EQ(clock.pendingTimers(), 6);
  EXPECT_EQ(clock.msToNextTimer(), 0);

  clock.advance(50ms);
  // Each callback reads its own due time, not the 150 where the advance ends, so the clock must
  // step from one due time to the next.
  const std::vector<Fired> expected = {{"zero", 100}, {"a1", 110}, {"a2", 110}, {"b", 120}, {"c", 130}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock.monotonicMs(), 150);
  EXPECT_EQ(clock.nowMs(), 5050);
  EXPECT_EQ(clock.msToNextTimer(), 1);
  EXPECT_TRUE(timers.back().active());
  EXPECT_FALSE(timers.front().active());
}

TEST(FakeClock, FiresExactlyAtTheDueTimeNotBefore) {
  FakeClock clock;
  int fired = 0;
  TimerHandle t = clock.singleShot(100ms, [&] { ++fired; });
  clock.advance(99ms);
  EXPECT_EQ(fired, 0);
  clock.advance(1ms);
  EXPECT_EQ(fired, 1);
  clock.advance(1000ms);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(t.active());
}

TEST(FakeClock, TimersScheduledByCallbacksFireWithinTheSameAdvanceWhenDue) {
  FakeClock clock;
  std::vector<Fired> fired;
  // Holds the handles made inside callbacks; as temporaries they would cancel their timers before
  // these could fire.
  std::vector<TimerHandle> keep;
  auto note = [&](const std::string& name) { fired.push_back({name, clock.monotonicMs()}); };
  TimerHandle first = clock.singleShot(10ms, [&] {
    note("first");
    // Due at 15, before "other" at 20: must run before it.
    keep.push_back(clock.singleShot(5ms, [&] {
      note("nested");
      // A zero delay set at 15 is due at 15, so it still runs in this advance and ahead of "other"
      // at 20.
      keep.push_back(clock.singleShot(0ms, [&] { note("nested-zero"); }));
    }));
    // Due at 40, past this advance.
    keep.push_back(clock.singleShot(30ms, [&] { note("beyond"); }));
  });
  TimerHandle other = clock.singleShot(20ms, [&] { note("other"); });

  clock.advance(25ms);
  const std::vector<Fired> expected = {{"first", 10}, {"nested", 15}, {"nested-zero", 15}, {"other", 20}};
  EXPECT_EQ(fired, expected);
  clock.advance(15ms);
  EXPECT_EQ(fired.back(), (Fired{"beyond", 40}));
}

TEST(FakeClock, RepeatingTimerKeepsItsCadenceUntilCancelled) {
  FakeClock clock;
  std::vector<qint64> ticks;
  // Declared before it is assigned so that the callback can capture it by reference and cancel it.
  TimerHandle tick;
  tick = clock.repeating(10ms, [&] {
    ticks.push_back(clock.monotonicMs());
    if (ticks.size() == 4) tick.cancel();  // cancelling from inside its own callback
  });
  // Stops between two ticks: the next one is due at 40, counted from the last tick and not from
  // 35.
  clock.advance(35ms);
  EXPECT_EQ(ticks, (std::vector<qint64>{10, 20, 30}));
  EXPECT_TRUE(tick.active());
  clock.advance(100ms);
  EXPECT_EQ(ticks, (std::vector<qint64>{10, 20, 30, 40}));
  EXPECT_FALSE(tick.active());
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(FakeClock, HandlesCancelOnDestructionAndReassignment) {
  FakeClock clock;
  int a = 0;
  int b = 0;
  {
    TimerHandle scoped = clock.singleShot(5ms, [&] { ++a; });
  }
  TimerHandle held = clock.singleShot(5ms, [&] { ++a; });
  held = clock.singleShot(5ms, [&] { ++b; });  // the first one is cancelled
  // A callback that replaces the very handle that owns it.
  TimerHandle self;
  // At 1 ms the running callback overwrites its own handle; the replacement is due at 2 ms and
  // must survive, giving b its second count beside the one from held.
  self = clock.singleShot(1ms, [&] { self = clock.singleShot(1ms, [&] { ++b; }); });
  clock.advance(10ms);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(FakeClock, WallClockJumpsAloneAndHandlesOutliveTheClock) {
  TimerHandle orphan;
  auto clock = std::make_unique<FakeClock>(1'000, 0);
  clock->advance(5ms);
  EXPECT_EQ(clock->nowMs(), 1'005);
  clock->setNowMs(50);  // the user sets the clock back
  EXPECT_EQ(clock->nowMs(), 50);
  EXPECT_EQ(clock->monotonicMs(), 5);
  // Wall time goes on from the value it was set to, 50 + 10 = 60.
  clock->advance(10ms);
  EXPECT_EQ(clock->nowMs(), 60);

  auto captured = std::make_shared<int>(0);
  orphan = clock->singleShot(1s, [captured] {});
  // One reference is held here and one by the pending callback's capture.
  EXPECT_EQ(captured.use_count(), 2);
  clock.reset();
  EXPECT_EQ(captured.use_count(), 1);  // released with the clock
  EXPECT_FALSE(orphan.active());
  orphan.cancel();
}

// The coroutine frame keeps both references, so the clock and the vector must outlive the task.
QCoro::Task<void> sleeper(TimerSource& timers, std::vector<qint64>& woke) {
  co_await timers.sleep(30ms);
  woke.push_back(timers.monotonicMs());
  co_await timers.sleep(0ms);
  woke.push_back(timers.monotonicMs());
}

TEST(FakeClock, SleepResumesOnlyWhenTimeReachesIt) {
  FakeClock clock;
  std::vector<qint64> woke;
  auto task = sleeper(clock, woke);
  clock.advance(29ms);
  EXPECT_TRUE(woke.empty());
  clock.advance(1ms);
  // Both entries read 30 because the zero sleep also ends within the advance that reached 30.
  EXPECT_EQ(woke, (std::vector<qint64>{30, 30}));
  EXPECT_TRUE(task.isReady());
}

// Records the time however the sleep ended, so the logged value tells whether the timer or the
// owner ended it.
QCoro::Task<void> ownedSleeper(TimerSource& timers, ScopeToken scope, std::vector<qint64>& woke) {
  co_await sleepWithin(timers, 30ms, scope);
  woke.push_back(timers.monotonicMs());
}

TEST(FakeClock, AnOwnedSleepEndsWithItsTimeOrItsOwnerWhicheverComesFirst) {
  FakeClock clock;
  std::vector<qint64> woke;
  {
    OwnerScope owner;
    auto timed = ownedSleeper(clock, owner.token(), woke);
    clock.advance(30ms);
    // Posted calls are run before the checks, so the test does not count on advance() or cancel()
    // alone to resume the coroutine.
    async_detail::runPostedCalls();
    EXPECT_EQ(woke, (std::vector<qint64>{30}));
    EXPECT_TRUE(timed.isReady());

    // Starts at 30, so its own timer would end it at 60; the owner's cancel at 40 comes first.
    auto left = ownedSleeper(clock, owner.token(), woke);
    clock.advance(10ms);
    owner.cancel();
    async_detail::runPostedCalls();
    EXPECT_EQ(woke, (std::vector<qint64>{30, 40})) << "ended with its owner, not 30 ms later";
    EXPECT_TRUE(left.isReady());
  }
  // An owner already gone: no pause at all, and no timer left behind.
  auto gone = ownedSleeper(clock, OwnerScope().token(), woke);
  async_detail::runPostedCalls();
  EXPECT_TRUE(gone.isReady());
  // A long advance would expose a leftover timer; the count stays at 3, the third entry being the
  // sleep that never paused.
  clock.advance(1h);
  EXPECT_EQ(woke.size(), 3u);
}

TEST(SystemClock, ReadsTheSystemTime) {
  SystemClock clock;
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const qint64 now = clock.nowMs();
  EXPECT_GE(now, before);
  EXPECT_LE(now - before, 1000);
  const qint64 m1 = clock.monotonicMs();
  EXPECT_GE(clock.monotonicMs(), m1);
}

TEST(SystemClock, TimersRunOnTheEventLoopAndCancelledOnesDoNot) {
  SystemClock clock;
  int single = 0;
  int cancelled = 0;
  int ticks = 0;
  TimerHandle a = clock.singleShot(1ms, [&] { ++single; });
  TimerHandle b = clock.singleShot(1ms, [&] { ++cancelled; });
  // Cancelled before the event loop gets a chance to run, so it cannot have fired already.
  b.cancel();
  TimerHandle c;
  c = clock.repeating(1ms, [&] {
    if (++ticks == 3) c.cancel();
  });
  std::vector<qint64> woke;
  auto task = sleeper(clock, woke);
  ASSERT_TRUE(test_support::spinUntil([&] { return task.isReady() && ticks == 3 && single == 1; }));
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(a.active());
  EXPECT_FALSE(c.active());
  ASSERT_EQ(woke.size(), 2u);
  EXPECT_GE(woke[1] - woke[0], 0);
}

TEST(SystemClock, AClockDestroyedByItsOwnCallbackStopsEverything) {
  auto clock = std::make_unique<SystemClock>();
  bool fired = false;
  int afterwards = 0;
  TimerHandle other = clock->repeating(1ms, [&] { ++afterwards; });
  TimerHandle last = clock->singleShot(0ms, [&] {
    fired = true;
    // Destroys the clock while one of its own callbacks is still running; the flag is set
    // beforehand.
    clock.reset();
  });
  ASSERT_TRUE(test_support::spinUntil([&] { return fired; }));
  // The repeating timer may have ticked before the clock went, so the count is compared with this
  // snapshot, not with zero.
  const int seen = afterwards;
  // A second clock keeps the loop running for 5 ms, time enough for a surviving 1 ms timer to
  // tick.
  SystemClock witness;
  bool later = false;
  TimerHandle wait = witness.singleShot(5ms, [&] { later = true; });
  ASSERT_TRUE(test_support::spinUntil([&] { return later; }));
  EXPECT_EQ(afterwards, seen);
  EXPECT_FALSE(other.active());
}

}  // namespace

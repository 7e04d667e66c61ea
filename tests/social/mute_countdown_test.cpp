// The mute countdown on fake timers: when it wakes, that it reports the end
// once per end time, and that nothing keeps running once it is gone.
#include <memory>

#include <gtest/gtest.h>

#include <QPointer>

#include "core/clock.h"
#include "info_pages_support.h"
#include "kit/zk_label.h"
#include "social/mute_countdown.h"
#include "social/mute_time.h"

using namespace std::chrono_literals;

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

TEST(MuteTick, WakesEveryHalfMinuteUntilTheLastHourThenEachSecond) {
  struct Case {
    const char* name;
    qint64 until;
    std::optional<qint64> wait;
  };
  const Case cases[] = {
      {"just over the hour mark", kNow + 3'601'000, 20},
      {"a millisecond more", kNow + 3'601'001, 1'001},
      {"ten hours", kNow + 36'000'000, 30'000},
      {"a few seconds", kNow + 5'250, 270},
      {"367 days: forever", kNow + 367LL * 86'400'000, std::nullopt},
      {"no mute", 0, std::nullopt},
      {"a negative time", -5, std::nullopt},
      {"ended", kNow - 1, std::nullopt},
      {"ends now", kNow, std::nullopt},
      // A time in seconds is long past in milliseconds.
      {"seconds", 1'700'000'100, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mute_time::nextTick(c.until, kNow), c.wait);
  }
}

class Countdown : public ::testing::Test {
 protected:
  void SetUp() override { info_pages_test::useLightChinese(); }
  MuteCountdown* make(qint64 until) {
    view = std::make_unique<MuteCountdown>(
        until,
        [this] {
          ++builds;
          return new ZkLabel(mute_time::mutedNote(view ? view->until() : 0, clock.nowMs()));
        },
        [this] { ++ends; }, clock);
    view->show();
    test_support::drainEvents();
    return view.get();
  }
  FakeClock clock{kNow};
  std::unique_ptr<MuteCountdown> view;
  int builds = 0;
  int ends = 0;
};

TEST_F(Countdown, RebuildsWhenTheWordsChangeAndEndsOncePerEndTime) {
  MuteCountdown* v = make(kNow + 3'601'000 + 30'000);
  const int first = builds;
  EXPECT_EQ(clock.pendingTimers(), 1);
  clock.advance(29'999ms);
  EXPECT_EQ(builds, first);
  clock.advance(1ms);
  EXPECT_EQ(builds, first + 1);
  // On the hour mark, then every second.
  clock.advance(20ms);
  EXPECT_EQ(builds, first + 2);
  EXPECT_EQ(clock.pendingTimers(), 1);
  EXPECT_EQ(ends, 0);
  // A short mute: each second, then the end, reported after the call.
  v->setUntil(clock.nowMs() + 2'500);
  clock.advance(520ms);
  EXPECT_EQ(clock.pendingTimers(), 1);
  clock.advance(2'000ms);
  EXPECT_EQ(ends, 0);
  test_support::drainEvents();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(clock.pendingTimers(), 0);
  // The same end time again, as a repaint hands it back: no second report.
  v->setUntil(v->until());
  test_support::drainEvents();
  EXPECT_EQ(ends, 1);
  // A new mute arms it again, and its end is reported after the call.
  v->setUntil(clock.nowMs() + 2'000);
  clock.advance(2'100ms);
  EXPECT_EQ(ends, 1);
  test_support::drainEvents();
  EXPECT_EQ(ends, 2);
}

TEST_F(Countdown, AForeverMuteAndNoMuteSetNoTimer) {
  MuteCountdown* v = make(kNow + 30LL * 365 * 86'400'000);
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_FALSE(v->waiting());
  v->setUntil(0);
  test_support::drainEvents();
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_EQ(ends, 0);
}

TEST_F(Countdown, GoneBeforeItsTimerLeavesNothingRunning) {
  make(kNow + 10'000);
  EXPECT_EQ(clock.pendingTimers(), 1);
  view.reset();
  EXPECT_EQ(clock.pendingTimers(), 0);
  clock.advance(20'000ms);
  test_support::drainEvents();
  EXPECT_EQ(ends, 0);
}

}  // namespace

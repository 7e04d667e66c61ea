// Awaiting on an owner's behalf: the value and the failures of the awaited
// work pass; once the owner went, nothing after the await runs.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/owner_bound.h"

using namespace std::chrono_literals;

namespace {

QCoro::Task<int> later(FakeClock& clock, int value) {
  co_await clock.sleep(10ms);
  co_return value;
}

QCoro::Task<int> failsLater(FakeClock& clock) {
  co_await clock.sleep(10ms);
  throw std::runtime_error("refused");
}

// An owner whose coroutines await through its bound; `still` stands for a
// state the owner may leave before it goes (a removal begun).
struct Owner {
  bool still = true;
  std::vector<std::string> log;
  OwnerBound bound() const {
    return OwnerBound(guard.token(), [this] { return still; });
  }
  AliveGuard guard;
};

// Awaits `value` (or a failure) and logs what runs after; handles the
// awaited work's failures the way families do.
QCoro::Task<int> step(Owner& owner, FakeClock& clock, bool fail) {
  const OwnerBound live = owner.bound();
  Owner* o = &owner;
  try {
    auto working = fail ? failsLater(clock) : later(clock, 7);
    const int got = co_await live(std::move(working));
    o->log.push_back("got " + std::to_string(got));
    co_await live(clock.sleep(10ms));
    o->log.push_back("slept");
    co_return got;
  } catch (const std::exception& e) {
    // The failure arrives whether or not the owner is there.
    if (!live) co_return -2;
    o->log.push_back(std::string("failed: ") + e.what());
  }
  co_return -1;
}

// What a caller outside the owner saw.
struct Seen {
  bool ended = false;
  bool gone = false;
  int value = 0;
  std::string error;
};

QCoro::Task<void> watch(QCoro::Task<int> task, Seen& seen) {
  try {
    seen.value = co_await std::move(task);
  } catch (const OwnerGone&) {
    seen.gone = true;
  } catch (const std::exception& e) {
    seen.error = e.what();
  }
  seen.ended = true;
}

TEST(OwnerBound, PassesValuesAndFailuresWhileTheOwnerHolds) {
  FakeClock clock;
  Owner owner;
  Seen value, failure;
  auto a = watch(step(owner, clock, false), value);
  auto b = watch(step(owner, clock, true), failure);
  clock.advance(10ms);
  clock.advance(10ms);
  EXPECT_EQ(owner.log, (std::vector<std::string>{"got 7", "failed: refused", "slept"}));
  EXPECT_TRUE(value.ended && failure.ended);
  EXPECT_EQ(value.value, 7);
  EXPECT_EQ(failure.value, -1);
  EXPECT_FALSE(value.gone || failure.gone);
}

// The owner goes (or leaves its state) while its work is awaited: nothing
// after that await runs, no failure handler mistakes it for a refusal, and
// a caller outside sees the coroutine end as gone.
TEST(OwnerBound, AnOwnerGoneOrNoLongerHoldingEndsTheCoroutineAtTheAwait) {
  struct Case {
    const char* name;
    bool fail;
    bool drop;  // the owner goes; otherwise it stops holding
    std::chrono::milliseconds when;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases{
      {"gone during the work", false, true, 5ms, {}},
      {"no longer holding during the work", false, false, 5ms, {}},
      {"gone during the second await", false, true, 15ms, {"got 7"}},
      // The awaited work's own failure still reaches its handler.
      {"gone while the work fails", true, true, 5ms, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    auto owner = std::make_unique<Owner>();
    std::vector<std::string>* log = &owner->log;
    std::vector<std::string> kept;
    Seen seen;
    auto running = watch(step(*owner, clock, c.fail), seen);
    clock.advance(c.when);
    if (c.drop) {
      kept = owner->log;
      owner.reset();
      log = &kept;
    } else {
      owner->still = false;
    }
    clock.advance(30ms);
    EXPECT_EQ(*log, c.log);
    EXPECT_TRUE(seen.ended);
    EXPECT_EQ(seen.gone, !c.fail);
    EXPECT_EQ(seen.value, c.fail ? -2 : 0);
  }
}

QCoro::Task<int> outer(Owner& owner, FakeClock& clock) {
  const OwnerBound live = owner.bound();
  Owner* o = &owner;
  const int got = co_await live(step(owner, clock, false));
  o->log.push_back("outer after");
  co_return got + 1;
}

TEST(OwnerBound, ACallerAwaitingAnEndedCoroutineEndsTooAndOrElseReadsItAsTheFallback) {
  FakeClock clock;
  Owner owner;
  Seen seen;
  auto running = watch(owner_bound::orElse(outer(owner, clock), 99), seen);
  clock.advance(15ms);
  owner.still = false;
  clock.advance(10ms);
  EXPECT_EQ(owner.log, (std::vector<std::string>{"got 7"}));
  EXPECT_TRUE(seen.ended);
  EXPECT_FALSE(seen.gone);
  EXPECT_EQ(seen.value, 99);

  owner.still = true;
  owner.log.clear();
  Seen held;
  auto again = watch(owner_bound::orElse(outer(owner, clock), 99), held);
  clock.advance(20ms);
  EXPECT_EQ(owner.log, (std::vector<std::string>{"got 7", "slept", "outer after"}));
  EXPECT_EQ(held.value, 8);
}

TEST(OwnerBound, ChecksBetweenAwaitsEndTheCoroutineLikeAnAwait) {
  Owner owner;
  const OwnerBound live = owner.bound();
  EXPECT_TRUE(live.holds());
  EXPECT_NO_THROW(live.check());
  owner.still = false;
  EXPECT_FALSE(live);
  EXPECT_THROW(live.check(), OwnerGone);
  // The condition is not asked once the owner is gone.
  auto gone = std::make_unique<Owner>();
  const OwnerBound dead = gone->bound();
  gone.reset();
  EXPECT_FALSE(dead.holds());
  EXPECT_FALSE(OwnerBound(AliveToken()).holds());
}

}  // namespace

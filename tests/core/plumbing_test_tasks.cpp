/*
 * Runs coroutine helpers on a fake clock: shared work, job queues, time limits and liveness
 * tokens. A test hands a factory or task to the helper under test, wraps the returned task in
 * `collect` or `collectVoid`, and advances the clock; the wrapper writes the outcome into an
 * `Ended` owned by the test. QCoro tasks start when called, so everything before the first
 * suspension has happened once the call returns, and the rest happens while the clock advances or
 * posted calls run. Dropping a returned task does not stop its coroutine. The log written by
 * `work` records order and times.
 */
#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QString>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "core/clock.h"
#include "core/keyed_queues.h"
#include "core/serial_queue.h"
#include "core/shared_task.h"
#include "core/with_timeout.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// What one awaiter ended with.
template <typename T>
struct Ended {
  // Set last on both paths, so it tells "still waiting" from "ended". A failure leaves `value`
  // empty, and a success leaves `error` empty.
  bool done = false;
  std::optional<T> value;
  std::string error;
};

// Takes the task by value, so the coroutine frame holds it throughout the await, but `out` by
// reference: that Ended must outlive the coroutine and stay at its address. An exception becomes
// text, so tests can compare failures like values.
template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, Ended<T>& out) {
  try {
    out.value = co_await task;
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  out.done = true;
}

// A void task yields nothing to store, so an `Ended<bool>` holding true marks success; after a
// failure the optional stays empty.
QCoro::Task<void> collectVoid(QCoro::Task<void> task, Ended<bool>& out) {
  try {
    co_await task;
    out.value = true;
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  out.done = true;
}

// Work that takes `duration` on the fake clock and ends with `value`, or
// throws `error` when one is given.
QCoro::Task<int> work(FakeClock& clock, std::vector<std::string>& log, std::string name, std::chrono::milliseconds duration,
                      int value, std::string error = {}) {
  // Logged before the first suspension, so this entry exists as soon as the factory has called
  // `work`. The name and error are taken by value because they are read again after the sleep.
  log.push_back("start " + name + "@" + std::to_string(clock.monotonicMs()));
  co_await clock.sleep(duration);
  log.push_back("end " + name + "@" + std::to_string(clock.monotonicMs()));
  // The throw comes after the end entry, so a failed job still shows in the log how long it held
  // its place.
  if (!error.empty()) throw std::runtime_error(error);
  co_return value;
}

// Never suspends, so it has ended by the time the call returns. The result is the count after the
// increment, 1 for the first call, which lets tests read the running order from the values.
QCoro::Task<int> instant(int& calls) {
  ++calls;
  co_return calls;
}

// ---- SharedTask ----

TEST(SharedTask, CallersWhileInFlightShareOneWorkAndTheNextCallStartsAnew) {
  FakeClock clock;
  std::vector<std::string> log;
  SharedTask<int> shared;
  int factoryCalls = 0;
  auto factory = [&] {
    ++factoryCalls;
    return work(clock, log, "w", 100ms, 42);
  };
  // Sized up front because the collectors hold references to the elements; growing the vector
  // later would leave those dangling.
  std::vector<Ended<int>> ended(3);
  auto a = collect(shared.run(factory), ended[0]);
  clock.advance(50ms);
  auto b = collect(shared.run(factory), ended[1]);
  auto c = collect(shared.run(factory), ended[2]);
  EXPECT_EQ(factoryCalls, 1);
  EXPECT_TRUE(shared.running());
  // 50 + 49 = 99 ms, one short of the work's end. The late callers get their answer at 100 as
  // well, not 100 ms after they joined.
  clock.advance(49ms);
  EXPECT_FALSE(ended[0].done);
  clock.advance(1ms);
  for (const auto& e : ended) {
    EXPECT_TRUE(e.done);
    EXPECT_EQ(e.value, 42);
  }
  EXPECT_FALSE(shared.running());

  // With the first work over, this call invokes the factory again. The clock stands at 100, so the
  // second work is logged from 100 to 200.
  Ended<int> later;
  auto d = collect(shared.run(factory), later);
  EXPECT_EQ(factoryCalls, 2);
  clock.advance(100ms);
  EXPECT_EQ(later.value, 42);
  EXPECT_EQ(log, (std::vector<std::string>{"start w@0", "end w@100", "start w@100", "end w@200"}));
}

TEST(SharedTask, FailureReachesEveryAwaiterAndIsNotKept) {
  FakeClock clock;
  std::vector<std::string> log;
  SharedTask<int> shared;
  std::string error = "offline";
  // `error` is captured by reference and copied into `work` on each factory call. Clearing it
  // later therefore changes the next work, not one already started.
  auto factory = [&] { return work(clock, log, "w", 10ms, 7, error); };
  std::vector<Ended<int>> ended(3);
  std::vector<QCoro::Task<void>> awaiters;
  for (auto& e : ended) awaiters.push_back(collect(shared.run(factory), e));
  clock.advance(10ms);
  for (const auto& e : ended) {
    EXPECT_TRUE(e.done);
    EXPECT_FALSE(e.value);
    EXPECT_EQ(e.error, "offline");
  }
  error.clear();
  Ended<int> retry;
  auto r = collect(shared.run(factory), retry);
  clock.advance(10ms);
  EXPECT_EQ(retry.value, 7);
}

TEST(SharedTask, FactoryThatThrowsFailsTheCallAndLeavesNothingInFlight) {
  SharedTask<int> shared;
  Ended<int> ended;
  // This lambda is no coroutine, so it throws before any task exists. The error still has to
  // arrive through the awaited task: had `run` thrown it directly, `collect` would never have been
  // entered to catch it.
  auto t = collect(shared.run([]() -> QCoro::Task<int> { throw std::logic_error("no session"); }), ended);
  EXPECT_TRUE(ended.done);
  EXPECT_EQ(ended.error, "no session");
  EXPECT_FALSE(shared.running());
}

TEST(SharedTask, WorkThatEndsAtOnceIsNotCached) {
  SharedTask<int> shared;
  int calls = 0;
  Ended<int> first;
  Ended<int> second;
  auto a = collect(shared.run([&] { return instant(calls); }), first);
  // The first work ended inside its own `run` call, so there is nothing in flight to join and the
  // factory runs again, giving 2 instead of a repeated 1.
  auto b = collect(shared.run([&] { return instant(calls); }), second);
  EXPECT_EQ(first.value, 1);
  EXPECT_EQ(second.value, 2);
}

QCoro::Task<void> pause(FakeClock& clock, int& started) {
  ++started;
  co_await clock.sleep(5ms);
}

TEST(SharedTask, VoidWorkIsSharedToo) {
  FakeClock clock;
  SharedTask<void> shared;
  int started = 0;
  Ended<bool> a;
  Ended<bool> b;
  auto ta = collectVoid(shared.run([&] { return pause(clock, started); }), a);
  auto tb = collectVoid(shared.run([&] { return pause(clock, started); }), b);
  EXPECT_EQ(started, 1);
  clock.advance(5ms);
  EXPECT_TRUE(a.value && b.value);
}

TEST(SharedTask, AwaitersAndTheSharedTaskMayGoAwayEarly) {
  FakeClock clock;
  std::vector<std::string> log;
  auto shared = std::make_unique<SharedTask<int>>();
  auto factory = [&] { return work(clock, log, "w", 10ms, 5); };
  Ended<int> kept;
  {
    // A caller that gives up: its task object is dropped while waiting.
    auto abandoned = shared->run(factory);
  }
  // Joins the work begun for the abandoned caller. The two log entries checked at the end are one
  // start and one end: giving up neither stopped the work nor caused a second one.
  auto k = collect(shared->run(factory), kept);
  // Destroyed at 0 ms with the work due at 10, so the result must reach the remaining awaiter
  // without the SharedTask object.
  shared.reset();
  clock.advance(10ms);
  EXPECT_EQ(kept.value, 5);
  EXPECT_EQ(log.size(), 2u);
}

// A coroutine lambda's captures live in the closure object, not in the coroutine frame. The
// closure passed here is a temporary that dies with the statement, while `name` is read 5 ms
// later, so `run` has to keep a closure of its own until the work ends.
TEST(SharedTask, CoroutineLambdaCapturesLiveUntilTheWorkEnds) {
  FakeClock clock;
  SharedTask<QString> shared;
  Ended<QString> ended;
  // The name's text lives on the heap, so a dangling read shows.
  auto t = collect(shared.run([&clock, name = QString::fromLatin1("peer-1")]() -> QCoro::Task<QString> {
    co_await clock.sleep(5ms);
    co_return name + QStringLiteral(" ready");  // the lambda is long gone from the caller
  }),
                   ended);
  clock.advance(5ms);
  EXPECT_EQ(ended.value, QStringLiteral("peer-1 ready"));
}

// A bare coroutine whose frame the test can destroy while it is suspended,
// as a generator's owner would.
struct Bare {
  struct promise_type {
    Bare get_return_object() { return Bare{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    // The body runs at once up to its first await, so the waiter is already in place when
    // `waitBare` returns.
    std::suspend_never initial_suspend() noexcept { return {}; }
    // Stopping at the end keeps the frame allocated, which is what makes `done()` legal to ask
    // afterwards. The frame must then be destroyed by hand.
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  // A plain handle with no destructor behind it: the test has to destroy each frame exactly once,
  // and copies of Bare share the same frame.
  std::coroutine_handle<promise_type> handle;
};

// The waiter is a temporary of the await expression and lives in the frame across the suspension,
// so destroying the frame also runs the waiter's destructor.
Bare waitBare(std::shared_ptr<async_detail::Outcome<int>> outcome, std::vector<int>& got) {
  got.push_back(co_await async_detail::OutcomeWaiter<int, false>(std::move(outcome)));
}

TEST(SharedTask, AWaiterWhoseFrameIsDestroyedIsNeverResumed) {
  auto outcome = std::make_shared<async_detail::Outcome<int>>();
  std::vector<int> got;
  Bare gone = waitBare(outcome, got);
  Bare stays = waitBare(outcome, got);
  gone.handle.destroy();
  outcome->succeed(3);
  // Nobody resumes inside the settling call.
  EXPECT_TRUE(got.empty());
  async_detail::runPostedCalls();
  EXPECT_EQ(got, std::vector<int>{3});
  EXPECT_TRUE(stays.handle.done());
  stays.handle.destroy();
}

// ---- SerialQueue ----

TEST(SerialQueue, JobsRunOneAtATimeInOrderEvenAfterAFailure) {
  // Traced on the clock: a runs 0 to 30, b runs 30 to 40 and fails, c refuses without taking time,
  // and d runs 40 to 60. Neither kind of failure may stall the queue.
  FakeClock clock;
  std::vector<std::string> log;
  SerialQueue queue;
  std::vector<Ended<int>> ended(4);
  std::vector<QCoro::Task<void>> awaiters;
  awaiters.push_back(collect(queue.enqueue([&] { return work(clock, log, "a", 30ms, 1); }), ended[0]));
  awaiters.push_back(collect(queue.enqueue([&] { return work(clock, log, "b", 10ms, 2, "b failed"); }), ended[1]));
  awaiters.push_back(
      collect(queue.enqueue([]() -> QCoro::Task<int> { throw std::runtime_error("c refused"); }), ended[2]));
  awaiters.push_back(collect(queue.enqueue([&] { return work(clock, log, "d", 20ms, 4); }), ended[3]));
  // Job a started inside its `enqueue` call and is not counted; b, c and d are waiting.
  EXPECT_EQ(queue.pending(), 3);
  clock.advance(100ms);
  EXPECT_EQ(log, (std::vector<std::string>{"start a@0", "end a@30", "start b@30", "end b@40", "start d@40", "end d@60"}));
  EXPECT_EQ(ended[0].value, 1);
  EXPECT_EQ(ended[1].error, "b failed");
  EXPECT_EQ(ended[2].error, "c refused");
  EXPECT_EQ(ended[3].value, 4);
  EXPECT_FALSE(queue.busy());
}

QCoro::Task<void> thenEnqueue(QCoro::Task<int> first, SerialQueue& queue, FakeClock& clock, std::vector<std::string>& log,
                              Ended<int>& out) {
  co_await first;
  // Runs when a's result arrives at 5 ms, with b already waiting. So b takes 5 to 10 and c 10 to
  // 15; the lambda's references stay valid because this frame is suspended until c ends.
  co_await collect(queue.enqueue([&] { return work(clock, log, "c", 5ms, 3); }), out);
}

TEST(SerialQueue, AJobEnqueuedByAnAwaiterWaitsBehindThoseAlreadyQueued) {
  FakeClock clock;
  std::vector<std::string> log;
  SerialQueue queue;
  Ended<int> b;
  Ended<int> c;
  auto first = thenEnqueue(queue.enqueue([&] { return work(clock, log, "a", 5ms, 1); }), queue, clock, log, c);
  auto second = collect(queue.enqueue([&] { return work(clock, log, "b", 5ms, 2); }), b);
  clock.advance(50ms);
  EXPECT_EQ(log, (std::vector<std::string>{"start a@0", "end a@5", "start b@5", "end b@10", "start c@10", "end c@15"}));
  EXPECT_EQ(c.value, 3);
}

TEST(SerialQueue, QueuedJobsThatEndAtOnceRunInOrderWithoutNesting) {
  FakeClock clock;
  std::vector<std::string> log;
  SerialQueue queue;
  int calls = 0;
  // Deep enough to overflow the stack if each job's end started the next
  // one a frame deeper.
  constexpr int kJobs = 20000;
  Ended<int> head;
  // Keeps the queue busy until 5 ms so that the instant jobs pile up behind it; without it each
  // would run inside its own `enqueue` call.
  auto h = collect(queue.enqueue([&] { return work(clock, log, "head", 5ms, 0); }), head);
  std::vector<Ended<int>> ended(kJobs);
  for (int i = 0; i < kJobs; ++i) collect(queue.enqueue([&] { return instant(calls); }), ended[i]);
  EXPECT_EQ(calls, 0);
  clock.advance(5ms);
  ASSERT_EQ(calls, kJobs);
  // Job i must return i + 1, which proves the order as well as the count. ASSERT stops at the
  // first mismatch instead of reporting thousands.
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(ended[i].value, i + 1);
  EXPECT_FALSE(queue.busy());
}

TEST(SerialQueue, CoroutineLambdaCapturesLiveUntilTheJobEnds) {
  FakeClock clock;
  SerialQueue queue;
  Ended<QString> first;
  Ended<QString> second;
  // Both `name` and the closure are gone when an iteration ends. The second job's closure must
  // outlast 5 ms of waiting and then 5 ms of running, hence the 10 ms advance.
  for (auto* out : {&first, &second}) {
    const QString name = QString::fromLatin1(out == &first ? "a" : "b");  // heap data, so a dangling read shows
    collect(queue.enqueue([&clock, name]() -> QCoro::Task<QString> {
      co_await clock.sleep(5ms);
      co_return name + name;
    }),
            *out);
  }
  clock.advance(10ms);
  EXPECT_EQ(first.value, QStringLiteral("aa"));
  EXPECT_EQ(second.value, QStringLiteral("bb"));
}

// ---- KeyedQueues ----

TEST(KeyedQueues, AKeysJobsRunInOrderOtherKeysSideBySideAndAnIdleKeysQueueIsFreed) {
  FakeClock clock;
  std::vector<std::string> log;
  KeyedQueues queues;
  std::vector<Ended<int>> ended(5);
  std::vector<QCoro::Task<void>> awaiters;
  awaiters.push_back(collect(queues.enqueue("g1", [&] { return work(clock, log, "a", 10ms, 1, "a failed"); }), ended[0]));
  awaiters.push_back(collect(queues.enqueue("g1", [&] { return work(clock, log, "b", 10ms, 2); }), ended[1]));
  awaiters.push_back(collect(queues.enqueue("g2", [&] { return work(clock, log, "c", 5ms, 3); }), ended[2]));
  // Counts keys with work, not jobs: three jobs on two keys.
  EXPECT_EQ(queues.size(), 2);
  clock.advance(5ms);
  EXPECT_EQ(queues.size(), 1) << "g2 is idle";
  clock.advance(10ms);
  // Enqueued while b runs: waits behind it on the same queue.
  awaiters.push_back(collect(queues.enqueue("g1", [&] { return work(clock, log, "d", 10ms, 4); }), ended[3]));
  clock.advance(50ms);
  EXPECT_EQ(log, (std::vector<std::string>{"start a@0", "start c@0", "end c@5", "end a@10", "start b@10", "end b@20",
                                           "start d@20", "end d@30"}));
  EXPECT_EQ(ended[0].error, "a failed");
  EXPECT_EQ(ended[3].value, 4);
  EXPECT_EQ(queues.size(), 0) << "however the jobs ended";

  // A freed key starts afresh, at once.
  awaiters.push_back(collect(queues.enqueue("g1", [&] { return work(clock, log, "e", 10ms, 5); }), ended[4]));
  // The clock stands at 5 + 10 + 50 = 65. The entry is there without another advance because an
  // idle key has nothing to wait behind.
  EXPECT_EQ(log.back(), "start e@65");
  clock.advance(10ms);
  EXPECT_EQ(ended[4].value, 5);
  EXPECT_EQ(queues.size(), 0);
}

TEST(SerialQueue, DestroyingTheQueueCancelsWaitingJobsUnrunAndLetsTheRunningOneFinish) {
  FakeClock clock;
  std::vector<std::string> log;
  auto queue = std::make_unique<SerialQueue>();
  std::vector<Ended<int>> ended(3);
  std::vector<QCoro::Task<void>> awaiters;
  awaiters.push_back(collect(queue->enqueue([&] { return work(clock, log, "a", 10ms, 1); }), ended[0]));
  awaiters.push_back(collect(queue->enqueue([&] { return work(clock, log, "b", 10ms, 2); }), ended[1]));
  awaiters.push_back(collect(queue->enqueue([&] { return work(clock, log, "c", 10ms, 3); }), ended[2]));
  queue.reset();
  // Not inside the destructor: only once the event loop turns.
  EXPECT_FALSE(ended[1].done);
  test_support::drainEvents();
  EXPECT_EQ(ended[1].error, QueueCancelled().what());
  EXPECT_EQ(ended[2].error, QueueCancelled().what());
  // Job a still ends at 10 ms although its queue is gone. The log has no entry for b or c, so
  // their factories were never called.
  clock.advance(50ms);
  EXPECT_EQ(ended[0].value, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"start a@0", "end a@10"}));
}

// ---- withTimeout ----

TEST(WithTimeout, EndsWithTheTaskOrTimesOutExactlyAtTheLimit) {
  struct Case {
    const char* name;
    std::chrono::milliseconds taskTakes;
    std::string taskError;
    std::chrono::milliseconds limit;
    qint64 endsAt;
    std::optional<int> value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"task first", 40ms, {}, 100ms, 40, 9, {}},
      {"task fails first", 40ms, "refused", 100ms, 40, {}, "refused"},
      {"limit first", 150ms, {}, 100ms, 100, {}, TimeoutError().what()},
      {"late failure dropped", 150ms, "refused", 100ms, 100, {}, TimeoutError().what()},
      {"zero limit", 1ms, {}, 0ms, 0, {}, TimeoutError().what()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    std::vector<std::string> log;
    Ended<int> ended;
    auto t = collect(withTimeout(work(clock, log, "w", c.taskTakes, 9, c.taskError), c.limit, clock), ended);
    if (c.endsAt > 0) {
      // Stops one millisecond early, at 39 for a task of 40, and then takes the last step, so
      // ending too soon and ending too late both fail the test.
      clock.advance(std::chrono::milliseconds(c.endsAt - 1));
      EXPECT_FALSE(ended.done);
      clock.advance(1ms);
    } else {
      // A zero limit does not end the await inside the call when the task is still running;
      // advancing by 0 ms lets the timer that is already due fire.
      EXPECT_FALSE(ended.done);
      clock.advance(0ms);
    }
    EXPECT_TRUE(ended.done);
    EXPECT_EQ(ended.value, c.value);
    EXPECT_EQ(ended.error, c.error);
    // The loser is cleaned up: the late task ends harmlessly, no timer stays.
    clock.advance(1s);
    EXPECT_EQ(clock.pendingTimers(), 0);
    // The 150 ms tasks have ended by now, and neither their 9 nor their error may replace the
    // timeout.
    EXPECT_EQ(ended.value, c.value);
  }
}

TEST(WithTimeout, ATaskAlreadyEndedWinsEvenAZeroLimit) {
  FakeClock clock;
  int calls = 0;
  Ended<int> ended;
  auto t = collect(withTimeout(instant(calls), 0ms, clock), ended);
  EXPECT_EQ(ended.value, 1);
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(WithTimeout, VoidTasksAndACallerThatGivesUp) {
  FakeClock clock;
  int started = 0;
  Ended<bool> ended;
  auto t = collectVoid(withTimeout(pause(clock, started), 3ms, clock), ended);
  {
    // This task is dropped at the end of the block while both its work and its limit are pending.
    // It still counts as a start and must leave no timer behind.
    auto abandoned = withTimeout(pause(clock, started), 3ms, clock);
  }
  clock.advance(3ms);
  EXPECT_TRUE(ended.done);
  EXPECT_EQ(ended.error, TimeoutError().what());
  clock.advance(10ms);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(clock.pendingTimers(), 0);
}

// ---- AliveGuard ----

struct Owner {
  explicit Owner(FakeClock& c) : clock(c) {}
  QCoro::Task<void> refresh(std::vector<std::string>& log) {
    // Taken before the first suspension, while the owner surely exists. After the sleep `this` may
    // dangle, so the token, a local in the frame, must be checked before any member such as `name`
    // is read.
    AliveToken alive = guard.token();
    co_await clock.sleep(10ms);
    if (!alive) {
      log.push_back("owner gone");
      co_return;
    }
    log.push_back("refreshed " + name);
  }
  FakeClock& clock;
  std::string name = "owner";
  AliveGuard guard;
};

TEST(AliveGuard, TokensReadDeadOnceTheOwnerIsGone) {
  EXPECT_FALSE(AliveToken().alive());
  FakeClock clock;
  std::vector<std::string> log;
  auto kept = std::make_unique<Owner>(clock);
  auto dropped = std::make_unique<Owner>(clock);
  auto a = kept->refresh(log);
  auto b = dropped->refresh(log);
  const AliveToken token = dropped->guard.token();
  EXPECT_TRUE(token.alive());
  // Destroyed while `b` is suspended inside its member function. The next advance resumes both
  // coroutines, and this one must leave through the token check.
  dropped.reset();
  EXPECT_FALSE(token);
  clock.advance(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"refreshed owner", "owner gone"}));
}

}  // namespace

// Owner scopes: which tokens are alive, which abort actions run when, and
// work awaited within a scope.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/owner_scope.h"
#include "core/within_scope.h"
#include "test_support.h"

namespace {

TEST(OwnerScope, TokensLiveUntilTheirOwnerCancelsOrGoes) {
  const ScopeToken nobody;
  EXPECT_TRUE(nobody.alive());
  EXPECT_FALSE(nobody.owned());
  EXPECT_NO_THROW(nobody.check());

  auto scope = std::make_unique<OwnerScope>();
  const ScopeToken first = scope->token();
  const ScopeToken copy = first;
  EXPECT_TRUE(first.owned());
  EXPECT_TRUE(first.alive());

  scope->cancel();
  EXPECT_FALSE(first.alive());
  EXPECT_FALSE(copy.alive());
  EXPECT_THROW(first.check(), ScopeCancelled);
  // Work started after a cancel is alive again until the next one.
  const ScopeToken second = scope->token();
  EXPECT_TRUE(second.alive());

  scope.reset();
  EXPECT_FALSE(second.alive());
  EXPECT_THROW(second.check(), ScopeCancelled);
  EXPECT_TRUE(nobody.alive());
}

TEST(OwnerScope, HeldHooksRunOnceAndDroppedOnesNever) {
  std::vector<int> ran;
  auto scope = std::make_unique<OwnerScope>();
  ScopeHook one = scope->token().onCancel([&] { ran.push_back(1); });
  ScopeHook two = scope->token().onCancel([&] { ran.push_back(2); });
  std::optional<ScopeHook> three(scope->token().onCancel([&] { ran.push_back(3); }));
  EXPECT_EQ(scope->running(), 3);

  two = ScopeHook();  // that request ended
  ScopeHook moved = std::move(one);
  EXPECT_EQ(scope->running(), 2);
  scope->cancel();
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  EXPECT_EQ(scope->running(), 0);
  three.reset();  // released after it ran: nothing left to drop
  scope->cancel();
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));

  // A dead token registers nothing; the owner's end runs what is held.
  const ScopeToken dead = ScopeToken(scope->token());
  scope->cancel();
  ScopeHook none = dead.onCancel([&] { ran.push_back(4); });
  ScopeHook last = scope->token().onCancel([&] { ran.push_back(5); });
  EXPECT_EQ(scope->running(), 1);
  scope.reset();
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 5}));
}

// An abort may end other requests of the same owner at once (a reply that
// finishes pulls its siblings down), and a request may start under the
// new token from inside an abort: neither may see an abort meant for them.
TEST(OwnerScope, AnAbortThatEndsOrStartsRequestsAffectsOnlyWhatItShould) {
  OwnerScope scope;
  std::vector<int> ran;
  std::optional<ScopeHook> sibling;
  std::optional<ScopeHook> restarted;
  ScopeHook first = scope.token().onCancel([&] {
    ran.push_back(1);
    sibling.reset();
    restarted.emplace(scope.token().onCancel([&] { ran.push_back(3); }));
  });
  sibling.emplace(scope.token().onCancel([&] { ran.push_back(2); }));

  scope.cancel();
  EXPECT_EQ(ran, (std::vector<int>{1}));
  EXPECT_EQ(scope.running(), 1);  // the restarted request, still running
  scope.cancel();
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

}  // namespace

namespace {

using namespace std::chrono_literals;

QCoro::Task<int> answerAfter(FakeClock& clock, int value) {
  co_await clock.sleep(10ms);
  co_return value;
}

QCoro::Task<int> refuseAfter(FakeClock& clock) {
  co_await clock.sleep(10ms);
  throw std::runtime_error("refused");
}

QCoro::Task<void> pauseFor(FakeClock& clock) { co_await clock.sleep(10ms); }

// How an await within a scope ended.
struct Ended {
  bool done = false;
  bool cancelled = false;
  int value = 0;
  std::string error;
};

template <typename T>
QCoro::Task<void> watch(QCoro::Task<T> task, Ended& ended) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      ended.value = co_await std::move(task);
    }
  } catch (const ScopeCancelled&) {
    ended.cancelled = true;
  } catch (const std::exception& e) {
    ended.error = e.what();
  }
  ended.done = true;
}

// Work that knows nothing of the owner: its answer passes while the owner
// is there, and once the owner goes the awaiter ends at once though the
// work never answers.
TEST(OwnerScope, WorkAwaitedWithinAScopeEndsWhenTheScopeDoes) {
  FakeClock clock;
  auto scope = std::make_unique<OwnerScope>();
  Ended value, refused, paused, cut, late, dead;
  auto a = watch(within(answerAfter(clock, 7), scope->token()), value);
  auto b = watch(within(refuseAfter(clock), scope->token()), refused);
  auto c = watch(within(pauseFor(clock), scope->token()), paused);
  clock.advance(10ms);
  test_support::drainEvents();
  EXPECT_TRUE(value.done && refused.done && paused.done);
  EXPECT_EQ(value.value, 7);
  EXPECT_EQ(refused.error, "refused");
  EXPECT_FALSE(value.cancelled || refused.cancelled || paused.cancelled);

  auto d = watch(within(answerAfter(clock, 8), scope->token()), cut);
  auto e = watch(within(pauseFor(clock), scope->token()), late);
  scope->cancel();
  test_support::drainEvents();
  EXPECT_TRUE(cut.cancelled && late.cancelled) << "the awaiter does not wait for the work";

  const ScopeToken gone = scope->token();
  scope.reset();
  auto f = watch(within(answerAfter(clock, 9), gone), dead);
  test_support::drainEvents();
  EXPECT_TRUE(dead.cancelled);
  // The work runs on; its answer reaches nobody.
  clock.advance(10ms);
  test_support::drainEvents();
  EXPECT_EQ(cut.value, 0);
  EXPECT_EQ(dead.value, 0);
}

}  // namespace

// Owner scopes: which tokens are alive, and which abort actions run when.
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/owner_scope.h"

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

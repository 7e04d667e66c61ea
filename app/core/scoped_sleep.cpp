/*
 * Suspends a coroutine until its timer fires or its scope is cancelled, whichever completes the
 * shared outcome first.
 */
#include "core/scoped_sleep.h"

#include <memory>

#include "core/shared_task.h"

QCoro::Task<void> sleepWithin(TimerSource& timers, std::chrono::milliseconds delay, ScopeToken scope) {
  // A scope already cancelled starts no timer.
  if (!scope.alive()) co_return;
  auto done = std::make_shared<async_detail::Outcome<void>>();
  const TimerHandle timer = timers.singleShot(delay, [done] { done->succeed(); });
  const ScopeHook hook = scope.onCancel([done] { done->succeed(); });
  co_await async_detail::awaitOutcome<void, false>(done);
}

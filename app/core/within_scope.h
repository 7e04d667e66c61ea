#pragma once

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/owner_scope.h"
#include "core/shared_task.h"

// Ends with `task`'s result, or with ScopeCancelled as soon as `scope` is
// cancelled or its owner goes. Work that knows nothing of the owner (a
// worker's decode, a host's step, a joined request) would otherwise keep
// its awaiter waiting, maybe for ever, and let it go on into the owner once
// the work answered. The task itself runs on and its answer is dropped.
template <typename T>
QCoro::Task<T> within(QCoro::Task<T> task, ScopeToken scope) {
  auto outcome = std::make_shared<async_detail::Outcome<T>>();
  const ScopeHook hook = scope.onCancel([weak = std::weak_ptr<async_detail::Outcome<T>>(outcome)] {
    if (auto pending = weak.lock()) pending->fail(std::make_exception_ptr(ScopeCancelled()));
  });
  async_detail::settleFrom(outcome, std::move(task));
  if (!scope.alive()) outcome->fail(std::make_exception_ptr(ScopeCancelled()));
  if constexpr (std::is_void_v<T>) {
    co_await async_detail::OutcomeWaiter<T, true>(std::move(outcome));
    scope.check();
  } else {
    T value = co_await async_detail::OutcomeWaiter<T, true>(std::move(outcome));
    scope.check();
    co_return value;
  }
}

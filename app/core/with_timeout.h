#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/shared_task.h"

// What withTimeout throws when the time is up.
class TimeoutError : public std::runtime_error {
 public:
  TimeoutError() : std::runtime_error("timed out") {}
};

// Ends with `task`'s value or exception, or throws TimeoutError once
// `limit` has passed on `timers`, whichever comes first.
//
//   auto ack = co_await withTimeout(waitForAck(id), 8s, _timers);
//
// A timed-out task is not interrupted (QCoro tasks cannot be): it runs to
// its end and its late value or exception is dropped. Like every coroutine
// it must re-check its owner after each co_await. A limit of zero or less
// still lets a task that has already ended win; otherwise the timeout comes
// from the timer source, never synchronously.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit, TimerSource& timers = systemClock()) {
  auto outcome = std::make_shared<async_detail::Outcome<T>>();
  // The timer holds the outcome weakly: once the caller and the task are
  // both done with it, it is gone and a late timer does nothing.
  TimerHandle deadline = timers.singleShot(limit, [weak = std::weak_ptr<async_detail::Outcome<T>>(outcome)] {
    if (auto pending = weak.lock()) pending->fail(std::make_exception_ptr(TimeoutError()));
  });
  async_detail::settleFrom(outcome, std::move(task));
  // The deadline lives in this frame and is cancelled when the frame ends.
  if constexpr (std::is_void_v<T>) {
    co_await async_detail::OutcomeWaiter<T, true>(std::move(outcome));
  } else {
    co_return co_await async_detail::OutcomeWaiter<T, true>(std::move(outcome));
  }
}

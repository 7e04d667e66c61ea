#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"

// A coroutine that awaits on behalf of an owner must not go on once the
// owner went: re-checking a token after every co_await is easy to forget
// once, and one forgotten check is a use after free. An `OwnerBound` taken
// at the coroutine's start does the check inside the await itself:
//
//   QCoro::Task<> Family::post(QString text) {
//     const OwnerBound live = owner.bound();
//     auto sending = api.send(text);
//     const Sent sent = co_await live(std::move(sending));  // ends here once the owner went
//     ...
//   }
//
// When the owner is gone (or its `still` condition no longer holds) once
// the awaited work ends, the await throws `OwnerGone`: the rest of the
// coroutine never runs, and the coroutine's own task ends with it. A task
// nobody awaits drops it; a coroutine awaiting that task through its own
// `OwnerBound` ends too. Code outside the owner that awaits one of its
// coroutines for a value takes `owner_bound::orElse`.
//
// What the awaited work throws reaches the coroutine unchanged, whether or
// not the owner is still there: its handlers decide as before.
// UI thread only.

// Not a std::exception: a handler for the awaited request's failures must
// not mistake the owner's end for one (and toast it, retry, or save). A
// `catch (...)` around a bound await must rethrow it.
struct OwnerGone {};

namespace owner_bound_detail {

// What `co_await` on an `Awaitable` gives inside a QCoro task.
template <typename Awaitable>
using Awaited = QCoro::detail::awaitable_return_type_t<decltype(
    std::declval<QCoro::detail::TaskPromiseBase&>().await_transform(std::declval<Awaitable>()))>;

}  // namespace owner_bound_detail

class OwnerBound {
 public:
  // Holds while `alive` does and, when given, while `still()` answers true;
  // `still` is asked only while the owner is alive.
  explicit OwnerBound(AliveToken alive, std::function<bool()> still = {})
      : _alive(std::move(alive)), _still(std::move(still)) {}

  bool holds() const { return _alive.alive() && (!_still || _still()); }
  explicit operator bool() const { return holds(); }
  // For the checks between awaits (a loop's turn): ends the coroutine.
  void check() const {
    if (!holds()) throw OwnerGone{};
  }

  // Awaits `awaitable` (taken by value: it lives in this await's frame)
  // and hands back its value once the owner still holds.
  template <typename Awaitable>
  auto operator()(Awaitable awaitable) const {
    using Value = owner_bound_detail::Awaited<Awaitable>;
    return awaitFor<Value>(*this, std::move(awaitable));
  }

 private:
  template <typename Value, typename Awaitable>
  static QCoro::Task<Value> awaitFor(OwnerBound self, Awaitable awaitable) {
    if constexpr (std::is_void_v<Value>) {
      co_await std::move(awaitable);
      self.check();
    } else {
      Value value = co_await std::move(awaitable);
      self.check();
      co_return value;
    }
  }

  AliveToken _alive;
  std::function<bool()> _still;
};

namespace owner_bound {

// Awaits an owner's coroutine from outside the owner: its ending because
// the owner went reads as `fallback`, what it answered before as itself.
template <typename T>
QCoro::Task<T> orElse(QCoro::Task<T> task, T fallback) {
  try {
    T value = co_await std::move(task);
    co_return value;
  } catch (const OwnerGone&) {
  }
  co_return fallback;
}

// The same for a coroutine whose callers outside expect it to end quietly
// when the owner went, as it did before it awaited through a bound: a void
// one simply ends, one with a value answers `T{}`.
inline QCoro::Task<void> quietly(QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (const OwnerGone&) {
  }
}

template <typename T>
QCoro::Task<T> quietly(QCoro::Task<T> task) {
  auto settling = orElse(std::move(task), T{});
  T value = co_await std::move(settling);
  co_return value;
}

}  // namespace owner_bound

#pragma once

#include <algorithm>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <QtGlobal>

#include <qcoro/qcorotask.h>

// A pending result many coroutines can wait for: the building block of
// SharedTask, SerialQueue and withTimeout.
namespace async_detail {

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Queues `call` on the UI thread's event loop; false when there is no
// application object to run it.
bool postToEventLoop(std::function<void()> call);
// Runs the queued calls now, as the event loop would next (the fake clock
// between timers, tests after a fake socket's signal).
void runPostedCalls();

// One suspended coroutine in an outcome's list.
struct WaiterNode {
  std::coroutine_handle<> waiting;
  bool queued = false;
};

// Settles once, with a value or an exception; whatever comes later is
// dropped. Settling never resumes anyone inside the settling call: it posts
// the resumption of the waiting coroutines to the event loop, where they
// run in the order they began to wait. Whoever settles (a socket's signal
// handler, a timer, a page answering) may therefore rely on itself still
// existing after the call, whatever the waiters then do. Without an
// application object (no event loop) waiters resume at once.
// UI thread only; always held by std::shared_ptr.
template <typename T>
class Outcome : public std::enable_shared_from_this<Outcome<T>> {
 public:
  bool settled() const { return _settled; }
  bool failed() const { return _error != nullptr; }
  // Settled and no earlier waiter still to be resumed: a new waiter may
  // take the result without suspending.
  bool ready() const { return _settled && !_resuming; }

  template <typename... Value>
  bool succeed(Value&&... value) {
    if (_settled) return false;
    _value.emplace(std::forward<Value>(value)...);
    settle();
    return true;
  }

  bool fail(std::exception_ptr error) {
    if (_settled) return false;
    _error = std::move(error);
    settle();
    return true;
  }

  // For the waiters.
  void enqueue(WaiterNode* node) {
    node->queued = true;
    _waiters.push_back(node);
  }
  void unlink(WaiterNode* node) {
    _waiters.erase(std::remove(_waiters.begin(), _waiters.end(), node), _waiters.end());
    node->queued = false;
  }
  // Rethrows the failure; else the value, copied or moved out.
  template <bool Take>
  T result() {
    if (_error) std::rethrow_exception(_error);
    if constexpr (!std::is_void_v<T>) {
      if constexpr (Take) {
        return std::move(*_value);
      } else {
        return *_value;
      }
    }
  }

 private:
  void settle() {
    _settled = true;
    if (_waiters.empty()) return;
    _resuming = true;
    // The posted call holds the outcome: the last other reference may go
    // before the event loop gets to it.
    if (!postToEventLoop([keep = this->shared_from_this()] { keep->resumeWaiters(); })) resumeWaiters();
  }

  void resumeWaiters() {
    // One at a time from the front: a resumed coroutine may destroy waiters
    // still in the list, which then unlink themselves, or start waiting
    // here itself, which puts it at the back.
    while (!_waiters.empty()) {
      WaiterNode* node = _waiters.front();
      _waiters.erase(_waiters.begin());
      node->queued = false;
      node->waiting.resume();
    }
    _resuming = false;
  }

  bool _settled = false;
  bool _resuming = false;
  std::optional<Stored<T>> _value;
  std::exception_ptr _error;
  std::vector<WaiterNode*> _waiters;
};

// `co_await OutcomeWaiter<T, Take>(outcome)`. Take moves the value out, for
// an outcome with a single waiter; otherwise each waiter gets a copy. A
// waiter destroyed while suspended (its coroutine frame destroyed) leaves
// the list, so settling never resumes a dead frame.
template <typename T, bool Take>
class OutcomeWaiter : private WaiterNode {
 public:
  explicit OutcomeWaiter(std::shared_ptr<Outcome<T>> outcome) : _outcome(std::move(outcome)) {}
  // The coroutine machinery may move a waiter before it suspends; once
  // queued it stays put.
  OutcomeWaiter(OutcomeWaiter&& other) noexcept : WaiterNode(), _outcome(other._outcome) { Q_ASSERT(!other.queued); }
  OutcomeWaiter& operator=(OutcomeWaiter&&) = delete;
  ~OutcomeWaiter() {
    if (queued) _outcome->unlink(this);
  }

  bool await_ready() const noexcept { return _outcome->ready(); }
  void await_suspend(std::coroutine_handle<> handle) {
    waiting = handle;
    _outcome->enqueue(this);
  }
  T await_resume() { return _outcome->template result<Take>(); }

 private:
  std::shared_ptr<Outcome<T>> _outcome;
};

// A coroutine that ends with the outcome.
template <typename T, bool Take>
QCoro::Task<T> awaitOutcome(std::shared_ptr<Outcome<T>> outcome) {
  if constexpr (std::is_void_v<T>) {
    co_await OutcomeWaiter<T, Take>(std::move(outcome));
  } else {
    co_return co_await OutcomeWaiter<T, Take>(std::move(outcome));
  }
}

// Settles `outcome` with what `work` ends with. Detached: the caller drops
// the returned task and the frame frees itself when `work` ends.
template <typename T>
QCoro::Task<void> settleFrom(std::shared_ptr<Outcome<T>> outcome, QCoro::Task<T> work) {
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await work;
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      outcome->fail(error);
    } else {
      outcome->succeed();
    }
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await work);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      outcome->fail(error);
    } else {
      outcome->succeed(std::move(*value));
    }
  }
}

// Starts the work `factory` makes and settles `outcome` with it, also when
// the factory itself throws. The factory is kept in this frame until the
// work ends, so a coroutine lambda's captures stay valid while it runs. The
// returned task ends after the outcome has settled and its waiters have run
// up to their next suspension; callers that need not know may drop it.
template <typename T, typename Factory>
QCoro::Task<void> start(std::shared_ptr<Outcome<T>> outcome, Factory factory) {
  std::optional<QCoro::Task<T>> work;
  try {
    work.emplace(std::invoke(factory));
  } catch (...) {
    outcome->fail(std::current_exception());
  }
  if (work) co_await settleFrom(std::move(outcome), std::move(*work));
}

template <typename Factory>
using FactoryResult = typename std::invoke_result_t<Factory&>::value_type;

}  // namespace async_detail

// One piece of work shared by everyone who asks while it runs: one connect,
// one sync, one sign-in chain.
//
//   SharedTask<bool> _connecting;
//   QCoro::Task<bool> connect() {
//     return _connecting.run([this] { return openSocket(); });
//   }
//
// The first `run` calls the factory and starts the work; every `run` while
// it is in flight awaits the same result without calling its factory, and
// gets a copy of the value, or the same exception when the work fails
// (also when the factory throws). Once the work has ended, the next `run`
// starts anew: results are not cached.
//
// The work belongs to nobody in particular: awaiters that give up (drop
// their task) or a SharedTask destroyed mid-way leave it running to its
// end, and its result then goes to whoever still waits. The work must
// re-check its own owner after each co_await (see alive_guard.h).
// UI thread only. T needs a copy (or is void).
template <typename T>
class SharedTask {
 public:
  SharedTask() = default;
  SharedTask(const SharedTask&) = delete;
  SharedTask& operator=(const SharedTask&) = delete;
  SharedTask(SharedTask&&) noexcept = default;
  SharedTask& operator=(SharedTask&&) noexcept = default;

  // `factory()` returns QCoro::Task<T>; it is called only when no work is
  // in flight, and kept until that work ends (a coroutine lambda may use
  // its captures after its first co_await).
  template <typename Factory>
  QCoro::Task<T> run(Factory factory) {
    static_assert(std::is_same_v<std::invoke_result_t<Factory&>, QCoro::Task<T>>,
                  "the factory must return QCoro::Task<T>");
    if (!running()) {
      _current = std::make_shared<async_detail::Outcome<T>>();
      async_detail::start(_current, std::move(factory));
    }
    return async_detail::awaitOutcome<T, false>(_current);
  }

  bool running() const { return _current && !_current->settled(); }

 private:
  std::shared_ptr<async_detail::Outcome<T>> _current;
};

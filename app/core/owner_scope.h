#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

// Requests belong to an owner: a page, a flow, an account's home state.
// The owner keeps an `OwnerScope`; every request it starts takes the
// scope's `ScopeToken`. When the owner goes (or calls `cancel()`), the
// requests still running are aborted at once and their late answers are
// dropped: the awaiting coroutine gets `ScopeCancelled` instead of a value,
// so nothing after its co_await touches the owner or saves anything.
//
//   class Page : public QWidget {
//     QCoro::Task<> load() {
//       ScopeToken scope = _scope.token();
//       auto people = co_await api.people(scope);  // throws ScopeCancelled
//       if (!scope) co_return;                     // once the page is gone
//       ...
//     }
//     OwnerScope _scope;  // last member: cancelled before the rest goes
//   };
//
// A token taken before a `cancel()` stays dead after it; tokens taken later
// are alive again, so an owner can drop one round of work (a sign-out) and
// start the next. A default token belongs to nobody and is always alive:
// requests made without an owner behave as before.
// UI thread only.

// What a request whose owner went throws to its awaiter.
class ScopeCancelled : public std::runtime_error {
 public:
  ScopeCancelled() : std::runtime_error("the request's owner is gone") {}
};

namespace owner_scope_detail {

struct State {
  std::uint64_t epoch = 0;
  bool closed = false;
  std::uint64_t nextHook = 0;
  // Abort actions of the requests running in the current epoch.
  std::map<std::uint64_t, std::function<void()>> hooks;
};

}  // namespace owner_scope_detail

// Calls its abort action when the scope is cancelled while the hook is
// held; dropping the hook (the request ended) unregisters it.
class ScopeHook {
 public:
  ScopeHook() = default;
  ScopeHook(const ScopeHook&) = delete;
  ScopeHook& operator=(const ScopeHook&) = delete;
  ScopeHook(ScopeHook&& other) noexcept : _state(std::move(other._state)), _id(other._id) { other._state.reset(); }
  ScopeHook& operator=(ScopeHook&& other) noexcept {
    if (this != &other) {
      release();
      _state = std::move(other._state);
      _id = other._id;
      other._state.reset();
    }
    return *this;
  }
  ~ScopeHook() { release(); }

 private:
  friend class ScopeToken;
  ScopeHook(std::weak_ptr<owner_scope_detail::State> state, std::uint64_t id) : _state(std::move(state)), _id(id) {}
  void release() {
    if (auto state = _state.lock()) state->hooks.erase(_id);
    _state.reset();
  }

  std::weak_ptr<owner_scope_detail::State> _state;
  std::uint64_t _id = 0;
};

class ScopeToken {
 public:
  ScopeToken() = default;  // no owner: always alive, never aborts

  // False once the scope was cancelled or destroyed after this token was
  // taken. A token without an owner is always alive.
  bool alive() const {
    if (!_owned) return true;
    auto state = _state.lock();
    return state && !state->closed && state->epoch == _epoch;
  }
  explicit operator bool() const { return alive(); }
  bool owned() const { return _owned; }

  // Throws ScopeCancelled when the owner is gone: the line after a co_await.
  void check() const {
    if (!alive()) throw ScopeCancelled();
  }

  // Registers `abort` to run when the scope is cancelled while the hook is
  // held. A token that is already dead runs nothing and returns an empty
  // hook: check `alive()` first. `abort` runs inside `cancel()` or the
  // owner's destructor, so it must not throw and must not resume anything
  // that could touch the owner: it ends the request and lets its awaiter
  // learn of it from the event loop.
  [[nodiscard]] ScopeHook onCancel(std::function<void()> abort) const {
    if (!_owned || !alive()) return {};
    auto state = _state.lock();
    const std::uint64_t id = ++state->nextHook;
    state->hooks.emplace(id, std::move(abort));
    return ScopeHook(state, id);
  }

 private:
  friend class OwnerScope;
  ScopeToken(std::weak_ptr<owner_scope_detail::State> state, std::uint64_t epoch)
      : _state(std::move(state)), _epoch(epoch), _owned(true) {}

  std::weak_ptr<owner_scope_detail::State> _state;
  std::uint64_t _epoch = 0;
  bool _owned = false;
};

// Owned by one object; neither copied nor moved, so tokens never mistake
// their owner.
class OwnerScope {
 public:
  OwnerScope() : _state(std::make_shared<owner_scope_detail::State>()) {}
  OwnerScope(const OwnerScope&) = delete;
  OwnerScope& operator=(const OwnerScope&) = delete;
  ~OwnerScope() {
    _state->closed = true;
    abortAll();
  }

  ScopeToken token() const { return ScopeToken(_state, _state->epoch); }

  // Aborts every request started under an earlier token; tokens taken
  // from now on are alive.
  void cancel() {
    ++_state->epoch;
    abortAll();
  }

  // Requests still registered (for tests).
  int running() const { return static_cast<int>(_state->hooks.size()); }

 private:
  // Runs the abort actions registered so far, oldest first. Each leaves the
  // list before it runs: an abort may end other requests at once, whose
  // hooks then unregister and must not run on their finished requests. A
  // request started meanwhile (under a newer token) registers a later ID
  // and is left alone.
  void abortAll() {
    const std::uint64_t last = _state->nextHook;
    auto keep = _state;
    auto& hooks = keep->hooks;
    while (!hooks.empty() && hooks.begin()->first <= last) {
      std::function<void()> abort = std::move(hooks.begin()->second);
      hooks.erase(hooks.begin());
      if (abort) abort();
    }
  }

  std::shared_ptr<owner_scope_detail::State> _state;
};

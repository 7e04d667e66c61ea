#pragma once

#include <memory>

// A coroutine may outlive the object that started it: every co_await is a
// point where the owner can be destroyed (a page closed, an account signed
// out). Coroutines therefore take their parameters by value and re-check
// their owner after every co_await before touching it.
//
// For a QObject owner, hold a QPointer:
//
//   QCoro::Task<> Page::load() {
//     QPointer self(this);
//     auto people = co_await api.people();
//     if (!self) co_return;
//     ...
//   }
//
// For an owner that is no QObject, give it an `AliveGuard` member and copy
// an `AliveToken` into the coroutine:
//
//   class Poller {
//     QCoro::Task<> tick() {
//       AliveToken alive = _alive.token();
//       auto reply = co_await fetch();
//       if (!alive) co_return;
//       ...
//     }
//     ...
//     // Last member, so it is destroyed first: nothing resumed while the
//     // other members are torn down mistakes the owner for alive.
//     AliveGuard _alive;
//   };
//
// A token only says whether its guard still exists; it keeps nothing alive.
// UI thread only.

class AliveToken {
 public:
  AliveToken() = default;  // never alive

  bool alive() const { return !_flag.expired(); }
  explicit operator bool() const { return alive(); }

 private:
  friend class AliveGuard;
  explicit AliveToken(std::weak_ptr<const int> flag) : _flag(std::move(flag)) {}
  std::weak_ptr<const int> _flag;
};

// Tokens taken from a guard read dead once the guard is destroyed. The guard
// belongs to one object: copying or moving it would let tokens outlive or
// mistake their owner, so it can do neither.
class AliveGuard {
 public:
  AliveGuard() : _flag(std::make_shared<const int>(0)) {}
  AliveGuard(const AliveGuard&) = delete;
  AliveGuard& operator=(const AliveGuard&) = delete;

  AliveToken token() const { return AliveToken(_flag); }

 private:
  std::shared_ptr<const int> _flag;
};

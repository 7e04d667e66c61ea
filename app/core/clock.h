#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <QObject>
#include <QPointer>
#include <QtGlobal>

// Time for every rule that has time in it (heartbeat, back-off, debounce,
// lockouts, time-outs). Such code takes a `TimerSource&` (which is also a
// `Clock`) instead of calling QDateTime or QTimer itself, so production
// passes `systemClock()` and tests pass a `FakeClock` and drive time with
// `advance()` instead of sleeping.
//
//   class Heartbeat {
//    public:
//     explicit Heartbeat(TimerSource& timers = systemClock()) : _timers(timers) {}
//     void start() { _tick = _timers.repeating(10s, [this] { beat(); }); }
//     void stop() { _tick.cancel(); }
//    private:
//     TimerSource& _timers;
//     TimerHandle _tick;  // declared after what beat() uses: it ends first
//   };
//
// Everything here belongs to the UI thread: create, cancel and fire timers
// there only.

// Reads the time. Points in time are plain milliseconds; durations in the
// timer API are std::chrono::milliseconds so seconds and milliseconds cannot
// be confused at a call site.
class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time, ms since the Unix epoch. It can jump when the user or the
  // network changes the system time: store and compare it only for what
  // must survive a restart (lockouts, "last seen").
  virtual qint64 nowMs() const = 0;
  // Wall time in microseconds, for identifiers that two acts within one
  // millisecond must not share. A clock without finer time gives nowMs()'s.
  virtual qint64 nowUs() const { return nowMs() * 1000; }
  // Monotonic time, ms from an arbitrary origin; never goes back. Use it
  // to measure intervals inside one run.
  virtual qint64 monotonicMs() const = 0;
};

namespace clock_detail {
// What a handle points at; each timer source has its own kind.
class TimerCore {
 public:
  virtual ~TimerCore() = default;
  virtual void cancel() = 0;
  virtual bool active() const = 0;
};
}  // namespace clock_detail

// Owns one scheduled timer. Destroying or reassigning the handle cancels
// the timer, so a timer kept as a member ends with its owner and a callback
// never runs on a dead object. Cancelling inside the timer's own callback is
// allowed. Handles stay safe to cancel after their source is gone.
class [[nodiscard]] TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<clock_detail::TimerCore> core) : _core(std::move(core)) {}
  TimerHandle(const TimerHandle&) = delete;
  TimerHandle& operator=(const TimerHandle&) = delete;
  TimerHandle(TimerHandle&& other) noexcept : _core(std::move(other._core)) {}
  TimerHandle& operator=(TimerHandle&& other) noexcept {
    if (this != &other) {
      cancel();
      _core = std::move(other._core);
    }
    return *this;
  }
  ~TimerHandle() { cancel(); }

  // Stops the timer; its callback will not run again. Idempotent.
  void cancel() {
    if (auto core = std::move(_core)) core->cancel();
  }
  // A single-shot timer that has not fired yet, or a repeating timer that
  // has not been cancelled.
  bool active() const { return _core && _core->active(); }

 private:
  std::shared_ptr<clock_detail::TimerCore> _core;
};

class SleepAwaiter;

// A clock that can also schedule callbacks.
class TimerSource : public Clock {
 public:
  // Calls `callback` once, `delay` from now (a negative delay counts as 0).
  virtual TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
  // Calls `callback` every `interval` (at least 1 ms) until cancelled. The
  // first call comes one interval from now.
  virtual TimerHandle repeating(std::chrono::milliseconds interval, std::function<void()> callback) = 0;

  // `co_await timers.sleep(1500ms);` resumes the coroutine after the delay.
  // Destroying a suspended coroutine cancels its timer.
  SleepAwaiter sleep(std::chrono::milliseconds delay);
};

class SleepAwaiter {
 public:
  SleepAwaiter(TimerSource& source, std::chrono::milliseconds delay) : _source(&source), _delay(delay) {}
  // Even a zero delay suspends: the coroutine resumes from the timer source,
  // never inside the code that started it.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    _timer = _source->singleShot(_delay, [waiting] { waiting.resume(); });
  }
  void await_resume() noexcept { _timer.cancel(); }

 private:
  TimerSource* _source;
  std::chrono::milliseconds _delay;
  TimerHandle _timer;
};

inline SleepAwaiter TimerSource::sleep(std::chrono::milliseconds delay) { return SleepAwaiter(*this, delay); }

// The real clock: QDateTime for wall time, the steady clock for monotonic
// time, Qt timers of the calling thread's event loop for callbacks. Timers
// run while the application's event loop runs and stop when the
// application object is gone.
class SystemClock final : public TimerSource {
 public:
  SystemClock();
  ~SystemClock() override;
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  qint64 nowMs() const override;
  qint64 nowUs() const override;
  qint64 monotonicMs() const override;
  TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
  TimerHandle repeating(std::chrono::milliseconds interval, std::function<void()> callback) override;

 private:
  TimerHandle start(std::chrono::milliseconds interval, bool repeat, std::function<void()> callback);

  // Lives as a child of the application object, so it never outlives the
  // event loop it registers timers with.
  QPointer<QObject> _dispatcher;
};

// The application's clock, for production code's default arguments.
TimerSource& systemClock();

// A test double. Time stands still until `advance()` moves it; timers fire
// only inside `advance()`, synchronously, in order of due time (timers due
// at the same moment in the order they were scheduled). While a callback
// runs, both clocks read its due time; a timer scheduled by a callback
// fires in the same advance if it falls due within it. Wall and monotonic
// time move together unless `setNowMs()` jumps the wall clock.
//
// A coroutine sleeping on a fake clock resumes only when a test advances
// past its time; one left asleep at the end of a test never ends, and the
// leak checker reports its frame.
class FakeClock final : public TimerSource {
 public:
  // The default wall time is 2023-11-14 22:13:20 UTC.
  explicit FakeClock(qint64 wallMs = 1'700'000'000'000, qint64 monotonicMs = 0);
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  qint64 nowMs() const override;
  qint64 monotonicMs() const override;
  TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
  TimerHandle repeating(std::chrono::milliseconds interval, std::function<void()> callback) override;

  // Moves time forward by `by` (a negative value counts as 0), firing every
  // timer that falls due on the way.
  void advance(std::chrono::milliseconds by);
  // Sets the wall clock as the user or the network would; fires nothing and
  // leaves monotonic time alone.
  void setNowMs(qint64 wallMs);
  // Timers scheduled and neither fired (single-shot) nor cancelled.
  int pendingTimers() const;
  // Delay until the next timer falls due, or -1 when none is pending.
  qint64 msToNextTimer() const;

  // Internal; public only so the timers in clock.cpp can name it.
  struct State;

 private:
  std::shared_ptr<State> _state;
};

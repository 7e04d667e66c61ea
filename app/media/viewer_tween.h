#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

#include "core/clock.h"

// One run of an animation from 0 to 1 over a fixed time, on an injected
// timer source so tests drive it with a fake clock. The value is linear;
// callers apply their own curve. Destroying the tween stops it.
class ViewerTween {
 public:
  explicit ViewerTween(TimerSource& timers) : _timers(&timers) {}

  // Starts again from 0: `tick` on every frame with the value, `done` once
  // at 1 (after the last tick).
  void run(int ms, std::function<void(double)> tick, std::function<void()> done = {}) {
    stop();
    _value = 0;
    _ms = std::max(1, ms);
    _start = _timers->monotonicMs();
    _tick = std::move(tick);
    _done = std::move(done);
    _frame = _timers->repeating(std::chrono::milliseconds(16), [this] { step(); });
  }
  void stop() {
    _frame.cancel();
    _tick = {};
    _done = {};
  }
  bool running() const { return _frame.active(); }
  double value() const { return _value; }
  // Sets the value without running (a finished or reset state).
  void set(double value) {
    stop();
    _value = value;
  }

 private:
  void step() {
    _value = std::clamp(double(_timers->monotonicMs() - _start) / _ms, 0.0, 1.0);
    // Copied or moved out first: a callback may start the tween again.
    if (_value < 1) {
      const auto tick = _tick;
      if (tick) tick(_value);
      return;
    }
    _frame.cancel();
    auto tick = std::move(_tick);
    auto done = std::move(_done);
    _tick = {};
    _done = {};
    if (tick) tick(1);
    if (done) done();
  }

  TimerSource* _timers;
  double _value = 0;
  int _ms = 1;
  qint64 _start = 0;
  std::function<void(double)> _tick;
  std::function<void()> _done;
  TimerHandle _frame;
};

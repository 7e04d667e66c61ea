#pragma once

#include <functional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace test_support {

// How long a wait on real work may take before a test gives up: far above
// its normal time, because a loaded machine (parallel tests under the
// sanitizers, another build) can be ten times slower. A wait returns as soon
// as its condition holds, so this costs nothing when all is well.
inline constexpr int kRealWorkMs = 90000;

// Runs the event loop until `done` holds or the deadline passes. For work
// that really goes through the loop; tests of timed rules drive the
// injectable clock instead.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = kRealWorkMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

// Lets every event already posted run.
inline void drainEvents() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace test_support

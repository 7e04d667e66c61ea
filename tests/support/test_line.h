#pragma once

#include "core/clock.h"
#include "core/net_client.h"
#include "core/net_line.h"

// Service lines for tests: the real client over a clock the test drives,
// for tests against a local server that need the client's own limits, or
// one that reaches nothing, for code that must be handed a line but whose
// test looks at no request.
namespace test_line {

struct Real {
  explicit Real(TimerSource& timers) : pool(timers), http(pool, timers), line(http, timers) {}
  net_client::Recycling pool;
  net_client::RoutedClient http;
  NetLine line;
};

struct Offline {
  explicit Offline(TimerSource& timers) : line(http, timers) {}
  net_client::Unreachable http;
  NetLine line;
};

// A line for fakes that stand in for a client and send nothing through
// the line they must hand on: every send fails at once. Stateless, so one
// serves every test.
inline NetLine unused(TimerSource& timers = systemClock()) {
  static net_client::Unreachable nowhere;
  return NetLine(nowhere, timers);
}

}  // namespace test_line

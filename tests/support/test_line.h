#pragma once

#include "core/clock.h"
#include "core/net_client.h"
#include "core/net_line.h"
#include "core/server_route.h"

// Service lines for tests: the real client over a clock the test drives,
// for tests against a local server that need the client's own limits, or
// one that reaches nothing, for code that must be handed a line but whose
// test looks at no request.
namespace test_line {

struct Real {
  explicit Real(TimerSource& timers)
      : route(ServerRoute::Setup{}, timers), pool(timers), http(pool, route, timers), line(http, timers) {}
  // No routing domains: the local service is reached as it is addressed.
  ServerRoute route;
  net_client::Recycling pool;
  net_client::RoutedClient http;
  NetLine line;
};

struct Offline {
  explicit Offline(TimerSource& timers) : line(http, timers) {}
  net_client::Unreachable http;
  NetLine line;
};

}  // namespace test_line

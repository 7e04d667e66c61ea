#pragma once

#include "core/clock.h"
#include "core/net_client.h"
#include "core/net_line.h"

// Service lines for tests: the real client over a clock the test drives,
// for tests against a local server that need the client's own limits; a
// fake client as the application's line wraps its own; or one that reaches
// nothing, for code that must be handed a line but whose test looks at no
// request.
namespace test_line {

struct Real {
  explicit Real(TimerSource& timers) : pool(timers), http(pool, timers), line(http, timers) {}
  net_client::Recycling pool;
  net_client::RoutedClient http;
  NetLine line;
};

// A fake client behind the routed client every real line has: a request
// ends as soon as its owner goes, whatever the fake does with it.
struct Over {
  Over(net_client::HttpClient& fake, TimerSource& timers) : http(fake, timers), line(http, timers) {}
  net_client::RoutedClient http;
  NetLine line;
};

struct Offline {
  explicit Offline(TimerSource& timers) : line(http, timers) {}
  net_client::Unreachable http;
  NetLine line;
};

}  // namespace test_line

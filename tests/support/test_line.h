#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/net_client.h"
#include "core/net_line.h"
#include "core/server_route.h"

// Service lines for tests: the real client over a clock the test drives,
// for tests against a local server that need the client's own limits; a
// fake client as the application's line wraps its own; or one that reaches
// nothing, for code that must be handed a line but whose test looks at no
// request.
namespace test_line {

struct Real {
  Real(TimerSource& timers, const Endpoints& endpoints)
      : route(ServerRoute::Setup{}, timers), pool(timers), http(pool, route, timers), line(http, timers, endpoints) {}
  // No routing domains: the local service is reached as it is addressed.
  ServerRoute route;
  net_client::Recycling pool;
  net_client::RoutedClient http;
  NetLine line;
};

struct Offline {
  Offline(TimerSource& timers, const Endpoints& endpoints)
      : line(http, timers, endpoints) {}
  net_client::Unreachable http;
  NetLine line;
};

// A stand-in client behind the routing layer the application's client
// has: a request whose owner goes ends at once, an answer past its cap
// fails, whatever the stand-in does.
struct Routed {
  Routed(net_client::HttpClient& inner, TimerSource& timers, const Endpoints& endpoints)
      : route(ServerRoute::Setup{}, timers), http(inner, route, timers), line(http, timers, endpoints) {}
  ServerRoute route;
  net_client::RoutedClient http;
  NetLine line;
};

// The real client alone, for lines that each name the service they reach.
struct RealClient {
  explicit RealClient(TimerSource& timers) : route(ServerRoute::Setup{}, timers), pool(timers), http(pool, route, timers) {}
  ServerRoute route;
  net_client::Recycling pool;
  net_client::RoutedClient http;
};

namespace detail {

// Holds the kept client for the test program's run and ends it once every
// test has run, while the application object still stands: its pools run
// threads of their own, which must stop before that object goes.
class KeptClient : public ::testing::Environment {
 public:
  RealClient& client() {
    if (!client_) client_ = std::make_unique<RealClient>(systemClock());
    return *client_;
  }
  void TearDown() override { client_.reset(); }

 private:
  std::unique_ptr<RealClient> client_;
};

// Registered with the test program on first use; the program owns it.
inline KeptClient& keptClient() {
  static KeptClient* const kept = static_cast<KeptClient*>(::testing::AddGlobalTestEnvironment(new KeptClient));
  return *kept;
}

}  // namespace detail

// The real client over the system clock, made on first use and kept for
// the test program's run: for tests against a local server that drive no
// time. Its lines reach the service at `endpoints`, which outlive them.
inline RealClient& kept() { return detail::keptClient().client(); }
inline NetLine real(const Endpoints& endpoints) { return NetLine(kept().http, systemClock(), endpoints); }
// Its pool alone, without the route's second try: what a stand-in client
// hands a request on to.
inline net_client::Recycling& realPool() { return kept().pool; }
// A line for fakes that stand in for a client and send nothing through
// the line they must hand on: every send fails at once, and it names no
// service. Stateless, so one serves every test.
inline NetLine unused(TimerSource& timers = systemClock()) {
  static net_client::Unreachable nowhere;
  static const Endpoints none{Endpoints::Config{}};
  return NetLine(nowhere, timers, none);
}

}  // namespace test_line

#pragma once

// The fixture of the end-to-end social tests: the local service started
// in-process on loopback, accounts made straight in its state, the social
// client's requests sent to it for real through `http` behind the routing
// layer the application's client has (on `netLine`, whose limits run on
// real time, and which names the service where it listens), and gateways
// on the fake clock.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "../core/run_task.h"
#include "core/endpoints.h"
#include "core/im_gateway.h"
#include "kit/l10n.h"
#include "kit/net_image_io.h"
#include "local_service.h"
#include "social/social_api.h"
#include "social_support.h"
#include "test_support.h"
#include "test_line.h"

namespace social_test {

// The ChatApiException a call failed with; none when it did not fail so.
template <typename T>
std::optional<ChatApiException> refusalOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const ChatApiException& e) {
    return e;
  }
  return std::nullopt;
}

// The code a refused call failed with; -1 when it did not fail so.
template <typename T>
int codeOf(QCoro::Task<T> task) {
  const std::optional<ChatApiException> e = refusalOf(std::move(task));
  return e ? e->code : -1;
}

class ServiceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pictures come through the test's client, as the context hands its own.
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QStringLiteral("pavlor.example")});
    net_image_io::install(NetLine(http, clock, endpoints));
    l10n::qvApplyLang(l10n::QvLang::zh);
    http.forward = true;
  }
  void TearDown() override {
    for (auto& g : gateways) g->close();
    gateways.clear();
    test_support::drainEvents();
    clock.advance(std::chrono::hours(1));
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
    net_image_io::install(std::nullopt);
  }

  Session account(const QString& name) {
    auto& state = service.state();
    const localservice::Account& a =
        state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("secret1"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }

  int requestsSince(qsizetype mark, const QString& path) const {
    int n = 0;
    for (qsizetype i = mark; i < service.requestLog().size(); ++i) n += service.requestLog()[i].path == path ? 1 : 0;
    return n;
  }

  ImGateway& online(const Session& session) {
    ImGateway::Environment env;
    env.timers = &clock;
    env.timings.connectPause = std::chrono::milliseconds(0);
    gateways.push_back(std::make_unique<ImGateway>(session, endpoints, env));
    ImGateway& g = *gateways.back();
    track(g.connect());
    EXPECT_TRUE(test_support::spinUntil([&g] { return g.alive(); }));
    return g;
  }

  localservice::LocalService service;
  FakeHttp http;
  FakeClock clock;
  // Where the local service listens, once it does.
  Endpoints endpoints{Endpoints::Config{}};
  // The line the test's own calls go by: the forwarding client behind the
  // routing layer, its limits on the system clock.
  test_line::Routed routed{http, systemClock(), endpoints};
  NetLine netLine = routed.line;
  std::vector<std::unique_ptr<ImGateway>> gateways;
};

}  // namespace social_test

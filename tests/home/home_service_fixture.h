#pragma once

// An account's home state against the in-process local service, on the
// fake clock, with the store and secrets of a temporary profile and the
// neighbours faked. Tests pick the families and add the handlers they need.
#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/local_store.h"
#include "core/push_sync.h"
#include "fake_secret_backend.h"
#include "home/session/home_cache.h"
#include "home/session/home_page_state.h"
#include "home_fixture.h"
#include "service_e2e.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/im_gateway.h"
#include "moments/home_moments.h"

namespace home_fixture {

// Runs the event loop and `clock` until `done` holds. A step of 0 waits on
// real work without moving the clock.
inline bool driveClock(FakeClock& clock, const std::function<bool()>& done,
                       std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  QDeadlineTimer deadline(test_support::kRealWorkMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
    clock.advance(step);
  }
  return true;
}

// The test's client, the service at `endpoints`, the fake clock, a gateway
// on it and the fake neighbours; no families. What it points to must
// outlive the home state made from it.
inline HomeEnvironment serviceEnvironment(net_client::HttpClient& http, const Endpoints& endpoints,
                                          FakeClock& clock, std::function<void()>& lockSlot,
                                          std::set<QString>& joined, int& callsLeft, FakeDownloads& downloads,
                                          FakeRail& rail) {
  HomeEnvironment env;
  env.timers = &clock;
  env.http = &http;
  env.endpoints = &endpoints;
  // The service answers in real time, so a request's own limit keeps real
  // time while the test moves the clock.
  env.requestLimits = &systemClock();
  env.gateway = [&clock, &endpoints](const Session& s) {
    ImGateway::Environment gw;
    gw.timers = &clock;
    gw.timings.connectPause = std::chrono::milliseconds(0);
    return std::make_unique<ImGateway>(s, endpoints, gw);
  };
  env.lockSlot = &lockSlot;
  env.followSystemLifecycle = false;
  env.neighbours.channels = [&joined](const Session&) { return std::make_unique<FakeChannels>(joined); };
  env.neighbours.moments = [](MomentsCallbacks, const Session&, SocialApi&, NetLine) { return std::make_unique<FakeMoments>(); };
  env.neighbours.calls = [&callsLeft](ImGateway&, const Session&, NetLine, CallNative*) {
    return std::make_unique<FakeCalls>(callsLeft);
  };
  env.neighbours.downloads = &downloads;
  env.neighbours.rail = &rail;
  return env;
}

class HomeServiceTest : public social_test::ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(keyring));
  }
  void TearDown() override {
    hub.reset();
    test_support::drainEvents();
    ASSERT_TRUE(test_support::spinUntil([this] { return boxes->drained().isFinished(); }));
    ServiceE2E::TearDown();
    LocalStore::close();
    LocalStore::useSecretBackend(nullptr);
  }

  // Runs the event loop and the fake clock until `done` holds. A step of
  // 0 waits on real work without moving the clock.
  bool drive(const std::function<bool()>& done,
             std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    return driveClock(clock, done, step);
  }
  // Lets `span` of fake time pass with the event loop running.
  void pass(std::chrono::milliseconds span) {
    const qint64 until = clock.monotonicMs() + span.count();
    drive([&] { return clock.monotonicMs() >= until; });
  }

  // The fake clock, a gateway on it, the fake neighbours and the fake
  // window; no families.
  HomeEnvironment environment() {
    HomeEnvironment env =
        serviceEnvironment(routed.http, endpoints, clock, lockSlot, joined, callsLeft, downloads, rail);
    env.boxes = boxes;
    env.window = fakeWindow;
    return env;
  }
  // Makes the home state and collects its toasts.
  void create(const Session& a, HomeEnvironment env) {
    hub = std::make_unique<HomePageState>(a, QString(), false, std::move(env));
    QObject::connect(hub.get(), &HomePageState::toastRequested, [this](const QString& t) { toasts << t; });
  }

  // The writer of the thread boxes every home made here shares, as the
  // application's root hands one to each.
  std::shared_ptr<home_box::Writer> boxes = std::make_shared<home_box::Writer>();
  QTemporaryDir dir;
  std::shared_ptr<fake_secrets::Keyring> keyring = std::make_shared<fake_secrets::Keyring>();
  std::function<void()> lockSlot;
  std::set<QString> joined;
  FakeDownloads downloads;
  FakeRail rail;
  int callsLeft = 0;
  QStringList toasts;
  std::shared_ptr<FakeHomeWindow> fakeWindow = std::make_shared<FakeHomeWindow>();
  std::unique_ptr<HomePageState> hub;
};

}  // namespace home_fixture

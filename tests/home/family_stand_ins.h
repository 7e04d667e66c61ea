#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "home/ports/devices.h"
#include "home/ports/reloading.h"
#include "home/ports/session_start.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_page_state.h"
#include "home/session/people_store.h"
#include "core/im_gateway.h"
#include "core/im_records.h"
#include "home/session/startup_store.h"

namespace home_fixture {

// A task that has already ended.
inline QCoro::Task<void> ended() { co_return; }

// Stands in for the start-up where a test wants the hub on its local store
// only: the threads kept are restored, and nothing dials, reloads or polls.
class QuietStartup : public SessionStart {
 public:
  explicit QuietStartup(HomePageState& hub) : hub_(hub) {}

  QCoro::Task<void> boot() override {
    HomePageState& h = hub_;
    const AliveToken alive = h.aliveToken();
    h.groups().restoreLeft();
    h.people().restoreErased();
    co_await h.cache().restoreLocal();
    if (!alive || !h.shown()) co_return;
    h.cache().dropLeftThreads();
    h.update([&h] {
      h.startup().finishLoading();
      h.startup().markBooted();
    });
  }
  void onLinkState(LinkState) override {}
  QCoro::Task<void> catchUp(bool) override { co_return; }
  void retryLink() override {}
  QCoro::Task<void> pullToRefresh() override { co_return; }
  void onNetwork(bool) override {}
  bool linkDropped() const override { return dropped; }
  bool linkBackUp() override { return std::exchange(dropped, false); }
  bool polling() const override { return false; }
  void stopPolling() override {}

  bool dropped = true;

 private:
  HomePageState& hub_;
};

// Stands in for the reload where a test wants none.
class QuietReload : public Reloading {
 public:
  QCoro::Task<void> reload(bool, bool) override { co_return; }
  void hintNetwork() override {}
};

// A reload that runs what the test gives it.
class ReloadBy : public Reloading {
 public:
  using Run = std::function<QCoro::Task<void>(bool quiet, bool waitTail)>;
  explicit ReloadBy(Run run) : run_(std::move(run)) {}
  QCoro::Task<void> reload(bool quiet, bool waitTail) override { return run_(quiet, waitTail); }
  void hintNetwork() override {}

 private:
  Run run_;
};

// Stands in for this device's record where a test wants no registry
// write: nothing is written, no other device is noticed, nothing is gone.
class QuietDevices : public Devices {
 public:
  QCoro::Task<void> syncDevice() override { co_return; }
  void touchDevice() override {}
  void noticeNewDevices(const QList<LoginDevice>&) override {}
  QString deviceSettingsLine() const override { return {}; }
  QCoro::Task<std::optional<QList<LoginDevice>>> confirmGone(QList<LoginDevice>) override { co_return std::nullopt; }
  void dropPlace() override {}
};

// The hub of `env` starts on its local store and never reloads.
inline void quietStart(HomeEnvironment& env) {
  env.fakes.start = [](HomePageState& hub) { return std::make_unique<QuietStartup>(hub); };
  env.fakes.reloading = [](HomePageState&) { return std::make_unique<QuietReload>(); };
}

}  // namespace home_fixture

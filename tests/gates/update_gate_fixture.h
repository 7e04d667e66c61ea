#pragma once

#include <memory>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QUrl>

#include "../core/run_task.h"
#include "../core/store_fixture.h"
#include "core/endpoints.h"
#include "core/net_client.h"
#include "gates/app_update.h"
#include "gates/terms.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "test_line.h"
#include "test_support.h"
#include "update_files.h"

// The update and terms gates against the local service on a loopback
// port, with a fake desktop (opener, browser, quit, install offer), a fake
// clock for every rule with time in it and a private cache folder.
class GateFixture : public store_fixture::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(cache.isValid());
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    l10n::qvApplyLang(l10n::QvLang::zh);
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QStringLiteral("pavlor.example")});
    restartApp();
  }
  void TearDown() override {
    update.reset();
    terms.reset();
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
    qunsetenv("XDG_CACHE_HOME");
    StoreTest::TearDown();
  }

  // A new run of the application over the same store and folders.
  // Work the old run left running ends without touching the new one.
  void restartApp() {
    update = std::make_unique<AppUpdate>(net.line);
    UpdateHost host;
    host.openPath = [this](const QString& path) {
      opened << path;
      return openerWorks;
    };
    host.openUrl = [this](const QUrl& url) {
      browsed << url.toString();
      return true;
    };
    host.quit = [this] { ++quits; };
    host.canOffer = [] { return true; };
    host.offer = [this](AppUpdateInfo info) -> QCoro::Task<bool> {
      offers << info.version;
      co_return acceptOffer;
    };
    host.say = [this](const QString& text) { said << text; };
    update->setHost(host);
    terms = std::make_unique<TermsGate>(net.line);
    test_support::drainEvents();
  }

  localservice::UpdateFiles& files() { return localservice::UpdateFiles::of(service); }

  std::optional<QString> check(bool force = false) { return runTask(update->check(force)); }

  // Publishes `bytes` as a package and announces `version` with it.
  void release(const QString& version, const QByteArray& bytes, bool withDigest = true,
               const QString& name = QStringLiteral("Pavlor.deb")) {
    files().publish(name, bytes);
    const QString digest =
        withDigest ? QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) : QString();
    files().announce(version, {}, files().urlOf(name), digest);
  }

  int manifestRequests() const {
    int n = 0;
    for (const auto& r : service.requestLog()) n += r.path == QLatin1String("/qv-version.json");
    return n;
  }

  QTemporaryDir cache;
  localservice::LocalService service;
  FakeClock clock;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // The real client on the fake clock: the gates' time limits and the
  // package download's idle limit run on it.
  test_line::Real net{clock, endpoints};
  std::unique_ptr<AppUpdate> update;
  std::unique_ptr<TermsGate> terms;
  QStringList opened, browsed, offers, said;
  int quits = 0;
  bool openerWorks = true;
  bool acceptOffer = false;
};

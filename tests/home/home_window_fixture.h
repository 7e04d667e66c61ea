#pragma once

// A home window against the local service, offscreen, in a page stack
// over the local store: the service's requests are real. `open` gives A's
// home with the session's families and the friends tab's pages.
#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/local_store.h"
#include "core/push_sync.h"
#include "fake_desktop.h"
#include "fake_picker.h"
#include "fake_secret_backend.h"
#include "home/session/home_cache.h"
#include "home/pages/home_page.h"
#include "home/pages/home_side_pages.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "service_e2e.h"
#include "core/chat_api.h"
#include "home/session/home_families.h"

namespace home_fixture {

class HomeWindowE2E : public social_test::ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    clock.advance(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch() - clock.nowMs()));
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(keyring));
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
  }
  void TearDown() override {
    window.reset();
    test_support::drainEvents();
    ASSERT_TRUE(test_support::spinUntil([this] { return boxes->drained().isFinished(); }));
    ServiceE2E::TearDown();
    LocalStore::close();
    LocalStore::useSecretBackend(nullptr);
  }

  // Runs the event loop until `done` holds; the clock moves by `step` a turn.
  bool drive(const std::function<bool()>& done, std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    return home_fixture::driveClock(clock, done, step);
  }

  // A's home page with every family of the session, once its first reload ended.
  void open(const Session& a, QSize size = QSize(1000, 700)) {
    window->resize(size);
    stack->setGeometry(window->rect());
    HomeEnvironment env =
        home_fixture::serviceEnvironment(routed.http, endpoints, clock, lockSlot, joined, callsLeft, downloads, rail);
    env.boxes = boxes;
    env.fakes = fakes;
    env.files = &files;
    env.urls = &desktop.urls;
    env.links = &desktop.links;
    if (moreEnvironment) moreEnvironment(env);
    HomePages pages;
    if (morePages) morePages(pages);
    home_side_pages::fill(pages);
    page = new HomePage(a, QString(), false, {}, std::move(env), std::move(pages));
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    QObject::connect(page->state(), &HomePageState::toastRequested, [this](const QString& t) { toasts << t; });
    ASSERT_TRUE(drive([&] { return hub().families().start().polling() && hub().gateway().alive() && !hub().startup().loading(); }));
    test_support::drainEvents();
  }
  HomePageState& hub() { return *page->state(); }
  // Lets the pages that left their stack go.
  static void flushDeletes() {
    test_support::drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test_support::drainEvents();
  }
  template <typename T>
  T* find() const {
    return window->findChild<T*>();
  }
  // The service's requests to `path` from `mark` on.
  QList<localservice::Request> since(qsizetype mark, const QString& path) const {
    QList<localservice::Request> out;
    for (qsizetype i = mark; i < service.requestLog().size(); ++i) {
      if (service.requestLog()[i].path == path) out << service.requestLog()[i];
    }
    return out;
  }

  // The writer of the thread boxes every home made here shares, as the
  // application's root hands one to each.
  std::shared_ptr<home_box::Writer> boxes = std::make_shared<home_box::Writer>();
  QTemporaryDir dir;
  std::shared_ptr<fake_secrets::Keyring> keyring = std::make_shared<fake_secrets::Keyring>();
  std::function<void()> lockSlot;
  // What the user picks from the computer, and the desktop addresses go to.
  test_support::FakePicker files;
  test_support::FakeDesktop desktop;
  std::set<QString> joined;
  home_fixture::FakeDownloads downloads;
  home_fixture::FakeRail rail;
  int callsLeft = 0;
  // Pages a test adds to the window's own before it opens.
  std::function<void(HomePages&)> morePages;
  // What a test changes in the home's environment before it opens, such as
  // a neighbour of its own.
  std::function<void(HomeEnvironment&)> moreEnvironment;
  // Stand-ins a test puts in place of the session's families before it opens.
  FamilyFakes fakes;
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  HomePage* page = nullptr;
  QStringList toasts;
};

}  // namespace home_fixture

// The home page over a home state with fakes, offscreen: one build per
// turn, the after-the-frame queue, pages from the factory (a missing one is
// left out), the detail pane's identity and close, the one-pane chat layer
// and the routes above the page.
#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include "core/friendly_error.h"
#include "home/views/home_layout_views.h"
#include "home/pages/home_page.h"
#include "account_fakes.h"
#include "home_fixture.h"
#include "traffic_fakes.h"
#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "home/session/home_families.h"
#include "home/session/home_window.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using home_fixture::HomeTest;

// The name serves as both text and object name, so a test can find the widget again with
// findChild. It has no parent; the page that asked for it takes it over.
QLabel* labelled(const QString& name) {
  auto* l = new QLabel(name);
  l->setObjectName(name);
  return l;
}

// Puts a HomePage at the bottom of a root PageStack in a real window. State changes go through
// hub.update and become visible only after drainEvents, so tests drain before they look at the
// layout. Changes to the page factories must come before open(), which hands them to the page.
class HomeWindow : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // The scale is application-wide, so it is pinned before the window widths are chosen; the 1000
    // and 500 used here decide between two panes and one.
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    // No layout manages the stack, so its geometry has to be set again whenever the window is
    // resized.
    stack->setGeometry(window->rect());
    pages.conversation.make = [](HomePage&) { return labelled(QStringLiteral("chat")); };
    pages.conversation.feed = [this](QWidget*, HomePage&) { ++feeds; };
    // Any kind but "addFriend" yields null, which is how a test gets a side page that does not
    // exist.
    pages.sidePage = [](HomePage&, const QString& kind) -> QWidget* {
      return kind == u"addFriend" ? labelled(QStringLiteral("addFriend")) : nullptr;
    };
  }
  void TearDown() override {
    // The window goes before the base fixture is torn down and takes its child stack with it;
    // `stack` must not be used after this.
    window.reset();
    HomeTest::TearDown();
  }
  // Returns once the queued events have run, so callers start from a built page and take their
  // baselines from there.
  HomePage* open(FamilyFakes fakes = {}) {
    HomeEnvironment env = environmentWith(std::move(fakes));
    auto* page = new HomePage(home_fixture::sessionOf(QStringLiteral("me")), QString(), false, {}, std::move(env),
                              pages);
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    test_support::drainEvents();
    return page;
  }
  // Inserts a one-to-one thread straight into the store, without hub.update; callers follow with
  // an update to get it shown. The id "bob" gives the key "u:bob".
  Thread& add(HomePageState& hub, const QString& id, const QString& title) {
    return hub.threads().insert(thread_order::key(id, false), Thread(id, false, title));
  }

  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  HomePages pages;
  int feeds = 0;
};

TEST_F(HomeWindow, UpdatesBuildOncePerTurnAndFrameWorkRunsAfterTheBuild) {
  int badges = 0;
  int seen = 0;
  FamilyFakes fakes;
  fakes.reads = home_fixture::standIn<home_fixture::FakeReads>([&](home_fixture::FakeReads& r) {
    r.whenMarkSeen = [&](Thread& t) {
      ++seen;
      t.unread = 0;
    };
  });
  fakes.unread = [&](HomePageState&) {
    return std::make_unique<traffic_fakes::BadgeUnread>([&](const QString&) { ++badges; });
  };
  HomePage* page = open(std::move(fakes));
  HomePageState& hub = *page->state();
  // Opening the page has already built it and may have touched the badge, so the checks compare
  // with these baselines rather than with zero.
  const int builds = page->builds();
  const int badgesBefore = badges;
  // All ten calls happen before the event loop runs. The build count stands still until the drain
  // and then rises by one, not ten, and the badge is synced once with it.
  for (int i = 0; i < 10; ++i) hub.update();
  EXPECT_EQ(page->builds(), builds);
  test_support::drainEvents();
  EXPECT_EQ(page->builds(), builds + 1);
  EXPECT_EQ(badges, badgesBefore + 1);

  // An open chat with unread messages is seen after the frame that shows it.
  Thread& t = add(hub, QStringLiteral("bob"), QStringLiteral("Bob"));
  t.unread = 2;
  bool builtFirst = false;
  // Replaces the first handler, since this one needs the page, which did not exist when the fakes
  // were set up. The cast holds because this test supplied FakeReads itself. Comparing the pane's
  // content inside the call records whether the chat was already in place when the mark came.
  static_cast<home_fixture::FakeReads&>(hub.families().reads()).whenMarkSeen = [&](Thread& th) {
    builtFirst = page->layout()->rightPane()->content() == page->findChild<QLabel*>(QStringLiteral("chat"));
    ++seen;
    th.unread = 0;
  };
  hub.update([&] { hub.ui().activeKey = t.key(); });
  test_support::drainEvents();
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(builtFirst);
  EXPECT_GT(feeds, 0);
  EXPECT_EQ(page->layout()->rightPane()->identity(), QStringLiteral("u:bob"));
}

TEST_F(HomeWindow, TheStatesToastsShowOverThePage) {
  HomePage* page = open();
  const QString text = QStringLiteral("最多只能置顶10条");
  page->state()->toast(text);
  // The expected text goes through the same friendlyError call, so the test holds whatever wording
  // that gives.
  EXPECT_EQ(zk_style::testing::toastShown(), std::optional<QString>(friendly_error::friendlyError(text)));
}

TEST_F(HomeWindow, ADetailPageComesFromTheFactoryAndAMissingOneIsLeftOut) {
  HomePage* page = open();
  HomePageState& hub = *page->state();
  hub.update([&] { hub.ui().routes.openSide(QStringLiteral("downloads")); });
  test_support::drainEvents();
  // No page for it: the right pane keeps what it showed.
  EXPECT_EQ(page->layout()->rightPane()->identity(), QStringLiteral("empty"));
  hub.update([&] { hub.ui().routes.openSide(QStringLiteral("addFriend")); });
  test_support::drainEvents();
  EXPECT_EQ(page->layout()->rightPane()->identity(), QStringLiteral("SidePage.addFriend"));
  auto* side = page->findChild<QLabel*>(QStringLiteral("addFriend"));
  ASSERT_TRUE(side);
  // Pages it opens stay in the pane; its close clears the side page.
  auto* detail = dynamic_cast<SettingsDetail*>(page->layout()->rightPane()->content());
  ASSERT_TRUE(detail);
  // The side page belongs to the pane's own stack, not the window's, so closePage below ends it
  // there and leaves the home page alone.
  EXPECT_EQ(PageStack::of(side), detail->stack());
  PageStack::closePage(side);
  test_support::drainEvents();
  EXPECT_FALSE(hub.ui().routes.sidePage());
  // No thread is active yet, so the pane falls back to "empty" rather than to a chat.
  EXPECT_EQ(page->layout()->rightPane()->identity(), QStringLiteral("empty"));
  // Opened again, it is a new page on a new stack.
  hub.update([&] { hub.ui().routes.openSide(QStringLiteral("addFriend")); });
  test_support::drainEvents();
  auto* again = dynamic_cast<SettingsDetail*>(page->layout()->rightPane()->content());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->closed());
  EXPECT_EQ(again->stack()->pageCount(), 2);
  hub.update([&] { hub.ui().routes.closeSide(); });
  test_support::drainEvents();

  // Narrow, the chat slides over the list; a swipe back closes it.
  Thread& t = add(hub, QStringLiteral("bob"), QStringLiteral("Bob"));
  // The active key says which chat is open and the pushed route says that it is shown; one update
  // sets both, so no build sees only half of the change.
  hub.update([&] {
    hub.ui().activeKey = t.key();
    hub.ui().routes.pushChat();
  });
  window->resize(500, 700);
  stack->setGeometry(window->rect());
  test_support::drainEvents();
  EXPECT_FALSE(page->layout()->plan().pane.split);
  ASSERT_TRUE(page->layout()->chatLayer());
  EXPECT_TRUE(page->layout()->chatLayer()->isOpen());
  // True means that the page used up the back step itself. The chat route is cleared, and the
  // layer is gone after the next build.
  EXPECT_TRUE(page->back());
  test_support::drainEvents();
  EXPECT_FALSE(hub.ui().routes.chatShown());
  EXPECT_EQ(page->layout()->chatLayer(), nullptr);
}

TEST_F(HomeWindow, TheHomeKnowsWhatLiesAboveIt) {
  HomePage* page = open();
  HomePageState& hub = *page->state();
  const QString bob = add(hub, QStringLiteral("bob"), QStringLiteral("Bob")).key();
  hub.update([&] { hub.ui().activeKey = bob; });
  test_support::drainEvents();
  EXPECT_FALSE(hub.window().somethingAbove());
  EXPECT_FALSE(hub.window().pageAbove());
  EXPECT_TRUE(hub.keys().showing(bob));
  bool done = false;
  // The window and flag are parameters, not captures: the lambda object dies at the end of this
  // statement, while the coroutine stays suspended on the dialog with its own copies of the
  // parameters. `done` must outlive it, hence the wait for it further down.
  [](QWidget* w, bool* d) -> QCoro::Task<void> {
    auto asking = zk_style::showZkConfirm(w, QStringLiteral("?"));
    co_await std::move(asking);
    *d = true;
  }(window.get(), &done);
  test_support::drainEvents();
  EXPECT_TRUE(hub.window().somethingAbove());
  EXPECT_FALSE(hub.window().pageAbove());
  EXPECT_TRUE(hub.keys().showing(bob)) << "a dialog leaves the chat in view";
  const int builds = page->builds();
  // Shown on the window's stack, this page covers the whole home, so pageAbove turns true and the
  // chat no longer counts as showing; the dialog alone set only somethingAbove.
  stack->show(new QWidget, {QStringLiteral("/profile")});
  test_support::drainEvents();
  EXPECT_TRUE(hub.window().pageAbove());
  EXPECT_FALSE(hub.keys().showing(bob)) << "a page hides it";
  EXPECT_GT(page->builds(), builds) << "and the window is built again";
  stack->popToFirst();
  // popToFirst removes the profile page, while the dialog is a ZkRoute and needs its own pop. That
  // ends the confirmation and lets the coroutine set `done`.
  for (ZkRoute* r : window->findChildren<ZkRoute*>()) r->pop();
  ASSERT_TRUE(test_support::spinUntil([&] { return done; }));
  test_support::drainEvents();
  EXPECT_FALSE(hub.window().somethingAbove());
  EXPECT_FALSE(hub.window().pageAbove());
}

}  // namespace

// The chats tab over a home state with fakes, offscreen: the rows as the
// list lays them out (previews, marks and colours), the tab counts in rail
// and bar, the link badge, the keyboard, pull to refresh, the layout cache,
// and pictures of the rail and bar layouts.
#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFuture>
#include <QLayout>
#include <QPromise>
#include <QTest>
#include <QWheelEvent>

#include "fake_host.h"
#include "home/session/people_store.h"
#include "home/views/alerts_off_bar.h"
#include "home/views/chat_list.h"
#include "home/pages/home_page.h"
#include "home/views/home_pane.h"
#include "home/pages/home_side_pages.h"
#include "home/pages/settings_pages.h"
#include "home/ports/thread_info.h"
#include "home/families/home_liveness.h"
#include "home/families/home_unread.h"
#include "home_fixture.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"
#include "kit/zk_text_field.h"
#include "picture_probes.h"
#include "sending_stand_ins.h"
#include "core/im_gateway.h"
#include "core/text_message.h"
#include "home/session/home_families.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using home_fixture::HomeTest;
using l10n::L;

// Fills a home state by hand with threads and fixed message times, lets the page build its window
// from it and reads back what the list, rail, bar and header show. ChatListTab carries the shared
// state: SetUp() makes the window, open() puts a page on its stack, add() inserts threads, and
// rebuild() applies a change and runs the queued build. What a test wants in the pages must be set
// before open(), and rows are read after rebuild(). Other tests feed a bare Header, ChatListView
// or ChatList through its Inputs, with no home state behind it.
TextMessage from(QString id, QString sender, QString text, qint64 at, QString kind = {}) {
  TextMessage m;
  m.id = std::move(id);
  m.sendID = std::move(sender);
  m.text = std::move(text);
  m.sendTime = at;
  m.serviceKind = std::move(kind);
  return m;
}

// The real unread and liveness families but for the marks a test pins:
// every group's newest message is Bob's, Ann types in every direct chat.
class BobMarksGroups : public HomeUnread {
 public:
  using HomeUnread::HomeUnread;
  // No value for a direct chat means no sender label on its row; the hub test below reads both
  // outcomes.
  std::optional<std::pair<QString, QString>> groupMark(const Thread& t) const override {
    if (!t.isGroup) return std::nullopt;
    return std::pair{QStringLiteral("Bob"), QString()};
  }
};
class AnnTypesInDirectChats : public HomeLiveness {
 public:
  using HomeLiveness::HomeLiveness;
  QStringList typingNames(const Thread& t) const override {
    return t.isGroup ? QStringList() : QStringList{QStringLiteral("Ann")};
  }
};

// A start-up on the local store that counts the link retries and the
// pulls to refresh asked of it.
class CountedRefresh : public home_fixture::QuietStartup {
 public:
  // Holds references to the fixture's counters, so a test can read them without reaching into the
  // page. The fixture drops its window in TearDown(), while the counters still live.
  CountedRefresh(HomePageState& hub, int& retried, int& refreshed)
      : QuietStartup(hub), retried_(retried), refreshed_(refreshed) {}
  void retryLink() override { ++retried_; }
  // Finishes at once, so the list has stopped refreshing as soon as the events are drained.
  QCoro::Task<void> pullToRefresh() override {
    ++refreshed_;
    co_return;
  }

 private:
  int& retried_;
  int& refreshed_;
};

class ChatListTab : public HomeTest {
 protected:
  // The base fixture is set up first, then the process-wide language and scale, and last the
  // window, so that nothing built here sees a setting change under it.
  void SetUp() override {
    HomeTest::SetUp();
    // The language settles before any home state hears of it.
    l10n::qvApplyLang(l10n::QvLang::zh);
    test_support::drainEvents();
    // Pinned because tests compare plain pixel values, such as 64 between two rail buttons.
    app_theme::appDeskScale().set(1.0);
    // Every tab has a view here; the tabs left out have their own test.
    pages.tabs = {1, 2, 3};
    makeWindow();
  }
  // Also called in mid-test to start over. After window.reset() both makeWindow() and open() must
  // run before hub(), pane() or view() is used again, since stack and page still point at the old
  // objects until then.
  void makeWindow() {
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
  }
  // The window goes first, while theme, language and base fixture still stand. The settings are
  // process-wide, so light mode and no fixed language are put back for the next test.
  void TearDown() override {
    window.reset();
    app_theme::appThemeMode().set(QvThemeMode::light);
    app_theme::rebuildThemes();
    l10n::qvApplyLang(std::nullopt);
    HomeTest::TearDown();
  }
  // Opens a page with the caller's fakes in place of the fixture's. The fixture's reloading family
  // is kept when the caller gives none, and the start-up is replaced in any case so that link
  // retries and refreshes are counted.
  HomePage* open(FamilyFakes fakes = {}) {
    HomeEnvironment env = environment();
    // Copied before the next line overwrites env.fakes, or the fixture's reloading family would be
    // lost.
    const FamilyFakes quiet = env.fakes;
    env.fakes = std::move(fakes);
    if (!env.fakes.reloading) env.fakes.reloading = quiet.reloading;
    env.fakes.start = [this](HomePageState& hub) { return std::make_unique<CountedRefresh>(hub, retried, refreshed); };
    page = new HomePage(home_fixture::sessionOf(QStringLiteral("me")), QString(), false, {}, std::move(env), pages);
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    test_support::drainEvents();
    return page;
  }
  // Needs an open page; there is no state before open().
  HomePageState& hub() { return *page->state(); }
  Pane* pane() { return page->findChild<Pane*>(); }
  ChatListView* view() { return pane()->chatList()->view(); }
  // Gives -1 for a key without a row, for example one filtered out by the search. The index holds
  // until the rows are built again.
  int rowOf(const QString& key) {
    const auto& rows = view()->inputs().rows;
    for (int i = 0; i < rows.size(); ++i)
      if (rows[i].key == key) return i;
    return -1;
  }
  // Inserts without rebuilding, so the row appears after the next rebuild(). Tests hold on to the
  // returned reference through later add() calls and write to the thread through it.
  Thread& add(const QString& id, const QString& title, bool group = false) {
    return hub().threads().insert(thread_order::key(id, group), Thread(id, group, title));
  }
  // Without a change it still has the hub build again, which is how threads edited directly
  // through their references reach the rows. The drain then runs the build that the update queued.
  void rebuild(const std::function<void()>& change = {}) {
    hub().update(change);
    test_support::drainEvents();
  }
  // Every row in view laid out: a busy frame leaves some for the next ones.
  void expectListShown(const QImage& shot, bool dark);
  // Layout happens while painting, so a grab is what moves it forward. The limit of 50 frames
  // turns a layout that never settles into a false result instead of an endless loop.
  bool laidOut() {
    (void)view()->grab();
    for (int frames = 0; view()->layoutPending() && frames < 50; ++frames) {
      test_support::drainEvents();
      (void)view()->grab();
    }
    return !view()->layoutPending();
  }
  void resize(int w, int h) {
    window->resize(w, h);
    // No layout manages the stack, so its geometry must follow the window by hand. The width
    // decides between rail and bar.
    stack->setGeometry(window->rect());
    test_support::drainEvents();
  }

  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  HomePages pages;
  // Not deleted by the fixture; it points at a live page from open() until the window is dropped.
  HomePage* page = nullptr;
  int retried = 0;    // link retries asked of the start-up
  int refreshed = 0;  // pulls to refresh asked of it
};

TEST_F(ChatListTab, TabCountsCapAtTheBadgesOnlyAndFollowTheQuery) {
  open();
  Thread& quiet = add(QStringLiteral("q"), QStringLiteral("Quiet"));
  Thread& busy = add(QStringLiteral("b"), QStringLiteral("Busy"));
  quiet.messages = {from(QStringLiteral("1"), QStringLiteral("q"), QStringLiteral("x"), 1700000000000)};
  busy.messages = {from(QStringLiteral("2"), QStringLiteral("b"), QStringLiteral("y"), 1700000001000)};
  rebuild([&] {
    quiet.muted = true;
    quiet.unread = 5;
    // Chosen at the edge of the cap: if the muted five counted, the sum would be 104 and the badge
    // would read "99+".
    busy.unread = 99;
  });
  // The muted five add nothing: 99 stays under the cap.
  EXPECT_EQ(pane()->rail()->button(0)->badge(), QStringLiteral("99"));
  EXPECT_EQ(pane()->bar()->cell(0)->badge(), QStringLiteral("99"));

  rebuild([&] { busy.unread = 250; });
  EXPECT_EQ(pane()->rail()->button(0)->badge(), QStringLiteral("99+"));
  EXPECT_EQ(pane()->bar()->cell(0)->badge(), QStringLiteral("99+"));
  // The row's own pill shows the full number; the cap belongs to the rail and bar badges.
  EXPECT_EQ(view()->shown(rowOf(busy.key())).pill, QStringLiteral("250"));
  // The smallest capped number, as 99 above is still shown in full.
  EXPECT_EQ(chat_rows::badgeText(100), QStringLiteral("99+"));

  // A query matching nothing: no rows, nothing counted.
  rebuild([&] { page->state()->ui().search.listQuery = QStringLiteral("zzz"); });
  // The tab's count is taken after the filter: 250 unread messages wait, yet with no matching row
  // the badge is empty.
  EXPECT_TRUE(view()->inputs().rows.isEmpty());
  EXPECT_EQ(pane()->rail()->button(0)->badge(), QString());
  // The search section stands in for the empty text.
  EXPECT_EQ(view()->emptyText(), QString());
  rebuild([&] { page->state()->ui().search.listQuery.clear(); });
  EXPECT_EQ(view()->emptyText(), QString());
}

TEST_F(ChatListTab, TheLinkPillRetriesByKeyOnlyWhileFailed) {
  // The pill alone, with a retry that counts.
  int retries = 0;
  // Stands on its own without a page, so the link state changes through setInputs() and nothing
  // else.
  Header alone;
  Header::Inputs in;
  in.title = QStringLiteral("t");
  in.link = LinkState::failed;
  in.onRetry = [&] { ++retries; };
  alone.setInputs(in);
  alone.resize(400, 56);
  alone.show();
  // The key goes straight to the badge, so no focus is needed. Return and Space count one retry
  // each.
  QTest::keyClick(alone.badge(), Qt::Key_Return);
  QTest::keyClick(alone.badge(), Qt::Key_Space);
  EXPECT_EQ(retries, 2);
  in.link = LinkState::connecting;
  // onRetry is still set in these inputs, so it is the link state alone that stops the key.
  alone.setInputs(in);
  QTest::keyClick(alone.badge(), Qt::Key_Return);
  EXPECT_EQ(retries, 2) << "nothing to retry while connecting";
  EXPECT_FALSE(alone.badge()->isVisible());
}

TEST_F(ChatListTab, ThePlusMenuListsOnlyGivenEntriesAndDownloadsHideWithoutAList) {
  Header h;
  Header::Inputs in;
  in.title = QStringLiteral("t");
  in.onCreateGroup = [] {};
  in.onScan = [] {};
  in.onDownloads = [] {};
  h.setInputs(in);
  // The scan entry comes first although its handler was set second: the order is the header's, not
  // the caller's.
  EXPECT_EQ(h.menuEntries(), (QStringList{L("扫一扫"), L("创建新群")}));
  // The header is never shown, so isHidden() is asked: isVisible() would be false for its buttons
  // whatever the inputs say.
  EXPECT_FALSE(h.plusButton()->isHidden());
  // A download handler is not enough; the button also waits for hasDownloads to exist and answer
  // true.
  EXPECT_TRUE(h.downloadsButton()->isHidden());
  in.hasDownloads = [] { return true; };
  h.setInputs(in);
  EXPECT_FALSE(h.downloadsButton()->isHidden());
  Header settings;
  settings.setInputs({.title = QStringLiteral("s")});
  // With no handler at all the menu would be empty, so its button goes.
  EXPECT_TRUE(settings.plusButton()->isHidden());
}

TEST_F(ChatListTab, KeysMoveTheFocusRowOpenAndReachTheMenu) {
  open();
  for (int i = 0; i < 30; ++i) {
    // Ids are padded to two digits, p00 to p29, and each message is one second newer than the one
    // before.
    Thread& t = add(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Peer %1").arg(i));
    t.messages = {from(QStringLiteral("m%1").arg(i), t.id, QStringLiteral("hi"), 1700000000000 + i * 1000)};
  }
  rebuild();
  ChatListView* list = view();
  const auto& rows = list->inputs().rows;
  ASSERT_EQ(rows.size(), 32);  // with the two built-in threads
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Down);
  // Read from the view instead of assumed, so the test does not depend on how the threads are
  // sorted or where the first Down lands.
  const QString second = list->inputs().rows[list->focusRow()].key;
  QTest::keyClick(list, Qt::Key_Return);
  test_support::drainEvents();
  // activeKey is optional; it must hold a value before the next line dereferences it.
  ASSERT_TRUE(hub().ui().activeKey);
  EXPECT_EQ(*hub().ui().activeKey, second);
  EXPECT_TRUE(view()->inputs().rows[rowOf(second)].current);
  // Compared by key, not by index, so the check stands even if opening the thread moves its row.
  EXPECT_EQ(view()->inputs().rows[view()->focusRow()].key, second) << "the focus follows its thread";

  QTest::keyClick(list, Qt::Key_End);
  EXPECT_GT(list->scrollY(), 0);
  QTest::keyClick(list, Qt::Key_Home);
  EXPECT_EQ(list->scrollY(), 0);
  QTest::keyClick(list, Qt::Key_PageDown);
  EXPECT_GT(list->scrollY(), 0);

  // The menu key opens the focused row's menu at the row.
  ChatListView alone;
  // Takes the page's real rows but swaps the menu handler for one that records the key and place
  // it was given.
  ChatListView::Inputs in = list->inputs();
  QString menuKey;
  QRect at;
  in.onMenu = [&](const QString& key, QRect r) {
    menuKey = key;
    at = r;
  };
  alone.setInputs(in);
  alone.resize(400, 600);
  alone.show();
  alone.setFocus();
  // Puts the focus on a row first, as the menu keys act on the focused one.
  QTest::keyClick(&alone, Qt::Key_Down);
  QTest::keyClick(&alone, Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_EQ(menuKey, in.rows[alone.focusRow()].key);
  // The menu's place is in global coordinates, so the row's corner is mapped to the screen before
  // the two are compared.
  EXPECT_TRUE(QRect(alone.mapToGlobal(alone.rowRect(alone.focusRow()).topLeft()), alone.rowRect(0).size())
                  .contains(at.topLeft()));
  // Emptied so the next checks cannot pass on the key left from the first menu. Shift+F10 and the
  // Menu key open it, F10 alone does not.
  menuKey.clear();
  QTest::keyClick(&alone, Qt::Key_F10);
  EXPECT_TRUE(menuKey.isEmpty());
  QTest::keyClick(&alone, Qt::Key_Menu);
  EXPECT_FALSE(menuKey.isEmpty());
}

TEST_F(ChatListTab, PullingPastTheTopRefreshesAndALeftListIsNotTouched) {
  int refreshes = 0;
  // Keeps the refresh in flight: a started promise that is not finished leaves the coroutine below
  // waiting on its future.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> held = promise->future();
  // On the heap because the test deletes it while its refresh still waits.
  auto* list = new ChatListView;
  ChatListView::Inputs in;
  in.onRefresh = [&refreshes, held]() -> QCoro::Task<void> {
    ++refreshes;
    co_await held;
  };
  list->setInputs(in);
  list->resize(400, 600);
  list->show();
  // A downward scroll or one notch up does nothing; three notches up past the top do.
  auto wheel = [&](int dy) {
    // A wheel notch is 120 units of angle and a positive value scrolls up. The event is sent
    // directly, so its effect can be checked on the next line.
    QWheelEvent e(QPointF(100, 100), list->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, dy), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &e);
  };
  // The notches add up: 120 is not enough, while the three together, 360, have started one
  // refresh.
  wheel(120);
  EXPECT_EQ(refreshes, 0);
  wheel(120);
  wheel(120);
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(list->refreshing());
  QTest::keyClick(list, Qt::Key_F5);
  EXPECT_EQ(refreshes, 1) << "one refresh at a time";
  // The list goes while the refresh is held; its end touches nothing.
  delete list;
  // Resumes the coroutine after its list is gone. Draining here makes the rest of it run inside
  // the test, where a touch of the deleted list would show.
  promise->finish();
  test_support::drainEvents();

  auto* again = new ChatListView;
  again->setInputs(in);
  again->show();
  // The promise is finished by now, so this refresh does not hang; the count goes from 1 to 2.
  QTest::keyClick(again, Qt::Key_F5);
  EXPECT_EQ(refreshes, 2);
  delete again;
}

TEST_F(ChatListTab, OnlyVisibleRowsAreLaidOutAndAChangeReLaysOutItsRowAlone) {
  ChatListView list;
  ChatListView::Inputs in;
  for (int i = 0; i < 200; ++i) {
    ChatRow r;
    r.key = QStringLiteral("u:%1").arg(i);
    r.title = QStringLiteral("Peer %1 名字").arg(i);
    // Mixes Latin, digits and an emoji, and the titles add Chinese, so a row's layout has to deal
    // with several scripts.
    r.preview = QStringLiteral("line %1 😀").arg(i);
    r.time = QStringLiteral("12:%1").arg(i % 60, 2, 10, QLatin1Char('0'));
    r.unread = i % 3;
    in.rows << r;
  }
  list.setInputs(in);
  list.resize(400, 720);
  list.show();
  // A frame lays out what its budget allows; the rest come in the next ones.
  auto settle = [&] {
    (void)list.grab();
    for (int frames = 0; list.layoutPending() && frames < 50; ++frames) {
      test_support::drainEvents();
      (void)list.grab();
    }
    return !list.layoutPending();
  };
  ASSERT_TRUE(settle());
  // The baseline for the counts below. With 10 or 11 rows laid out, at least 189 of the 200 were
  // left alone.
  const int first = list.layouts();
  EXPECT_GE(first, 10);
  EXPECT_LE(first, 11) << "only the visible rows";
  (void)list.grab();
  EXPECT_EQ(list.layouts(), first) << "a repaint reads the cache";
  // Row 3 is among those in view; a change to a row further down would not be laid out and the
  // count would stay.
  in.rows[3].preview = QStringLiteral("changed");
  list.setInputs(in);
  ASSERT_TRUE(settle());
  // All 200 rows were handed in again, but one layout was added: the unchanged ones in view came
  // from the cache.
  EXPECT_EQ(list.layouts(), first + 1);
  EXPECT_EQ(list.shown(3).line, QStringLiteral("changed"));
  // A row's offset is kept by its key when the rows reorder.
  list.setRowOffset(QStringLiteral("u:5"), -40);
  // Moves "u:5" from index 5 to index 194, so an offset kept by index would now belong to another
  // row.
  std::reverse(in.rows.begin(), in.rows.end());
  list.setInputs(in);
  EXPECT_EQ(list.rowOffset(QStringLiteral("u:5")), -40);
}

// What a picture of the list must show: its first three rows, each drawn,
// on the surface of the appearance, and at most one bar over them.
void ChatListTab::expectListShown(const QImage& shot, bool dark) {
  ASSERT_GE(view()->inputs().rows.size(), 3);
  // The picture is of the whole window, so the view's rectangle is taken in window coordinates and
  // the row rectangles are shifted by its corner.
  const QRect list = picture_probes::rectIn(window.get(), view());
  EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(shot, list)), dark);
  for (int row = 0; row < 3; ++row) {
    // Clipped to the list, since a row may reach past its edge; an empty result means the row is
    // out of view and fails the test.
    const QRect where = view()->rowRect(row).translated(list.topLeft()).intersected(list);
    ASSERT_FALSE(where.isEmpty()) << row;
    // A blank strip has few colours, while drawn text and an avatar bring many through their
    // smoothed edges.
    EXPECT_GE(picture_probes::distinctColours(shot, where), 8) << row;
  }
  int bars = 0;
  // Hidden bars may exist as children, so those that are visible are counted.
  for (const AlertsOffBar* b : window->findChildren<AlertsOffBar*>()) bars += b->isVisible() ? 1 : 0;
  EXPECT_LE(bars, 1);
}

// Makes eight pictures: two languages, two appearances and two layouts. Each is saved and also
// probed, so a blank or wrongly coloured list fails without anyone looking at the file.
TEST_F(ChatListTab, PicturesOfTheRailAndBarLayouts) {
  const QString dir = QStringLiteral(PAVLOR_PICTURES);
  // Saving an image does not create its folder.
  QDir().mkpath(dir);
  for (const auto lang : {l10n::QvLang::zh, l10n::QvLang::en}) {
    // The old page goes before the language changes, and the new one is built after it has
    // settled.
    window.reset();
    test_support::drainEvents();
    l10n::qvApplyLang(lang);
    test_support::drainEvents();
    makeWindow();
    open();
    hub().people().noteName(QStringLiteral("bob"), QStringLiteral("Bob"));
    Thread& g = add(QStringLiteral("g1"), QStringLiteral("设计小组"), true);
    TextMessage text =
        from(QStringLiteral("m1"), QStringLiteral("bob"), QStringLiteral("@me 看看这个 😀"), 1700000000000);
    g.messages = {text};
    g.unread = 3;
    // Refers to the message above by its id, which is what makes this a mention and not just a
    // text with "@me" in it.
    g.mentions = {QStringLiteral("m1")};
    g.pinned = true;
    Thread& d = add(QStringLiteral("bob"), QStringLiteral("Bob"));
    d.messages = {from(QStringLiteral("m2"), QStringLiteral("me"), QStringLiteral("See you at 5"), 1700000100000)};
    // The line break is there on purpose: the draft has to fit the single preview line of a row.
    d.draft = QStringLiteral("half a\nthought");
    d.autoDeleteDays = 7;
    Thread& m = add(QStringLiteral("ann"), QStringLiteral("Ann"));
    m.messages = {from(QStringLiteral("m3"), QStringLiteral("ann"), QStringLiteral("ok"), 1699990000000)};
    m.muted = true;
    // A large count on a muted row, to show a wide grey pill in the picture.
    m.unread = 250;
    for (const bool dark : {false, true}) {
      {
        app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
        app_theme::rebuildThemes();
        const QString tag =
            QStringLiteral("%1_%2").arg(dark ? "dark" : "light", lang == l10n::QvLang::zh ? "zh" : "en");
        resize(1000, 700);
        // Puts the link pill into the pictures; the state is set within the update so that the
        // build that follows sees it.
        rebuild([&] { hub().gateway().linkState.set(LinkState::failed); });
        ASSERT_TRUE(pane()->rail()->isVisible());
        ASSERT_TRUE(laidOut());
        const QImage rail = window->grab().toImage();
        EXPECT_TRUE(rail.save(dir + QStringLiteral("/chat_list_rail_%1.png").arg(tag)));
        expectListShown(rail, dark);
        // Narrow enough for the one-pane layout, where the bar takes the place of the rail.
        resize(420, 800);
        rebuild();
        ASSERT_TRUE(pane()->bar()->isVisible());
        ASSERT_TRUE(laidOut());
        const QImage bar = window->grab().toImage();
        EXPECT_TRUE(bar.save(dir + QStringLiteral("/chat_list_bar_%1.png").arg(tag)));
        expectListShown(bar, dark);
        // The bar floats over the end of the list; the rows probed stand
        // clear of it.
        const QRect list = picture_probes::rectIn(window.get(), view());
        // Row 2 is the last one probed, so if it ends above the bar the two before it do as well.
        EXPECT_LE(view()->rowRect(2).translated(list.topLeft()).bottom(),
                  picture_probes::rectIn(window.get(), pane()->bar()).top());
      }
    }
  }
}

// Checks the wiring between hub, pages and list: each fake gives a value of its own, which must
// turn up in the matching field of the row or action of the header.
TEST_F(ChatListTab, TheHomePageHandsTheListWhatTheHubAndItsPagesKnow) {
  int scans = 0, groups = 0;
  bool downloadsListed = false;
  pages.scan = [&](HomePage&) { ++scans; };
  pages.createGroup = [&](HomePage&) { ++groups; };
  pages.openDownloads = [](HomePage&) {};
  // Captured by reference, so flipping the flag later and rebuilding is enough to bring the button
  // out.
  pages.hasDownloads = [&] { return downloadsListed; };
  struct Marks : QuietSending {
    // Two for a group and -1 for a direct chat, so the test can tell a value passed through from a
    // default. Both come back as the row's delivery.
    int outgoingChecks(const Thread& t) const override { return t.isGroup ? 2 : -1; }
  };
  FamilyFakes marks;
  marks.sending = [](HomePageState&) { return std::make_unique<Marks>(); };
  marks.unread = [](HomePageState& hub) { return std::make_unique<BobMarksGroups>(hub); };
  marks.liveness = [](HomePageState& hub) { return std::make_unique<AnnTypesInDirectChats>(hub); };
  open(std::move(marks));
  Thread& g = add(QStringLiteral("g1"), QStringLiteral("Team"), true);
  Thread& d = add(QStringLiteral("ann"), QStringLiteral("Ann"));
  g.messages = {from(QStringLiteral("m1"), QStringLiteral("bob"), QStringLiteral("hi"), 1700000000000)};
  d.messages = {from(QStringLiteral("m2"), QStringLiteral("me"), QStringLiteral("yo"), 1700000001000)};
  rebuild([&] { hub().gateway().linkState.set(LinkState::failed); });

  // Both references point into the current rows and are not used past the next rebuild().
  const ChatRow& group = view()->inputs().rows[rowOf(g.key())];
  const ChatRow& direct = view()->inputs().rows[rowOf(d.key())];
  EXPECT_EQ(group.senderLabel, QStringLiteral("Bob"));
  EXPECT_EQ(group.delivery, 2);
  EXPECT_EQ(direct.senderLabel, QString()) << "a direct row has no sender mark";
  EXPECT_EQ(direct.typing, QStringList{QStringLiteral("Ann")});
  EXPECT_EQ(direct.delivery, -1);

  Header* header = pane()->chatList()->header();
  EXPECT_EQ(header->menuEntries(), (QStringList{L("扫一扫"), L("创建新群")})) << "only the given entries";
  EXPECT_TRUE(header->downloadsButton()->isHidden()) << "no download list yet";
  downloadsListed = true;
  rebuild();
  EXPECT_FALSE(header->downloadsButton()->isHidden());

  // The menu opens beside the plus button wherever the window stands, and
  // the chosen entry runs once it has closed.
  window->move(300, 200);
  test_support::drainEvents();
  header->openMenu();
  test_support::drainEvents();
  // The menu's rows are children of the window, not of a separate popup, so they can be found and
  // measured in its coordinates.
  QList<ZkMenuAction*> rows = window->findChildren<ZkMenuAction*>();
  ASSERT_EQ(rows.size(), 2);
  const QPoint plusAt = header->plusButton()->mapTo(window.get(), QPoint(0, 0));
  const QPoint rowAt = rows.first()->mapTo(window.get(), QPoint(0, 0));
  EXPECT_LT(std::abs(rowAt.y() - plusAt.y()), 120) << "beside the button, not shifted by the window's place";
  EXPECT_LT(std::abs(rowAt.x() - plusAt.x()), 320);
  QTest::mouseClick(rows.last(), Qt::LeftButton);
  // The entry runs after the menu has closed, so the counter is waited for and not read right
  // after the click.
  ASSERT_TRUE(test_support::spinUntil([&] { return groups == 1; }));
  EXPECT_EQ(scans, 0);

  // From here on the header's pill and the list's F5 must arrive at the page's start-up, which
  // counts them.
  QTest::keyClick(header->badge(), Qt::Key_Return);
  EXPECT_EQ(retried, 1);
  view()->setFocus();
  QTest::keyClick(view(), Qt::Key_F5);
  test_support::drainEvents();
  EXPECT_EQ(refreshed, 1);
  EXPECT_FALSE(view()->refreshing());
}

TEST_F(ChatListTab, AHeldTouchOrASecondaryClickOpensTheRowMenuAndATouchNeverOpensTheRowToo) {
  // Built with the fixture's clock, so the length of the hold is set by advance() and not by real
  // time.
  ChatList list(nullptr, clock);
  ChatList::Inputs in;
  for (int i = 0; i < 5; ++i) {
    ChatRow r;
    r.key = QStringLiteral("u:%1").arg(i);
    r.title = QStringLiteral("Peer %1").arg(i);
    in.list.rows << r;
  }
  QStringList menus, opened;
  QRect at;
  in.list.onMenu = [&](const QString& key, QRect r) {
    menus << key;
    at = r;
  };
  in.list.onOpen = [&](const QString& key) { opened << key; };
  list.setInputs(in);
  list.resize(400, 600);
  list.show();
  ChatListView* v = list.view();
  const QPoint second = v->rowRect(1).center();

  // Static, so that a repeated run of the test reuses the device instead of registering another.
  static QPointingDevice* touch = QTest::createTouchDevice();
  QTest::touchEvent(v, touch).press(0, second, v);
  // Stops one millisecond short: 399 must not open the menu, and 399 + 1 = 400 must.
  clock.advance(std::chrono::milliseconds(399));
  EXPECT_TRUE(menus.isEmpty());
  clock.advance(std::chrono::milliseconds(1));
  QTest::touchEvent(v, touch).release(0, second, v);
  test_support::drainEvents();
  EXPECT_EQ(menus, QStringList{QStringLiteral("u:1")});
  // A touch gives the finger's own point, one pixel in size and in global coordinates, as the
  // place for the menu.
  EXPECT_EQ(at, QRect(v->mapToGlobal(second), QSize(1, 1)));
  EXPECT_TRUE(opened.isEmpty()) << "the held touch opened the menu only";

  QTest::mouseClick(v, Qt::RightButton, {}, v->rowRect(3).center());
  EXPECT_EQ(menus.last(), QStringLiteral("u:3"));
  // Stands for message text selected elsewhere; it is cleared again two lines on, before the left
  // click that must open a row.
  zk_style::qvSyncSelection(v, QStringLiteral("选中的字"));
  QTest::mouseClick(v, Qt::RightButton, {}, v->rowRect(2).center());
  zk_style::qvSyncSelection(v, QString());
  // Still the two from the touch on u:1 and the click on u:3.
  EXPECT_EQ(menus.size(), 2) << "not while message text is selected";
  EXPECT_TRUE(opened.isEmpty());
  QTest::mouseClick(v, Qt::LeftButton, {}, v->rowRect(2).center());
  EXPECT_EQ(opened, QStringList{QStringLiteral("u:2")});
}

TEST(ChatListTyping, EachListPaintsTypingWithItsOwnPainter) {
  ChatRow row;
  row.key = QStringLiteral("u:1");
  row.title = QStringLiteral("Ann");
  row.typing = QStringList{QStringLiteral("Ann")};
  ChatListView painted, plain;
  QStringList heard;
  // Records the names instead of drawing, so a call to the painter is all the test looks for.
  painted.setTypingPainter([&](QPainter&, const QRectF&, const QStringList& names, int, const QvTheme&) {
    heard << names;
  });
  // Both lists get the same typing row and size; the painter is the one difference between them.
  for (ChatListView* v : {&painted, &plain}) {
    v->setInputs({.rows = {row}});
    v->resize(400, 300);
  }
  (void)plain.grab();
  // The plain list is painted first, while nothing has been heard yet, so a painter shared between
  // the lists would show here.
  EXPECT_TRUE(heard.isEmpty()) << "a painter given to one list never paints another";
  (void)painted.grab();
  EXPECT_EQ(heard, QStringList{QStringLiteral("Ann")});
}

TEST_F(ChatListTab, TabsAreButtonsNamedByTheirLabelsAndTheShownOneIsSelected) {
  open();
  rebuild([&] { hub().ui().routes.setTab(1); });
  // Takes one shown and one other tab from both rail and bar, so selected is checked in both of
  // its values on each.
  for (TabMark* tab : std::initializer_list<TabMark*>{pane()->rail()->button(0), pane()->rail()->button(1),
                                                      pane()->bar()->cell(1), pane()->bar()->cell(2)}) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(tab);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_EQ(face->state().selected, tab->current()) << tab->objectName().toStdString();
  }
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(pane()->bar()->cell(1))->state().selected);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(pane()->bar()->cell(3))->text(QAccessible::Name), L("朋友圈"));
  // Pressed through assistive technology, a cell switches its tab.
  QAccessibleInterface* moments = QAccessible::queryAccessibleInterface(pane()->rail()->button(3));
  // Uses the accessible press action instead of a click, and must end in the same tab change in
  // the hub's routes.
  moments->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  test_support::drainEvents();
  EXPECT_EQ(hub().ui().routes.tab(), 3);
  EXPECT_TRUE(moments->state().selected);
}

TEST_F(ChatListTab, TabGoesFromTheSearchFieldToTheListThenTheTabs) {
  open();
  // Without an active window the application has no focus widget, and the keys below are sent to
  // that widget.
  QApplication::setActiveWindow(window.get());
  auto* search = pane()->chatList()->searchField();
  search->setFocus();
  // The focus may land on an editor inside the field and not on the field itself; both count.
  ASSERT_TRUE(search->hasFocus() || search->isAncestorOf(QApplication::focusWidget()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), view());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), pane()->rail()->button(0));
  // Pressing the tab that is already shown leaves the focus where it is, so the next Tab key goes
  // on to the second button.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), pane()->rail()->button(1));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  test_support::drainEvents();
  EXPECT_EQ(hub().ui().routes.tab(), 1);

  // One pane: from the list on to the bar.
  rebuild([&] { hub().ui().routes.setTab(0); });
  resize(420, 800);
  view()->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), pane()->bar()->cell(0));
}

TEST_F(ChatListTab, ATabWithoutAViewIsLeftOutOfTheRailAndTheBar) {
  // The application's own pages: friends and settings, no moments.
  HomePages app;
  home_side_pages::fill(app);
  settings_pages::install(app);
  EXPECT_EQ(app.tabs, (QSet<int>{1, 2}));
  // Takes over the tab set alone, not the page handlers that came with it.
  pages.tabs = app.tabs;
  open();
  TabRail* rail = pane()->rail();
  EXPECT_TRUE(rail->button(1)->isVisible());
  EXPECT_FALSE(rail->button(3)->isVisible());
  EXPECT_TRUE(rail->settingsButton()->isVisible());
  // The distance between neighbours on the rail, in pixels at the scale of 1.0 set in SetUp().
  EXPECT_EQ(rail->button(1)->y() - rail->button(0)->y(), 64);

  // One pane: the three cells left share the bar, and the highlight stands
  // under the shown cell of the current tab.
  resize(420, 800);
  TabBar* bar = pane()->bar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_FALSE(bar->cell(3)->isVisible());
  const QList<TabCell*> cells{bar->cell(0), bar->cell(1), bar->cell(2)};
  for (TabCell* cell : cells) EXPECT_TRUE(cell->isVisible());
  EXPECT_EQ(cells[0]->x(), 5);
  // right() is the last pixel inside a rectangle, one less than x plus width, and dividing the
  // width may round; hence the tolerance of 2.
  EXPECT_NEAR(cells[2]->geometry().right(), bar->width() - 5, 2);
  EXPECT_EQ(cells[0]->width(), cells[2]->width());
  rebuild([&] { hub().ui().routes.setTab(2); });
  // The highlight slides to its place, so its end position is waited for. Tab 2 is the third of
  // the shown cells, at position 2.
  EXPECT_TRUE(test_support::spinUntil([&] { return bar->highlight() == 2.0; }));
  QTest::mouseClick(cells[1], Qt::LeftButton);
  test_support::drainEvents();
  EXPECT_EQ(hub().ui().routes.tab(), 1);

  // A window whose pages bring the tab back shows it again.
  pages.tabs.insert(3);
  window.reset();
  test_support::drainEvents();
  makeWindow();
  open();
  EXPECT_TRUE(pane()->rail()->button(3)->isVisible());
}

TEST_F(ChatListTab, TheAlertsOffBarShowsOnceHoweverManyBuildsItsCheckTakes) {
  FakeHost host;
  host.answers.insert(QStringLiteral("notifyState"), QStringLiteral("default"));
  // Holds the reply back, so the check stays open while the list is built several times.
  host.holding.insert(QStringLiteral("notifyState"));
  media = host.media();
  open();
  // The list is built again and again while the host has not answered.
  for (int i = 0; i < 4; ++i) {
    Thread& t = add(QString::number(i), QStringLiteral("Chat %1").arg(i));
    t.messages = {from(QStringLiteral("m%1").arg(i), QString::number(i), QStringLiteral("hi"), 1700000000000 + i)};
    rebuild();
  }
  test_support::drainEvents();
  // Answers whatever was held, however many checks the builds have asked for.
  for (const engine::SharedMethodResult& reply : host.held) reply->success(engine::EncodableValue(std::string("default")));
  host.held.clear();
  ChatList* list = pane()->chatList();
  ASSERT_TRUE(test_support::spinUntil([&] {
    const auto bars = list->findChildren<AlertsOffBar*>();
    return !bars.isEmpty() && bars.first()->isVisible();
  }));
  ASSERT_TRUE(laidOut());
  // Counts hidden bars as well, so a second one that is merely not visible would fail the test.
  const QList<AlertsOffBar*> bars = list->findChildren<AlertsOffBar*>();
  EXPECT_EQ(bars.size(), 1);
  EXPECT_EQ(list->alertsSlot()->layout()->count(), 1);

  // The picture: the bar's tinted strip once, then the first chat row right
  // under it, not a second strip.
  const QImage shot = list->grab().toImage();
  // The bar's geometry is relative to its parent, so it is moved into the list's coordinates,
  // which are those of the picture.
  const QRect bar = bars.first()->geometry().translated(bars.first()->parentWidget()->mapTo(list, QPoint(0, 0)));
  const QPoint inStrip(bar.left() + 16, bar.center().y());
  // Half a bar's height under the bar: the middle of a second strip, if one were stacked there.
  const QPoint below(inStrip.x(), bar.bottom() + bar.height() / 2);
  ASSERT_TRUE(shot.rect().contains(below));
  const QColor strip = shot.pixelColor(inStrip);
  // A colour, hiding the fixture's member of the same name within this test.
  const QColor page = shot.pixelColor(QPoint(inStrip.x(), bar.top() + 1));  // the strip's top margin
  EXPECT_NE(strip, page) << "the strip is tinted";
  EXPECT_NE(shot.pixelColor(below), strip) << "one strip, not two";
  const QRect firstRow = view()->rowRect(0).translated(view()->mapTo(list, QPoint(0, 0)));
  EXPECT_GE(firstRow.top(), bar.bottom());
  // The first row starts less than one bar height below the bar, so no second strip fits between
  // them.
  EXPECT_LT(firstRow.top(), bar.bottom() + bar.height()) << "the rows follow the one bar";
  // The host is a local of this test, so the page that talks to it must be gone before the body
  // ends; TearDown() would come too late.
  window.reset();
  test_support::drainEvents();
}

TEST(FriendFilter, MatchesTitleIdOrPublicIdIgnoringCaseInOrder) {
  Person anna;
  anna.userID = QStringLiteral("5001");
  anna.nickname = QStringLiteral("Anna K");
  Person remark;
  remark.userID = QStringLiteral("7712");
  remark.nickname = QStringLiteral("zed");
  // The remark matches "Ann" though the nickname does not, which brings this person into the
  // result.
  remark.remark = QStringLiteral("anna");
  Person custom;
  custom.userID = QStringLiteral("9000");
  custom.customID = QStringLiteral("Sky_Walker");
  custom.nickname = QStringLiteral("luke");
  const QList<Person> all{anna, remark, custom};
  // Reduces the matches to their user ids in the order returned, so the comparison checks the
  // order too.
  auto ids = [&](const QString& q) {
    QStringList out;
    for (const Person& p : chat_rows::friendsMatching(all, q)) out << p.userID;
    return out;
  };
  // Blank queries give everyone, as spaces are trimmed. "12" is found inside the id 7712, and
  // "walker" inside the public id despite the capital W.
  const struct {
    const char* query;
    QStringList ids;
  } cases[] = {
      {"", {"5001", "7712", "9000"}},
      {"  ", {"5001", "7712", "9000"}},
      {"Ann", {"5001", "7712"}},
      {" ANNA ", {"5001", "7712"}},
      {"12", {"7712"}},
      {"walker", {"9000"}},
      {"nobody", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(QString::fromUtf8(c.query)), c.ids) << c.query;
}

TEST_F(ChatListTab, ARowsMenuShowsItsEntriesAndMutesFromTheWindow) {
  const QString dir = QStringLiteral(PAVLOR_PICTURES);
  QDir().mkpath(dir);
  HomeEnvironment env = environment();
  // Built without open(), so the families stay as environment() supplies them, with no counting
  // start-up.
  page = new HomePage(home_fixture::sessionOf(QStringLiteral("me")), QString(), false, {}, std::move(env), pages);
  stack->replaceAll(page, {QStringLiteral("/home")});
  window->show();
  test_support::drainEvents();
  Thread& bob = add(QStringLiteral("bob"), QStringLiteral("Bob"));
  bob.messages = {from(QStringLiteral("m1"), QStringLiteral("bob"), QStringLiteral("hi"), 1700000000000)};
  rebuild();
  // Skips hidden rows, so a menu that is closed but not yet deleted counts as no entries.
  auto entries = [&] {
    QStringList out;
    for (auto* row : window->findChildren<ZkMenuAction*>())
      if (row->isVisible()) out << row->text();
    return out;
  };
  // The second round starts from what the first left behind: light mutes Bob, dark finds him muted
  // and turns his notifications on again.
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    app_theme::rebuildThemes();
    rebuild();
    ASSERT_TRUE(laidOut());
    const QRect row = view()->rowRect(rowOf(bob.key()));
    // Takes a global point, here the middle of Bob's row, as a click on it would give.
    view()->menuAt(view()->mapToGlobal(QPointF(row.center())));
    ASSERT_TRUE(test_support::spinUntil([&] { return entries().size() == 4; }));
    test_support::drainEvents();
    EXPECT_TRUE(window->grab().save(dir + (dark ? QStringLiteral("/thread_menu_dark.png")
                                               : QStringLiteral("/thread_menu_light.png"))));
    QAbstractButton* mute = nullptr;
    // The entry's label depends on the present state, so it is looked up anew in each round.
    for (auto* r : window->findChildren<ZkMenuAction*>())
      if (r->isVisible() && r->text() == L(bob.muted ? QStringLiteral("打开通知") : QStringLiteral("免打扰"))) mute = r;
    ASSERT_TRUE(mute);
    const bool was = bob.muted;
    QTest::mouseClick(mute, Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil([&] { return bob.muted != was; }));
    // The menu must be gone before the next round opens one, or that round would count the old
    // entries.
    ASSERT_TRUE(test_support::spinUntil([&] { return entries().isEmpty(); }));
  }
}

// The chat header's menu as the window shows it: every entry with an icon
// of its own, the danger entries below the divider.
TEST_F(ChatListTab, TheChatMenuDrawsAnIconOfItsOwnForEachEntry) {
  const QString dir = QStringLiteral(PAVLOR_PICTURES);
  QDir().mkpath(dir);
  HomeEnvironment env = environment();
  page = new HomePage(home_fixture::sessionOf(QStringLiteral("me")), QString(), false, {}, std::move(env), pages);
  stack->replaceAll(page, {QStringLiteral("/home")});
  window->show();
  test_support::drainEvents();
  Person friendBob;
  friendBob.userID = QStringLiteral("bob");
  friendBob.nickname = QStringLiteral("Bob");
  // Makes Bob a friend, as the menu pictured is that of a chat with a friend.
  page->state()->people().setFriends({friendBob});
  Thread& bob = add(QStringLiteral("bob"), QStringLiteral("Bob"));
  bob.messages = {from(QStringLiteral("m1"), QStringLiteral("bob"), QStringLiteral("hi"), 1700000000000)};
  // Set directly instead of by a click; the chat menu is asked for without naming a thread, so one
  // has to be open.
  page->state()->ui().activeKey = bob.key();
  rebuild();
  ASSERT_TRUE(laidOut());
  const auto rows = [&] {
    QList<ZkMenuAction*> out;
    for (auto* row : window->findChildren<ZkMenuAction*>())
      if (row->isVisible()) out << row;
    return out;
  };
  // The rectangle stands in for the header button the menu opens from, 30 by 30 and in global
  // coordinates.
  page->state()->families().info().chatMenu(QRect(window->mapToGlobal(QPoint(600, 60)), QSize(30, 30)));
  ASSERT_TRUE(test_support::spinUntil([&] { return rows().size() >= 5; }));
  test_support::drainEvents();
  EXPECT_TRUE(window->grab().save(dir + QStringLiteral("/chat_menu_friend.png")));
  // The icon sits left of the label: the first row-height square.
  QList<QImage> icons;
  for (ZkMenuAction* row : rows()) {
    const QImage shot = row->grab().toImage();
    const int side = shot.height();
    const QImage icon = shot.copy(0, 0, side, side);
    // Taken near the corner as the background, on the premise that no icon reaches there.
    const QColor ground = icon.pixelColor(1, 1);
    int ink = 0;
    for (int y = 0; y < icon.height(); ++y)
      for (int x = 0; x < icon.width(); ++x) ink += icon.pixelColor(x, y) != ground ? 1 : 0;
    // Asks for more differing pixels than the row is high: in a row of 40 pixels, more than 40 of
    // the square's 1600.
    EXPECT_GT(ink, side) << row->text().toStdString() << " shows no icon";
    // Compares pixel by pixel with the icons gathered so far, so in the end each pair has been
    // compared once.
    for (const QImage& other : icons) EXPECT_NE(icon, other) << row->text().toStdString() << " shares an icon";
    icons << icon;
  }
  // Closes what is still open, the menu included, before the window is torn down; routes already
  // popped are skipped so as not to pop them twice.
  for (auto* r : window->findChildren<ZkRoute*>())
    if (!r->popped()) r->pop();
  test_support::drainEvents();
}

}  // namespace

/*
 * Tests the picker that chooses which chats a message is forwarded to, at three levels: the choice
 * model alone, the picker widget in a bare window, and the whole flow in a home window over a
 * local service. Widget tests run in a fixed order: open() shows the picker and steps its opening
 * animation, keys or clicks change the choice, and closedWith() waits for the answer and clears
 * the closed route before another picker opens. Animation time moves only as far as each test
 * steps the shared driver. Choices are checked as positions in the list of targets, while final
 * answers are checked as chat IDs.
 */
#include <chrono>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "gates/gate_parts.h"
#include "home/ports/forwarding.h"
#include "home/families/forward_pick.h"
#include "home/session/people_store.h"
#include "home/views/forward_picker.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"
#include "core/conversation_id.h"
#include "gateway_store.h"
#include "home_window_fixture.h"
#include "inbox_state.h"
#include "social_support.h"
#include "stepped_driver.h"
#include "picture_probes.h"
#include "test_support.h"
#include "core/chat_api.h"
#include "core/read_times.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using l10n::L;
using social_test::track;

// A sort time of 0 means no activity, which keeps the chat off the recent tab.
Thread chat(const QString& id, bool group, const QString& title, qint64 sortTime = 0) {
  Thread t(id, group, title);
  t.sortTime = sortTime;
  return t;
}

// Four friends (two with activity) and three groups.
QList<Thread> candidates() {
  // The tests refer to chats by their position here: friends are 0 to 3 and groups 4 to 6.
  // Positions 0, 1 and 4 have a sort time, so they make up the recent tab. Reordering this list
  // changes nearly every expected number below.
  return {chat("u1", false, "Amy", 300), chat("u2", false, "Bo", 200), chat("u3", false, "Cy"),
          chat("u4", false, "Di"),       chat("g1", true, "Garden", 100), chat("g2", true, "Hikers"),
          chat("g3", true, "Ivy")};
}

// ------------------------------------------------------------ the model

TEST(ForwardPickModel, TabsSearchAndChoosing) {
  // The language is process-wide, so it is set before any text is compared and handed back at the
  // end of the test.
  l10n::qvApplyLang(l10n::QvLang::zh);
  ForwardPickModel m(candidates(), 5);
  EXPECT_EQ(m.tab(), ForwardTab::recent);
  // With no active chat at all the recent tab would be empty, so the model starts on friends
  // instead.
  EXPECT_EQ(ForwardPickModel(QList<Thread>{chat("u3", false, "Cy")}, 5).tab(), ForwardTab::friends);
  EXPECT_EQ(m.listed(), (QList<int>{0, 1, 4}));
  m.setTab(ForwardTab::groups);
  // Garden (4) is listed here as well as on recent: a tab is a filter over the same targets, not a
  // separate list.
  EXPECT_EQ(m.listed(), (QList<int>{4, 5, 6}));

  // A friend picked on the friends tab counts there and, with activity, on recent.
  m.setTab(ForwardTab::friends);
  QString toast;
  EXPECT_TRUE(m.toggle(0, &toast));
  EXPECT_EQ(m.badge(ForwardTab::friends), 1);
  EXPECT_EQ(m.badge(ForwardTab::recent), 1);
  EXPECT_EQ(m.badge(ForwardTab::groups), 0);
  EXPECT_EQ(m.summaryText(), L(QStringLiteral("发到「%s」"), QStringLiteral("Amy")));
  // One chosen chat leaves the label bare; the count is added for larger choices, as in the
  // five-chat label below.
  EXPECT_EQ(m.confirmLabel("转发"), QStringLiteral("转发"));

  // 3 picked of 5: select all on a tab of 4 with 3 unpicked adds 2.
  m.toggle(4, &toast);
  m.toggle(5, &toast);
  // Still on the friends tab with 0, 4 and 5 picked, there is room for two more. The unpicked
  // friends are 1, 2 and 3, so 1 and 2 are added in list order and 3 is left out. The call returns
  // true because the choice changed, even though it was cut short.
  EXPECT_TRUE(m.pickAll(&toast));
  EXPECT_EQ(m.picked(), (QList<int>{0, 4, 5, 1, 2}));
  EXPECT_EQ(toast, L(QStringLiteral("一次最多 %s 个，已选满"), 5));
  EXPECT_EQ(m.counterText(), L(QStringLiteral("已选 %s/%s"), 5, 5));
  EXPECT_EQ(m.confirmLabel("转发"), QStringLiteral("转发 (5)"));
  EXPECT_EQ(m.summaryText(), L(QStringLiteral("发到「%s」等 %s 个聊天"), QStringLiteral("Amy"), 5));
  // Full: select all and a sixth row both say so, and change nothing.
  toast.clear();
  EXPECT_FALSE(m.pickAll(&toast));
  EXPECT_EQ(toast, L(QStringLiteral("一次最多 %s 个"), 5));
  // Cleared again because the refused select-all left the very text that is expected next; without
  // this the check would pass even if toggle said nothing.
  toast.clear();
  EXPECT_FALSE(m.toggle(6, &toast));
  EXPECT_EQ(toast, L(QStringLiteral("一次最多 %s 个"), 5));
  EXPECT_EQ(m.picked().size(), 5);
  // Deselect all takes only what is listed.
  m.setTab(ForwardTab::groups);
  // The choice is still full, so this first toggle of 6 is refused. Dropping 0 makes room, and the
  // second toggle of 6 succeeds, giving 4, 5, 1, 2, 6. Toggle takes a position among the targets,
  // so 0 can be dropped while the groups tab is showing.
  m.toggle(6, &toast);
  m.toggle(0, &toast);
  m.toggle(6, &toast);
  EXPECT_TRUE(m.allListedPicked());
  // With every listed row already picked, the same call works in reverse: it removes 4, 5 and 6
  // and keeps the friends 1 and 2, which this tab does not list.
  m.pickAll(&toast);
  EXPECT_EQ(m.picked(), (QList<int>{1, 2}));

  // Search: titles without case, IDs as they are; headers per kind.
  ForwardPickModel s({chat("x1", false, "ABC"), chat("zaby", false, "Q"), chat("zABy", false, "R"),
                      chat("g-ab", true, "Team")},
                     5);
  // Both spellings must give the same result: spaces around the query are ignored and its case is
  // folded, while IDs keep theirs. So even a typed "AB" finds "zaby" but not "zABy" at position 2.
  for (const QString& typed : {QStringLiteral(" ab "), QStringLiteral("AB")}) {
    s.setQuery(typed);
    EXPECT_EQ(s.listed(), (QList<int>{0, 1, 3})) << typed.toStdString();
    const auto lines = s.lines();
    // Five lines for three hits: the friends header, two friends, the groups header at 3, and one
    // group.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0].header, L(QStringLiteral("好友")));
    EXPECT_EQ(lines[3].header, L(QStringLiteral("群聊")));
  }
  s.setQuery("nothing");
  EXPECT_EQ(s.emptyText(), L(QStringLiteral("没有找到")));

  // Single choice: a second row moves the choice.
  ForwardPickModel one(candidates(), 1);
  one.toggle(0, &toast);
  one.toggle(2, &toast);
  EXPECT_EQ(one.picked(), QList<int>{2});
  // With a limit of one the label carries no count.
  EXPECT_EQ(one.confirmLabel("分享"), QStringLiteral("分享"));
  l10n::qvApplyLang(std::nullopt);
}

// ------------------------------------------------------------ the view

class ForwardPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver is fetched before any widget exists, so it is in place for the first animation.
    driver();
    app_theme::appThemeMode().set(QvThemeMode::light);
    app_theme::appDeskScale().set(1.0);
    app_theme::rebuildThemes();
    l10n::qvApplyLang(l10n::QvLang::zh);
    window = std::make_unique<QWidget>();
    ZkToastHost::install(window.get(), clock);
    root = std::make_unique<QvThemeRoot>(window.get());
  }
  void TearDown() override {
    // The theme root was built on the window, so it is released first, while the window it refers
    // to is still alive.
    root.reset();
    window.reset();
    test_support::drainEvents();
    // Theme mode and language are global to the process; they are put back so the next test does
    // not inherit them.
    app_theme::appThemeMode().set(QvThemeMode::light);
    app_theme::rebuildThemes();
    l10n::qvApplyLang(std::nullopt);
  }
  static SteppedDriver& driver() { return SteppedDriver::instance(); }

  // Opens the picker over a window of the size, its opening run.
  ForwardPicker* open(QSize size, int max = 5, QList<Thread> targets = candidates()) {
    // The size must be set before the picker is presented, since the window's width decides
    // between dialog and sheet.
    window->resize(size);
    window->show();
    test_support::drainEvents();
    ForwardPick pick;
    pick.targets = std::move(targets);
    pick.title = L(QStringLiteral("转发到"));
    pick.subject = QStringLiteral("[合集] 4 个 · 周末去爬山的照片和路线，记得带水和外套");
    // The figures 11 and 90 are fixed sample text and do not follow max; a limit of 100 or more
    // leaves the note out.
    pick.note = max < 100 ? L(QStringLiteral("这次有 %s 条消息，最多发给 %s 个聊天"), 11, 90) : QString();
    pick.action = L(QStringLiteral("转发"));
    pick.max = max;
    answer = track(forward_picker::present(window.get(), std::move(pick)));
    // Events are drained before the step so the picker is built and its opening animation has
    // started, and again afterwards so layout and focus settle before a test sends keys.
    test_support::drainEvents();
    driver().step(300);
    test_support::drainEvents();
    const QList<ForwardPicker*> shown = window->findChildren<ForwardPicker*>();
    // The newest picker is taken in case an earlier one is still among the window's children. A
    // null return means none opened, so callers assert on it before use.
    return shown.isEmpty() ? nullptr : shown.last();
  }
  // The chosen IDs once the picker closed.
  QStringList closedWith() {
    // The closing animation needs its own step, because the answer may not arrive until it has
    // run.
    driver().step(300);
    EXPECT_TRUE(test_support::spinUntil([&] { return answer->done; }, 5000));
    // The closed route goes before the next opens.
    test_support::drainEvents();
    // Deferred deletions are not handled by ordinary event processing outside a running event
    // loop, so they are sent explicitly. Otherwise the old picker could still be found by the next
    // open().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList ids;
    // A missing answer and an empty one both give an empty list here; tests that care about the
    // difference check answer->value themselves.
    if (answer->value)
      for (const Thread& t : *answer->value) ids << t.id;
    return ids;
  }
  QWidget* focused() const { return QApplication::focusWidget(); }

  FakeClock clock;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<QvThemeRoot> root;
  // Replaced by each open(), so the previous picker must be finished with closedWith() first.
  std::shared_ptr<social_test::Ended<QList<Thread>>> answer;
};

TEST_F(ForwardPickerTest, DialogFromSixHundredPixelsWideElseASheet) {
  struct Case {
    QSize window;
    bool sheet;
    QSize picker;
  };
  // The first two cases sit on either side of the width limit, 599 and 600. The dialog stays 460
  // wide, but its height is not one fixed share of the window: 588 is 84% of 700, 360 is 90% of
  // 400, and the tallest window stops at 720.
  const QList<Case> cases{{{599, 800}, true, {599, 736 - 20}},
                          {{600, 1000}, false, {460, 720}},
                          {{800, 400}, false, {460, 360}},
                          {{800, 700}, false, {460, 588}}};
  for (const Case& c : cases) {
    // Packs the window size into one number for failure messages: 599 by 800 shows as 5990800.
    SCOPED_TRACE(c.window.width() * 10000 + c.window.height());
    ForwardPicker* picker = open(c.window);
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->inSheet(), c.sheet);
    EXPECT_EQ(picker->size(), c.picker);
    EXPECT_EQ(focused(), picker->searchField());
    QTest::keyClick(focused(), Qt::Key_Escape);
    EXPECT_TRUE(closedWith().isEmpty());
    // Dismissing still ends the task with a value, an empty list, rather than leaving it without
    // one.
    EXPECT_TRUE(answer->value.has_value());
  }
}

TEST_F(ForwardPickerTest, KeysChooseConfirmAndClose) {
  ForwardPicker* picker = open({800, 700});
  ASSERT_TRUE(picker);
  // Down enters the list on its first row; Space toggles; Down moves.
  QTest::keyClick(focused(), Qt::Key_Down);
  ASSERT_EQ(focused(), picker->list());
  // This index is a row of the visible list, not a position among the targets. On recent, row 2 is
  // Garden, which is why two Downs and a Space pick target 4 below.
  EXPECT_EQ(picker->list()->currentIndex(), 0);
  QTest::keyClick(focused(), Qt::Key_Space);
  QTest::keyClick(focused(), Qt::Key_Down);
  QTest::keyClick(focused(), Qt::Key_Down);
  QTest::keyClick(focused(), Qt::Key_Space);
  EXPECT_EQ(picker->model().picked(), (QList<int>{0, 4}));
  EXPECT_EQ(picker->confirmShown(), QStringLiteral("转发 (2)"));
  EXPECT_EQ(picker->counterShown(), L(QStringLiteral("已选 %s/%s"), 2, 5));
  // Up past the first row returns to the search field.
  for (int i = 0; i < 3; ++i) QTest::keyClick(focused(), Qt::Key_Up);
  EXPECT_EQ(focused(), picker->searchField());
  // Left and Right on the focused tab bar switch tabs.
  picker->tabBar()->setFocus();
  QTest::keyClick(focused(), Qt::Key_Right);
  EXPECT_EQ(picker->model().tab(), ForwardTab::friends);
  QTest::keyClick(focused(), Qt::Key_Right);
  // A Right on the last tab stays there; the tabs do not wrap round to recent.
  QTest::keyClick(focused(), Qt::Key_Right);
  EXPECT_EQ(picker->model().tab(), ForwardTab::groups);
  // Ctrl+A from the search field selects what is listed (room for 3).
  picker->searchField()->setFocus();
  // Garden was already chosen, so only 5 and 6 are added, after the earlier picks. That makes four
  // of five, so the limit is not reached.
  QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(picker->model().picked(), (QList<int>{0, 4, 5, 6}));
  EXPECT_EQ(picker->searchField()->text(), QString());
  // Ctrl+Enter confirms with the chats in the order chosen.
  QTest::keyClick(focused(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(closedWith(), (QStringList{"u1", "g1", "g2", "g3"}));

  // Single choice: no counter, no select-all, no strip; Enter on a row
  // picks it and confirms.
  picker = open({800, 700}, 1);
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->counterShown(), QString());
  EXPECT_EQ(picker->totalShown(), QString());
  // Nothing is chosen yet, and an empty choice cannot be confirmed.
  EXPECT_FALSE(picker->confirmButton()->isEnabled());
  // The first Down enters the list on Amy and the second moves to Bo, so Enter answers with u2
  // without a separate Space.
  QTest::keyClick(focused(), Qt::Key_Down);
  QTest::keyClick(focused(), Qt::Key_Down);
  QTest::keyClick(focused(), Qt::Key_Return);
  EXPECT_EQ(closedWith(), QStringList{"u2"});

  // The search: "ab" finds the title ABC and the ID with ab, not one with AB.
  picker = open({800, 700}, 5, {chat("x1", false, "ABC"), chat("zaby", false, "Q"), chat("zABy", false, "R")});
  QTest::keyClicks(picker->searchField(), QStringLiteral("ab"));
  EXPECT_EQ(picker->model().listed(), (QList<int>{0, 1}));
  EXPECT_EQ(picker->totalShown(), L(QStringLiteral("共 %s 个"), 2));
  // A search runs across friends and groups alike, so the tabs are hidden while it is active.
  EXPECT_FALSE(picker->tabBar()->isVisible());
  // These keys are added to the text already typed, making the query "abzz", which matches
  // nothing.
  QTest::keyClicks(picker->searchField(), QStringLiteral("zz"));
  EXPECT_EQ(picker->emptyShown(), L(QStringLiteral("没有找到")));
  picker->closeButton()->click();
  EXPECT_TRUE(closedWith().isEmpty());
}

TEST_F(ForwardPickerTest, SelectAllSaysWhenTheChoiceIsFull) {
  ForwardPicker* picker = open({800, 700});
  ASSERT_TRUE(picker);
  picker->setTab(ForwardTab::friends);
  // The three groups are picked by target position while friends is the open tab, leaving room for
  // two. Select all then adds Amy and Bo, and Cy and Di stay out.
  picker->toggle(4);
  picker->toggle(5);
  picker->toggle(6);
  picker->selectAllButton()->click();
  test_support::drainEvents();
  EXPECT_EQ(picker->model().picked(), (QList<int>{4, 5, 6, 0, 1}));
  EXPECT_EQ(zk_style::testing::toastShown(), L(QStringLiteral("一次最多 %s 个，已选满"), 5));
  // The summary names the chat chosen first, Garden, not the first one in the list.
  EXPECT_EQ(picker->summaryShown(), L(QStringLiteral("发到「%s」等 %s 个聊天"), QStringLiteral("Garden"), 5));
  // Di is a sixth choice and is refused, so the confirmed answer further down still holds five
  // chats.
  picker->toggle(3);
  test_support::drainEvents();
  EXPECT_EQ(zk_style::testing::toastShown(), L(QStringLiteral("一次最多 %s 个"), 5));
  picker->confirmButton()->click();
  EXPECT_EQ(closedWith(), (QStringList{"g1", "g2", "g3", "u1", "u2"}));
}

TEST_F(ForwardPickerTest, TheStripEasesToItsEndInTwoHundredMilliseconds) {
  QList<Thread> longNames;
  for (int i = 0; i < 4; ++i)
    longNames << chat(QStringLiteral("u%1").arg(i), false, QStringLiteral("一个名字很长很长的聊天对象 %1").arg(i), 10);
  ForwardPicker* picker = open({800, 700}, 5, longNames);
  ASSERT_TRUE(picker);
  // Four long names make the strip of chosen chats wider than its view; without that overflow
  // there would be no scroll range to animate over.
  for (int i = 0; i < 4; ++i) picker->toggle(i);
  QScrollBar* bar = picker->strip()->horizontalScrollBar();
  test_support::drainEvents();  // after the frame
  test_support::drainEvents();  // the animation registered
  ASSERT_GT(bar->maximum(), 0);
  // At 100 ms the scroll must be under way but unfinished. The next step brings the total to 220
  // ms, just past the 200 ms run, so the bar must be at its end.
  driver().step(100);
  EXPECT_GT(bar->value(), 0);
  EXPECT_LT(bar->value(), bar->maximum());
  driver().step(120);
  EXPECT_EQ(bar->value(), bar->maximum());
  picker->dismiss();
  EXPECT_TRUE(closedWith().isEmpty());
}

TEST_F(ForwardPickerTest, ThePageThatAskedGoingClosesThePicker) {
  window->resize(800, 700);
  window->show();
  // The picker is asked for by a child page rather than the window itself, so open() is not used:
  // the page has to be deleted while the window lives on.
  auto* page = new QWidget(window.get());
  ForwardPick pick;
  pick.targets = candidates();
  pick.max = 5;
  answer = track(forward_picker::present(page, std::move(pick)));
  test_support::drainEvents();
  driver().step(300);
  ForwardPicker* picker = window->findChild<ForwardPicker*>();
  ASSERT_TRUE(picker);
  // A chat is chosen first to show that the page's going discards the choice instead of confirming
  // it.
  picker->toggle(0);
  delete page;
  EXPECT_TRUE(closedWith().isEmpty());
  EXPECT_TRUE(answer->value.has_value());
}

TEST_F(ForwardPickerTest, Pictures) {
  const QString dir = QStringLiteral(PAVLOR_PICTURES);
  // The folder is created up front because saving an image does not create missing folders.
  QDir().mkpath(dir);
  // One width on each side of the 600 limit, so both dialog and sheet are drawn, each in light and
  // dark: four pictures in all.
  for (const QSize size : {QSize(900, 760), QSize(480, 820)}) {
    ForwardPicker* picker = open(size);
    ASSERT_TRUE(picker);
    picker->toggle(0);
    picker->toggle(4);
    // The ticks ease in once their animations are registered.
    test_support::drainEvents();
    driver().step(300);
    for (const bool dark : {false, true}) {
      // The mode alone is not enough: the themes are rebuilt and events drained before the grab,
      // so the open picker repaints in the new colours.
      app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
      app_theme::rebuildThemes();
      test_support::drainEvents();
      test_support::drainEvents();
      const QString name = QStringLiteral("/forward_picker_%1_%2.png")
                               .arg(picker->inSheet() ? QStringLiteral("sheet") : QStringLiteral("dialog"),
                                    dark ? QStringLiteral("dark") : QStringLiteral("light"));
      const QImage shot = window->grab().toImage();
      EXPECT_TRUE(shot.save(dir + name));
      const QRect where = picture_probes::rectIn(window.get(), picker);
      ASSERT_FALSE(where.isEmpty());
      EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(shot, where)), dark);
      // The two picked rows show their ticks in the accent colour.
      EXPECT_GT(picture_probes::countNear(shot, where, app_theme::currentTheme()->primary, 30), 40);
    }
    // The inner loop ends in dark, so light is restored before the next size is opened.
    app_theme::appThemeMode().set(QvThemeMode::light);
    app_theme::rebuildThemes();
    picker->dismiss();
    // The answer is ignored, but the call is needed to finish the closing run and delete this
    // picker before the next one opens.
    closedWith();
  }
}

// ------------------------------------------------------------ in the window

class ForwardWindowE2E : public home_fixture::HomeWindowE2E {
 protected:
  void SetUp() override {
    // Fetched before the base set-up builds its window, for the same reason as in the picker
    // tests.
    SteppedDriver::instance();
    HomeWindowE2E::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
  }
  void befriend(const Session& a, const Session& b) {
    // Friendship is written straight into the service's state, once for each side, without a
    // request. Tests do this before open(a), so the hub finds the friends when it loads.
    auto& inbox = localservice::InboxState::of(service.state());
    inbox.friends[a.userID].append({b.userID, QString(), 1});
    inbox.friends[b.userID].append({a.userID, QString(), 1});
  }
};

TEST_F(ForwardWindowE2E, SelectedMessagesGoToTheChatPickedByKeyboard) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cyan"));
  befriend(a, b);
  befriend(a, c);
  open(a);
  // The picker offers what the hub knows, so both friends must have arrived before forwarding
  // starts.
  ASSERT_TRUE(drive([&] { return hub().people().friends().size() == 2; }, 0ms));
  const QList<TextMessage> picked{home_fixture::text("t1", b.userID, a.userID, 10, 0, QStringLiteral("one")),
                                  home_fixture::text("t2", b.userID, a.userID, 11, 0, QStringLiteral("two"))};
  // The selection is set by hand to match the messages passed in, so the later check can show that
  // a finished forward clears it.
  hub().ui().selected = {QStringLiteral("t1"), QStringLiteral("t2")};
  hub().families().forwarding().forwardMany(picked);
  ForwardPicker* picker = nullptr;
  // The picker is not assumed to be up when forwardMany returns, so events are driven until it is
  // found; the condition also stores the pointer.
  ASSERT_TRUE(drive([&] { return (picker = window->findChild<ForwardPicker*>()) != nullptr; }, 0ms));
  test_support::drainEvents();
  SteppedDriver::instance().step(300);
  test_support::drainEvents();
  EXPECT_FALSE(picker->inSheet());
  ASSERT_EQ(QApplication::focusWidget(), picker->searchField());
  EXPECT_EQ(picker->summaryShown(), L(QStringLiteral("选择要发到的聊天")));
  // Capitals show that the title match ignores case. The search narrows the list, so Down lands on
  // the only friend expected to match.
  QTest::keyClicks(picker->searchField(), QStringLiteral("CYA"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
  const QString chat = conversation_id::direct(a.userID, c.userID);
  // The toast is awaited before the service and the thread are checked, as it marks the end of the
  // sending.
  ASSERT_TRUE(drive([&] { return !toasts.isEmpty(); }, 0ms));
  EXPECT_EQ(toasts.last(), L(QStringLiteral("已转发到 %s"), QStringLiteral("cyan")));
  // The conversation started empty, so a highest sequence of 2 means that both messages arrived,
  // once each.
  EXPECT_EQ(service.state().messages().maxSeq(chat), 2);
  EXPECT_EQ(hub().ui().activeKey, QStringLiteral("u:") + c.userID);
  EXPECT_TRUE(hub().ui().selected.isEmpty());
  ASSERT_TRUE(hub().threads().find(QStringLiteral("u:") + c.userID));
  EXPECT_EQ(hub().threads().find(QStringLiteral("u:") + c.userID)->messages.size(), 2);
}

TEST_F(ForwardWindowE2E, ASignOutWithThePickerAndTheReadersOpenClosesThemAndForwardsNothing) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  befriend(a, b);
  open(a);
  ASSERT_TRUE(drive([&] { return hub().people().friends().size() == 1; }, 0ms));
  hub().families().forwarding().forwardMany({home_fixture::text("t1", b.userID, a.userID, 10, 0, QStringLiteral("one"))});
  ForwardPicker* picker = nullptr;
  ASSERT_TRUE(drive([&] { return (picker = window->findChild<ForwardPicker*>()) != nullptr; }, 0ms));
  SteppedDriver::instance().step(300);
  test_support::drainEvents();
  QTest::keyClick(picker->searchField(), Qt::Key_Down);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  // One chat is really chosen, so a confirm that still worked after the sign-out would have
  // somewhere to send to.
  ASSERT_EQ(picker->model().picked().size(), 1);
  // Opens a second overlay above the picker, which is why two routes are expected below.
  hub().window().showReaders({SeenReader{b.userID, QStringLiteral("bob"), QString(), 0}}, 1);
  test_support::drainEvents();
  // Guarded pointers are kept because the routes are deleted during the test; each one turns null
  // instead of dangling.
  const QList<QPointer<ZkRoute>> open = [&] {
    QList<QPointer<ZkRoute>> out;
    for (ZkRoute* r : window->findChildren<ZkRoute*>()) out << r;
    return out;
  }();
  ASSERT_EQ(open.size(), 2);
  QPointer<ForwardPicker> held(picker);
  const int toastsBefore = int(toasts.size());

  // What a forced sign-out or an account switch does to the window's pages.
  stack->replaceAll(new QWidget, {QStringLiteral("/signIn")});
  for (const PageRouteRef& r : stack->routes()) EXPECT_FALSE(r->overlay()) << r->name().toStdString();
  // Checked before any deletion is flushed: a route may still exist at this point, but it must no
  // longer be visible.
  for (const QPointer<ZkRoute>& r : open) EXPECT_TRUE(!r || r->isHidden());
  // The picker's confirm, pressed after its page went, sends nothing.
  if (held) held->confirm();
  // Deletions are flushed on both sides of the step, so routes that go at once and routes that go
  // only after a closing run are both gone before the final checks.
  flushDeletes();
  SteppedDriver::instance().step(300);
  flushDeletes();
  for (const QPointer<ZkRoute>& r : open) EXPECT_FALSE(r);
  EXPECT_EQ(int(toasts.size()), toastsBefore);
  // A highest sequence of 0 means that the service never received a message for this pair.
  EXPECT_EQ(service.state().messages().maxSeq(conversation_id::direct(a.userID, b.userID)), 0);
}

}  // namespace

// The permission and auto-delete pages in a real window: what each shows
// for whom, what a choice hands the caller's saver, and the questions
// before the whole history goes.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QPointer>

#include "core/shared_task.h"
#include "info_pages_support.h"
#include "kit/zk_overlays.h"
#include "kit/zk_settings.h"
#include "service_e2e.h"
#include "social/info_pages_settings.h"

using namespace info_pages_test;
using json_read::Json;
using test_support::spinUntil;

namespace {

// Presses rows on the permission and auto-delete pages and checks what they show and what they
// pass to their saver callbacks. Most tests use savers that record the value and then wait on a
// gate, so the page can be examined while a save is still running; opening the gate lets the
// waiting tasks end. Widgets are found by object name, which carries the choice, such as "days-7".
// The last test replaces the recorder with the social API and reads the stored group back from the
// test service.
QString L(const char16_t* s) { return l10n::L(QString::fromUtf16(s)); }

template <typename T>
T* named(QWidget* page, const QString& name) {
  // Gives null when there is no such child, which the tests also use to prove that a row is not
  // offered.
  return page->findChild<T*>(name);
}

bool radioOn(QWidget* page, const QString& key) {
  auto* row = named<SettingsRadioRow>(page, key);
  // A missing row reads as off, so a true result proves both that the row exists and that it is
  // chosen.
  return row && row->on();
}

bool markOn(QWidget* page, const QString& key) {
  auto* row = named<ZkRow>(page, key);
  // The mark is the row's trailing widget. A row that ends in some other widget fails the cast and
  // reads as off.
  auto* mark = row ? dynamic_cast<SettingsMark*>(row->options().trailing) : nullptr;
  return mark && mark->on();
}

// A saver that records what it was handed and never ends on its own.
struct Held {
  // The saves still waiting end with it.
  ~Held() {
    // Opening the gate and settling lets the waiting savers run to their end here, while the
    // members they were started with still exist.
    gate->succeed();
    settle();
  }
  QStringList calls;
  // One gate serves all the savers made from this object, so a single succeed() releases them
  // together.
  std::shared_ptr<async_detail::Outcome<void>> gate = std::make_shared<async_detail::Outcome<void>>();
  std::function<QCoro::Task<void>(QString)> text(const QString& tag) {
    return [this, tag](QString v) -> QCoro::Task<void> {
      // Recorded before the wait, so a test sees the call as soon as the save has started: tag
      // "invite" with value "all" gives "invite=all".
      calls << tag + u'=' + v;
      co_await async_detail::OutcomeWaiter<void, false>(gate);
    };
  }
  std::function<QCoro::Task<void>(qint64)> number(const QString& tag) {
    return [this, tag](qint64 v) -> QCoro::Task<void> {
      calls << tag + u'=' + QString::number(v);
      // Nothing captured is used after this wait, as the page that was given the lambda may be
      // closed by the time the gate opens.
      co_await async_detail::OutcomeWaiter<void, false>(gate);
    };
  }
};

class SettingsPages : public ::testing::Test {
 protected:
  void SetUp() override {
    useLightChinese();
    // Toasts run on the fake clock, so they stay until a test advances it.
    ZkToastHost::install(window->get(), clock);
  }
  void TearDown() override {
    window.reset();
    settle();
  }
  template <typename Page>
  Page* open(Page* page) {
    // The stack takes the page over. The returned pointer is good until the page is closed and the
    // events have settled.
    window->stack->show(page, {QStringLiteral("page")});
    settle();
    return page;
  }
  // Declared before the window so that it is destroyed after it, because the toast host in the
  // window uses this clock.
  FakeClock clock;
  std::unique_ptr<Window> window = std::make_unique<Window>();
};

TEST_F(SettingsPages, OwnersSeeEveryPolicyAndTheHistorySwitchOnlyWithAValue) {
  struct Case {
    const char* name;
    bool owner;
    std::optional<bool> history;
    QStringList titles;
    bool historyRow;
  };
  // The empty string at the end is the title of the last group, which has no heading but is still
  // listed.
  const QStringList everyone{L(u"谁可以邀请"), L(u"谁看过最多显示"), L(u"群人数超过多少不显示谁看过"), QString()};
  const QStringList owners{L(u"谁可以邀请"), L(u"谁可以踢人"), L(u"谁可以禁言"), L(u"谁可以清理消息"),
                           L(u"成员能看到什么"), L(u"谁看过最多显示"), L(u"群人数超过多少不显示谁看过"), QString()};
  // The third case matters most: an admin does not get the history switch even when a value is
  // there. An owner without a value does not get it either.
  const Case cases[] = {
      {"owner with history", true, true, owners, true},
      {"owner without history", true, std::nullopt, owners, false},
      {"admin with history", false, true, everyone, false},
      {"admin without history", false, std::nullopt, everyone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PermissionSettings::Inputs in;
    in.isOwner = c.owner;
    in.history = c.history;
    auto* page = open(new PermissionSettings(in));
    EXPECT_EQ(page->groupTitles(), c.titles);
    EXPECT_EQ(named<ZkRow>(page, QStringLiteral("history")) != nullptr, c.historyRow);
    EXPECT_EQ(named<QWidget>(page, QStringLiteral("clearNote")) != nullptr, c.owner);
    ASSERT_NE(named<ZkRow>(page, QStringLiteral("reactions")), nullptr);
    ASSERT_NE(named<ZkRow>(page, QStringLiteral("edits")), nullptr);
    PageStack::closePage(page);
    settle();
  }
}

TEST_F(SettingsPages, ReaderNumbersShowTheGivenOneAndSaveIntegers) {
  struct Case {
    const char* key;
    QString saved;
  };
  // Zero and minus one are real choices and must reach the saver as numbers. The key "seen-cap--1"
  // is the prefix "seen-cap-" followed by -1, and saves "cap=-1".
  const Case cases[] = {
      {"seen-top-0", "top=0"},  {"seen-top-50", "top=50"},   {"seen-cap--1", "cap=-1"},
      {"seen-cap-0", "cap=0"},  {"seen-cap-10", "cap=10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Held held;
    PermissionSettings::Inputs in;
    in.seenTop = 30;
    in.seenCap = 100;
    in.onSeenTop = held.number(QStringLiteral("top"));
    in.onSeenCap = held.number(QStringLiteral("cap"));
    auto* page = open(new PermissionSettings(in));
    EXPECT_TRUE(radioOn(page, QStringLiteral("seen-top-30")));
    EXPECT_TRUE(radioOn(page, QStringLiteral("seen-cap-100")));
    EXPECT_FALSE(radioOn(page, QStringLiteral("seen-top-0")));
    click(named<QWidget>(page, QString::fromLatin1(c.key)));
    EXPECT_EQ(held.calls, QStringList{c.saved});
    // Shown at once, while the save still runs.
    EXPECT_TRUE(radioOn(page, QString::fromLatin1(c.key)));
    PageStack::closePage(page);
    settle();
  }
}

TEST_F(SettingsPages, EachChoiceStartsItsOwnSaveWithoutWaitingForTheLast) {
  Held held;
  PermissionSettings::Inputs in;
  in.isOwner = true;
  in.onInvitePolicy = held.text(QStringLiteral("invite"));
  // Wired although the test expects no call to it: a choice that reached the wrong policy would be
  // recorded under this tag.
  in.onKick = held.text(QStringLiteral("kick"));
  in.onSeenTop = held.number(QStringLiteral("top"));
  in.onReactions = [&held](bool on) -> QCoro::Task<void> {
    // The switch starts on, so one press hands over false, which is written as 0.
    held.calls << QStringLiteral("reactions=%1").arg(on);
    co_return;
  };
  auto* page = open(new PermissionSettings(in));
  click(named<QWidget>(page, QStringLiteral("all")));
  click(named<QWidget>(page, QStringLiteral("seen-top-10")));
  click(named<QWidget>(page, QStringLiteral("reactions")));
  // The gate is still closed, so the first two saves are running when the third begins.
  EXPECT_EQ(held.calls, (QStringList{"invite=all", "top=10", "reactions=0"}));
  EXPECT_EQ(page->invite(), QStringLiteral("all"));
  EXPECT_FALSE(page->reactions());
  // The same choice again is a save again: the page keeps no memory of
  // what the caller managed to store.
  QTest::keyClick(named<QWidget>(page, QStringLiteral("all")), Qt::Key_Space);
  settle();
  EXPECT_EQ(held.calls.size(), 4);
}

TEST_F(SettingsPages, TheHistorySwitchWaitsForTheCallersAnswer) {
  struct Case {
    const char* name;
    std::optional<bool> answer;
    bool after;
  };
  // The answer decides the final state, not the press. True keeps the switch on, false turns it
  // off, and no value leaves it as it was.
  const Case cases[] = {
      {"refused question", true, true},
      {"turned off", false, false},
      {"unknown answer", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<async_detail::Outcome<std::optional<bool>>>();
    QList<bool> asked;
    PermissionSettings::Inputs in;
    in.isOwner = true;
    in.history = true;
    in.onHistory = [gate, &asked](bool v) -> QCoro::Task<std::optional<bool>> {
      // The press asks for the opposite of what is shown. The history is on, so the caller is
      // asked for false.
      asked << v;
      co_return co_await async_detail::OutcomeWaiter<std::optional<bool>, false>(gate);
    };
    auto* page = open(new PermissionSettings(in));
    click(named<QWidget>(page, QStringLiteral("history")));
    EXPECT_EQ(asked, QList<bool>{false});
    EXPECT_TRUE(page->historyBusy());
    // Unlike the other choices, this one keeps its old value until the answer is in, and the row
    // is disabled meanwhile.
    EXPECT_EQ(page->history(), std::optional<bool>(true));
    EXPECT_FALSE(named<QWidget>(page, QStringLiteral("history"))->isEnabled());
    // A second press while the first runs asks nothing.
    click(named<QWidget>(page, QStringLiteral("history")));
    EXPECT_EQ(asked.size(), 1);
    gate->succeed(c.answer);
    settle();
    EXPECT_FALSE(page->historyBusy());
    EXPECT_EQ(page->history(), std::optional<bool>(c.after));
    EXPECT_EQ(markOn(page, QStringLiteral("history")), c.after);
    PageStack::closePage(page);
    settle();
  }
}

TEST_F(SettingsPages, AHistoryAnswerAfterThePageClosedTouchesNothing) {
  auto gate = std::make_shared<async_detail::Outcome<std::optional<bool>>>();
  PermissionSettings::Inputs in;
  in.isOwner = true;
  in.history = true;
  in.onHistory = [gate](bool) -> QCoro::Task<std::optional<bool>> {
    co_return co_await async_detail::OutcomeWaiter<std::optional<bool>, false>(gate);
  };
  // Tracks the page without owning it, and turns null once the page is deleted.
  QPointer<PermissionSettings> page = open(new PermissionSettings(in));
  click(named<QWidget>(page, QStringLiteral("history")));
  PageStack::closePage(page);
  settle();
  // Without this check the answer might arrive at a page still waiting for deletion, and the test
  // would prove nothing.
  ASSERT_TRUE(page.isNull());
  // False would turn the switch off if the page were there. The task has to resume and end without
  // touching it.
  gate->succeed(false);
  settle();
}

// ------------------------------------------------------------ auto-delete

TEST_F(SettingsPages, AutoDeleteOffersTheWeekOnlyWhileItIsShown) {
  struct Case {
    int days;
    QList<int> listed;
    std::optional<int> checked;
  };
  // A week is listed just when it is the current value. Three days is not a choice at all, so the
  // usual four are listed and none is checked.
  const Case cases[] = {
      {7, {0, 1, 7, 15, 30}, 7},
      {1, {0, 1, 15, 30}, 1},
      {3, {0, 1, 15, 30}, std::nullopt},
      {0, {0, 1, 15, 30}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    auto* page = open(new AutoDeletePage({c.days, true, {}, {}, {}}));
    EXPECT_EQ(page->listed(), c.listed);
    // An empty optional equals no number, so in the case of three days this expects each listed
    // mark to be off.
    for (int d : c.listed) EXPECT_EQ(markOn(page, QStringLiteral("days-%1").arg(d)), c.checked == d) << d;
    // With no note given, the page shows its own text.
    EXPECT_EQ(page->noteShown(), L(u"到期后，消息和小提示都会清掉"));
    PageStack::closePage(page);
    settle();
  }
}

TEST_F(SettingsPages, APickShowsAtOnceAndTheCheckedRowCallsNothing) {
  QList<int> picked;
  auto gate = std::make_shared<async_detail::Outcome<void>>();
  AutoDeletePage::Inputs in{7, true, [&picked, gate](int d) -> QCoro::Task<void> {
                              picked << d;
                              co_await async_detail::OutcomeWaiter<void, false>(gate);
                            }, {}, QStringLiteral("两个人共用这个时间，到期后消息和小提示都会清掉")};
  auto* page = open(new AutoDeletePage(in));
  EXPECT_EQ(page->noteShown(), QStringLiteral("两个人共用这个时间，到期后消息和小提示都会清掉"));
  // Seven is already the value, so pressing it must not start a save.
  click(named<QWidget>(page, QStringLiteral("days-7")));
  EXPECT_TRUE(picked.isEmpty());
  click(named<QWidget>(page, QStringLiteral("days-15")));
  EXPECT_EQ(picked, QList<int>{15});
  // The week leaves the list at once: the value is now 15, although the save has not ended.
  EXPECT_EQ(page->listed(), (QList<int>{0, 1, 15, 30}));
  EXPECT_TRUE(markOn(page, QStringLiteral("days-15")));
  // The save still runs; the next pick does not wait for it.
  click(named<QWidget>(page, QStringLiteral("days-0")));
  EXPECT_EQ(picked, (QList<int>{15, 0}));
  // Both saves wait on this one gate, and they end here while the list they refer to is still in
  // scope.
  gate->succeed();
  settle();
}

TEST_F(SettingsPages, OthersSeeTheirNoteInertRowsAndNoClearing) {
  int calls = 0;
  // Both callbacks are supplied and count their calls, so it is the false flag that has to stop
  // them, not a missing saver.
  AutoDeletePage::Inputs in{15, false,
                            [&calls](int) -> QCoro::Task<void> {
                              ++calls;
                              co_return;
                            },
                            [&calls]() -> QCoro::Task<void> {
                              ++calls;
                              co_return;
                            },
                            {}};
  auto* page = open(new AutoDeletePage(in));
  EXPECT_EQ(page->noteShown(), L(u"自动清理由群主或管理员设置，到期后消息和小提示都会清掉"));
  EXPECT_EQ(named<QWidget>(page, QStringLiteral("clearAll")), nullptr);
  click(named<QWidget>(page, QStringLiteral("days-1")));
  // Calls the page directly, past the rows, to show that the page itself refuses as well.
  page->pick(30);
  settle();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(page->days(), 15);
}

TEST_F(SettingsPages, ClearingAsksTwiceAndToastsOnlyForAPageStillOpen) {
  enum class End { refuseFirst, refuseSecond, confirm, closeWhileClearing };
  for (End end : {End::refuseFirst, End::refuseSecond, End::confirm, End::closeWhileClearing}) {
    SCOPED_TRACE(static_cast<int>(end));
    int cleared = 0;
    auto gate = std::make_shared<async_detail::Outcome<void>>();
    AutoDeletePage::Inputs in{0, true, {}, [&cleared, gate]() -> QCoro::Task<void> {
                                ++cleared;
                                co_await async_detail::OutcomeWaiter<void, false>(gate);
                              }, {}};
    QPointer<AutoDeletePage> page = open(new AutoDeletePage(in));
    // Pressing the row just opens the first question; nothing is cleared until both have been
    // confirmed.
    click(named<QWidget>(page, QStringLiteral("clearAll")));
    ASSERT_TRUE(asking(window->get()));
    if (end == End::refuseFirst) {
      ASSERT_TRUE(answer(window->get(), L(u"取消")));
    } else {
      ASSERT_TRUE(answer(window->get(), L(u"删除")));
      // The second question must be up as soon as the first is confirmed, with nothing cleared
      // yet.
      ASSERT_TRUE(asking(window->get()));
      ASSERT_TRUE(answer(window->get(), end == End::refuseSecond ? L(u"取消") : L(u"删除")));
    }
    EXPECT_FALSE(asking(window->get()));
    const bool clears = end == End::confirm || end == End::closeWhileClearing;
    // One means that clearing has started. It cannot have ended, because the gate is still closed.
    EXPECT_EQ(cleared, clears ? 1 : 0);
    if (end == End::closeWhileClearing) {
      PageStack::closePage(page);
      settle();
    }
    // Ends the clearing in the two cases that started one. In the refused cases nothing is
    // waiting, so this has no effect on the page.
    gate->succeed();
    settle();
    EXPECT_EQ(zk_style::testing::toastShown(),
              end == End::confirm ? std::optional<QString>(L(u"已清空聊天记录")) : std::nullopt);
    // Moves the fake clock on so that the toast of a confirmed case is gone before the next case
    // checks for one.
    clock.advance(std::chrono::seconds(2));
    // The page is already gone in the case that closed it while clearing, and the tracked pointer
    // is then null.
    if (page) PageStack::closePage(page);
    settle();
  }
}

// ------------------------------------------------ through the real saver

class SettingsSaved : public social_test::ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    useLightChinese();
  }
  void TearDown() override {
    // The window goes before the service, so its pages are gone by the time the service is taken
    // down.
    window.reset();
    settle();
    ServiceE2E::TearDown();
  }
  std::unique_ptr<Window> window = std::make_unique<Window>();
};

TEST_F(SettingsSaved, TheStaffOnlyModeIsStoredAsItsPair) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  SocialApi amy(netLine, a);
  const GroupRoom room = runTask(amy.createGroup({b.userID}, QStringLiteral("team")));
  int saves = 0;
  PermissionSettings::Inputs in;
  in.isOwner = true;
  in.memberPrivacy = room.memberPrivacy;
  // The API object and the group ID are copied into the lambda, so the saver does not depend on
  // these locals. It is mutable so that the copy can be used as non-const.
  in.onPrivacy = [amy, id = room.groupID, &saves](QString mode) mutable -> QCoro::Task<void> {
    // Passes a function rather than a finished group: it receives a group and returns a copy in
    // which just the privacy mode differs.
    co_await amy.saveGroupPrefs(id, [mode](const GroupRoom& r) { return r.copyWith({.memberPrivacy = mode}); });
    // Counted after the save has been awaited, so the wait below ends when the service can be
    // read.
    ++saves;
  };
  auto* page = new PermissionSettings(in);
  window->stack->show(page, {QStringLiteral("page")});
  settle();
  EXPECT_TRUE(radioOn(page, QStringLiteral("open")));
  click(named<QWidget>(page, QStringLiteral("staff")));
  EXPECT_EQ(page->privacy(), QStringLiteral("staff"));
  ASSERT_TRUE(spinUntil([&] { return saves == 1; }));
  // Reads the raw text kept by the service. The single mode "staff" is stored there as two fields,
  // privacy "hidden" and staff "name".
  const Json ex = json_read::parse(service.state().groups().find(room.groupID)->ex);
  EXPECT_EQ(ex["privacy"], "hidden");
  EXPECT_EQ(ex["staff"], "name");
  // Reading through the API joins the two fields into "staff" again, which proves the way back as
  // well.
  EXPECT_EQ(runTask(amy.findGroup(room.groupID))->memberPrivacy, QStringLiteral("staff"));
}

}  // namespace

// Pictures of the friend requests page with rows in every state, the
// readers dialog cut by a limit and the report dialog with a reason
// chosen, in light and dark appearance, written as PNG files into the
// build folder, with checks of what each picture must show.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/page_stack.h"
#include "kit/zk_style.h"
#include "picture_probes.h"
#include "service_e2e.h"
#include "social/readers_dialog.h"
#include "social/report_dialog.h"
#include "social/social_pages_applies.h"
#include "stepped_driver.h"

namespace {

// Runs each test twice, with the parameter true for the dark appearance and false for the light
// one. SetUp() fixes the theme, the scale and the clock before a window is built; a test then
// brings up its page or dialog, and shot() settles the animations, saves the picture and returns
// it. The checks count or compare colours inside the rectangles that in() gives, so the picture
// and the widgets must belong to the same moment: after a change such as another tab or a scroll,
// take a new shot before probing.
class AppliesGallery : public social_test::ServiceE2E, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    // Moves the fake clock ahead by its distance from the machine's time, so nowMs() agrees with
    // real time from here on and the ages shown are plausible ones.
    clock.advance(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch() - clock.nowMs()));
    // The mode outlives the window, so TearDown() sets it back to `system` for the tests that
    // follow.
    app_theme::appThemeMode().set(GetParam() ? QvThemeMode::dark : QvThemeMode::light);
    // The pixel counts and widths below are meant for scale 1, so a scale left by another test
    // must not reach them.
    app_theme::appDeskScale().set(1.0);
    // The result is dropped: the call is there so that the driver exists before the window and its
    // animations do.
    SteppedDriver::instance();
    test_support::drainEvents();
    app_theme::rebuildThemes();
    window = std::make_unique<QWidget>();
    window->resize(420, 760);
    root = std::make_unique<QvThemeRoot>(window.get());
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    // An empty page at the bottom, so what a test shows lies above something as it would in use.
    stack->replaceAll(new QWidget, {QStringLiteral("/")});
    window->show();
  }
  void TearDown() override {
    // Open dialogs and pages are ended first, and the steps that follow play out their closing.
    // popped() keeps a route that is already on its way out from being popped twice.
    for (ZkRoute* route : window->findChildren<ZkRoute*>()) {
      if (!route->popped()) route->pop();
    }
    test_support::drainEvents();
    SteppedDriver::instance().step(400);
    // `root` was built on the window, so it is released before the window it refers to.
    root.reset();
    window.reset();
    test_support::drainEvents();
    app_theme::appThemeMode().set(QvThemeMode::system);
    ServiceE2E::TearDown();
  }
  bool wait(const std::function<bool()>& done) { return test_support::spinUntil(done, 10000); }
  QImage shot(const QString& name) {
    // The order matters: pending events start the animations, the steps bring them to their end,
    // and the wait lets late painting happen before the picture is taken.
    test_support::drainEvents();
    SteppedDriver::instance().step(400);
    // The condition is never true, so this is a plain wait of 200 ms during which events go on
    // running.
    test_support::spinUntil([] { return false; }, 200);
    // grab() makes the widgets paint themselves into the picture, so the window needn't be
    // uncovered on the screen.
    const QImage image = window->grab().toImage();
    // Gives names such as applies_gallery_incoming_dark.png beside the test program, so both
    // appearances are kept and the next run writes over them.
    image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/applies_gallery_") + name +
               (GetParam() ? QStringLiteral("_dark.png") : QStringLiteral("_light.png")));
    return image;
  }
  QRect in(QWidget* w) const { return picture_probes::rectIn(window.get(), w); }
  // Taken from the theme in force, so the same checks serve light and dark.
  QColor accent() const { return Zk::accent(*app_theme::currentTheme()); }
  // `me` answers the pending request from `from`.
  void answer(const Session& me, const Session& from, bool accept) {
    // The request is found by its sender. If there is none, nothing is answered and nothing fails
    // here; the missing label shows up in the test's own checks.
    for (const FriendRequest& r : runTask(SocialApi(netLine, me).incomingRequests())) {
      if (r.fromUserID == from.userID) runTask(SocialApi(netLine, me).respondToRequest(r, accept));
    }
  }

  std::unique_ptr<QWidget> window;
  std::unique_ptr<QvThemeRoot> root;
  // Deleted with the window, its parent.
  PageStack* stack = nullptr;
};

TEST_P(AppliesGallery, BothTabsWithPendingAcceptedAndRefusedRows) {
  const Session me = account(QStringLiteral("amy"));
  QList<Session> others;
  // Their order gives each a part: bob waits, cyd is accepted and dan refused by amy; of those amy
  // asked, eve waits, fay accepts and gus refuses. Each tab thus gets one row in each state.
  for (const char* name : {"bob", "cyd", "dan", "eve", "fay", "gus"}) others << account(QString::fromLatin1(name));
  runTask(SocialApi(netLine, others[0]).addFriend(me.userID, QStringLiteral("我是 bob，周末一起打球")));
  runTask(SocialApi(netLine, others[1]).addFriend(me.userID, QStringLiteral("你好")));
  answer(me, others[1], true);
  // 300 characters can't fit in a row, so this greeting is the one that puts the limit on lines to
  // the test.
  runTask(SocialApi(netLine, others[2]).addFriend(me.userID, QString(300, u'长')));
  answer(me, others[2], false);
  runTask(SocialApi(netLine, me).addFriend(others[3].userID, QStringLiteral("hi")));
  runTask(SocialApi(netLine, me).addFriend(others[4].userID, QStringLiteral("hi")));
  // The roles are turned round here: fay is the one who answers, and amy the one who asked.
  answer(others[4], me, true);
  runTask(SocialApi(netLine, me).addFriend(others[5].userID, QStringLiteral("hi")));
  answer(others[5], me, false);

  auto* page = new FriendAppliesPage({SocialApi(netLine, me), me.userID,
                                      [](FriendRequest, bool, bool, bool) -> QCoro::Task<bool> { co_return false; },
                                      &clock});
  stack->show(page, {QStringLiteral("/applies")});
  ASSERT_TRUE(wait([&] { return !page->loading(); }));
  QImage image = shot(QStringLiteral("incoming"));
  // The most frequent colour on the page is its background, which must be dark exactly when the
  // parameter asks for dark.
  EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(image, in(page))), GetParam());
  AppliesTabs* tabs = page->findChild<AppliesTabs*>();
  ASSERT_TRUE(tabs);
  const QRect bar = in(tabs);
  // The tab bar is split in the middle, one half for each tab, and both halves are used again
  // after the switch.
  const QRect left(bar.left(), bar.top(), bar.width() / 2, bar.height());
  const QRect right(bar.left() + bar.width() / 2, bar.top(), bar.width() / 2, bar.height());
  // The chosen tab is drawn in the accent with its bar, the other not.
  EXPECT_GT(picture_probes::countNear(image, left, accent(), 40), 40);
  EXPECT_LT(picture_probes::countNear(image, right, accent(), 40), 5);
  // One filled accept button, on the pending row only.
  const QList<QAbstractButton*> accepts = page->findChildren<QAbstractButton*>(QStringLiteral("applyAccept"));
  ASSERT_EQ(accepts.size(), 1);
  // Asks for more than ten full rows of accent pixels, over 600 for a button 60 wide, which
  // coloured text alone would hardly reach.
  EXPECT_GT(picture_probes::countNear(image, in(accepts[0]), accent(), 40), in(accepts[0]).width() * 10);
  const QList<ApplyRow*> rows = page->findChildren<ApplyRow*>();
  // Three, not six: those amy asked herself belong to the other tab.
  ASSERT_EQ(rows.size(), 3);
  for (ApplyRow* row : rows) EXPECT_LE(row->shownLines().size(), ApplyRow::kMostLines);

  page->selectTab(1);
  image = shot(QStringLiteral("outgoing"));
  EXPECT_GT(picture_probes::countNear(image, right, accent(), 40), 40);
  EXPECT_LT(picture_probes::countNear(image, left, accent(), 40), 5);
  // Empty although eve's request is still waiting, since only the one who was asked can accept.
  EXPECT_TRUE(page->findChildren<QAbstractButton*>(QStringLiteral("applyAccept")).isEmpty());
  QStringList labels;
  for (ApplyRow* row : page->findChildren<ApplyRow*>()) labels << row->lines().last();
  // Sorted because the order of the rows is not what is checked here; the expected list is written
  // in sorted order.
  labels.sort();
  EXPECT_EQ(labels, (QStringList{QStringLiteral("对方已同意"), QStringLiteral("对方已拒绝"), QStringLiteral("等待验证")}));
}

TEST_P(AppliesGallery, TheReadersDialogCutByALimit) {
  QList<SeenReader> readers;
  for (int i = 0; i < 12; ++i) {
    // The first eight have a read time, from 12 minutes ago for index 0 to 5 minutes ago for index
    // 7. The other four have 0, so the list mixes rows with and without a time.
    readers << SeenReader{QStringLiteral("u%1").arg(i), QStringLiteral("读者 %1").arg(i), QString(),
                          i < 8 ? clock.nowMs() - (12 - i) * 60'000 : 0};
  }
  // Twelve readers against a limit of 10, so the list can't be complete and has to say so at its
  // end.
  readers_dialog::showReadersDialog(window.get(), readers, 10);
  ReadersDialog* dialog = nullptr;
  // The pointer is set inside the condition, so it is already there when the wait ends.
  ASSERT_TRUE(wait([&] { return (dialog = window->findChild<ReadersDialog*>()) != nullptr; }));
  QImage image = shot(QStringLiteral("readers"));
  const QList<QWidget*> ticks = dialog->findChildren<QWidget*>(QStringLiteral("readerTick"));
  ASSERT_FALSE(ticks.isEmpty());
  // The ticks are in the accent.
  EXPECT_GT(picture_probes::countNear(image, in(ticks.first()), accent(), 50), 5);
  // Scrolled to its end, the list closes with "…" inside the card.
  QScrollBar* bar = dialog->scroll()->verticalScrollBar();
  // Without scrolling, the closing row would lie below the visible part and its centre could fall
  // outside the card.
  bar->setValue(bar->maximum());
  image = shot(QStringLiteral("readers_end"));
  QWidget* more = dialog->findChild<QWidget*>(QStringLiteral("readers-more"));
  ASSERT_TRUE(more);
  EXPECT_TRUE(dialog->cardRect().contains(in(more).center()));
  // More than one colour means that something is painted there, not just the card's plain
  // background.
  EXPECT_GT(picture_probes::distinctColours(image, in(more)), 1);
  // Dimmed around the card: a corner darker than the card's middle.
  const QRect card = dialog->cardRect();
  const QColor corner = picture_probes::at(image, QPoint(4, 4));
  // Holds in the light appearance too, where only the dimming can make the corner dark. The check
  // after it shows that the card itself is not dimmed, at a point 20 below its top edge.
  EXPECT_TRUE(picture_probes::looksDark(corner));
  EXPECT_EQ(picture_probes::looksDark(picture_probes::at(image, QPoint(card.center().x(), card.top() + 20))), GetParam());
  EXPECT_LE(card.width(), ReadersDialog::kMaxWidth);
}

TEST_P(AppliesGallery, TheReportDialogWithAReasonChosen) {
  // The question is never answered in this test; `asking` keeps the running task while the
  // pictures are taken.
  auto asking = social_test::track(ReportDialog::ask(window.get(), QStringLiteral("举报这条消息")));
  ReportDialog* dialog = nullptr;
  ASSERT_TRUE(wait([&] { return (dialog = window->findChild<ReportDialog*>()) != nullptr; }));
  // The third chip is chosen and the fourth is left alone for comparison, so the two lie in the
  // same picture under the same theme.
  dialog->chips().value(2)->click();
  dialog->note()->setPlainText(QStringLiteral("冒充客服要转账"));
  const QImage image = shot(QStringLiteral("report"));
  // The chosen chip is washed with the accent; an unchosen one without
  // the keyboard's ring is not.
  const QRect chosen = in(dialog->chips().value(2));
  const QRect other = in(dialog->chips().value(3));
  EXPECT_GT(picture_probes::countNear(image, chosen, accent(), 60), 10);
  EXPECT_LT(picture_probes::countNear(image, other, accent(), 60), 5);
  // Compares the two backgrounds as well, so that an accent outline or accent text alone would not
  // pass for a chosen chip.
  EXPECT_FALSE(picture_probes::near(picture_probes::dominant(image, chosen), picture_probes::dominant(image, other), 6));
  // "提交" in red.
  EXPECT_GT(picture_probes::countNear(image, in(dialog->sendButton()), Zk::danger(), 60), 10);
}

// The generated names end in "light" or "dark", so a failure tells its appearance and one can be
// run alone.
INSTANTIATE_TEST_SUITE_P(Looks, AppliesGallery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace

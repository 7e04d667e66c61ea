// The join sheet in a real window on the offscreen platform: it joins,
// keeps itself open on a refusal, and closes as not joined any other way.
// Pictures of it, public and private, idle and busy, light and dark, land
// in the build folder as join_sheet_*.png.
#include <memory>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPalette>
#include <QTest>

#include <gtest/gtest.h>

#include "channels/invite_join_sheet.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/shared_task.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "stepped_driver.h"
#include "picture_probes.h"
#include "test_support.h"

namespace {

using channel_pages::InviteJoinRoute;
using channel_pages::InviteJoinSheet;
using l10n::L;

// Handles what is queued, moves the stepped driver on by 400, then handles what that step caused.
// Checks made without the second drain could run before the sheet has reacted.
void settle() {
  test_support::drainEvents();
  SteppedDriver::instance().step(400);
  test_support::drainEvents();
}

// Shared between a test and the coroutine that waits for the sheet, so it stays valid whichever of
// the two ends first.
struct Answer {
  bool done = false;
  bool joined = false;
};

// The parameters are taken by value, so the coroutine's own frame keeps the task and the answer
// alive while the sheet is open. `joined` is written before `done`, so a test that sees `done` can
// rely on `joined`.
QCoro::Task<void> collect(QCoro::Task<bool> task, std::shared_ptr<Answer> out) {
  out->joined = co_await std::move(task);
  out->done = true;
}

class JoinSheet : public ::testing::Test {
 protected:
  // Mode, scale and language are set before the themes are rebuilt, so each test starts from the
  // same look whatever ran before it. The window gets a fixed green of its own, which keeps the
  // area behind the sheet apart from the theme's tones in the pictures.
  void SetUp() override {
    SteppedDriver::instance();
    app_theme::appThemeMode().set(QvThemeMode::light);
    app_theme::appDeskScale().set(1.0);
    l10n::qvApplyLang(l10n::QvLang::zh);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    window = std::make_unique<QWidget>();
    ZkToastHost::install(window.get(), clock);
    window->resize(420, 720);
    window->setAutoFillBackground(true);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, QColor(0x33, 0x99, 0x66));
    window->setPalette(pal);
    window->show();
    test_support::drainEvents();
  }
  void TearDown() override {
    // The window goes first, while the clock its toast host was given still exists.
    window.reset();
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }

  // A sheet whose join waits for `gate`, then fails with `refusal` when
  // one is set.
  InviteJoinSheet sheet(const QString& subtitle, const QString& about) {
    InviteJoinSheet s;
    s.title = QStringLiteral("周末徒步");
    s.subtitle = subtitle;
    s.about = about;
    s.action = L(QStringLiteral("加入群聊"));
    // The call is counted before the wait, so a join that is still held shows up in `joins`. The
    // local copy of the gate keeps it alive, because openGate() replaces the member. `refusal` is
    // read only after the wait, through the lambda's capture, so both the stored lambda and the
    // fixture must outlive the join.
    s.join = [this]() -> QCoro::Task<void> {
      ++joins;
      auto gate = gate_;
      co_await async_detail::OutcomeWaiter<bool, false>(gate);
      if (!refusal.isEmpty()) throw ChatApiException(refusal);
    };
    return s;
  }
  // Returns with the sheet still open and the answer pending; collect() fills the answer in once
  // the sheet closes.
  std::shared_ptr<Answer> show(InviteJoinSheet s) {
    auto out = std::make_shared<Answer>();
    collect(channel_pages::showInviteJoinSheet(window.get(), std::move(s)), out);
    settle();
    return out;
  }
  InviteJoinRoute* route() const {
    // A popped route can still be a child of the window, so it is skipped. The result is null when
    // no sheet is open.
    for (auto* r : window->findChildren<InviteJoinRoute*>()) {
      if (!r->popped()) return r;
    }
    return nullptr;
  }
  // Ends the join that is waiting now. A new gate then takes its place, so a second try waits
  // again instead of passing through the opened one.
  void openGate() {
    gate_->succeed(true);
    gate_ = std::make_shared<async_detail::Outcome<bool>>();
    settle();
  }

  FakeClock clock;
  std::unique_ptr<QWidget> window;
  std::shared_ptr<async_detail::Outcome<bool>> gate_ = std::make_shared<async_detail::Outcome<bool>>();
  QString refusal;
  int joins = 0;
};

TEST_F(JoinSheet, JoinsOnceWhileBusyAndAnswersTrue) {
  auto answer = show(sheet(QStringLiteral("公开群 · 12 位成员"), QString()));
  InviteJoinRoute* r = route();
  ASSERT_TRUE(r);
  QTest::mouseClick(r->joinButton(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(r->busy());
  EXPECT_FALSE(r->joinButton()->isEnabled());
  EXPECT_FALSE(r->cancelButton()->isEnabled());
  // A direct call gets past the disabled button, so this checks that the route itself refuses a
  // second join while busy.
  r->startJoin();
  QTest::keyClick(r, Qt::Key_Escape);
  settle();
  EXPECT_EQ(joins, 1);
  EXPECT_FALSE(answer->done) << "busy: neither a second press nor Escape ends it";
  openGate();
  EXPECT_TRUE(answer->done);
  EXPECT_TRUE(answer->joined);
}

TEST_F(JoinSheet, ARefusalIsToastedWithTheSheetKeptOpen) {
  refusal = QStringLiteral("你被移出过这个群，需要群成员重新邀请");
  auto answer = show(sheet(QStringLiteral("公开群 · 3 位成员"), QString()));
  ASSERT_TRUE(route());
  QTest::keyClick(route(), Qt::Key_Return);
  settle();
  openGate();
  EXPECT_FALSE(answer->done);
  ASSERT_TRUE(route());
  EXPECT_FALSE(route()->busy());
  EXPECT_TRUE(route()->joinButton()->isEnabled());
  EXPECT_EQ(zk_style::testing::toastShown(), refusal);

  // Tried again, it joins.
  refusal.clear();
  QTest::mouseClick(route()->joinButton(), Qt::LeftButton);
  settle();
  openGate();
  EXPECT_TRUE(answer->done && answer->joined);
  // The refused try counts as well: one call that threw and one that succeeded.
  EXPECT_EQ(joins, 2);
}

TEST_F(JoinSheet, EscapeAndCancelAnswerFalse) {
  auto escaped = show(sheet(QStringLiteral("私有群 · 2 位成员"), QString()));
  QTest::keyClick(route(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(escaped->done);
  EXPECT_FALSE(escaped->joined);

  auto cancelled = show(sheet(QStringLiteral("私有群 · 2 位成员"), QString()));
  QTest::mouseClick(route()->cancelButton(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(cancelled->done);
  EXPECT_FALSE(cancelled->joined);
  // Neither way of closing may start a join on its way out.
  EXPECT_EQ(joins, 0);
}

// Words from the service are shown as written, and a long about text
// stops at six lines.
TEST_F(JoinSheet, ServiceWordsArePlainAndTheAboutTextIsCut) {
  InviteJoinSheet s = sheet(QStringLiteral("公开群 · 1 位成员"), QString(5000, u'长'));
  s.title = QStringLiteral("<b>x</b><img src=\"file:///etc/passwd\">");
  auto answer = show(std::move(s));
  ASSERT_TRUE(route());
  const QImage shot = route()->card()->grab().toImage();
  // All 5000 characters would make the card far taller than this limit.
  EXPECT_LT(shot.height(), 600) << "six lines of about text at most";
  bool titleShown = false;
  for (auto* label : route()->findChildren<QLabel*>()) {
    if (label->text().contains(u"<img")) {
      titleShown = true;
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
  }
  // Without this flag the test would also pass if no label carried the title and the format check
  // never ran.
  EXPECT_TRUE(titleShown);
}

TEST_F(JoinSheet, Screenshots) {
  const QString dir = QCoreApplication::applicationDirPath();
  const QString about = QStringLiteral("每周六早上八点集合，路线会提前在群里发。新朋友欢迎来，记得带水和雨具。");
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
    for (const bool isPublic : {true, false}) {
      const QString kind = isPublic ? QStringLiteral("public") : QStringLiteral("private");
      const QString subtitle = L(isPublic ? QStringLiteral("公开群") : QStringLiteral("私有群")) + QStringLiteral(" · ") +
                               L(QStringLiteral("%s 位成员"), QStringLiteral("28"));
      auto answer = show(sheet(subtitle, isPublic ? about : QString()));
      ASSERT_TRUE(route());
      const QImage idle = window->grab().toImage();
      EXPECT_TRUE(idle.save(dir + QStringLiteral("/join_sheet_%1_idle_%2.png").arg(kind, look)));
      // The sheet rises from the bottom in the look's tone, its join button
      // in the accent colour.
      const QRect whole(QPoint(0, 0), idle.deviceIndependentSize().toSize());
      // For the 720 high window this is the band from 600 to 720, where an open sheet must cover
      // the green background.
      const QRect bottom(0, whole.height() * 5 / 6, whole.width(), whole.height() / 6);
      EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(idle, bottom)), dark) << kind.toStdString();
      EXPECT_GT(picture_probes::countNear(idle, whole, Zk::accent(*app_theme::currentTheme())), 500) << kind.toStdString();
      route()->startJoin();
      settle();
      EXPECT_TRUE(window->grab().save(dir + QStringLiteral("/join_sheet_%1_busy_%2.png").arg(kind, look)));
      // Completing the join closes this sheet, so the next round's route() finds only its own.
      openGate();
      EXPECT_TRUE(answer->done);
    }
  }
  // TearDown leaves the mode alone, so the dark round is undone here.
  app_theme::appThemeMode().set(QvThemeMode::light);
}

}  // namespace

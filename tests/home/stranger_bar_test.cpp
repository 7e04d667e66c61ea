// The bar of a stranger chat and the refusal dialog as views: their
// pictures in both appearances, the keys, and peer text kept plain and cut.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "home/stranger_bar.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "picture_probes.h"
#include "social/refuse_dialog.h"
#include "social_support.h"
#include "test_support.h"
#include "home/session/home_window.h"

namespace {

using l10n::L;

// Sets the application's appearance for a scope. The destructor goes back to light, not to the
// mode before, so nested uses would not restore the outer one.
class ThemeMode {
 public:
  explicit ThemeMode(QvThemeMode mode) { app_theme::appThemeMode().set(mode); }
  ~ThemeMode() { app_theme::appThemeMode().set(QvThemeMode::light); }
};

// The counters are optional, and without one a press is simply not counted. The callbacks keep the
// bare pointers, so the integers must outlive the bar.
StrangerBar barOf(StrangerState state, bool busy, int* accepted = nullptr, int* refused = nullptr) {
  StrangerBar bar;
  bar.state = state;
  bar.name = QStringLiteral("Bob");
  bar.busy = busy;
  bar.accept = [accepted] {
    if (accepted) ++*accepted;
  };
  bar.refuse = [refused] {
    if (refused) ++*refused;
  };
  return bar;
}

// The bar alone in a window of a chat's width.
struct Shown {
  explicit Shown(StrangerBar bar) {
    window.resize(420, 120);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    // The window becomes the view's parent and deletes it, so the pointer is valid as long as this
    // struct.
    view = new StrangerBarView(std::move(bar), &window);
    column->addWidget(view);
    // The stretch takes the spare height, so the bar keeps its own instead of filling the window.
    // The long-name test depends on that when it measures the view.
    column->addStretch(1);
    window.show();
    // Lets the layout and first paint happen before a test grabs or measures the view.
    test_support::drainEvents();
  }
  QWidget window;
  StrangerBarView* view = nullptr;
};

TEST(StrangerBarView, PicturesOfTheFourStatesAndBusyInBothAppearances) {
  const QString dir = QStringLiteral(PAVLOR_PICTURES);
  QDir().mkpath(dir);
  struct Row {
    const char* name;
    StrangerState state;
    bool busy;
  };
  // Five rows for four states, as "asked" is shown both idle and busy.
  const std::vector<Row> rows{{"asked", StrangerState::asked, false},
                              {"asked_busy", StrangerState::asked, true},
                              {"waiting", StrangerState::waiting, false},
                              {"refused", StrangerState::refused, false},
                              {"fresh", StrangerState::fresh, false}};
  for (const QvThemeMode mode : {QvThemeMode::light, QvThemeMode::dark}) {
    // Must come before the surface colour is read and the view is made, since both depend on the
    // appearance.
    ThemeMode theme(mode);
    const bool dark = mode == QvThemeMode::dark;
    const QColor surface = Zk::surface(*app_theme::currentTheme());
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (dark ? " dark" : " light"));
      Shown shown(barOf(row.state, row.busy));
      const QImage shot = shown.view->grab().toImage();
      EXPECT_TRUE(shot.save(dir + QStringLiteral("/stranger_bar_%1_%2.png")
                                      .arg(QString::fromLatin1(row.name), dark ? u"dark" : u"light")));
      const QRect all(QPoint(0, 0), shown.view->size());
      // Text and the mark were drawn, not only a fill.
      EXPECT_GT(picture_probes::distinctColours(shot, all), 8);
      // In the appearance, with the wash only when asked.
      const QColor corner = picture_probes::at(shot, QPoint(shown.view->width() - 2, 2));
      // The sampled point lies two pixels from the right edge and the top, where it should meet
      // background rather than text or a button.
      EXPECT_EQ(picture_probes::looksDark(corner), dark);
      // Within a tolerance of 4 the corner matches the plain surface in every state but "asked",
      // whose wash must move it further away.
      EXPECT_EQ(picture_probes::near(corner, surface, 4), row.state != StrangerState::asked);
      const bool buttons = row.state == StrangerState::asked;
      // Asserted, not just expected, because the branch below uses the buttons.
      ASSERT_EQ(shown.view->acceptButton() != nullptr, buttons);
      if (buttons) {
        EXPECT_EQ(shown.view->acceptButton()->isEnabled(), !row.busy);
        EXPECT_EQ(shown.view->refuseButton()->isEnabled(), !row.busy);
        const QRect accept = picture_probes::rectIn(shown.view, shown.view->acceptButton());
        // The brand fill is looked for only on the enabled button: more than 20 pixels within a
        // distance of 60 from the colour.
        if (!row.busy) EXPECT_GT(picture_probes::countNear(shot, accept, Zk::brand(), 60), 20);
      }
    }
  }
}

TEST(StrangerBarView, TabReachesBothButtonsAndEnterOrSpacePressesThem) {
  int accepted = 0, refused = 0;
  Shown shown(barOf(StrangerState::asked, false, &accepted, &refused));
  QAbstractButton* refuse = shown.view->refuseButton();
  QAbstractButton* accept = shown.view->acceptButton();
  // Focus is given only in an active window, and it may arrive later, hence the wait below.
  shown.window.activateWindow();
  refuse->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(test_support::spinUntil([&] { return refuse->hasFocus(); }));
  QTest::keyClick(refuse, Qt::Key_Space);
  // The refuse button comes first in the tab order: Space presses it once, Tab moves on to accept,
  // and Return and Enter press that once each, which makes two.
  EXPECT_EQ(refused, 1);
  QTest::keyClick(refuse, Qt::Key_Tab);
  ASSERT_TRUE(accept->hasFocus());
  QTest::keyClick(accept, Qt::Key_Return);
  QTest::keyClick(accept, Qt::Key_Enter);
  EXPECT_EQ(accepted, 2);

  // While the answer is out, nothing presses.
  accepted = refused = 0;
  // A second window with the same counters, which were just set back to zero, so a single press on
  // either button would make the sum differ.
  Shown busy(barOf(StrangerState::asked, true, &accepted, &refused));
  QTest::keyClick(busy.view->acceptButton(), Qt::Key_Return);
  busy.view->acceptButton()->click();
  busy.view->refuseButton()->click();
  EXPECT_EQ(accepted + refused, 0);
}

TEST(StrangerBarView, ThePeersNameStaysPlainAndIsCutToTwoLines) {
  StrangerBar bar = barOf(StrangerState::asked, false);
  // 10,009 characters: nine for the markup and line break, then the long run without a space to
  // wrap at.
  bar.name = QStringLiteral("<b>x</b>\n") + QString(10'000, QLatin1Char('w'));
  Shown shown(bar);
  const QString line = shown.view->nameShown();
  // At most one line break means at most two lines, and the ellipsis shows that the rest was cut.
  EXPECT_LE(line.count(QLatin1Char('\n')), 1);
  EXPECT_TRUE(line.endsWith(QStringLiteral("…")));
  EXPECT_TRUE(line.contains(QStringLiteral("<b>x</b>"))) << line.left(20).toStdString();
  // The window was made 120 high, so the bar has to stay below that even with this name.
  EXPECT_LT(shown.view->height(), 120);
}

// ---------------------------------------------------------------- the dialog

class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    context.resize(480, 640);
    context.show();
    test_support::drainEvents();
  }
  // Finds the dialog that is still open, or null. Popped ones are skipped because they can still
  // be children of the window after closing, which matters where one test opens several in a row.
  RefuseDialog* shown() {
    for (RefuseDialog* d : context.window()->findChildren<RefuseDialog*>())
      if (!d->popped()) return d;
    return nullptr;
  }
  QWidget context;
};

TEST_F(Dialog, SpaceTogglesTheBoxAndTheButtonSaysWhatHappens) {
  // The task stays open until the dialog is answered, so it is tracked here and its result read at
  // the end.
  auto answer = social_test::track(stranger::askRefuseRequest(&context, QStringLiteral("<i>Bob</i>")));
  ASSERT_TRUE(test_support::spinUntil([&] { return shown() != nullptr; }));
  RefuseDialog* d = shown();
  // The box takes the focus by itself, and the key below is sent only once it has it.
  ASSERT_TRUE(test_support::spinUntil([&] { return d->blockBox()->hasFocus(); }));
  // The expected text goes through the same translation as the app, so the check does not depend
  // on the language set.
  EXPECT_EQ(d->refuseButton()->text(), L(QStringLiteral("拒绝")));
  QTest::keyClick(d->blockBox(), Qt::Key_Space);
  EXPECT_TRUE(d->blockBox()->isChecked());
  EXPECT_EQ(d->refuseButton()->text(), L(QStringLiteral("拒绝并拉黑")));
  d->refuseButton()->click();
  ASSERT_TRUE(test_support::spinUntil([&] { return answer->done; }));
  // The outer level says that the task gave a value, the inner one that the user refused instead
  // of cancelling.
  ASSERT_TRUE(answer->value && *answer->value);
  EXPECT_TRUE((*answer->value)->block);
}

TEST_F(Dialog, ALongNameWithMarkupStaysPlainAndTheCardOnScreen) {
  auto answer = social_test::track(
      stranger::askRefuseRequest(&context, QStringLiteral("<b>x</b>\n") + QString(10'000, QLatin1Char('w'))));
  ASSERT_TRUE(test_support::spinUntil([&] { return shown() != nullptr; }));
  RefuseDialog* d = shown();
  // The card is still moving until the animation value reaches 1.0, so positions are measured only
  // after that.
  ASSERT_TRUE(test_support::spinUntil([&] { return d->value() >= 1.0; }));
  auto* text = d->findChild<QLabel*>(QStringLiteral("refuseText"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  // The name's line break has become a space: "<b>x</b>" and a break before the first "w" read as
  // "<b>x</b> w", with the tags left as visible characters.
  EXPECT_TRUE(text->text().contains(QStringLiteral("<b>x</b> w")));
  EXPECT_TRUE(text->text().contains(QStringLiteral("…")));
  // The limit covers the whole sentence around the name, against a name of 10,009 characters.
  EXPECT_LT(text->text().size(), 200);
  const QRect button = picture_probes::rectIn(context.window(), d->refuseButton());
  // An uncut name would push the buttons out of the 480 by 640 window.
  EXPECT_TRUE(context.window()->rect().contains(button));
  // Answers the dialog so that no task is left waiting when the window goes.
  d->cancelButton()->click();
  ASSERT_TRUE(test_support::spinUntil([&] { return answer->done; }));
}

TEST_F(Dialog, EscapeCancels) {
  auto answer = social_test::track(stranger::askRefuseRequest(&context, QStringLiteral("Bob")));
  ASSERT_TRUE(test_support::spinUntil([&] { return shown() != nullptr; }));
  RefuseDialog* d = shown();
  ASSERT_TRUE(test_support::spinUntil([&] { return d->blockBox()->hasFocus(); }));
  QTest::keyClick(d->blockBox(), Qt::Key_Escape);
  ASSERT_TRUE(test_support::spinUntil([&] { return answer->done; }));
  // Cancelling is an answer too: the task yields a value, and that value is empty.
  ASSERT_TRUE(answer->value);
  EXPECT_FALSE(*answer->value);
}

TEST_F(Dialog, PicturesCheckedAndUncheckedInBothAppearances) {
  const QString dir = QStringLiteral(PAVLOR_PICTURES);
  QDir().mkpath(dir);
  for (const QvThemeMode mode : {QvThemeMode::light, QvThemeMode::dark}) {
    ThemeMode theme(mode);
    for (const bool checked : {false, true}) {
      auto answer = social_test::track(stranger::askRefuseRequest(&context, QStringLiteral("Bob")));
      ASSERT_TRUE(test_support::spinUntil([&] { return shown() != nullptr; }));
      RefuseDialog* d = shown();
      // Set directly, as the keyboard path has its own test; this one is about the pictures.
      d->blockBox()->setChecked(checked);
      // Past the opening animation.
      ASSERT_TRUE(test_support::spinUntil([&] { return d->value() >= 1.0; }));
      test_support::drainEvents();
      const QImage shot = context.window()->grab().toImage();
      const bool dark = mode == QvThemeMode::dark;
      EXPECT_TRUE(shot.save(dir + QStringLiteral("/refuse_dialog_%1_%2.png")
                                      .arg(checked ? u"checked" : u"unchecked", dark ? u"dark" : u"light")));
      const QRect button = picture_probes::rectIn(context.window(), d->refuseButton());
      // The danger colour must be there whether the box is checked or not: more than 10 pixels
      // within a distance of 80.
      EXPECT_GT(picture_probes::countNear(shot, button, Zk::danger(), 80), 10);
      d->cancelButton()->click();
      // Each pass ends its dialog fully before the next opens one on the same window, so shown()
      // cannot return the old one.
      ASSERT_TRUE(test_support::spinUntil([&] { return answer->done; }));
      test_support::drainEvents();
    }
  }
}

}  // namespace

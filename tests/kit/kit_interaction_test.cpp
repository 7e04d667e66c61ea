// Behaviour over time and across views: selection through several
// bubbles of a list, eased bubble and row changes, row ink, the filled
// text field and the application's style sheet.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "bubble_host.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/zk_style_views.h"
#include "kit/zk_text_field.h"
#include "stepped_driver.h"
#include "test_support.h"

namespace {

// Every bubble made here carries the same time, so texts and sides are what tell the test bubbles
// apart; fields not set here keep their defaults until a test changes them.
ZkBubble bubble(const QString& text, bool mine = false) {
  ZkBubble b;
  b.text = text;
  b.time = QStringLiteral("09:41");
  b.mine = mine;
  return b;
}

// Advances the stepped clock by hand, so no test waits in real time. Draining first lets work
// queued by the caller run before time moves; draining again delivers what the step itself posted,
// before the caller checks results.
void step(int ms) {
  test_support::drainEvents();
  SteppedDriver::instance().step(ms);
  test_support::drainEvents();
}

class ListSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called for its effect alone, ahead of the list, so the driver exists before a widget could
    // start an animation.
    SteppedDriver::instance();
    // Row numbers in the tests count the separator: rows 0, 2 and 3 are bubbles, and the empty
    // optional at row 1 is the separator.
    list_ = std::make_unique<BubbleList>(
        QList<std::optional<ZkBubble>>{bubble(QStringLiteral("alpha beta")), std::nullopt,
                                       bubble(QStringLiteral("gamma delta"), true), bubble(QStringLiteral("epsilon"))},
        600);
    // Must be set before show(), so that the widget counts as visible and gets laid out without a
    // window appearing on screen.
    list_->setAttribute(Qt::WA_DontShowOnScreen);
    list_->show();
    test_support::drainEvents();
  }
  void TearDown() override {
    // Destroys the list while the test is still running, so events left behind by its destruction
    // are drained here and not in the next test.
    list_.reset();
    test_support::drainEvents();
  }
  // Positions are in the list's own coordinates. The stop at the midpoint makes the drag arrive as
  // more than one move, as a real one would, and the final drain lets the selection settle before
  // it is read.
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(list_.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(list_.get(), (from + to) / 2);
    QTest::mouseMove(list_.get(), to);
    QTest::mouseRelease(list_.get(), Qt::LeftButton, {}, to);
    test_support::drainEvents();
  }
  std::unique_ptr<BubbleList> list_;
};

}  // namespace

TEST_F(ListSelection, DragAcrossBubblesJoinsBodiesInReadingOrder) {
  // From offset 6 of row 0 comes "beta", then all of row 2, then the first five letters of row 3.
  // The separator adds neither text nor an empty line.
  const QString expected = QStringLiteral("beta\ngamma delta\nepsil");
  struct Case {
    const char* name;
    QPoint from, to;
  };
  // The same two end points in both orders: the result must depend on reading order, not on where
  // the press happened.
  const QList<Case> cases{
      {"downward", list_->charAt(0, 6), list_->charAt(3, 5)},
      {"upward", list_->charAt(3, 5), list_->charAt(0, 6)},
  };
  for (const Case& c : cases) {
    drag(c.from, c.to);
    EXPECT_EQ(list_->area->selectedText(), expected) << c.name;
    // Asks again from the widget alone, the way code without access to the selection area would.
    EXPECT_EQ(zk_style::qvSelectedText(list_.get()), expected) << c.name;
    EXPECT_TRUE(zk_style::qvHasSelection(list_.get())) << c.name;
    // What each row paints highlighted: the separator nothing.
    EXPECT_EQ(list_->area->rangeOf(0), qMakePair(6, 10)) << c.name;
    EXPECT_EQ(list_->area->rangeOf(1), qMakePair(0, 0)) << c.name;
    // Ranges are start and exclusive end, so 0 to 11 covers all eleven characters of "gamma
    // delta".
    EXPECT_EQ(list_->area->rangeOf(2), qMakePair(0, 11)) << c.name;
    EXPECT_EQ(list_->area->rangeOf(3), qMakePair(0, 5)) << c.name;
    // The release lands on a bubble, yet ending a drag must not count as a click on it.
    EXPECT_EQ(list_->clicks, 0) << c.name;
    // Without this the second pass could succeed on the selection left by the first.
    list_->area->clearSelection();
  }

  // Copy takes the joined text.
  drag(list_->charAt(0, 6), list_->charAt(3, 5));
  list_->setFocus();
  QTest::keyClick(list_.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), expected);

  // A drag that starts on a separator row still selects from there on.
  drag(list_->separatorAt(1), list_->charAt(2, 5));
  EXPECT_EQ(list_->area->selectedText(), QStringLiteral("gamma"));
}

TEST_F(ListSelection, ClickWhileSelectedOnlyClears) {
  drag(list_->charAt(0, 0), list_->charAt(0, 5));
  // Fatal on failure, since without a selection the next click would be an ordinary one and the
  // checks below would mean nothing.
  ASSERT_TRUE(zk_style::qvHasSelection(list_.get()));
  // The click that clears never reaches the row under it.
  QTest::mouseClick(list_.get(), Qt::LeftButton, {}, list_->charAt(2, 2));
  test_support::drainEvents();
  EXPECT_FALSE(zk_style::qvHasSelection(list_.get()));
  EXPECT_EQ(list_->clicks, 0);
  // The same click at the same spot, now with nothing selected, does reach the row and is counted.
  QTest::mouseClick(list_.get(), Qt::LeftButton, {}, list_->charAt(2, 2));
  EXPECT_EQ(list_->clicks, 1);

  // A double click takes a word; Ctrl+A takes every body.
  QTest::mouseDClick(list_.get(), Qt::LeftButton, {}, list_->charAt(2, 8));
  test_support::drainEvents();
  // Offset 8 lies inside "delta", which spans 6 to 11, so that word is taken and not the whole
  // body.
  EXPECT_EQ(zk_style::qvSelectedText(list_.get()), QStringLiteral("delta"));
  list_->setFocus();
  QTest::keyClick(list_.get(), Qt::Key_A, Qt::ControlModifier);
  test_support::drainEvents();
  EXPECT_EQ(zk_style::qvSelectedText(list_.get()), QStringLiteral("alpha beta\ngamma delta\nepsilon"));
}

TEST_F(ListSelection, OneSelectionAtATime) {
  drag(list_->charAt(0, 0), list_->charAt(2, 5));
  ASSERT_TRUE(list_->area->hasSelection());
  // Declared before the view that takes it, so it is destroyed after that view.
  test_support::NoLinks links;
  // A stand-alone bubble of the same window.
  ZkBubbleView single(bubble(QStringLiteral("elsewhere")), links, list_.get());
  // The height depends on the width through text wrapping, so it is computed for the width being
  // set. The view lives on the stack with the list as parent; it goes at the end of the test body,
  // before TearDown destroys the list.
  single.resize(500, single.heightForWidth(500));
  single.selectAll();
  test_support::drainEvents();
  EXPECT_FALSE(list_->area->hasSelection());
  // The query starts at the list but finds the text of the other view, so it reports whichever
  // selection is current around that widget.
  EXPECT_EQ(zk_style::qvSelectedText(list_.get()), QStringLiteral("elsewhere"));
  // And the other way round.
  drag(list_->charAt(3, 0), list_->charAt(3, 3));
  EXPECT_TRUE(single.selectedText().isEmpty());
  EXPECT_EQ(zk_style::qvSelectedText(list_.get()), QStringLiteral("eps"));
}

TEST_F(ListSelection, RightClickOnASelectionOffersCopyAndSelectAll) {
  // Searches all descendants of the list by label. The visibility check skips buttons of a menu
  // that has closed but not yet been deleted; null means no such entry is on offer.
  auto menuButton = [this](const QString& label) -> QAbstractButton* {
    for (auto* b : list_->findChildren<QAbstractButton*>())
      if (b->text() == label && b->isVisible()) return b;
    return nullptr;
  };
  // Without a selection the list's own right click stays its own.
  const QString copy = l10n::L(QStringLiteral("复制"));
  QContextMenuEvent bare(QContextMenuEvent::Mouse, list_->charAt(0, 1), list_->mapToGlobal(list_->charAt(0, 1)));
  QApplication::sendEvent(list_.get(), &bare);
  // Gives a menu the same time to open as the cases below do, so finding no button really means
  // that none came.
  step(400);
  EXPECT_EQ(menuButton(copy), nullptr);

  struct Case {
    const char* label;
    // The selection expected after the entry was chosen: copying leaves it as dragged, while
    // selecting all widens it to every body.
    QString selected;
  };
  for (const Case& c : {Case{"复制", QStringLiteral("beta\ngamma")}, Case{"全选", QStringLiteral("alpha beta\ngamma delta\nepsilon")}}) {
    // Emptied for each case, so that the select-all case can show it leaves the clipboard alone.
    QApplication::clipboard()->clear();
    drag(list_->charAt(0, 6), list_->charAt(2, 5));
    // Offset 2 of row 2 lies inside the dragged range, which covers 0 to 5 there, so this right
    // click is on the selection.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, list_->charAt(2, 2), list_->mapToGlobal(list_->charAt(2, 2)));
    QApplication::sendEvent(list_.get(), &menu);
    step(400);
    QAbstractButton* item = menuButton(l10n::L(QString::fromUtf8(c.label)));
    ASSERT_NE(item, nullptr) << c.label;
    QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
    step(400);
    EXPECT_EQ(zk_style::qvSelectedText(list_.get()), c.selected) << c.label;
    // Wrapping one side in std::string compares the characters; two bare pointers would compare
    // addresses.
    EXPECT_EQ(QApplication::clipboard()->text(), c.label == std::string("复制") ? c.selected : QString()) << c.label;
    list_->area->clearSelection();
  }
}

TEST(BubbleMotion, ChangesEaseInOver220Ms) {
  SteppedDriver::instance();
  // Pins the appearance, so the fill starts from a known theme and the later switch to dark is a
  // real change.
  app_theme::appThemeMode().set(QvThemeMode::light);
  test_support::drainEvents();
  ZkBubble b = bubble(QStringLiteral("short"), true);
  b.corners = 4;
  test_support::NoLinks links;
  ZkBubbleView view(b, links);
  view.resize(600, view.heightForWidth(600));
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  test_support::drainEvents();
  // A copy, because the look behind the pointer changes as the animation runs.
  const ZkBubbleLook before = *view.shownLook();

  b.corners = 16;
  b.text = QStringLiteral("a good deal longer now");
  view.setBubble(b);
  view.resize(600, view.heightForWidth(600));
  // The look the finished layout calls for, which serves as the end point of the easing.
  const ZkBubbleLook after = ZkBubbleLook::of(view.layout());
  // Half of the 220 ms. Corners go from 4 to 16, so a linear change would stand at 10 here; the
  // ease-out must already be past that.
  step(110);
  const ZkBubbleLook mid = *view.shownLook();
  EXPECT_GT(mid.corners.topLeft, 4);
  EXPECT_LT(mid.corners.topLeft, 16);
  EXPECT_GT(mid.box.width(), before.box.width());
  EXPECT_LT(mid.box.width(), after.box.width());
  // Ease-out: more than half the way at half the time.
  EXPECT_GT(mid.corners.topLeft, 10);
  // 110 and 120 make 230 ms, just past the end, so the shown look must equal the target exactly
  // and not merely come near it.
  step(120);
  EXPECT_EQ(*view.shownLook(), after);

  // A new appearance eases the fill.
  app_theme::appThemeMode().set(QvThemeMode::dark);
  test_support::drainEvents();
  view.layout();
  // Well short of 220 ms, so the fill must differ from both the old colour and the new one.
  step(60);
  const QColor fill = view.shownLook()->fill;
  EXPECT_NE(fill, after.fill);
  EXPECT_NE(fill, ZkBubbleLook::of(view.layout()).fill);
  step(200);
  EXPECT_EQ(view.shownLook()->fill, ZkBubbleLook::of(view.layout()).fill);

  // A new width alone moves the box at once.
  view.resize(900, view.heightForWidth(900));
  view.layout();
  // No time was stepped since the resize, so equality holds only if the box jumped to its new
  // width.
  EXPECT_EQ(*view.shownLook(), ZkBubbleLook::of(view.layout()));
  // The mode is shared by the whole application, so it is put back for the tests that follow.
  app_theme::appThemeMode().set(QvThemeMode::system);
  test_support::drainEvents();
}

TEST(BubbleMotion, RetargetStartsFromWhatIsShown) {
  // The three looks differ only in box width, 100, 200 and 300, so the width alone shows how far
  // the motion has come.
  ZkBubbleLook a{{12, 2, 56, 2}, {100, 40}, QColor(Qt::white), {16, 16, 16, 6}};
  ZkBubbleLook b = a;
  b.box = {200, 40};
  ZkBubbleLook c = a;
  c.box = {300, 40};
  ZkBubbleMotion m;
  EXPECT_FALSE(m.retarget(a));  // the first look shows at once
  EXPECT_FALSE(m.retarget(a));
  ASSERT_TRUE(m.retarget(b));
  m.setProgress(0.5);
  EXPECT_DOUBLE_EQ(m.shown()->box.width(), 150);
  ASSERT_TRUE(m.retarget(c));
  // Changing the target halfway must not make the box jump: it stays at 150, and the new motion
  // runs from there to 300. Half of that way is 225; starting from the abandoned target of 200
  // would give 250.
  EXPECT_DOUBLE_EQ(m.shown()->box.width(), 150);
  m.setProgress(0.5);
  EXPECT_DOUBLE_EQ(m.shown()->box.width(), 225);
  m.setProgress(1);
  EXPECT_FALSE(m.moving());
  EXPECT_EQ(*m.shown(), c);
}

TEST(RowInk, HoverPressAndBackgroundEase) {
  SteppedDriver::instance();
  app_theme::appThemeMode().set(QvThemeMode::light);
  test_support::drainEvents();
  // Shared by both cases. Only the tappable row has a handler, so the total after the loop must be
  // one.
  int taps = 0;
  struct Case {
    const char* name;
    bool tappable;
  };
  for (const Case& c : {Case{"tappable", true}, Case{"inert", false}}) {
    ZkRow::Options options{.title = QStringLiteral("Row")};
    if (c.tappable) options.onTap = [&taps] { ++taps; };
    ZkRow row(options);
    row.resize(400, row.sizeHint().height());
    row.setAttribute(Qt::WA_DontShowOnScreen);
    row.show();
    test_support::drainEvents();
    // Sent by hand, as no real pointer enters a window that is not on screen.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&row, &enter);
    // The levels are compared exactly, so each step has to outlast its fade: 60 ms for hover, 110
    // ms for the press and 210 ms for its release.
    step(60);
    EXPECT_DOUBLE_EQ(row.hoverLevel(), c.tappable ? 1 : 0) << c.name;
    QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(20, 20));
    step(110);
    EXPECT_DOUBLE_EQ(row.pressLevel(), c.tappable ? 1 : 0) << c.name;
    QTest::mouseRelease(&row, Qt::LeftButton, {}, QPoint(20, 20));
    step(210);
    EXPECT_DOUBLE_EQ(row.pressLevel(), 0) << c.name;
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    step(60);
    EXPECT_DOUBLE_EQ(row.hoverLevel(), 0) << c.name;
  }
  EXPECT_EQ(taps, 1);

  // Turning a row into the filled one eases its background in.
  ZkRow row(ZkRow::Options{.title = QStringLiteral("Done")});
  EXPECT_EQ(row.background().alpha(), 0);
  row.setOptions(ZkRow::Options{.title = QStringLiteral("Done"), .filled = true});
  // Part of the way in, the background must be translucent; the further 110 ms then bring it to
  // the full brand colour.
  step(100);
  EXPECT_GT(row.background().alpha(), 0);
  EXPECT_LT(row.background().alpha(), 255);
  step(110);
  EXPECT_EQ(row.background(), Zk::brand());
  EXPECT_FALSE(row.showsChevron());
  app_theme::appThemeMode().set(QvThemeMode::system);
  test_support::drainEvents();
}

TEST(TextField, RingFollowsFocusAndError) {
  app_theme::appThemeMode().set(QvThemeMode::dark);
  test_support::drainEvents();
  QWidget window;
  auto* field = new ZkTextField(QStringLiteral("邮箱"), zk_icons::Icon::mail, &window);
  auto* other = new QLineEdit(&window);
  other->move(0, 100);
  window.resize(400, 200);
  field->resize(300, field->sizeHint().height());
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.show();
  // A widget receives keyboard focus only while its window is the active one, so this comes before
  // the setFocus() calls.
  QApplication::setActiveWindow(&window);
  test_support::drainEvents();
  const QvTheme& t = *app_theme::currentTheme();

  // Focus may have gone to the field when the window was shown, so it is moved away first to get a
  // known start.
  other->setFocus();
  test_support::drainEvents();
  EXPECT_FALSE(field->ring().has_value());
  field->setFocus();
  test_support::drainEvents();
  ASSERT_TRUE(field->ring().has_value());
  EXPECT_EQ(field->ring()->color, t.primary);
  EXPECT_DOUBLE_EQ(field->ring()->width, 1.4);
  field->setError(true);
  // An error outranks focus: the field is still focused, yet the ring takes the danger colour.
  EXPECT_EQ(field->ring()->color, Zk::danger());
  other->setFocus();
  test_support::drainEvents();
  EXPECT_EQ(field->ring()->color, Zk::danger());
  // The error ring outlives the focus but is thinner, 1.0 against 1.4.
  EXPECT_DOUBLE_EQ(field->ring()->width, 1.0);

  // The text starts after the leading icon, never under it.
  EXPECT_GE(field->textMargins().left(), field->leadingIconRect().right());
  field->setLeadingIcon(std::nullopt);
  EXPECT_LT(field->textMargins().left(), 20);
  EXPECT_TRUE(field->leadingIconRect().isNull());
  app_theme::appThemeMode().set(QvThemeMode::system);
  test_support::drainEvents();
}

TEST(ThemeRoot, KitWidgetsAreQObjects) {
  // Pages and tests find kit views by type.
  ZkGroup group({new ZkRow({.title = QStringLiteral("a")}), new ZkRow({.title = QStringLiteral("b")})});
  // findChildren matches through the meta-object, so the rows are counted as ZkRow only because
  // that class has one of its own.
  EXPECT_EQ(group.findChildren<ZkRow*>().size(), 2);
  // Going through the base pointer makes the casts below run-time checks of the type, one that
  // must match and one that must not.
  QWidget* w = &group;
  EXPECT_NE(qobject_cast<ZkWidget*>(w), nullptr);
  EXPECT_EQ(qobject_cast<ZkRow*>(w), nullptr);
}

TEST(ThemeRoot, ComponentLookFollowsThemeButSparesOwnSheets) {
  app_theme::appThemeMode().set(QvThemeMode::light);
  test_support::drainEvents();
  QWidget root;
  // Declared after the root widget, so it is destroyed before it.
  QvThemeRoot applier(&root);
  auto* plain = new QLineEdit(&root);
  auto* own = new QLineEdit(&root);
  const QString ownSheet = QStringLiteral("QLineEdit{background:#123456;}");
  own->setStyleSheet(ownSheet);
  auto* button = new QPushButton(QStringLiteral("Go"), &root);
  auto* field = new ZkTextField(&root);
  root.setAttribute(Qt::WA_DontShowOnScreen);
  root.show();
  test_support::drainEvents();
  // Looks for a colour in the sheet with the alpha left open, so any opacity matches: #123456
  // would be searched for as "rgba(18,52,86,".
  auto has = [](QWidget* w, const QColor& c) {
    return w->styleSheet().contains(QStringLiteral("rgba(%1,%2,%3,").arg(c.red()).arg(c.green()).arg(c.blue()));
  };
  // Kept past the switch to dark, where its colours are needed to show that the old sheet is gone.
  const QvThemeRef light = app_theme::currentTheme();
  EXPECT_TRUE(has(plain, light->fieldFill));
  EXPECT_TRUE(has(button, light->primary));
  EXPECT_TRUE(field->styleSheet().isEmpty());  // it paints itself

  app_theme::appThemeMode().set(QvThemeMode::dark);
  test_support::drainEvents();
  const QvThemeRef dark = app_theme::currentTheme();
  EXPECT_TRUE(has(plain, dark->fieldFill));
  // The new look must replace the old one, not be appended to it.
  EXPECT_FALSE(has(plain, light->fieldFill));
  EXPECT_EQ(own->styleSheet(), ownSheet);
  // With no sheet of its own, this field follows the theme through its palette.
  EXPECT_EQ(field->palette().color(QPalette::Text), dark->onSurface);
  // A widget added later gets the look when it is first shown.
  auto* later = new QLineEdit(&root);
  // A child added to a parent that is already visible stays hidden until shown explicitly.
  later->show();
  test_support::drainEvents();
  EXPECT_TRUE(has(later, dark->fieldFill));
  EXPECT_EQ(later->palette().color(QPalette::PlaceholderText), dark->onSurfaceVariant);
  EXPECT_EQ(plain->palette().color(QPalette::PlaceholderText), dark->onSurfaceVariant);
  app_theme::appThemeMode().set(QvThemeMode::system);
  test_support::drainEvents();
}

// Interaction with the kit's views: taps, selection, swipes and live
// theme and scale changes.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/zk_style_views.h"
#include "test_support.h"

namespace {

// The view calls openLink itself; the other members are written by the callbacks that tappable
// installs.
struct Taps final : LinkOpener {
  void openLink(const QString& target) override { opened << target; }
  QStringList opened, mentioned;
  int retried = 0, quoted = 0, replied = 0;
};

// Builds a bubble that offers a link, a mention, a quote and a retry at once. Its callbacks hold
// taps by reference, so taps must outlive the bubble and any view that uses them.
ZkBubble tappable(Taps& taps) {
  ZkBubble b;
  b.text = QStringLiteral("see https://a.example/x and @Bob now");
  b.mine = true;
  b.time = QStringLiteral("12:00");
  b.status = QStringLiteral("failed");
  b.quoteName = QStringLiteral("Ann");
  b.quoteText = QStringLiteral("the quoted words");
  b.mentionRanges = {{27, 31}};
  b.mentionIds = {QStringLiteral("u-bob")};
  b.onMention = [&taps](const QString& id) { taps.mentioned << id; };
  b.onRetry = [&taps] { ++taps.retried; };
  b.onQuoteTap = [&taps] { ++taps.quoted; };
  b.onReply = [&taps] { ++taps.replied; };
  return b;
}

class BubbleView : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desk scale is process-wide. It is set before the view is built so that the height taken
    // for width 700 is already the one for 1.3.
    app_theme::appDeskScale().set(1.3);
    test_support::drainEvents();
    view_ = std::make_unique<ZkBubbleView>(tappable(taps_), taps_);
    view_->resize(700, view_->heightForWidth(700));
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->show();
    test_support::drainEvents();
  }
  void TearDown() override {
    view_.reset();
    app_theme::appDeskScale().set(1.05);
    test_support::drainEvents();
  }
  // A body character's position in widget pixels.
  QPoint atChar(int index) const {
    const ZkBubbleLayout& l = view_->layout();
    // The layout works in logical units. Adding 3 moves the point off the caret's edge and into
    // the character, and the factor must match the scale from SetUp: logical (100, 20) becomes
    // pixel (130, 26).
    const QPointF logical = l.bodyRect().topLeft() + l.body().caretAt(index) + QPointF(3, 0);
    return (logical * 1.3).toPoint();
  }
  QPoint atRect(const QRectF& r) const { return (r.center() * 1.3).toPoint(); }

  Taps taps_;
  std::unique_ptr<ZkBubbleView> view_;
};

}  // namespace

TEST_F(BubbleView, TapsReachLinksMentionsQuoteAndRetry) {
  const ZkBubbleLayout& l = view_->layout();
  // The address begins at character 4, so 6 is inside it; 28 below lies in the mention range 27 to
  // 31.
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, atChar(6));
  EXPECT_EQ(taps_.opened, QStringList{QStringLiteral("https://a.example/x")});
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, atChar(28));
  EXPECT_EQ(taps_.mentioned, QStringList{QStringLiteral("u-bob")});
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, atRect(l.quoteRect()));
  EXPECT_EQ(taps_.quoted, 1);
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, atRect(l.retryRect()));
  EXPECT_EQ(taps_.retried, 1);
  // Plain words and the row outside the box do nothing.
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, atChar(1));
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(5, 5));
  // The four earlier taps account for one each, so a total of 4 shows that the last two clicks
  // added nothing.
  EXPECT_EQ(taps_.opened.size() + taps_.mentioned.size() + taps_.quoted + taps_.retried, 4);
  // Mouse presses never swipe.
  EXPECT_EQ(taps_.replied, 0);
}

TEST_F(BubbleView, DragSelectsBodyTextOnly) {
  QTest::mousePress(view_.get(), Qt::LeftButton, {}, atChar(0));
  QTest::mouseMove(view_.get(), atChar(2));
  QTest::mouseMove(view_.get(), atChar(4));
  QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, atChar(4));
  EXPECT_EQ(view_->selectedText(), QStringLiteral("see "));
  test_support::drainEvents();
  EXPECT_EQ(zk_style::qvSelectedText(view_.get()), QStringLiteral("see "));
  EXPECT_TRUE(zk_style::qvHasSelection(view_.get()));
  // The drag ended on character 4, the first of the address, and a release that ends a drag must
  // not open it.
  EXPECT_TRUE(taps_.opened.isEmpty());

  // A click clears it; blanks alone count as no selection.
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(zk_style::qvHasSelection(view_.get()));
  zk_style::qvSyncSelection(view_.get(), QStringLiteral("  \n"));
  EXPECT_FALSE(zk_style::qvHasSelection(view_.get()));
}

// Replays each path on a fresh tracker, so a direction settled in one case cannot leak into the
// next. Travel is measured from the touch point: x going from 100 to 40 is an offset of -60 and
// replies, while -50 falls short.
TEST(SwipeTracker, FollowsTheRules) {
  using P = ZkSwipeTracker::Pointer;
  struct Case {
    const char* name;
    QList<QPointF> path;  // after a touch down at (100, 100)
    bool reply;
    double offsetBeforeUp;
  };
  // The first move can rule a swipe out: after 7 px to the right or 20 px down, a later x of 40
  // still leaves the offset at 0. Moving 20 left and 15 down is not level enough either, nor is 22
  // against 16.
  const QList<Case> cases{
      {"50 px left", {{90, 100}, {70, 100}, {50, 100}}, false, -50},
      {"60 px left", {{90, 100}, {70, 100}, {40, 100}}, true, -60},
      {"capped at 84", {{80, 100}, {0, 100}}, true, -84},
      {"right first", {{107, 100}, {40, 100}}, false, 0},
      {"vertical first", {{100, 120}, {40, 120}}, false, 0},
      {"diagonal", {{80, 115}, {78, 116}}, false, 0},
  };
  for (const Case& c : cases) {
    ZkSwipeTracker t;
    ASSERT_TRUE(t.down(P::touch, 1, {100, 100}));
    for (const QPointF& p : c.path) t.move(1, p);
    EXPECT_DOUBLE_EQ(t.offset(), c.offsetBeforeUp) << c.name;
    EXPECT_EQ(t.up(1), c.reply) << c.name;
    EXPECT_EQ(t.offset(), 0) << c.name;
  }
  ZkSwipeTracker t;
  EXPECT_FALSE(t.down(P::mouse, 1, {0, 0}));
  ASSERT_TRUE(t.down(P::trackpad, 1, {0, 0}));
  EXPECT_FALSE(t.down(P::touch, 2, {0, 0}));  // a second finger is ignored
  t.move(1, {-64, 0});
  EXPECT_DOUBLE_EQ(t.progress(), 1.0);
  t.cancel();
  EXPECT_EQ(t.offset(), 0);
  // At 64 px the swipe was long enough to reply, so a false here comes from the cancel.
  EXPECT_FALSE(t.up(1));
}

TEST(ThemeRoot, AppliesModeAndScaleLive) {
  QWidget root;
  auto* tile = new ZkTile(zk_icons::Icon::check, ZkTone::blue, 30, &root);
  QvThemeRoot applier(&root);
  app_theme::appThemeMode().set(QvThemeMode::light);
  app_theme::appDeskScale().set(1.0);
  test_support::drainEvents();
  EXPECT_EQ(root.palette().color(QPalette::Window), QColor::fromRgba(0xFFFFFFFF));
  EXPECT_EQ(tile->sizeHint(), QSize(30, 30));

  app_theme::appThemeMode().set(QvThemeMode::dark);
  app_theme::appDeskScale().set(1.3);
  test_support::drainEvents();
  EXPECT_EQ(root.palette().color(QPalette::Window), QColor::fromRgba(0xFF0F1623));
  // The tile's 30 logical px at 1.3 make 39.
  EXPECT_EQ(tile->sizeHint(), QSize(39, 39));
  EXPECT_TRUE(app_theme::currentTheme()->dark);

  // Mode and scale are shared by the whole process, so later tests need them put back.
  app_theme::appThemeMode().set(QvThemeMode::system);
  app_theme::appDeskScale().set(1.05);
  test_support::drainEvents();
}

TEST(BubbleSelection, OneBubbleOfAWindowHoldsTheSelection) {
  ZkBubble a;
  a.text = QStringLiteral("first bubble");
  a.time = QStringLiteral("1:00");
  ZkBubble b = a;
  b.text = QStringLiteral("second bubble");
  ZkBubble c = a;
  c.text = QStringLiteral("elsewhere");
  test_support::NoLinks links;
  QWidget window, other;
  // These two live on the stack under a parent, which works because they are declared after window
  // and leave it before it is destroyed. far is on the heap so that the test can delete it early.
  ZkBubbleView first(a, links, &window), second(b, links, &window);
  auto* far = new ZkBubbleView(c, links, &other);
  for (ZkBubbleView* v : {&first, &second, far}) v->resize(500, v->heightForWidth(500));
  for (QWidget* w : {&window, &other}) {
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
  }
  far->selectAll();
  first.selectAll();
  test_support::drainEvents();
  EXPECT_EQ(zk_style::qvSelectedText(&window), QStringLiteral("first bubble"));
  second.selectAll();
  test_support::drainEvents();
  EXPECT_EQ(zk_style::qvSelectedText(&second), QStringLiteral("second bubble"));
  EXPECT_TRUE(first.selectedText().isEmpty());
  // Another window's selection is its own.
  EXPECT_EQ(far->selectedText(), QStringLiteral("elsewhere"));
  EXPECT_EQ(zk_style::qvSelectedText(&other), QStringLiteral("elsewhere"));
  second.clearSelection();
  test_support::drainEvents();
  EXPECT_FALSE(zk_style::qvHasSelection(&window));
  // A selection whose bubble went no longer counts, so it cannot hold back
  // the window's menus.
  delete far;
  // No clearSelection and no event drain come between the delete and this check, so destroying the
  // view has to be enough.
  EXPECT_FALSE(zk_style::qvHasSelection(&other));
}

// Where the anchored menu and the message menu stage go, for anchors at
// every edge of the window.
#include <gtest/gtest.h>

#include "kit/menu_placement.h"

namespace {

using namespace menu_placement;

struct AnchoredCase {
  const char* name;
  QSizeF window;
  QSizeF menu;
  QRectF anchor;
  QMarginsF safe;
  QPointF expected;
};

TEST(AnchoredMenuPlacement, FollowsTheAnchorAndStaysInside) {
  const QSizeF win(1000, 700), menu(240, 200);
  const AnchoredCase cases[] = {
      // Centre at 600 = 60 % of the width: right edges aligned.
      {"right of 55 %", win, menu, {560, 100, 80, 40}, {}, {640 - 240, 146}},
      // Centre at exactly 50 %: opens rightwards from the left edge.
      {"at 50 %", win, menu, {460, 100, 80, 40}, {}, {460, 146}},
      {"near the bottom opens above", win, menu, {100, 600, 80, 40}, {}, {100, 600 - 200 - 6}},
      // Neither side fits: clamped 8 inside the safe area, over the anchor.
      {"tall anchor", win, menu, {100, 20, 80, 660}, {0, 30, 0, 10}, {100, 30 + 8}},
      {"left edge", win, menu, {0, 100, 20, 20}, {}, {8, 126}},
      {"right edge", win, menu, {980, 100, 20, 20}, {}, {1000 - 240 - 8, 126}},
      {"top edge", win, menu, {300, 0, 40, 4}, {}, {300, 10}},
      {"bottom right corner", win, menu, {960, 680, 40, 20}, {}, {1000 - 240 - 8, 680 - 200 - 6}},
      {"safe insets", win, menu, {0, 0, 10, 10}, {20, 0, 20, 0}, {28, 16}},
      // Too narrow for the menu plus 16: 8 from the left inset.
      {"narrow window", {250, 700}, menu, {200, 100, 40, 20}, {5, 0, 5, 0}, {13, 126}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(anchoredMenuPosition(c.window, c.menu, c.anchor, c.safe), c.expected);
  }
}

TEST(AnchoredMenuPlacement, SizeLimits) {
  EXPECT_EQ(anchoredMenuMaxSize({800, 600}, {0, 20, 0, 10}), QSizeF(280, 554));
  // A tiny window never yields a negative height.
  EXPECT_EQ(anchoredMenuMaxSize({300, 10}, {}), QSizeF(280, 0));
}

TEST(CentreMenuPlacement, KeepsItsMarginsAndLimits) {
  EXPECT_EQ(centreMenuRect({1000, 800}, 200), QRectF(320, 300, 360, 200));
  EXPECT_EQ(centreMenuRect({1000, 800}, 2000), QRectF(320, 140, 360, 520));
  EXPECT_EQ(centreMenuRect({300, 400}, 2000), QRectF(36, 24, 228, 352));
}

StageInput stage(QRectF message, double menuHeight = 200, QSizeF header = {}, bool mine = false) {
  StageInput in;
  in.window = {1000, 800};
  in.message = message;
  in.menuHeight = menuHeight;
  in.hasHeader = !header.isEmpty();
  in.header = header;
  in.mine = mine;
  return in;
}

TEST(MessageStagePlacement, MovesOnlyAsFarAsNeeded) {
  // Near the bottom: moves up until the menu fits with 8 to spare.
  StageLayout near = stageLayout(stage({100, 700, 300, 60}), 1);
  ASSERT_FALSE(near.scrolling);
  EXPECT_DOUBLE_EQ(near.menuPos.y() + 200, 800 - 8);
  EXPECT_DOUBLE_EQ(near.messageTop, 792 - 200 - 8 - 60);
  // Near the top with a header: moves down to leave it room.
  StageLayout top = stageLayout(stage({100, 10, 300, 60}, 200, {300, 48}), 1);
  EXPECT_DOUBLE_EQ(top.messageTop, 8 + 48 + 8);
  EXPECT_DOUBLE_EQ(top.headerPos.y(), 8);
  // Already fitting: stays where it is.
  StageLayout fits = stageLayout(stage({100, 300, 300, 60}, 200, {300, 48}), 1);
  EXPECT_DOUBLE_EQ(fits.messageTop, 300);
  EXPECT_DOUBLE_EQ(fits.menuPos.y(), 368);
  // Halfway through the opening the message is on its way.
  EXPECT_DOUBLE_EQ(stageLayout(stage({100, 700, 300, 60}), 0.5).messageTop, 700 + (524 - 700) * 0.5);
}

TEST(MessageStagePlacement, TallMessageScrollsFromItsEnd) {
  const StageLayout l = stageLayout(stage({100, 50, 300, 900}, 200, {300, 48}), 1);
  ASSERT_TRUE(l.scrolling);
  EXPECT_EQ(l.region, QRectF(0, 8, 1000, 784));
  EXPECT_DOUBLE_EQ(l.columnHeight, 56 + 900 + 8 + 200);
  EXPECT_EQ(l.menuInColumn, QPointF(112, 56 + 900 + 8));
  EXPECT_EQ(l.headerPos, QPointF(112, 8));
  EXPECT_DOUBLE_EQ(l.columnShift, 0);
  const double maxTop = 792 - 200 - 8 - 900;
  EXPECT_DOUBLE_EQ(stageLayout(stage({100, 50, 300, 900}, 200, {300, 48}), 0).columnShift, 50 - maxTop);
}

TEST(MessageStagePlacement, AreaAndSides) {
  // Two panes: only the conversation pane counts.
  StageInput pane = stage({700, 300, 200, 40}, 200, {}, true);
  pane.bounds = QRectF(400, 0, 600, 800);
  StageLayout l = stageLayout(pane, 1);
  EXPECT_EQ(l.area, QRectF(400, 0, 600, 800));
  // Own message: the menu's right edge is the message's minus the inset.
  EXPECT_DOUBLE_EQ(l.menuLeft + l.menuWidth, 900 - 12);
  // A conversation spanning the window uses the whole window.
  pane.bounds = QRectF(0.5, 40, 999, 700);
  EXPECT_EQ(stageLayout(pane, 1).area, QRectF(0, 0, 1000, 800));

  // Never wider than 250, 8 from the area's sides.
  StageInput narrow = stage({10, 300, 100, 40});
  narrow.bounds = QRectF(300, 0, 200, 800);
  l = stageLayout(narrow, 1);
  EXPECT_DOUBLE_EQ(l.menuWidth, 184);
  EXPECT_DOUBLE_EQ(l.menuLeft, 308);
  EXPECT_DOUBLE_EQ(stageLayout(stage({0, 300, 1000, 40}), 1).menuWidth, 250);

  // A centred service line gets a centred menu.
  StageInput line = stage({300, 300, 400, 30});
  line.centered = true;
  EXPECT_DOUBLE_EQ(stageLayout(line, 1).menuLeft, 500 - 125);
}

struct EdgeCase {
  const char* name;
  QRectF message;
  bool mine;
};

TEST(MessageStagePlacement, EveryEdgeStaysInsideTheWindow) {
  const EdgeCase cases[] = {
      {"top left", {0, 0, 200, 50}, false},     {"top right", {800, 0, 200, 50}, true},
      {"bottom left", {0, 750, 200, 50}, false}, {"bottom right", {800, 750, 200, 50}, true},
      {"left", {0, 375, 200, 50}, false},       {"right", {800, 375, 200, 50}, true},
      {"below the window", {300, 900, 200, 50}, false}, {"above the window", {300, -120, 200, 50}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StageLayout l = stageLayout(stage(c.message, 240, {260, 44}, c.mine), 1);
    ASSERT_FALSE(l.scrolling);
    const QRectF window(0, 0, 1000, 800);
    const QRectF menu(l.menuPos, QSizeF(l.menuWidth, 240)), header(l.headerPos, QSizeF(260, 44));
    const QRectF message(c.message.left(), l.messageTop, c.message.width(), c.message.height());
    EXPECT_TRUE(window.adjusted(8, 8, -8, -8).contains(menu)) << menu.x() << "," << menu.y();
    EXPECT_TRUE(window.adjusted(8, 8, -8, -8).contains(header)) << header.x() << "," << header.y();
    EXPECT_GE(message.top(), header.bottom() + 8 - 1e-9);
    EXPECT_DOUBLE_EQ(menu.top(), message.bottom() + 8);
  }
}

}  // namespace

/*
 * Checks the pure rules behind an album of media items: how a count splits into rows, how the rows
 * become cells for a given width, and which cell a point falls in. The remaining checks cover the
 * album's width limits and the clock, caption, quote and broken-item rules read from its messages.
 */
#include "media/media_bubble_rules.h"

#include <gtest/gtest.h>

namespace R = media_bubble_rules;

namespace {

TEST(AlbumRows, CountsPerRow) {
  // The index is the item count: 0 is laid out like 1, and 10 stays at the nine cells of 9.
  const QList<QList<int>> expected{{1},       {1},       {2},       {1, 2},    {2, 2},    {2, 3},
                                   {3, 3},    {3, 2, 2}, {3, 3, 2}, {3, 3, 3}, {3, 3, 3}};
  for (int n = 0; n <= 10; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(R::albumRows(n), expected[n]);
  }
  EXPECT_EQ(R::albumRows(-4), QList<int>{1});
}

TEST(AlbumGrid, AWideCellOverTwoSquares) {
  const double W = 300;
  const auto cells = R::albumGrid(3, W);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0], QRectF(0, 0, W, 186));  // min(0.62 × 300, 220)
  // One 1.5 gap separates the two squares, so each side is 149.25; the same gap below the 186 high
  // cell puts them at 187.5.
  const double side = (W - 1.5) / 2;
  EXPECT_EQ(cells[1], QRectF(0, 187.5, side, side));
  EXPECT_EQ(cells[2], QRectF(side + 1.5, 187.5, side, side));
  EXPECT_DOUBLE_EQ(R::albumGrid(3, 340)[0].height(), 210.8);
  // 0.62 × 360 is 223.2, so the cap of 220 applies; at 340 the height 210.8 stays under it.
  EXPECT_DOUBLE_EQ(R::albumGrid(1, 360)[0].height(), 220);
}

TEST(AlbumGrid, TenItemsShowTheFirstNineInThreeRows) {
  const double W = 340;
  const auto cells = R::albumGrid(10, W);
  ASSERT_EQ(cells.size(), 9u);
  const double side = (W - 3) / 3;
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(cells[i].width(), side);
    EXPECT_DOUBLE_EQ(cells[i].height(), side);
    EXPECT_DOUBLE_EQ(cells[i].left(), (i % 3) * (side + 1.5));
    EXPECT_DOUBLE_EQ(cells[i].top(), (i / 3) * (side + 1.5));
  }
  EXPECT_DOUBLE_EQ(R::albumGridHeight(10, W), 3 * side + 3);
}

TEST(AlbumGrid, WidthClampsAndTileHits) {
  EXPECT_DOUBLE_EQ(R::albumWidth(1000, false), 340);
  EXPECT_DOUBLE_EQ(R::albumWidth(300, false), 232);
  EXPECT_DOUBLE_EQ(R::albumWidth(300, true), 240);
  EXPECT_DOUBLE_EQ(R::albumWidth(100, false), 160);
  // Every cell answers for its own middle; the gaps for none.
  for (const int n : {2, 3, 5, 7, 9}) {
    const auto cells = R::albumGrid(n, 300);
    for (size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(R::albumCellAt(n, 300, cells[i].center()), int(i));
  }
  const auto two = R::albumGrid(2, 300);
  // 0.7 past the first cell is inside the 1.5 gap.
  EXPECT_EQ(R::albumCellAt(2, 300, QPointF(two[0].right() + 0.7, 10)), -1);
}

TEST(AlbumMosaic, ClockCaptionAndBrokenItems) {
  EXPECT_EQ(R::albumClock(75), "1:15");
  EXPECT_EQ(R::albumClock(7), "0:07");
  EXPECT_EQ(R::albumClock(3600), "60:00");
  EXPECT_TRUE(R::albumClock(0).isEmpty());

  TextMessage a, b;
  b.text = QStringLiteral(" second ");
  EXPECT_EQ(R::albumCaption({}, {a, b}), "second");
  EXPECT_EQ(R::albumCaption(QStringLiteral(" given "), {a, b}), "given");
  // A blank given caption falls back to the items' texts, which are empty here too.
  EXPECT_TRUE(R::albumCaption(QStringLiteral("  "), {a, a}).isEmpty());
  b.quoteText = QStringLiteral("q");
  EXPECT_EQ(R::albumQuoteText({a, b}), "q");

  TextMessage failed;
  failed.localStatus = QStringLiteral("failed");
  EXPECT_TRUE(R::albumItemBroken(failed));
  // Bytes that are present but empty do not rescue a failed item; real bytes or a media URL do.
  failed.localBytes = QByteArray();
  EXPECT_TRUE(R::albumItemBroken(failed));
  failed.localBytes = QByteArray("jpeg");
  EXPECT_FALSE(R::albumItemBroken(failed));
  failed.localBytes.reset();
  failed.mediaURL = QStringLiteral("https://x/y.jpg");
  EXPECT_FALSE(R::albumItemBroken(failed));
  TextMessage fine;
  EXPECT_FALSE(R::albumItemBroken(fine));
}

}  // namespace

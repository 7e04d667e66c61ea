/*
 * Checks how a window's size, its safe paddings and its display features turn into a rail width
 * and a left and right inset. A single test walks a table: each row goes through QvChrome::from
 * and the result is compared whole with the wanted value, so another case needs only another row.
 */
#include <gtest/gtest.h>

#include "root/qv_chrome.h"

namespace {

QvDisplayFeature cutout(double left, double top, double width, double height) {
  return {QvDisplayFeature::Type::cutout, QRectF(left, top, width, height)};
}

TEST(QvChrome, ReservesTheRailOnlyForATallRightCutOutInANarrowPortraitWindow) {
  struct Row {
    const char* what;
    QSizeF size;
    double safeLeft, safeRight;
    QList<QvDisplayFeature> features;
    QvChrome want;
  };
  // The sizes sit near the limits. In a window 400 wide, 55 % is 220, so a cut-out from 240 counts
  // and one from 200 does not. The split window's cut-out passes both tests (500 of 700 across,
  // 400 of 900 tall), so only the window's own shape rules it out.
  const Row rows[] = {
      {"plain desktop window", {1200, 800}, 0, 0, {}, {0, 0, 0}},
      {"cut-out at 60 % of the width, 25 % tall", {400, 800}, 0, 0, {cutout(240, 0, 160, 200)}, {160, 0, 0}},
      {"narrow cut-out still gets the rail's least width", {400, 800}, 0, 0, {cutout(360, 0, 40, 200)}, {52, 0, 0}},
      {"a landscape window never shows the rail", {900, 500}, 0, 0, {cutout(600, 0, 300, 400)}, {0, 0, 0}},
      {"a short cut-out is ignored", {400, 800}, 0, 10, {cutout(240, 0, 160, 150)}, {0, 0, 10}},
      {"a cut-out left of 55 % is ignored", {400, 800}, 0, 0, {cutout(200, 0, 200, 400)}, {0, 0, 0}},
      {"a wide left padding keeps the insets", {400, 800}, 12, 40, {}, {0, 12, 40}},
      {"a right padding of 36 alone makes the rail", {400, 800}, 0, 36, {}, {52, 0, 0}},
      {"a right padding below 36 stays an inset", {400, 800}, 5, 35, {}, {0, 5, 35}},
      {"a split portrait window keeps the insets", {700, 900}, 0, 0, {cutout(500, 0, 200, 400)}, {0, 0, 0}},
      {"hinges are not cut-outs", {400, 800}, 0, 0, {{QvDisplayFeature::Type::hinge, QRectF(240, 0, 160, 800)}},
       {0, 0, 0}},
  };
  for (const Row& row : rows) {
    const QvChrome got = QvChrome::from(row.size, row.safeLeft, row.safeRight, row.features);
    EXPECT_EQ(got, row.want) << row.what << ": rail " << got.rail << " left " << got.left << " right " << got.right;
  }
}

}  // namespace

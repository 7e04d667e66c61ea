/*
 * Computes positions and sizes for the anchored menu, the centred menu and the message stage from
 * plain numbers, without keeping any state. The anchored and centred menus take one step each,
 * while stageLayout first fixes the area, then derives limits, widths and left edges from it, and
 * last chooses between a fitting and a scrolling result. A caller measures its boxes beforehand,
 * since their heights decide which result it gets.
 */
#include "kit/menu_placement.h"

#include <algorithm>

namespace menu_placement {

namespace {

// Clamps into [lo, hi], or gives `lo` when the range is empty; the ranges
// here come from a window that can be smaller than what is placed in it.
double clampOrLow(double v, double lo, double hi) { return hi < lo ? lo : std::clamp(v, lo, hi); }

}  // namespace

QSizeF anchoredMenuMaxSize(QSizeF window, QMarginsF safe) {
  const double free = window.height() - safe.top() - safe.bottom() - 16;
  // The placement would allow at least 120, but the card's own limit is the
  // free height and the tighter one wins: a very short window gets a
  // shorter menu rather than one that overflows it.
  return {280, std::max(0.0, free)};
}

QPointF anchoredMenuPosition(QSizeF window, QSizeF menu, QRectF anchor, QMarginsF safe) {
  const double W = window.width(), H = window.height(), w = menu.width(), h = menu.height();
  // With W = 400 the switch lies at 220: an anchor from 300 to 380 and a 280 wide menu give x =
  // 380 - 280 = 100.
  double x = anchor.center().x() > W * 0.55 ? anchor.right() - w : anchor.left();
  x = clampOrLow(x, safe.left() + 8, W - w - safe.right() - 8);
  double y = anchor.bottom() + 6;
  // The flip does not check the room above; the clamp that follows pulls a menu with too little
  // room back to the top margin.
  if (y + h > H - safe.bottom() - 8) y = anchor.top() - h - 6;
  y = clampOrLow(y, safe.top() + 8, H - h - safe.bottom() - 8);
  return {x, y};
}

QRectF centreMenuRect(QSizeF window, double contentHeight) {
  const double w = std::max(0.0, std::min(360.0, window.width() - 72));
  const double h = std::max(0.0, std::min({contentHeight, 520.0, window.height() - 48}));
  return {(window.width() - w) / 2, (window.height() - h) / 2, w, h};
}

QRectF stageArea(QSizeF window, std::optional<QRectF> bounds) {
  const QRectF full(QPointF(0, 0), window);
  QRectF area = bounds.value_or(full);
  // One pixel of tolerance at either side absorbs rounding in the bounds. Replacing the area also
  // drops the top and bottom of the bounds.
  if (area.left() <= 1 && area.right() >= window.width() - 1) area = full;
  return area;
}

double stageMenuWidth(const QRectF& area) { return std::min(area.width() - 16, 250.0); }

double stageHeaderMaxWidth(const QRectF& area) { return std::max(area.width() - 16, 0.0); }

StageLayout stageLayout(const StageInput& in, double e) {
  StageLayout out;
  out.area = stageArea(in.window, in.bounds);
  const QRectF& area = out.area;
  out.topLimit = std::max(area.top(), in.safe.top()) + 8;
  // The keyboard covers the bottom inset, so the larger of the two counts, not their sum.
  out.bottomLimit = std::min(area.bottom(), in.window.height() - std::max(in.safe.bottom(), in.keyboard)) - 8;
  out.menuWidth = stageMenuWidth(area);
  out.headerMaxWidth = stageHeaderMaxWidth(area);
  out.headerGap = in.hasHeader && in.header.height() > 0 ? in.header.height() + 8 : 0;

  const QRectF& m = in.message;
  auto sideLeft = [&](double w) {
    double x = in.centered ? m.center().x() - w / 2 : in.mine ? m.right() - in.inset - w : m.left() + in.inset;
    if (area.right() - 8 - w >= area.left() + 8) return std::clamp(x, area.left() + 8, area.right() - 8 - w);
    return area.left() + 8;
  };
  out.menuLeft = sideLeft(out.menuWidth);
  out.headerLeft = sideLeft(in.header.width());

  const double h = m.height();
  const double needed = out.headerGap + h + 8 + in.menuHeight;
  const double available = out.bottomLimit - out.topLimit;
  // The message top at which the menu ends exactly on bottomLimit. With bottomLimit 792, a menu of
  // 200 and a message of 60 it is 524, so a message at 700 rises by 176.
  const double maxTop = out.bottomLimit - in.menuHeight - 8 - h;

  if (needed <= available) {
    const double lowest = out.topLimit + out.headerGap;
    // The fit test already implies this order except for rounding, but std::clamp is undefined
    // when its bounds are reversed.
    const double target = maxTop >= lowest ? std::clamp(m.top(), lowest, maxTop) : lowest;
    out.messageTop = m.top() + (target - m.top()) * e;
    out.headerPos = {out.headerLeft, out.messageTop - 8 - in.header.height()};
    out.menuPos = {out.menuLeft, out.messageTop + h + 8};
    return out;
  }

  out.scrolling = true;
  out.region = QRectF(area.left(), out.topLimit, area.width(), std::max(available, 0.0));
  out.columnHeight = out.headerGap + h + 8 + in.menuHeight;
  // Seen from its end, the column has the message at maxTop. This shift puts it back at m.top()
  // when e is 0 and fades to nothing at 1.
  out.columnShift = (m.top() - maxTop) * (1 - e);
  out.messageInColumn = {m.left() - area.left(), out.headerGap};
  out.menuInColumn = {out.menuLeft - area.left(), out.headerGap + h + 8};
  out.headerPos = {out.headerLeft, out.topLimit};
  return out;
}

}  // namespace menu_placement

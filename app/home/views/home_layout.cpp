/*
 * Turns a window size, display features and an optional chosen width into rectangles: one
 * full-window list, or list with rail, gap and right pane laid left to right.
 */
#include "home/views/home_layout.h"

#include <algorithm>

namespace home_layout {

// Windows of 900 and 1100 allow 520 and 640. The result never drops below kMinList, so the clamps
// using it as upper bound stay valid.
double maxListWidth(double windowWidth) { return std::clamp(windowWidth - 380, kMinList, 640.0); }

double listWidth(const QvPane& pane, std::optional<double> chosen, double windowWidth) {
  if (pane.hinge || !chosen) return pane.left;
  return std::clamp(*chosen, kMinList, maxListWidth(windowWidth));
}

double dragged(double now, double dx, double windowWidth) {
  return std::clamp(now + dx, kMinList, maxListWidth(windowWidth));
}

Plan plan(QSizeF size, const QList<QvDisplayFeature>& features, std::optional<double> chosen) {
  Plan p;
  p.pane = QvPane::from(size, features);
  const double w = size.width();
  const double h = size.height();
  p.listWidth = listWidth(p.pane, chosen, w);
  if (!p.pane.split) {
    p.list = QRectF(0, 0, w, h);
    return p;
  }
  const double listPane = p.listWidth + kRail;
  p.list = QRectF(0, 0, listPane, h);
  p.gap = QRectF(listPane, 0, p.pane.gap, h);
  p.right = QRectF(listPane + p.pane.gap, 0, std::max(0.0, w - listPane - p.pane.gap), h);
  p.grip = !p.pane.hinge;
  if (p.grip) p.gripArea = QRectF(listPane - kGripOverlap, 0, kGrip, h);
  return p;
}

}  // namespace home_layout

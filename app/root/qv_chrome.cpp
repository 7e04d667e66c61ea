/*
 * Picks between two layouts for the window's sides, the rail's strip on the right or the plain
 * safe insets.
 */
#include "root/qv_chrome.h"

#include <algorithm>

QvChrome QvChrome::from(QSizeF size, double safeLeft, double safeRight, const QList<QvDisplayFeature>& features) {
  const double w = size.width();
  const double h = size.height();
  double c = safeRight;
  for (const QvDisplayFeature& f : features) {
    if (f.type != QvDisplayFeature::Type::cutout) continue;
    // At 400 by 900, a cut-out 200 high starting at x 340 passes both tests and raises c to 60.
    if (f.bounds.left() > 0.55 * w && f.bounds.height() >= 0.2 * h) c = std::max(c, w - f.bounds.left());
  }
  if (w < h && safeLeft < 12 && c >= 36 && !QvPane::from(size, features).split) {
    return QvChrome{std::max(c, 52.0), 0, 0};
  }
  return QvChrome{0, safeLeft, safeRight};
}

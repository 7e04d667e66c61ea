#pragma once

#include <QList>
#include <QSizeF>

#include "kit/fold_layout.h"

// What the window frame keeps clear beside the pages: a strip on the right
// for the cover rail, or the left and right safe insets.
struct QvChrome {
  double rail = 0;  // width of the cover-rail strip on the right; 0 for none
  double left = 0;
  double right = 0;

  bool operator==(const QvChrome&) const = default;

  // `safeLeft` and `safeRight` are the window's safe paddings. A tall
  // cut-out in the right part of a narrow portrait window that shows one
  // pane turns its side into the rail's strip.
  static QvChrome from(QSizeF size, double safeLeft, double safeRight, const QList<QvDisplayFeature>& features);
};

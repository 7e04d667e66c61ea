#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>

class QWindow;

// A hinge or fold reported by the display (none on a plain desktop screen).
struct QvDisplayFeature {
  enum class Type { hinge, fold, cutout };
  Type type = Type::hinge;
  QRectF bounds;
};

// The one rule for one or two panes in the main window.
struct QvPane {
  bool split = false;
  double left = 0;  // width of the left pane; the whole width when not split
  double gap = 1;   // seam between the panes
  bool hinge = false;

  bool operator==(const QvPane&) const = default;

  static QvPane from(QSizeF size, const QList<QvDisplayFeature>& features = {});
  // The rule for a window's current size. Linux desktops report no display
  // features, so only the width rule applies.
  static QvPane of(const QWindow* window);
};

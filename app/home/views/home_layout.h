#pragma once

#include <optional>

#include <QList>
#include <QRectF>
#include <QSizeF>

#include "kit/fold_layout.h"

// The home window's geometry: one pane or two, the width of the thread
// list and where the grip that changes it lies. All lengths are logical
// pixels.
namespace home_layout {

inline constexpr double kMinList = 260;
// The tab rail and its divider beside the list in the two-pane layout.
inline constexpr double kRail = 73;
inline constexpr double kGrip = 7;
inline constexpr double kGripOverlap = 3;

// The widest list a window of `windowWidth` allows.
double maxListWidth(double windowWidth);
// The list width to use: the pane rule's at a hinge or without a chosen
// width, else the chosen one within bounds.
double listWidth(const QvPane& pane, std::optional<double> chosen, double windowWidth);
// The width a grip drag by `dx` from `now` chooses.
double dragged(double now, double dx, double windowWidth);

struct Plan {
  QvPane pane;
  double listWidth = 0;  // without the rail
  bool grip = false;
  QRectF list;   // the list pane with its rail (two panes), or everything
  QRectF gap;    // the seam, filled with the line colour
  QRectF right;  // the detail or conversation pane
  QRectF gripArea;
};
Plan plan(QSizeF size, const QList<QvDisplayFeature>& features, std::optional<double> chosen);

}  // namespace home_layout

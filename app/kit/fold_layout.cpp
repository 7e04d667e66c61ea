/*
 * Chooses between one and two panes: a usable fold sets the seam, otherwise the window size
 * decides.
 */
#include "kit/fold_layout.h"

#include <algorithm>
#include <optional>

#include <QWindow>

namespace {

std::optional<QRectF> bookFold(QSizeF size, const QList<QvDisplayFeature>& features) {
  std::optional<QRectF> best;
  for (const QvDisplayFeature& f : features) {
    if (f.type != QvDisplayFeature::Type::hinge && f.type != QvDisplayFeature::Type::fold) continue;
    // A fold counts only if it spans at least 55% of the height and is at most 80 wide; the
    // narrowest wins, the first on a tie.
    if (f.bounds.height() < 0.55 * size.height() || f.bounds.width() > 80) continue;
    if (!best || f.bounds.width() < best->width()) best = f.bounds;
  }
  return best;
}

}  // namespace

QvPane QvPane::from(QSizeF size, const QList<QvDisplayFeature>& features) {
  if (const auto fold = bookFold(size, features)) {
    const double leftSpace = fold->left();
    const double rightSpace = size.width() - (fold->left() + fold->width());
    if (leftSpace >= 260 && rightSpace >= 260) return QvPane{true, fold->left(), std::max(1.0, fold->width()), true};
  }
  // Also reached when the fold leaves under 260 on either side. A width of 1000 gives a left pane
  // of 400; 640 gives 256, raised to 300.
  if (size.width() >= 640 && size.height() >= 560)
    return QvPane{true, std::clamp(0.4 * size.width(), 300.0, 420.0), 1, false};
  return QvPane{false, size.width(), 1, false};
}

QvPane QvPane::of(const QWindow* window) {
  if (!window) return from(QSizeF(0, 0));
  return from(QSizeF(window->size()));
}

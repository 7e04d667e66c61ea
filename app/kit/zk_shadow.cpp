#include "kit/zk_shadow.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "kit/zk_overlays_parts.h"

namespace {

// The blur's sigma and the drop below the card, as ZkCard casts them.
double sigmaOf(double elevation) { return elevation * 0.5; }
int roomOf(double sigma) { return static_cast<int>(std::ceil(sigma * 3)); }

}  // namespace

int ZkShadow::reach(double elevation) {
  return roomOf(sigmaOf(elevation)) + static_cast<int>(std::ceil(elevation / 2));
}

void ZkShadow::paint(QPainter& p, const QRectF& card, double radius, double elevation) {
  if (elevation <= 0 || card.isEmpty() || colour_.alpha() == 0) return;
  const double sigma = sigmaOf(elevation);
  const int room = roomOf(sigma);
  // A point further than this inside from a corner sees only straight edges.
  const int corner = static_cast<int>(std::ceil(radius + 3 * sigma));
  const int side = 2 * corner + 1;
  const QSize size = card.size().toSize();
  const bool sliced = size.width() >= side && size.height() >= side;
  const QSize made = sliced ? QSize(side, side) : size;
  const QSize whole = sliced ? QSize() : made;
  if (piece_.isNull() || radius != radius_ || elevation != elevation_ || whole != whole_) {
    piece_ = overlay_parts::roundedShadow(made, radius, sigma, colour_);
    radius_ = radius;
    elevation_ = elevation;
    whole_ = whole;
  }
  const QRectF target = card.adjusted(-room, -room, room, room).translated(0, elevation / 2);
  p.save();
  // The card covers its own area; only what shows past it is painted.
  QPainterPath outside;
  outside.addRect(target);
  QPainterPath inside;
  inside.addRoundedRect(card, radius, radius);
  p.setClipPath(outside.subtracted(inside), Qt::IntersectClip);
  if (!sliced) {
    p.drawImage(target.topLeft(), piece_);
    p.restore();
    return;
  }
  // Nine pieces: the corners as they are, the edges and the middle
  // stretched from the piece's middle row and column.
  const double m = room + corner;
  const double xs[] = {target.left(), target.left() + m, target.right() - m, target.right()};
  const double ys[] = {target.top(), target.top() + m, target.bottom() - m, target.bottom()};
  const double full = piece_.width();
  const double sx[] = {0, m, m + 1, full};
  const double sy[] = {0, m, m + 1, full};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      if (row == 1 && col == 1) continue;  // under the card
      const QRectF to(QPointF(xs[col], ys[row]), QPointF(xs[col + 1], ys[row + 1]));
      const QRectF from(QPointF(sx[col], sy[row]), QPointF(sx[col + 1], sy[row + 1]));
      if (!to.isEmpty()) p.drawImage(to, piece_, from);
    }
  }
  p.restore();
}

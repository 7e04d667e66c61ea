#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;

// The shadow the kit's cards cast (`ZkCard`'s look), for a card whose size
// changes every frame: only a small blurred piece is made, when the radius
// or the elevation changes, and its edges are stretched along the card.
class ZkShadow {
 public:
  explicit ZkShadow(QColor colour = QColor(0, 0, 0, 102)) : colour_(colour) {}

  // Paints the shadow of `card` with corners of `radius` at `elevation`,
  // all in the painter's pixels. The card's own area is left alone.
  void paint(QPainter& p, const QRectF& card, double radius, double elevation);
  // How far the shadow reaches past the card on any side, in pixels.
  static int reach(double elevation);

 private:
  QColor colour_;
  QImage piece_;
  double radius_ = -1;
  double elevation_ = -1;
  QSize whole_;  // the card's size when the piece is the whole shadow
};

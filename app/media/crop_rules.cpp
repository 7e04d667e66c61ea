/*
 * Computes where a picture lies under a crop, how drags change that crop, and which source pixels
 * it yields, for a fixed square frame and for a free rectangle. Square keeps its pan in screen
 * pixels and derives everything else from scale(), so painting and rendering agree. The free crop
 * is held as fractions: fitView() places the picture, cropRect() turns fractions into screen
 * pixels, hit() picks a handle and drag() returns the new fractions. The render functions apply
 * the same geometry to the full picture.
 */
#include "media/crop_rules.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace crop {

double Square::scale() const {
  // Written as a negated test so that NaN is caught too. Without a picture the scale is 1, which
  // keeps the division in source() defined.
  if (!(picture.width() > 0) || !(picture.height() > 0)) return 1;
  // The larger ratio makes the shorter side fill the frame: 1000 x 500 at zoom 1 gives max(0.32,
  // 0.64) = 0.64, drawn as 640 x 320.
  return std::max(kFrame / picture.width(), kFrame / picture.height()) * zoom;
}

QPointF Square::limits() const {
  const double s = scale();
  // Half the overhang on each axis: 640 x 320 may move 160 sideways and 0 vertically. The floor at
  // zero keeps the bounds in pan() in order.
  return {std::max(0.0, (picture.width() * s - kFrame) / 2), std::max(0.0, (picture.height() * s - kFrame) / 2)};
}

QRectF Square::drawn() const {
  const double s = scale();
  const double w = picture.width() * s, h = picture.height() * s;
  return {(kFrame - w) / 2 + offset.x(), (kFrame - h) / 2 + offset.y(), w, h};
}

QRectF Square::source() const {
  const double s = scale();
  const QRectF d = drawn();
  // Inverts drawn(): with 1000 x 500 centred at zoom 1, drawn() starts at -160, so the source
  // starts at 160 / 0.64 = 250 and is 500 x 500.
  return {-d.left() / s, -d.top() / s, kFrame / s, kFrame / s};
}

void Square::pan(QPointF delta) {
  const QPointF m = limits();
  offset = {std::clamp(offset.x() + delta.x(), -m.x(), m.x()), std::clamp(offset.y() + delta.y(), -m.y(), m.y())};
}

void Square::setZoom(double z) {
  zoom = std::clamp(z, 1.0, 3.0);
  // Zooming out shrinks the limits, so the old offset is clamped again: for 1000 x 500, an offset
  // of 480 at zoom 2 becomes 160 at zoom 1. Otherwise the frame could show a gap.
  pan({0, 0});
}

void paintSquare(QPainter& p, const QImage& image, const Square& square) {
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(square.drawn(), image);
  p.restore();
}

QImage renderSquare(const QImage& image, const Square& square) {
  if (image.isNull()) return {};
  QImage out(kSquareOut, kSquareOut, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  // A new QImage has uninitialised pixels, and drawing blends over them, so they are cleared
  // first.
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(0, 0, kSquareOut, kSquareOut), image, square.source());
  p.end();
  return out;
}

QRectF fitView(QSizeF picture, const QRectF& area) {
  if (!(picture.width() > 0) || !(picture.height() > 0) || !(area.width() > 0) || !(area.height() > 0)) return {};
  const double a = picture.width() / picture.height();
  // A picture wider in proportion than the area takes its full width, any other its full height:
  // 1000 x 500 in 368 x 400 becomes 368 x 184.
  const QSizeF size = a > area.width() / area.height() ? QSizeF(area.width(), area.width() / a)
                                                       : QSizeF(a * area.height(), area.height());
  return {area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(), size.height()};
}

QRectF cropRect(const QRectF& view, const Fractions& c) {
  return QRectF(QPointF(view.left() + c.l * view.width(), view.top() + c.t * view.height()),
                QPointF(view.left() + c.r * view.width(), view.top() + c.b * view.height()));
}

Handle hit(const QRectF& r, QPointF p) {
  const double x = p.x(), y = p.y();
  const bool nearL = std::abs(x - r.left()) <= kGrip, nearR = std::abs(x - r.right()) <= kGrip;
  const bool nearT = std::abs(y - r.top()) <= kGrip, nearB = std::abs(y - r.bottom()) <= kGrip;
  const bool spanX = r.left() - kGrip <= x && x <= r.right() + kGrip;
  const bool spanY = r.top() - kGrip <= y && y <= r.bottom() + kGrip;
  // Order decides overlaps: corners before edges, left before right, top before bottom. In a crop
  // 44 wide, a point 20 from the left is within 28 of both sides and counts as left. Move is what
  // remains inside, beyond the grip of every edge.
  if (nearL && nearT) return Handle::topLeft;
  if (nearR && nearT) return Handle::topRight;
  if (nearL && nearB) return Handle::bottomLeft;
  if (nearR && nearB) return Handle::bottomRight;
  if (nearL && spanY) return Handle::left;
  if (nearR && spanY) return Handle::right;
  if (nearT && spanX) return Handle::top;
  if (nearB && spanX) return Handle::bottom;
  if (x >= r.left() && x < r.right() && y >= r.top() && y < r.bottom()) return Handle::move;
  return Handle::none;
}

Fractions drag(const Fractions& c, Handle handle, QPointF delta, const QRectF& view) {
  if (!(view.width() > 0) || !(view.height() > 0) || handle == Handle::none) return c;
  // Screen pixels become fractions of the view, the unit of the crop.
  const double du = delta.x() / view.width(), dv = delta.y() / view.height();
  Fractions n = c;
  // Each bound is measured against the opposite edge as it was before.
  const auto left = [&] { n.l = std::clamp(c.l + du, 0.0, c.r - kSmallest); };
  const auto right = [&] { n.r = std::clamp(c.r + du, c.l + kSmallest, 1.0); };
  const auto top = [&] { n.t = std::clamp(c.t + dv, 0.0, c.b - kSmallest); };
  const auto bottom = [&] { n.b = std::clamp(c.b + dv, c.t + kSmallest, 1.0); };
  // The clamps rely on an incoming crop within 0..1 and at least kSmallest on each side, or their
  // bounds could cross. With r at 0.94 the left edge stops at 0.82.
  switch (handle) {
    case Handle::left: left(); break;
    case Handle::right: right(); break;
    case Handle::top: top(); break;
    case Handle::bottom: bottom(); break;
    case Handle::topLeft: left(); top(); break;
    case Handle::topRight: right(); top(); break;
    case Handle::bottomLeft: left(); bottom(); break;
    case Handle::bottomRight: right(); bottom(); break;
    case Handle::move:
      n = {c.l + du, c.t + dv, c.r + du, c.b + dv};
      // An overshoot is pushed back on both edges, so the size is kept: 0.06..0.94 moved by -0.1
      // gives -0.04..0.84, then 0..0.88.
      if (n.l < 0) { n.r -= n.l; n.l = 0; }
      if (n.t < 0) { n.b -= n.t; n.t = 0; }
      if (n.r > 1) { n.l -= n.r - 1; n.r = 1; }
      if (n.b > 1) { n.t -= n.b - 1; n.b = 1; }
      break;
    case Handle::none: break;
  }
  return n;
}

QRectF freeSource(QSizeF picture, const Fractions& c) {
  return QRectF(QPointF(c.l * picture.width(), c.t * picture.height()),
                QPointF(c.r * picture.width(), c.b * picture.height()));
}

QSize freeSize(QSizeF picture, const Fractions& c) {
  // Rounds to whole pixels with a floor of 1: 0.12 of a picture 4 wide is 0.48, which would round
  // to an empty image.
  return {std::max(1, static_cast<int>(std::lround((c.r - c.l) * picture.width()))),
          std::max(1, static_cast<int>(std::lround((c.b - c.t) * picture.height())))};
}

void paintFree(QPainter& p, const QImage& image, const QRectF& view, const QRectF& rect, const QRectF& surface) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(view, image);
  QPainterPath shade;
  // With the odd-even rule the crop rectangle, lying inside the surface, counts twice and stays
  // clear while the surround darkens.
  shade.setFillRule(Qt::OddEvenFill);
  shade.addRect(surface);
  shade.addRect(rect);
  p.fillPath(shade, QColor(0, 0, 0, 179));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::white, 1.2));
  p.drawRect(rect);
  p.setPen(QPen(QColor::fromRgba(0x88FFFFFF), 0.8));
  for (int i = 1; i <= 2; ++i) {
    const double x = rect.left() + rect.width() * i / 3, y = rect.top() + rect.height() * i / 3;
    p.drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom()));
    p.drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
  }
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
  constexpr double mark = 18;
  for (const QPointF& corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
    // Exact comparison works because the corners come from the same rectangle; the sign turns each
    // mark inward along the frame.
    const double dx = corner.x() == rect.left() ? mark : -mark;
    const double dy = corner.y() == rect.top() ? mark : -mark;
    p.drawLine(corner, corner + QPointF(dx, 0));
    p.drawLine(corner, corner + QPointF(0, dy));
  }
  p.restore();
}

QImage renderFree(const QImage& image, const Fractions& c) {
  if (image.isNull()) return {};
  const QSize size = freeSize(image.size(), c);
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The source rectangle may have fractional edges while the target is whole pixels, so the
  // picture can be resampled slightly to fit.
  p.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), image, freeSource(image.size(), c));
  p.end();
  return out;
}

}  // namespace crop

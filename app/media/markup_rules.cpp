/*
 * Keeps the strokes of a drawing with their history, and makes pictures of them and the photo. A
 * gesture runs start, move, end: start takes a snapshot, move adds points or erases, and end files
 * the snapshot for undo if something changed. Screen and export share one stroke painter and
 * differ only in the transform and width they give it.
 */
#include "media/markup_rules.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

namespace markup {
namespace {

QColor mix(const QColor& a, const QColor& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  const auto lerp = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QColor(lerp(a.red(), b.red()), lerp(a.green(), b.green()), lerp(a.blue(), b.blue()));
}

QPainterPath pathOf(const Stroke& s, const QTransform& map) {
  QPainterPath path(map.map(s.points.first()));
  for (qsizetype i = 1; i < s.points.size(); ++i) path.lineTo(map.map(s.points[i]));
  return path;
}

void paintStrokes(QPainter& p, const Drawing& strokes, const QTransform& map, double width) {
  for (const Stroke& s : strokes) {
    // A press has a single point until a move adds one or end doubles it, so a tap shows up on
    // release.
    if (s.points.size() < 2) continue;
    const bool dot = std::all_of(s.points.begin(), s.points.end(), [&](const QPointF& q) { return q == s.points[0]; });
    if (dot) {
      // A path of no length strokes nothing; a tap still leaves its mark.
      p.save();
      p.setPen(Qt::NoPen);
      p.setBrush(s.color);
      p.drawEllipse(map.map(s.points[0]), width / 2, width / 2);
      p.restore();
      continue;
    }
    p.strokePath(pathOf(s, map), QPen(s.color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  }
}

}  // namespace

QColor markupColor(double t) {
  t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0);
  // The hue runs from 0 to 330 degrees: t = 0.39 is halfway and gives 165.
  if (t < 0.78) return QColor::fromHsvF(static_cast<float>(t / 0.78 * 330.0 / 360.0), 0.86f, 1.0f, 1.0f);
  // Stretches the rest of the scale to 0..1. For t = 0.89, u is 0.5, which lies 0.43 of the way
  // from black to grey: a grey of about 81.
  const double u = (t - 0.78) / 0.22;
  const QColor brown(0x5A, 0x3A, 0x22), grey(0xBD, 0xBD, 0xBD);
  if (u < 0.35) return mix(brown, Qt::black, u / 0.35);
  if (u < 0.7) return mix(Qt::black, grey, (u - 0.35) / 0.35);
  return mix(grey, Qt::white, (u - 0.7) / 0.3);
}

bool same(const Drawing& a, const Drawing& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i].points.size() != b[i].points.size()) return false;
  }
  return true;
}

bool Board::start(QPointF p, const QColor& pen) {
  if (!imageRect.contains(p)) return false;
  // Copies of a QList of points share nothing once either side changes.
  before_ = strokes_;
  if (eraser) {
    penDown_ = false;
    erase(p);
  } else {
    strokes_.append(Stroke{pen, {p}});
    penDown_ = true;
  }
  return true;
}

void Board::move(QPointF p) {
  if (!before_) return;
  // A gesture begun as erasing has no stroke of its own; without the penDown_ test, a change to
  // the pen midway would add points to an older stroke.
  if (eraser || !penDown_) {
    if (eraser) erase(p);
    return;
  }
  strokes_.last().points.append(p);
}

void Board::end() {
  if (penDown_ && !strokes_.isEmpty() && strokes_.last().points.size() == 1) {
    strokes_.last().points.append(strokes_.last().points.first());
  }
  penDown_ = false;
  std::optional<Drawing> before = std::exchange(before_, std::nullopt);
  // An eraser gesture that hit nothing leaves both histories as they were. A real change drops
  // redo, whose states no longer follow from this one.
  if (before && !same(strokes_, *before)) {
    undo_.append(*before);
    redo_.clear();
  }
}

void Board::undo() {
  // Refused during a gesture, which still works on strokes_ and has its snapshot to file.
  if (undo_.isEmpty() || before_) return;
  redo_.append(strokes_);
  strokes_ = undo_.takeLast();
}

void Board::redo() {
  if (redo_.isEmpty() || before_) return;
  undo_.append(strokes_);
  strokes_ = redo_.takeLast();
}

void Board::erase(QPointF p) {
  // Compares squared distances, 22 * 22 = 484, which saves a root per point.
  const double reach = kEraserReach * kEraserReach;
  strokes_.removeIf([&](const Stroke& s) {
    return std::any_of(s.points.begin(), s.points.end(), [&](const QPointF& q) {
      const QPointF d = q - p;
      return d.x() * d.x() + d.y() * d.y() <= reach;
    });
  });
}

void paintMarkup(QPainter& p, const QImage& image, const QRectF& imageRect, const Drawing& strokes) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!image.isNull()) p.drawImage(imageRect, image);
  paintStrokes(p, strokes, QTransform(), kPenWidth);
  p.restore();
}

QImage renderMarkup(const QImage& image, const QRectF& imageRect, const Drawing& strokes) {
  if (image.isNull() || !(imageRect.width() > 0) || !(imageRect.height() > 0)) return {};
  const double sx = image.width() / imageRect.width();
  const double sy = image.height() / imageRect.height();
  QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.drawImage(QPointF(0, 0), image);
  QTransform map;
  // The translation, though added last, applies to a point first. With a 4000 x 3000 photo shown
  // at (0, 150) as 400 x 300, the point (100, 200) becomes (100, 50) and then (1000, 500); the pen
  // grows from 4.2 to 42.
  map.scale(sx, sy);
  map.translate(-imageRect.left(), -imageRect.top());
  paintStrokes(p, strokes, map, kPenWidth * sx);
  p.end();
  return out;
}

QByteArray pngOf(const QImage& image) {
  QByteArray out;
  if (image.isNull()) return out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  // A failed save may leave part of a file in the buffer; emptying it keeps empty as the sign of
  // failure.
  if (!image.save(&buffer, "PNG")) out.clear();
  return out;
}

QImage screenCopy(const QImage& image, int edge) {
  if (image.isNull() || std::max(image.width(), image.height()) <= edge) return image;
  // 4000 x 3000 with an edge of 2048 becomes 2048 x 1536.
  return image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace markup

/*
 * Works out by plain geometry how a picture sits under a cover frame, then cuts that part out as a
 * PNG. decode() gives the picture whose size the rest is worked from; layout() turns a zoom and an
 * offset from the centred position into a scale and corner, and visibleSource() and outputSize()
 * turn those into the `source` and `size` render() takes. The geometry keeps no state between
 * calls.
 */
#include "moments/moment_cover_frame.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QFuture>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace moment_cover {

double coverHeight(double windowWidth) { return std::clamp(windowWidth * 0.62, 200.0, 300.0); }

// The larger ratio wins, so neither side falls short: 1000 x 1000 in a 400 x 248 frame gives
// max(0.4, 0.248) = 0.4, drawn 400 x 400. An empty picture gives 1, which avoids dividing by zero.
double baseScale(QSize image, QSizeF frame) {
  if (image.width() <= 0 || image.height() <= 0) return 1.0;
  return std::max(frame.width() / image.width(), frame.height() / image.height());
}

Layout layout(QSize image, QSizeF frame, double zoom, QPointF offset) {
  const double s = baseScale(image, frame) * zoom;
  return {s, (frame.width() - image.width() * s) / 2 + offset.x(), (frame.height() - image.height() * s) / 2 + offset.y()};
}

// Half of what overhangs the frame is the furthest push each way. 1000 x 1000 in 400 x 248 allows
// 0 across and 76 down at zoom 1, 200 and 276 at zoom 2.
QPointF clamp(QPointF offset, QSize image, QSizeF frame, double zoom) {
  if (image.isEmpty()) return offset;
  const double b = baseScale(image, frame);
  const double mx = std::max(0.0, (image.width() * b * zoom - frame.width()) / 2);
  const double my = std::max(0.0, (image.height() * b * zoom - frame.height()) / 2);
  return {std::clamp(offset.x(), -mx, mx), std::clamp(offset.y(), -my, my)};
}

QPointF zoomedAround(const Layout& before, QSize image, QSizeF frame, double zoom, QPointF focal) {
  if (image.isEmpty() || before.scale <= 0) return {};
  const double s = baseScale(image, frame) * zoom;
  // The picture's point under the focal point before, in its own pixels.
  const QPointF held((focal.x() - before.left) / before.scale, (focal.y() - before.top) / before.scale);
  const double left = focal.x() - held.x() * s;
  const double top = focal.y() - held.y() * s;
  // layout() adds the offset to the centred corner, so taking that corner off again leaves the
  // offset.
  return {left - (frame.width() - image.width() * s) / 2, top - (frame.height() - image.height() * s) / 2};
}

QRectF visibleSource(const Layout& at, QSizeF frame) {
  return {-at.left / at.scale, -at.top / at.scale, frame.width() / at.scale, frame.height() / at.scale};
}

QSize outputSize(const Layout& at, QSizeF frame) {
  if (at.scale <= 0 || frame.width() <= 0) return {1, 1};
  // At scale 0.4 a 400 x 248 frame shows 1000 pixels across, giving 1000 x 620; at 0.2 the 2000
  // are cut to 1600 and the height follows to 992.
  const int width = std::clamp(static_cast<int>(std::lround(frame.width() / at.scale)), 1, kMaxOutputWidth);
  const int height = std::max(1, static_cast<int>(std::lround(width * frame.height() / frame.width())));
  return {width, height};
}

QCoro::Task<std::optional<QImage>> decode(QByteArray bytes) {
  QFuture<std::optional<QImage>> work = QtConcurrent::run([bytes = std::move(bytes)]() -> std::optional<QImage> {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kDecodeLimitMb);
    // Applies the stored orientation, so the framing works with the upright picture's size.
    reader.setAutoTransform(true);
    QImage first = reader.read();
    if (first.isNull()) return std::nullopt;
    return first;
  });
  std::optional<QImage> image = co_await work;
  co_return image;
}

QCoro::Task<QByteArray> render(QImage image, QRectF source, QSize size) {
  QFuture<QByteArray> work = QtConcurrent::run([image = std::move(image), source, size] {
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return QByteArray();
    out.fill(Qt::transparent);
    {
      // The inner block ends the painter before the image is saved.
      QPainter painter(&out);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), image, source);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!out.save(&buffer, "PNG")) return QByteArray();
    return png;
  });
  QByteArray png = co_await work;
  co_return png;
}

}  // namespace moment_cover

#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <qcoro/qcorotask.h>

// How a picked picture is framed as a cover: the cover's height, the
// picture's place under the frame at a zoom, how far it may be pushed, and
// the picture cut out of it. The slow parts run on a worker.
namespace moment_cover {

constexpr double kMinZoom = 1.0;
constexpr double kMaxZoom = 4.0;
constexpr int kMaxOutputWidth = 1600;
// Beyond this a picture is refused rather than held decoded.
constexpr int kDecodeLimitMb = 256;

// 0.62 of the window's width, within 200 .. 300.
double coverHeight(double windowWidth);

// Where the picture is drawn: its scale and top-left corner in the frame.
struct Layout {
  double scale = 1.0;
  double left = 0.0;
  double top = 0.0;
  bool operator==(const Layout&) const = default;
};

// The scale at which the picture just covers the frame at zoom 1.
double baseScale(QSize image, QSizeF frame);
Layout layout(QSize image, QSizeF frame, double zoom, QPointF offset);
// `offset` kept within what leaves the frame covered; unchanged without a
// picture.
QPointF clamp(QPointF offset, QSize image, QSizeF frame, double zoom);
// The offset at `zoom` that keeps the picture's point under `focal` (in
// frame pixels) where `before` drew it; not clamped.
QPointF zoomedAround(const Layout& before, QSize image, QSizeF frame, double zoom, QPointF focal);
// The part of the picture the frame shows, in its own pixels.
QRectF visibleSource(const Layout& at, QSizeF frame);
// What the framing is rendered to: the frame's shape, never wider than the
// visible pixels nor than 1600, at least 1 x 1.
QSize outputSize(const Layout& at, QSizeF frame);

// The first frame of `bytes`; none when it is not a picture or is too large
// to hold. On a worker.
QCoro::Task<std::optional<QImage>> decode(QByteArray bytes);
// `source` of `image` scaled smoothly to `size` and encoded as PNG; empty
// when nothing could be encoded. On a worker.
QCoro::Task<QByteArray> render(QImage image, QRectF source, QSize size);

}  // namespace moment_cover

#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

class QPainter;

// The geometry and pictures of the two crop pages, apart from their views:
// the square crop under a fixed frame with zoom and pan, and the free crop
// of a rectangle dragged by its edges, corners or inside.
namespace crop {

// ---- the square crop

inline constexpr double kFrame = 320;   // the frame's side on screen
inline constexpr int kSquareOut = 512;  // the result's side in pixels

struct Square {
  QSizeF picture;  // W x H in pixels
  double zoom = 1;  // 1..3
  QPointF offset;   // the pan in screen pixels

  double scale() const;  // cover scale times zoom
  // How far the picture may move each way and still cover the frame.
  QPointF limits() const;
  // Where the picture lies on the frame.
  QRectF drawn() const;
  // The picture's pixels the frame shows.
  QRectF source() const;
  // A drag by `delta`, kept within the limits (a zero delta re-clamps).
  void pan(QPointF delta);
  void setZoom(double z);
};

// The frame's picture: the whole picture drawn into its place.
void paintSquare(QPainter& p, const QImage& image, const Square& square);
// The framed pixels at 512 x 512; slow: for a worker.
QImage renderSquare(const QImage& image, const Square& square);

// ---- the free crop

enum class Handle { none, move, left, right, top, bottom, topLeft, topRight, bottomLeft, bottomRight };

// The crop as fractions of the shown picture.
struct Fractions {
  double l = 0.06, t = 0.06, r = 0.94, b = 0.94;
  bool operator==(const Fractions&) const = default;
};

inline constexpr double kGrip = 28;        // how near an edge a press takes it
inline constexpr double kSmallest = 0.12;  // the smallest side, as a fraction

// The picture fitted into `area`, centred.
QRectF fitView(QSizeF picture, const QRectF& area);
QRectF cropRect(const QRectF& view, const Fractions& crop);
Handle hit(const QRectF& rect, QPointF p);
// The crop after a drag of `handle` by `delta` screen pixels.
Fractions drag(const Fractions& crop, Handle handle, QPointF delta, const QRectF& view);
// The source pixels the crop takes and the result's size.
QRectF freeSource(QSizeF picture, const Fractions& crop);
QSize freeSize(QSizeF picture, const Fractions& crop);

// The picture, the surround darkened, the frame, its thirds and corner marks.
void paintFree(QPainter& p, const QImage& image, const QRectF& view, const QRectF& rect, const QRectF& surface);
// The cropped pixels at their own size; slow: for a worker.
QImage renderFree(const QImage& image, const Fractions& crop);

}  // namespace crop

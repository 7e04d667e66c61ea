#pragma once

#include <optional>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>

class QPainter;

// The drawing of the markup page apart from its views: strokes in the
// drawing area's coordinates, the pen and eraser gestures, undo and redo,
// the pen colour scale, and the pictures made of it on screen and at the
// photo's own size.
namespace markup {

struct Stroke {
  QColor color;
  QList<QPointF> points;
};
using Drawing = QList<Stroke>;

// The stroke width on screen, and how near the eraser must come.
inline constexpr double kPenWidth = 4.2;
inline constexpr double kEraserReach = 22;

// The pen colour at `t` (clamped to 0..1): the rainbow from red to pink up
// to 0.78, then brown, black, grey and white.
QColor markupColor(double t);

// Same stroke count and point counts at every place; positions and
// colours are not compared (a gesture either adds points or removes strokes).
bool same(const Drawing& a, const Drawing& b);

// The state of the page's drawing and its gestures.
class Board {
 public:
  const Drawing& strokes() const { return strokes_; }
  bool canUndo() const { return !undo_.isEmpty(); }
  bool canRedo() const { return !redo_.isEmpty(); }
  int undoDepth() const { return static_cast<int>(undo_.size()); }
  int redoDepth() const { return static_cast<int>(redo_.size()); }
  bool drawing() const { return before_.has_value(); }

  bool eraser = false;
  // Where the photo lies in the drawing area: gestures start only inside.
  QRectF imageRect;

  // A gesture's start; false when it is ignored (outside the photo).
  bool start(QPointF p, const QColor& pen);
  void move(QPointF p);
  // Also when the gesture is cancelled.
  void end();
  void undo();
  void redo();

 private:
  void erase(QPointF p);

  Drawing strokes_;
  QList<Drawing> undo_;
  QList<Drawing> redo_;
  std::optional<Drawing> before_;
  // The stroke being drawn is the last of `strokes_` while this is set.
  bool penDown_ = false;
};

// The screen picture: the photo scaled into `imageRect`, then every stroke
// of two points or more.
void paintMarkup(QPainter& p, const QImage& image, const QRectF& imageRect, const Drawing& strokes);

// The photo at its own pixels with the strokes burnt in (points mapped from
// `imageRect`, widths scaled alike), as PNG; empty when encoding fails.
// Slow: for a worker.
QImage renderMarkup(const QImage& image, const QRectF& imageRect, const Drawing& strokes);
QByteArray pngOf(const QImage& image);

// What the editing pages paint on screen: the picture itself, or for a
// large photo a copy of at most `edge` pixels on its longer side, so that a
// repaint while drawing or dragging never scales millions of pixels.
// Slow for a large picture: for a worker.
inline constexpr int kPreviewEdge = 2048;
QImage screenCopy(const QImage& image, int edge = kPreviewEdge);

}  // namespace markup

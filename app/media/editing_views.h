#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;
class QWidget;

// What the media editing pages (trim, markup, crops) draw alike: their dark
// tones, the turning spinner, text in tabular figures and the few marks the
// kit's icon set lacks.
namespace editing_views {

inline QColor darkPage() { return QColor::fromRgba(0xFF0A101A); }
inline QColor panel() { return QColor::fromRgba(0xFF213049); }

// An arc turned by `turn` (0..1) in `color`.
void paintSpinner(QPainter& p, QPointF centre, double radius, double turn, const QColor& color);
// `text` centred in `box` with every digit in a cell of the widest digit's
// width, so that a running clock does not jitter.
void drawTabular(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QColor& color);

// The picture scaled once to the pixels it covers on screen, kept until
// that size changes: a repaint while drawing, dragging or panning then
// copies pixels instead of scaling a photo. The smooth copy is made on a
// worker, since it takes the UI thread longer than a frame; a coarse one
// stands in for the frames until it comes, and `ready` (on the UI
// thread) asks for the repaint that shows it.
class FittedPicture {
 public:
  explicit FittedPicture(std::function<void()> ready = {});
  ~FittedPicture();
  FittedPicture(const FittedPicture&) = delete;
  FittedPicture& operator=(const FittedPicture&) = delete;

  const QImage& at(const QImage& source, QSizeF pixels);
  // Whether the copy `at` gives is the smooth one.
  bool smooth() const { return smooth_; }

 private:
  struct Link;
  qint64 key_ = 0;
  QSize size_;
  QImage fitted_;
  bool smooth_ = false;
  std::shared_ptr<Link> link_;
};

// Lets the last references to large pictures go on a worker: freeing a
// photo of many megapixels takes the UI thread longer than a frame.
void dropOffThread(QList<QImage> pictures);
// The longest side, in device pixels, a widget can show a picture at.
int screenEdge(const QWidget* w);

// A photo an editing page works on, and its copy for the screen.
struct DecodedPicture {
  QImage image;
  QImage shown;
};
// The first frame of encoded bytes (a null picture when none reads) and
// its copy for a screen of `edge` pixels. Slow: run it on a worker.
DecodedPicture decodeForScreen(const QByteArray& bytes, int edge);

enum class Mark { speaker, speakerOff, play, undo, redo, brush, broom, zoomIn, zoomOut };
void paintMark(QPainter& p, Mark mark, const QRectF& box, const QColor& color);

}  // namespace editing_views

/*
 * Paints the marks, spinner and clock text of the editing pages, and prepares pictures for them
 * away from the UI thread. FittedPicture::at answers at once with a coarse copy while a pool
 * thread makes the smooth one, which comes back through the application's event loop. A Link
 * shared by the picture and its pending jobs holds the latest ticket, so late or outdated results
 * are dropped. The Link has no lock: at(), the destructor and the returning step must all run on
 * the application's thread. The painters save and restore the QPainter, so a caller's pen, brush
 * and font survive.
 */
#include "media/editing_views.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QWidget>

#include "kit/zk_style_icons.h"
#include "media/markup_rules.h"

namespace editing_views {

// What a worker's copy finds on its way back: the picture it was made for
// and which of its requests is the latest.
struct FittedPicture::Link {
  FittedPicture* owner = nullptr;
  std::function<void()> ready;
  quint64 asked = 0;
};

FittedPicture::FittedPicture(std::function<void()> ready) : link_(std::make_shared<Link>()) {
  link_->owner = this;
  link_->ready = std::move(ready);
}

// A returning job that has already locked the Link keeps it alive past this destructor, for
// instance when `ready` destroys the picture, so the raw pointer is cleared too.
FittedPicture::~FittedPicture() { link_->owner = nullptr; }

// The reference is to `source` or to the member copy, so use it before either changes. A 4000x3000
// photo asked for at 800x600 gets a copy; a 1000x800 one asked for at 1000x600 comes back as it
// is.
const QImage& FittedPicture::at(const QImage& source, QSizeF pixels) {
  const QSize size = pixels.toSize().expandedTo(QSize(1, 1));
  if (source.isNull()) return source;
  // A size above the source's own gains nothing over drawing the source.
  if (size.width() >= source.width() || size.height() >= source.height()) return source;
  if (key_ == source.cacheKey() && size_ == size) return fitted_;
  // The key and size are stored when the job is queued, not when it ends, so repaints in between
  // hit the cache instead of queueing the same scaling again.
  key_ = source.cacheKey();
  size_ = size;
  fitted_ = source.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  smooth_ = false;
  // If a second size is asked for before the first job returns, `asked` is 2 and the copy carrying
  // ticket 1 is discarded.
  const quint64 ticket = ++link_->asked;
  std::weak_ptr<Link> back = link_;
  QThreadPool::globalInstance()->start([back, ticket, source, size] {
    QImage made = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [back, ticket, made = std::move(made)]() mutable {
          const std::shared_ptr<Link> link = back.lock();
          // A newer size was asked for meanwhile, or the page went.
          if (!link || !link->owner || link->asked != ticket) return;
          link->owner->fitted_ = std::move(made);
          link->owner->smooth_ = true;
          if (link->ready) link->ready();
        },
        Qt::QueuedConnection);
  });
  return fitted_;
}

// Memory is freed on the worker only if the caller moves its list in; a reference kept elsewhere
// keeps the pixels alive.
void dropOffThread(QList<QImage> pictures) {
  QThreadPool::globalInstance()->start([pictures = std::move(pictures)]() mutable { pictures.clear(); });
}

// An 800x600 widget at a ratio of 1.5 gives 1200. The floor of 256 covers widgets that are tiny or
// have no size yet.
int screenEdge(const QWidget* w) {
  const double longer = std::max(w->width(), w->height()) * w->devicePixelRatioF();
  return std::max(256, static_cast<int>(std::ceil(longer)));
}

void paintSpinner(QPainter& p, QPointF centre, double radius, double turn, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, std::max(2.0, radius / 5), Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const QRectF box(centre.x() - radius, centre.y() - radius, radius * 2, radius * 2);
  // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock, so the minus
  // makes the spinner run clockwise: a turn of 0.25 starts the arc at six o'clock.
  p.drawArc(box, static_cast<int>(-turn * 360 * 16), 270 * 16);
  p.restore();
}

void drawTabular(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QColor& color) {
  const QFontMetricsF fm(font);
  double digit = 0;
  for (QChar c = u'0'; c <= u'9'; c = QChar(c.unicode() + 1)) digit = std::max(digit, fm.horizontalAdvance(c));
  const auto advance = [&](QChar c) { return c.isDigit() ? digit : fm.horizontalAdvance(c); };
  double width = 0;
  for (const QChar c : text) width += advance(c);
  p.save();
  p.setFont(font);
  p.setPen(color);
  double x = box.center().x() - width / 2;
  // Centres ascent plus descent on the box: with ascent 12, descent 4 and the centre at 20 the
  // baseline is 24, and the text spans 12 to 28.
  const double baseline = box.center().y() + (fm.ascent() - fm.descent()) / 2;
  for (const QChar c : text) {
    const double w = advance(c);
    p.drawText(QPointF(x + (w - fm.horizontalAdvance(c)) / 2, baseline), QString(c));
    x += w;
  }
  p.restore();
}

void paintMark(QPainter& p, Mark mark, const QRectF& box, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  const QPointF c = box.center();
  // Coordinates are fractions of the shorter side, measured from the centre, so a box that is not
  // square moves a mark but never stretches it.
  const auto at = [&](double x, double y) { return QPointF(c.x() + x * s, c.y() + y * s); };
  QPen pen(color, std::max(1.5, s / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (mark) {
    case Mark::speakerOff:
      zk_icons::paint(p, zk_icons::Icon::speakerOff, box, color);
      break;
    case Mark::speaker: {
      QPainterPath body;
      body.moveTo(at(-0.38, -0.12));
      body.lineTo(at(-0.2, -0.12));
      body.lineTo(at(0.02, -0.32));
      body.lineTo(at(0.02, 0.32));
      body.lineTo(at(-0.2, 0.12));
      body.lineTo(at(-0.38, 0.12));
      body.closeSubpath();
      p.drawPath(body);
      p.drawArc(QRectF(at(-0.1, -0.2), at(0.3, 0.2)), -50 * 16, 100 * 16);
      p.drawArc(QRectF(at(-0.2, -0.34), at(0.44, 0.34)), -50 * 16, 100 * 16);
      break;
    }
    case Mark::play: {
      QPainterPath tri;
      tri.moveTo(at(-0.18, -0.26));
      tri.lineTo(at(0.26, 0));
      tri.lineTo(at(-0.18, 0.26));
      tri.closeSubpath();
      p.fillPath(tri, color);
      break;
    }
    case Mark::undo:
    case Mark::redo: {
      // Redo is undo mirrored: `d` flips each x, which puts the arrow head at -0.3 for undo and at
      // 0.3 for redo.
      const double d = mark == Mark::undo ? 1 : -1;
      QPainterPath path;
      path.moveTo(at(-0.3 * d, -0.08));
      path.lineTo(at(0.12 * d, -0.08));
      path.cubicTo(at(0.42 * d, -0.08), at(0.42 * d, 0.3), at(0.12 * d, 0.3));
      path.lineTo(at(-0.1 * d, 0.3));
      p.drawPath(path);
      p.drawLine(at(-0.3 * d, -0.08), at(-0.14 * d, -0.24));
      p.drawLine(at(-0.3 * d, -0.08), at(-0.14 * d, 0.08));
      break;
    }
    case Mark::brush:
      p.drawLine(at(0.3, -0.34), at(-0.06, 0.04));
      p.setBrush(color);
      p.drawEllipse(QRectF(at(-0.32, 0.0), at(-0.02, 0.3)));
      break;
    case Mark::broom:
      p.drawLine(at(0.32, -0.36), at(0.02, -0.02));
      p.drawLine(at(-0.16, -0.08), at(0.12, 0.2));
      for (double k : {-0.3, -0.18, -0.06}) p.drawLine(at(k - 0.02, 0.0 - k * 0.9 - 0.16), at(k - 0.1, 0.34));
      break;
    case Mark::zoomIn:
    case Mark::zoomOut:
      p.drawEllipse(QRectF(at(-0.34, -0.34), at(0.16, 0.16)));
      p.drawLine(at(0.12, 0.12), at(0.36, 0.36));
      p.drawLine(at(-0.2, -0.09), at(0.02, -0.09));
      if (mark == Mark::zoomIn) p.drawLine(at(-0.09, -0.2), at(-0.09, 0.02));
      break;
  }
  p.restore();
}

DecodedPicture decodeForScreen(const QByteArray& bytes, int edge) {
  QBuffer buffer;
  // The data has to be set before opening, since QBuffer ignores setData while it is open.
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  DecodedPicture out;
  out.image = reader.read();
  out.shown = markup::screenCopy(out.image, edge);
  return out;
}

}  // namespace editing_views

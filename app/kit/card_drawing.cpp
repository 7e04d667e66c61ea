/*
 * Fits text and pictures into given boxes. drawLine leaves its font and pen set on the painter,
 * while drawCover restores the painter's state.
 */
#include "kit/card_drawing.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace card_drawing {

QStringList wrap(const QString& text, const QFont& f, double width, int max) {
  QStringList out;
  if (text.isEmpty() || width <= 0 || max < 1) return out;
  QTextLayout layout(text, f);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lastStart = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // For the last allowed line only its start is kept, so that everything from there on can be
    // elided as one piece. With max 3 this runs once two lines are in the list.
    if (out.size() == max - 1) {
      lastStart = line.textStart();
      out.append(QString());
      break;
    }
    out.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  if (out.size() == max) {
    QString rest = text.mid(lastStart);
    rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
    out.last() = QFontMetricsF(f).elidedText(rest, Qt::ElideRight, width);
  }
  return out;
}

void drawLine(QPainter& p, const QRectF& r, const QFont& f, const QColor& c, const QString& text, Qt::Alignment align) {
  p.setFont(f);
  p.setPen(c);
  p.drawText(r, align | Qt::AlignVCenter, QFontMetricsF(f).elidedText(text, Qt::ElideRight, r.width()));
}

void drawCover(QPainter& p, const QRectF& r, const QImage& image, double radius) {
  QPainterPath clip;
  clip.addRoundedRect(r, radius, radius);
  p.save();
  p.setClipPath(clip);
  // Expanding overflows one side: a 200x100 image in a 50x50 box becomes 100x50, and the clip cuts
  // 25 off the left and the right.
  const QSizeF fitted = QSizeF(image.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
  p.drawImage(QRectF(r.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), image);
  p.restore();
}

}  // namespace card_drawing

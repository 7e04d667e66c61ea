#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QStringList>

class QPainter;

// The text and picture pieces the painted cards of a chat share (a shared
// channel, a shared moment): a paragraph held to a few lines, one line cut
// short, and a picture covering a rounded box.
namespace card_drawing {

// Up to `max` lines of `text` wrapped at `width`, the last one elided when
// more would follow; line breaks inside that last line read as spaces.
QStringList wrap(const QString& text, const QFont& f, double width, int max);

// One line in `r`, cut with an ellipsis when it does not fit.
void drawLine(QPainter& p, const QRectF& r, const QFont& f, const QColor& c, const QString& text,
              Qt::Alignment align = Qt::AlignLeft);

// `image` scaled to cover `r`, centred and clipped to corners of `radius`
// (half the side gives a circle).
void drawCover(QPainter& p, const QRectF& r, const QImage& image, double radius);

}  // namespace card_drawing

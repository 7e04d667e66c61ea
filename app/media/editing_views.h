#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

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

enum class Mark { speaker, speakerOff, play, undo, redo, brush, broom, zoomIn, zoomOut };
void paintMark(QPainter& p, Mark mark, const QRectF& box, const QColor& color);

}  // namespace editing_views

/*
 * Draws the call icons from lines, arcs and rounded rectangles whose measures are fractions of the
 * box's width, so an icon keeps its proportions at any size. `paint` sets a round pen and an empty
 * brush, then picks the shape; the helpers rely on that pen and brush instead of setting their
 * own. The crossed-out icons are the plain shape with `slash` drawn over it. Two glyphs are handed
 * to the kit's own icons. The painter's state is saved and restored around it all.
 */
#include "calls/call_glyphs.h"

#include <QPainter>
#include <QPainterPath>

#include "kit/zk_style_icons.h"

namespace call_glyphs {

namespace {

using call_screen_rules::Glyph;

// A handset lying on its back; turned down it is the end of a call.
void handset(QPainter& p, const QRectF& b, bool down) {
  p.save();
  p.translate(b.center());
  // The two angles are half a turn apart, so one outline serves both glyphs. It is built around
  // the origin, which the translation has put at the box's centre.
  p.rotate(down ? 135 : -45);
  const double w = b.width();
  QPainterPath path;
  path.addRoundedRect(QRectF(-0.42 * w, -0.12 * w, 0.84 * w, 0.2 * w), 0.1 * w, 0.1 * w);
  path.addRoundedRect(QRectF(-0.46 * w, -0.12 * w, 0.22 * w, 0.3 * w), 0.08 * w, 0.08 * w);
  path.addRoundedRect(QRectF(0.24 * w, -0.12 * w, 0.22 * w, 0.3 * w), 0.08 * w, 0.08 * w);
  // The three rectangles overlap, and the path's default odd-even rule would leave holes there;
  // `simplified` merges them into one outline. The brush is empty, so the fill takes the pen's
  // colour.
  p.fillPath(path.simplified(), p.pen().color());
  p.restore();
}

void microphone(QPainter& p, const QRectF& b) {
  const double w = b.width();
  p.drawRoundedRect(QRectF(b.center().x() - 0.14 * w, b.top() + 0.1 * w, 0.28 * w, 0.48 * w), 0.14 * w, 0.14 * w);
  // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. Half a turn
  // from 180° is the lower half of the ellipse, whose lowest point at 0.7 is where the stem
  // begins.
  p.drawArc(QRectF(b.center().x() - 0.27 * w, b.top() + 0.2 * w, 0.54 * w, 0.5 * w), 180 * 16, 180 * 16);
  p.drawLine(QPointF(b.center().x(), b.top() + 0.7 * w), QPointF(b.center().x(), b.top() + 0.88 * w));
}

void camera(QPainter& p, const QRectF& b) {
  const double w = b.width();
  p.drawRoundedRect(QRectF(b.left() + 0.1 * w, b.top() + 0.3 * w, 0.56 * w, 0.42 * w), 0.08 * w, 0.08 * w);
  QPolygonF lens;
  lens << QPointF(b.left() + 0.68 * w, b.top() + 0.45 * w) << QPointF(b.left() + 0.9 * w, b.top() + 0.32 * w)
       << QPointF(b.left() + 0.9 * w, b.top() + 0.7 * w) << QPointF(b.left() + 0.68 * w, b.top() + 0.57 * w);
  p.drawPolygon(lens);
}

void slash(QPainter& p, const QRectF& b) {
  const double w = b.width();
  p.drawLine(QPointF(b.left() + 0.12 * w, b.top() + 0.12 * w), QPointF(b.right() - 0.12 * w, b.bottom() - 0.12 * w));
}

void bars(QPainter& p, const QRectF& b, int lit, const QColor& colour) {
  const double w = b.width();
  for (int i = 0; i < 3; ++i) {
    // The heights are 0.3, 0.55 and 0.8 of the width: in a box of 20 they are 6, 11 and 16. The
    // bars share a base line, and a step of 0.26 with a width of 0.18 leaves a gap of 0.08.
    const double h = (0.3 + 0.25 * i) * w;
    const QRectF bar(b.left() + (0.14 + 0.26 * i) * w, b.bottom() - 0.1 * w - h, 0.18 * w, h);
    QColor c = colour;
    // Bars from index `lit` on stay visible at 30% of the colour's own opacity. With 1 lit the
    // second and third are dimmed, with 0 all three.
    if (i >= lit) c.setAlphaF(c.alphaF() * 0.3);
    p.fillRect(bar, c);
  }
}

}  // namespace

void paint(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The stroke follows the box: 26 gives about 2.2 and 18 gives 1.5, while boxes under 12 keep a
  // stroke of 1.
  QPen pen(colour, std::max(1.0, box.width() / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const double w = box.width();
  switch (glyph) {
    case Glyph::mic:
      microphone(p, box);
      break;
    case Glyph::micOff:
      microphone(p, box);
      slash(p, box);
      break;
    case Glyph::videoCam:
      camera(p, box);
      break;
    case Glyph::videoOff:
      camera(p, box);
      slash(p, box);
      break;
    case Glyph::callEnd:
      handset(p, box, true);
      break;
    case Glyph::call:
      handset(p, box, false);
      break;
    case Glyph::volumeUp: {
      QPolygonF cone;
      cone << QPointF(box.left() + 0.12 * w, box.top() + 0.38 * w) << QPointF(box.left() + 0.3 * w, box.top() + 0.38 * w)
           << QPointF(box.left() + 0.5 * w, box.top() + 0.2 * w) << QPointF(box.left() + 0.5 * w, box.top() + 0.8 * w)
           << QPointF(box.left() + 0.3 * w, box.top() + 0.62 * w) << QPointF(box.left() + 0.12 * w, box.top() + 0.62 * w);
      p.drawPolygon(cone);
      // Both waves run from -60° to 60°, so they open towards the cone; their outermost points lie
      // at 0.7 and 0.88 of the width.
      p.drawArc(QRectF(box.left() + 0.4 * w, box.top() + 0.3 * w, 0.3 * w, 0.4 * w), -60 * 16, 120 * 16);
      p.drawArc(QRectF(box.left() + 0.38 * w, box.top() + 0.16 * w, 0.5 * w, 0.68 * w), -60 * 16, 120 * 16);
      break;
    }
    case Glyph::ear:
      // Starts at 330° and runs 240° over the top to 210°, leaving the lowest 120° open.
      p.drawArc(QRectF(box.left() + 0.25 * w, box.top() + 0.1 * w, 0.5 * w, 0.6 * w), 330 * 16, 240 * 16);
      p.drawLine(QPointF(box.left() + 0.68 * w, box.top() + 0.55 * w), QPointF(box.left() + 0.45 * w, box.top() + 0.9 * w));
      break;
    case Glyph::cameraSwitch:
      zk_icons::paint(p, zk_icons::Icon::refresh, box, colour);
      break;
    case Glyph::signal3:
      bars(p, box, 3, colour);
      break;
    case Glyph::signal2:
      bars(p, box, 2, colour);
      break;
    case Glyph::signal1:
      bars(p, box, 1, colour);
      break;
    case Glyph::signalOff:
      bars(p, box, 0, colour);
      slash(p, box);
      break;
    case Glyph::devices:
      zk_icons::paint(p, zk_icons::Icon::devices, box, colour);
      break;
    case Glyph::down:
      p.drawPolyline(QPolygonF({QPointF(box.left() + 0.25 * w, box.top() + 0.4 * w),
                                QPointF(box.center().x(), box.top() + 0.62 * w),
                                QPointF(box.right() - 0.25 * w, box.top() + 0.4 * w)}));
      break;
  }
  p.restore();
}

}  // namespace call_glyphs

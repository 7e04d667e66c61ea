/*
 * Draws the kit's glyphs as strokes and fills on a 24 by 24 grid, turns a glyph into a QIcon, and
 * paints a round choice mark. A caller passes a painter, a box and a colour; paint() maps the grid
 * onto the box and one switch picks the shapes. asIcon() is a thin layer over paint(), while
 * paintChoiceMark() stands apart and works in the caller's own units. Nothing is kept between
 * calls, and both painting functions save the painter and restore it at the end, so their pens,
 * brushes and transforms do not leak into the caller's drawing.
 */
#include "kit/zk_style_icons.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPixmap>
#include <QPainterPath>
#include <QPen>

namespace zk_icons {

namespace {

// The round cap does more than soften line ends: drawPoint() with such a pen leaves a round dot as
// wide as the pen, which the error, lock and info glyphs use. The width is in grid units when the
// painter is already scaled, so it shrinks and grows with the icon.
QPen stroke(const QColor& color, double w) {
  QPen pen(color, w);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

}  // namespace

// The switch has no default, so a value without a case would paint nothing and still leave the
// painter restored. Cases start with no brush and an unset pen; each sets its own pen before
// drawing.
void paint(QPainter& p, Icon icon, const QRectF& box, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Icons are drawn on a 24-unit grid scaled to the box.
  p.translate(box.topLeft());
  // The two axes scale separately, so a box that is not square stretches the glyph. In a 16 by 16
  // box the factor is 16 / 24, which puts grid point (12, 12) at 8, 8 from the corner and makes a
  // pen of 2 about 1.33 wide.
  p.scale(box.width() / 24.0, box.height() / 24.0);
  // A brush left over from the caller would fill the outline glyphs. Cases that want a solid shape
  // set the brush themselves and usually drop the pen, which would otherwise make the shape half a
  // pen wider on each side.
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case Icon::eye: {
      p.setPen(stroke(color, 2));
      // The lids are two quadratic curves between the corners (2, 12) and (22, 12). Such a curve
      // reaches halfway to its control point, so controls at y 2 and 22 put the lids' peaks at y 7
      // and 17.
      QPainterPath path;
      path.moveTo(2, 12);
      path.quadTo(12, 2, 22, 12);
      path.quadTo(12, 22, 2, 12);
      p.drawPath(path);
      // The brush is set only after the lids are drawn; set earlier, it would fill the whole eye
      // and hide the pupil.
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(12, 12), 3.2, 3.2);
      break;
    }
    case Icon::check:
      p.setPen(stroke(color, 2.2));
      p.drawPolyline(QPolygonF{{4.5, 12.5}, {9.5, 17.5}, {19.5, 7}});
      break;
    case Icon::doubleCheck:
      // The first tick is the single check moved 3 units left, for example 4.5 to 1.5. The second
      // shows just its long arm, starting at (11, 17), so the two marks do not tangle at small
      // sizes.
      p.setPen(stroke(color, 2.1));
      p.drawPolyline(QPolygonF{{1.5, 12.5}, {6.5, 17.5}, {16.5, 7}});
      p.drawPolyline(QPolygonF{{11, 17}, {21.5, 7}});
      break;
    case Icon::error:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(12, 12), 10, 10);
      // The mark inside the disc is white whatever colour was asked for, so `color` here means the
      // disc alone. The lower dot is a point drawn with the round 2.4 pen.
      p.setPen(stroke(Qt::white, 2.4));
      p.drawLine(QPointF(12, 6.8), QPointF(12, 13.2));
      p.drawPoint(QPointF(12, 17));
      break;
    case Icon::megaphone: {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      QPainterPath path;
      path.moveTo(3, 9);
      path.lineTo(8, 9);
      path.lineTo(17, 4);
      path.lineTo(17, 20);
      path.lineTo(8, 15);
      path.lineTo(3, 15);
      path.closeSubpath();
      p.drawPath(path);
      // The grip is filled with the pen still off, so it has to come before the stroke pen is set
      // for the sound line.
      p.drawRect(QRectF(7, 15, 3, 5));
      p.setPen(stroke(color, 2));
      p.drawLine(QPointF(20, 10), QPointF(20, 14));
      break;
    }
    case Icon::reply: {
      p.setPen(stroke(color, 2.4));
      QPainterPath path;
      path.moveTo(20, 18);
      // The shaft ends level at (9, 9.5), and the arrow head's tip lies on the same height at
      // (4.5, 9.5), so the two read as one arrow. The forward glyph uses nearly the same points
      // mirrored around x 12.
      path.cubicTo(20, 12, 16, 9.5, 9, 9.5);
      p.drawPath(path);
      p.drawPolyline(QPolygonF{{10, 4.5}, {4.5, 9.5}, {10, 14.5}});
      break;
    }
    case Icon::noEntry:
      p.setPen(stroke(color, 2.4));
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
      break;
    case Icon::speakerOff: {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      QPainterPath path;
      path.moveTo(3, 9);
      path.lineTo(7, 9);
      path.lineTo(12, 4);
      path.lineTo(12, 20);
      path.lineTo(7, 15);
      path.lineTo(3, 15);
      path.closeSubpath();
      p.drawPath(path);
      p.setPen(stroke(color, 2.2));
      p.drawLine(QPointF(15.5, 9), QPointF(21.5, 15));
      p.drawLine(QPointF(21.5, 9), QPointF(15.5, 15));
      break;
    }
    case Icon::chevronRight:
      p.setPen(stroke(color, 2.4));
      p.drawPolyline(QPolygonF{{9.5, 6}, {15.5, 12}, {9.5, 18}});
      break;
    case Icon::copy:
      p.setPen(stroke(color, 2));
      p.drawRoundedRect(QRectF(8, 8, 12, 12), 2.5, 2.5);
      p.drawPolyline(QPolygonF{{16, 5}, {16, 4.5}, {4.5, 4.5}, {4.5, 16}, {5, 16}});
      break;
    case Icon::qr:
      p.setPen(stroke(color, 2));
      p.drawRect(QRectF(3.5, 3.5, 6.5, 6.5));
      p.drawRect(QRectF(14, 3.5, 6.5, 6.5));
      p.drawRect(QRectF(3.5, 14, 6.5, 6.5));
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawRect(QRectF(14, 14, 3, 3));
      p.drawRect(QRectF(17.5, 17.5, 3, 3));
      break;
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // start of 90 is twelve o'clock and the negative span runs clockwise through 270 degrees to
    // nine o'clock, leaving the upper left quarter open. Nothing moves here: a turning spinner
    // needs the caller to rotate the painter.
    case Icon::spinner:
      p.setPen(stroke(color, 3.2));
      // A three-quarter arc, the way a progress ring rests between frames.
      p.drawArc(QRectF(3, 3, 18, 18), 90 * 16, -270 * 16);
      break;
    case Icon::mail:
      p.setPen(stroke(color, 2));
      p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2.5, 2.5);
      p.drawPolyline(QPolygonF{{4, 7}, {12, 13}, {20, 7}});
      break;
    case Icon::lock:
      p.setPen(stroke(color, 2));
      p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2.5, 2.5);
      // The arc is the upper half of an ellipse whose middle lies at y 9, so it ends at (8, 9) and
      // (16, 9). The two short lines carry it down to the body's top edge at y 10.5.
      p.drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
      p.drawLine(QPointF(8, 9), QPointF(8, 10.5));
      p.drawLine(QPointF(16, 9), QPointF(16, 10.5));
      p.drawPoint(QPointF(12, 15.5));
      break;
    case Icon::person: {
      p.setPen(stroke(color, 2));
      p.drawEllipse(QPointF(12, 8), 4, 4);
      QPainterPath path;
      path.moveTo(4.5, 20);
      // The two curves meet at (12, 13.5) with control points on that same height, so the
      // shoulders pass through the join without a corner.
      path.cubicTo(5, 15.5, 8.5, 13.5, 12, 13.5);
      path.cubicTo(15.5, 13.5, 19, 15.5, 19.5, 20);
      p.drawPath(path);
      break;
    }
    case Icon::key:
      p.setPen(stroke(color, 2));
      p.drawEllipse(QPointF(8, 12), 4, 4);
      p.drawPolyline(QPolygonF{{12, 12}, {20.5, 12}, {20.5, 15.5}});
      p.drawLine(QPointF(17, 12), QPointF(17, 15));
      break;
    case Icon::back:
      p.setPen(stroke(color, 2.2));
      p.drawPolyline(QPolygonF{{15, 4}, {7, 12}, {15, 20}});
      break;
    case Icon::wallpaper:
      // Corner brackets around a small landscape.
      p.setPen(stroke(color, 2));
      p.drawPolyline(QPolygonF{{3, 8}, {3, 3}, {8, 3}});
      p.drawPolyline(QPolygonF{{16, 3}, {21, 3}, {21, 8}});
      p.drawPolyline(QPolygonF{{21, 16}, {21, 21}, {16, 21}});
      p.drawPolyline(QPolygonF{{8, 21}, {3, 21}, {3, 16}});
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPolygon(QPolygonF{{6.5, 17.5}, {10.5, 11.5}, {13.2, 15}, {15.2, 12.8}, {17.5, 17.5}});
      p.drawEllipse(QPointF(15.5, 8.5), 1.7, 1.7);
      break;
    case Icon::photoLibrary:
      // Two stacked pictures.
      p.setPen(stroke(color, 2));
      // Only the parts of the back picture that stick out are drawn, as an open line around the
      // front one's upper right. The front frame has no fill and would not hide a full rectangle
      // behind it.
      p.drawPolyline(QPolygonF{{7, 6.5}, {7, 3}, {21, 3}, {21, 17}, {17.5, 17}});
      p.drawRoundedRect(QRectF(3, 7, 14, 14), 2, 2);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPolygon(QPolygonF{{5.5, 18.5}, {9, 13}, {11.5, 16}, {13, 14.5}, {14.5, 18.5}});
      break;
    case Icon::roundedSquare:
      p.setPen(stroke(color, 2));
      p.drawRoundedRect(QRectF(4, 4, 16, 16), 5, 5);
      break;
    case Icon::circle:
      p.setPen(stroke(color, 2));
      p.drawEllipse(QPointF(12, 12), 8, 8);
      break;
    case Icon::bell:
    case Icon::bellOff: {
      // Both bells share the outline and clapper; the silent one only adds a slash across the grid
      // in the same pen. A change to the bell's shape therefore changes both.
      p.setPen(stroke(color, 2));
      QPainterPath path;
      path.moveTo(5, 17);
      path.lineTo(6.5, 15);
      path.lineTo(6.5, 10.5);
      path.cubicTo(6.5, 7, 9, 4.5, 12, 4.5);
      path.cubicTo(15, 4.5, 17.5, 7, 17.5, 10.5);
      path.lineTo(17.5, 15);
      path.lineTo(19, 17);
      path.closeSubpath();
      p.drawPath(path);
      p.drawLine(QPointF(10, 20.5), QPointF(14, 20.5));
      if (icon == Icon::bellOff) p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
      break;
    }
    case Icon::shield: {
      p.setPen(stroke(color, 2));
      QPainterPath path;
      path.moveTo(12, 3);
      path.lineTo(19.5, 6);
      path.cubicTo(19.5, 13, 16.5, 18.5, 12, 21);
      path.cubicTo(7.5, 18.5, 4.5, 13, 4.5, 6);
      path.closeSubpath();
      p.drawPath(path);
      p.drawPolyline(QPolygonF{{8.8, 12}, {11, 14.3}, {15.3, 9.8}});
      break;
    }
    case Icon::devices:
      p.setPen(stroke(color, 2));
      p.drawRoundedRect(QRectF(2.5, 5, 14, 10), 1.5, 1.5);
      p.drawLine(QPointF(6, 19), QPointF(13, 19));
      p.drawRoundedRect(QRectF(15.5, 9, 6, 11), 1.5, 1.5);
      break;
    case Icon::block:
      p.setPen(stroke(color, 2));
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      break;
    case Icon::palette: {
      p.setPen(stroke(color, 2));
      QPainterPath path;
      path.moveTo(12, 3.5);
      path.cubicTo(6.5, 3.5, 3, 7.5, 3, 12);
      path.cubicTo(3, 17, 7, 20.5, 12, 20.5);
      path.cubicTo(13.5, 20.5, 14, 19.5, 13.3, 18.3);
      path.cubicTo(12.5, 17, 13.3, 15.5, 15, 15.5);
      path.lineTo(17, 15.5);
      path.cubicTo(19.5, 15.5, 21, 14, 21, 11.5);
      path.cubicTo(21, 7, 17, 3.5, 12, 3.5);
      // The outline returns to its starting point at (12, 3.5), and is stroked with no brush so
      // that the three paint dots drawn afterwards stay visible inside it.
      p.drawPath(path);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(7.5, 11.5), 1.4, 1.4);
      p.drawEllipse(QPointF(10.5, 7.5), 1.4, 1.4);
      p.drawEllipse(QPointF(15, 8), 1.4, 1.4);
      break;
    }
    case Icon::smiley:
      p.setPen(stroke(color, 2));
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      // The arc runs counter-clockwise from 200 to 340 degrees, evenly around 270, which is the
      // bottom of the ellipse; that makes it a smile.
      p.drawArc(QRectF(8, 8.5, 8, 7), 200 * 16, 140 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(9.3, 10), 1.2, 1.2);
      p.drawEllipse(QPointF(14.7, 10), 1.2, 1.2);
      break;
    case Icon::translate:
      p.setPen(stroke(color, 1.9));
      p.drawLine(QPointF(3, 5.5), QPointF(12, 5.5));
      p.drawLine(QPointF(7.5, 3), QPointF(7.5, 5.5));
      p.drawLine(QPointF(10, 5.5), QPointF(4.5, 13));
      p.drawLine(QPointF(6, 8), QPointF(11, 12.5));
      p.drawPolyline(QPolygonF{{12.5, 21}, {16.5, 11}, {20.5, 21}});
      p.drawLine(QPointF(14, 17.5), QPointF(19, 17.5));
      break;
    case Icon::download:
      p.setPen(stroke(color, 2));
      p.drawLine(QPointF(12, 3.5), QPointF(12, 15));
      p.drawPolyline(QPolygonF{{7, 10.5}, {12, 15.5}, {17, 10.5}});
      p.drawPolyline(QPolygonF{{4, 16}, {4, 20}, {20, 20}, {20, 16}});
      break;
    case Icon::info:
      p.setPen(stroke(color, 2));
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
      // The dot takes a wider pen than the stem, 2.6 against 2, since a point drawn at the stem's
      // width would look smaller than the line below it.
      p.setPen(stroke(color, 2.6));
      p.drawPoint(QPointF(12, 7.7));
      break;
    case Icon::pencil:
      p.setPen(stroke(color, 2));
      p.drawPolygon(QPolygonF{{4, 20}, {5, 15.5}, {15.5, 5}, {19, 8.5}, {8.5, 19}});
      p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
      break;
    case Icon::plus:
      p.setPen(stroke(color, 2.2));
      p.drawLine(QPointF(12, 5), QPointF(12, 19));
      p.drawLine(QPointF(5, 12), QPointF(19, 12));
      break;
    case Icon::close:
      p.setPen(stroke(color, 2.2));
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case Icon::file:
      p.setPen(stroke(color, 2));
      p.drawPolygon(QPolygonF{{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}});
      p.drawPolyline(QPolygonF{{14, 3}, {14, 8}, {19, 8}});
      break;
    case Icon::refresh: {
      p.setPen(stroke(color, 2.2));
      // The arc covers 60 to 345 degrees and leaves 75 degrees open on the right. It starts near
      // (15.5, 5.9), close to the corner of the arrow head at (16.5, 7).
      p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 285 * 16);
      p.drawPolyline(QPolygonF{{15.5, 3.5}, {16.5, 7}, {13, 8}});
      break;
    }
    case Icon::trash:
      p.setPen(stroke(color, 2));
      p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
      p.drawPolyline(QPolygonF{{9, 6.5}, {9.5, 3.5}, {14.5, 3.5}, {15, 6.5}});
      p.drawPolyline(QPolygonF{{6, 6.5}, {7, 20.5}, {17, 20.5}, {18, 6.5}});
      p.drawLine(QPointF(10.5, 10), QPointF(10.5, 17));
      p.drawLine(QPointF(13.5, 10), QPointF(13.5, 17));
      break;
    case Icon::sweep:
      p.setPen(stroke(color, 2));
      p.drawLine(QPointF(18, 3), QPointF(12.5, 11));
      p.drawPolygon(QPolygonF{{9, 10}, {15.5, 13.5}, {13, 21}, {4, 16}});
      p.drawLine(QPointF(8.5, 18.5), QPointF(10.5, 14));
      break;
    case Icon::chat: {
      p.setPen(stroke(color, 2));
      QPainterPath bubble;
      bubble.addRoundedRect(QRectF(3.5, 4, 17, 13), 4, 4);
      p.drawPath(bubble);
      p.drawPolyline(QPolygonF{{8, 17}, {7, 21}, {12, 17}});
      break;
    }
    case Icon::personAdd:
      p.setPen(stroke(color, 2));
      p.drawEllipse(QRectF(5, 4, 8, 8));
      // Half of an ellipse whose box reaches below the grid: from (16, 20) over (9, 14) to (2,
      // 20). The lower half is not drawn, so nothing spills under the box.
      p.drawArc(QRectF(2, 14, 14, 12), 0, 180 * 16);
      p.drawLine(QPointF(19, 7), QPointF(19, 15));
      p.drawLine(QPointF(15, 11), QPointF(23, 11));
      break;
    case Icon::phone: {
      p.setPen(stroke(color, 2));
      QPainterPath handset;
      handset.moveTo(6, 3.5);
      handset.lineTo(9.5, 3.5);
      handset.lineTo(11, 8);
      handset.lineTo(8.5, 10);
      handset.cubicTo(9.8, 12.8, 11.2, 14.2, 14, 15.5);
      handset.lineTo(16, 13);
      handset.lineTo(20.5, 14.5);
      handset.lineTo(20.5, 18);
      handset.cubicTo(20.5, 19.5, 19.5, 20.5, 18, 20.5);
      handset.cubicTo(10, 20, 4, 14, 3.5, 6);
      handset.cubicTo(3.5, 4.5, 4.5, 3.5, 6, 3.5);
      p.drawPath(handset);
      break;
    }
    case Icon::videoCam:
      p.setPen(stroke(color, 2));
      p.drawRoundedRect(QRectF(3, 6.5, 12.5, 11), 2.5, 2.5);
      p.drawPolygon(QPolygonF{{15.5, 10.5}, {21, 7.5}, {21, 16.5}, {15.5, 13.5}});
      break;
    case Icon::search:
      p.setPen(stroke(color, 2.2));
      p.drawEllipse(QRectF(4, 4, 12, 12));
      p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
      break;
    case Icon::timer:
      p.setPen(stroke(color, 2));
      p.drawEllipse(QRectF(4.5, 5.5, 15, 15));
      p.drawLine(QPointF(12, 13), QPointF(12, 9));
      p.drawLine(QPointF(12, 13), QPointF(15, 15));
      p.drawLine(QPointF(9.5, 2.5), QPointF(14.5, 2.5));
      break;
    case Icon::folder: {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      QPainterPath folder;
      folder.moveTo(3, 6.5);
      folder.quadTo(3, 4.5, 5, 4.5);
      folder.lineTo(9.5, 4.5);
      folder.lineTo(11.5, 6.5);
      folder.lineTo(19, 6.5);
      folder.quadTo(21, 6.5, 21, 8.5);
      folder.lineTo(21, 17.5);
      folder.quadTo(21, 19.5, 19, 19.5);
      folder.lineTo(5, 19.5);
      folder.quadTo(3, 19.5, 3, 17.5);
      folder.closeSubpath();
      p.drawPath(folder);
      break;
    }
    case Icon::star: {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      QPolygonF star;
      // Ten corners alternate between the outer and inner radius, 36 degrees apart. The start of
      // -90 degrees points up because y grows downward. The centre sits at 12.8 rather than 12:
      // the top point then lies at 3.3 and the lowest ones near 20.5, which leaves about the same
      // space above and below.
      for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? 9.5 : 4.2;
        const double a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(12 + r * std::cos(a), 12.8 + r * std::sin(a));
      }
      p.drawPolygon(star);
      break;
    }
    case Icon::brokenImage:
      p.setPen(stroke(color, 2));
      p.drawPolyline(QPolygonF{{13, 3.5}, {4, 3.5}, {4, 20.5}, {9, 20.5}, {11, 17}, {9, 13.5}, {12, 10}, {10.5, 7}, {13, 3.5}});
      p.drawPolyline(QPolygonF{{15.5, 3.5}, {20, 3.5}, {20, 20.5}, {12.5, 20.5}, {14, 17}, {12, 13.5}, {15, 10}, {13.5, 7}, {15.5, 3.5}});
      p.drawLine(QPointF(6.5, 17), QPointF(8, 15));
      p.drawLine(QPointF(15.5, 16), QPointF(17.5, 17.5));
    case Icon::iphone:
      p.setPen(stroke(color, 2));
      p.drawRoundedRect(QRectF(6.5, 2.5, 11, 19), 2.5, 2.5);
      p.drawLine(QPointF(10, 5), QPointF(14, 5));
      break;
    case Icon::androidPhone:
      p.setPen(stroke(color, 2));
      p.drawRoundedRect(QRectF(6.5, 2.5, 11, 19), 1.2, 1.2);
      p.drawLine(QPointF(10.5, 18.5), QPointF(13.5, 18.5));
      break;
    case Icon::computer:
      p.setPen(stroke(color, 2));
      p.drawRoundedRect(QRectF(3, 4.5, 18, 12), 1.5, 1.5);
      p.drawLine(QPointF(8, 20), QPointF(16, 20));
      p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
      break;
    case Icon::camera:
      p.setPen(stroke(color, 2));
      p.drawPolygon(QPolygonF{{3, 8}, {7.5, 8}, {9, 5.5}, {15, 5.5}, {16.5, 8}, {21, 8}, {21, 19}, {3, 19}});
      p.drawEllipse(QPointF(12, 13), 3.3, 3.3);
      break;
    case Icon::heart:
    case Icon::heartOutline: {
      QPainterPath heart;
      heart.moveTo(12, 20.5);
      heart.cubicTo(4, 15, 2.5, 11.5, 2.5, 8.5);
      heart.cubicTo(2.5, 5.5, 4.8, 3.5, 7.5, 3.5);
      heart.cubicTo(9.4, 3.5, 11, 4.6, 12, 6.2);
      heart.cubicTo(13, 4.6, 14.6, 3.5, 16.5, 3.5);
      heart.cubicTo(19.2, 3.5, 21.5, 5.5, 21.5, 8.5);
      heart.cubicTo(21.5, 11.5, 20, 15, 12, 20.5);
      heart.closeSubpath();
      // The filled heart drops the pen, while the outline keeps the empty brush set at the top.
      // The outline's stroke lies half outside the path, so it reaches one grid unit further out
      // than the filled form.
      if (icon == Icon::heart) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
      } else {
        p.setPen(stroke(color, 2));
      }
      p.drawPath(heart);
      break;
    }
    case Icon::flag:
      p.setPen(stroke(color, 2));
      p.drawLine(QPointF(5, 3.5), QPointF(5, 21));
      p.drawPolygon(QPolygonF{{5, 4.5}, {19, 4.5}, {16, 9}, {19, 13.5}, {5, 13.5}});
      break;
    case Icon::people:
      p.setPen(stroke(color, 2));
      p.drawEllipse(QRectF(4.5, 5, 7, 7));
      p.drawArc(QRectF(1.5, 14, 13, 11), 0, 180 * 16);
      // The second person is only a right half: the head's arc spans -90 to 90 degrees and the
      // shoulders' 0 to 90. It reads as someone standing behind the first, with no shape that
      // would need erasing.
      p.drawArc(QRectF(13, 5, 6, 7), -90 * 16, 180 * 16);
      p.drawArc(QRectF(12, 14, 11, 11), 0, 90 * 16);
      break;
    case Icon::moreHoriz:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      for (const double x : {5.0, 12.0, 19.0}) p.drawEllipse(QPointF(x, 12), 2.1, 2.1);
      break;
    case Icon::forward: {
      p.setPen(stroke(color, 2.2));
      QPainterPath path;
      path.moveTo(4, 19);
      path.cubicTo(4, 12, 8, 9.5, 15, 9.5);
      p.drawPath(path);
      p.drawPolyline(QPolygonF{{14, 4.5}, {19.5, 9.5}, {14, 14.5}});
      break;
    }
  }
  p.restore();
}

// The ring is painted at each level and the disc fades in over it, so a level of 0 or less leaves
// the bare ring. `box` is in the painter's units; `scale` touches only the pen widths.
void paintChoiceMark(QPainter& p, const QRectF& box, double level, const QColor& ring, const QColor& fill,
                     double scale) {
  p.save();
  p.setPen(QPen(ring, 1.6 * scale));
  p.setBrush(Qt::NoBrush);
  // The ring is drawn 1 unit inside the box while the disc fills it whole. At a scale of 1 the
  // pen's outer edge lies 1 - 0.8 = 0.2 inside, so a full disc covers the ring.
  p.drawEllipse(box.adjusted(1, 1, -1, -1));
  if (level > 0) {
    // Multiplied with the opacity already set, so a mark inside a faded control fades with it: 0.5
    // times a level of 0.5 paints at 0.25. Levels above 1 are clamped.
    p.setOpacity(p.opacity() * std::clamp(level, 0.0, 1.0));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(box);
    QPainterPath check;
    // The corners are fractions of the box. In a 20 by 20 box they fall at (5.4, 10.4), (8.8,
    // 13.6) and (14.8, 7.2).
    check.moveTo(box.left() + box.width() * 0.27, box.top() + box.height() * 0.52);
    check.lineTo(box.left() + box.width() * 0.44, box.top() + box.height() * 0.68);
    check.lineTo(box.left() + box.width() * 0.74, box.top() + box.height() * 0.36);
    p.setPen(QPen(Qt::white, 2 * scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(check);
  }
  p.restore();
}

QIcon asIcon(Icon icon, const QColor& color) {
  QPixmap pm(32, 32);
  // A new pixmap's content is undefined until filled, so without this the icon could stand on
  // leftover pixels.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  paint(p, icon, QRectF(2, 2, 28, 28), color);
  return QIcon(pm);
}

}  // namespace zk_icons

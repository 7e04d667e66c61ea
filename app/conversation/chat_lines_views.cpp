/*
 * Paints the conversation's vector icons and three small widgets: the day chip, the service notice
 * and the header's link line. The widgets measure and paint in logical pixels, dividing their real
 * size by scale() on the way in and using px() for the sizes they report. Measuring and painting
 * have to use the same font and padding, or the text would no longer fit its plate. LinkLine also
 * handles taps and draws its mark through conv_icons::paint.
 */
#include "conversation/chat_lines_views.h"

#include <cmath>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "conversation/chat_lines.h"
#include "kit/zk_style_icons.h"

namespace conv_icons {

// Shapes are given on a 24 by 24 grid and mapped onto `box`. Save and restore bracket the work so
// the caller's pen, brush and transform survive.
void paint(QPainter& p, Icon icon, const QRectF& box, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  // The factor comes from the width alone, so `box` should be square. The pen shrinks with it: in
  // a box 14 wide, k is about 0.58 and the 2.0 stroke comes out near 1.17.
  const double k = box.width() / 24.0;
  p.scale(k, k);
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case Icon::folder: {
      QPainterPath path;
      path.moveTo(3, 7);
      path.lineTo(3, 18.5);
      path.quadTo(3, 20, 4.5, 20);
      path.lineTo(19.5, 20);
      path.quadTo(21, 20, 21, 18.5);
      path.lineTo(21, 9.5);
      path.quadTo(21, 8, 19.5, 8);
      path.lineTo(12, 8);
      path.lineTo(10, 5);
      path.lineTo(4.5, 5);
      path.quadTo(3, 5, 3, 7);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPath(path);
      break;
    }
    case Icon::star: {
      QPainterPath path;
      // Ten points, 36 degrees apart, alternate between radius 10 and 4.3. The first is at -90
      // degrees, which is the top tip at (12, 2.8) because y grows downwards.
      for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? 10 : 4.3;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(12 + r * std::cos(a), 12.8 + r * std::sin(a));
        if (i == 0) {
          path.moveTo(pt);
        } else {
          path.lineTo(pt);
        }
      }
      path.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPath(path);
      break;
    }
    case Icon::megaphone:
      // The transform is undone first, since zk_icons::paint gets the original `box` and would
      // otherwise shift and scale it twice. The return then skips the restore at the end, which
      // would be one too many.
      p.restore();
      zk_icons::paint(p, zk_icons::Icon::megaphone, box, color);
      return;
    case Icon::back:
      p.restore();
      zk_icons::paint(p, zk_icons::Icon::back, box, color);
      return;
    case Icon::search:
      p.drawEllipse(QPointF(10.5, 10.5), 6.5, 6.5);
      p.drawLine(QPointF(15.5, 15.5), QPointF(20.5, 20.5));
      break;
    case Icon::more:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      for (double x : {5.0, 12.0, 19.0}) p.drawEllipse(QPointF(x, 12), 2, 2);
      break;
    case Icon::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case Icon::refresh: {
      // drawArc counts in sixteenths of a degree, counterclockwise from three o'clock: this runs
      // from 60 through 350 degrees and leaves a gap of 70, with the arrow head at the 60 degree
      // end.
      p.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 290 * 16);
      QPainterPath head;
      head.moveTo(15.5, 3);
      head.lineTo(19.5, 5.8);
      head.lineTo(15, 8.5);
      p.drawPath(head);
      break;
    }
    case Icon::at: {
      p.drawEllipse(QPointF(12, 12), 3.6, 3.6);
      QPainterPath path;
      path.moveTo(15.6, 8.5);
      path.lineTo(15.6, 13.5);
      path.quadTo(15.6, 16, 18, 16);
      path.quadTo(21, 16, 21, 12);
      // arcTo takes whole degrees, unlike drawArc. Its start at 0 degrees is (21, 12), just where
      // the curve before it ended, so no connecting line appears.
      path.arcTo(QRectF(3, 3, 18, 18), 0, 300);
      p.drawPath(path);
      break;
    }
    case Icon::arrowDown:
      p.drawLine(QPointF(12, 4), QPointF(12, 19));
      p.drawLine(QPointF(5.5, 12.5), QPointF(12, 19));
      p.drawLine(QPointF(18.5, 12.5), QPointF(12, 19));
      break;
    case Icon::bin:
      p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
      p.drawLine(QPointF(9.5, 6.5), QPointF(9.5, 3.8));
      p.drawLine(QPointF(9.5, 3.8), QPointF(14.5, 3.8));
      p.drawLine(QPointF(14.5, 3.8), QPointF(14.5, 6.5));
      p.drawRoundedRect(QRectF(6, 6.5, 12, 14), 2, 2);
      p.drawLine(QPointF(10, 10.5), QPointF(10, 16.5));
      p.drawLine(QPointF(14, 10.5), QPointF(14, 16.5));
      break;
    case Icon::forward: {
      QPainterPath path;
      path.moveTo(14, 5);
      path.lineTo(20.5, 11);
      path.lineTo(14, 17);
      path.moveTo(20.5, 11);
      path.lineTo(11, 11);
      path.quadTo(4, 11, 4, 19);
      p.drawPath(path);
      break;
    }
  }
  p.restore();
}

}  // namespace conv_icons

namespace {

using Scaled = ScaledPainter;

QColor plateColor(const QvTheme& t) { return t.dark ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 56); }

}  // namespace

// ------------------------------------------------------------------ DateChip

DateChip::DateChip(qint64 time, QWidget* parent) : ZkWidget(parent), time_(time) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Worked out against the clock on each call, so the first repaint after midnight turns 今天 into 昨天.
QString DateChip::label() const { return chat_lines::dayLabel(time_); }

QSize DateChip::sizeHint() const {
  // Without a label the chip asks for no room at all, not even its margins, and paintEvent draws
  // nothing.
  if (label().isEmpty()) return QSize(0, 0);
  const auto& m = conv_metrics::lines;
  const QFontMetricsF fm(zk_style::font(m.chipSize, 500));
  return QSize(px(fm.horizontalAdvance(label()) + 2 * m.chipPadH), px(fm.height() + 2 * m.chipPadV + 2 * m.margin));
}

void DateChip::paintEvent(QPaintEvent*) {
  const QString text = label();
  if (text.isEmpty()) return;
  const auto& m = conv_metrics::lines;
  Scaled s(this, scale());
  const QFont f = zk_style::font(m.chipSize, 500);
  const QFontMetricsF fm(f);
  const double w = fm.horizontalAdvance(text) + 2 * m.chipPadH;
  const double h = fm.height() + 2 * m.chipPadV;
  const QRectF plate((width() / scale() - w) / 2, m.margin, w, h);
  s.p.setPen(Qt::NoPen);
  s.p.setBrush(plateColor(*theme()));
  s.p.drawRoundedRect(plate, m.chipRadius, m.chipRadius);
  s.p.setFont(f);
  s.p.setPen(Qt::white);
  s.p.drawText(plate, Qt::AlignCenter, text);
}

// --------------------------------------------------------------- ServiceLine

ServiceLine::ServiceLine(QString text, QWidget* parent) : ZkWidget(parent), text_(std::move(text)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Both plate() and paintEvent take the font from here; a different face in one of them would wrap
// the text differently from the plate measured for it.
QFont ServiceLine::lineFont() {
  QFont f = zk_style::font(conv_metrics::lines.serviceSize, 500);
  f.setFamilies({QStringLiteral("Noto Sans SC"), QStringLiteral("Noto Sans CJK SC")});
  return f;
}

// Wraps the text to the room inside the padding, then shrinks the plate to the wrapped text and
// centres it. `width` and the result are in logical pixels.
QRectF ServiceLine::plate(double width) const {
  const auto& m = conv_metrics::lines;
  // At a width of 400 the plate may take 320, leaving 296 for text after two paddings of 12. At a
  // width of 30 the floor of 40 applies and leaves 16, so the room never turns negative.
  const double room = std::max(40.0, std::min(width - 2 * m.margin, m.serviceMaxWidth)) - 2 * m.servicePadH;
  const QFontMetricsF fm(lineFont());
  const QRectF text = fm.boundingRect(QRectF(0, 0, room, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text_);
  // Rounded up because painting wraps again inside this size; a fraction too little could push a
  // word onto a line the height has no place for.
  const double w = std::ceil(text.width()) + 2 * m.servicePadH;
  const double h = std::ceil(text.height()) + 2 * m.servicePadV;
  return QRectF((width - w) / 2, m.margin, w, h);
}

// Takes and returns widget pixels, while plate() works in logical ones, hence the division and the
// px().
int ServiceLine::heightForWidth(int width) const {
  return px(plate(width / scale()).height() + 2 * conv_metrics::lines.margin);
}

QSize ServiceLine::sizeHint() const {
  const double w = conv_metrics::lines.serviceMaxWidth + 2 * conv_metrics::lines.margin;
  return QSize(px(w), heightForWidth(px(w)));
}

void ServiceLine::paintEvent(QPaintEvent*) {
  const auto& m = conv_metrics::lines;
  Scaled s(this, scale());
  const QRectF r = plate(width() / scale());
  s.p.setPen(Qt::NoPen);
  s.p.setBrush(plateColor(*theme()));
  s.p.drawRoundedRect(r, m.serviceRadius, m.serviceRadius);
  s.p.setFont(lineFont());
  s.p.setPen(Qt::white);
  s.p.drawText(r.adjusted(m.servicePadH, m.servicePadV, -m.servicePadH, -m.servicePadV),
               Qt::AlignHCenter | Qt::TextWordWrap, text_);
}

// ------------------------------------------------------------------ LinkLine

LinkLine::LinkLine(QString text, bool failed, std::function<void()> onRetry, QWidget* parent)
    : ZkWidget(parent), text_(std::move(text)), failed_(failed), onRetry_(std::move(onRetry)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

QSize LinkLine::sizeHint() const {
  const auto& m = conv_metrics::lines;
  const QFontMetricsF fm(zk_style::font(m.linkSize, 500));
  return QSize(px(m.linkIcon + 4 + fm.horizontalAdvance(text_)), px(std::max(m.linkIcon, fm.height())));
}

void LinkLine::paintEvent(QPaintEvent*) {
  const auto& m = conv_metrics::lines;
  Scaled s(this, scale());
  const QColor color = failed_ ? Zk::danger() : Zk::sub(*theme());
  const double h = height() / scale();
  conv_icons::paint(s.p, conv_icons::Icon::refresh, QRectF(0, (h - m.linkIcon) / 2, m.linkIcon, m.linkIcon), color);
  const QFont f = zk_style::font(m.linkSize, 500);
  const QRectF room(m.linkIcon + 4, 0, width() / scale() - m.linkIcon - 4, h);
  s.p.setFont(f);
  s.p.setPen(color);
  s.p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(f).elidedText(text_, Qt::ElideRight, room.width()));
}

void LinkLine::mouseReleaseEvent(QMouseEvent* e) {
  // A press that is dragged off the line before release does nothing, and without a callback the
  // event goes on to the base class.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onRetry_) {
    e->accept();
    // The retry may repaint the pane and give this line a new callback.
    const std::function<void()> retry = onRetry_;
    retry();
    return;
  }
  ZkWidget::mouseReleaseEvent(e);
}

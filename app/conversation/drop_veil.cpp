/*
 * Paints a translucent brand-coloured sheet over the whole widget, with a download mark and one
 * line of text stacked as a column in the middle. Everything is drawn afresh in the paint handler
 * and nothing is kept between paints, so a resize or a new scale needs no other upkeep.
 */
#include "conversation/drop_veil.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "kit/l10n.h"
#include "kit/zk_style.h"

using l10n::L;

namespace {

constexpr double kIcon = 64;
constexpr double kGap = 14;
constexpr double kText = 22;
constexpr double kWash = 0.85;

// An outlined download mark: an arrow down onto an open tray, in a 24-unit box.
void paintDownload(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  p.translate(box.topLeft());
  // The pen scales along with the shape: its width of 2 units in a box 64 wide comes out as 2 × 64
  // / 24, about 5.3.
  p.scale(box.width() / 24, box.height() / 24);
  QPen pen(color, 2);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(12, 4), QPointF(12, 15));
  QPainterPath head;
  head.moveTo(7.5, 10.5);
  head.lineTo(12, 15);
  head.lineTo(16.5, 10.5);
  p.drawPath(head);
  QPainterPath tray;
  tray.moveTo(5, 15);
  tray.lineTo(5, 19);
  tray.lineTo(19, 19);
  tray.lineTo(19, 15);
  p.drawPath(tray);
  p.restore();
}

}  // namespace

DropVeil::DropVeil(QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("dropVeil"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DropVeil::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QColor wash = Zk::brand();
  wash.setAlphaF(kWash);
  p.fillRect(rect(), wash);
  const double s = scale();
  const QFont font = zk_style::font(kText * s, 700);
  const QString text = L(QStringLiteral("松手即可发送"));
  const QFontMetricsF fm(font);
  // Icon, gap and text height are centred as one block, so the icon itself sits above the middle.
  const double column = kIcon * s + kGap * s + fm.height();
  const double top = (height() - column) / 2;
  paintDownload(p, QRectF((width() - kIcon * s) / 2, top, kIcon * s, kIcon * s), Qt::white);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, top + kIcon * s + kGap * s, width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop, text);
}

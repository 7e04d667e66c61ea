/*
 * Draws a shadowed disc with either an "@" or a down arrow, puts a count pill on its top edge, and
 * runs a callback on a left click. The count is held as plain state: setCount stores it and asks
 * for a repaint, and paintEvent turns it into text through chat_bits::badgeText.
 */
#include "conversation/float_jump.h"

#include <QMouseEvent>
#include <QPainter>

#include "conversation/chat_bits.h"
#include "kit/zk_style.h"

namespace {
constexpr double kSize = 46;
constexpr double kBadgeRise = 9;  // the badge stands this far above the button
}  // namespace

FloatJump::FloatJump(Icon icon, int count, std::function<void()> onTap, QWidget* parent)
    : ZkWidget(parent), icon_(icon), count_(count), onTap_(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
}

void FloatJump::setCount(int count) {
  count_ = count;
  update();
}

// The hint is larger than the disc to leave space for the shadow and the badge: 54 by 59 at scale
// 1.
QSize FloatJump::sizeHint() const { return {px(kSize + 8), px(kSize + kBadgeRise + 4)}; }

void FloatJump::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *theme();
  const double s = scale();
  const QRectF round((width() - kSize * s) / 2, kBadgeRise * s, kSize * s, kSize * s);
  // Raised: a soft shadow under the disc.
  for (int i = 3; i >= 1; --i) {
    QColor shade(0, 0, 0, 14);
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawEllipse(round.translated(0, i * s).adjusted(-i * 0.5 * s, -i * 0.5 * s, i * 0.5 * s, i * 0.5 * s));
  }
  p.setBrush(Zk::card(t));
  p.drawEllipse(round);

  const QColor ink = Zk::ink(t);
  if (icon_ == Icon::mention) {
    p.setPen(ink);
    p.setFont(zk_style::font(22 * s, 500));
    p.drawText(round, Qt::AlignCenter, QStringLiteral("@"));
  } else {
    QPen pen(ink, 2.4 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    const QPointF c = round.center();
    p.drawLine(QPointF(c.x(), c.y() - 8 * s), QPointF(c.x(), c.y() + 8 * s));
    p.drawPolyline(QPolygonF{QPointF(c.x() - 7 * s, c.y() + 1 * s), QPointF(c.x(), c.y() + 8 * s),
                             QPointF(c.x() + 7 * s, c.y() + 1 * s)});
  }

  const QString badge = chat_bits::badgeText(count_);
  // An empty badge text means no pill, so the disc and icon must be painted before this return.
  if (badge.isEmpty()) return;
  const QFont font = zk_style::font(11 * s, 600);
  const double h = 18 * s;
  // The width never falls below the height, so a single digit sits in a circle.
  const double w = std::max(h, QFontMetricsF(font).horizontalAdvance(badge) + 10 * s);
  // The pill is centred on the top edge of the disc. At scale 1 that edge is at 9 and the pill is
  // 18 high, so it spans 0 to 18; a smaller kBadgeRise would cut its top off.
  const QRectF pill(round.center().x() - w / 2, round.top() - h / 2, w, h);
  p.setPen(Qt::NoPen);
  p.setBrush(Zk::brand());
  p.drawRoundedRect(pill, h / 2, h / 2);
  p.setPen(Qt::white);
  p.setFont(font);
  p.drawText(pill, Qt::AlignCenter, badge);
}

void FloatJump::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
}

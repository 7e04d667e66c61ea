/*
 * Paints a notification card with an avatar, an elided title, up to two lines of body and a cross,
 * and sends a left click to one of two callbacks. The avatar is a child widget placed on resize;
 * everything else is drawn in paintEvent. closeRect() is shared by drawing and hit testing, so the
 * visible cross and its click area move together.
 */
#include "conversation/in_app_banner.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include "conversation/chat_bits.h"
#include "kit/zk_style.h"

namespace {
constexpr double kRadius = 20;   // the avatar's
constexpr double kPad = 12;
constexpr double kClose = 24;
constexpr double kHeight = 72;
}  // namespace

// Members are initialised in the order the class declares them, so title_ is filled before avatar_
// reads it. The title parameter has been moved from by then and must not be used in its place.
InAppBanner::InAppBanner(QString title, QString body, QString faceName, QString faceURL,
                         std::function<void()> onOpen, std::function<void()> onClose, QWidget* parent)
    : ZkWidget(parent),
      title_(std::move(title)),
      body_(std::move(body)),
      onOpen_(std::move(onOpen)),
      onClose_(std::move(onClose)),
      avatar_(new ZkAvatar(chat_bits::bannerFaceName(title_, faceName), kRadius, std::move(faceURL), {}, false, this)) {
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(px(kHeight));
}

QRect InAppBanner::closeRect() const {
  const int side = px(kClose);
  return {width() - px(kPad) - side, px(kPad), side, side};
}

void InAppBanner::resizeEvent(QResizeEvent* e) {
  ZkWidget::resizeEvent(e);
  const int d = px(kRadius * 2);
  avatar_->setGeometry(px(kPad), (height() - d) / 2, d, d);
}

void InAppBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *theme();
  const double s = scale();
  const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -2);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 26));
  p.drawRoundedRect(card.translated(0, 1.5), 14 * s, 14 * s);
  p.setBrush(Zk::card(t));
  p.drawRoundedRect(card, 14 * s, 14 * s);

  // The text column lies between the avatar and the cross. At scale 1 it starts at 12 * 2 + 20 * 2
  // = 64 and ends 12 * 2 + 24 = 48 before the right edge.
  const double left = (kPad * 2 + kRadius * 2) * s;
  const double right = width() - (kPad * 2 + kClose) * s;
  const QFont titleFont = zk_style::font(15 * s, 600);
  const QFont bodyFont = zk_style::font(13 * s);
  const QFontMetricsF tm(titleFont);
  const QFontMetricsF bm(bodyFont);
  const double textWidth = std::max(0.0, right - left);
  double y = kPad * s;
  p.setPen(Zk::ink(t));
  p.setFont(titleFont);
  p.drawText(QRectF(left, y, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             tm.elidedText(title_, Qt::ElideRight, textWidth));
  y += tm.height() + 2 * s;

  // The body: at most two lines, the second cut with an ellipsis.
  p.setPen(Zk::sub(t));
  p.setFont(bodyFont);
  QTextLayout layout(body_, bodyFont);
  layout.beginLayout();
  for (int line = 0; line < 2; ++line) {
    QTextLine l = layout.createLine();
    if (!l.isValid()) break;
    // The width has to be set before textLength() is read, because it decides where the line
    // breaks.
    l.setLineWidth(textWidth);
    // The second line takes all the remaining body rather than its own laid-out part, so that
    // elidedText has an overflow to cut. simplified() turns line breaks inside that rest into
    // single spaces.
    const QString part = body_.mid(l.textStart(), line == 1 ? -1 : l.textLength()).simplified();
    const QString shown = line == 1 ? bm.elidedText(part, Qt::ElideRight, textWidth) : part;
    p.drawText(QRectF(left, y, textWidth, bm.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    y += bm.height();
  }
  layout.endLayout();

  const QRectF x = QRectF(closeRect()).adjusted(7 * s, 7 * s, -7 * s, -7 * s);
  p.setPen(QPen(Zk::sub(t), 1.8 * s, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(x.topLeft(), x.bottomRight());
  p.drawLine(x.topRight(), x.bottomLeft());
}

void InAppBanner::mouseReleaseEvent(QMouseEvent* e) {
  // A press dragged off the card and released outside counts as no click.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  // The cross is tested first, since its area lies inside the card and would otherwise open the
  // chat.
  if (closeRect().contains(e->position().toPoint())) {
    if (onClose_) onClose_();
  } else if (onOpen_) {
    onOpen_();
  }
}

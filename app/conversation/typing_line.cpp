/*
 * Paints the typing names on one line with stepping dots after them. The timer runs between
 * showEvent and hideEvent; its ticks move dots_ on through stepDots() and ask for a repaint.
 * Painting reserves room for the tail first, draws the names into a separate image, fades that
 * image if they do not fit, then puts the tail behind them.
 */
#include "conversation/typing_line.h"

#include <QFontMetricsF>
#include <QPainter>

#include "conversation/chat_bits.h"
#include "kit/zk_style.h"

TypingLine::TypingLine(QStringList names, double fontSize, QWidget* parent)
    : ZkWidget(parent), names_(std::move(names)), fontSize_(fontSize) {
  timer_.setInterval(420);
  connect(&timer_, &QTimer::timeout, this, &TypingLine::stepDots);
}

void TypingLine::setNames(QStringList names) {
  names_ = std::move(names);
  update();
}

void TypingLine::stepDots() {
  // stepDots() is public, so it can be called while the line is hidden; dots_ then stays as it is.
  if (!isVisible()) return;
  dots_ = chat_bits::nextDots(dots_);
  update();
}

void TypingLine::showEvent(QShowEvent* e) {
  ZkWidget::showEvent(e);
  timer_.start();
}

void TypingLine::hideEvent(QHideEvent* e) {
  timer_.stop();
  ZkWidget::hideEvent(e);
}

QSize TypingLine::sizeHint() const {
  const QFontMetricsF bold(zk_style::font(fontSize_ * scale(), 600));
  const QFontMetricsF plain(zk_style::font(fontSize_ * scale()));
  const QString names = chat_bits::typingJoined(chat_bits::typingShown(names_));
  // Measured with typingTail(3) whatever dots_ holds, so the hint does not change as the dots
  // step. The + 1 makes up for the fraction int() drops: 100.6 gives 101.
  return {int(bold.horizontalAdvance(names) + plain.horizontalAdvance(chat_bits::typingTail(3))) + 1,
          px(fontSize_ * 1.2)};
}

void TypingLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QColor blue = Zk::accent(*theme());
  const QFont nameFont = zk_style::font(fontSize_ * scale(), 600);
  const QFont wordFont = zk_style::font(fontSize_ * scale());
  const QStringList shown = chat_bits::typingShown(names_);
  const QString tail = chat_bits::typingTail(dots_);
  // The tail never shrinks; the names take what is left.
  const double tailWidth = QFontMetricsF(wordFont).horizontalAdvance(tail);
  const double room = std::max(0.0, width() - tailWidth);

  // The names, with the joining word in the regular style, drawn apart so
  // the fade applies to them alone.
  double x = 0;
  // Sized in device pixels and then given the ratio, so the code below draws in the widget's
  // logical units and the text stays sharp on dense screens.
  QImage names(QSize(int(std::ceil(room)), height()) * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
  names.setDevicePixelRatio(devicePixelRatioF());
  names.fill(Qt::transparent);
  {
    QPainter n(&names);
    n.setRenderHint(QPainter::TextAntialiasing);
    n.setPen(blue);
    const QString joiner = chat_bits::typingJoined({QString(), QString()});
    // x ends as the full width of the names, which decides both the fade and the place of the
    // tail. The 1e4 wide rectangles let long names run on until the image edge cuts them.
    for (int i = 0; i < shown.size(); ++i) {
      if (i > 0) {
        n.setFont(wordFont);
        n.drawText(QRectF(x, 0, 1e4, height()), Qt::AlignVCenter | Qt::AlignLeft, joiner);
        x += QFontMetricsF(wordFont).horizontalAdvance(joiner);
      }
      n.setFont(nameFont);
      n.drawText(QRectF(x, 0, 1e4, height()), Qt::AlignVCenter | Qt::AlignLeft, shown[i]);
      x += QFontMetricsF(nameFont).horizontalAdvance(shown[i]);
    }
    if (chat_bits::typingFades(x, room)) {
      // DestinationIn keeps the drawn pixels in proportion to the gradient's alpha; its colour
      // does not matter. With a room of 200 the names are solid up to 164 and gone at 200.
      QLinearGradient fade(0, 0, room, 0);
      fade.setColorAt(0.0, Qt::black);
      fade.setColorAt(0.55, Qt::black);
      fade.setColorAt(0.82, Qt::black);
      fade.setColorAt(1.0, Qt::transparent);
      n.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      n.fillRect(QRectF(0, 0, room, height()), fade);
    }
  }
  p.drawImage(QPointF(0, 0), names);
  p.setPen(blue);
  p.setFont(wordFont);
  // With a width of 200 and a tail of 20, room is 180: names 90 wide put the tail at 90, names 250
  // wide put it at 180.
  p.drawText(QRectF(std::min(x, room), 0, tailWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, tail);
}

/*
 * Paints a column of equal rounded segments with one of them lit. The count and index are stored
 * as given; `chat_bits` turns them into the number of segments and the lit one at each paint, so
 * `setPosition` only has to store and repaint.
 */
#include "conversation/pin_meter.h"

#include <QPainter>

#include "conversation/chat_bits.h"
#include "kit/zk_style.h"

namespace {
constexpr double kWidth = 3;
constexpr double kHeight = 36;
constexpr double kGap = 2;
}  // namespace

PinMeter::PinMeter(int count, int index, QWidget* parent) : ZkWidget(parent), count_(count), index_(index) {}

void PinMeter::setPosition(int count, int index) {
  count_ = count;
  index_ = index;
  update();
}

QSize PinMeter::sizeHint() const { return {px(kWidth), px(kHeight)}; }

void PinMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = scale();
  const int n = chat_bits::meterSegments(count_);
  const int lit = chat_bits::meterLit(count_, index_);
  // The gaps are taken off before dividing, so the column fills its height exactly: three segments
  // are (36 - 4) / 3, about 10.67 units each. `n` must be at least 1.
  const double segment = (kHeight - (n - 1) * kGap) / n * s;
  QColor grey = Zk::sub(*theme());
  grey.setAlphaF(0.35);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < n; ++i) {
    const QRectF r(0, i * (segment + kGap * s), kWidth * s, segment);
    if (i == lit) {
      p.setBrush(ZkTone::blue.gradient(r));
    } else {
      p.setBrush(grey);
    }
    p.drawRoundedRect(r, kWidth * s / 2, kWidth * s / 2);
  }
}

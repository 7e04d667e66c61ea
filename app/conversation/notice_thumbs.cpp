/*
 * Shows a notice's pictures as a row of rounded squares and reports a click by the picture's
 * index. The constructor requests one image per shown square; each answer is stored in `loaded_`
 * and triggers a repaint. Size, hit test and painting all ask `chat_bits::thumbsPlan` for the
 * number of squares and so agree with one another.
 */
#include "conversation/notice_thumbs.h"

#include <QMouseEvent>
#include <QPainter>

#include "conversation/chat_bits.h"
#include "kit/net_image.h"
#include "kit/zk_style.h"

namespace {
constexpr double kSide = 64;
constexpr double kGap = 6;
constexpr double kRound = 8;
}  // namespace

NoticeThumbs::NoticeThumbs(QList<NoticeImage> pictures, std::function<void(int)> onOpen, QWidget* parent)
    : ZkWidget(parent), pictures_(std::move(pictures)), onOpen_(std::move(onOpen)) {
  const int shown = chat_bits::thumbsPlan(int(pictures_.size())).shown;
  // Sized before the first request, because the callbacks write to their slot by index.
  loaded_.resize(shown);
  for (int i = 0; i < shown; ++i) {
    // The shared image cache keeps what was shown before.
    net_image::netImageSized(pictures_[i].url, px(kSide) * 2, this, [this, i](const QImage& image) {
      loaded_[i] = image;
      update();
    });
  }
  setCursor(Qt::PointingHandCursor);
}

QSize NoticeThumbs::sizeHint() const {
  const int shown = chat_bits::thumbsPlan(int(pictures_.size())).shown;
  // Three squares need 3 * 64 + 2 * 6 = 204 units before scaling. The `max` keeps an empty strip
  // from counting a negative gap.
  return {px(shown * kSide + std::max(0, shown - 1) * kGap), px(kSide)};
}

QRectF NoticeThumbs::squareRect(int i) const {
  const double s = scale();
  return {i * (kSide + kGap) * s, 0, kSide * s, kSide * s};
}

// A point in the gap between two squares belongs to neither and gives -1.
int NoticeThumbs::indexAt(QPointF at) const {
  const int shown = chat_bits::thumbsPlan(int(pictures_.size())).shown;
  for (int i = 0; i < shown; ++i) {
    if (squareRect(i).contains(at)) return i;
  }
  return -1;
}

void NoticeThumbs::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const chat_bits::ThumbsPlan plan = chat_bits::thumbsPlan(int(pictures_.size()));
  for (int i = 0; i < plan.shown; ++i) {
    const QRectF r = squareRect(i);
    QPainterPath clip;
    clip.addRoundedRect(r, kRound * scale(), kRound * scale());
    p.save();
    p.setClipPath(clip);
    p.fillRect(r, Zk::field(*theme()));
    // Until its image has arrived, a square shows only the field colour.
    const QImage& image = loaded_.value(i);
    if (!image.isNull()) {
      // Cover the square, centred.
      const QSizeF fit = QSizeF(image.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
      p.drawImage(QRectF(r.center().x() - fit.width() / 2, r.center().y() - fit.height() / 2, fit.width(),
                         fit.height()),
                  image);
    }
    if (i == plan.shown - 1 && plan.more > 0) {
      p.fillRect(r, QColor(0, 0, 0, 140));
      p.setPen(Qt::white);
      p.setFont(zk_style::font(18 * scale(), 600));
      p.drawText(r, Qt::AlignCenter, QStringLiteral("+%1").arg(plan.more));
    }
    p.restore();
  }
}

// The square under the pointer at release decides, and the veiled last one opens its own picture.
void NoticeThumbs::mouseReleaseEvent(QMouseEvent* e) {
  const int i = indexAt(e->position());
  if (e->button() == Qt::LeftButton && i >= 0 && onOpen_) onOpen_(i);
}

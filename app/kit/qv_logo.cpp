/*
 * Paints the logo picture to fill a square, with rounded corners if asked, and a splash that
 * centres such a logo on a dark background. The logo's size hint gives its scaled side, and the
 * splash places it from that hint on every resize.
 */
#include "kit/qv_logo.h"

#include <QPainter>
#include <QPainterPath>

QvLogo::QvLogo(double side, double cornerRadius, QWidget* parent) : ZkWidget(parent), side_(side), corner_(cornerRadius) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize QvLogo::sizeHint() const { return QSize(px(side_), px(side_)); }

const QImage& QvLogo::picture() {
  // Loaded on the first call and shared by all logos afterwards.
  static const QImage image(QStringLiteral(":/assets/brand/logo.png"));
  return image;
}

void QvLogo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(0, 0, width(), height());
  if (corner_ > 0) {
    QPainterPath clip;
    clip.addRoundedRect(box, corner_ * scale(), corner_ * scale());
    p.setClipPath(clip);
  }
  const QImage& image = picture();
  if (image.isNull()) return;
  // Cover fit: fill the square, crop what overflows.
  const double k = std::max(box.width() / image.width(), box.height() / image.height());
  // A 200x100 picture in a 96x96 box gets k = 0.96 and is drawn 192x96, losing 48 at each side.
  const QSizeF drawn = QSizeF(image.size()) * k;
  p.drawImage(QRectF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                     drawn.height()),
              image);
}

QvSplash::QvSplash(QWidget* parent) : ZkWidget(parent), logo_(new QvLogo(96, 0, this)) {
  setAutoFillBackground(false);
}

void QvSplash::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(0xFF0A101A));
}

void QvSplash::resizeEvent(QResizeEvent*) { restyle(); }

void QvSplash::restyle() {
  const QSize s = logo_->sizeHint();
  logo_->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

/*
 * Shows one picture over a black page, fitted below a bar, and lets it be zoomed about a point and
 * dragged. The geometry is a chain: stage is the area under the bar, fitted the picture at zoom 1,
 * pictureRect that size times zoom_ around a centre moved by offset_. Wheel, pinch and drag change
 * zoom_ and offset_, then clamp the offset and repaint. openFace is the way in: it makes the page
 * and pushes it on the stack.
 */
#include "social/info_pages_face.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include "kit/net_image.h"
#include "kit/page_stack.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"

namespace {

constexpr double kMaxZoom = 5;
constexpr double kBackSide = 48;
constexpr double kBrokenSide = 48;

}  // namespace

FacePage::FacePage(QString url, QString name, QWidget* parent) : ZkWidget(parent), name_(std::move(name)) {
  setObjectName(QStringLiteral("facePage"));
  setAttribute(Qt::WA_AcceptTouchEvents);
  const QPointer<FacePage> self(this);
  net_image::netImageSized(
      url, 0, this,
      [self](const QImage& image) {
        if (!self) return;
        self->picture_ = image;
        // A null image also counts as a failure, so the broken mark is painted instead of an
        // endless black page.
        self->failed_ = image.isNull();
        self->update();
      },
      [self](int) {
        if (!self) return;
        self->failed_ = true;
        self->update();
      });
}

QRectF FacePage::stage() const {
  const double bar = px(info_pages_face::kBarHeight);
  return QRectF(0, bar, width(), std::max(0.0, height() - bar));
}

QRectF FacePage::fitted() const {
  const QRectF area = stage();
  if (picture_.isNull() || area.isEmpty()) return {};
  // Small pictures are scaled up too: 100 by 50 on a 400 by 600 stage becomes 400 by 200.
  const QSizeF size = QSizeF(picture_.size()).scaled(area.size(), Qt::KeepAspectRatio);
  return QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

QRectF FacePage::pictureRect() const {
  const QRectF base = fitted();
  if (base.isEmpty()) return {};
  const QPointF c = stage().center() + offset_;
  const QSizeF size = base.size() * zoom_;
  return QRectF(c - QPointF(size.width() / 2, size.height() / 2), size);
}

// With 400 units of fitted height at zoom 2 on a 600 high stage, the offset may go 100 either way.
// A side that fits gets the limit 0 and stays centred, which also keeps the bounds valid for
// std::clamp.
void FacePage::clampOffset() {
  const QRectF base = fitted();
  const QRectF area = stage();
  // A zoomed picture pans until its edge meets the page's edge.
  const double mx = std::max(0.0, (base.width() * zoom_ - area.width()) / 2);
  const double my = std::max(0.0, (base.height() * zoom_ - area.height()) / 2);
  offset_.setX(std::clamp(offset_.x(), -mx, mx));
  offset_.setY(std::clamp(offset_.y(), -my, my));
}

void FacePage::zoomBy(double factor, QPointF at) {
  if (picture_.isNull() || factor <= 0) return;
  const double next = std::clamp(zoom_ * factor, 1.0, kMaxZoom);
  // The ratio really applied, after the limits: from zoom 4 a factor of 2 stops at 5 and gives
  // 1.25, so the anchor holds at the limit too.
  const double k = next / zoom_;
  // The point under `at` stays under it.
  const QPointF c = stage().center() + offset_;
  // With the stage centre at 200, no offset, `at` 300 and k 2, the offset becomes -100: the
  // picture's centre moves to 100 and the point once 100 right of it lies 200 right, again at 300.
  // The clamp below may still shift it near an edge.
  offset_ = at - (at - c) * k - stage().center();
  zoom_ = next;
  if (zoom_ <= 1.0) offset_ = {};
  clampOffset();
  update();
}

void FacePage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.fillRect(rect(), Qt::black);
  if (!picture_.isNull()) {
    p.save();
    p.setClipRect(stage());
    p.drawImage(pictureRect(), picture_);
    p.restore();
  } else if (failed_) {
    const double side = px(kBrokenSide);
    QColor mark(Qt::white);
    mark.setAlphaF(0.54);
    zk_icons::paint(p, zk_icons::Icon::brokenImage,
                    QRectF(stage().center() - QPointF(side / 2, side / 2), QSizeF(side, side)), mark);
  }
  // The bar: black, the back arrow and the name in white.
  const double bar = px(info_pages_face::kBarHeight);
  p.fillRect(QRectF(0, 0, width(), bar), Qt::black);
  const double icon = px(24);
  zk_icons::paint(p, zk_icons::Icon::back, QRectF((px(kBackSide) - icon) / 2, (bar - icon) / 2, icon, icon),
                  Qt::white);
  const QFont f = zk_style::font(17 * scale(), 600);
  p.setFont(f);
  p.setPen(Qt::white);
  // The back button's width is kept free on both sides, so the name is centred on the page and not
  // on what is left beside the arrow.
  const QRectF title(px(kBackSide) + px(4), 0, std::max(0.0, double(width() - 2 * px(kBackSide) - px(8))), bar);
  p.drawText(title, Qt::AlignCenter | Qt::TextSingleLine,
             QFontMetricsF(f).elidedText(name_, Qt::ElideRight, title.width()));
}

void FacePage::wheelEvent(QWheelEvent* e) {
  const double steps = e->angleDelta().y() / 120.0;
  if (steps != 0) zoomBy(std::pow(1.2, steps), e->position());
  e->accept();
}

void FacePage::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (e->position().y() < px(info_pages_face::kBarHeight) && e->position().x() < px(kBackSide)) {
    PageStack::closePage(this);
    return;
  }
  if (zoom_ > 1.0) dragFrom_ = e->position();
}

void FacePage::mouseMoveEvent(QMouseEvent* e) {
  if (!dragFrom_) return;
  offset_ += e->position() - *dragFrom_;
  dragFrom_ = e->position();
  clampOffset();
  update();
}

void FacePage::mouseReleaseEvent(QMouseEvent*) { dragFrom_.reset(); }

bool FacePage::event(QEvent* e) {
  if (e->type() == QEvent::NativeGesture) {
    auto* g = static_cast<QNativeGestureEvent*>(e);
    if (g->gestureType() == Qt::ZoomNativeGesture) {
      // The gesture reports growth, not a factor: 0.1 means 1.1 times.
      zoomBy(1.0 + g->value(), g->position());
      return true;
    }
  }
  return ZkWidget::event(e);
}

namespace info_pages_face {

FacePage* openFace(QWidget* context, const QString& url, const QString& name) {
  const QString trimmed = url.trimmed();
  if (!context || !trimmed.startsWith(QLatin1String("http"))) return nullptr;
  // The stack is found before the page is made, so no page is left without an owner when there is
  // none.
  PageStack* stack = PageStack::of(context);
  if (!stack) return nullptr;
  auto* page = new FacePage(trimmed, name);
  stack->show(page, {QStringLiteral("face")});
  return page;
}

}  // namespace info_pages_face

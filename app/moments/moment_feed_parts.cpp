/*
 * Small painted widgets for the feed, and the object that turns wheel events at a list's top into
 * a refresh. MomentPull watches the area and its viewport through an event filter, adds up the
 * upward distance in pull(), and hands over to run(), which shows a MomentRing until the refresh
 * ends. The widgets paint themselves from the current theme at each paint, so they hold no theme
 * colours of their own.
 */
#include "moments/moment_feed_parts.h"

#include <algorithm>
#include <cmath>

#include <QAbstractScrollArea>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "kit/app_theme.h"
#include "kit/zk_style.h"

MomentRing::MomentRing(int side, QColor color, QWidget* parent)
    : ZkWidget(parent), side_(side), color_(std::move(color)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(side_, side_);
  spin_.setInterval(50);
  connect(&spin_, &QTimer::timeout, this, [this] {
    // 24 steps of 15 degrees at 50 ms each make one turn in 1.2 seconds.
    turn_ = (turn_ + 1) % 24;
    update();
  });
}

void MomentRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = color_.isValid() ? color_ : Zk::accent(*app_theme::currentTheme());
  const double stroke = std::max(2.0, side_ / 10.0);
  // Drawn inside by a full stroke, since the pen spreads half its width to either side of the arc.
  const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
  p.setPen(QPen(c, stroke, Qt::SolidLine, Qt::RoundCap));
  // QPainter counts angles in sixteenths of a degree, anticlockwise; the minus makes the ring turn
  // clockwise. The arc covers 270 degrees and leaves a quarter open.
  p.drawArc(box, -turn_ * 15 * 16, 270 * 16);
}

void MomentRing::showEvent(QShowEvent*) { spin_.start(); }
void MomentRing::hideEvent(QHideEvent*) { spin_.stop(); }

MomentIconButton::MomentIconButton(zk_icons::Icon icon, QColor color, QWidget* parent)
    : QToolButton(parent), icon_(icon), color_(std::move(color)) {
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

void MomentIconButton::setCount(int count) {
  // A negative count is taken as 0, which clears both the text and the badge.
  count_ = std::max(0, count);
  // The text is what assistive tools read; the badge is painted.
  setText(count_ > 0 ? QString::number(count_) : QString());
  update();
}

// The base class is not called, so the text set by setCount() is never drawn as a label.
void MomentIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *app_theme::currentTheme();
  if (underMouse()) {
    p.setPen(Qt::NoPen);
    p.setBrush(color_.isValid() ? QColor(255, 255, 255, 40) : Zk::hover(t));
    p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
  }
  const QRectF box(width() / 2.0 - 11, height() / 2.0 - 11, 22, 22);
  zk_icons::paint(p, icon_, box, color_.isValid() ? color_ : Zk::sub(t));
  if (count_ <= 0) return;
  const QString shown = count_ > 99 ? QStringLiteral("99+") : QString::number(count_);
  QFont f = zk_style::font(10, 700);
  p.setFont(f);
  // At least as wide as it is high, so a single digit sits in a circle and "99+" stretches it to a
  // pill.
  const double w = std::max(16.0, QFontMetricsF(f).horizontalAdvance(shown) + 8);
  const QRectF badge(box.right() - w / 2 - 1, box.top() - 5, w, 16);
  p.setPen(Qt::NoPen);
  p.setBrush(Zk::danger());
  p.drawRoundedRect(badge, 8, 8);
  p.setPen(Qt::white);
  p.drawText(badge, Qt::AlignCenter, shown);
}

MomentBandedFace::MomentBandedFace(const QString& name, double radius, const QString& face, double band, Band colour,
                                   QWidget* parent)
    : ZkWidget(parent), avatar_(new ZkAvatar(name, radius, face, std::nullopt, false, this)), band_(band), colour_(colour) {
  // Lets mouse events through to this widget, so the face and its band act as one.
  avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize MomentBandedFace::sizeHint() const {
  const QSize inner = avatar_->sizeHint();
  const int b = px(band_);
  return {inner.width() + 2 * b, inner.height() + 2 * b};
}

// The avatar keeps its own preferred size and is centred; whatever is left around it shows the
// ellipse as the band.
void MomentBandedFace::resizeEvent(QResizeEvent*) {
  const QSize inner = avatar_->sizeHint();
  avatar_->setGeometry((width() - inner.width()) / 2, (height() - inner.height()) / 2, inner.width(),
                       inner.height());
}

void MomentBandedFace::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *app_theme::currentTheme();
  p.setPen(Qt::NoPen);
  p.setBrush(colour_ == Band::page ? Zk::page(t) : Zk::surface(t));
  p.drawEllipse(QRectF(rect()));
}

// This object and the ring are both children of the area and are deleted with it.
MomentPull::MomentPull(QAbstractScrollArea* area, std::function<QCoro::Task<void>()> refresh)
    : QObject(area), area_(area), refresh_(std::move(refresh)), ring_(new MomentRing(28, {}, area)) {
  ring_->hide();
  reset_.setSingleShot(true);
  reset_.setInterval(400);
  connect(&reset_, &QTimer::timeout, this, [this] {
    pulled_ = 0;
    // A pause during a refresh clears the distance only; run() hides the ring when the refresh
    // ends.
    if (!refreshing_) ring_->hide();
  });
  // Kept so that eventFilter() can compare pointers without asking the area for its viewport.
  viewport_ = area_->viewport();
  viewport_->installEventFilter(this);
  area_->installEventFilter(this);
}

MomentPull::~MomentPull() = default;

void MomentPull::place() {
  ring_->move((area_->width() - ring_->width()) / 2, 12);
  ring_->raise();
}

// Each turn restarts the 400 ms pause. One wheel notch counts 72 pixels, so the first notch shows
// the ring and the second, at 144, passes kFire and refreshes.
void MomentPull::pull(double dy) {
  if (refreshing_ || dy <= 0) return;
  pulled_ += dy;
  reset_.start();
  place();
  ring_->show();
  if (pulled_ >= kFire) {
    pulled_ = 0;
    run();
  }
}

QCoro::Task<void> MomentPull::run() {
  if (refreshing_ || !refresh_) co_return;
  QPointer<MomentPull> self(this);
  // Set before the wait, so that further pulls are turned away by pull() until the refresh is
  // over.
  refreshing_ = true;
  place();
  ring_->show();
  // The list's own refresh owns its request; this only waits for its end.
  co_await refresh_();
  // The area may have been destroyed during the wait, and this object with it.
  if (!self) co_return;
  refreshing_ = false;
  ring_->hide();
}

bool MomentPull::eventFilter(QObject* watched, QEvent* e) {
  // Only the type and the watched object are looked at before it is known
  // to matter: the area's own ending sends events too.
  if (e->type() == QEvent::Resize && watched == area_) place();
  if (e->type() != QEvent::Wheel || watched != viewport_) return false;
  auto* wheel = static_cast<QWheelEvent*>(e);
  if (wheel->modifiers() & Qt::ControlModifier) return false;
  // Pixel deltas are taken as they are; otherwise a notch of 120 units becomes 3 lines of 24
  // pixels, 72 in all.
  const double dy =
      !wheel->pixelDelta().isNull() ? wheel->pixelDelta().y() : wheel->angleDelta().y() / 120.0 * 3 * 24;
  // A turn downwards, or one made away from the top, drops the distance gathered so far and leaves
  // the event to the area's normal scrolling.
  if (dy <= 0 || area_->verticalScrollBar()->value() > area_->verticalScrollBar()->minimum()) {
    pulled_ = 0;
    return false;
  }
  pull(dy);
  // Taken here, so the area does not handle the same turn as well.
  return true;
}

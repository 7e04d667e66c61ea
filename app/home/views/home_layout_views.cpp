/*
 * Shows the home window's routes as frames on two page stacks and animates the changes between
 * them. Input, resize and restyle all run through HomeLayout::relayout, which computes the plan,
 * lets host match each stack against its routes, and then sets the geometry. A frame wraps a view
 * the caller hands in: a plain base, a fading pane in two panes, or a sliding layer in one. Views
 * move to a hidden parking widget before their frame is closed, so closing a frame does not take
 * the view with it. Gestures on the grip, the swipe strip and the back button reach the owner
 * through callbacks.
 */
#include "home/views/home_layout_views.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <qcoro/qcorotask.h>

#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "home/session/home_routes.h"

namespace {

double easeOutCubic(double t) { return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t); }
double easeInCubic(double t) { return QEasingCurve(QEasingCurve::InCubic).valueForProgress(t); }

// Reports the detail page's close once, after the frame that closed it;
// nothing once the detail is gone.
QCoro::Task<void> reportClose(QPointer<SettingsDetail> detail, QCoro::Task<std::any> closing,
                              std::function<void(std::any)> onClose) {
  std::any result = co_await std::move(closing);
  // The detail can be destroyed while the page is open, so it is checked after the wait. As the
  // timer's context object it also cancels the queued call if it goes before the event loop gets
  // there, which matters because the callback uses the detail itself.
  if (!detail) co_return;
  QTimer::singleShot(0, detail, [onClose = std::move(onClose), result = std::move(result)] {
    if (onClose) onClose(result);
  });
}

QWidget* plainBox(QWidget* parent, const char* name) {
  auto* w = new QWidget(parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// Puts `child` into `box`, filling it.
void fill(QWidget* box, QWidget* child) {
  if (!child) return;
  // Reparenting hides a widget, so a view already in the box is left where it is instead of being
  // hidden and shown again on each layout.
  if (child->parentWidget() != box) child->setParent(box);
  child->setGeometry(box->rect());
  child->show();
}

}  // namespace

// ------------------------------------------------------------ SplitGrip

SplitGrip::SplitGrip(std::function<void(double)> onDrag, std::function<void()> onEnd, QWidget* parent)
    : QWidget(parent), onDrag_(std::move(onDrag)), onEnd_(std::move(onEnd)) {
  setObjectName(QStringLiteral("splitGrip"));
  setCursor(Qt::SplitHCursor);
  setAttribute(Qt::WA_NoSystemBackground);
}

void SplitGrip::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  lastX_ = e->globalPosition().x();
  moved_ = false;
  e->accept();
}

void SplitGrip::mouseMoveEvent(QMouseEvent* e) {
  if (!lastX_) return;
  const double x = e->globalPosition().x();
  // Each step is measured from the last reported position, in global coordinates, because the grip
  // itself moves as the list width changes. Dividing by the scale gives logical pixels: at a scale
  // of 2, a move of 10 reports 5.
  const double dx = (x - *lastX_) / app_theme::appDeskScale().value();
  if (dx == 0) return;
  lastX_ = x;
  moved_ = true;
  if (onDrag_) onDrag_(dx);
}

void SplitGrip::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) finish();
}

// Going to one pane hides the grip, possibly in the middle of a drag. The drag ends here then, so
// the owner still hears of its end without a release.
void SplitGrip::hideEvent(QHideEvent*) { finish(); }

void SplitGrip::finish() {
  // The state is cleared before the callback runs. If the callback leads to the grip being hidden,
  // finish runs again, finds nothing moved and does not report a second end.
  const bool moved = moved_;
  lastX_.reset();
  moved_ = false;
  if (moved && onEnd_) onEnd_();
}

// ------------------------------------------------------------ SettingsDetail

SettingsDetail::SettingsDetail(QWidget* child, std::function<void(std::any)> onClose, QWidget* parent)
    : ZkWidget(parent), stack_(new PageStack(this)), child_(child), onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("settingsDetail"));
  auto* base = new QWidget;
  base->setObjectName(QStringLiteral("detailBase"));
  stack_->replaceAll(base, {QStringLiteral("/base")});
  if (!child) return;
  auto closing = stack_->push(child, {QStringLiteral("/page")});
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
  // handle. closed_ is set before the callback, so closed() is already true when the owner hears
  // the result.
  reportClose(this, std::move(closing), [this](std::any result) {
    if (closed_) return;
    closed_ = true;
    if (onClose_) onClose_(std::move(result));
  });
}

void SettingsDetail::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::surface(*theme()));
}

void SettingsDetail::resizeEvent(QResizeEvent*) { stack_->setGeometry(rect()); }

bool SettingsDetail::focusNextPrevChild(bool next) {
  // The focus chain runs through the whole window; only this pane's own
  // controls take part, so Tab wraps at the pane's edges.
  QWidget* from = QApplication::focusWidget();
  // Without focus inside the pane the walk starts from the pane itself. The focus chain is a ring,
  // so coming back to the starting widget means that no other control qualifies.
  if (!from || !isAncestorOf(from)) from = this;
  for (QWidget* w = next ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
       w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
    if (!isAncestorOf(w) || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
    w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  // True even when nothing was found: the focus stays put, and Tab is not passed on to the rest of
  // the window.
  return true;
}

// ------------------------------------------------------------ RightPane

namespace {
constexpr int kRightChangeMs = 260;
constexpr double kRightTravel = 0.06;
}  // namespace

RightPane::RightPane(QWidget* parent) : ZkWidget(parent), anim_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("rightPane"));
  anim_->setStartValue(0.0);
  anim_->setEndValue(1.0);
  anim_->setDuration(kRightChangeMs);
  connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    t_ = v.toDouble();
    place();
    update();
  });
  // At rest the content needs neither the fade effect nor the old picture. Removing the effect
  // makes the content paint directly again, and dropping the picture frees its memory.
  connect(anim_, &QVariantAnimation::finished, this, [this] {
    t_ = 1;
    leaving_ = QPixmap();
    if (content_) content_->setGraphicsEffect(nullptr);
    place();
    update();
  });
}

bool RightPane::animating() const { return anim_->state() == QAbstractAnimation::Running; }

void RightPane::setContent(QWidget* content, const QString& identity) {
  // Only a visible, sized pane that already had content can animate, since a picture of the old
  // content is needed. In the other cases the new content simply appears in place.
  const bool changed = identity != identity_ && content_ && isVisible() && !size().isEmpty();
  // The picture has to be taken before the old content is hidden below. Hiding applies only while
  // the old content is still this pane's child; a view that has moved to another parent is left
  // alone.
  if (changed) leaving_ = content_->grab();
  if (content_ && content_ != content && content_->parentWidget() == this) {
    content_->setGraphicsEffect(nullptr);
    content_->hide();
  }
  content_ = content;
  identity_ = identity;
  if (content) {
    if (content->parentWidget() != this) content->setParent(this);
    content->show();
  }
  if (changed && content) {
    enterOver(leaving_);
    return;
  }
  if (!animating()) t_ = 1;
  place();
  update();
}

// Used by setContent when one frame changes its identity, and by HomeLayout::host when the top
// frame itself is new and the picture comes from the frame it replaced.
void RightPane::enterOver(const QPixmap& leaving) {
  if (!content_) return;
  leaving_ = leaving;
  // The effect starts fully transparent, so the new content does not flash at full strength before
  // the first animation step.
  auto* fade = new QGraphicsOpacityEffect(content_);
  fade->setOpacity(0);
  content_->setGraphicsEffect(fade);
  anim_->stop();
  t_ = 0;
  anim_->start();
  place();
  update();
}

void RightPane::place() {
  if (!content_) return;
  // In a pane 500 wide the content starts 30 pixels to the right. Halfway through, easeOutCubic
  // gives 0.875, which leaves 4 pixels of travel and an opacity of 0.875.
  const int travel = static_cast<int>(std::lround((1 - easeOutCubic(t_)) * kRightTravel * width()));
  content_->setGeometry(rect().translated(travel, 0));
  if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(content_->graphicsEffect())) fade->setOpacity(easeOutCubic(t_));
}

void RightPane::resizeEvent(QResizeEvent*) { place(); }

void RightPane::paintEvent(QPaintEvent*) {
  if (leaving_.isNull() || t_ >= 1) return;
  QPainter p(this);
  // The picture is painted by the pane itself and so lies beneath the content, which is a child
  // widget. Halfway through, easeInCubic gives 0.125: the picture has covered an eighth of its
  // travel and is still 0.875 opaque.
  const double out = easeInCubic(t_);
  p.setOpacity(1 - out);
  p.drawPixmap(QPointF(out * kRightTravel * width(), 0), leaving_);
}

// ------------------------------------------------------------ ChatSlide

namespace {
constexpr int kSlideMs = 280;
constexpr int kReturnMs = 180;
constexpr int kPushInMs = 300;
constexpr double kStrip = 44;
constexpr double kKeepShown = 0.72;
constexpr double kFling = 700;  // logical px/s
constexpr double kShadowBlur = 16;
}  // namespace

ChatSlide::ChatSlide(std::function<void()> onClose, QWidget* parent)
    : ZkWidget(parent),
      onClose_(std::move(onClose)),
      strip_(new QWidget(this)),
      slide_(new QVariantAnimation(this)),
      push_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("chatSlide"));
  strip_->setObjectName(QStringLiteral("swipeStrip"));
  strip_->setAttribute(Qt::WA_NoSystemBackground);
  strip_->installEventFilter(this);
  hide();
  connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shown_ = v.toDouble();
    place();
  });
  // The layer hides only when it is closed and fully out. One that was reopened on its way out
  // finishes with open_ set and stays visible.
  connect(slide_, &QVariantAnimation::finished, this, [this] {
    if (!open_ && shown_ <= 0) hide();
  });
  push_->setStartValue(0.0);
  push_->setEndValue(1.0);
  push_->setDuration(kPushInMs);
  push_->setEasingCurve(QEasingCurve::OutCubic);
  connect(push_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    pushIn_ = v.toDouble();
    place();
    update();
  });
  connect(push_, &QVariantAnimation::finished, this, [this] {
    pushIn_ = 1;
    under_ = QPixmap();
    place();
    update();
  });
}

void ChatSlide::setOpen(bool open) {
  // A layer built open shows at once, without sliding in.
  const bool first = !built_;
  // Set on the first call even when that call changes nothing. HomeLayout::frameFor relies on
  // this: calling setOpen(false) first uses up the immediate opening, so the setOpen(true) after
  // it slides in.
  built_ = true;
  if (open == open_) return;
  open_ = open;
  if (open) {
    show();
    raise();
  }
  if (first && open) {
    slide_->stop();
    shown_ = 1;
    place();
    return;
  }
  animateTo(open ? 1 : 0, kSlideMs, false);
}

void ChatSlide::setPage(QWidget* page, int identity) {
  // A new page slides over the old one only while the layer is open and on screen. The picture is
  // taken before the old page is hidden, since it stands in for that page until the push ends.
  const bool pushIn = identity != identity_ && page_ && open_ && shown_ > 0 && isVisible();
  if (pushIn) under_ = page_->grab();
  if (page_ && page_ != page && page_->parentWidget() == this) page_->hide();
  page_ = page;
  identity_ = identity;
  if (page) {
    if (page->parentWidget() != this) page->setParent(this);
    page->show();
    // A page that has just become a child lies on top of its siblings. Without raising the strip,
    // the page would cover it and take the drags meant for it.
    strip_->raise();
  }
  if (pushIn) {
    pushIn_ = 0;
    push_->stop();
    push_->start();
  }
  place();
  update();
}

// Opening and closing move at the slide's own pace, so a reversal goes on
// from where it is; a return after a drag takes its full time, eased.
void ChatSlide::animateTo(double target, int ms, bool returning) {
  const double from = shown_;
  slide_->stop();
  // With no distance left, no animation runs and no finished signal will come, so a closed layer
  // has to be hidden here.
  if (from == target) {
    if (!open_ && target <= 0) hide();
    place();
    return;
  }
  // A finished animation reports its new end value at once; the slide
  // stays where it is until the new run starts.
  slide_->setStartValue(from);
  slide_->setEndValue(target);
  shown_ = from;
  // A slide over part of the way takes that part of the time, which keeps the speed constant:
  // reopening from 0.4 covers 0.6 and lasts 168 of the 280 ms. A return after a drag uses its full
  // time however short the way.
  const double share = returning ? 1.0 : std::abs(target - from);
  slide_->setDuration(std::max(1, static_cast<int>(std::lround(ms * share))));
  slide_->setEasingCurve(returning ? zk_style::zkCurve(zk_style::ZkCurve::easeOutCubic)
                                   : QEasingCurve(QEasingCurve::Linear));
  slide_->start();
}

void ChatSlide::place() {
  // The layer widget keeps its place and only the page and strip move, so what lies beneath shows
  // through on the left. Two offsets add up: with a width of 400, shown_ at 0.75 gives 100 and
  // pushIn_ at 0.5 gives 200, so the page starts at 300.
  const int slideX = static_cast<int>(std::lround((1 - shown_) * width()));
  const int pushX = static_cast<int>(std::lround((1 - pushIn_) * width()));
  if (page_) page_->setGeometry(rect().translated(slideX + pushX, 0));
  strip_->setGeometry(slideX + pushX, 0, px(kStrip), height());
  update();
}

void ChatSlide::resizeEvent(QResizeEvent*) { place(); }

void ChatSlide::paintEvent(QPaintEvent*) {
  if (under_.isNull() || pushIn_ >= 1) return;
  QPainter p(this);
  // The old page's picture follows the layer's slide but not the push, so it keeps still under the
  // new page unless the layer itself is moving.
  const int slideX = static_cast<int>(std::lround((1 - shown_) * width()));
  p.drawPixmap(slideX, 0, under_);
  // The soft shadow to the left of the page sliding in.
  const double edge = slideX + (1 - pushIn_) * width();
  const double blur = kShadowBlur * scale();
  QLinearGradient shade(QPointF(edge - blur, 0), QPointF(edge, 0));
  shade.setColorAt(0, QColor(0, 0, 0, 0));
  shade.setColorAt(1, QColor(0, 0, 0, 51));
  p.fillRect(QRectF(edge - blur, 0, blur, height()), shade);
}

void ChatSlide::release(double velocity) {
  // The gesture's state is cleared before the owner is called. Velocity counts to the right only:
  // at 0.8 shown, 900 closes the layer, while a fling to the left of any speed returns it.
  dragFrom_.reset();
  scrollTravel_ = 0;
  if (shown_ < kKeepShown || velocity > kFling) {
    if (onClose_) onClose_();
    // The owner closes the layer; a layer nobody closes returns.
    if (open_) animateTo(1, kReturnMs, true);
    return;
  }
  animateTo(1, kReturnMs, true);
}

bool ChatSlide::eventFilter(QObject* watched, QEvent* e) {
  if (watched != strip_) return false;
  const double s = scale();
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() != Qt::LeftButton) return false;
      dragFrom_ = me->globalPosition().x();
      dragStartShown_ = shown_;
      lastX_ = *dragFrom_;
      lastT_ = me->timestamp();
      velocity_ = 0;
      // The press takes over a running slide where it stands. dragStartShown_ holds that position,
      // and the drag is measured from there.
      slide_->stop();
      return true;
    }
    case QEvent::MouseMove: {
      if (!dragFrom_) return false;
      auto* me = static_cast<QMouseEvent*>(e);
      const double x = me->globalPosition().x();
      // Event times, not the clock: what counts is how the hand moved.
      const double dt = std::max<qint64>(1, static_cast<qint64>(me->timestamp() - lastT_)) / 1000.0;
      // The interval is at least 1 ms, so two moves with the same timestamp do not divide by zero.
      // At a scale of 1, 12 pixels in 16 ms make 750 logical pixels a second, enough for a fling.
      velocity_ = (x - lastX_) / s / dt;
      lastX_ = x;
      lastT_ = me->timestamp();
      // Computed from the drag's start and not step by step, so rounding and clamping do not add
      // up and the page stays under the hand. In a layer 400 wide, 100 pixels to the right of a
      // fully shown start give 0.75.
      shown_ = std::clamp(dragStartShown_ - (x - *dragFrom_) / std::max(1, width()), 0.0, 1.0);
      place();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      if (!dragFrom_) return false;
      auto* me = static_cast<QMouseEvent*>(e);
      const bool moved = std::abs(me->globalPosition().x() - *dragFrom_) >= 1;
      if (!moved && page_) {
        // A click on the strip belongs to what lies beneath it.
        dragFrom_.reset();
        const QPoint at = page_->mapFromGlobal(me->globalPosition().toPoint());
        // The page is asked, not the layer, whose topmost child at this point is the strip itself.
        // Where the page has no child, it takes the click itself.
        QWidget* target = page_->childAt(at);
        if (!target) target = page_;
        const QPointF local = target->mapFromGlobal(me->globalPosition());
        QMouseEvent press(QEvent::MouseButtonPress, local, me->globalPosition(), Qt::LeftButton, Qt::LeftButton,
                          me->modifiers());
        QMouseEvent up(QEvent::MouseButtonRelease, local, me->globalPosition(), Qt::LeftButton, Qt::NoButton,
                       me->modifiers());
        QCoreApplication::sendEvent(target, &press);
        QCoreApplication::sendEvent(target, &up);
        return true;
      }
      // A hand that rested before letting go flings nothing.
      release(me->timestamp() - lastT_ > 100 ? 0 : velocity_);
      return true;
    }
    case QEvent::Wheel: {
      auto* we = static_cast<QWheelEvent*>(e);
      // Devices without pixel deltas report eighths of a degree, so a usual wheel notch of 120
      // counts as 15 pixels here.
      const QPoint delta = we->pixelDelta().isNull() ? we->angleDelta() / 8 : we->pixelDelta();
      // Mostly vertical scrolling is not consumed. The end of a scroll is let past this test
      // because it can carry a zero delta, and missing it would leave the layer where the scroll
      // had brought it.
      if (std::abs(delta.x()) <= std::abs(delta.y()) && we->phase() != Qt::ScrollEnd) return false;
      if (we->phase() == Qt::ScrollBegin || (scrollTravel_ == 0 && !dragFrom_)) {
        dragStartShown_ = shown_;
        slide_->stop();
      }
      scrollTravel_ += delta.x();
      shown_ = std::clamp(dragStartShown_ - scrollTravel_ / std::max(1, width()), 0.0, 1.0);
      place();
      // Events without a phase have no end to wait for, so each is a whole gesture and is settled
      // at once. With release zeroing scrollTravel_, the next one starts afresh from the position
      // it finds.
      if (we->phase() == Qt::ScrollEnd || we->phase() == Qt::NoScrollPhase) release(0);
      return true;
    }
    default:
      return false;
  }
}

// ------------------------------------------------------------ HomeLayout

namespace {

// A pane's first route: its view filling the frame, nothing more.
class BaseFrame : public QWidget {
 public:
  explicit BaseFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("baseFrame"));
    hide();
  }
  void setContent(QWidget* view) {
    if (content_ && content_ != view && content_->parentWidget() == this) content_->hide();
    content_ = view;
    fill(this, view);
  }
  QWidget* content() const { return content_; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (content_) content_->setGeometry(rect());
  }

 private:
  QPointer<QWidget> content_;
};

// The picture of a one-pane route that went, sliding out the rest of the
// way from where it was; it takes no input and goes when it is out.
class SlideOut : public QWidget {
 public:
  SlideOut(QPixmap picture, double shown, QWidget* parent)
      : QWidget(parent), picture_(std::move(picture)), anim_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("slideOut"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    shown_ = shown;
    anim_->setStartValue(shown);
    anim_->setEndValue(0.0);
    // Keeps the pace of ChatSlide's own closing: a route half shown takes 140 of the 280 ms to
    // leave.
    anim_->setDuration(std::max(1, static_cast<int>(std::lround(kSlideMs * shown))));
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      shown_ = v.toDouble();
      update();
    });
    connect(anim_, &QVariantAnimation::finished, this, [this] {
      hide();
      // Deletion waits for the event loop, because this runs inside a signal of anim_, which is a
      // child of this widget.
      deleteLater();
    });
    anim_->start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(static_cast<int>(std::lround((1 - shown_) * width())), 0, picture_);
  }

 private:
  QPixmap picture_;
  double shown_ = 1;
  QVariantAnimation* anim_;
};

QWidget* contentOf(QWidget* frame) {
  if (auto* base = dynamic_cast<BaseFrame*>(frame)) return base->content();
  if (auto* pane = dynamic_cast<RightPane*>(frame)) return pane->content();
  if (auto* slide = dynamic_cast<ChatSlide*>(frame)) return slide->page();
  return nullptr;
}

}  // namespace

HomeLayout::HomeLayout(HomeLayoutCallbacks callbacks, QWidget* parent)
    : ZkWidget(parent),
      cb_(std::move(callbacks)),
      left_(new PageStack(this)),
      right_(new PageStack(this)),
      grip_(new SplitGrip([this](double dx) {
        if (cb_.onGripDrag) cb_.onGripDrag(dx);
      }, [this] {
        if (cb_.onGripEnd) cb_.onGripEnd();
      }, this)),
      parking_(plainBox(this, "parking")) {
  setObjectName(QStringLiteral("homeLayout"));
  left_->setObjectName(QStringLiteral("leftStack"));
  right_->setObjectName(QStringLiteral("rightStack"));
  parking_->hide();
  // Installed on the application because mouse and key events go to the widget under the pointer
  // or with the focus, not to this one. The destructor takes the filter out again.
  qApp->installEventFilter(this);
}

HomeLayout::~HomeLayout() {
  qApp->removeEventFilter(this);
  // The views are the caller's: they leave before the stacks end their frames.
  for (const QList<Hosted>* hosted : {&leftHosted_, &rightHosted_})
    for (const Hosted& h : *hosted) park(h.frame);
}

void HomeLayout::setInput(HomeLayoutInput input) {
  in_ = std::move(input);
  relayout();
}

void HomeLayout::restyle() {
  relayout();
  update();
}

void HomeLayout::resizeEvent(QResizeEvent*) { relayout(); }

RightPane* HomeLayout::rightPane() const {
  return plan_.pane.split && !rightHosted_.isEmpty() ? dynamic_cast<RightPane*>(rightHosted_.last().frame.data())
                                                     : nullptr;
}

ChatSlide* HomeLayout::chatLayer() const {
  return !plan_.pane.split && !rightHosted_.isEmpty() ? dynamic_cast<ChatSlide*>(rightHosted_.last().frame.data())
                                                      : nullptr;
}

ChatSlide* HomeLayout::groupsLayer() const {
  return !plan_.pane.split && !leftHosted_.isEmpty() ? dynamic_cast<ChatSlide*>(leftHosted_.last().frame.data())
                                                     : nullptr;
}

void HomeLayout::park(QWidget* frame) {
  QWidget* view = frame ? contentOf(frame) : nullptr;
  // A view that another frame has already taken over is no longer this frame's to move. Parking it
  // would pull it off the screen there.
  if (!view || view->parentWidget() != frame) return;
  // A pane closed in mid-fade leaves its opacity effect on the view. Cleared here, the view does
  // not turn up half transparent in its next frame.
  view->setGraphicsEffect(nullptr);
  view->hide();
  view->setParent(parking_);
}

// The list's first route fills its pane; two panes fade the right one's
// routes in; one pane slides every route above a stack's first.
QWidget* HomeLayout::frameFor(PageStack* stack, const HomeLayoutInput::Route& route, bool left, bool base,
                              bool animate) {
  // Made in the stack's window, so a view that takes the keyboard when it
  // first shows takes it there.
  const bool split = plan_.pane.split;
  if (base && left) {
    auto* base = new BaseFrame(stack);
    base->setContent(route.view);
    return base;
  }
  if (split) {
    auto* pane = new RightPane(stack);
    pane->hide();
    pane->setContent(route.view, route.identity);
    return pane;
  }
  auto* slide = new ChatSlide([this, left] {
    const auto& swiped = left ? cb_.onSwipeLeft : cb_.onSwipeRight;
    if (swiped) swiped();
  }, stack);
  // The page goes in before the layer opens, so the slide has something to show. With no earlier
  // page, this first call starts no push.
  slide->setPage(route.view, route.turn);
  // A route there when the window was built shows at once; a later one
  // slides in.
  if (animate) slide->setOpen(false);
  slide->setOpen(true);
  return slide;
}

// Keeps the routes whose identities stay, ends the ones above the first
// change and puts the new ones on top.
void HomeLayout::host(PageStack* stack, QList<Hosted>& hosted, const QList<HomeLayoutInput::Route>& routes,
                      bool left) {
  // A route framed for the other layout is framed anew.
  const QString mode = plan_.pane.split ? QStringLiteral("|two") : QStringLiteral("|one");
  // The mode is part of the key, so identity "a" becomes "a|two" or "a|one" and stops matching
  // when the layout switches. The left stack's first route goes without it, because its BaseFrame
  // serves both layouts and survives the switch.
  auto key = [&](qsizetype i) { return i == 0 && left ? routes.at(i).identity : routes.at(i).identity + mode; };
  // With a, b, c hosted and a, x, c wanted, one route is kept: b and c are closed, then x and a
  // newly framed c go on top. A frame that has been destroyed meanwhile also ends the match.
  qsizetype keep = 0;
  while (keep < hosted.size() && keep < routes.size() && hosted.at(keep).frame && hosted.at(keep).identity == key(keep))
    ++keep;
  // Two panes bring a new top of the right stack in over a picture of the
  // one it replaces.
  QPixmap leaving;
  const bool split = plan_.pane.split;
  const bool topChanges = keep < hosted.size() || keep < routes.size();
  if (!left && split && topChanges && !hosted.isEmpty() && hosted.last().frame && hosted.last().frame->isVisible() &&
      !hosted.last().frame->size().isEmpty())
    leaving = hosted.last().frame->grab();
  while (hosted.size() > keep) {
    const Hosted gone = hosted.takeLast();
    // A route closed in the layout it was framed for slides out.
    auto* slide = dynamic_cast<ChatSlide*>(gone.frame.data());
    // framedSplit_ still holds the previous layout's mode here. When the window goes from one pane
    // to two, the modes differ and the layers go without a slide.
    if (slide && slide->page() && slide->isVisible() && slide->shown() > 0 && framedSplit_ == split) {
      // The picture is taken before the view is parked, and the slide starts from where the layer
      // stood, so a swipe runs on without a jump.
      auto* out = new SlideOut(slide->page()->grab(), slide->shown(), this);
      out->setGeometry(stack->geometry());
      out->show();
      if (left) out->stackUnder(right_);
      else out->raise();
    }
    // Parking comes before closing: the view has to be out of the frame by the time the stack ends
    // it.
    park(gone.frame);
    if (gone.frame) stack->close(gone.frame);
  }
  // Kept frames get their view again, since the caller may hand in another widget under the same
  // identity. On a sliding layer, a changed turn starts the push of the next page.
  for (qsizetype i = 0; i < keep; ++i) {
    QWidget* frame = hosted.at(i).frame;
    QWidget* view = routes.at(i).view;
    if (auto* base = dynamic_cast<BaseFrame*>(frame)) base->setContent(view);
    else if (auto* pane = dynamic_cast<RightPane*>(frame)) pane->setContent(view, routes.at(i).identity);
    else if (auto* slide = dynamic_cast<ChatSlide*>(frame)) slide->setPage(view, routes.at(i).turn);
  }
  for (qsizetype i = keep; i < routes.size(); ++i) {
    // The pane's own first route; one pane shows none of the right stack's.
    const bool base = i == 0 && (left || split);
    QWidget* frame = frameFor(stack, routes.at(i), left, base, hostedOnce_);
    PageOptions options;
    options.name = routes.at(i).identity;
    // A sliding route leaves what lies beneath it on screen while it moves.
    options.opaque = split || base;
    options.focus = false;
    stack->show(frame, std::move(options));
    hosted.append({key(i), frame});
    // Only the topmost new route plays the transition, because the routes beneath it are covered.
    if (i + 1 == routes.size() && !leaving.isNull())
      if (auto* pane = dynamic_cast<RightPane*>(frame)) pane->enterOver(leaving);
  }
}

void HomeLayout::relayout() {
  const double s = scale();
  // The plan works in logical pixels, so the size is divided by the scale and the rectangles are
  // multiplied back. plan_ has to be current before host runs, which reads the pane mode from it.
  plan_ = home_layout::plan(QSizeF(width() / s, height() / s), in_.features, in_.listWidth);
  auto scaled = [s](const QRectF& r) {
    // Edges are rounded, not widths, so neighbouring rectangles share an edge without a gap or
    // overlap. A list pane of 333 at scale 1.25 ends at 416.25, rounded to 416; QRect's corner is
    // inclusive, so its last column is 415.
    return QRect(QPoint(qRound(r.left() * s), qRound(r.top() * s)), QPoint(qRound(r.right() * s), qRound(r.bottom() * s)) - QPoint(1, 1));
  };
  const bool split = plan_.pane.split;
  QList<HomeLayoutInput::Route> left = in_.left;
  QList<HomeLayoutInput::Route> right = in_.right;
  // The groups layer belongs to one pane.
  if (split && left.size() > 1) left = left.mid(0, 1);
  // One pane shows the right stack's routes over the list, not its first.
  if (!split && !right.isEmpty()) right.removeFirst();
  host(left_, leftHosted_, left, true);
  host(right_, rightHosted_, right, false);
  // Both flags change only after the two stacks are hosted. Set earlier, the first routes would
  // slide in, and host could not tell a route closed in its own layout from one that a mode switch
  // removed.
  hostedOnce_ = true;
  framedSplit_ = split;
  if (split) {
    left_->setGeometry(scaled(plan_.list));
    right_->setGeometry(scaled(plan_.right));
    right_->setVisible(true);
    grip_->setVisible(plan_.grip);
    if (plan_.grip) {
      grip_->setGeometry(scaled(plan_.gripArea));
      // The grip reaches 3 logical pixels over the list and 4 beyond its edge, so it has to lie
      // above both stacks to get the mouse there.
      grip_->raise();
    }
  } else {
    grip_->hide();
    left_->setGeometry(rect());
    right_->setGeometry(rect());
    // In one pane the right stack spans the whole window. It is hidden when it has no routes, as
    // it would otherwise cover the list.
    right_->setVisible(!rightHosted_.isEmpty());
    right_->raise();
  }
  left_->setVisible(true);
  if (callStage_ && callStage_ != in_.callStage && callStage_->parentWidget() == this) callStage_->hide();
  callStage_ = in_.callStage;
  if (callStage_) {
    fill(this, callStage_);
    callStage_->setGeometry(rect());
    // Raised last, so the stage lies above the stacks that were raised before it.
    callStage_->raise();
  }
}

void HomeLayout::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::surface(*theme()));
  if (plan_.pane.split) {
    const double s = scale();
    const QRectF gap = plan_.gap;
    p.fillRect(QRectF(gap.left() * s, 0, gap.width() * s, height()), Zk::line(*theme()));
  }
}

bool HomeLayout::eventFilter(QObject* watched, QEvent* e) {
  // The mouse's back button, and Alt+Left on the keyboard.
  if (e->type() == QEvent::KeyPress) {
    auto* ke = static_cast<QKeyEvent*>(e);
    // Arrow keys carry the keypad modifier on some platforms, so it is masked out. Other modifiers
    // still count: Alt+Shift+Left passes through.
    if (ke->key() != Qt::Key_Left || (ke->modifiers() & ~Qt::KeypadModifier) != Qt::AltModifier) return false;
  } else if (e->type() != QEvent::MouseButtonPress || static_cast<QMouseEvent*>(e)->button() != Qt::BackButton) {
    return false;
  }
  auto* w = qobject_cast<QWidget*>(watched);
  // The application filter also sees events for objects that are not widgets and for widgets
  // elsewhere. isAncestorOf stops at window borders, so a dialog in its own window keeps its keys
  // and buttons.
  if (!w || (w != this && !isAncestorOf(w))) return false;
  if (cb_.onBackButton) cb_.onBackButton();
  // The event is consumed even without a callback, so the focused widget does not act on Alt+Left
  // as well.
  return true;
}

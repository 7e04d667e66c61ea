/*
 * Supplies menu rows and dividers, shows them in a card placed from an anchor or in the middle,
 * and turns presses on a child into long-press and right-click callbacks. The show functions take
 * the item widgets over, open a route and wait for its result; the route's place() measures the
 * column, sizes the card and fits the column inside. Lengths in kMenu are logical pixels, scaled
 * on their way to widgets. QvLongPress works apart from the menus: events from its child and its
 * own go through pointer(), which follows one press at a time.
 */
#include "kit/zk_menus.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QScrollArea>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QVariantAnimation>

#include "kit/menu_placement.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"

using overlay_parts::px;
using overlay_parts::scale;
using overlay_parts::theme;

namespace {

struct MenuLook {
  double rowHeight = 44, inset = 14, icon = 20, gap = 14, labelSize = 16;
  int labelWeight = 500;
  double minWidth = 220, maxWidth = 280;
  double anchoredPad = 6, anchoredRadius = 12, anchoredElevation = 8;
  // An alpha of 102 out of 255 is 40 percent black; the 153 of the centre menu's barrier is 60
  // percent.
  QColor anchoredShadow = QColor(0, 0, 0, 102);
  int anchoredMs = 160;
  double centrePad = 8, centreRadius = 16, centreElevation = 6;
  QColor centreBarrier = QColor(0, 0, 0, 153);
  int centreMs = 150;
};
constexpr MenuLook kMenu{};

}  // namespace

// ------------------------------------------------------------ ZkMenuAction

ZkMenuAction::ZkMenuAction(ZkIconPainter icon, QString label, std::function<void()> onTap, bool danger,
                           QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)), onTap_(std::move(onTap)), danger_(danger) {
  setText(std::move(label));
  setFocusPolicy(Qt::StrongFocus);
  // Makes Qt repaint the row when the pointer enters or leaves, which the hover wash in
  // paintEvent() relies on.
  setAttribute(Qt::WA_Hover);
  // Mouse and keyboard activation both end in clicked(), so tapped() is the one place that runs
  // the callback.
  QObject::connect(this, &QAbstractButton::clicked, this, [this] { tapped(); });
}

ZkMenuAction::ZkMenuAction(zk_icons::Icon icon, QString label, std::function<void()> onTap, bool danger,
                           QWidget* parent)
    : ZkMenuAction([icon](QPainter& p, const QRectF& box, const QColor& color) { zk_icons::paint(p, icon, box, color); },
                   std::move(label), std::move(onTap), danger, parent) {}

void ZkMenuAction::tapped() {
  if (onTap_) onTap_();
}

// A label 100 wide asks for 14 + 20 + 14 + 100 + 14 = 162 logical pixels with an icon and 128
// without. The anchored menu still widens such a row to its minimum of 220.
QSize ZkMenuAction::sizeHint() const {
  const double textW =
      std::ceil(QFontMetricsF(zk_style::font(kMenu.labelSize, kMenu.labelWeight)).horizontalAdvance(text()));
  const double iconW = icon_ ? kMenu.icon + kMenu.gap : 0;
  return {px(kMenu.inset + iconW + textW + kMenu.inset), px(kMenu.rowHeight)};
}

void ZkMenuAction::mousePressEvent(QMouseEvent* e) {
  const double s = scale();
  // Kept in logical pixels, because paintEvent() draws on a logical canvas.
  rippleAt_ = e->position() / s;
  if (!rippleAnim_) {
    // Made on the first press and then reused, so the update is connected only once.
    rippleAnim_ = new QVariantAnimation(this);
    QObject::connect(rippleAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      ripple_ = v.toDouble();
      update();
    });
  }
  // A second press during a running ripple starts it again from 0.
  rippleAnim_->stop();
  rippleAnim_->setStartValue(0.0);
  rippleAnim_->setEndValue(1.0);
  rippleAnim_->setDuration(320);
  rippleAnim_->setEasingCurve(QEasingCurve::OutCubic);
  rippleAnim_->start();
  QAbstractButton::mousePressEvent(e);
}

void ZkMenuAction::keyPressEvent(QKeyEvent* e) {
  if (!overlay_parts::pressOnEnter(*this, *e)) QAbstractButton::keyPressEvent(e);
}

void ZkMenuAction::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r = overlay_parts::logicalCanvas(p, *this);
  const QvTheme& t = *theme();
  const QColor color = danger_ ? Zk::danger() : Zk::ink(t);
  if (underMouse() || hasFocus()) p.fillRect(r, Zk::hoverWash(t));
  // 0 means no ripple yet and 1 a finished one, so neither draws. In between, the disc grows while
  // its ink fades from 12 percent to nothing.
  if (ripple_ > 0 && ripple_ < 1) {
    QColor ink = Zk::ink(t);
    ink.setAlphaF(static_cast<float>(0.12 * (1 - ripple_)));
    // Long enough to cover the row from any press point: the longer way to a side, combined with
    // the full height. A press at x 50 in a row of 250 by 44 gives hypot(200, 44), about 205.
    const double reach = std::hypot(std::max(rippleAt_.x(), r.width() - rippleAt_.x()), r.height());
    p.save();
    p.setClipRect(r);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(rippleAt_, reach * ripple_, reach * ripple_);
    p.restore();
  }
  double x = kMenu.inset;
  if (icon_) {
    icon_(p, QRectF(x, (r.height() - kMenu.icon) / 2, kMenu.icon, kMenu.icon), color);
    x += kMenu.icon + kMenu.gap;
  }
  const QFont f = zk_style::font(kMenu.labelSize, kMenu.labelWeight);
  p.setFont(f);
  p.setPen(color);
  const QRectF label(x, 0, std::max(0.0, r.width() - x - kMenu.inset), r.height());
  p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetricsF(f).elidedText(text(), Qt::ElideRight, label.width()));
}

// ------------------------------------------------------------ ZkMenuDivider

ZkMenuDivider::ZkMenuDivider(QWidget* parent) : QWidget(parent) {}

QSize ZkMenuDivider::sizeHint() const { return {px(kMenu.minWidth), px(9)}; }

void ZkMenuDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double s = scale();
  // Half a logical pixel thick, but at least one whole widget pixel so that it stays visible. At
  // scale 1 the divider is 9 high and the line fills its middle row, at y 4.
  p.fillRect(QRectF(0, std::floor(height() / 2.0), width(), std::max(1.0, s * 0.5)), Zk::line(*theme()));
}

// ------------------------------------------------------------ menu column

namespace menu_parts {

// The result is a QScrollArea behind a QWidget pointer. menuColumnSize() and setColumnOverflow()
// cast it back unchecked, so they must be given only what this returns. The items become children
// of the inner column and are deleted with it.
QWidget* menuColumn(QList<QWidget*> items, double padY, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, px(padY), 0, px(padY));
  lay->setSpacing(0);
  for (QWidget* item : items) lay->addWidget(item);
  scroll->setWidget(column);
  // The scroll area paints its widget's background unless told not to.
  column->setAutoFillBackground(false);
  return scroll;
}

QSizeF menuColumnSize(QWidget* column) {
  auto* scroll = static_cast<QScrollArea*>(column);
  QWidget* inner = scroll->widget();
  // Brings the layout up to date first, so the hint is right even before the column has been
  // shown.
  inner->layout()->activate();
  const QSize hint = inner->layout()->totalSizeHint();
  return QSizeF(hint) / scale();
}

void setColumnOverflow(QWidget* column, bool overflow) {
  // Decided from the sizes, not left to the scroll area: a snapshot taken
  // before it has settled would otherwise show a stray scroll bar.
  static_cast<QScrollArea*>(column)->setVerticalScrollBarPolicy(overflow ? Qt::ScrollBarAsNeeded
                                                                         : Qt::ScrollBarAlwaysOff);
}

}  // namespace menu_parts

// ------------------------------------------------------------ menus

namespace {

// The anchored menu: no dimming, closed by a click outside, grows from its
// top centre with a slight overshoot.
class AnchoredMenuRoute : public ZkRoute {
 public:
  AnchoredMenuRoute(QWidget* context, QRectF anchor, QList<QWidget*> items)
      : ZkRoute(context, Options{Qt::transparent, true, kMenu.anchoredMs, false}), anchor_(anchor) {
    card_ = new ZkCard({kMenu.anchoredRadius, kMenu.anchoredElevation, kMenu.anchoredShadow,
                        [] { return theme()->menu; }},
                       this);
    column_ = menu_parts::menuColumn(std::move(items), kMenu.anchoredPad, card_);
    addBox(card_);
  }

  QRect menuRect() const { return card_->card(); }

 protected:
  QWidget* firstFocus() const override { return nullptr; }

  // Works in logical pixels and goes back to widget pixels only for the card. If the window leaves
  // room, a column 162 wide becomes 220 and one 320 wide becomes 280.
  void place() override {
    const double s = scale();
    const QSizeF window = QSizeF(size()) / s;
    const QRectF anchor(anchor_.topLeft() / s, anchor_.size() / s);
    const QMarginsF safe;
    const QSizeF limit = menu_placement::anchoredMenuMaxSize(window, safe);
    const QSizeF natural = menu_parts::menuColumnSize(column_);
    const double w = std::clamp(natural.width(), kMenu.minWidth, std::min(kMenu.maxWidth, limit.width()));
    const double h = std::min(natural.height(), limit.height());
    // Half a pixel of tolerance keeps a rounding difference from counting as overflow and showing
    // a scroll bar.
    menu_parts::setColumnOverflow(column_, natural.height() > h + 0.5);
    const QPointF at = menu_placement::anchoredMenuPosition(window, QSizeF(w, h), anchor, safe);
    // The column fills the card's inner rectangle, so the card has to be set first.
    card_->setCard(QRectF(at * s, QSizeF(w, h) * s).toRect());
    column_->setGeometry(card_->inner());
  }

  void paintSnapshot(QPainter& p, int, const QPixmap& shot) override {
    // The curve runs past 1 before settling. The opacity has to be clamped, but the growth may
    // overshoot: 0 gives a scale of 0.92, 1 gives 1, and 1.1 gives 1.008.
    const double k = zk_style::zkCurve(zk_style::ZkCurve::easeOutBack).valueForProgress(value());
    const QRect cardRect = card_->card();
    const QPointF pivot(cardRect.center().x(), cardRect.top());
    p.save();
    p.setOpacity(std::clamp(k, 0.0, 1.0));
    // Scaling between the two opposite shifts keeps the card's top centre in place while the rest
    // grows from it.
    p.translate(pivot);
    const double grow = 0.92 + 0.08 * k;
    p.scale(grow, grow);
    p.translate(-pivot);
    p.drawPixmap(card_->geometry().topLeft(), shot);
    p.restore();
  }

 private:
  QRectF anchor_;
  ZkCard* card_;
  QWidget* column_;
};

// The centre menu: a dimmed page and a list in the middle.
class CentreMenuRoute : public ZkRoute {
 public:
  CentreMenuRoute(QWidget* context, QList<QWidget*> items)
      : ZkRoute(context, Options{kMenu.centreBarrier, true, kMenu.centreMs, false}) {
    card_ = new ZkCard({kMenu.centreRadius, kMenu.centreElevation, QColor(0, 0, 0, 64), [] { return theme()->dialog; }},
                       this);
    column_ = menu_parts::menuColumn(std::move(items), kMenu.centrePad, card_);
    addBox(card_);
  }

 protected:
  QWidget* firstFocus() const override { return nullptr; }

  // Only the column's height goes into the card's rectangle; the width of the rows has no say in
  // it.
  void place() override {
    const double s = scale();
    const QSizeF window = QSizeF(size()) / s;
    const double natural = menu_parts::menuColumnSize(column_).height();
    const QRectF r = menu_placement::centreMenuRect(window, natural);
    menu_parts::setColumnOverflow(column_, natural > r.height() + 0.5);
    card_->setCard(QRectF(r.topLeft() * s, r.size() * s).toRect());
    column_->setGeometry(card_->inner());
  }

 private:
  ZkCard* card_;
  QWidget* column_;
};

}  // namespace

namespace zk_style {

QCoro::Task<std::any> showAnchoredMenuAny(QWidget* context, QRectF anchor, QList<QWidget*> items) {
  if (!context || !context->window()) {
    // No route has taken the items over yet, so they are deleted here, and the caller gets an
    // empty result.
    qDeleteAll(items);
    co_return std::any{};
  }
  auto* route = new AnchoredMenuRoute(context, anchor, std::move(items));
  route->open();
  co_return co_await route->result();
}

QCoro::Task<std::any> showCenterMenuAny(QWidget* context, QList<QWidget*> items) {
  if (!context || !context->window()) {
    // As with the anchored menu, items that never reach a route are deleted here.
    qDeleteAll(items);
    co_return std::any{};
  }
  auto* route = new CentreMenuRoute(context, std::move(items));
  route->open();
  co_return co_await route->result();
}

}  // namespace zk_style

// ------------------------------------------------------------ QvLongPress

QvLongPress::QvLongPress(QWidget* child, Handlers handlers, QWidget* parent, TimerSource& timers)
    : QWidget(parent), child_(child), handlers_(std::move(handlers)), timers_(timers) {
  setAttribute(Qt::WA_AcceptTouchEvents);
  if (child_) {
    child_->setParent(this);
    // Qt delivers touches only to widgets with this attribute, and the filter sees just what
    // reaches the child.
    child_->setAttribute(Qt::WA_AcceptTouchEvents);
    watch(child_);
  }
}

// An event filter sees only the events of the object it is installed on, so the whole widget tree
// below is walked. Watching a widget twice does no harm: Qt moves a filter that is already
// installed instead of adding it again.
void QvLongPress::watch(QObject* o) {
  o->installEventFilter(this);
  for (QObject* c : o->children())
    if (c->isWidgetType()) watch(c);
}

QSize QvLongPress::sizeHint() const { return child_ ? child_->sizeHint() : QSize(); }
QSize QvLongPress::minimumSizeHint() const { return child_ ? child_->minimumSizeHint() : QSize(); }

void QvLongPress::resizeEvent(QResizeEvent*) {
  if (child_) child_->setGeometry(rect());
}

bool QvLongPress::event(QEvent* e) {
  // Touches the child left unaccepted come up here.
  if (pointer(e)) {
    // Accepting the first touch event is what makes Qt send the later moves and the release here.
    e->accept();
    return true;
  }
  return QWidget::event(e);
}

bool QvLongPress::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::ChildAdded) {
    // Each watched widget reports its new children, so widgets added later are followed at any
    // depth.
    if (auto* added = static_cast<QChildEvent*>(e)->child(); added && added->isWidgetType()) watch(added);
  }
  // Only watched, never taken: the child keeps its own clicks and touches.
  pointer(e);
  return QWidget::eventFilter(watched, e);
}

// Returns true for touch and pen events and false for mouse events. event() takes true as handled,
// while eventFilter() ignores the answer.
bool QvLongPress::pointer(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      // Presses the platform made up from touches are the touch's business.
      if (m->source() != Qt::MouseEventNotSynthesized) return false;
      // A press the child left unaccepted reaches this view a second time.
      if (m->timestamp() == lastPress_ && m->globalPosition() == lastPressAt_) return false;
      lastPress_ = m->timestamp();
      lastPressAt_ = m->globalPosition();
      // buttons() holds all the buttons that are down, so a right press with the left one still
      // held does not count.
      if (m->buttons() == Qt::RightButton) rightClick(m->globalPosition());
      return false;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      auto* t = static_cast<QTouchEvent*>(e);
      if (e->type() == QEvent::TouchCancel) {
        // A cancel ends whatever press is followed, without looking at the points. The id is
        // passed by value, so pressUp() can clear tracking_ meanwhile.
        if (tracking_) pressUp(*tracking_);
        return true;
      }
      for (const QEventPoint& point : t->points()) {
        switch (point.state()) {
          case QEventPoint::Pressed:
            pressDown(point.id(), point.globalPosition());
            break;
          case QEventPoint::Updated:
            pressMoved(point.id(), point.globalPosition());
            break;
          case QEventPoint::Released:
            pressUp(point.id());
            break;
          default:
            break;
        }
      }
      return true;
    }
    case QEvent::TabletPress:
      // The pen has no touch point id, so -1 stands for it in tracking_.
      pressDown(-1, static_cast<QTabletEvent*>(e)->globalPosition());
      return true;
    case QEvent::TabletMove:
      pressMoved(-1, static_cast<QTabletEvent*>(e)->globalPosition());
      return true;
    case QEvent::TabletRelease:
      pressUp(-1);
      return true;
    default:
      return false;
  }
}

// The first pointer wins, and other fingers are ignored until it ends. The same test drops a press
// that arrives twice, once through the filter and again through event(), which would otherwise
// restart the hold timer.
void QvLongPress::pressDown(int id, QPointF global) {
  if (tracking_) return;
  tracking_ = id;
  start_ = last_ = global;
  fired_ = false;
  if (handlers_.onLongPressDown) handlers_.onLongPressDown();
  hold_ = timers_.singleShot(kHold, [this] {
    fired_ = true;
    // Reports the latest position, not the first, as the finger may have drifted within the slop.
    if (handlers_.onLongPressStart) handlers_.onLongPressStart(last_);
    if (handlers_.onLongPress) handlers_.onLongPress();
  });
}

void QvLongPress::pressMoved(int id, QPointF global) {
  if (!tracking_ || *tracking_ != id) return;
  last_ = global;
  // Past the touch slop the press is a drag, not a long press.
  if (!fired_ && QLineF(start_, global).length() > 18) {
    hold_.cancel();
    // Cleared before the callback, so the rest of this touch is ignored and its release brings no
    // second cancel.
    tracking_.reset();
    if (handlers_.onLongPressCancel) handlers_.onLongPressCancel();
  }
}

void QvLongPress::pressUp(int id) {
  if (!tracking_ || *tracking_ != id) return;
  tracking_.reset();
  hold_.cancel();
  // A press let go before the hold ran out is reported as cancelled; after a long press the
  // release calls nothing.
  if (!fired_ && handlers_.onLongPressCancel) handlers_.onLongPressCancel();
}

// A right click does not wait for the hold. Without its own handler it stands in for a finished
// long press, calling the start and press handlers at once but not onLongPressDown.
void QvLongPress::rightClick(QPointF global) {
  if (zk_style::qvHasSelection(this)) return;
  if (handlers_.onRightClick) {
    handlers_.onRightClick(global, mapFromGlobal(global));
    return;
  }
  if (handlers_.onLongPressStart) handlers_.onLongPressStart(global);
  if (handlers_.onLongPress) handlers_.onLongPress();
}

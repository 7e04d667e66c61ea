/*
 * Runs a vertical rail of glass buttons: one for going back and a capsule of quick ones. QvRail
 * holds the state. It mirrors a page stack's signals into a route list, remembers the attached
 * home, and asks for changed() after a change to either. CoverRail answers changed() by discarding
 * its buttons, building new ones from what the home's rail and accounts report, and placing them.
 * Clicks run the other way, through QvRail for back and otherwise to the home, directly or from an
 * anchored menu. A home can go away between building and clicking, so the callbacks hold it weakly
 * and check shown() first.
 */
#include "home/views/cover_rail.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <QAbstractButton>

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "home/ports/accounts.h"
#include "home/ports/rail_source.h"
#include "home/session/home_page_state.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_tip.h"
#include "core/saved_accounts.h"

using l10n::L;

// ------------------------------------------------------------ state

QvRail::~QvRail() {
  // Qt would cut these only in the QObject destructor, after the members that the lambdas use are
  // already gone.
  for (const QMetaObject::Connection& c : std::as_const(watching_)) disconnect(c);
}

void QvRail::refresh() {
  // The signal goes out through pending_ rather than from here, so callers change their state
  // first and end with refresh().
  pending_.request(this, [this] { emit changed(); });
}

void QvRail::attach(HomePageState* home) {
  home_ = home;
  refresh();
}

void QvRail::detach(HomePageState* home) {
  // A home disposed after the next one attached leaves that one bound.
  if (home_ != home) return;
  // Without a home canGoBack() and back() rest on the navigator alone, and the rebuilt rail has no
  // capsule.
  home_ = nullptr;
  refresh();
}

void QvRail::setNavigator(PageStack* navigator) {
  // The old stack must be cut off before the new one is bound, or both would feed the same route
  // list. Null is accepted and leaves the rail with no stack and no routes.
  for (const QMetaObject::Connection& c : std::as_const(watching_)) disconnect(c);
  watching_.clear();
  routes_.clear();
  navigator_ = navigator;
  if (navigator) {
    // Routes enter the list only through these signals. The stack's present contents are not read
    // here, so pageAbove() answers false for a route that was never reported.
    watching_ << connect(navigator, &PageStack::pushed, this, [this](PageRouteRef route, PageRouteRef) { pushed(route); });
    watching_ << connect(navigator, &PageStack::popped, this, [this](PageRouteRef route, PageRouteRef) { dropped(route); });
    watching_ << connect(navigator, &PageStack::removed, this, [this](PageRouteRef route) { dropped(route); });
    watching_ << connect(navigator, &PageStack::replaced, this,
                         [this](PageRouteRef route, PageRouteRef old) { replaced(route, old); });
    watching_ << connect(navigator, &QObject::destroyed, this, [this] {
      // The handles are only forgotten, not disconnected: Qt drops the connections of a sender
      // that is being destroyed.
      watching_.clear();
      routes_.clear();
      refresh();
    });
  }
  refresh();
}

void QvRail::pushed(const PageRouteRef& route) {
  routes_.append(route);
  refresh();
}

void QvRail::dropped(const PageRouteRef& route) {
  // Both popped and removed lead here. A route that is not in the list, or was already taken out,
  // changes nothing.
  routes_.removeAll(route);
  refresh();
}

void QvRail::replaced(const PageRouteRef& route, const PageRouteRef& old) {
  // The new route takes the old one's slot, because pageAbove() reads the list as bottom to top:
  // replacing B by D in A, B, C gives A, D, C. With no old route, or one not in the list, the new
  // one goes on top.
  const qsizetype at = old ? routes_.indexOf(old) : -1;
  if (at < 0) {
    routes_.append(route);
  } else {
    routes_[at] = route;
  }
  refresh();
}

void QvRail::toRoot() {
  if (navigator_) navigator_->popToFirst();
}

bool QvRail::pageAbove(const PageRouteRef& route) const {
  // Only routes later in the list count as above. With home, dialog, page in the list, asking
  // about home skips the dialog if it is an overlay and answers true for an opaque page. A null or
  // unlisted route has nothing above it.
  const qsizetype at = route ? routes_.indexOf(route) : -1;
  if (at < 0) return false;
  for (qsizetype i = at + 1; i < routes_.size(); ++i) {
    const PageRouteRef& r = routes_.at(i);
    if (r->opaque() && !r->overlay()) return true;
  }
  return false;
}

bool QvRail::canGoBack() const {
  // The stack is asked before the home's own history, in the same order as back(), so the button
  // is enabled exactly when back() has something to try.
  if (navigator_ && navigator_->canPop()) return true;
  if (!home_ || !home_->shown()) return false;
  return home_->families().rail().railCanGoBack();
}

void QvRail::back() {
  if (navigator_ && navigator_->canPop()) {
    navigator_->maybePop();
    // Stops here whatever maybePop() did, so one press never moves both the stack and the home's
    // own history.
    return;
  }
  if (!home_ || !home_->shown()) return;
  home_->families().rail().railBack();
}

// ------------------------------------------------------------ drawing

namespace {

// Measures before scaling; CoverRail::place() passes the top gap through px(). That gap is the
// least distance of the back button from the top, and a large top inset pushes it further down.
constexpr double kCapsuleRadius = 26, kRowGap = 12, kTopGap = 172;

// The glass of the rail's buttons: a soft gradient under a hairline, two
// shadows below it, lighter or darker with the theme.
void paintGlass(QPainter& p, const QRectF& box, double radius, bool dark) {
  // The painter's pen and brush are restored at the end, so callers can go on drawing with their
  // own.
  p.save();
  p.setPen(Qt::NoPen);
  // The wide shadow, then the close one.
  for (const auto& [grow, dy, alpha] : {std::tuple{6.0, 4.0, dark ? 0.28 : 0.10}, std::tuple{1.5, 1.0, dark ? 0.30 : 0.12}}) {
    QColor shadow(0, 0, 0);
    shadow.setAlphaF(float(alpha));
    p.setBrush(shadow);
    // Each shadow is the box grown by half of `grow` on every side and moved down by `dy`. The
    // wide one (6, 4) thus reaches 3 past the left and right edges, starts 1 below the top and
    // ends 7 below the bottom. The radius grows by the same half, which keeps the corners parallel
    // to the box.
    const QRectF s = box.adjusted(-grow / 2, -grow / 2 + dy, grow / 2, grow / 2 + dy);
    p.drawRoundedRect(s, radius + grow / 2, radius + grow / 2);
  }
  QLinearGradient fill(box.topLeft(), box.bottomLeft());
  if (dark) {
    fill.setColorAt(0, QColor(255, 255, 255, 46));
    fill.setColorAt(1, QColor(255, 255, 255, 20));
  } else {
    fill.setColorAt(0, QColor(255, 255, 255, 245));
    fill.setColorAt(1, QColor(0xF1, 0xF3, 0xF6, 235));
  }
  // The fill is translucent, so the shadows painted before it also tint the glass. Drawing them
  // afterwards would darken its face.
  p.setBrush(fill);
  QColor hair = dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 22);
  p.setPen(QPen(hair, 0.6));
  p.drawRoundedRect(box, radius, radius);
  p.restore();
}

// Outline glyphs the kit has no icon for, drawn in `color` into `box`.
void strokeWith(QPainter& p, const QColor& color, double width) {
  // The pen and the empty brush stay set on the painter. Glyph functions call this first and then
  // draw plain outlines; whoever paints next has to set its own.
  QPen pen(color, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
}

void paintCamera(QPainter& p, const QRectF& b, const QColor& c) {
  strokeWith(p, c, b.width() * 0.08);
  // All measures are fractions of the box, so the glyph keeps its shape at any size. In a box of
  // 22 the body starts 2.2 from the left and is 17.6 wide. The three lines at the end form the
  // hump on its top edge.
  const QRectF body(b.left() + b.width() * 0.1, b.top() + b.height() * 0.28, b.width() * 0.8, b.height() * 0.58);
  p.drawRoundedRect(body, b.width() * 0.1, b.width() * 0.1);
  p.drawEllipse(body.center(), b.width() * 0.16, b.width() * 0.16);
  p.drawLine(QPointF(b.left() + b.width() * 0.36, body.top()), QPointF(b.left() + b.width() * 0.42, b.top() + b.height() * 0.16));
  p.drawLine(QPointF(b.left() + b.width() * 0.42, b.top() + b.height() * 0.16), QPointF(b.left() + b.width() * 0.58, b.top() + b.height() * 0.16));
  p.drawLine(QPointF(b.left() + b.width() * 0.58, b.top() + b.height() * 0.16), QPointF(b.left() + b.width() * 0.64, body.top()));
}

void paintBubble(QPainter& p, const QRectF& b, const QColor& c) {
  strokeWith(p, c, b.width() * 0.08);
  const QRectF box(b.left() + b.width() * 0.1, b.top() + b.height() * 0.14, b.width() * 0.8, b.height() * 0.6);
  QPainterPath path;
  path.addRoundedRect(box, box.height() * 0.4, box.height() * 0.4);
  p.drawPath(path);
  // The tail is two strokes from the bubble's lower edge, at 22% and 42% of its width, meeting in
  // a point further down and to the left.
  p.drawLine(QPointF(box.left() + box.width() * 0.22, box.bottom()), QPointF(box.left() + box.width() * 0.14, b.bottom() - b.height() * 0.08));
  p.drawLine(QPointF(box.left() + box.width() * 0.14, b.bottom() - b.height() * 0.08), QPointF(box.left() + box.width() * 0.42, box.bottom()));
}

void paintFolder(QPainter& p, const QRectF& b, const QColor& c) {
  strokeWith(p, c, b.width() * 0.08);
  QPainterPath path;
  path.moveTo(b.left() + b.width() * 0.12, b.top() + b.height() * 0.25);
  // The top edge runs at 25% of the height, then slopes down to 35% past the middle, which leaves
  // the tab on the left.
  path.lineTo(b.left() + b.width() * 0.42, b.top() + b.height() * 0.25);
  path.lineTo(b.left() + b.width() * 0.5, b.top() + b.height() * 0.35);
  path.lineTo(b.right() - b.width() * 0.12, b.top() + b.height() * 0.35);
  path.lineTo(b.right() - b.width() * 0.12, b.bottom() - b.height() * 0.2);
  path.lineTo(b.left() + b.width() * 0.12, b.bottom() - b.height() * 0.2);
  path.closeSubpath();
  p.drawPath(path);
}

void paintSwitch(QPainter& p, const QRectF& b, const QColor& c) {
  // The person is shrunk into the upper left three quarters, leaving the lower right corner for
  // the arc.
  zk_icons::paint(p, zk_icons::Icon::person, b.adjusted(0, 0, -b.width() * 0.25, -b.height() * 0.25), c);
  strokeWith(p, c, b.width() * 0.07);
  const QPointF o(b.right() - b.width() * 0.22, b.bottom() - b.height() * 0.22);
  const double r = b.width() * 0.16;
  // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. This one starts at
  // 30 degrees and spans 280, so it ends at 310 and leaves an 80 degree gap on the right.
  p.drawArc(QRectF(o.x() - r, o.y() - r, 2 * r, 2 * r), 30 * 16, 280 * 16);
}

void paintInitial(QPainter& p, const QRectF& b, const QString& icon, const QColor& fill) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(b);
  const QRectF inner = b.adjusted(b.width() * 0.22, b.height() * 0.22, -b.width() * 0.22, -b.height() * 0.22);
  // Only this one name gets the megaphone; any other icon name falls back to the folder.
  if (icon == u"campaign") {
    zk_icons::paint(p, zk_icons::Icon::megaphone, inner, Qt::white);
  } else {
    paintFolder(p, inner, Qt::white);
  }
}

// A row of the rail's menus: leading picture, label, count.
class RailRow : public QAbstractButton {
 public:
  // The row takes ownership of `leading` by becoming its parent, and lets mouse events through it
  // so that a click on the picture counts as a click on the row. `onTap` may be empty: the menus
  // below pass none and connect to clicked themselves, because their handler needs the row to
  // close the menu.
  RailRow(QWidget* leading, QString label, int count, bool current, std::function<void()> onTap)
      : label_(std::move(label)), count_(count), current_(current), onTap_(std::move(onTap)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label_);
    leading_ = leading;
    leading_->setParent(this);
    leading_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this, [this] {
      if (onTap_) onTap_();
    });
  }
  QSize sizeHint() const override { return QSize(260, 52); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const QSize s = leading_->sizeHint();
    leading_->setGeometry(14, (height() - s.height()) / 2, s.width(), s.height());
  }
  void keyPressEvent(QKeyEvent* e) override {
    // QAbstractButton presses itself on Space but not on Enter, so Enter is handled here and goes
    // through click() to reach the same handlers.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(e);
  }
  void paintEvent(QPaintEvent*) override {
    const QvTheme& t = *app_theme::currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hasFocus() || underMouse()) p.fillRect(rect(), Zk::hover(t));
    // `right` is the edge the label may run up to. In a row 260 wide it starts at 246; a pill 20
    // wide then begins at 226 and moves the edge to 218. With a picture 32 wide the label starts
    // at 58 and has 160 left.
    double right = width() - 14;
    if (count_ > 0) {
      const QString text = QvRailCount::text(count_);
      const QFont f = zk_style::font(12, 700);
      const double w = std::max(20.0, QFontMetricsF(f).horizontalAdvance(text) + 12);
      const QRectF pill(right - w, (height() - 20) / 2.0, w, 20);
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::brand());
      p.drawRoundedRect(pill, 10, 10);
      p.setPen(Qt::white);
      p.setFont(f);
      p.drawText(pill, Qt::AlignCenter, text);
      right = pill.left() - 8;
    }
    const double left = 14 + leading_->sizeHint().width() + kRowGap;
    QFont f = zk_style::font(15, current_ ? 700 : 400);
    p.setFont(f);
    p.setPen(current_ ? Zk::brand() : Zk::ink(t));
    // A row too narrow for picture and pill would give a negative width, so it is held at zero
    // before the label is elided to fit.
    const QRectF box(left, 0, std::max(0.0, right - left), height());
    p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(f).elidedText(label_, Qt::ElideRight, box.width()));
  }

 private:
  QWidget* leading_;
  QString label_;
  int count_;
  bool current_;
  std::function<void()> onTap_;
};

// A line of menu text that cannot be clicked. By default it is the heading; with `secondary` it is
// a taller line in regular weight, used where a menu has no entries.
class MenuTitle : public QWidget {
 public:
  explicit MenuTitle(QString text, bool secondary = false) : text_(std::move(text)), body_(secondary) {}
  QSize sizeHint() const override { return QSize(260, body_ ? 40 : 34); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QvTheme& t = *app_theme::currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(zk_style::font(body_ ? 14 : 13, body_ ? 400 : 600));
    p.setPen(Zk::sub(t));
    p.drawText(rect().adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
  }

 private:
  QString text_;
  bool body_;
};

// A circle in the accent blue holding a white icon.
class IconDisc : public QWidget {
 public:
  explicit IconDisc(QString icon) : icon_(std::move(icon)) {}
  QSize sizeHint() const override { return QSize(32, 32); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintInitial(p, QRectF(rect()), icon_, Zk::brand());
  }

 private:
  QString icon_;
};

// The button's rectangle in its window's coordinates, which is where the menu is anchored. A
// missing or zero-sized button gives an empty rectangle.
QRectF anchorOf(QWidget* button) {
  if (!button || button->size().isEmpty()) return {};
  QWidget* window = button->window();
  return QRectF(button->mapTo(window, QPoint(0, 0)), QSizeF(button->size()));
}

QString accountName(const SavedAccount& account) { return account.title(); }

}  // namespace

// ------------------------------------------------------------ count

QvRailCount::QvRailCount(int count, QColor color, bool small, QWidget* parent)
    : ZkWidget(parent), count_(count), color_(std::move(color)), small_(small) {
  // The pill lies on top of a button, so clicks have to pass through it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// 99 is shown as it is, 100 and above as 99+. RailRow uses this too, so both kinds of pill cut off
// at the same count.
QString QvRailCount::text(int count) { return count >= 100 ? QStringLiteral("99+") : QString::number(count); }

QSize QvRailCount::sizeHint() const {
  const double h = small_ ? 16 : 20;
  const QFont f = zk_style::font(small_ ? 10 : 12, 700);
  // The width never falls below the height, so a short count makes a circle and a longer one
  // stretches into a pill. The small kind asks for 3 more each way, room for the 1.5 ring that
  // painting takes off every side: a 16 circle asks for 19.
  const double w = std::max(h, QFontMetricsF(f).horizontalAdvance(text(count_)) + (small_ ? 8 : 12));
  return QSize(px(w + (small_ ? 3 : 0)), px(h + (small_ ? 3 : 0)));
}

void QvRailCount::paintEvent(QPaintEvent*) {
  const QvTheme& t = *theme();
  ScaledPainter s(this, scale());
  QPainter& p = s.p;
  QRectF box(0, 0, width() / scale(), height() / scale());
  if (small_) {
    // A ring in the surface colour parts the pill from the glass.
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::surface(t));
    const double r = std::min(box.width(), box.height()) / 2;
    p.drawRoundedRect(box, r, r);
    box.adjust(1.5, 1.5, -1.5, -1.5);
  }
  // Measured again because the small kind has just shrunk the box by its ring.
  const double r = std::min(box.width(), box.height()) / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  p.drawRoundedRect(box, r, r);
  p.setPen(Qt::white);
  p.setFont(zk_style::font(small_ ? 10 : 12, 700));
  p.drawText(box, Qt::AlignCenter, text(count_));
}

// ------------------------------------------------------------ glass circle

GlassCircle::GlassCircle(QString label, Painter child, std::function<void()> onTap, bool enabled, bool bare, int count,
                         QWidget* parent)
    : ZkWidget(parent),
      label_(std::move(label)),
      child_(std::move(child)),
      onTap_(std::move(onTap)),
      enabled_(enabled),
      bare_(bare),
      count_(count) {
  setAccessibleName(label_);
  zk_tip::set(this, label_);
  // Disabled for assistive tools too; such a button takes no input.
  setEnabled(enabled);
  setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (count_ > 0) {
    // Drawn past the square's top-right corner, over the parent.
    auto* pill = new QvRailCount(count_, Zk::danger(), true, this);
    // CoverRail::place() finds the pill by this name to size it and put it in the corner. Renaming
    // it on one side only would leave it unplaced.
    pill->setObjectName(QStringLiteral("railCount"));
  }
}

QSize GlassCircle::sizeHint() const { return QSize(px(kSize), px(kSize)); }

void GlassCircle::setPressed(bool pressed) {
  // A disabled button never shrinks, and a repeated state does not restart the animation.
  if (!enabled_ || pressed == pressed_) return;
  pressed_ = pressed;
  if (!anim_) {
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(kPressMs);
    anim_->setEasingCurve(QEasingCurve::OutCubic);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      scale_ = v.toDouble();
      update();
    });
  }
  anim_->stop();
  // Starts from the scale now on screen, not from a fixed end, so a release halfway through the
  // press turns back without a jump.
  anim_->setStartValue(scale_);
  anim_->setEndValue(pressed_ ? kPressed : 1.0);
  anim_->start();
}

void GlassCircle::tap() {
  if (enabled_ && onTap_) onTap_();
}

void GlassCircle::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) setPressed(true);
}

void GlassCircle::mouseReleaseEvent(QMouseEvent* e) {
  // Read before setPressed(false) clears it. The tap needs a press that began on this button and a
  // left release inside it; dragging off and letting go only springs the button back.
  const bool was = pressed_;
  setPressed(false);
  if (was && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap();
}

void GlassCircle::keyPressEvent(QKeyEvent* e) {
  // Keys tap at once, without the press animation. Other keys go on to the base class.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
    tap();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

// The focus ring is part of paintEvent(), so gaining or losing focus has to repaint.
void GlassCircle::focusInEvent(QFocusEvent*) { update(); }
void GlassCircle::focusOutEvent(QFocusEvent*) { update(); }

void GlassCircle::paintEvent(QPaintEvent*) {
  const QvTheme& t = *theme();
  ScaledPainter s(this, scale());
  QPainter& p = s.p;
  const QRectF box(0, 0, kSize, kSize);
  // Moves the origin to the centre, scales, and moves it back, so the button shrinks towards its
  // middle. The count pill is a child widget and keeps its size.
  p.translate(box.center());
  p.scale(scale_, scale_);
  p.translate(-box.center());
  // Inset so the shadows below the disc stay inside the square.
  if (!bare_) paintGlass(p, box.adjusted(3, 2, -3, -4), kSize / 2 - 3, Zk::darkOf(t));
  if (hasFocus()) {
    p.setPen(QPen(Zk::brand(), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box.adjusted(2, 2, -2, -2));
  }
  // The painter may be empty: the switcher for a single account shows an avatar widget instead.
  if (child_) child_(p, box);
}

// ------------------------------------------------------------ capsule

GlassCapsule::GlassCapsule(QList<QWidget*> children, QWidget* parent) : ZkWidget(parent), children_(std::move(children)) {
  // The capsule becomes the owner of its buttons, so deleting it deletes them as well.
  for (QWidget* c : children_) c->setParent(this);
}

QSize GlassCapsule::sizeHint() const {
  // The 8 of spare height is 4 above the first button and 4 below the last, matching the starting
  // `y` in resizeEvent(). Change both together.
  return QSize(px(GlassCircle::kSize + 4), px(GlassCircle::kSize * children_.size() + 8));
}

void GlassCapsule::resizeEvent(QResizeEvent*) {
  const int side = px(GlassCircle::kSize);
  int y = px(4);
  for (QWidget* c : std::as_const(children_)) {
    c->setGeometry((width() - side) / 2, y, side, side);
    y += side;
  }
}

void GlassCapsule::paintEvent(QPaintEvent*) {
  ScaledPainter s(this, scale());
  const QRectF box(0, 0, width() / scale(), height() / scale());
  // The radius is held to half the width of the inset glass, so a narrow capsule ends in half
  // circles.
  paintGlass(s.p, box.adjusted(3, 2, -3, -5), std::min(kCapsuleRadius, box.width() / 2 - 3), Zk::darkOf(*theme()));
}

// ------------------------------------------------------------ rail

CoverRail::CoverRail(QvRail& rail, QWidget* parent) : ZkWidget(parent), rail_(rail) {
  setObjectName(QStringLiteral("coverRail"));
  connect(&rail_, &QvRail::changed, this, &CoverRail::rebuild);
  // Builds at once, so the rail has its buttons without waiting for a first changed(). The rail
  // state is kept by reference and has to outlive this widget.
  rebuild();
}

void CoverRail::setInsets(double top, double bottom) {
  top_ = top;
  bottom_ = bottom;
  // Insets only move things, so the buttons and their focus are kept.
  place();
}

void CoverRail::rebuild() {
  const QvTheme& t = *theme();
  QColor ink = Zk::ink(t);
  const bool canBack = rail_.canGoBack();
  QColor backInk = ink;
  backInk.setAlphaF(canBack ? 0.88f : 0.28f);
  ink.setAlphaF(0.88f);

  // The buttons are about to be deleted, so focus is remembered by position and handed to
  // whichever new button stands there. Both -2 (no focus widget) and -1 (a widget outside
  // `quick_`) fail the range check at the end.
  QWidget* focused = focusWidget();
  const int focusAt = focused ? quick_.indexOf(qobject_cast<GlassCircle*>(focused)) : -2;
  const bool backFocused = focused && focused == back_;
  delete back_;
  // This also deletes the quick buttons, which are the capsule's children. `quick_` is cleared
  // right after so that it holds no dead pointers, even when no new capsule is built.
  delete capsule_;
  capsule_ = nullptr;
  quick_.clear();

  back_ = new GlassCircle(
      L(QStringLiteral("返回")),
      [backInk](QPainter& p, const QRectF& box) {
        const QRectF icon(box.center().x() - 9.5, box.center().y() - 9.5, 19, 19);
        zk_icons::paint(p, zk_icons::Icon::back, icon, backInk);
      },
      [this] { rail_.back(); }, canBack, false, 0, this);
  back_->setObjectName(QStringLiteral("railBack"));
  back_->show();

  if (HomePageState* home = rail_.home(); home && home->shown()) {
    RailSource& rail = home->families().rail();
    QPointer<HomePageState> owner(home);
    // Wraps an action so that the home is looked up at the click, not now. If it has been
    // destroyed or is no longer shown by then, the click does nothing.
    auto call = [owner](auto pick) {
      return [owner, pick] {
        if (owner && owner->shown()) pick(*owner);
      };
    };
    const QList<RailAccount> accounts = home->families().accounts().railAccounts();
    // Centres a glyph of the given size in the button. The ink is captured by value, so a new
    // theme colour shows only after a rebuild, which event() asks for on a palette change.
    auto icon = [ink](void (*draw)(QPainter&, const QRectF&, const QColor&), double size) {
      return [ink, draw, size](QPainter& p, const QRectF& box) {
        draw(p, QRectF(box.center().x() - size / 2, box.center().y() - size / 2, size, size), ink);
      };
    };
    auto* moments = new GlassCircle(L(QStringLiteral("朋友圈")), icon(paintCamera, 22),
                                    call([](HomePageState& s) { s.families().rail().railMoments(); }), true, true,
                                    rail.railMomentsUnread());
    moments->setObjectName(QStringLiteral("railMoments"));
    // The menus anchor at the button that opened them, found by name: a
    // rebuild may have replaced it by then.
    QPointer<CoverRail> self(this);
    auto opener = [self](const QString& name, void (CoverRail::*show)(QWidget*)) {
      return [self, name, show] {
        if (!self) return;
        for (GlassCircle* b : std::as_const(self->quick_))
          if (b->objectName() == name) return (self->*show)(b);
      };
    };
    auto* recents = new GlassCircle(L(QStringLiteral("最近会话")), icon(paintBubble, 21),
                                    opener(QStringLiteral("railRecents"), &CoverRail::showRecents), true, true,
                                    rail.railChatsUnread());
    recents->setObjectName(QStringLiteral("railRecents"));
    quick_ << moments << recents;
    QList<QWidget*> buttons{moments, recents};
    if (!accounts.isEmpty()) {
      // The switcher shows one sum for the listed accounts: 3 unread in one and 4 in another give
      // 7. The menu shows them apart.
      int unread = 0;
      for (const RailAccount& a : accounts) unread += a.unread;
      GlassCircle* switcher = nullptr;
      // With a single account there is nothing to choose, so the button shows its face and
      // switches directly; two or more open the menu. The account is copied because the handler
      // outlives this list.
      if (accounts.size() == 1) {
        const SavedAccount only = accounts.first().account;
        switcher = new GlassCircle(L(QStringLiteral("切换账号")), {}, call([only](HomePageState& s) {
                                     s.families().accounts().railSwitchAccount(only);
                                   }),
                                   true, true, unread);
        auto* face = new ZkAvatar(only.title(), 14, only.faceURL, std::nullopt, false, switcher);
        face->setObjectName(QStringLiteral("railSwitchFace"));
        face->setAttribute(Qt::WA_TransparentForMouseEvents);
        const QSize fs = face->sizeHint();
        // The button has no geometry yet, so the face is centred by the side length the capsule
        // will give it.
        face->setGeometry((px(GlassCircle::kSize) - fs.width()) / 2, (px(GlassCircle::kSize) - fs.height()) / 2,
                          fs.width(), fs.height());
        // The count pill was created earlier, in the button's constructor, and a later sibling is
        // stacked above it; this puts the face underneath.
        face->lower();
      } else {
        switcher = new GlassCircle(L(QStringLiteral("切换账号")), icon(paintSwitch, 22),
                                   opener(QStringLiteral("railSwitch"), &CoverRail::showAccounts), true, true, unread);
      }
      switcher->setObjectName(QStringLiteral("railSwitch"));
      quick_ << switcher;
      buttons << switcher;
    }
    capsule_ = new GlassCapsule(buttons, this);
    capsule_->setObjectName(QStringLiteral("railCapsule"));
    capsule_->show();
    for (QWidget* b : buttons) b->show();
  }
  // The new widgets have no geometry until this runs.
  place();
  // A back button that has just become disabled cannot take focus, so it is not offered any.
  if (backFocused && back_->focusPolicy() != Qt::NoFocus) back_->setFocus(Qt::OtherFocusReason);
  // If the list got shorter, as when the switcher goes away, the old position may not exist and no
  // quick button gets the focus.
  if (focusAt >= 0 && focusAt < quick_.size()) quick_.at(focusAt)->setFocus(Qt::OtherFocusReason);
  update();
}

void CoverRail::place() {
  const int w = width();
  const int side = px(GlassCircle::kSize);
  if (back_) {
    // The top inset counts only once it passes the gap: an inset of 100 leaves the button at 172,
    // one of 180 moves it to 192.
    const int y = px(std::max(kTopGap, top_ + 12));
    back_->setGeometry((w - side) / 2, y, side, side);
  }
  if (capsule_) {
    const QSize s = capsule_->sizeHint();
    // The capsule hangs from the lower edge, 4 above the bottom inset, so it grows upwards as
    // buttons are added.
    capsule_->setGeometry((w - s.width()) / 2, height() - px(bottom_ + 4) - s.height(), s.width(), s.height());
  }
  // Comes after the capsule is placed, because the pill's corner is worked out from the button's
  // width and the capsule's resize sets that.
  for (GlassCircle* b : std::as_const(quick_)) {
    if (auto* pill = b->findChild<QvRailCount*>(QStringLiteral("railCount"))) {
      const QSize ps = pill->sizeHint();
      pill->setGeometry(b->width() - ps.width(), 0, ps.width(), ps.height());
      pill->raise();
    }
  }
}

void CoverRail::resizeEvent(QResizeEvent*) { place(); }

bool CoverRail::event(QEvent* e) {
  const bool handled = ZkWidget::event(e);
  // Not inside the tree walk that brought the event: the rebuild replaces
  // the buttons the walk is about to visit.
  if (e->type() == QEvent::LanguageChange || e->type() == QEvent::PaletteChange)
    later_.request(this, [this] { rebuild(); });
  return handled;
}

// The rail paints no background of its own; the glass belongs to its child widgets.
void CoverRail::paintEvent(QPaintEvent*) {}

void CoverRail::showRecents(QWidget* button) {
  HomePageState* home = rail_.home();
  PageStack* root = rail_.navigator();
  // The menu needs both a shown home for its entries and a navigator to open on; without either
  // the click is ignored.
  if (!home || !home->shown() || !root) return;
  // The chats are read on each opening and the menu keeps that list. A row remembers only its key,
  // so the home resolves the chat when the row is clicked.
  const QList<QvRailChat> chats = home->families().rail().railRecents();
  QPointer<HomePageState> owner(home);
  QList<QWidget*> items;
  items << new MenuTitle(L(QStringLiteral("最近会话")));
  if (chats.isEmpty()) {
    auto* empty = new MenuTitle(L(QStringLiteral("还没有会话")), true);
    empty->setObjectName(QStringLiteral("railEmpty"));
    items << empty;
  }
  for (const QvRailChat& chat : chats) {
    // A chat that names an icon gets a disc with it; the others get an avatar made from title and
    // face.
    QWidget* leading = chat.icon.isEmpty() ? static_cast<QWidget*>(new ZkAvatar(chat.title, 16, chat.face))
                                           : static_cast<QWidget*>(new IconDisc(chat.icon));
    auto* row = new RailRow(leading, chat.title, chat.unread, chat.open, {});
    row->setObjectName(QStringLiteral("railChat:") + chat.key);
    const QString key = chat.key;
    QObject::connect(row, &QAbstractButton::clicked, row, [row, owner, key] {
      // The menu closes before the action runs.
      zk_style::closeRoute(row);
      if (owner && owner->shown()) owner->families().rail().railOpenChat(key);
    });
    items << row;
  }
  // The divider and the entry for all chats are added even when there are no recent ones, so the
  // menu always leads somewhere.
  items << new ZkMenuDivider;
  auto* all = new ZkMenuAction(
      [](QPainter& p, const QRectF& box, const QColor& c) { paintBubble(p, box, c); }, L(QStringLiteral("全部聊天")), {});
  all->setObjectName(QStringLiteral("railAllChats"));
  QObject::connect(all, &QAbstractButton::clicked, all, [all, owner] {
    zk_style::closeRoute(all);
    if (owner && owner->shown()) owner->families().rail().railAllChats();
  });
  items << all;
  zk_style::showAnchoredMenuAny(root, anchorOf(button), std::move(items));
}

void CoverRail::showAccounts(QWidget* button) {
  HomePageState* home = rail_.home();
  PageStack* root = rail_.navigator();
  if (!home || !home->shown() || !root) return;
  // Read afresh, so the menu can differ from the list the button was built with.
  const QList<RailAccount> accounts = home->families().accounts().railAccounts();
  QPointer<HomePageState> owner(home);
  QList<QWidget*> items;
  items << new MenuTitle(L(QStringLiteral("切换账号")));
  for (const RailAccount& a : accounts) {
    const QString name = accountName(a.account);
    auto* row = new RailRow(new ZkAvatar(name, 16, a.account.faceURL), name, a.unread, false, {});
    row->setObjectName(QStringLiteral("railAccount:") + a.account.email);
    // The whole account is copied into the handler, since the list is gone once this method
    // returns while the menu is still open.
    const SavedAccount account = a.account;
    QObject::connect(row, &QAbstractButton::clicked, row, [row, owner, account] {
      zk_style::closeRoute(row);
      if (owner && owner->shown()) owner->families().accounts().railSwitchAccount(account);
    });
    items << row;
  }
  zk_style::showAnchoredMenuAny(root, anchorOf(button), std::move(items));
}

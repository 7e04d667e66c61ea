/*
 * Paints the call screens' controls in logical pixels and lays them out in widget pixels. Both
 * sides use the same desk scale: `px` multiplies by it for sizes and positions, and the paint
 * methods divide the widget's size by it before drawing through `ScaledPainter`. The pressables
 * share the key handling of `CallPress` and the ring of `focusRing`. The permission bar keeps no
 * copy of the blocked state: it reads the session's fields while painting or measuring and
 * repaints on `changed`.
 */
#include "calls/call_controls.h"

#include <cmath>

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QTextLayout>

#include "calls/call_glyphs.h"
#include "calls/call_permission.h"
#include "calls/call_screen_session.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_shadow.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"

using call_controls::px;
using call_screen_rules::Glyph;
using l10n::L;

namespace {

void focusRing(QPainter& p, const QWidget& w, const QRectF& box, double radius) {
  if (!w.hasFocus()) return;
  p.save();
  // The path lies 2 outside the box and the pen is 2 wide, so the stroke covers 1 to 3 pixels
  // beyond the edge. The radius grows by the same 2 to keep the corners concentric.
  p.setPen(QPen(QColor(255, 255, 255, 200), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
  p.restore();
}

// The settings button of the permission bar.
class BarButton final : public CallPress {
 public:
  explicit BarButton(QWidget* parent) : CallPress(parent) {
    setText(L(QStringLiteral("去设置")));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override {
    const QFontMetricsF m(zk_style::font(13, 600));
    // The text is drawn centred, so the extra 20 leaves 10 logical pixels on either side.
    return QSize(px(m.horizontalAdvance(text()) + 20), px(28));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, call_controls::scale());
    QPainter& p = sp.p;
    const QRectF box = QRectF(QPointF(), QSizeF(size()) / call_controls::scale()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 51));
    p.drawRoundedRect(box, 8, 8);
    p.setPen(Qt::white);
    p.setFont(zk_style::font(13, 600));
    p.drawText(box, Qt::AlignCenter, text());
    focusRing(p, *this, box, 8);
  }
};

}  // namespace

namespace call_controls {

void fade(QWidget& w, double opacity) {
  if (opacity >= 1) {
    // Taking the effect off also deletes it, as QWidget owns its effect; no pointer to it may be
    // kept across a fade.
    if (w.graphicsEffect()) w.setGraphicsEffect(nullptr);
    return;
  }
  // An opacity effect already in place is reused, so the steps of an animation just change its
  // value. An effect of another kind casts to null and is replaced.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w.graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(&w);
    w.setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

double scale() { return app_theme::appDeskScale().value(); }

int px(double logical) { return static_cast<int>(std::lround(logical * scale())); }

QRect px(const QRectF& logical) {
  // The edges are rounded, not the width, so rectangles that touch in logical pixels still touch
  // on screen. At scale 1.25, a span from 10 to 20 becomes 13 to 25 and its neighbour from 20 to
  // 30 becomes 25 to 38. Rounding the width of 12.5 to 13 would make them overlap by a pixel.
  const double s = scale();
  const int left = static_cast<int>(std::lround(logical.left() * s));
  const int top = static_cast<int>(std::lround(logical.top() * s));
  return {left, top, static_cast<int>(std::lround(logical.right() * s)) - left,
          static_cast<int>(std::lround(logical.bottom() * s)) - top};
}

}  // namespace call_controls

void CallPress::keyPressEvent(QKeyEvent* e) {
  // The base class clicks on Space but not on Enter. Repeats of a held Enter go on to the base
  // class, so holding the key clicks once.
  if (!e->isAutoRepeat() && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

CallRoundButton::CallRoundButton(call_screen_rules::Control control, QWidget* parent)
    : CallPress(parent), control_(std::move(control)) {
  // The constructor's `control` has been moved from by now, so the label is read from the member.
  setText(control_.label);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(control_.label);
}

// Disc 56, gap 8 and label 18 make 82 logical pixels. `paintEvent` starts the label at 64, which
// is 56 + 8, so the two must change together.
QSize CallRoundButton::sizeHint() const { return QSize(px(72), px(56 + 8 + 18)); }

void CallRoundButton::paintEvent(QPaintEvent*) {
  const double s = call_controls::scale();
  ScaledPainter sp(this, s);
  QPainter& p = sp.p;
  const double w = width() / s;
  const double h = height() / s;
  // Centred in the real width: at the hinted 72 the disc starts at 8, and a wider widget keeps it
  // in the middle.
  const QRectF disc((w - 56) / 2.0, 0, 56, 56);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(control_.colour));
  p.drawEllipse(disc);
  call_glyphs::paint(p, control_.glyph, QRectF(disc.center() - QPointF(13, 13), QSizeF(26, 26)), Qt::white);
  focusRing(p, *this, disc, 28);
  p.setPen(Qt::white);
  p.setFont(zk_style::font(12, 500));
  p.drawText(QRectF(0, 64, w, h - 64), Qt::AlignHCenter | Qt::AlignTop, control_.label);
}

CallIconButton::CallIconButton(Glyph glyph, double size, QWidget* parent)
    : CallPress(parent), glyph_(glyph), size_(size) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

QSize CallIconButton::sizeHint() const {
  // Leaves 6 logical pixels around the icon, which widens the area that can be pressed: a size of
  // 24 gives a side of 36 before scaling.
  const int side = px(size_ + 12);
  return QSize(side, side);
}

void CallIconButton::paintEvent(QPaintEvent*) {
  const double s = call_controls::scale();
  ScaledPainter sp(this, s);
  QPainter& p = sp.p;
  const QRectF area(QPointF(), QSizeF(size()) / s);
  const QRectF box(QPointF((area.width() - size_) / 2, (area.height() - size_) / 2), QSizeF(size_, size_));
  call_glyphs::paint(p, glyph_, box, Qt::white);
  focusRing(p, *this, area.adjusted(2, 2, -2, -2), 6);
}

CallShadow::CallShadow(QWidget* parent) : QWidget(parent), shadow_(std::make_unique<ZkShadow>()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

CallShadow::~CallShadow() = default;

void CallShadow::place(const QRectF& card, double radius, double elevation) {
  // The widget is larger than the card by the shadow's reach, since a widget cannot paint outside
  // itself. `card_` is the card in this widget's own coordinates: a card at (100, 50) with a reach
  // of 20 puts the widget at (80, 30) and the card at (20, 20). A fraction in the card's position
  // survives the move, though the widget sits on whole pixels.
  const int reach = ZkShadow::reach(elevation);
  const QRect box = card.toAlignedRect().adjusted(-reach, -reach, reach, reach);
  card_ = card.translated(-box.topLeft());
  radius_ = radius;
  elevation_ = elevation;
  setGeometry(box);
  update();
}

void CallShadow::paintEvent(QPaintEvent*) {
  // A plain painter, as `place` was given widget pixels; scaling here would apply the desk scale
  // twice.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  shadow_->paint(p, card_, radius_, elevation_);
}

CallPermissionBar::CallPermissionBar(CallScreenSession& session, QWidget* parent)
    : QWidget(parent), session_(session), settings_(new BarButton(this)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The text wraps, so the bar's height depends on the width it is given; the policy tells a
  // layout so.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(settings_, &QAbstractButton::clicked, this, [this] { session_.openSettings(); });
  connect(&session_, &CallScreenSession::changed, this, [this] { update(); });
}

QString CallPermissionBar::text() const {
  const CallFields& f = session_.fields();
  return call_permission::barText(f.micBlocked, f.camBlocked);
}

// With both devices blocked the microphone's icon wins.
Glyph CallPermissionBar::glyph() const { return session_.fields().micBlocked ? Glyph::micOff : Glyph::videoOff; }

// Inset 14 | icon 18 | 8 | text | 6 | button | 6, in logical pixels.
QRectF CallPermissionBar::textBox(double width) const {
  // The button's hint is in widget pixels and is divided back to logical ones. With a button 60
  // wide, a bar of 360 leaves 360 - 40 - 72 = 248 for the text. The height of 0 is a placeholder
  // that `paintEvent` fills in, and the floor of 20 keeps the width positive in a very narrow bar.
  const double left = 14 + 18 + 8;
  const double right = 6 + settings_->sizeHint().width() / call_controls::scale() + 6;
  return QRectF(left, 8, std::max(20.0, width - left - right), 0);
}

double CallPermissionBar::logicalHeight(double width) const {
  const QRectF box = textBox(width);
  const QFontMetricsF m(zk_style::font(14, 400));
  const QRectF text = m.boundingRect(QRectF(0, 0, box.width(), 1000), Qt::TextWordWrap, this->text());
  // The measured height is turned into a count of lines, each taken as 14 × 1.3 = 18.2. One line
  // is lower than the button's 28, so the bar is 28 + 16 = 44 high; two lines give 36.4 + 16 =
  // 52.4.
  const double lines = std::max(1.0, std::round(text.height() / m.height()));
  return std::max(lines * 14 * 1.3, 28.0) + 16;
}

int CallPermissionBar::heightForWidth(int width) const {
  const double s = call_controls::scale();
  // Rounded up so that a fraction does not cut into the text: 52.4 at scale 1.5 is 78.6 and gives
  // 79.
  return static_cast<int>(std::ceil(logicalHeight(width / s) * s));
}

void CallPermissionBar::resizeEvent(QResizeEvent*) {
  const QSize button = settings_->sizeHint();
  // No layout places the button, so it is put here by hand; its 6 from the right edge is the same
  // 6 that `textBox` sets aside.
  settings_->setGeometry(width() - px(6) - button.width(), (height() - button.height()) / 2, button.width(),
                         button.height());
}

void CallPermissionBar::paintEvent(QPaintEvent*) {
  const double s = call_controls::scale();
  ScaledPainter sp(this, s);
  QPainter& p = sp.p;
  const QRectF area(QPointF(), QSizeF(size()) / s);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(0xE6E53935));
  p.drawRoundedRect(area, 14, 14);
  call_glyphs::paint(p, glyph(), QRectF(14, (area.height() - 18) / 2.0, 18, 18), Qt::white);
  QRectF box = textBox(area.width());
  // Takes off 8 above and 8 below, the same 16 that `logicalHeight` adds.
  box.setHeight(area.height() - 16);
  p.setPen(Qt::white);
  p.setFont(zk_style::font(14, 400));
  p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text());
}

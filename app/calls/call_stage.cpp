/*
 * Shows one call over its parent widget, as a full screen or folded into a small draggable float,
 * and moves between the two. A session change runs syncFold, which starts, turns or resets the
 * fold animation; its ticks, the snap animation, resizes and scale changes end in layoutFrame,
 * which places the card and fades its children from the eased fold value. Positions are kept in
 * unscaled units and multiplied by the call scale on the way to pixels. The children read the
 * session by reference, so they have to go before it does.
 */
#include "calls/call_stage.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QStyleHints>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "calls/call_controls.h"
#include "calls/call_glyphs.h"
#include "calls/call_page.h"
#include "calls/call_screen_session.h"
#include "core/call_signal.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"

using call_controls::px;
using call_screen_rules::Glyph;
using l10n::L;

namespace {

constexpr QRgb kRed = 0xFFE53935;
constexpr QRgb kGreen = 0xFF3DCC85;

QColor blend(QRgb from, QRgb to, double t) {
  const QColor a = QColor::fromRgba(from);
  const QColor b = QColor::fromRgba(to);
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t), 1.0F);
}

// The red disc that ends the call from the video float.
class HangupDisc final : public CallPress {
 public:
  explicit HangupDisc(QWidget* parent) : CallPress(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(L(QStringLiteral("挂断")));
    setFixedSize(px(28), px(28));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, call_controls::scale());
    QPainter& p = sp.p;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kRed));
    p.drawEllipse(QRectF(0, 0, 28, 28));
    call_glyphs::paint(p, Glyph::callEnd, QRectF(7, 7, 14, 14), Qt::white);
  }
};

// Over the card: the float's clock and the black cover of an ear call.
class TopLayer final : public QWidget {
 public:
  explicit TopLayer(CallStage& stage, QWidget* parent) : QWidget(parent), stage_(stage) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (stage_.covered()) {
      p.fillRect(rect(), Qt::black);
      return;
    }
    if (!stage_.clockShown()) return;
    const double s = call_controls::scale();
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(s, s);
    p.setFont(zk_style::font(11, 600));
    const QRectF box(8, 8, width() / s - 16, 16);
    p.setPen(QColor(0, 0, 0, 140));
    p.drawText(box.translated(0, 1), Qt::AlignLeft | Qt::AlignTop, stage_.clockText());
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop, stage_.clockText());
  }

 private:
  CallStage& stage_;
};

}  // namespace

// The rounded card the stage moves; it takes the float's gestures.
class CallStageCard final : public QWidget {
 public:
  explicit CallStageCard(CallStage& stage) : QWidget(&stage), stage_(stage) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = stage_.eased();
    const double radius = (stage_.videoFloat() ? 14 : 18) * t * call_controls::scale();
    p.setPen(Qt::NoPen);
    p.setBrush(blend(0xFF0A101A, 0xFF0F1623, t));
    p.drawRoundedRect(QRectF(rect()), radius, radius);
  }
  // mapToParent turns the card's position into the stage's. The card moves under the pointer
  // during a drag, so its own coordinates would shift with it.
  void mousePressEvent(QMouseEvent* e) override { stage_.cardDown(mapToParent(e->position()) / call_controls::scale()); }
  void mouseMoveEvent(QMouseEvent* e) override { stage_.cardMove(mapToParent(e->position()) / call_controls::scale()); }
  void mouseReleaseEvent(QMouseEvent*) override { stage_.cardUp(); }

 private:
  CallStage& stage_;
};

CallStage::CallStage(std::unique_ptr<CallScreenSession> session, TimerSource& timers,
                     call_permission::Prompts prompts, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
  setAttribute(Qt::WA_NoSystemBackground);
  fold_ = new QVariantAnimation(this);
  fold_->setStartValue(0.0);
  fold_->setEndValue(1.0);
  fold_->setDuration(340);
  snap_ = new QVariantAnimation(this);
  snap_->setStartValue(0.0);
  snap_->setEndValue(1.0);
  snap_->setDuration(260);
  card_ = new CallStageCard(*this);
  overlay_ = new CallOverlay(*session_, timers, std::move(prompts), card_);
  chip_ = new CallVoiceChip(*session_, card_);
  chip_->setAttribute(Qt::WA_TransparentForMouseEvents);
  hangup_ = new HangupDisc(card_);
  connect(hangup_, &QAbstractButton::clicked, this, [this] { session_->hangup(); });
  top_ = new TopLayer(*this, card_);
  connect(fold_, &QVariantAnimation::valueChanged, this, [this] { layoutFrame(); });
  connect(snap_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    // The snap itself runs linearly and is eased here: halfway, OutCubic gives 0.875, so a slide
    // from x 100 to 8 stands at 19.5.
    const double e = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(v.toDouble());
    float_ = snapFrom_ + (snapTo_ - snapFrom_) * e;
    layoutFrame();
  });
  connect(session_.get(), &CallScreenSession::changed, this, &CallStage::syncFold);
  app_theme::appDeskScale().subscribe(this, [this](const double&) { layoutFrame(); });
  // A sibling of the stage rather than a child, because the stage's mask would cut a child's
  // shadow off.
  if (parent) shadow_ = new CallShadow(parent);
  layoutFrame();
}

// The shadow belongs to the parent widget, so it is deleted by hand; if the parent got there
// first, the QPointer is null and the delete does nothing. The card needs the same care because
// members, session_ among them, are destroyed before QWidget deletes its children.
CallStage::~CallStage() {
  fold_->stop();
  snap_->stop();
  delete shadow_;
  // The views over the session go before it.
  delete card_;
}

QWidget* CallStage::card() const { return card_; }

QWidget* CallStage::shadow() const { return shadow_; }

double CallStage::foldValue() const { return fold_->currentValue().toDouble(); }

// The animation is linear; layout, gestures and radii use this eased value. A fold of 0.25 gives
// 0.0625, 0.5 gives 0.5.
double CallStage::eased() const { return QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(foldValue()); }

// Before the call is live, even a video call folds into the voice chip.
bool CallStage::videoFloat() const {
  return session_->video() && session_->fields().phase == CallPhase::live;
}

QSizeF CallStage::floatSize() const { return call_screen_rules::floatSize(session_->fields()); }

call_screen_rules::Frame CallStage::frame() const { return {QSizeF(size()) / call_controls::scale(), 0, 0}; }

// Interpolates between the whole stage at 0 and the float at 1. With a stage 400 wide and a float
// 120 wide at x 272, halfway gives x 136 and width 260.
QRectF CallStage::cardRect() const {
  const double t = eased();
  const QSizeF S = QSizeF(size()) / call_controls::scale();
  const QSizeF f = floatSize();
  return {float_.x() * t, float_.y() * t, S.width() + (f.width() - S.width()) * t,
          S.height() + (f.height() - S.height()) * t};
}

bool CallStage::clockShown() const { return videoFloat() && eased() > 0.7 && !covered(); }

QString CallStage::clockText() const {
  const CallFields& f = session_->fields();
  return f.elapsed > 0 ? CallSessionClock::format(f.elapsed) : L(QStringLiteral("通话中"));
}

bool CallStage::covered() const { return session_->fields().nearEar; }

void CallStage::syncFold() {
  const CallFields& f = session_->fields();
  const bool running = fold_->state() == QAbstractAnimation::Running;
  const bool forward = fold_->direction() == QAbstractAnimation::Forward;
  if (f.phase == CallPhase::idle) {
    // An ended call resets without animation, so the next one starts unfolded.
    if (foldValue() != 0 || running) {
      fold_->stop();
      fold_->setDirection(QAbstractAnimation::Forward);
      fold_->setCurrentTime(0);
    }
  } else if (f.minimized) {
    // Left alone when already folding or fully folded; a fold running backward is turned round at
    // its present value.
    if (!(running && forward) && foldValue() < 1) run(QAbstractAnimation::Forward);
  } else if (!(running && !forward) && foldValue() > 0) {
    run(QAbstractAnimation::Backward);
  }
  // Needed even when the fold does not move: phase, video and the ear cover change the layout too.
  layoutFrame();
}

// A running fold turns where it is; a stopped one rests at an end, where
// starting it picks up.
void CallStage::run(QAbstractAnimation::Direction direction) {
  fold_->setDirection(direction);
  if (fold_->state() != QAbstractAnimation::Running) fold_->start();
}

void CallStage::resizeEvent(QResizeEvent*) { layoutFrame(); }

bool CallStage::event(QEvent* e) {
  const bool done = QWidget::event(e);
  switch (e->type()) {
    case QEvent::ParentChange:
      delete shadow_;
      if (parentWidget()) shadow_ = new CallShadow(parentWidget());
      placeShadow();
      break;
    case QEvent::ZOrderChange:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
      placeShadow();
      break;
    default:
      break;
  }
  return done;
}

void CallStage::placeShadow() {
  if (!shadow_) return;
  const double t = eased();
  const bool idle = session_->fields().phase == CallPhase::idle;
  if (idle || t <= 0 || !isVisible()) {
    shadow_->hide();
    return;
  }
  const double s = call_controls::scale();
  // cardRect is in the stage's coordinates; adding pos() turns it into the parent's, where the
  // shadow lives.
  shadow_->place(QRectF(px(cardRect())).translated(pos()), (videoFloat() ? 14 : 18) * t * s, 12 * t * s);
  shadow_->stackUnder(this);
  shadow_->show();
}

void CallStage::layoutFrame() {
  const CallFields& f = session_->fields();
  const bool idle = f.phase == CallPhase::idle;
  card_->setVisible(!idle);
  // An empty stage also leaves placed_ unset, so the first float position is not worked out from a
  // zero width.
  if (idle || size().isEmpty()) {
    placeShadow();
    return;
  }
  const QSizeF fs = floatSize();
  const double s = call_controls::scale();
  if (!placed_) {
    // Starts 8 units from the right edge and 64 down: a stage 400 wide and a float 120 wide give x
    // 272.
    float_ = QPointF(width() / s - fs.width() - 8, 64);
    placed_ = true;
  }
  // Applied again on later passes, since the stage or the float may have changed size. This tests
  // the raw fold value; 0.4 there is 0.256 eased.
  if (foldValue() > 0.4) float_ = call_screen_rules::clampFloat(float_, fs, frame());
  const double t = eased();
  const QRect box = px(cardRect());
  card_->setGeometry(box);
  const double radius = (videoFloat() ? 14 : 18) * t * s;
  if (t > 0) {
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(box), radius, radius);
    // The stage covers the page, so its mask is cut to the card: outside it, clicks reach the page
    // and nothing is painted.
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    QPainterPath inner;
    inner.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(box.size())), radius, radius);
    // The same shape from the card's own origin, so that its children are clipped to the round
    // corners too.
    card_->setMask(QRegion(inner.toFillPolygon().toPolygon()));
  } else {
    clearMask();
    card_->clearMask();
  }

  overlay_->setGeometry(card_->rect());
  overlay_->setFold(t);
  const bool video = videoFloat();
  // For a live video call the overlay stays opaque through the fold. For voice it fades out as the
  // chip fades in: at t 0.6 the overlay has 0.19 and the chip 0.27.
  const double overlayOpacity = video ? 1.0 : std::clamp(1 - 1.35 * t, 0.0, 1.0);
  overlay_->setVisible(overlayOpacity > 0);
  call_controls::fade(*overlay_, overlayOpacity);
  // Past 0.2 the mouse falls through to the card, whose gestures start at 0.85; in between neither
  // reacts. Disabling also takes the keyboard away from the shrinking controls.
  const bool overlayInput = t <= 0.2;
  overlay_->setAttribute(Qt::WA_TransparentForMouseEvents, !overlayInput);
  overlay_->setEnabled(overlayInput);

  const double chipOpacity = video ? 0 : std::clamp((t - 0.45) / 0.55, 0.0, 1.0);
  chip_->setVisible(chipOpacity > 0);
  call_controls::fade(*chip_, chipOpacity);
  chip_->setGeometry(card_->rect());
  chip_->refresh();

  const bool disc = video && t > 0.7;
  hangup_->setVisible(disc);
  hangup_->setFixedSize(px(28), px(28));
  hangup_->move(card_->width() - px(6 + 28), card_->height() - px(6 + 28));
  top_->setGeometry(card_->rect());
  top_->raise();
  top_->update();
  if (disc) hangup_->raise();
  card_->update();
  placeShadow();
}

void CallStage::cardDown(QPointF at) {
  if (!gesturesOn()) return;
  // Catching the float stops its slide, or the snap would keep overwriting float_ during the drag.
  snap_->stop();
  downAt_ = at;
  last_ = at;
  dragging_ = false;
}

void CallStage::cardMove(QPointF at) {
  if (!downAt_ || !gesturesOn()) return;
  // The points are unscaled, the system's drag distance is in pixels: at scale 1.25, a move of 8
  // counts as 10.
  const double moved = QLineF(*downAt_, at).length() * call_controls::scale();
  if (!dragging_ && moved >= QGuiApplication::styleHints()->startDragDistance()) {
    dragging_ = true;
  }
  if (!dragging_) return;
  // last_ still holds the press point on the first drag step, so the float makes up the distance
  // spent on the threshold.
  float_ = call_screen_rules::clampFloat(float_ + (at - last_), floatSize(), frame());
  last_ = at;
  layoutFrame();
}

void CallStage::cardUp() {
  if (!downAt_) return;
  downAt_.reset();
  if (!gesturesOn()) return;
  if (dragging_) {
    dragging_ = false;
    snapToEdge();
    return;
  }
  // A press that did not become a drag is a tap, and opens the call again.
  session_->expand();
}

void CallStage::snapToEdge() {
  float_ = call_screen_rules::clampFloat(float_, floatSize(), frame());
  snapFrom_ = float_;
  snapTo_ = call_screen_rules::snapFloat(float_, floatSize(), frame());
  snap_->stop();
  snap_->start();
}

CallVoiceChip::CallVoiceChip(CallScreenSession& session, QWidget* parent) : QWidget(parent), session_(session) {}

QString CallVoiceChip::status() const { return call_screen_rules::chipStatus(session_.fields()); }

Glyph CallVoiceChip::stateGlyph() const {
  const CallFields& f = session_.fields();
  if (f.phase == CallPhase::away) return Glyph::devices;
  if (f.phase == CallPhase::live && !f.peerMicOn) return Glyph::micOff;
  return Glyph::call;
}

QRgb CallVoiceChip::stateColour() const { return stateGlyph() == Glyph::micOff ? 0xFFFFB74D : kGreen; }

void CallVoiceChip::refresh() {
  const CallFields& f = session_.fields();
  // The zero character keeps title and face apart, so "ab" with "c" differs from "a" with "bc".
  // layoutFrame calls this on animation ticks, and the key saves building a new avatar then.
  const QString key = f.peerTitle + QChar(0) + f.peerFace;
  if (!avatar_ || avatarFor_ != key) {
    delete avatar_;
    avatar_ = new ZkAvatar(f.peerTitle, 18, f.peerFace, std::nullopt, false, this);
    avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatarFor_ = key;
    avatar_->show();
  }
  avatar_->setGeometry(px(QRectF(8, (height() / call_controls::scale() - 36) / 2, 36, 36)));
  update();
}

void CallVoiceChip::resizeEvent(QResizeEvent*) { refresh(); }

void CallVoiceChip::paintEvent(QPaintEvent*) {
  const CallFields& f = session_.fields();
  const double s = call_controls::scale();
  ScaledPainter sp(this, s);
  QPainter& p = sp.p;
  const double W = width() / s;
  const double H = height() / s;
  const double left = 8 + 36 + 8;
  // Leaves 38 units on the right for the state glyph: a chip 200 wide has 200 - 38 - 52 = 110 for
  // the text, a very narrow one 0 instead of a negative width.
  const double right = W - 12 - 18 - 8;
  const double w = std::max(0.0, right - left);
  const QFont titleFont = zk_style::font(14, 600);
  p.setFont(titleFont);
  p.setPen(QColor::fromRgba(0xFFF2F4F5));
  const double mid = H / 2.0;
  p.drawText(QRectF(left, mid - 19, w, 19), Qt::AlignLeft | Qt::AlignBottom,
             QFontMetricsF(titleFont).elidedText(f.peerTitle, Qt::ElideRight, w));
  const QFont statusFont = zk_style::font(12, 400);
  p.setFont(statusFont);
  p.setPen(QColor::fromRgba(kGreen));
  const QString text = status();
  const QRectF statusBox(left, mid + 1, w, 17);
  p.drawText(statusBox, Qt::AlignLeft | Qt::AlignTop, text);
  if (f.phase == CallPhase::live) {
    const double x = left + QFontMetricsF(statusFont).horizontalAdvance(text) + 6;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(call_screen_rules::linkColour(session_.link())));
    p.drawEllipse(QRectF(x, statusBox.top() + 4.5, 8, 8));
  }
  call_glyphs::paint(p, stateGlyph(), QRectF(W - 12 - 18, mid - 9, 18, 18), QColor::fromRgba(stateColour()));
}

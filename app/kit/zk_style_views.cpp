/*
 * Holds the kit's hand-painted widgets, from the message bubble view to settings rows, avatars and
 * badges. They measure in logical units: size hints go through px(), paint code runs on a scaled
 * painter, and pointer positions are divided by the scale before they are compared.
 * ZkWidget::event() ties them together by calling restyle() when scale, palette or language
 * changes. The bubble view builds its layout on demand and uses that one layout for height,
 * painting and hit tests. Swipes from touch and trackpad pass through feedSwipe() into a tracker,
 * and text selection is shared through one object per window.
 */
#include "kit/zk_style_views.h"

#include <cmath>

#include <QApplication>
#include <QFocusEvent>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTouchEvent>
#include <QWheelEvent>

#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"
#include "kit/net_image.h"
#include "kit/zk_overlays.h"
#include "kit/zk_tip.h"

namespace zk_style {

namespace {

// The name is the only key by which selectionOf() finds the object again, so creation and lookup
// both take it from here.
QString selectionName() { return QStringLiteral("zkWindowSelection"); }

// What a window has selected and who holds it; a child of the window, it
// ends with it.
class WindowSelection : public QObject {
 public:
  // The window becomes the parent, which both ends the object with the window and puts it among
  // the direct children that selectionOf() searches.
  explicit WindowSelection(QWidget* window) : QObject(window) { setObjectName(selectionName()); }
  // Turns null by itself when the view is destroyed; the stored text then no longer counts as
  // selected.
  QPointer<const QWidget> holder;
  std::function<void()> drop;
  // A copy taken when the holder last reported. It does not follow a drag that is still going on.
  QString text;
  // The holder being told to drop: what it says meanwhile is its own
  // clearing, not a new selection.
  const QWidget* dropping = nullptr;
};

// With `make` false a mere question leaves the window untouched and may answer null. The class has
// no Q_OBJECT, so findChild cannot look for its type; the lookup goes by name and the cast relies
// on that name being used for nothing else.
WindowSelection* selectionOf(const QWidget* inside, bool make) {
  QWidget* window = inside ? inside->window() : nullptr;
  if (!window) return nullptr;
  auto* kept = static_cast<WindowSelection*>(window->findChild<QObject*>(selectionName(), Qt::FindDirectChildrenOnly));
  if (!kept && make) kept = new WindowSelection(window);
  return kept;
}

}  // namespace

// Makes `holder` the window's one selection, then tells the previous holder to take its highlight
// off. An empty text takes the hold too, so a cleared view also clears another view's highlight.
// If A held the selection and B reports, B is stored first and A's callback runs after; should A
// report its own clearing meanwhile, the check against `dropping` returns at once and B's text
// survives.
void qvSyncSelection(const QWidget* holder, const QString& text, std::function<void()> drop) {
  WindowSelection* selection = selectionOf(holder, true);
  if (!selection || holder == selection->dropping) return;
  const QPointer<const QWidget> before = selection->holder;
  // Taken out before the field is overwritten, since the old callback is still to be called. It
  // also lives in a local while it runs, apart from whatever happens to the field.
  std::function<void()> dropBefore = std::move(selection->drop);
  selection->holder = holder;
  selection->drop = std::move(drop);
  selection->text = text;
  // There is nobody to tell when no earlier holder is left, when the same view reports again, or
  // when it gave no callback.
  if (!before || before == holder || !dropBefore) return;
  selection->dropping = before;
  dropBefore();
  selection->dropping = nullptr;
}

QString qvSelectedText(const QWidget* inside) {
  // A selection whose view went selects nothing any more.
  const WindowSelection* selection = selectionOf(inside, false);
  return selection && selection->holder ? selection->text : QString();
}

// A selection of only blanks or line breaks counts as none here, although qvSelectedText() still
// returns it.
bool qvHasSelection(const QWidget* inside) { return !qvSelectedText(inside).trimmed().isEmpty(); }

}  // namespace zk_style

namespace {

// The value is read with alpha first, as 0xAARRGGBB: 0x0DFFFFFF is white at 13 / 255, about 5
// percent. QColor's plain QRgb constructor would drop the alpha.
QColor c(quint32 argb) { return QColor::fromRgba(argb); }

// Replaces the colour's alpha rather than multiplying it; code that fades an already translucent
// colour has to multiply on its own.
QColor withAlpha(QColor color, double a) {
  color.setAlphaF(static_cast<float>(a));
  return color;
}

using Scaled = ScaledPainter;

// Rounded up to a whole unit. A box cut exactly to the fractional width could be judged too narrow
// by drawLine() and lose its last letter to an ellipsis.
double textWidth(const QFont& f, const QString& s) { return std::ceil(QFontMetricsF(f).horizontalAdvance(s)); }
double lineHeight(const QFont& f) { return std::ceil(QFontMetricsF(f).height()); }

// Draws one line, shortened with an ellipsis when it is wider than the rectangle. The font and pen
// stay set on the painter afterwards, so shapes drawn later need their own pen.
void drawLine(QPainter& p, const QRectF& r, const QFont& f, const QColor& color, const QString& text,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  p.setFont(f);
  p.setPen(color);
  p.drawText(r, align | Qt::TextSingleLine, QFontMetricsF(f).elidedText(text, Qt::ElideRight, r.width()));
}

}  // namespace

// ---------------------------------------------------------------- ZkWidget

ZkWidget::ZkWidget(QWidget* parent) : QWidget(parent) {}

// Asked anew on each call and not stored in this class, so a repaint after a theme change picks up
// the new one.
QvThemeRef ZkWidget::theme() const { return app_theme::currentTheme(); }

double ZkWidget::scale() { return app_theme::appDeskScale().value(); }

// Turns logical units into whole pixels, rounding up so that content is not cut: 62 at a scale of
// 1.1 is 68.2 and becomes 69. The tiny amount taken off absorbs floating-point noise, so
// 11.000000000000002 stays 11 instead of becoming 12.
int ZkWidget::px(double logical) { return static_cast<int>(std::ceil(logical * scale() - 1e-9)); }

bool ZkWidget::event(QEvent* e) {
  if (e->type() == app_theme::scaleChangeEvent() || e->type() == QEvent::PaletteChange ||
      e->type() == QEvent::LanguageChange) {
    // The order matters: restyle() first drops or moves what depended on the old style, then the
    // parent layout is told to ask for sizes again, and the repaint comes last. The event still
    // goes on to QWidget.
    restyle();
    updateGeometry();
    update();
  }
  return QWidget::event(e);
}

// ---------------------------------------------------------- ZkSwipeTracker

bool ZkSwipeTracker::down(Pointer kind, int id, QPointF at) {
  // A mouse does not swipe, and a second finger is turned away while the first is being followed.
  // True means this pointer is now the one move() and up() listen to.
  if (kind == Pointer::mouse || id_) return false;
  id_ = id;
  start_ = at;
  accepted_ = false;
  slop_ = 18;
  return true;
}

// Until the swipe is accepted each move decides between giving up, waiting and accepting. With a
// slop of 18, a travel of (-20, 10) is accepted, since 20 exceeds both 18 and 1.5 * 10. A travel
// of (-20, 15) has to wait, as 20 is below 22.5, and (-5, 20) gives up because it runs down the
// page.
void ZkSwipeTracker::move(int id, QPointF at) {
  if (!id_ || *id_ != id) return;
  const QPointF d = at - start_;
  if (!accepted_) {
    if (d.x() > 6 || std::abs(d.y()) > slop_) {
      // Forgetting the pointer makes the rest of its moves count for nothing until a new down(),
      // so a scroll cannot turn into a swipe halfway.
      id_.reset();
      return;
    }
    if (-d.x() > slop_ && -d.x() > 1.5 * std::abs(d.y())) accepted_ = true;
    else return;
  }
  // Once accepted, the offset follows the pointer both ways but stays between -kMax and 0: pulling
  // back to the right returns the content to rest and no further.
  offset_ = std::clamp(d.x(), -kMax, 0.0);
}

// Answers whether the release asks for a reply, which needs an accepted swipe pulled further left
// than kReply. A release before acceptance was a tap or a short twitch and answers false.
bool ZkSwipeTracker::up(int id) {
  if (!id_ || *id_ != id) return false;
  id_.reset();
  if (!accepted_) return false;
  accepted_ = false;
  // The offset is kept aside because it goes back to 0 before the comparison.
  const double was = offset_;
  offset_ = 0;
  return was < -kReply;
}

// Ends the gesture and returns the offset to rest without asking for a reply, however far it had
// been pulled.
void ZkSwipeTracker::cancel() {
  id_.reset();
  accepted_ = false;
  offset_ = 0;
}

// The mark fades and grows together: at a progress of 0.5 it is half opaque and 0.85 of its size.
// Its centre lies 24 units from the row's right edge, 10 of margin plus its radius of 14.
void paintSwipeMark(QPainter& p, const QRectF& row, double progress) {
  if (progress <= 0) return;
  p.save();
  p.setOpacity(progress);
  const QPointF centre(row.right() - 10 - 14, row.center().y());
  // Moving the origin to the centre first makes the scaling grow the mark around its middle
  // instead of pushing it away from the row's corner.
  p.translate(centre);
  p.scale(0.7 + 0.3 * progress, 0.7 + 0.3 * progress);
  p.setPen(Qt::NoPen);
  p.setBrush(Zk::brand());
  p.drawEllipse(QPointF(0, 0), 14, 14);
  zk_icons::paint(p, zk_icons::Icon::reply, QRectF(-8, -8, 16, 16), Qt::white);
  p.restore();
}

namespace {

// Feeds touch and trackpad events to a tracker; answers whether the
// event was a swipe event, and sets `reply` when a release asks for one.
bool feedSwipe(ZkSwipeTracker& t, QEvent* e, double scale, double& wheelDx, bool& reply) {
  reply = false;
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      auto* te = static_cast<QTouchEvent*>(e);
      // A cancelled touch takes the whole gesture back, so its points are not looked at.
      if (e->type() == QEvent::TouchCancel) {
        t.cancel();
        return true;
      }
      for (const QEventPoint& pt : te->points()) {
        // Divided by the scale so the tracker's thresholds hold in logical units: at a scale of
        // 1.5 its slop of 18 means 27 pixels on screen.
        const QPointF at = pt.position() / scale;
        switch (pt.state()) {
          case QEventPoint::Pressed:
            t.down(ZkSwipeTracker::Pointer::touch, pt.id(), at);
            break;
          case QEventPoint::Updated:
            t.move(pt.id(), at);
            break;
          case QEventPoint::Released:
            // up() stands first so that it runs for each released point, and an earlier yes is
            // kept. Only the finger being tracked can answer yes.
            reply = t.up(pt.id()) || reply;
            break;
          default:
            break;
        }
      }
      // Qt sends the later updates of a touch only to a widget that accepted its beginning.
      e->accept();
      return true;
    }
    case QEvent::Wheel: {
      auto* we = static_cast<QWheelEvent*>(e);
      // Left to the list: wheels that report no pixel distances or no phases, as ordinary mouse
      // wheels do, and the momentum that runs on after the fingers have lifted.
      if (we->pixelDelta().isNull() || we->phase() == Qt::NoScrollPhase || we->phase() == Qt::ScrollMomentum) return false;
      // The fingers' way: content follows them with natural scrolling.
      const QPointF delta = QPointF(we->pixelDelta()) / scale * (we->inverted() ? 1 : -1);
      // A wheel event carries no finger ID, so the trackpad gets this fixed one to take part in
      // the tracker's bookkeeping.
      constexpr int kTrackpad = -7;
      if (we->phase() == Qt::ScrollBegin) {
        wheelDx = 0;
        t.down(ZkSwipeTracker::Pointer::trackpad, kTrackpad, QPointF(0, 0));
      }
      if (we->phase() == Qt::ScrollUpdate || we->phase() == Qt::ScrollBegin) {
        // Wheel events report steps while the tracker expects a position, so the steps are summed
        // from the gesture's beginning. Three steps of -8 make -24, which is past the slop though
        // no single step is.
        wheelDx += delta.x();
        t.move(kTrackpad, QPointF(wheelDx, 0));
      }
      if (we->phase() == Qt::ScrollEnd) reply = t.up(kTrackpad);
      // up() has already cleared the accepted state by now, so a release that asks for a reply
      // must be tested for separately or it would be handed to the list.
      if (!t.accepted() && !reply) return false;  // the list scrolls instead
      e->accept();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// ------------------------------------------------------------ ZkBubbleView

ZkBubbleView::ZkBubbleView(ZkBubble bubble, LinkOpener& links, QWidget* parent)
    : ZkWidget(parent), links_(links), bubble_(std::move(bubble)) {
  // Without tracking, moves arrive only while a button is held, and the cursor could not change
  // over links and text.
  setMouseTracking(true);
  // A click gives the bubble the keyboard, which it needs for the copy and select-all keys.
  setFocusPolicy(Qt::ClickFocus);
  // Touches are asked for only when there is something to reply to. setBubble() repeats this, as a
  // new bubble may gain or lose the callback.
  setAttribute(Qt::WA_AcceptTouchEvents, static_cast<bool>(bubble_.onReply));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  spin_ = new QTimer(this);
  spin_->setInterval(40);
  connect(spin_, &QTimer::timeout, this, [this] {
    // The timer ticks every 40 ms, so each tick adds 0.04 / 0.9, about 0.044 of a turn, and fmod
    // keeps the value below 1.
    spinTurn_ = std::fmod(spinTurn_ + 0.04 / 0.9, 1.0);  // one turn in 0.9 s
    // Only the spinner's own patch is repainted, not the whole row. It is rounded outward and
    // widened by 2 pixels so that soft edges of the previous frame are covered as well.
    update(QRectF(layout().spinnerRect().topLeft() * scale(), layout().spinnerRect().size() * scale())
               .toAlignedRect()
               .adjusted(-2, -2, 2, 2));
  });
  updateSpinner();
  motionAnim_ = new QVariantAnimation(this);
  motionAnim_->setDuration(220);
  motionAnim_->setStartValue(0.0);
  motionAnim_->setEndValue(1.0);
  motionAnim_->setEasingCurve(zk_style::zkCurve(zk_style::ZkCurve::easeOut));
  // The curve is applied by the animation, so the value handed on is already eased, as
  // ZkBubbleMotion expects.
  connect(motionAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    motion_.setProgress(v.toDouble());
    update();
  });
}

// Replaces the message and drops what was derived from the old one. The selection goes too, since
// its character positions belong to the old text. The new layout is built later, at the next
// question for height or paint, and the changed flag makes its box ease in.
void ZkBubbleView::setBubble(ZkBubble bubble) {
  bubble_ = std::move(bubble);
  changed_ = true;
  setAttribute(Qt::WA_AcceptTouchEvents, static_cast<bool>(bubble_.onReply));
  layout_.reset();
  anchor_ = caret_ = -1;
  updateSpinner();
  updateGeometry();
  update();
}

// The timer runs only for a pending message that can be seen, so hidden rows wake nothing. A
// running timer is left alone: starting it again would begin its interval anew and make the turn
// stutter.
void ZkBubbleView::updateSpinner() {
  const bool pending = bubble_.status == QLatin1String("pending") && isVisible();
  if (pending && !spin_->isActive()) spin_->start();
  if (!pending) spin_->stop();
}


// Brings the layout up to date for a row width in logical units and a theme, from const methods
// such as heightForWidth(). Nothing happens while theme, bubble and width are unchanged, where the
// theme is compared by address and the width within 0.01. For a row going from 600 to 640 with all
// else equal the box follows at once; a new bubble at the same width starts the 220 ms motion
// instead.
void ZkBubbleView::relayout(double w, const QvThemeRef& t) const {
  if (layout_ && laidTheme_ == t.get() && !changed_ && std::abs(layout_->rowWidth() - w) <= 0.01) return;
  // A new bubble, theme or style eases the box in; a new width alone
  // (the window being resized) must not lag behind the pointer.
  const bool eased = !layout_ || laidTheme_ != t.get() || changed_;
  // The old layout is destroyed here, so a reference from layout() must not be held across a call
  // that can lay out again.
  layout_.emplace(bubble_, t, w);
  laidTheme_ = t.get();
  changed_ = false;
  const ZkBubbleLook look = ZkBubbleLook::of(*layout_);
  if (!eased) {
    motion_.follow(look);
  } else if (motion_.retarget(look)) {
    // Stopped first, because start() on a running animation would not take it back to its
    // beginning; retarget() has just set a new goal that needs the full run.
    motionAnim_->stop();
    motionAnim_->start();
  }
}

// The current layout, built first if needed. The width is taken as at least one pixel, so a widget
// not yet given a size still lays out with a positive width.
const ZkBubbleLayout& ZkBubbleView::layout() const {
  relayout(std::max(1, width()) / scale(), theme());
  return *layout_;
}

int ZkBubbleView::heightForWidth(int width) const {
  // Layouts ask for the height at the width they then give: keep the
  // layout so the paint that follows reuses it.
  relayout(width / scale(), theme());
  // Rounded up, so a fractional last line still gets its full pixel row.
  return static_cast<int>(std::ceil(layout_->size().height() * scale()));
}

// Before the widget has been given a width there is nothing to wrap to, so 600 logical units stand
// in until it has.
QSize ZkBubbleView::sizeHint() const {
  const int w = width() > 1 ? width() : px(600);
  return QSize(w, heightForWidth(w));
}

// Dropping the layout is enough: the next question builds it again with the new style, and a
// missing layout counts as a change that eases in.
void ZkBubbleView::restyle() { layout_.reset(); }

// Turns a widget position into the layout's coordinates. The bubble is painted shifted by the
// swipe, so the shift is taken off again: at a scale of 2 and an offset of -30, pixel 100 is 50 +
// 30 = 80. Hit tests must go through here to match what is on screen.
QPointF ZkBubbleView::logical(QPointF p) const { return p / scale() - QPointF(swipe_.offset(), 0); }

void ZkBubbleView::paintEvent(QPaintEvent*) {
  // Fetched before the motion is read, since laying out may itself start a motion that this very
  // paint has to show from its first frame.
  const ZkBubbleLayout& l = layout();
  Scaled s(this, scale());
  // Painted first and at the row's resting place, so the bubble slides aside over it and uncovers
  // it.
  paintSwipeMark(s.p, QRectF(QPointF(0, 0), l.size()), swipe_.progress());
  const int a = std::min(anchor_, caret_);
  const int b = std::max(anchor_, caret_);
  const std::optional<ZkBubbleLook> look = motion_.moving() ? motion_.shown() : std::nullopt;
  // With no selection both ends are -1, an empty range. The look is passed only in the middle of a
  // motion; otherwise null lets the layout paint its own box. It points at a local value, good for
  // the length of this call.
  l.paint(s.p, QPointF(swipe_.offset(), 0), a, b, spinTurn_, look ? &*look : nullptr);
}

void ZkBubbleView::syncSelection() {
  // One selection in the window: another bubble's selection (or a cleared
  // one) takes the highlight off this one.
  QPointer<ZkBubbleView> self(this);
  // The window keeps this callback and may outlive the bubble, hence the guarded pointer. It
  // clears the positions directly instead of going through clearSelection(), which would report to
  // the window again.
  zk_style::qvSyncSelection(this, selectedText(), [self] {
    if (!self || self->anchor_ < 0) return;
    self->anchor_ = self->caret_ = -1;
    self->update();
  });
}

// The caret lies before the anchor after a drag to the left, so the two are sorted: anchor 9 and
// caret 4 give the five characters from 4 on. Equal ends mean an empty selection.
QString ZkBubbleView::selectedText() const {
  if (anchor_ < 0 || caret_ < 0 || anchor_ == caret_) return QString();
  const int a = std::min(anchor_, caret_);
  const int b = std::max(anchor_, caret_);
  return layout().body().plainText().mid(a, b - a);
}

void ZkBubbleView::selectAll() {
  anchor_ = 0;
  // With an empty text both ends are 0, which selectedText() treats as nothing selected.
  caret_ = static_cast<int>(bubble_.text.size());
  syncSelection();
  update();
}

void ZkBubbleView::clearSelection() {
  // Leaves early when this bubble has no selection. Reporting an empty one anyway would take the
  // highlight off another bubble in the window.
  if (anchor_ < 0 && caret_ < 0) return;
  anchor_ = caret_ = -1;
  syncSelection();
  update();
}

// A press on the text sets both ends of a possible selection; whether it was a drag or a click is
// settled on release. The last test lets a drag begin inside the body's rectangle where no
// character is hit, such as past the end of a short line.
void ZkBubbleView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return ZkWidget::mousePressEvent(e);
  const ZkBubbleHit hit = layout().hitTest(logical(e->position()));
  if (hit.kind == ZkBubbleHit::body || hit.kind == ZkBubbleHit::link || hit.kind == ZkBubbleHit::mention ||
      (hit.kind == ZkBubbleHit::box && layout().bodyRect().contains(logical(e->position())))) {
    anchor_ = caret_ = layout().bodyIndexNear(logical(e->position()));
    selecting_ = true;
    update();
    return;
  }
  clearSelection();
}

void ZkBubbleView::mouseMoveEvent(QMouseEvent* e) {
  const QPointF at = logical(e->position());
  // During a drag only the caret moves and the cursor shape stays. The window is told of the
  // selection on release, not with every move.
  if (selecting_ && (e->buttons() & Qt::LeftButton)) {
    caret_ = layout().bodyIndexNear(at);
    update();
    return;
  }
  const ZkBubbleHit hit = layout().hitTest(at);
  switch (hit.kind) {
    case ZkBubbleHit::link:
    case ZkBubbleHit::mention:
    case ZkBubbleHit::retry:
      setCursor(Qt::PointingHandCursor);
      break;
    case ZkBubbleHit::quote:
      setCursor(bubble_.onQuoteTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
      break;
    case ZkBubbleHit::sender:
      setCursor(bubble_.onSender ? Qt::PointingHandCursor : Qt::ArrowCursor);
      break;
    case ZkBubbleHit::body:
      setCursor(Qt::IBeamCursor);
      break;
    default:
      setCursor(Qt::ArrowCursor);
  }
}

void ZkBubbleView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return ZkWidget::mouseReleaseEvent(e);
  // A press that moved across at least one character was a selection, so the release keeps it and
  // performs no click. Otherwise dragging over a link would also open it.
  const bool dragged = selecting_ && anchor_ != caret_;
  selecting_ = false;
  if (dragged) {
    syncSelection();
    return;
  }
  // A plain click clears the selection and reports that before the action runs, and the action
  // comes last, with nothing after it reading this view.
  anchor_ = caret_ = -1;
  syncSelection();
  update();
  const ZkBubbleHit hit = layout().hitTest(logical(e->position()));
  switch (hit.kind) {
    case ZkBubbleHit::retry:
      if (bubble_.onRetry) bubble_.onRetry();
      break;
    case ZkBubbleHit::link:
      links_.openLink(hit.value);
      break;
    case ZkBubbleHit::mention:
      if (bubble_.onMention) bubble_.onMention(hit.value);
      break;
    case ZkBubbleHit::quote:
      if (bubble_.onQuoteTap) bubble_.onQuoteTap();
      break;
    case ZkBubbleHit::sender:
      if (bubble_.onSender) bubble_.onSender();
      break;
    default:
      break;
  }
}

void ZkBubbleView::mouseDoubleClickEvent(QMouseEvent* e) {
  const ZkBubbleHit hit = layout().hitTest(logical(e->position()));
  // No body character lies under the pointer, as on the stamp or the quote.
  if (hit.index < 0) return;
  // A double click selects the word under the pointer.
  const QString& text = layout().body().plainText();
  // Both ends grow outward over letters and digits. In "hi, you" a hit on index 5 grows to 4 and
  // 7, which is "you".
  int a = hit.index, b = hit.index;
  while (a > 0 && text[a - 1].isLetterOrNumber()) --a;
  while (b < text.size() && text[b].isLetterOrNumber()) ++b;
  // When neither side grew, the range takes the one character hit: index 3 in "hi, you" is the
  // blank, which gives 3 to 4.
  if (b == a) b = a + 1;
  anchor_ = a;
  caret_ = b;
  syncSelection();
  update();
}

void ZkBubbleView::keyPressEvent(QKeyEvent* e) {
  // With nothing selected here the copy key goes on to the base class, which leaves it to the
  // parent widgets.
  if (e->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
    QApplication::clipboard()->setText(selectedText());
    return;
  }
  if (e->matches(QKeySequence::SelectAll)) {
    selectAll();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

// Runs after each swipe event, not just the last one, because the bubble has to be repainted at
// its new offset. `reply` is true only for the release that asks for it, and the callback comes
// last.
void ZkBubbleView::swipeEnded(bool reply) {
  update();
  if (reply && bubble_.onReply) bubble_.onReply();
}

void ZkBubbleView::wheelEvent(QWheelEvent* e) {
  bool reply = false;
  if (bubble_.onReply && feedSwipe(swipe_, e, scale(), wheelDx_, reply)) {
    swipeEnded(reply);
    return;
  }
  // Ignoring the event passes it to the parent, so a wheel that is no swipe scrolls the
  // conversation.
  e->ignore();
}

bool ZkBubbleView::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      // Without a reply action the touch takes the ordinary way through the base class.
      if (!bubble_.onReply) break;
      bool reply = false;
      feedSwipe(swipe_, e, scale(), wheelDx_, reply);
      swipeEnded(reply);
      return true;
    }
    case QEvent::Show:
    case QEvent::Hide:
      // Put off to the event loop so that isVisible() is read after the change is complete. Using
      // the view as context drops the call if the view is destroyed first.
      QTimer::singleShot(0, this, [this] { updateSpinner(); });
      break;
    default:
      break;
  }
  return ZkWidget::event(e);
}

// ------------------------------------------------------------ ZkSwipeReply

ZkSwipeReply::ZkSwipeReply(QWidget* child, std::function<void()> onReply, QWidget* parent)
    : ZkWidget(parent), child_(child), onReply_(std::move(onReply)) {
  // The child now belongs to this widget, and Qt deletes it together with the wrapper. The wrapper
  // takes over the child's size policy below, so layouts treat it as they would the child.
  child_->setParent(this);
  setAttribute(Qt::WA_AcceptTouchEvents);
  child_->setAttribute(Qt::WA_AcceptTouchEvents);
  setSizePolicy(child_->sizePolicy());
}

QSize ZkSwipeReply::sizeHint() const { return child_->sizeHint(); }

// Moves the child sideways by the swipe offset and keeps its size, which uncovers the mark painted
// on the wrapper behind it. An offset of -30 at a scale of 1.5 puts the child at -45 pixels.
void ZkSwipeReply::place() { child_->setGeometry(static_cast<int>(std::lround(tracker_.offset() * scale())), 0, width(), height()); }

void ZkSwipeReply::resizeEvent(QResizeEvent*) { place(); }

void ZkSwipeReply::paintEvent(QPaintEvent*) {
  Scaled s(this, scale());
  paintSwipeMark(s.p, QRectF(0, 0, width() / scale(), height() / scale()), tracker_.progress());
}

void ZkSwipeReply::wheelEvent(QWheelEvent* e) {
  bool reply = false;
  if (feedSwipe(tracker_, e, scale(), wheelDx_, reply)) {
    place();
    update();
    // Called last, after the child is back in place, so the action finds the widget at rest.
    if (reply && onReply_) onReply_();
    return;
  }
  e->ignore();
}

bool ZkSwipeReply::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      bool reply = false;
      feedSwipe(tracker_, e, scale(), wheelDx_, reply);
      place();
      update();
      if (reply && onReply_) onReply_();
      return true;
    }
    default:
      break;
  }
  return ZkWidget::event(e);
}

// ---------------------------------------------------------------- ZkAvatar

ZkAvatar::ZkAvatar(QString name, double radius, QString url, std::optional<QColor> color, bool muted, QWidget* parent)
    : ZkWidget(parent), name_(std::move(name)), radius_(radius), url_(url.trimmed()), color_(color), muted_(muted) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Only an address that begins with "http" is loaded, and none for a deleted account, whose paint
  // branch shows no picture.
  if (url_.startsWith(QLatin1String("http")) && !zk_style::isDeletedName(name_)) {
    // The picture is decoded at the size it will have on the screen, so the screen's pixel ratio
    // and the interface scale both count.
    const int decode = zk_style::avatarPixels(radius_, devicePixelRatioF() * scale());
    picture_ = net_image::cached(url_, decode);
    // A cached picture is there for the first paint; only a missing one is asked for and arrives
    // later through the callback.
    if (picture_.isNull()) {
      QPointer<ZkAvatar> self(this);
      // An error is swallowed: the coloured fill stays.
      net_image::netImageSized(url_, decode, this, [self](const QImage& image) {
        if (!self) return;
        self->picture_ = image;
        self->update();
      });
    }
  }
}

// The muted badge stands one pixel beyond the circle.
QSize ZkAvatar::sizeHint() const {
  const double side = 2 * radius_ + (muted_ ? 1 : 0);
  return QSize(px(side), px(side));
}

// Paints from the bottom up: the coloured circle, then the picture or the initial, then the muted
// badge. A deleted account gets grey with a sign in place of colour and picture.
void ZkAvatar::paintEvent(QPaintEvent*) {
  Scaled s(this, scale());
  QPainter& p = s.p;
  const double r = radius_;
  const QRectF circle(0, 0, 2 * r, 2 * r);
  p.setPen(Qt::NoPen);
  if (zk_style::isDeletedName(name_)) {
    p.setBrush(Zk::deletedGrey());
    p.drawEllipse(circle);
    const double side = 1.1 * r;
    zk_icons::paint(p, zk_icons::Icon::noEntry, QRectF(r - side / 2, r - side / 2, side, side), Qt::white);
  } else {
    p.setBrush(color_ ? *color_ : Zk::avatarColor(name_));
    p.drawEllipse(circle);
    if (!picture_.isNull()) {
      QPainterPath clip;
      clip.addEllipse(circle);
      p.save();
      p.setClipPath(clip);
      // Cover: fill the circle, crop the overflow.
      const QSizeF img = picture_.size();
      // The larger factor makes the shorter side fill the circle. A 200 by 100 image in a circle
      // 40 wide gets max(0.2, 0.4) = 0.4, is drawn 80 by 40, and the clip hides 20 on each side.
      const double k = std::max(circle.width() / img.width(), circle.height() / img.height());
      const QSizeF drawn = img * k;
      p.drawImage(QRectF(r - drawn.width() / 2, r - drawn.height() / 2, drawn.width(), drawn.height()), picture_);
      p.restore();
    } else if (!url_.startsWith(QLatin1String("http"))) {
      // The initial is only for avatars without a web picture. While one loads, or when it fails,
      // the plain coloured circle shows, so no letter flashes up before the picture.
      drawLine(p, circle, zk_style::font(0.72 * r, 600), Qt::white, Zk::initial(name_), Qt::AlignCenter);
    }
  }
  if (muted_) {
    const double b = r >= 18 ? 18 : 14;
    // The badge ends one unit past the circle at the lower right. With a radius of 20 it is 18
    // wide and spans 23 to 41, which is the extra unit sizeHint() reserves. Its rim has the
    // surface colour, so it stands off from the picture.
    const QRectF badge(2 * r + 1 - b, 2 * r + 1 - b, b, b);
    p.setBrush(Zk::danger());
    p.setPen(QPen(Zk::surface(*theme()), 1.4));
    p.drawEllipse(badge);
    const double icon = 0.62 * b;
    zk_icons::paint(p, zk_icons::Icon::speakerOff,
                    QRectF(badge.center().x() - icon / 2, badge.center().y() - icon / 2, icon, icon), Qt::white);
  }
}

// ------------------------------------------------------------------ ZkTile

ZkTile::ZkTile(zk_icons::Icon icon, ZkTone tone, double size, QWidget* parent)
    : ZkWidget(parent), icon_(icon), tone_(tone), size_(size) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ZkTile::sizeHint() const { return QSize(px(size_), px(size_)); }

// Needs no tile object, so ZkRow paints its icon tiles with it as well. All measures follow the
// width: a 30 unit tile has corners of 9 and an icon of 18.
void ZkTile::paintTile(QPainter& p, const QRectF& r, zk_icons::Icon icon, const ZkTone& tone) {
  p.setPen(Qt::NoPen);
  p.setBrush(tone.gradient(r));
  p.drawRoundedRect(r, 0.3 * r.width(), 0.3 * r.width());
  const double side = 0.6 * r.width();
  zk_icons::paint(p, icon, QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side), Qt::white);
}

void ZkTile::paintEvent(QPaintEvent*) {
  Scaled s(this, scale());
  paintTile(s.p, QRectF(0, 0, size_, size_), icon_, tone_);
}

// ------------------------------------------------------------------ ZkRing

ZkRing::ZkRing(QWidget* child, double width, double gap, QWidget* parent)
    : ZkWidget(parent), child_(child), width_(width), gap_(gap) {
  child_->setParent(this);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ZkRing::sizeHint() const {
  // Must be the same inset as in resizeEvent(); then a ring given its size hint leaves the child
  // exactly the size it asked for.
  const int inset = px(width_ + gap_);
  return child_->sizeHint() + QSize(2 * inset, 2 * inset);
}

void ZkRing::resizeEvent(QResizeEvent*) {
  const int inset = px(width_ + gap_);
  child_->setGeometry(rect().adjusted(inset, inset, -inset, -inset));
}

// A new scale changes the inset even if the size stays. The null event works only because
// resizeEvent() does not look at it.
void ZkRing::restyle() { resizeEvent(nullptr); }

void ZkRing::paintEvent(QPaintEvent*) {
  Scaled s(this, scale());
  const QRectF box(0, 0, width() / scale(), height() / scale());
  // Half the pen lies outside the drawn circle, so the pen's width is taken off the diameter. In a
  // box of 50 with a pen of 2 the radius is 24 and the stroke covers 23 to 25, just inside.
  const double radius = (std::min(box.width(), box.height()) - width_) / 2;
  QPen pen(QBrush(Zk::brandGradient(box)), width_);
  s.p.setPen(pen);
  s.p.setBrush(Qt::NoBrush);
  s.p.drawEllipse(box.center(), radius, radius);
}

// ----------------------------------------------------------------- ZkGroup

ZkGroup::ZkGroup(QList<QWidget*> children, QString title, double indent, QMarginsF margin, QWidget* parent)
    : ZkWidget(parent), title_(std::move(title)), indent_(indent), margin_(margin) {
  for (QWidget* w : children) {
    w->setParent(this);
    // The group has to notice when a row is shown or hidden by someone else, as its height, seams
    // and rounded ends depend on the rows showing.
    w->installEventFilter(this);
    rows_.append(w);
  }
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Rows that have been destroyed are passed over. isHidden() asks whether a row itself was hidden,
// whereas isVisible() would be false for all rows until the group is on screen and would give it
// no height.
QList<QWidget*> ZkGroup::shownRows() const {
  QList<QWidget*> out;
  for (const auto& r : rows_) {
    if (r && !r->isHidden()) out << r.data();
  }
  return out;
}

bool ZkGroup::eventFilter(QObject* watched, QEvent* event) {
  // The "to parent" events also come while the group itself is not visible, so a row switched off
  // in a closed page is accounted for. The event is only observed and goes on to the row.
  if ((event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) && watched->parent() == this) {
    updateGeometry();
    place();
    update();
  }
  return ZkWidget::eventFilter(watched, event);
}

double ZkGroup::titleHeight() const {
  if (title_.isEmpty()) return 0;
  return lineHeight(zk_style::font(zk_metrics::group.titleSize, 600)) + zk_metrics::group.titleGap;
}

// Margins, title and seams are logical and converted once together; row heights are already in
// pixels and are added after that. At a scale of 1, three rows of 48 with margins of 10 and 10 and
// no title need 20 + 2 + 144 = 166. A group with no row showing takes no height, not even for its
// title.
int ZkGroup::heightForWidth(int w) const {
  const QList<QWidget*> rows = shownRows();
  if (rows.isEmpty()) return 0;
  double h = margin_.top() + margin_.bottom() + titleHeight();
  int rowsPx = 0;
  const int inner = w - px(margin_.left() + margin_.right());
  for (QWidget* r : rows) rowsPx += r->hasHeightForWidth() ? r->heightForWidth(inner) : r->sizeHint().height();
  return px(h + std::max<qsizetype>(0, rows.size() - 1)) + rowsPx;
}

QSize ZkGroup::minimumSizeHint() const {
  if (shownRows().isEmpty()) return QSize(0, 0);
  const int w = px(margin_.left() + margin_.right() + 120);
  // The height is asked for at the real width once that is larger, because rows that wrap would be
  // taller at the narrow minimum.
  return QSize(w, heightForWidth(std::max(w, width())));
}

QSize ZkGroup::sizeHint() const {
  if (shownRows().isEmpty()) return QSize(0, 0);
  const int w = width() > 1 ? width() : px(375);
  return QSize(w, heightForWidth(w));
}

// The card in logical units: what is left of the widget below the title and inside the margins.
// place() and paintEvent() both start from it, which keeps rows and background together.
QRectF ZkGroup::cardRect() const {
  const double s = scale();
  return QRectF(margin_.left(), margin_.top() + titleHeight(), width() / s - margin_.left() - margin_.right(),
                height() / s - margin_.top() - margin_.bottom() - titleHeight());
}

// Stacks the shown rows inside the card in whole pixels. It has to run again whenever the size,
// the scale or the set of shown rows changes.
void ZkGroup::place() {
  const QRectF card = cardRect();
  const double s = scale();
  int y = static_cast<int>(std::lround(card.top() * s));
  const int x = static_cast<int>(std::lround(card.left() * s));
  const int w = static_cast<int>(std::lround(card.width() * s));
  const QList<QWidget*> rows = shownRows();
  for (int i = 0; i < rows.size(); ++i) {
    QWidget* r = rows[i];
    const int h = r->hasHeightForWidth() ? r->heightForWidth(w) : r->sizeHint().height();
    r->setGeometry(x, y, w, h);
    // The gap of one logical unit is the seam where paintEvent() draws the dividing line, and
    // heightForWidth() counts one less than there are rows.
    y += h + px(1);
    // The card clips its contents: rows at its ends round their ink.
    if (auto* row = qobject_cast<ZkRow*>(r)) {
      const double radius = zk_metrics::group.radius;
      // The first row gets round upper corners and the last round lower ones; a single row gets
      // both. Rows in between are reset to 0, as they may have been at an end before.
      row->setCornerRadii(i == 0 ? radius : 0, i + 1 == rows.size() ? radius : 0);
    }
  }
}

void ZkGroup::resizeEvent(QResizeEvent*) { place(); }
void ZkGroup::restyle() { place(); }

void ZkGroup::paintEvent(QPaintEvent*) {
  const QList<QWidget*> rows = shownRows();
  if (rows.isEmpty()) return;
  const QvTheme& t = *theme();
  Scaled s(this, scale());
  QPainter& p = s.p;
  if (!title_.isEmpty()) {
    QFont f = zk_style::font(zk_metrics::group.titleSize, 600);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    drawLine(p, QRectF(margin_.left() + 16, margin_.top(), width() / scale() - margin_.left() - margin_.right() - 32, lineHeight(f)),
             f, Zk::sub(t), title_);
  }
  const QRectF card = cardRect();
  p.setBrush(Zk::card(t));
  p.setPen(t.dark ? QPen(c(0x0DFFFFFF), 1) : Qt::NoPen);
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), zk_metrics::group.radius, zk_metrics::group.radius);
  // Hairlines in the one-pixel seams between rows.
  p.setPen(QPen(t.dark ? c(0x14FFFFFF) : c(0xFFE4E9F0), 0.8));
  for (int i = 0; i + 1 < rows.size(); ++i) {
    // QRect::bottom() is the last pixel inside the row, so one more is the start of the seam, and
    // the half puts the line in its middle. At a scale of 1, a row from 0 with height 48 gives
    // 48.5.
    const double y = (rows[i]->geometry().bottom() + 1) / scale() + 0.5;
    p.drawLine(QPointF(card.left() + indent_, y), QPointF(card.right(), y));
  }
}

// ------------------------------------------------------------------- ZkRow

ZkRow::ZkRow(Options options, QWidget* parent) : ZkWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
  backgroundAnim_ = new QVariantAnimation(this);
  backgroundAnim_->setDuration(200);
  backgroundAnim_->setStartValue(0.0);
  backgroundAnim_->setEndValue(1.0);
  connect(backgroundAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    // Each channel on its own, so blue fades out through darker blue
    // toward the transparent black it meets.
    const double t = v.toDouble();
    auto mix = [t](float a, float b) { return static_cast<float>(a + (b - a) * t); };
    background_ = QColor::fromRgbF(mix(backgroundFrom_.redF(), backgroundTo_.redF()),
                                   mix(backgroundFrom_.greenF(), backgroundTo_.greenF()),
                                   mix(backgroundFrom_.blueF(), backgroundTo_.blueF()),
                                   mix(backgroundFrom_.alphaF(), backgroundTo_.alphaF()));
    update();
  });
  hoverAnim_ = new QVariantAnimation(this);
  connect(hoverAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    hover_ = v.toDouble();
    update();
  });
  pressAnim_ = new QVariantAnimation(this);
  connect(pressAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    press_ = v.toDouble();
    update();
  });
  // Comes after the animations are created, because adopt() stops two of them when the row has no
  // action. The background is then set directly, so a new row appears in its colour without fading
  // in.
  adopt(std::move(options));
  background_ = targetBackground();
}

// Filled and selected rows share one background, so switching between those two states starts no
// fade.
QColor ZkRow::targetBackground() const {
  return options_.filled || options_.selected ? Zk::brand() : QColor(Qt::transparent);
}

void ZkRow::adopt(Options options) {
  // The row owns the widgets handed to it and disposes of those that are replaced. Passing the
  // same widget again keeps it. Deletion waits for the event loop, since the old widget may be the
  // one whose signal led here.
  if (options_.trailing && options_.trailing != options.trailing) options_.trailing->deleteLater();
  if (options_.leading && options_.leading != options.leading) options_.leading->deleteLater();
  options_ = std::move(options);
  if (options_.trailing) {
    options_.trailing->setParent(this);
    options_.trailing->show();
  }
  if (options_.leading) {
    options_.leading->setParent(this);
    // Clicks on the leading widget fall through to the row, so its whole left part acts as one
    // button. The trailing widget keeps its mouse events and can be a control of its own.
    options_.leading->setAttribute(Qt::WA_TransparentForMouseEvents);
    options_.leading->show();
  }
  setCursor(options_.onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setFocusPolicy(options_.onTap ? Qt::StrongFocus : Qt::NoFocus);
  if (!options_.onTap) {
    // Without an action the row takes no ink.
    hoverAnim_->stop();
    pressAnim_->stop();
    hover_ = press_ = 0;
  }
}

void ZkRow::setOptions(Options options) {
  adopt(std::move(options));
  const QColor to = targetBackground();
  // The fade starts from the colour showing now, which may be halfway through an earlier fade, so
  // the row does not jump.
  if (to != background_) {
    backgroundAnim_->stop();
    backgroundFrom_ = background_;
    backgroundTo_ = to;
    backgroundAnim_->start();
  }
  restyle();
  updateGeometry();
  update();
}

void ZkRow::setCornerRadii(double top, double bottom) {
  topRadius_ = top;
  bottomRadius_ = bottom;
  update();
}

// Runs a level from where it stands to `to`. If the pointer leaves while the hover level is 0.4,
// it sinks from 0.4 to 0 without first jumping to 1. The running animation is stopped even when
// the level is already there, or it would carry the level away again.
void ZkRow::fade(QVariantAnimation* anim, double& level, double to, int ms) {
  anim->stop();
  if (level == to) return;
  anim->setDuration(ms);
  anim->setStartValue(level);
  anim->setEndValue(to);
  anim->start();
}

void ZkRow::enterEvent(QEnterEvent* e) {
  if (options_.onTap) fade(hoverAnim_, hover_, 1, 50);
  ZkWidget::enterEvent(e);
}

void ZkRow::leaveEvent(QEvent* e) {
  fade(hoverAnim_, hover_, 0, 50);
  ZkWidget::leaveEvent(e);
}

void ZkRow::mousePressEvent(QMouseEvent* e) {
  // Taking the press makes this row the receiver of the release that triggers the action. A row
  // without one passes the press on to its parent.
  if (e->button() == Qt::LeftButton && options_.onTap) {
    fade(pressAnim_, press_, 1, 100);
    return;
  }
  ZkWidget::mousePressEvent(e);
}

// The arrow marks an ordinary row that leads somewhere. It gives way to a trailing widget and is
// left out of coloured rows.
bool ZkRow::showsChevron() const {
  return !options_.trailing && !options_.danger && !options_.accent && !options_.filled && !options_.selected;
}

void ZkRow::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  // Holding the key down repeats it; only the first press counts, so the action does not fire over
  // and over.
  if (options_.onTap && !e->isAutoRepeat() &&
      (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
    // The action may replace or delete the row: call a copy, last.
    const std::function<void()> tap = options_.onTap;
    tap();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

void ZkRow::focusInEvent(QFocusEvent* e) {
  // paintEvent() draws the focus ring from hasFocus(), so gaining and losing focus both need a
  // repaint.
  update();
  ZkWidget::focusInEvent(e);
}

void ZkRow::focusOutEvent(QFocusEvent* e) {
  update();
  ZkWidget::focusOutEvent(e);
}

// The one place where the row's parts are measured, used by painting and by restyle(). `x` moves
// in from the left and `right` from the right as parts claim their space, and the texts get what
// remains. A part that is absent keeps a null rectangle, which paintEvent() tests for. A leading
// widget takes precedence over an icon.
ZkRow::Geo ZkRow::geo() const {
  const auto& m = zk_metrics::row;
  const double w = width() / scale();
  const double h = height() / scale();
  Geo g;
  double x = m.padding.left();
  if (options_.leading) {
    const QSizeF ls = QSizeF(options_.leading->sizeHint()) / scale();
    g.leading = QRectF(x, (h - ls.height()) / 2, ls.width(), ls.height());
    x += ls.width() + m.tileGap;
  } else if (options_.icon) {
    g.tile = QRectF(x, (h - m.tile) / 2, m.tile, m.tile);
    x += m.tile + m.tileGap;
  }
  double right = w - m.padding.right();
  if (options_.trailing) {
    const QSizeF ts = QSizeF(options_.trailing->sizeHint()) / scale();
    g.trailing = QRectF(right - ts.width(), (h - ts.height()) / 2, ts.width(), ts.height());
    right = g.trailing.left() - 6;
  } else if (showsChevron()) {
    g.chevron = QRectF(right - m.chevron, (h - m.chevron) / 2, m.chevron, m.chevron);
    right = g.chevron.left() - 2;
  }
  if (!options_.value.isEmpty()) {
    // Long values are capped so that they cannot push the title out of the row; drawLine()
    // shortens them.
    const double vw = std::min(m.valueMax, textWidth(zk_style::font(m.valueSize), options_.value));
    g.value = QRectF(right - vw, 0, vw, h);
    right = g.value.left() - 8;
  }
  const QFont tf = zk_style::font(m.titleSize, options_.accent ? 600 : 400);
  const double th = std::ceil(m.titleSize * 1.25);
  const double sh = options_.subtitle.isEmpty() ? 0 : 2 + std::ceil(m.subtitleSize * 1.25);
  // Title and subtitle are centred as one block, with `sh` including the 2 units between them. In
  // a row 56 high, a title of 20 and an `sh` of 18 start at 9; the subtitle begins at 31 and is 16
  // high.
  const double top = (h - th - sh) / 2;
  // In a very narrow row the parts on the right may pass `x`, so the width is held at 0 instead of
  // turning negative.
  g.title = QRectF(x, top, std::max(0.0, right - x), th);
  if (!options_.subtitle.isEmpty()) g.subtitle = QRectF(x, top + th + 2, std::max(0.0, right - x), sh - 2);
  return g;
}

QRectF ZkRow::titleRect() const { return geo().title; }
QRectF ZkRow::valueRect() const { return geo().value; }

QSize ZkRow::minimumSizeHint() const { return QSize(px(120), sizeHint().height()); }

QSize ZkRow::sizeHint() const {
  const auto& m = zk_metrics::row;
  // These line heights repeat the formula in geo() and must change along with it, or the texts
  // would no longer fit the height asked for here.
  double inner = std::ceil(m.titleSize * 1.25);
  if (!options_.subtitle.isEmpty()) inner += 2 + std::ceil(m.subtitleSize * 1.25);
  if (options_.icon) inner = std::max(inner, m.tile);
  if (options_.trailing) inner = std::max(inner, options_.trailing->sizeHint().height() / scale());
  if (options_.leading) inner = std::max(inner, options_.leading->sizeHint().height() / scale());
  const double h = std::max(m.minHeight, inner + m.padding.top() + m.padding.bottom());
  return QSize(width() > 1 ? width() : px(375), px(h));
}

void ZkRow::resizeEvent(QResizeEvent*) { restyle(); }

void ZkRow::restyle() {
  const Geo g = geo();
  const double s = scale();
  // Child widgets live in pixels, so their logical rectangles are scaled and rounded outward,
  // which keeps them from being a pixel too small.
  if (options_.trailing) options_.trailing->setGeometry(QRectF(g.trailing.topLeft() * s, g.trailing.size() * s).toAlignedRect());
  if (options_.leading) options_.leading->setGeometry(QRectF(g.leading.topLeft() * s, g.leading.size() * s).toAlignedRect());
}

// Layers from the bottom: background, hover and press washes, tile, texts, arrow and the focus
// ring. The washes lie below the content so that they tint the row without dulling its text.
void ZkRow::paintEvent(QPaintEvent*) {
  const auto& m = zk_metrics::row;
  const QvTheme& t = *theme();
  const Geo g = geo();
  Scaled s(this, scale());
  QPainter& p = s.p;
  const QRectF whole(0, 0, width() / scale(), height() / scale());
  QPainterPath shape;
  shape.addRect(whole);
  if (topRadius_ > 0 || bottomRadius_ > 0) {
    shape = QPainterPath();
    // No radius exceeds half the row's height, so the corner arcs of a low row cannot overlap.
    const double tr = std::min(topRadius_, whole.height() / 2), br = std::min(bottomRadius_, whole.height() / 2);
    const double l = whole.left(), r = whole.right(), top = whole.top(), bottom = whole.bottom();
    shape.moveTo(l + tr, top);
    shape.lineTo(r - tr, top);
    // Qt measures arcs counter-clockwise, so a sweep of -90 goes clockwise like the rest of the
    // outline: here from the top of the corner circle to its right side.
    if (tr > 0) shape.arcTo(QRectF(r - 2 * tr, top, 2 * tr, 2 * tr), 90, -90);
    shape.lineTo(r, bottom - br);
    if (br > 0) shape.arcTo(QRectF(r - 2 * br, bottom - 2 * br, 2 * br, 2 * br), 0, -90);
    shape.lineTo(l + br, bottom);
    if (br > 0) shape.arcTo(QRectF(l, bottom - 2 * br, 2 * br, 2 * br), 270, -90);
    shape.lineTo(l, top + tr);
    if (tr > 0) shape.arcTo(QRectF(l, top, 2 * tr, 2 * tr), 180, -90);
    shape.closeSubpath();
  }
  if (background_.alpha() > 0) p.fillPath(shape, background_);
  // Ink: a wash while hovered, a deeper one while pressed.
  if (hover_ > 0) {
    QColor wash = options_.filled ? withAlpha(Qt::white, 0.10) : Zk::hoverWash(t);
    // The wash's own alpha is multiplied by the level: white at 0.10 with a hover level of 0.5 is
    // laid on at 0.05.
    wash.setAlphaF(static_cast<float>(wash.alphaF() * hover_));
    p.fillPath(shape, wash);
  }
  if (press_ > 0) {
    QColor ink = options_.filled ? withAlpha(Qt::white, 0.18) : withAlpha(Zk::ink(t), t.dark ? 0.10 : 0.08);
    ink.setAlphaF(static_cast<float>(ink.alphaF() * press_));
    p.fillPath(shape, ink);
  }
  if (options_.icon && !options_.leading) ZkTile::paintTile(p, g.tile, *options_.icon, options_.danger ? ZkTone::red : options_.tone);
  const bool light = options_.filled || options_.selected;
  const QColor title = light ? QColor(Qt::white)
                       : options_.danger ? Zk::danger()
                       : options_.accent ? Zk::accent(t)
                                      : Zk::ink(t);
  const QColor secondary = light ? withAlpha(Qt::white, 0.7) : Zk::sub(t);
  drawLine(p, g.title, zk_style::font(m.titleSize, options_.accent ? 600 : 400), title, options_.title);
  if (!g.subtitle.isNull()) drawLine(p, g.subtitle, zk_style::font(m.subtitleSize), secondary, options_.subtitle);
  if (!g.value.isNull()) drawLine(p, g.value, zk_style::font(m.valueSize), secondary, options_.value, Qt::AlignRight | Qt::AlignVCenter);
  if (!g.chevron.isNull()) zk_icons::paint(p, zk_icons::Icon::chevronRight, g.chevron, Zk::faint(t));
  if (hasFocus() && options_.onTap) {
    // The keyboard's place: a ring inside the row's shape.
    p.strokePath(shape, QPen(light ? QColor(Qt::white) : Zk::accent(t), 2));
  }
}

void ZkRow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return ZkWidget::mouseReleaseEvent(e);
  // The ink fades out even if the pointer was moved off the row, and this is done before the
  // action, after which the row may be gone. Releasing outside the row performs nothing, which
  // gives a way to back out of a press.
  fade(pressAnim_, press_, 0, 200);
  // The action may replace or delete the row: call a copy, last.
  if (rect().contains(e->position().toPoint()) && options_.onTap) {
    const std::function<void()> tap = options_.onTap;
    tap();
  }
}

// -------------------------------------------------------------- ZkHeroCard

ZkHeroCard::ZkHeroCard(QWidget* child, std::function<void()> onTap, bool highlighted, QWidget* parent)
    : ZkWidget(parent), child_(child), onTap_(std::move(onTap)), highlighted_(highlighted) {
  child_->setParent(this);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ZkHeroCard::sizeHint() const {
  const QSize inner = child_->sizeHint();
  // The card keeps 12 units of margin at the sides and 6 above and below, and pads its child by 16
  // at the sides, 24 above and 18 below. That makes 24 + 32 across and 12 + 24 + 18 down, matching
  // restyle().
  return QSize(width() > 1 ? width() : inner.width() + px(24 + 32), inner.height() + px(12 + 24 + 18));
}

int ZkHeroCard::heightForWidth(int w) const {
  const int inner = child_->heightForWidth(std::max(1, w - 2 * px(12 + 16)));
  // A widget whose height does not depend on its width answers -1, in which case its size hint
  // gives the height.
  return (inner < 0 ? child_->sizeHint().height() : inner) + px(12 + 24 + 18);
}

void ZkHeroCard::resizeEvent(QResizeEvent*) { restyle(); }

void ZkHeroCard::restyle() {
  child_->setGeometry(rect().adjusted(px(12 + 16), px(6 + 24), -px(12 + 16), -px(6 + 18)));
}

void ZkHeroCard::paintEvent(QPaintEvent*) {
  const QvTheme& t = *theme();
  Scaled s(this, scale());
  QPainter& p = s.p;
  const QRectF card = QRectF(0, 0, width() / scale(), height() / scale()).adjusted(12, 6, -12, -6);
  const double half = card.height() / 2;
  // The glow's centre lies above the card: with a height of 100 it is 1.2 * 50 = 60 over the
  // middle, thus 10 above the top edge. Only the lower part of the light falls into the card.
  QRadialGradient glow(QPointF(card.center().x(), card.center().y() - 1.2 * half),
                       1.25 * std::min(card.width(), card.height()));
  // The glow colour laid over the card colour.
  const QColor base = Zk::card(t);
  const double a = t.dark ? 0.26 : 0.11;
  const QColor brand = Zk::brand();
  // The two colours are mixed by hand into an opaque one, so the gradient runs between two solid
  // colours. At an alpha of 0.26, a brand channel of 100 over a base of 20 gives 26 + 14.8, cut to
  // 40.
  const QColor over(static_cast<int>(brand.red() * a + base.red() * (1 - a)),
                    static_cast<int>(brand.green() * a + base.green() * (1 - a)),
                    static_cast<int>(brand.blue() * a + base.blue() * (1 - a)));
  glow.setColorAt(0, over);
  glow.setColorAt(1, base);
  p.setBrush(glow);
  if (highlighted_) p.setPen(QPen(Zk::brand(), 1.5));
  else if (t.dark) p.setPen(QPen(c(0x0DFFFFFF), 1));
  else p.setPen(Qt::NoPen);
  p.drawRoundedRect(card, 24, 24);
}

void ZkHeroCard::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onTap_) onTap_();
}

// ------------------------------------------------------------- ZkActionRow

ZkActionRow::ZkActionRow(QList<ZkAction> actions, bool primaryFirst, QWidget* parent)
    : ZkWidget(parent), actions_(std::move(actions)), primaryFirst_(primaryFirst) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ZkActionRow::sizeHint() const {
  // The buttons are 62 high, and the 16 below leave room for the primary button's shadow, which is
  // moved down by 6 and spreads 8 further.
  return QSize(width() > 1 ? width() : px(90.0 * actions_.size()), px(62 + 16));
}

QRectF ZkActionRow::buttonRect(int i) const {
  const double w = width() / scale();
  const int n = static_cast<int>(actions_.size());
  // Buttons share the width with gaps of 10: three in a row of 320 are (320 - 20) / 3 = 100 wide
  // and start at 0, 110 and 220. An empty list would divide by zero, hence the test.
  const double bw = n > 0 ? (w - 10.0 * (n - 1)) / n : 0;
  return QRectF(i * (bw + 10), 0, bw, 62);
}

void ZkActionRow::paintEvent(QPaintEvent*) {
  const QvTheme& t = *theme();
  Scaled s(this, scale());
  QPainter& p = s.p;
  for (int i = 0; i < actions_.size(); ++i) {
    const ZkAction& a = actions_[i];
    const bool primary = primaryFirst_ && i == 0;
    // An action without a callback is shown as disabled: faded, and for the primary button without
    // a shadow.
    const bool enabled = static_cast<bool>(a.onTap);
    const bool tinted = a.active && !primary;
    const QRectF r = buttonRect(i);
    p.save();
    p.setOpacity(enabled ? 1 : 0.45);
    if (primary && enabled) {
      // A soft shadow below the primary button.
      for (int k = 8; k >= 1; --k) {
        // Eight rounded rectangles lie on top of each other, each with an eighth of the full
        // alpha, from the widest to the narrowest. They overlap more toward the button, so the
        // shadow thickens there and thins out at the rim.
        QColor sh = withAlpha(Zk::brand(), (t.dark ? 0.40 : 0.28) / 8);
        p.setPen(Qt::NoPen);
        p.setBrush(sh);
        p.drawRoundedRect(r.translated(0, 6).adjusted(-k, -k, k, k), 16 + k, 16 + k);
      }
    }
    if (primary) {
      p.setBrush(Zk::brandGradient(r));
      p.setPen(Qt::NoPen);
    } else if (tinted) {
      p.setBrush(withAlpha(Zk::brand(), t.dark ? 0.24 : 0.12));
      p.setPen(QPen(withAlpha(Zk::brand(), 0.45), 1));
    } else {
      p.setBrush(t.dark ? c(0x0FFFFFFF) : c(0xB3FFFFFF));
      p.setPen(QPen(Zk::line(t), 1));
    }
    p.drawRoundedRect(r, 16, 16);
    const QColor iconColor = primary ? QColor(Qt::white) : Zk::accent(t);
    const QColor labelColor = primary ? QColor(Qt::white) : tinted ? Zk::accent(t) : Zk::ink(t);
    const QFont f = zk_style::font(13, 600);
    const double lh = std::ceil(13 * 1.1) + 2;
    // Icon, gap and label are centred as one block. The label's line is ceil(14.3) + 2 = 17, so 21
    // + 5 + 17 = 43 leaves 9.5 above in a button of 62; the label then begins 26 lower, after icon
    // and gap.
    const double top = r.top() + (r.height() - (21 + 5 + lh)) / 2;
    zk_icons::paint(p, a.icon, QRectF(r.center().x() - 10.5, top, 21, 21), iconColor);
    drawLine(p, QRectF(r.left() + 4, top + 26, r.width() - 8, lh), f, labelColor, a.label, Qt::AlignCenter);
    p.restore();
  }
}

void ZkActionRow::mouseReleaseEvent(QMouseEvent* e) {
  const QPointF at = e->position() / scale();
  for (int i = 0; i < actions_.size(); ++i) {
    if (buttonRect(i).contains(at) && actions_[i].onTap) {
      actions_[i].onTap();
      // Leaves straight after the callback, so the list is not read again once the action has run.
      return;
    }
  }
}

// ---------------------------------------------------------------- ZkIdPill

ZkIdPill::ZkIdPill(QString id, std::function<void()> onTap, std::function<void()> onQr, QWidget* parent)
    : ZkWidget(parent), id_(std::move(id)), onTap_(std::move(onTap)), onQr_(std::move(onQr)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

QSize ZkIdPill::sizeHint() const {
  // The sum follows the drawing from left to right: margin, "ID", gap, the number, gap, the copy
  // icon of 16. The code button adds a gap of 0 shown outside it and its square of 31, written as
  // 6 + 19 + 6, and an edge of 4; without it 12 close the pill.
  const double w = 14 + textWidth(zk_style::font(13, 600), QStringLiteral("ID")) + 6 +
                   textWidth(zk_style::font(15, 700), id_) + 8 + 16 + (onQr_ ? 6 + 19 + 6 + 4 : 12);
  const double h = 6 + std::max(lineHeight(zk_style::font(15, 700)), onQr_ ? 31.0 : 0.0) + 6;
  return QSize(px(w), px(h));
}

QRectF ZkIdPill::qrRect() const {
  if (!onQr_) return {};
  const double h = height() / scale();
  return QRectF(width() / scale() - 4 - 31, (h - 31) / 2, 31, 31);
}

void ZkIdPill::paintEvent(QPaintEvent*) {
  const QvTheme& t = *theme();
  Scaled s(this, scale());
  QPainter& p = s.p;
  const QRectF r(0.5, 0.5, width() / scale() - 1, height() / scale() - 1);
  const double fullWidth = width() / scale();
  p.setBrush(t.dark ? c(0x12FFFFFF) : withAlpha(Zk::brand(), 0.07));
  p.setPen(QPen(t.dark ? c(0x1FFFFFFF) : withAlpha(Zk::brand(), 0.16), 1));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  double x = 14;
  const QFont lf = zk_style::font(13, 600);
  const double lw = textWidth(lf, QStringLiteral("ID"));
  drawLine(p, QRectF(x, 0, lw, r.height()), lf, Zk::sub(t), QStringLiteral("ID"));
  x += lw + 6;
  // The right limit for the number, with 8 and 16 kept free for the gap and the copy icon. In a
  // pill narrower than its hint the number is shortened and the icon stays visible.
  const double end = (onQr_ ? qrRect().left() : fullWidth - 12) - 8 - 16;
  const QFont idf = zk_style::font(15, 700);
  const double iw = std::min(textWidth(idf, id_), end - x);
  drawLine(p, QRectF(x, 0, iw, r.height()), idf, Zk::ink(t), id_);
  x += iw + 8;
  zk_icons::paint(p, zk_icons::Icon::copy, QRectF(x, (r.height() - 16) / 2, 16, 16), Zk::accent(t));
  if (onQr_) {
    const QRectF q = qrRect();
    zk_icons::paint(p, zk_icons::Icon::qr, q.adjusted(6, 6, -6, -6), Zk::accent(t));
  }
}

void ZkIdPill::mouseReleaseEvent(QMouseEvent* e) {
  // Tested before the general tap, because the rest of the pill copies no part of this area and
  // answers with onTap_.
  if (onQr_ && qrRect().contains(e->position() / scale())) {
    onQr_();
    return;
  }
  if (onTap_) onTap_();
}

// --------------------------------------------------------- AutoDeleteBadge

AutoDeleteBadge::AutoDeleteBadge(int days, bool large, QWidget* parent) : ZkWidget(parent), days_(days), large_(large) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Sets the tip for the first time. Later calls come through ZkWidget::event(), which matters for
  // the language, as the tip's wording is translated.
  restyle();
}

void AutoDeleteBadge::restyle() {
  const QString mark = zk_style::autoDeleteMark(days_);
  zk_tip::set(this, mark.isEmpty() ? QString()
                                   : l10n::L(QStringLiteral("%s后自动清理"), zk_style::autoDeletePhrase(days_)));
}

QSize AutoDeleteBadge::sizeHint() const {
  const QString mark = zk_style::autoDeleteMark(days_);
  // A period without a mark makes the badge vanish: no size here, no tip and no painting.
  if (mark.isEmpty()) return QSize(0, 0);
  const double side = large_ ? 22 : 20;
  const bool three = mark.size() >= 3;
  // Marks of three or more characters take a smaller font with more padding. The width does not
  // fall below the height, so a short mark sits in a circle and a long one in a pill.
  const double w = textWidth(zk_style::font(three ? 8 : 10, 700), mark) + 2 * (three ? 4 : 2);
  return QSize(px(std::max(side, w)), px(side));
}

void AutoDeleteBadge::paintEvent(QPaintEvent*) {
  const QString mark = zk_style::autoDeleteMark(days_);
  if (mark.isEmpty()) return;
  Scaled s(this, scale());
  QPainter& p = s.p;
  // Half the pen's width of 1.2 is left on each side so that the outline is not cut at the
  // widget's edge.
  const QRectF r(0.6, 0.6, width() / scale() - 1.2, height() / scale() - 1.2);
  p.setBrush(Qt::white);
  p.setPen(QPen(c(0xFF0F1623), 1.2));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  drawLine(p, r, zk_style::font(mark.size() >= 3 ? 8 : 10, 700), c(0xFF0F1623), mark, Qt::AlignCenter);
}

// -------------------------------------------------- SenderLine and RoleTag

SenderLine::SenderLine(QString name, QColor color, QString tag, std::function<void()> onTap, QWidget* parent)
    : ZkWidget(parent), name_(std::move(name)), color_(color), tag_(std::move(tag)), onTap_(std::move(onTap)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SenderLine::sizeHint() const {
  const QFont f = zk_style::font(13, 600);
  double w = textWidth(f, name_);
  // The tag is translated before it is measured, since that is the text that will be painted.
  if (!tag_.isEmpty()) w += 10 + RoleTag::measure(l10n::L(tag_)).width();
  return QSize(px(w), px(lineHeight(f)));
}

void SenderLine::paintEvent(QPaintEvent*) {
  Scaled s(this, scale());
  const double w = width() / scale();
  const double h = height() / scale();
  const QColor color = zk_style::isDeletedName(name_) ? Zk::deletedGrey() : color_;
  double nameW = w;
  if (!tag_.isEmpty()) {
    const QString shown = l10n::L(tag_);
    const QSizeF ts = RoleTag::measure(shown);
    RoleTag::paintTag(s.p, QRectF(w - ts.width(), (h - ts.height()) / 2, ts.width(), ts.height()), shown, *theme());
    // The tag keeps its full width at the right edge, and the name gets the rest less a gap of 10.
    // In a narrow line it is the name that is shortened.
    nameW = std::max(0.0, w - ts.width() - 10);
  }
  drawLine(s.p, QRectF(0, 0, nameW, h), zk_style::font(13, 600), color, name_);
}

void SenderLine::mouseReleaseEvent(QMouseEvent*) {
  if (onTap_) onTap_();
}

RoleTag::RoleTag(QString role, QWidget* parent) : ZkWidget(parent), role_(std::move(role)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSizeF RoleTag::measure(const QString& shown) {
  const QFont f = zk_style::font(11.5, 500);
  // The 12 are 6 units of padding on either side; the height is ceil(14.95) + 2 = 17.
  return QSizeF(textWidth(f, shown) + 12, std::ceil(11.5 * 1.3) + 2);
}

// `shown` has to be translated already: the owner's colour is chosen by comparing it with the
// translated word, and an untranslated text would miss it in other languages.
void RoleTag::paintTag(QPainter& p, const QRectF& r, const QString& shown, const QvTheme& t) {
  const bool owner = shown == l10n::L(QStringLiteral("群主"));
  const QColor k = owner ? c(t.dark ? 0xFFB794F6 : 0xFF8E59E0) : c(t.dark ? 0xFF5FC77B : 0xFF2E9E5B);
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(k, 0.16));
  p.drawRoundedRect(r, 8, 8);
  drawLine(p, r, zk_style::font(11.5, 500), k, shown, Qt::AlignCenter);
}

QSize RoleTag::sizeHint() const {
  const QSizeF s = measure(l10n::L(role_));
  return QSize(px(s.width()), px(s.height()));
}

void RoleTag::paintEvent(QPaintEvent*) {
  Scaled s(this, scale());
  paintTag(s.p, QRectF(0, 0, width() / scale(), height() / scale()), l10n::L(role_), *theme());
}

// ----------------------------------------------------------------- ZkViews

ZkViews::ZkViews(QString label, QColor color, QWidget* parent) : ZkWidget(parent), label_(std::move(label)), color_(color) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ZkViews::sizeHint() const {
  const QFont f = zk_style::font(11);
  // The eye of 13, a gap of 2, the text and 6 units of free space at the right. paintEvent()
  // starts the text at 15 and takes 21 off the width, which leaves the text exactly its measured
  // room.
  return QSize(px(13 + 2 + textWidth(f, label_) + 6), px(std::max(13.0, lineHeight(f))));
}

void ZkViews::paintEvent(QPaintEvent*) {
  Scaled s(this, scale());
  const double h = height() / scale();
  zk_icons::paint(s.p, zk_icons::Icon::eye, QRectF(0, (h - 13) / 2, 13, 13), color_);
  drawLine(s.p, QRectF(15, 0, width() / scale() - 21, h), zk_style::font(11), color_, label_);
}

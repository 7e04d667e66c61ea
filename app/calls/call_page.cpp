/*
 * Draws and drives a call's screen: it stacks a large video, a face, a text layer, a draggable
 * small window and a fading panel of controls, and lays them out from the session's fields.
 * Session changes, resizes, folds, touches and timers change a few flags and then run relayout(),
 * which places the children, hands them their tracks and starts the fades; paintTexts() later
 * draws from the boxes it left. Layout numbers are unscaled units, turned into widget pixels by
 * px() or a scaled painter. Timers and tweens call back into the overlay, so its destructor stops
 * them first.
 */
#include "calls/call_page.h"

#include <algorithm>

#include <QEasingCurve>
#include <QMouseEvent>
#include <QVariantAnimation>
#include <QWindow>
#include <QPainter>
#include <QPainterPath>

#include "calls/call_controls.h"
#include "calls/call_glyphs.h"
#include "calls/call_screen_session.h"
#include "calls/livekit/room_client.h"
#include "core/owner_bound.h"
#include "kit/app_theme.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"

using call_controls::px;
using call_screen_rules::Action;
using call_screen_rules::Glyph;
using namespace std::chrono_literals;

namespace {

constexpr QRgb kBackground = 0xFF0A101A;
constexpr QRgb kLightGrey = 0xFFF2F4F5;

// A pill of an icon and a text; answers its size when `p` is null.
QSizeF pill(QPainter* p, QPointF at, const QString& text, Glyph glyph, double iconSize, const QFont& f,
            const QColor& fill, const QColor& ink, const QColor& border, double radius, QSizeF inset) {
  // The size is worked out the same way with or without a painter, so a caller can measure, centre
  // and then draw with equal arguments. With a 14 icon, a text 40 wide and 15 high and an inset of
  // 10 by 4, the pill is 20 + 14 + 6 + 40 = 80 wide and 15 + 8 = 23 high.
  const QFontMetricsF m(f);
  const double h = std::max(iconSize, m.height()) + 2 * inset.height();
  const double w = 2 * inset.width() + iconSize + 6 + m.horizontalAdvance(text);
  if (p) {
    const QRectF box(at, QSizeF(w, h));
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // A border colour with zero alpha means no outline, which is how the hint pills ask for none.
    p->setPen(border.alpha() ? QPen(border, 1) : QPen(Qt::NoPen));
    p->setBrush(fill);
    // The half-unit inset keeps the one-wide outline inside the box, and the radius is capped at
    // half the height, so a low pill gets round ends.
    p->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), std::min(radius, h / 2), std::min(radius, h / 2));
    call_glyphs::paint(*p, glyph, QRectF(box.left() + inset.width(), box.center().y() - iconSize / 2, iconSize, iconSize),
                       ink);
    p->setPen(ink);
    p->setFont(f);
    p->drawText(QRectF(box.left() + inset.width() + iconSize + 6, box.top(), m.horizontalAdvance(text) + 1, h),
                Qt::AlignVCenter | Qt::AlignLeft, text);
    p->restore();
  }
  return {w, h};
}

}  // namespace

namespace call_page {

// The larger of the two ratios fills the area in both directions, and dividing the area by it
// gives the part of the image that stays visible. An image of 1280 by 720 over 360 by 640 scales
// by 0.889, so a centred strip 405 wide and 720 high is used, starting at x = 437.5. An empty
// image or area yields an empty rectangle and avoids a division by zero.
QRectF coverSource(QSizeF image, QSizeF area) {
  if (image.isEmpty() || area.isEmpty()) return {};
  const double scale = std::max(area.width() / image.width(), area.height() / image.height());
  const QSizeF shown(area.width() / scale, area.height() / scale);
  return {QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown};
}

void paintVideo(QPainter& p, const QImage& frame, const QRectF& area, bool mirror) {
  if (frame.isNull()) {
    p.fillRect(area, QColor::fromRgba(kBackground));
    call_glyphs::paint(p, Glyph::videoOff, QRectF(area.center() - QPointF(14, 14), QSizeF(28, 28)),
                       QColor::fromRgba(0xFF708499));
    return;
  }
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Moving by left + right and then flipping maps x to left + right - x, so the area lands on
  // itself and only its content is reversed.
  if (mirror) {
    p.translate(area.left() + area.right(), 0);
    p.scale(-1, 1);
  }
  p.drawImage(area, frame, coverSource(frame.size(), area.size()));
  p.restore();
}

// Without both a split and a hinge the row comes back unchanged. Otherwise its right edge stays
// and its left edge moves in, to a width of at least 260 but never more than the row had.
QRectF offCrease(const QRectF& row, const QvPane& pane, double width) {
  if (!pane.split || !pane.hinge) return row;
  const double w = std::min(row.width(), std::max(260.0, width - pane.left - pane.gap));
  return {row.right() - w, row.top(), w, row.height()};
}

}  // namespace call_page

CallVideoLayer::CallVideoLayer(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Qt does not clear the background for an opaque widget, so paintVideo() has to cover the whole
  // area, with a picture or with the tile.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// relayout() calls this on each pass, so an unchanged track and mirror flag must cost nothing and
// must keep the last frame.
void CallVideoLayer::setTrack(std::shared_ptr<room::VideoTrack> track, bool mirror) {
  if (track != track_) {
    disconnect(frames_);
    track_ = std::move(track);
    // The old track's picture is dropped with it, or it would stand in for the new track until
    // that one's first frame.
    last_ = QImage();
    if (track_) frames_ = connect(track_.get(), &room::VideoTrack::frameArrived, this, [this] { update(); });
    update();
  }
  if (mirror != mirror_) {
    mirror_ = mirror;
    update();
  }
}

void CallVideoLayer::paintEvent(QPaintEvent*) {
  ++paints_;
  if (track_) {
    const QImage frame = track_->latestFrame();
    // A null frame leaves the previous picture in place, so a pause in the stream does not flash
    // the video-off tile.
    if (!frame.isNull()) last_ = frame;
  }
  QPainter p(this);
  const double s = call_controls::scale();
  p.scale(s, s);
  call_page::paintVideo(p, last_, QRectF(QPointF(), QSizeF(size()) / s), mirror_);
}

// Texts over the video or around the face: the caption, or the title,
// status, badge and hints of the face column, and the face's veil.
class CallTextLayer final : public QWidget {
 public:
  explicit CallTextLayer(CallOverlay& overlay) : QWidget(&overlay), overlay_(overlay) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.scale(call_controls::scale(), call_controls::scale());
    overlay_.paintTexts(p);
  }

 private:
  CallOverlay& overlay_;
};

// The small window: one video, or the peer's card once swapped without it.
class CallPip final : public QWidget {
 public:
  explicit CallPip(CallOverlay& overlay) : QWidget(&overlay), overlay_(overlay), video_(new CallVideoLayer(this)) {
    resizeToScale();
  }
  // The window's size and rounding at the current desk scale.
  void resizeToScale() {
    const QSize size(px(120), px(180));
    // The mask test lets the first call through even if the size already fits, because the
    // rounding is set further down.
    if (this->size() == size && !mask().isEmpty()) return;
    setFixedSize(size);
    video_->setGeometry(rect());
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), px(12), px(12));
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    if (avatar_) avatar_->setGeometry(px(QRectF((120 - 56) / 2.0, 40, 56, 56)));
    // Other direct children, such as the border frame, are stretched to the new size here, since
    // no layout does it for them.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child != video_ && child != avatar_) child->setGeometry(rect());
    }
  }
  CallVideoLayer* video() const { return video_; }
  void showCard(bool card, const QString& title, const QString& face) {
    video_->setVisible(!card);
    // The avatar is built on first need and rebuilt only for another title or face; relayout()
    // comes here often and would otherwise recreate it each time.
    if (card && (!avatar_ || title != title_ || face != faceUrl_)) {
      delete avatar_;
      avatar_ = new ZkAvatar(title, 28, face, std::nullopt, false, this);
      avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
      avatar_->setGeometry(px(QRectF((120 - 56) / 2.0, 40, 56, 56)));
      title_ = title;
      faceUrl_ = face;
    }
    if (avatar_) avatar_->setVisible(card);
    card_ = card;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, call_controls::scale());
    QPainter& p = sp.p;
    p.fillRect(QRectF(0, 0, 120, 180), QColor::fromRgba(kBackground));
    if (card_) {
      p.setPen(QColor::fromRgba(kLightGrey));
      p.setFont(zk_style::font(12, 700));
      const QString shown = QFontMetricsF(p.font()).elidedText(title_, Qt::ElideRight, 104);
      p.drawText(QRectF(8, 102, 104, 18), Qt::AlignCenter, shown);
    }
  }
  // The points are mapped to the overlay before they are unscaled. In the window's own coordinates
  // they would shift as the window moves under the pointer, and the drag steps would come out
  // wrong.
  void mousePressEvent(QMouseEvent* e) override { overlay_.pipDown(mapToParent(e->position()) / call_controls::scale()); }
  void mouseMoveEvent(QMouseEvent* e) override { overlay_.pipMove(mapToParent(e->position()) / call_controls::scale()); }
  void mouseReleaseEvent(QMouseEvent*) override {
    // pipUp() has to come first: it leaves pipTouched_ set for a moment, and toggleHud() returns
    // early while that flag stands.
    overlay_.pipUp();
    // The screen sees the tap too; the touch guard keeps it from the HUD.
    overlay_.toggleHud();
  }

 private:
  CallOverlay& overlay_;
  CallVideoLayer* video_;
  QPointer<ZkAvatar> avatar_;
  QString title_;
  QString faceUrl_;
  bool card_ = false;
};

// The border over the small window's content.
namespace {
class PipFrame final : public QWidget {
 public:
  explicit PipFrame(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double s = call_controls::scale();
    ScaledPainter sp(this, s);
    QPainter& p = sp.p;
    p.setPen(QPen(QColor(255, 255, 255, 61), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(QPointF(), QSizeF(size()) / s).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }
};
}  // namespace

CallOverlay::CallOverlay(CallScreenSession& session, TimerSource& timers, call_permission::Prompts prompts,
                         QWidget* parent)
    : QWidget(parent),
      session_(session),
      timers_(timers),
      prompts_(std::move(prompts)),
      hud_(timers),
      caption_(timers) {
  // Prompts left at their default have no mediaStatus, and that one empty function makes the whole
  // set be replaced by the hostless one.
  if (!prompts_.mediaStatus) prompts_ = call_permission::hostPrompts(nullptr);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Siblings created later lie above earlier ones, so the video starts at the bottom, with the
  // texts and then the small window over it.
  big_ = new CallVideoLayer(this);
  text_ = new CallTextLayer(*this);
  pipView_ = new CallPip(*this);
  (new PipFrame(pipView_))->setGeometry(pipView_->rect());
  glide_ = new QVariantAnimation(this);
  glide_->setDuration(220);
  glide_->setEasingCurve(QEasingCurve::OutCubic);
  pipShadow_ = new CallShadow(this);
  // Each glide step moves the window itself, so the shadow has to be placed again at each step
  // too.
  connect(glide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    pipView_->move(v.toPointF().toPoint());
    shadePip();
  });
  foldButton_ = new CallIconButton(Glyph::down, 32, this);
  connect(foldButton_, &QAbstractButton::clicked, this, [this] { session_.minimize(); });
  bar_ = new CallPermissionBar(session_, this);
  connect(&session_, &CallScreenSession::changed, this, &CallOverlay::onChanged);
  app_theme::appDeskScale().subscribe(this, [this](const double&) { relayout(); });
  // Comes last because it builds the buttons and runs relayout(), which use the children created
  // above.
  onChanged();
}

// The pending callbacks capture this overlay and touch its child widgets, so they are stopped
// before any member or child is destroyed.
CallOverlay::~CallOverlay() {
  hudTimer_.cancel();
  pipRelease_.cancel();
  hud_.tween.stop();
  caption_.tween.stop();
}

call_screen_rules::Frame CallOverlay::frame() const { return {QSizeF(size()) / call_controls::scale(), 0, 0}; }

bool CallOverlay::liveVideo() const { return session_.video() && session_.fields().phase == CallPhase::live; }

// The hidden flag counts only during live video; in other phases and in voice calls the controls
// stay visible whatever hudShown_ says.
bool CallOverlay::hudVisible() const { return liveVideo() ? hudShown_ : true; }

void CallOverlay::setFold(double fold) {
  if (fold == fold_) return;
  fold_ = fold;
  relayout();
}

QString CallOverlay::statusText() const { return call_screen_rules::status(session_.fields()); }

// The compact form ignores the swap and shows the peer. relayout() picks its large track by the
// same rule, and the two have to stay in step.
bool CallOverlay::bigVideoShown() const {
  const bool mine = !compact() && swapped_;
  return session_.video() && (mine ? session_.localVideo() : session_.remoteVideo()) != nullptr;
}

// Before the call is live the window needs a local track; once live it shows even without one, as
// a tile or a card. An incoming call has none.
bool CallOverlay::pipShown() const {
  const CallFields& f = session_.fields();
  return session_.video() && !compact() && f.phase != CallPhase::incoming &&
         (session_.localVideo() != nullptr || f.phase == CallPhase::live);
}

bool CallOverlay::captionShown() const { return bigVideoShown() && !compact(); }

QWidget* CallOverlay::pip() const { return pipView_; }
QWidget* CallOverlay::face() const { return face_; }

void CallOverlay::onChanged() {
  const QList<call_screen_rules::Control> wanted = call_screen_rules::controls(session_.fields());
  // Buttons are replaced only when the list of controls differs, so other session changes leave
  // focus and a pressed button alone.
  if (wanted != shownControls_) rebuildControls();
  relayout();
}

void CallOverlay::rebuildControls() {
  // Focus stays on the control of the same place as its label changes.
  int focused = -1;
  for (int i = 0; i < buttons_.size(); ++i) {
    if (buttons_[i]->hasFocus()) focused = i;
  }
  qDeleteAll(buttons_);
  buttons_.clear();
  shownControls_ = call_screen_rules::controls(session_.fields());
  // The tab order is chained from the fold button through the controls in their order to the bar's
  // settings button, and has to be redone for each new set.
  QWidget* previous = foldButton_;
  for (const call_screen_rules::Control& c : shownControls_) {
    auto* b = new CallRoundButton(c, this);
    const Action action = c.action;
    connect(b, &QAbstractButton::clicked, this, [this, action] { press(action); });
    setTabOrder(previous, b);
    previous = b;
    buttons_ << b;
  }
  setTabOrder(previous, bar_->settingsButton());
  if (focused >= 0 && focused < buttons_.size()) buttons_[focused]->setFocus();
}

void CallOverlay::press(Action action) {
  switch (action) {
    case Action::reject:
      session_.reject();
      break;
    case Action::answer:
      // The returned task is dropped, and the coroutine carries on by itself while the permission
      // questions are open.
      answer();
      break;
    case Action::hangup:
      session_.hangup();
      break;
    case Action::toggleMic:
      session_.toggleMic();
      break;
    case Action::toggleSpeaker:
      session_.toggleSpeaker();
      break;
    case Action::toggleCam:
      session_.toggleCam();
      break;
    case Action::flipCam:
      session_.flipCam();
      break;
  }
  // Each press starts the hiding delay afresh, so the controls do not vanish while they are being
  // used.
  armHud();
}

// The call is accepted only after the permission check returns true; a refusal ends here and
// leaves the session untouched. Both waits go through the guard made from alive_, because the
// overlay may be gone by the time they finish.
QCoro::Task<void> CallOverlay::answer() {
  const OwnerBound live(alive_.token());
  const bool go = co_await live(call_permission::confirmCallMedia(this, session_.video(), prompts_));
  if (!go) co_return;
  co_await live(session_.accept());
}

// Cancelling first leaves a single countdown running. During live video the HUD hides four seconds
// after the last call; in other states there is no countdown and the flag returns to shown, ready
// for the next live video.
void CallOverlay::armHud() {
  hudTimer_.cancel();
  if (liveVideo()) {
    armed_ = true;
    hudTimer_ = timers_.singleShot(4s, [this] {
      hudShown_ = false;
      relayout();
    });
  } else {
    hudShown_ = true;
  }
  relayout();
}

void CallOverlay::toggleHud() {
  // A touch on the small window also reaches the screen, so the toggle is ignored while that touch
  // is being handled.
  if (!liveVideo() || pipTouched_) return;
  hudShown_ = !hudShown_;
  relayout();
  if (hudShown_) armHud();
}

void CallOverlay::pipDown(QPointF at) {
  pipTouched_ = true;
  // A release timer still pending from an earlier touch would otherwise clear pipTouched_ in the
  // middle of this one.
  pipRelease_.cancel();
  pipDragging_ = false;
  pipDownAt_ = at;
  pipLast_ = at;
}

void CallOverlay::pipMove(QPointF at) {
  // Eight units from the press point separate a drag from a tap. A move by (5, 6) is about 7.8
  // long and still a tap, while (6, 6) is about 8.5 and starts a drag, which then lasts until the
  // release even if the pointer comes back.
  if (pipDownAt_ && !pipDragging_ && QLineF(*pipDownAt_, at).length() >= 8) pipDragging_ = true;
  if (pipDragging_) {
    pip_ = call_screen_rules::clampPip(pip_ + (at - pipLast_), frame());
    relayout();
  }
  // The last point is kept before a drag begins as well, so the window starts with one small step
  // instead of jumping by the whole distance since the press.
  pipLast_ = at;
}

void CallOverlay::pipUp() {
  // A drag ends at its snapped place and a tap swaps the two pictures. The drag flag is cleared
  // before relayout(), because placePip() glides only when no drag is on.
  if (pipDragging_) {
    pipDragging_ = false;
    pip_ = call_screen_rules::snapPip(pip_, frame());
  } else {
    // The platform has no haptics here; the swap is the answer.
    swapped_ = !swapped_;
  }
  pipDownAt_.reset();
  relayout();
  pipRelease_ = timers_.singleShot(50ms, [this] { pipTouched_ = false; });
}

void CallOverlay::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The constructor cannot know when the screen appears, so the first countdown starts here;
  // armed_ is set only once live video has started one.
  if (!armed_) armHud();
}

void CallOverlay::resizeEvent(QResizeEvent*) { relayout(); }

void CallOverlay::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) toggleHud();
}

// The face is rebuilt only when the radius, the title or the picture changes, so callers have to
// place and show it after each call.
void CallOverlay::ensureFace(double radius) {
  const CallFields& f = session_.fields();
  // The null character keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise
  // give the same key.
  const QString key = f.peerTitle + QChar(0) + f.peerFace;
  if (face_ && faceRadius_ == radius && faceFor_ == key) return;
  delete face_;
  face_ = new ZkAvatar(f.peerTitle, radius, f.peerFace, std::nullopt, false, this);
  face_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The veil and the texts are painted by the text layer, so a new face must go beneath it.
  face_->stackUnder(text_);
  faceRadius_ = radius;
  faceFor_ = key;
}

// The one place where the children are positioned and shown. It runs after nearly every change of
// state, so its steps are written to be repeated: tracks, avatars, glides and fades already at
// their goal are left as they are.
void CallOverlay::relayout() {
  const CallFields& f = session_.fields();
  const bool idle = f.phase == CallPhase::idle;
  const double scale = call_controls::scale();
  const QSizeF S = QSizeF(size()) / scale;
  // Placed against the size the screen is shown at, not its first default.
  if (!pipPlaced_ && isVisible() && !S.isEmpty()) {
    // Top right at first, 16 from the edge: on a screen 400 wide that is x = 264. It is set once,
    // and later passes keep the place the user dragged it to.
    pip_ = QPointF(S.width() - 120 - 16, 72);
    pipPlaced_ = true;
  }
  const bool isCompact = compact();
  const std::shared_ptr<room::VideoTrack> remote = session_.remoteVideo();
  const std::shared_ptr<room::VideoTrack> local = session_.localVideo();
  const bool bigIsMine = !isCompact && swapped_;
  const std::shared_ptr<room::VideoTrack> bigTrack = bigIsMine ? local : remote;
  const std::shared_ptr<room::VideoTrack> smallTrack = swapped_ ? remote : local;

  const bool showBig = !idle && bigVideoShown();
  big_->setVisible(showBig);
  if (showBig) {
    big_->setGeometry(rect());
    // Only the own picture from the front camera is mirrored, as one expects from a mirror; the
    // peer's is shown as it comes.
    big_->setTrack(bigTrack, bigIsMine && f.frontCam);
  } else {
    // Letting go of the track also ends its frame signals, so the hidden layer is not updated for
    // nothing.
    big_->setTrack(nullptr, false);
  }

  // The face column, or the peer card when compact.
  const bool showFace = !idle && !showBig;
  if (showFace) {
    const double r = isCompact ? 22 : 48;
    ensureFace(r);
    double top;
    if (isCompact) {
      top = (S.height() - (2 * r + 6 + 16)) / 2;
    } else {
      // These heights repeat the steps paintTexts() takes below the face: 96 + 18 + 30 + 8 + 20 =
      // 172, and a live call adds 12 + 24 for the badge and 30 plus its gap for each hint. A
      // change in one place needs the same change in the other, or the column is no longer
      // centred.
      double column = 2 * r + 18 + 30 + 8 + 20;
      if (f.phase == CallPhase::live) {
        column += 12 + 24;
        for (const call_screen_rules::Hint& h : call_screen_rules::micHints(f)) column += h.gap + 30;
      }
      top = (S.height() - column) / 2;
    }
    faceBox_ = QRectF((S.width() - 2 * r) / 2, top, 2 * r, 2 * r);
    face_->setGeometry(px(faceBox_));
    face_->show();
  } else if (face_) {
    face_->hide();
  }
  text_->setGeometry(rect());
  text_->setVisible(!idle);
  text_->raise();
  text_->update();

  // Not before it has its place, or it would glide in from the corner.
  const bool showPip = !idle && pipPlaced_ && pipShown();
  pipView_->resizeToScale();
  // Called before the visibility changes, so a window that was hidden is moved to its place at
  // once and only a visible one glides.
  placePip(showPip);
  pipView_->setVisible(showPip);
  if (showPip) {
    // The peer's card stands in only when the swap has put a missing remote track here; a missing
    // local track shows the video-off tile.
    const bool card = !smallTrack && swapped_;
    pipView_->showCard(card, f.peerTitle, f.peerFace);
    pipView_->video()->setTrack(smallTrack, !swapped_ && f.frontCam);
    pipView_->raise();
  }
  shadePip();

  panelShown_ = !isCompact && !idle;
  const bool hud = hudVisible();
  foldButton_->setGeometry(px(QRectF(8, 8, 44, 44)));

  // The bottom panel: notice, permission bar, controls; from the bottom up.
  double bottom = S.height() - 22;
  const double buttonH = 56 + 8 + 18;
  const double rowTop = bottom - buttonH;
  const double inner = S.width() - 24;
  const QWidget* top = window();
  QvPane pane = QvPane::of(top ? top->windowHandle() : nullptr);
  // The pane is divided by the scale because the row and the width it is compared with are in
  // unscaled units.
  pane.left /= scale;
  pane.gap /= scale;
  const QRectF row = call_page::offCrease(QRectF(12, rowTop, inner, buttonH), pane, S.width());
  const int n = static_cast<int>(buttons_.size());
  for (int i = 0; i < n; ++i) {
    // The row is cut into equal slots with a 72-wide button centred in each: four buttons in 376
    // give slots of 94 and 11 free on either side.
    const double slot = row.width() / std::max(1, n);
    const double x = row.left() + slot * i + (slot - 72) / 2;
    buttons_[i]->setGeometry(px(QRectF(x, rowTop, 72, buttonH)));
  }
  bottom = rowTop - 12;
  barWanted_ = f.micBlocked || f.camBlocked;
  if (panelShown_ && barWanted_) {
    // The bar measures itself in widget pixels, so the width goes in scaled and the height is
    // scaled back.
    const double h = bar_->heightForWidth(px(inner)) / scale;
    bar_->setGeometry(px(QRectF(12, bottom - h, inner, h)));
    bottom -= h + 12;
  }
  // A null rectangle tells paintTexts() that there is no notice to draw.
  noticeBox_ = panelShown_ && !f.notice.isEmpty() ? QRectF(12, bottom - 20, inner, 20) : QRectF();
  fadeTo(hud_, hud ? 1 : 0, 220, [this] { applyHud(); });
  // fadeTo() does nothing when the target stands still, yet new buttons or a changed panel still
  // need their opacity, visibility and order, so this runs on every pass.
  applyHud();

  // The caption dims a little once the call is live.
  const double captionTarget = f.phase == CallPhase::live ? 0.95 : 1.0;
  // The first pass sets the value directly, so the caption does not open with a fade.
  if (!captionSet_) {
    caption_.value = caption_.target = captionTarget;
    captionSet_ = true;
  }
  fadeTo(caption_, captionTarget, 180, [this] { text_->update(); });
  update();
}

// The small window's soft shadow follows it, also while it glides.
void CallOverlay::shadePip() {
  // Visibility is asked relative to the overlay, so the answer is right even before the overlay
  // itself is on screen.
  const bool shown = pipView_->isVisibleTo(this);
  pipShadow_->setVisible(shown);
  if (!shown) return;
  const double s = call_controls::scale();
  pipShadow_->place(QRectF(pipView_->geometry()), 12 * s, 8 * s);
  pipShadow_->stackUnder(pipView_);
}

// Starts a glide from where the value stands when the target moves.
void CallOverlay::fadeTo(Fade& fade, double target, int ms, const std::function<void()>& apply) {
  // Repeated calls with the same target must not restart the fade. A new one starts from the
  // current value: turned back at 0.4 towards 1, it is at 0.7 halfway. The fade is captured by
  // reference, so it must outlive its tween.
  if (target == fade.target) return;
  fade.target = target;
  const double from = fade.value;
  fade.tween.run(ms, [&fade, from, target, apply](double v) {
    fade.value = from + (target - from) * v;
    apply();
  });
}

// The fold button, the bar and the controls fade together and take no
// input once the HUD is hidden, though still fading out.
void CallOverlay::applyHud() {
  // Input follows the target and visibility also follows the value, so a panel fading out is still
  // seen but no longer reacts, and one fading in reacts at once.
  const bool input = hud_.target > 0;
  const bool shown = panelShown_ && (hud_.value > 0 || input);
  QList<QWidget*> panel{foldButton_};
  for (CallRoundButton* b : buttons_) panel << b;
  if (barWanted_) panel << bar_;
  for (QWidget* w : panel) {
    w->setVisible(shown);
    if (!shown) continue;
    call_controls::fade(*w, hud_.value);
    w->setEnabled(input);
    w->raise();
  }
  // An unwanted bar is not in the list above, so it has to be hidden separately.
  if (!barWanted_ || !panelShown_) bar_->hide();
  text_->update();
}

// Glides to a new place, but follows the pointer at once while dragged.
void CallOverlay::placePip(bool shown) {
  const QPoint target = (pip_ * call_controls::scale()).toPoint();
  if (!shown || pipDragging_ || !pipView_->isVisible()) {
    glide_->stop();
    pipView_->move(target);
    shadePip();
    return;
  }
  // A glide already heading for this place is left running; restarting it on each relayout() would
  // stretch the movement out.
  if (glide_->state() == QAbstractAnimation::Running && glide_->endValue().toPointF().toPoint() == target) return;
  if (pipView_->pos() == target) return;
  glide_->stop();
  glide_->setStartValue(QPointF(pipView_->pos()));
  glide_->setEndValue(QPointF(target));
  glide_->start();
}

void CallOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(kBackground));
}

// Runs inside the text layer's paint event with a painter already scaled. With large video it
// draws the caption, or nothing when compact; without it, the veil and the column under the face.
void CallOverlay::paintTexts(QPainter& p) {
  const CallFields& f = session_.fields();
  if (f.phase == CallPhase::idle) return;
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double W = width() / call_controls::scale();
  const bool live = f.phase == CallPhase::live;
  const QColor linkColour = QColor::fromRgba(call_screen_rules::linkColour(session_.link()));
  QColor linkBorder = linkColour;
  linkBorder.setAlphaF(0.7);
  const QFont badgeFont = zk_style::font(12, 600);
  const QFont hintFont = zk_style::font(13, 600);
  // The badge and the hints, centred, one below the other from `y`.
  auto badgeAndHints = [&](double y) {
    const QString label = session_.linkLabel();
    const Glyph glyph = call_screen_rules::linkGlyph(session_.link());
    // The first call only measures, so that the second can centre the pill; font, icon size and
    // inset must be the same in both.
    const QSizeF bs = pill(nullptr, {}, label, glyph, 14, badgeFont, {}, {}, {}, 14, QSizeF(10, 4));
    pill(&p, QPointF((W - bs.width()) / 2, y), label, glyph, 14, badgeFont, QColor(0, 0, 0, 153), linkColour,
         linkBorder, 14, QSizeF(10, 4));
    y += bs.height();
    for (const call_screen_rules::Hint& h : call_screen_rules::micHints(f)) {
      y += h.gap;
      QColor fill = QColor::fromRgba(h.colour);
      fill.setAlphaF(0.92);
      const QSizeF hs = pill(nullptr, {}, h.text, h.glyph, 16, hintFont, {}, {}, {}, 16, QSizeF(12, 6));
      pill(&p, QPointF((W - hs.width()) / 2, y), h.text, h.glyph, 16, hintFont, fill, Qt::white, QColor(0, 0, 0, 0), 16,
           QSizeF(12, 6));
      y += hs.height();
    }
  };

  if (!noticeBox_.isNull() && hud_.value > 0) {
    p.save();
    p.setOpacity(hud_.value);
    p.setPen(QColor::fromRgba(0xFFE53935));
    p.setFont(zk_style::font(14, 400));
    p.drawText(noticeBox_, Qt::AlignCenter, f.notice);
    p.restore();
  }

  if (captionShown()) {
    p.save();
    p.setOpacity(caption_.value);
    // While the HUD is visible the caption starts at 52, just below the fold button, which spans 8
    // to 52; without it the caption moves up.
    const double top = hudVisible() ? 52 : 18;
    const QFont captionFont = zk_style::font(16, 600);
    p.setFont(captionFont);
    // A live call shows one line with the status, other phases two lines with the peer's title
    // first, hence box heights of 22 and 44.
    const QString text = live ? statusText() : f.peerTitle + QLatin1Char('\n') + statusText();
    const QRectF box(16, top, W - 32, live ? 22 : 44);
    // A dark copy one unit lower is drawn first as a shadow, which keeps white text readable over
    // bright video.
    p.setPen(QColor(0, 0, 0, 110));
    p.drawText(box.translated(0, 1), Qt::AlignHCenter | Qt::AlignTop, text);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignHCenter | Qt::AlignTop, text);
    if (live) badgeAndHints(box.bottom() + 8);
    p.restore();
    return;
  }
  if (bigVideoShown()) return;

  // The veil over a face whose owner's microphone is off.
  if (live && !f.peerMicOn && !faceBox_.isNull()) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 153));
    p.drawEllipse(faceBox_);
    // The large face has a radius of 48 and gets the 32 icon; the compact one has 22 and gets 16.
    const double icon = faceBox_.width() / 2 >= 40 ? 32 : 16;
    call_glyphs::paint(p, Glyph::micOff, QRectF(faceBox_.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)),
                       Qt::white);
  }
  if (compact()) {
    p.setPen(QColor::fromRgba(kLightGrey));
    p.setFont(zk_style::font(12, 700));
    // The available width is held at zero or more for windows narrower than the margins.
    const QString shown = QFontMetricsF(p.font()).elidedText(f.peerTitle, Qt::ElideRight, std::max(0.0, W - 16));
    p.drawText(QRectF(8, faceBox_.bottom() + 6, W - 16, 16), Qt::AlignCenter, shown);
    return;
  }
  // From here y moves down by the same distances that relayout() added up for the column.
  double y = faceBox_.bottom() + 18;
  p.setPen(QColor::fromRgba(kLightGrey));
  p.setFont(zk_style::font(24, 700));
  p.drawText(QRectF(16, y, W - 32, 30), Qt::AlignCenter, f.peerTitle);
  y += 30 + 8;
  p.setPen(QColor::fromRgba(0xFF708499));
  p.setFont(zk_style::font(15, 400));
  p.drawText(QRectF(16, y, W - 32, 20), Qt::AlignCenter, statusText());
  y += 20;
  if (live) badgeAndHints(y + 12);
}

/*
 * Builds and drives the area below a chat where messages are written, with its banners, sticker
 * hints, smile panel, voice draft bar, note and writing row. ComposerArea::set is the way in: it
 * stores the inputs in copy_, updates the child widgets from them and picks one gate, which
 * decides whether the voice bar, the note or the writing row shows. Taps read copy_ when they
 * happen, so they act on the latest inputs. Between calls of set, draft changes refresh the
 * sticker hints and key events refresh the send button.
 */
#include "conversation/composer_area.h"

#include <QKeyEvent>

#include <QBoxLayout>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "conversation/voice_views.h"
#include "kit/emoji_data.h"
#include "kit/graphemes.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"
#include "media/native_gesture_stub.h"
#include "social/mute_time.h"
#include "stickers/sticker_panel.h"
#include "stickers/sticker_strip.h"

using l10n::L;
using conversation_inputs::invoke;
using namespace std::chrono_literals;

namespace composer_area {

// The order is the priority: a finished voice clip stays in view even when the chat is blocked,
// and a block note wins over the stranger lock.
Gate gateOf(const ConversationInputs& in) {
  if (in.hasVoiceDraft) return Gate::voiceDraft;
  if (!in.blockNote.isEmpty()) return Gate::blockNote;
  if (in.strangerLocked) return Gate::strangerLock;
  return Gate::write;
}

// Editing comes first, so changing a post inside a channel shows the edit hint and not the
// publishing one.
QString hintOf(const ConversationInputs& in) {
  if (in.editing) return L(QStringLiteral("修改文字说明…"));
  if (!in.channelID.isEmpty()) return L(QStringLiteral("发布到频道…"));
  return L(QStringLiteral("写消息…"));
}

// Decides between the send button and the mic. Recording is tested first because the mic has to
// stay in place while it is in use. Editing asks for the button even with an empty text, and text
// of blanks alone does not count.
bool sendMode(const ConversationInputs& in, const QString& text, bool keyboardInset) {
  if (in.recording) return false;
  return !text.trimmed().isEmpty() || in.editing || in.pasted.has_value() || keyboardInset;
}

// Gives the emoji to look stickers up by, or none unless the trimmed text is exactly one emoji.
std::optional<QString> stickerQuery(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || !emoji_data::hasEmoji(t)) return std::nullopt;
  // Counts graphemes and not QChars, since one emoji often takes two or more UTF-16 units and
  // size() would turn it away.
  if (graphemes::count(t) != 1) return std::nullopt;
  return t;
}

QString pasteMenuLabel(const QString& mediaKind) {
  return mediaKind == QLatin1String("video") ? L(QStringLiteral("粘贴视频")) : L(QStringLiteral("粘贴图片"));
}

// In logical pixels, like the values smileMotion_ runs through.
int smileHeight(bool hasShelf) { return hasShelf ? 300 : 220; }

}  // namespace composer_area

namespace {

// Milliseconds, so the paste offer lasts five minutes after the copy.
constexpr qint64 kOfferFor = 300'000;
constexpr double kRowHeight = 56;

// The time is checked when ComposerArea::set runs and no timer is started for it, so an expired
// offer leaves with the first repaint after its end.
bool offerShown(const ConversationInputs& in, qint64 now) {
  if (in.pasted || !in.onPasteMedia || in.editing || !in.clip) return false;
  // A clip already used in this chat is not offered here again, while other chats may still offer
  // it. At exactly 300'000 ms the offer is over.
  return !in.clip->usedIn.contains(in.clipKey) && now - in.clip->copiedAt < kOfferFor;
}

// Draws a single line and cuts what does not fit with an ellipsis, so callers need not measure
// their text.
void drawLine(QPainter& p, const QRectF& r, const QFont& f, const QColor& c, const QString& text,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  p.setFont(f);
  p.setPen(c);
  p.drawText(r, align, QFontMetricsF(f).elidedText(text, Qt::ElideRight, r.width()));
}

void drawClose(QPainter& p, const QRectF& r, const QColor& c) {
  p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
  const QPointF m = r.center();
  p.drawLine(m + QPointF(-5, -5), m + QPointF(5, 5));
  p.drawLine(m + QPointF(5, -5), m + QPointF(-5, 5));
}

}  // namespace

// ---------------------------------------------------------------- banner

ComposerBanner::ComposerBanner(Kind kind, QWidget* parent) : ZkWidget(parent), kind_(kind) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// An empty callback is allowed: a tap on that part is then swallowed without effect, as with the
// edit and reply banners, which pass no onTap.
void ComposerBanner::set(QString title, QString line, std::function<void()> onTap, std::function<void()> onClose) {
  title_ = std::move(title);
  line_ = std::move(line);
  onTap_ = std::move(onTap);
  onClose_ = std::move(onClose);
  update();
}

void ComposerBanner::tapClose() {
  // Works on a copy because the callback may lead to a repaint, and set() would then replace
  // onClose_ while it is still running.
  const std::function<void()> close = onClose_;
  if (close) close();
}

void ComposerBanner::tap() {
  const std::function<void()> tap = onTap_;
  if (tap) tap();
}

// The width is a mere hint, since the policy lets the banner expand; the pasted kind is taller to
// hold its 44 pixel thumbnail.
QSize ComposerBanner::sizeHint() const { return QSize(px(200), px(kind_ == Kind::pasted ? 60 : 48)); }

// Shared by painting and hit testing so that the cross and its tap area agree. In logical pixels,
// ending 8 before the right edge.
QRectF ComposerBanner::closeRect() const {
  const double w = width() / scale(), h = height() / scale();
  return QRectF(w - 44, (h - 36) / 2, 36, 36);
}

void ComposerBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(scale(), scale());
  const QvTheme& t = *theme();
  const double w = width() / scale(), h = height() / scale();
  const QColor blue = Zk::accent(t);
  // `left` moves past each kind's picture before the text is drawn. The 52 taken off the text's
  // width keeps it clear of the cross: for an edit banner 360 wide, text runs from 48 to 308 and
  // the close area starts at 316.
  double left = 14;
  switch (kind_) {
    case Kind::edit: {
      QLinearGradient g(0, 8, 0, h - 8);
      g.setColorAt(0, Zk::brand());
      g.setColorAt(1, blue.lighter(130));
      p.fillRect(QRectF(left, 8, 3, h - 16), g);
      // A pencil.
      p.setPen(QPen(blue, 1.8, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(left + 12, h / 2 + 7), QPointF(left + 24, h / 2 - 5));
      p.drawLine(QPointF(left + 12, h / 2 + 7), QPointF(left + 11, h / 2 + 9));
      left += 34;
      drawLine(p, QRectF(left, 6, w - left - 52, 18), zk_style::font(13, 600), blue, title_);
      drawLine(p, QRectF(left, 24, w - left - 52, 18), zk_style::font(13.5), Zk::sub(t), line_);
      break;
    }
    case Kind::reply: {
      p.setPen(QPen(blue, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      QPainterPath arrow;
      arrow.moveTo(left + 20, h / 2 + 6);
      arrow.quadTo(left + 18, h / 2 - 3, left + 6, h / 2 - 3);
      arrow.moveTo(left + 11, h / 2 - 8);
      arrow.lineTo(left + 6, h / 2 - 3);
      arrow.lineTo(left + 11, h / 2 + 2);
      p.drawPath(arrow);
      left += 32;
      drawLine(p, QRectF(left, 0, w - left - 52, h), zk_style::font(13.5), Zk::sub(t), line_);
      break;
    }
    case Kind::pasted: {
      const QRectF thumb(left, (h - 44) / 2, 44, 44);
      // For this kind line_ holds the media kind and not a text to show; ComposerArea::set passes
      // "video" or "image". The second line of words is fixed further down.
      p.setPen(Qt::NoPen);
      p.setBrush(line_ == QLatin1String("video") ? QColor::fromRgba(0xFF1B2A4A) : Zk::field(t));
      p.drawRoundedRect(thumb, 8, 8);
      if (line_ == QLatin1String("video")) {
        QPainterPath play;
        play.moveTo(thumb.center() + QPointF(-5, -8));
        play.lineTo(thumb.center() + QPointF(9, 0));
        play.lineTo(thumb.center() + QPointF(-5, 8));
        play.closeSubpath();
        p.setBrush(Qt::white);
        p.drawPath(play);
      }
      left += 56;
      drawLine(p, QRectF(left, h / 2 - 19, w - left - 52, 18), zk_style::font(13.5, 600), blue, title_);
      drawLine(p, QRectF(left, h / 2 + 1, w - left - 52, 18), zk_style::font(12.5), Zk::sub(t),
               L(QStringLiteral("点发送就发出去，可以再写一句说明")));
      break;
    }
    case Kind::offer: {
      // A clipboard.
      p.setPen(QPen(blue, 1.6));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(left + 4, h / 2 - 9, 14, 18), 2, 2);
      p.drawRect(QRectF(left + 8, h / 2 - 11, 6, 4));
      left += 30;
      drawLine(p, QRectF(left, 0, w - left - 52, h), zk_style::font(14, 500), blue, title_);
      break;
    }
  }
  drawClose(p, closeRect(), Zk::sub(t));
}

void ComposerBanner::mouseReleaseEvent(QMouseEvent* e) {
  // Accepted before any test, so a release that does nothing here is still not passed to the
  // parent.
  e->accept();
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  // Positions arrive in widget pixels and closeRect() is logical: at scale 1.5 a release at x 480
  // is tested as 320.
  if (closeRect().contains(e->position() / scale())) {
    tapClose();
  } else {
    tap();
  }
}

// ---------------------------------------------------------------- buttons

ComposerButton::ComposerButton(Kind kind, QWidget* parent) : ZkWidget(parent), kind_(kind) {
  // The attach button is reached with Tab and pressed with Enter or Space.
  setFocusPolicy(kind == Kind::attach ? Qt::TabFocus : Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

void ComposerButton::setKind(Kind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  update();
}

void ComposerButton::setDimmed(bool dimmed) {
  if (dimmed == dimmed_) return;
  dimmed_ = dimmed;
  update();
}

void ComposerButton::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  // Auto-repeat is left out so that holding the key down gives one tap and not a stream of them.
  if (!e->isAutoRepeat() && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
    tap();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

// Mouse and keyboard both come through here, so dimming blocks either. The callback is copied
// first because it may set a new one while running.
void ComposerButton::tap() {
  if (dimmed_) return;
  const std::function<void()> tap = onTap_;
  if (tap) tap();
}

// Send and check share one size, as do mic and recording. ComposerArea switches kinds only within
// those pairs, so setKind needs a repaint but no new layout.
QSize ComposerButton::sizeHint() const {
  const bool big = kind_ == Kind::send || kind_ == Kind::check || kind_ == Kind::mic || kind_ == Kind::recording;
  return QSize(px(big ? 56 : 40), px(big ? 56 : 40));
}

void ComposerButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(scale(), scale());
  const QvTheme& t = *theme();
  const QPointF c(width() / scale() / 2, height() / scale() / 2);
  const QColor ink = Zk::sub(t);
  switch (kind_) {
    case Kind::attach: {
      p.setPen(QPen(ink, 1.7, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      p.save();
      // The origin moves to the centre before the rotation, so the clip tilts around its own
      // middle.
      p.translate(c);
      p.rotate(40);
      p.drawRoundedRect(QRectF(-4.5, -10, 9, 20), 4.5, 4.5);
      p.drawLine(QPointF(0, -5), QPointF(0, 6));
      p.restore();
      break;
    }
    case Kind::smile: {
      p.setPen(QPen(ink, 1.7, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(c, 10, 10);
      // From 200 degrees over 140 counterclockwise, in sixteenths: this covers the bottom of the
      // ellipse, which makes the mouth.
      p.drawArc(QRectF(c.x() - 5.5, c.y() - 3, 11, 9), 200 * 16, 140 * 16);
      p.setBrush(ink);
      p.drawEllipse(c + QPointF(-3.5, -3), 0.8, 0.8);
      p.drawEllipse(c + QPointF(3.5, -3), 0.8, 0.8);
      break;
    }
    case Kind::send:
    case Kind::check: {
      p.setOpacity(1.0);
      const QRectF disc(c.x() - 22, c.y() - 22, 44, 44);
      QColor shadow = Zk::brand();
      shadow.setAlphaF(0.22);
      p.setPen(Qt::NoPen);
      p.setBrush(shadow);
      // The shadow is one pixel larger all round and two lower, and the disc painted over it
      // leaves just its rim visible.
      p.drawEllipse(disc.translated(0, 2).adjusted(-1, -1, 1, 1));
      p.setBrush(Zk::brandGradient(disc));
      p.drawEllipse(disc);
      // Only the mark fades when dimmed; the disc is already painted at full strength.
      p.setOpacity(dimmed_ ? 0.6 : 1.0);
      p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      QPainterPath path;
      if (kind_ == Kind::check) {
        path.moveTo(c + QPointF(-7, 0));
        path.lineTo(c + QPointF(-2, 5));
        path.lineTo(c + QPointF(8, -6));
      } else {
        path.moveTo(c + QPointF(0, 8));
        path.lineTo(c + QPointF(0, -8));
        path.moveTo(c + QPointF(-6, -2));
        path.lineTo(c + QPointF(0, -8));
        path.lineTo(c + QPointF(6, -2));
      }
      p.drawPath(path);
      break;
    }
    case Kind::mic:
    case Kind::recording: {
      QColor stroke = ink;
      if (kind_ == Kind::recording) {
        p.setPen(Qt::NoPen);
        p.setBrush(Zk::danger());
        // A radius of 28 fills the button's 56 pixels from edge to edge.
        p.drawEllipse(c, 28, 28);
        stroke = Qt::white;
      }
      p.setPen(QPen(stroke, 1.8, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(c.x() - 4, c.y() - 10, 8, 13), 4, 4);
      p.drawArc(QRectF(c.x() - 7.5, c.y() - 6, 15, 13), 200 * 16, 140 * 16);
      p.drawLine(c + QPointF(0, 7), c + QPointF(0, 10));
      break;
    }
  }
}

void ComposerButton::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap();
}

// ---------------------------------------------------------------- note

ComposerNote::ComposerNote(TimerSource& timers, QWidget* parent) : ZkWidget(parent), timers_(timers) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// `mutedUntil` below 1 shows `note` as it stands; otherwise the text is computed from the end time
// and `note` goes unused. Callbacks are replaced on every call, while the timer state is reset
// only for a new end time.
void ComposerNote::set(QString note, qint64 mutedUntil, QString action, std::function<void()> onAction,
                       std::function<void()> onEnded) {
  fixed_ = std::move(note);
  action_ = std::move(action);
  onAction_ = std::move(onAction);
  onEnded_ = std::move(onEnded);
  // Resetting ended_ for an unchanged end would report the same mute as over on each repaint.
  if (mutedUntil != until_) {
    until_ = mutedUntil;
    ended_ = false;
    tick_.cancel();
  }
  tick();
}

// Brings the text up to date and arms the next wake-up. It runs from set() and from its own timer.
void ComposerNote::tick() {
  if (until_ < 1) {
    tick_.cancel();
    note_ = fixed_;
    update();
    return;
  }
  const qint64 now = timers_.nowMs();
  note_ = mute_time::mutedNote(until_, now);
  update();
  if (now >= until_) {
    // Once for this mute, even when the home state's repaint hands the
    // same end back before it drops the note.
    if (ended_) return;
    // Set before the call, because ComposerArea answers the end with a repaint request; that may
    // come back through set() into tick() with the time still past, and would report the end
    // again.
    ended_ = true;
    const std::function<void()> ended = onEnded_;
    if (ended) ended();
    return;
  }
  // Waking only when the words change: every 30 s while hours are left,
  // each second in the last hour, never for a mute that is forever.
  tick_.cancel();
  if (const std::optional<qint64> wait = mute_time::nextTick(until_, now)) {
    tick_ = timers_.singleShot(std::chrono::milliseconds(*wait), [this] {
      // The handle of the timer that just fired is dropped before tick() arms the next one.
      tick_ = {};
      tick();
    });
  }
}

void ComposerNote::tapAction() {
  const std::function<void()> action = onAction_;
  if (action) action();
}

QSize ComposerNote::sizeHint() const { return QSize(px(200), px(kRowHeight)); }

// Gives a null rect without a label, which paintEvent and the tap test both read as no button. A
// label 56 wide makes a pill of 84; in a note 360 wide it starts at 264 and the text must end at
// 256.
QRectF ComposerNote::actionRect() const {
  if (action_.isEmpty()) return QRectF();
  const QFontMetricsF fm(zk_style::font(14, 600));
  const double w = fm.horizontalAdvance(action_) + 28;
  return QRectF(width() / scale() - 12 - w, (height() / scale() - 32) / 2, w, 32);
}

void ComposerNote::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(scale(), scale());
  const QvTheme& t = *theme();
  const QRectF action = actionRect();
  const double right = action.isNull() ? width() / scale() - 16 : action.left() - 8;
  drawLine(p, QRectF(16, 0, right - 16, height() / scale()), zk_style::font(14), Zk::sub(t), note_);
  if (action.isNull()) return;
  p.setPen(Qt::NoPen);
  p.setBrush(Zk::accent(t));
  p.drawRoundedRect(action, 16, 16);
  drawLine(p, action, zk_style::font(14, 600), Qt::white, action_, Qt::AlignCenter);
}

void ComposerNote::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  // Only the button reacts; a tap on the note's words is swallowed.
  if (e->button() == Qt::LeftButton && actionRect().contains(e->position() / scale())) tapAction();
}

// ---------------------------------------------------------------- area


ComposerArea::ComposerArea(Host host, TimerSource& timers, QWidget* parent)
    : ZkWidget(parent), host_(std::move(host)), timers_(timers) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Widgets stand on screen in the order they are added: the banners, sticker hints, smile slot
  // and divider, then the voice bar, the note and the writing row.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  using Kind = ComposerBanner::Kind;
  edit_ = new ComposerBanner(Kind::edit, this);
  edit_->setObjectName(QStringLiteral("editBanner"));
  reply_ = new ComposerBanner(Kind::reply, this);
  reply_->setObjectName(QStringLiteral("replyBanner"));
  pasted_ = new ComposerBanner(Kind::pasted, this);
  pasted_->setObjectName(QStringLiteral("pastedBar"));
  offer_ = new ComposerBanner(Kind::offer, this);
  offer_->setObjectName(QStringLiteral("pasteOffer"));
  hints_ = new QWidget(this);
  hints_->setObjectName(QStringLiteral("stickerHints"));
  smile_ = new QWidget(this);
  smile_->setObjectName(QStringLiteral("smileSlot"));
  // Keeps the slot closed until the animation first sets a height.
  smile_->setMaximumHeight(0);
  divider_ = new QWidget(this);
  divider_->setFixedHeight(1);
  divider_->setObjectName(QStringLiteral("composerDivider"));
  for (QWidget* w : {static_cast<QWidget*>(edit_), static_cast<QWidget*>(reply_), static_cast<QWidget*>(pasted_),
                     static_cast<QWidget*>(offer_), hints_, smile_, divider_}) {
    column->addWidget(w);
  }
  hints_->hide();
  auto* hintRow = new QVBoxLayout(hints_);
  hintRow->setContentsMargins(0, 0, 0, 0);
  suggestions_ = new StickerSuggestions(hints_);
  hintRow->addWidget(suggestions_);
  auto* smileRow = new QVBoxLayout(smile_);
  smileRow->setContentsMargins(0, 0, 0, 0);

  // Hosts of the views made anew with their inputs: the voice clip's bar
  // and the recording banner, which counts from its own creation.
  voiceDraft_ = new QWidget(this);
  voiceDraft_->setObjectName(QStringLiteral("voiceDraftHost"));
  auto* voiceRow = new QHBoxLayout(voiceDraft_);
  voiceRow->setContentsMargins(0, 0, 0, 0);
  column->addWidget(voiceDraft_);
  note_ = new ComposerNote(timers_, this);
  note_->setObjectName(QStringLiteral("composerNote"));
  column->addWidget(note_);

  writeRow_ = new QWidget(this);
  writeRow_->setObjectName(QStringLiteral("writeRow"));
  auto* row = new QHBoxLayout(writeRow_);
  row->setContentsMargins(4, 0, 0, 0);
  row->setSpacing(2);
  attach_ = new ComposerButton(ComposerButton::Kind::attach, writeRow_);
  attach_->setObjectName(QStringLiteral("attachButton"));
  field_ = new ComposerField(writeRow_);
  field_->setObjectName(QStringLiteral("composerField"));
  // Lets eventFilter() below see the field's keys and keep the send button in step with the text.
  field_->installEventFilter(this);
  recordingBanner_ = new QWidget(writeRow_);
  recordingBanner_->setObjectName(QStringLiteral("recordingHost"));
  auto* recordingRow = new QHBoxLayout(recordingBanner_);
  recordingRow->setContentsMargins(0, 0, 0, 0);
  smileButton_ = new ComposerButton(ComposerButton::Kind::smile, writeRow_);
  smileButton_->setObjectName(QStringLiteral("smileButton"));
  action_ = new ComposerButton(ComposerButton::Kind::send, writeRow_);
  action_->setObjectName(QStringLiteral("sendButton"));
  auto* mic = new ComposerButton(ComposerButton::Kind::mic);
  // refreshAction() finds the button by this name to switch it between mic and recording, so the
  // two strings must match.
  mic->setObjectName(QStringLiteral("micButton"));
  // The mic's callbacks may arrive after this widget is gone; the guarded pointer turns them into
  // no-ops then.
  QPointer<ComposerArea> self(this);
  // Made only when the host brings no hold of its own, and made before micTap(), which is given a
  // reference to it.
  if (!host_.mic) ownMic_ = std::make_unique<native_gesture_stub::MicHold>(host_.media, timers_);
  micTap_ = native_gesture_stub::micTap(
      host_.mic ? *host_.mic : *ownMic_, mic,
      [self](std::optional<PickedFile> file, std::optional<QString> error) {
        if (self) invoke(self->copy_.onRecorded, std::move(file), std::move(error));
      },
      [self](bool on) {
        // Only the start is passed on; the call with false is ignored here.
        if (self && on) invoke(self->copy_.onRecordStart);
      });
  micTap_->setParent(writeRow_);
  micTap_->setObjectName(QStringLiteral("micTap"));
  // Aligned to the bottom so the buttons stay at the lower edge when the field grows by more
  // lines. The field and the recording banner have the same stretch because they take turns in the
  // same place.
  row->addWidget(attach_, 0, Qt::AlignBottom);
  row->addWidget(field_, 1, Qt::AlignVCenter);
  row->addWidget(recordingBanner_, 1, Qt::AlignVCenter);
  row->addWidget(smileButton_, 0, Qt::AlignBottom);
  row->addWidget(action_, 0, Qt::AlignBottom);
  row->addWidget(micTap_, 0, Qt::AlignBottom);
  writeRow_->setMinimumHeight(px(kRowHeight));
  column->addWidget(writeRow_);

  // Taps read the inputs of the last repaint when they happen.
  attach_->setTap([this] {
    if (host_.dropKeyboard) host_.dropKeyboard();
    QPointer<ComposerButton> button(attach_);
    // onAttach gets a function and not a rectangle, so the button is measured at the moment it is
    // asked for. The result is in window coordinates, and empty when the button is gone or has no
    // size yet.
    invoke(copy_.onAttach, std::function<QRectF()>([button] {
      if (!button || button->size().isEmpty()) return QRectF();
      return QRectF(button->mapTo(button->window(), QPoint(0, 0)), QSizeF(button->size()));
    }));
  });
  smileButton_->setTap([this] { invoke(copy_.onToggleSmile); });
  action_->setTap([this] {
    if (!copy_.editBusy) invoke(copy_.onSend);
  });
  field_->setHooks({host_.onKey, host_.keepEdit,
                    [this] {
                      // Gives an empty label when there is no paste handler, no clip, or something
                      // pasted already waiting.
                      if (!copy_.onPasteMedia || !copy_.clip || copy_.pasted) return QString();
                      return composer_area::pasteMenuLabel(copy_.clip->mediaKind);
                    },
                    [this] { invoke(copy_.onPasteMedia); }});

  restyle();
  smileMotion_.setDuration(280);
  smileMotion_.setEasingCurve(QEasingCurve::OutCubic);
  // The motion runs in logical pixels and px() converts each step, so the slot's height follows
  // the widget's scale.
  connect(&smileMotion_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { smile_->setFixedHeight(px(v.toDouble())); });
}

// Can be called on every repaint: widgets with a state of their own, such as the voice bar, the
// recording banner and the smile panel, are kept unless the inputs they were made from change.
void ComposerArea::set(const ConversationInputs& in) {
  // Comes first because refreshHints(), refreshAction() and the callbacks installed below read
  // copy_ and not `in`.
  copy_ = in;
  const qint64 now = timers_.nowMs();
  const bool editing = in.editing;
  edit_->setVisible(editing);
  edit_->set(L(QStringLiteral("修改消息")), in.editText, {}, [this] { invoke(copy_.onCancelEdit); });
  // While editing, the reply, pasted and offer banners all give way to the edit banner.
  reply_->setVisible(!in.replyLabel.isEmpty() && !editing);
  reply_->set(QString(), L(QStringLiteral("回复 %s：%s"), in.replyName, in.replyLabel), {},
              [this] { invoke(copy_.onClearReply); });
  const bool pasted = in.pasted.has_value() && !editing;
  pasted_->setVisible(pasted);
  if (in.pasted) {
    const bool video = in.pasted->mediaKind == QLatin1String("video");
    pasted_->set(video ? L(QStringLiteral("粘贴的视频")) : L(QStringLiteral("粘贴的图片")),
                 video ? QStringLiteral("video") : QStringLiteral("image"), {}, [this] { invoke(copy_.onDropPasted); });
  }
  const bool offer = offerShown(in, now);
  offer_->setVisible(offer);
  if (in.clip) {
    offer_->set(in.clip->mediaKind == QLatin1String("video") ? L(QStringLiteral("粘贴刚复制的视频"))
                                                             : L(QStringLiteral("粘贴刚复制的图片")),
                QString(), [this] { invoke(copy_.onPasteMedia); },
                [this] {
                  // Closing the offer is reported to the clip itself through its quiet callback.
                  if (copy_.clip) invoke(copy_.clip->quiet);
                });
  }
  refreshPanel(in);
  // Connects anew only for a different draft. Without this test each repaint would add another
  // connection, and without the disconnect the previous draft would go on refreshing the hints.
  if (in.draft != hintDraft_) {
    disconnect(hintLink_);
    hintDraft_ = in.draft;
    if (in.draft) hintLink_ = connect(in.draft, &MentionDraft::changed, this, [this] { refreshHints(); });
  }
  refreshHints();
  // The panel opens only once something fills its slot: an empty panel
  // is never offered, nor the button that opens it.
  const bool panel = smile_->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
  // The slot is hidden outright while a clip is recorded or waits to be sent, whatever smileOpen
  // says.
  const bool slot = !in.hasVoiceDraft && !in.recording;
  // With a panel in place and smileOpen set, the target is 300 with a sticker shelf and 220
  // without; in all other cases it is 0.
  const int target = panel && slot && in.smileOpen ? composer_area::smileHeight(in.stickers != nullptr) : 0;
  smile_->setVisible(slot);
  animateSmile(target);

  // Has to be settled before refreshAction() at the end, which reads gate_ to show the send button
  // or the mic.
  gate_ = composer_area::gateOf(in);
  using composer_area::Gate;
  voiceDraft_->setVisible(gate_ == Gate::voiceDraft);
  auto* bar = voiceDraft_->findChild<VoiceDraftBar*>();
  // The bar takes its clip when constructed, so other seconds or another voice need a new one.
  // With both unchanged the repaint leaves it alone.
  if (gate_ != Gate::voiceDraft || in.voiceSeconds != voiceSeconds_ || in.voice != voice_) {
    delete bar;
    bar = nullptr;
  }
  if (gate_ == Gate::voiceDraft && !bar) {
    voiceSeconds_ = in.voiceSeconds;
    voice_ = in.voice;
    bar = new VoiceDraftBar(
        in.voiceSeconds, in.voice, [this] { invoke(copy_.onPlayDraft); }, [this] { invoke(copy_.onDiscardDraft); },
        [this] { invoke(copy_.onSendDraft); }, voiceDraft_);
    bar->setObjectName(QStringLiteral("voiceDraftBar"));
    voiceDraft_->layout()->addWidget(bar);
    bar->show();
  }
  if (!bar) voiceSeconds_ = -1;
  note_->setVisible(gate_ == Gate::blockNote || gate_ == Gate::strangerLock);
  if (gate_ == Gate::blockNote) {
    // When the mute ends the note asks for a repaint, so that fresh inputs can open another gate.
    note_->set(in.blockNote, in.mutedUntil, QString(), {}, [this] { invoke(copy_.onRepaint); });
  } else if (gate_ == Gate::strangerLock) {
    // The button shows only with somewhere to send the request.
    note_->set(in.strangerNote.isEmpty() ? L(QStringLiteral("先成为好友才能发消息")) : in.strangerNote, 0,
               in.onAddFriend ? L(QStringLiteral("添加好友")) : QString(), [this] { invoke(copy_.onAddFriend); }, {});
  } else {
    // The end time of 0 also cancels a countdown still pending, so a hidden note does not keep
    // waking up.
    note_->set(QString(), 0, QString(), {}, {});
  }
  writeRow_->setVisible(gate_ == Gate::write);
  attach_->setVisible(!in.recording && !in.hasVoiceDraft && !editing);
  field_->setVisible(!in.recording);
  recordingBanner_->setVisible(in.recording);
  auto* banner = recordingBanner_->findChild<RecordingBanner*>();
  if (!in.recording) {
    // Removed with the recording, so the next one gets a new banner that counts from zero; during
    // a recording the existing one is kept.
    delete banner;
  } else if (!banner) {
    banner = new RecordingBanner(timers_, recordingBanner_);
    banner->setObjectName(QStringLiteral("recordingBanner"));
    recordingBanner_->layout()->addWidget(banner);
    banner->show();
  }
  smileButton_->setVisible(panel && !in.recording && !in.hasVoiceDraft);
  field_->setHint(composer_area::hintOf(in));
  field_->setDraft(in.draft);
  refreshAction();
  update();
}

// Slides the smile slot to `target`, given in logical pixels.
void ComposerArea::animateSmile(int target) {
  // Repaints pass the same target again and again; returning here keeps them from restarting a
  // motion under way.
  if (target == smileTarget_) return;
  // Starts from the height the slot has now: closed again while at 120 of 300, it runs from 120 to
  // 0 without a jump.
  const double from = smile_->height() / scale();
  smileTarget_ = target;
  smileMotion_.stop();
  smileMotion_.setStartValue(from);
  smileMotion_.setEndValue(static_cast<double>(target));
  smileMotion_.start();
}

// Offers matching stickers while the draft is a single emoji. It needs a shelf and a way to send,
// and stays empty during an edit; an empty list hides the row.
void ComposerArea::refreshHints() {
  QList<Sticker> list;
  const Endpoints* endpoints = nullptr;
  const QString text = copy_.draft ? copy_.draft->text() : QString();
  if (copy_.stickers && copy_.onSendSticker && !copy_.editing) {
    if (const auto q = composer_area::stickerQuery(text)) {
      list = copy_.stickers->matching(*q);
      endpoints = &copy_.stickers->endpoints();
    }
  }
  QPointer<ComposerArea> self(this);
  suggestions_->set(list, endpoints, [self](const Sticker& sticker) {
    if (!self || !self->copy_.onSendSticker) return;
    // Copied before the draft is cleared: the change can run refreshHints(), which replaces this
    // very handler, so the call afterwards must not depend on what it held.
    const auto send = *self->copy_.onSendSticker;
    if (self->copy_.draft) self->copy_.draft->setText(QString());
    if (send) send(sticker);
  });
  hints_->setVisible(!list.isEmpty());
}

// Builds the smile panel, but only when the shelf or the ability to send differs from the last
// time, so ordinary repaints keep the open panel.
void ComposerArea::refreshPanel(const ConversationInputs& in) {
  const bool sends = in.onSendSticker.has_value();
  if (panel_ && panelShelf_ == in.stickers && panelSends_ == sends) return;
  // Deleting the widget also takes it out of the slot's layout, so the new panel does not end up
  // beside the old one.
  delete panel_;
  panelShelf_ = in.stickers;
  panelSends_ = sends;
  QPointer<ComposerArea> self(this);
  StickerGrid::Send onSend;
  if (sends) {
    onSend = [self](const Sticker& sticker) {
      // Looked up again at tap time, since sending may have been withdrawn after the panel was
      // built.
      if (self && self->copy_.onSendSticker) invoke(*self->copy_.onSendSticker, sticker);
    };
  }
  auto* panel = new ChatSmilePanel(
      [self](const QString& emoji) {
        // Appended, with the caret after it.
        if (self && self->copy_.draft) self->copy_.draft->setText(self->copy_.draft->text() + emoji);
      },
      in.stickers, onSend,
      [self](const QString& pack) {
        if (self) invoke(self->copy_.onOpenPack, pack);
      },
      // The own stickers and the store only where their pages exist.
      in.onOpenMyStickers ? std::function<void()>([self] {
        if (self) invoke(self->copy_.onOpenMyStickers);
      })
                          : std::function<void()>(),
      in.onOpenStickerStore ? std::function<void()>([self] {
        if (self) invoke(self->copy_.onOpenStickerStore);
      })
                            : std::function<void()>(),
      smile_);
  smile_->layout()->addWidget(panel);
  panel_ = panel;
}

// The mic control tells its hold when it goes, and the composer's own hold
// would be gone before the composer's children: the control goes first.
ComposerArea::~ComposerArea() { delete micTap_; }

// Under the write gate exactly one of the send button and the mic shows, and under the other gates
// neither does. A draft of two blanks leaves the mic; one letter brings the send button.
void ComposerArea::refreshAction() {
  const QString text = copy_.draft ? copy_.draft->text() : QString();
  const bool send = composer_area::sendMode(copy_, text, false);
  action_->setVisible(send && gate_ == composer_area::Gate::write);
  action_->setKind(copy_.editing ? ComposerButton::Kind::check : ComposerButton::Kind::send);
  // A dimmed button also refuses taps, which stops a second send while an edit is being saved.
  action_->setDimmed(copy_.editBusy);
  micTap_->setVisible(!send && gate_ == composer_area::Gate::write);
  if (auto* mic = micTap_->findChild<ComposerButton*>(QStringLiteral("micButton"))) {
    mic->setKind(copy_.recording ? ComposerButton::Kind::recording : ComposerButton::Kind::mic);
  }
}

QString ComposerArea::hint() const { return gate_ == composer_area::Gate::write ? field_->placeholderText() : QString(); }

// isVisibleTo(this) asks whether the note would show within the area, so the answer holds even
// while the window itself is hidden.
QString ComposerArea::note() const { return note_->isVisibleTo(this) ? note_->note() : QString(); }

QString ComposerArea::actionLabel() const { return note_->isVisibleTo(this) ? note_->action() : QString(); }

void ComposerArea::tapAction() { note_->tapAction(); }

bool ComposerArea::sendShown() const { return action_->isVisibleTo(this); }

bool ComposerArea::fieldFocused() const { return field_->hasFocus(); }

void ComposerArea::restyle() {
  // The kit's filled field look, also where no themed window root gave it.
  zk_style::applyComponentStyle(field_, *theme(), scale());
  field_->setMentionColor(zk_style::mentionColor(*theme(), false));
}

void ComposerArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::surface(*theme()));
  // The divider is a plain widget that merely reserves a one pixel row; its line is painted here
  // from its geometry.
  p.fillRect(divider_->geometry(), Zk::line(*theme()));
}

// Taps on the area never reach the list behind it.
void ComposerArea::mousePressEvent(QMouseEvent* e) { e->accept(); }
void ComposerArea::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }

bool ComposerArea::eventFilter(QObject* watched, QEvent* e) {
  // The send button follows the text.
  if (watched == field_ && (e->type() == QEvent::KeyRelease || e->type() == QEvent::InputMethod)) refreshAction();
  // The event is only observed; the base class decides, so the field still receives its keys.
  return ZkWidget::eventFilter(watched, e);
}

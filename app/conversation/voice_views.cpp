/*
 * Three self-painting widgets for voice recording: a bar to discard, play or send a clip, a banner
 * counting seconds, and pulsing rings. Their motion comes from loop(), whose value changes lead to
 * update(), and the paint handlers then read the current value. Drawing uses unscaled units
 * through ScaledPainter, so widget sizes and mouse positions are divided by scale() before they
 * meet the same rectangles.
 */
#include "conversation/voice_views.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "conversation/chat_bubbles.h"
#include "conversation/message_rows.h"
#include "kit/l10n.h"
#include "media/voice_playback.h"

using l10n::L;

namespace {

using Scaled = ScaledPainter;

// Returns an endless animation that is not yet started; the caller starts it. `owner` is both its
// parent and the context of the connection, so the callback, which captures the widget, is no
// longer called once the widget is gone. With `alternate` the value peaks halfway and returns to
// 0, so the loop restarts without a jump: a period of 1400 ms peaks at 700 ms.
QVariantAnimation* loop(QObject* owner, int ms, bool alternate, std::function<void(double)> onValue) {
  auto* a = new QVariantAnimation(owner);
  a->setStartValue(0.0);
  a->setEndValue(1.0);
  a->setDuration(ms);
  a->setLoopCount(-1);
  if (alternate) {  // forth and back within one period
    a->setKeyValueAt(0.5, 1.0);
    a->setEndValue(0.0);
  }
  QObject::connect(a, &QVariantAnimation::valueChanged, owner,
                   [onValue = std::move(onValue)](const QVariant& v) { onValue(v.toDouble()); });
  return a;
}

}  // namespace

// ------------------------------------------------------------ VoiceDraftBar

VoiceDraftBar::VoiceDraftBar(int seconds, VoicePlayback* playback, std::function<void()> onPlay,
                             std::function<void()> onDiscard, std::function<void()> onSend, QWidget* parent)
    : ZkWidget(parent),
      seconds_(seconds),
      playback_(playback),
      onPlay_(std::move(onPlay)),
      onDiscard_(std::move(onDiscard)),
      onSend_(std::move(onSend)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The callback ignores the value because paintEvent reads it from phase_ itself.
  phase_ = loop(this, 700, false, [this](double) { update(); });
  if (playback_) {
    connect(playback_, &VoicePlayback::changed, this, [this] {
      // The state checks leave a running loop undisturbed when further signals arrive during play,
      // while the update() below still repaints for each signal.
      if (playing() && phase_->state() != QAbstractAnimation::Running) phase_->start();
      if (!playing() && phase_->state() == QAbstractAnimation::Running) phase_->stop();
      update();
    });
  }
  // The draft may already be playing when the bar is built, and then no signal has to come to
  // start the phase.
  if (playing()) phase_->start();
}

bool VoiceDraftBar::playing() const {
  // Playback under another key does not count, so a different clip leaves the bar at rest.
  // playback_ is a QPointer and turns null if the player is destroyed, which reads as not playing.
  return playback_ && playback_->key() == VoicePlayback::kDraftKey && playback_->playing();
}

double VoiceDraftBar::progress() const {
  return playback_ && playback_->key() == VoicePlayback::kDraftKey ? playback_->progress() : 0;
}

QString VoiceDraftBar::lengthText() const { return message_rows::draftLength(seconds_); }

QSize VoiceDraftBar::sizeHint() const { return QSize(px(320), px(48)); }

QRectF VoiceDraftBar::partRect(Part part) const {
  // Painting and hit testing share these unscaled rectangles. At 320 by 48 the discard circle
  // spans 8 to 48, the pill 56 to 264 and the send circle 272 to 312.
  const double w = width() / scale(), h = height() / scale();
  const double d = 40, y = (h - d) / 2;
  switch (part) {
    case Part::discard: return QRectF(8, y, d, d);
    case Part::send: return QRectF(w - 8 - d, y, d, d);
    case Part::pill: return QRectF(8 + d + 8, y, w - 2 * (8 + d + 8), d);
  }
  return {};
}

void VoiceDraftBar::paintEvent(QPaintEvent*) {
  Scaled s(this, scale());
  QPainter& p = s.p;
  const QRectF discard = partRect(Part::discard), pill = partRect(Part::pill), send = partRect(Part::send);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2B, 0x31, 0x3A));
  p.drawEllipse(discard);
  bubble_glyphs::paint(p, bubble_glyphs::Glyph::bin, discard.adjusted(10, 10, -10, -10), Qt::white);
  p.setBrush(Zk::brand());
  p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  p.drawEllipse(send);
  bubble_glyphs::paint(p, bubble_glyphs::Glyph::send, send.adjusted(10, 10, -10, -10), Qt::white);
  // Two short strokes bound the dotted wave; the chip sits over its centre.
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(pill.left() + 16, pill.center().y() - 7), QPointF(pill.left() + 16, pill.center().y() + 7));
  p.drawLine(QPointF(pill.right() - 16, pill.center().y() - 7), QPointF(pill.right() - 16, pill.center().y() + 7));
  // For a pill from 56 to 264 the strokes stand at 72 and 248 and the wave fills 80 to 240, 8
  // clear of each stroke.
  const QRectF wave(pill.left() + 24, pill.center().y() - 9, pill.width() - 48, 18);
  const double phase = phase_->currentValue().toDouble();
  paintWave(p, wave, playing(), progress(), phase, true, std::nullopt);
  const QFont f = zk_style::font(13, 600);
  const QString label = lengthText();
  // The extra 36 holds 8 before the glyph, the glyph's 14, 2 up to the text box, 6 of slack in
  // that box and 6 after it.
  const double cw = QFontMetricsF(f).horizontalAdvance(label) + 36;
  const QRectF chip(pill.center().x() - cw / 2, pill.center().y() - 12, cw, 24);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x0E, 0x5C, 0xC4));
  p.drawRoundedRect(chip, 12, 12);
  bubble_glyphs::paint(p, playing() ? bubble_glyphs::Glyph::pause : bubble_glyphs::Glyph::play,
                       QRectF(chip.left() + 8, chip.center().y() - 7, 14, 14), Qt::white);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(chip.left() + 24, chip.top(), cw - 30, chip.height()), Qt::AlignCenter, label);
}

void VoiceDraftBar::mouseReleaseEvent(QMouseEvent* e) {
  // The point of release alone picks the part; where the press began is not checked. The parts do
  // not overlap at the hinted size, and a part without a callback does nothing.
  if (e->button() != Qt::LeftButton) return;
  const QPointF at = e->position() / scale();
  if (partRect(Part::discard).contains(at) && onDiscard_) onDiscard_();
  else if (partRect(Part::send).contains(at) && onSend_) onSend_();
  else if (partRect(Part::pill).contains(at) && onPlay_) onPlay_();
}

// ---------------------------------------------------------- RecordingBanner

RecordingBanner::RecordingBanner(TimerSource& timers, QWidget* parent) : ZkWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  pulse_ = loop(this, 1400, true, [this](double) { update(); });
  pulse_->start();
  // The count is the banner's own; it never reads the recorder.
  tick_ = timers.repeating(std::chrono::seconds(1), [this] {
    ++elapsed_;
    update();
  });
}

QString RecordingBanner::lineText() const {
  return L(QStringLiteral("正在录音 %s"), message_rows::draftLength(elapsed_));
}
// Text and colour come from the same recordingHint() pair, so they change at the same second.
QString RecordingBanner::hintText() const { return message_rows::recordingHint(elapsed_).first; }
bool RecordingBanner::hintRed() const { return message_rows::recordingHint(elapsed_).second; }

QSize RecordingBanner::sizeHint() const { return QSize(px(320), px(40)); }

void RecordingBanner::paintEvent(QPaintEvent*) {
  Scaled s(this, scale());
  QPainter& p = s.p;
  const QvTheme& t = *theme();
  const double w = width() / scale(), h = 40;
  QColor dot = Zk::danger();
  // Opacity swings between 0.35 and 1 and never reaches zero, so the dot stays visible; a pulse of
  // 0.5 gives 0.675.
  dot.setAlphaF(0.35 + 0.65 * pulse_->currentValue().toDouble());
  p.setPen(Qt::NoPen);
  p.setBrush(dot);
  p.drawEllipse(QPointF(14, h / 2), 5, 5);
  const QFont f = zk_style::font(14, 500);
  p.setFont(f);
  p.setPen(Zk::ink(t));
  // The line keeps to the left half, 26 to 160 at a width of 320, while the hint below is centred
  // over the whole width.
  p.drawText(QRectF(26, 0, w / 2 - 26, h), Qt::AlignLeft | Qt::AlignVCenter, lineText());
  p.setPen(hintRed() ? Zk::danger() : Zk::sub(t));
  p.setFont(zk_style::font(13));
  p.drawText(QRectF(0, 0, w, h), Qt::AlignCenter, hintText());
}

// ----------------------------------------------------------------- MicWaves

MicWaves::MicWaves(QWidget* parent) : ZkWidget(parent) {
  // Mouse events pass through the rings to whatever lies beneath them.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  anim_ = loop(this, 1400, false, [this](double v) { setPulse(v); });
  anim_->start();
}

QSize MicWaves::sizeHint() const { return QSize(px(260), px(260)); }

void MicWaves::setPulse(double pulse) {
  // An unchanged value costs no repaint. A value set from outside lasts only until the running
  // loop delivers its next one.
  if (pulse == pulse_) return;
  pulse_ = pulse;
  update();
}

void MicWaves::paintRings(QPainter& p, QPointF c, double pulse) {
  // The painter belongs to the caller, so its pen, brush and hints are put back at the end.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  // A dark translucent band under the red rings: radius 46 with a stroke of 22 covers 35 to 57
  // from the centre.
  p.setPen(QPen(QColor(0, 0, 0, static_cast<int>(0.45 * 255)), 22));
  p.drawEllipse(c, 46, 46);
  for (const message_rows::Ring& r : message_rows::micRings(pulse)) {
    QColor red = Zk::danger();
    red.setAlphaF(r.opacity);
    p.setPen(QPen(red, r.stroke));
    p.drawEllipse(c, r.radius, r.radius);
  }
  p.restore();
}

void MicWaves::paintEvent(QPaintEvent*) {
  Scaled s(this, scale());
  paintRings(s.p, QPointF(width() / scale() / 2, height() / scale() / 2), pulse_);
}

#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "conversation/message_rows.h"
#include "kit/app_theme.h"
#include "kit/foreign_bubbles.h"
#include "kit/stamped_text.h"

class QPainter;
class VoicePlayback;

// Sizes of the conversation's bubbles, in logical pixels.
namespace bubble_metrics {

struct Bubbles {
  double far = 56, near = 12, avatarSide = 44, vertical = 2;
  double mediaMax = 360, voiceMax = 280, fileTextMin = 120, captionSize = 15.5;
  double inviteMin = 220, inviteMax = 280, inviteAvatar = 22, buttonHeight = 34;
  double callIcon = 22, titleSize = 15, lineSize = 12.5, stampSize = 11, headerSize = 12.5;
  double playButton = 40, waveHeight = 22, fileThumb = 46;
};
inline constexpr Bubbles bubbles{};

}  // namespace bubble_metrics

// Small vector marks of the conversation's bubbles.
namespace bubble_glyphs {
enum class Glyph { phone, missedPhone, video, group, lock, play, pause, bin, send, file, error };
void paint(QPainter& p, Glyph glyph, const QRectF& box, const QColor& color);
}  // namespace bubble_glyphs

// A bubble of a row, laid out for one row width and theme; it paints and
// hit-tests apart from any widget. Coordinates are the row's own.
class BubbleBox {
 public:
  virtual ~BubbleBox() = default;
  // The row: full width, the box and its outer margin in height.
  virtual QSizeF size() const = 0;
  virtual QRectF box() const = 0;
  virtual void paint(QPainter& p, QPointF origin) const = 0;
  virtual RowHit hit(QPointF pos) const = 0;
  // Paints moving parts (a playing waveform, a spinner) over the cached picture.
  virtual bool animated() const { return false; }
  // The playing waveform's phase and the pending spinner's turn, 0..1.
  virtual void setMotion(double /*phase*/, double /*spinner*/) {}
  // The picture cells the list keeps live while the row is placed.
  virtual QList<ForeignBubbles::Cell> cells() const { return {}; }
};

// The stand-in: a frame with the media's label and the stamp.
class PlainForeignBubbles : public ForeignBubbles {
 public:
  QSizeF measure(const Args& args, double maxWidth) const override;
  void paint(QPainter& p, const QRectF& rect, const Args& args) const override;
  int tileAt(const Args& args, const QRectF& rect, QPointF pos) const override;
  std::optional<Kind> cardKind(const TextMessage&) const override { return std::nullopt; }
  bool framed(Kind) const override { return false; }
};

// The stamp row: views chip, "已编辑", time and the status mark.
struct Stamp {
  QString views;
  bool edited = false;
  QString time;
  QString status;
  int checks = 0;
  QColor color, doubleTick;
  QSizeF size() const;
  // Paints right-aligned ending at `right`; returns the retry mark's rect.
  QRectF paint(QPainter& p, double right, double top, double spinnerTurn = 0) const;
};

// The voice message's play button, waveform, length and stamp.
struct VoiceFace {
  QString url;
  qint64 seconds = 0;
  bool current = false, playing = false;
  double progress = 0;
  Stamp stamp;
  bool dark = false;
  static VoiceFace of(const QString& url, qint64 seconds, const VoicePlayback* playback);
};

// `_MediaBubble` for voice and files; photos and videos go to the painter.
struct MediaBubbleArgs {
  TextMessage message;
  QString time;
  bool mine = false;
  QString sender, role, quoteName, quoteStamp;
  int checks = 0;
  QString status;
  bool withAvatar = false;
  bool edited = false;
  QString views;
  const VoicePlayback* playback = nullptr;
  const ForeignBubbles* foreign = nullptr;
  QList<TextMessage> items;  // the album's items, else the message
  // A card of another subsystem drawn by its painter in this frame.
  std::optional<ForeignBubbles::Kind> kind;
  // The caption as shown, mentions rewritten, with their ranges and IDs.
  QString caption;
  QList<QPair<int, int>> mentionRanges;
  QStringList mentionIds;
};
std::unique_ptr<BubbleBox> mediaBubble(const MediaBubbleArgs& args, const QvThemeRef& theme, double rowWidth);

// The record of a finished call.
struct CallBubbleArgs {
  CallSignal signal;
  bool mine = false;
  QString time;
  int checks = 0;
};
std::unique_ptr<BubbleBox> callBubble(const CallBubbleArgs& args, const QvThemeRef& theme, double rowWidth);

// A group invitation card.
struct InviteBubbleArgs {
  QString name, face;
  qint64 members = 0;
  bool mine = false;
  QString time;
  bool sentByMe = false;
  bool joined = false;
  std::optional<GroupCard> card;
};
std::unique_ptr<BubbleBox> inviteBubble(const InviteBubbleArgs& args, const QvThemeRef& theme, double rowWidth);

// The waveform of the voice bubble (bars) and of the draft bar (dots).
void paintWave(QPainter& p, const QRectF& rect, bool playing, double progress, double phase, bool dots,
               std::optional<QColor> color, const QColor& played = QColor(), const QColor& unplayed = QColor());

// Draws a picture from the web, or a placeholder until it is cached.
void paintAvatarAt(QPainter& p, const QRectF& circle, const QString& name, const QString& url, bool muted,
                   const QvTheme& theme);

#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QVariantAnimation>

#include "conversation/composer_field.h"
#include "conversation/conversation_inputs.h"
#include "media/voice_playback.h"
#include "core/clock.h"
#include "core/platform_bridge_media.h"
#include "kit/zk_style_views.h"

class StickerSuggestions;

// Rules of the composer area without a display.
namespace composer_area {

// Which input row stands: first match wins.
enum class Gate { voiceDraft, blockNote, strangerLock, write };
Gate gateOf(const ConversationInputs& in);
// The field's hint.
QString hintOf(const ConversationInputs& in);
// Send rather than record.
bool sendMode(const ConversationInputs& in, const QString& text, bool keyboardInset);
// The text that may offer stickers: exactly one grapheme holding an emoji,
// trimmed; none otherwise.
std::optional<QString> stickerQuery(const QString& text);
// "粘贴视频" or "粘贴图片" for the clip's media kind.
QString pasteMenuLabel(const QString& mediaKind);
// The emoji panel's height: 300, or 220 in a chat without a sticker shelf.
int smileHeight(bool hasShelf);

}  // namespace composer_area

// One line above the input row: the edit or reply target, the pasted media
// or the offer to paste the copied media. A close button at the right.
class ComposerBanner : public ZkWidget {
  Q_OBJECT

 public:
  enum class Kind { edit, reply, pasted, offer };
  ComposerBanner(Kind kind, QWidget* parent = nullptr);
  void set(QString title, QString line, std::function<void()> onTap, std::function<void()> onClose);
  const QString& title() const { return title_; }
  const QString& line() const { return line_; }
  void tapClose();
  void tap();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QRectF closeRect() const;
  Kind kind_;
  QString title_, line_;
  std::function<void()> onTap_, onClose_;
};

// A round button of the input row, drawn by kind.
class ComposerButton : public ZkWidget {
  Q_OBJECT

 public:
  enum class Kind { attach, smile, send, check, mic, recording };
  ComposerButton(Kind kind, QWidget* parent = nullptr);
  void setKind(Kind kind);
  Kind kind() const { return kind_; }
  void setDimmed(bool dimmed);
  bool dimmed() const { return dimmed_; }
  void setTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
  void tap();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  Kind kind_;
  bool dimmed_ = false;
  std::function<void()> onTap_;
};

// The input row's note while the user may not write: a block note (with
// the mute's countdown) or the stranger lock with its button.
class ComposerNote : public ZkWidget {
  Q_OBJECT

 public:
  explicit ComposerNote(TimerSource& timers, QWidget* parent = nullptr);
  // `mutedUntil` above 0 counts down and calls `onEnded` once at the end.
  void set(QString note, qint64 mutedUntil, QString action, std::function<void()> onAction,
           std::function<void()> onEnded);
  const QString& note() const { return note_; }
  const QString& action() const { return action_; }
  void tapAction();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void tick();
  QRectF actionRect() const;
  TimerSource& timers_;
  QString fixed_, note_, action_;
  qint64 until_ = 0;
  bool ended_ = false;
  std::function<void()> onAction_, onEnded_;
  TimerHandle tick_;
};

// The bottom of the open chat while it may be written to: banners, the
// emoji panel's slot and the input row with its gates. The pane owns the
// state; the area shows the inputs and reports taps through them.
class ComposerArea : public ZkWidget {
  Q_OBJECT

 public:
  struct Host {
    std::function<bool(const composer_keys::Key&)> onKey;
    std::function<bool(const QString&, const QString&, int, bool)> keepEdit;
    std::function<void()> dropKeyboard;
    // The window's hold-to-record state, which outlives the composer; none
    // gives it one of its own.
    native_gesture_stub::MicHold* mic = nullptr;
    // The host's media channel the composer's own hold records through.
    platform_bridge_io::HostMedia media;
  };
  ComposerArea(Host host, TimerSource& timers, QWidget* parent = nullptr);
  ~ComposerArea() override;
  void set(const ConversationInputs& in);

  composer_area::Gate gate() const { return gate_; }
  ComposerField* field() const { return field_; }
  ComposerButton* action() const { return action_; }
  // What the input row reads: the field's hint, or the note in its place.
  QString hint() const;
  QString note() const;
  QString actionLabel() const;
  void tapAction();
  bool sendShown() const;
  // The emoji panel's slot height it is heading for.
  int smileTarget() const { return smileTarget_; }
  bool fieldFocused() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void restyle() override;

 private:
  void refreshAction();
  void animateSmile(int target);
  // The sticker strip follows the text; the panel follows the shelf and
  // whether stickers may be sent here.
  void refreshHints();
  void refreshPanel(const ConversationInputs& in);

  Host host_;
  TimerSource& timers_;
  const ConversationInputs* in_ = nullptr;
  ConversationInputs copy_;
  composer_area::Gate gate_ = composer_area::Gate::write;
  ComposerBanner* edit_ = nullptr;
  ComposerBanner* reply_ = nullptr;
  ComposerBanner* pasted_ = nullptr;
  ComposerBanner* offer_ = nullptr;
  QWidget* hints_ = nullptr;
  QWidget* smile_ = nullptr;
  QWidget* divider_ = nullptr;
  QWidget* voiceDraft_ = nullptr;
  ComposerNote* note_ = nullptr;
  QWidget* writeRow_ = nullptr;
  ComposerButton* attach_ = nullptr;
  ComposerField* field_ = nullptr;
  QWidget* recordingBanner_ = nullptr;
  ComposerButton* smileButton_ = nullptr;
  ComposerButton* action_ = nullptr;
  std::unique_ptr<native_gesture_stub::MicHold> ownMic_;
  QWidget* micTap_ = nullptr;
  int voiceSeconds_ = -1;
  QPointer<VoicePlayback> voice_;
  int smileTarget_ = 0;
  QVariantAnimation smileMotion_;
  StickerSuggestions* suggestions_ = nullptr;
  QPointer<MentionDraft> hintDraft_;
  QMetaObject::Connection hintLink_;
  QPointer<QWidget> panel_;
  QPointer<StickerShelf> panelShelf_;
  bool panelSends_ = false;
};

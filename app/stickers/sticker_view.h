#pragma once

#include <memory>
#include <optional>

#include <QImage>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QWidget>

#include "core/clock.h"
#include "kit/app_theme.h"
#include "stickers/sticker_api.h"
#include "stickers/sticker_lottie.h"

class QPainter;

// Drawing one sticker in a square: a picture (a still or animated WebP, or
// a still thumbnail) or a Lottie animation. Grids, strips, sheets, the
// preview and the chat bubble all draw through this.
namespace sticker_view {

// The chat row's sticker side for a window of `windowWidth` logical px.
int stickerSide(double windowWidth);
// The part of `square` the sticker fills: its own w / h, centred.
QRectF contentBox(const Sticker& sticker, const QRectF& square);
// Whether the view plays the "tgs" composition rather than a picture.
bool usesComposition(const Sticker& sticker, bool still);
// Where a still view shows a composition: a third of the way in.
inline constexpr double kStillProgress = 0.33;
inline constexpr int kFps = 30;
// Frames of one animated WebP kept at most; longer ones stop there.
inline constexpr int kWebpFrameCap = 180;

// The placeholder disc and the mark of a sticker that cannot be shown.
void paintPlaceholder(QPainter& p, const QRectF& square, const QvTheme& theme);
void paintBroken(QPainter& p, const QRectF& square, const QvTheme& theme);
// The broken mark carries its text from this side up.
inline constexpr double kBrokenTextFrom = 96;

// The frames of an animated WebP at a pixel width, decoded on a worker
// from the cached bytes.
struct WebpFrames {
  QList<QImage> frames;
  QList<int> delays;  // ms, each at least 20
  int total() const;
  // The frame shown `ms` into an endless loop.
  int frameAt(qint64 ms) const;
};
// Slow: call it on a worker. Empty for bytes that hold no frames.
WebpFrames decodeWebp(const QByteArray& bytes, QSize px);

}  // namespace sticker_view

// What one sticker shows now, apart from any widget, so a painted list can
// hold one per row. It loads on `set` when the sticker's key or the still
// flag changed (never for a size change), keeps the last picture while the
// next loads, and while playing ticks at 30 frames per second.
class StickerArt : public QObject {
  Q_OBJECT

 public:
  enum class State { loading, ready, broken };

  // Pictures come from the object storage of `endpoints`, which outlive
  // the art.
  explicit StickerArt(const Endpoints& endpoints, TimerSource& timers = systemClock(),
                      QObject* parent = nullptr);
  ~StickerArt() override;

  void set(const Sticker& sticker, double size, bool still, double devicePixelRatio = 1);
  const Sticker& sticker() const { return sticker_; }
  bool still() const { return still_; }
  State state() const { return state_; }
  bool composition() const { return usesComposition_; }
  // Preparations so far (tests).
  int prepares() const { return prepares_; }
  // The frame or picture shown now; null while loading or broken.
  QImage current() const { return current_; }

  // Whether it moves at all: an animation not still.
  bool moving() const;
  // Rows and cells off screen stop; coming back they resume.
  void setPlaying(bool on);
  bool playing() const { return playing_; }
  // The animation starts again from its first frame.
  void restart();

  void paint(QPainter& p, const QRectF& square, const QvTheme& theme) const;

 signals:
  void changed();

 private:
  void prepare();
  void loadPicture();
  void loadWebp();
  void loadComposition();
  void tick();
  void show(const QImage& image);
  void fail();
  QSize pixelSize() const;
  void schedule();
  qint64 elapsed() const;

  const Endpoints& endpoints_;
  TimerSource& timers_;
  Sticker sticker_;
  bool set_ = false;
  double size_ = 0;
  bool still_ = true;
  double dpr_ = 1;
  State state_ = State::loading;
  bool usesComposition_ = false;
  int prepares_ = 0;
  quint64 serial_ = 0;
  QImage current_;
  std::shared_ptr<sticker_lottie::Composition> lottie_;
  std::shared_ptr<const sticker_view::WebpFrames> webp_;
  bool playing_ = true;
  qint64 startMs_ = 0;
  int shownFrame_ = -1;
  TimerHandle ticker_;
};

// A sticker as a widget: a square of `size` with its `StickerArt`.
class StickerView : public QWidget {
  Q_OBJECT

 public:
  StickerView(const Endpoints& endpoints, const Sticker& sticker, double size, bool still,
              QWidget* parent = nullptr);
  void set(const Sticker& sticker, double size, bool still);
  StickerArt& art() { return art_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  StickerArt art_;
  Sticker sticker_;
  double size_;
  bool still_;
  bool shown_ = false;
};

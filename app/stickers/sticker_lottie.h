#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

namespace rlottie {
class Animation;
}

// Animated stickers of the "tgs" kind: gzip-packed Lottie JSON played by
// rlottie. Pack content comes from any user, so the bytes are inflated
// within a bound and checked for Lottie's shape before the player sees them.
namespace sticker_lottie {

// Far above any real sticker; a small gzip bomb stops here.
inline constexpr qint64 kInflateCap = 8 * 1024 * 1024;
inline constexpr int kCacheCap = 80;

// The bytes inflated when they begin with the gzip signature, as they are
// otherwise; none for broken gzip or more than `cap` bytes out.
std::optional<QByteArray> unpack(const QByteArray& bytes, qint64 cap = kInflateCap);
// A JSON object with numeric "w", "h", "fr", "op" and a "layers" list.
bool looksLikeLottie(const QByteArray& json);

// One parsed animation. rlottie keeps per-frame state inside it, so its
// frames are rendered one at a time on a worker; views asking for the same
// frame at the same pixel size share one render.
// Made on a worker, then used from the UI thread only.
class Composition : public std::enable_shared_from_this<Composition> {
 public:
  ~Composition();
  // None when the text is not Lottie or the player refuses it. Slow.
  static std::shared_ptr<Composition> parse(const QByteArray& json);

  int frames() const { return frames_; }
  double frameRate() const { return frameRate_; }
  // The frame shown at `progress` (0..1) of the animation.
  int frameAt(double progress) const;
  // The frame at `ms` into an endless loop from its start.
  int frameAtTime(qint64 ms) const;

  // The frame at `px`, premultiplied ARGB, when it is in memory.
  QImage ready(int frame, QSize px) const;
  // Asks for the frame; `onReady` runs on the UI thread unless `context`
  // is gone first. A null image means the frame could not be drawn.
  void request(int frame, QSize px, QObject* context, std::function<void(const QImage&)> onReady);
  // Renders started so far (tests, benchmarks).
  int renders() const { return renders_; }

 private:
  Composition() = default;
  struct Waiter {
    QPointer<QObject> context;
    std::function<void(const QImage&)> onReady;
  };
  struct Key {
    int frame;
    int w, h;
    bool operator==(const Key&) const = default;
  };
  friend size_t qHash(const Key& k, size_t seed) { return qHashMulti(seed, k.frame, k.w, k.h); }
  void next();
  void landed(Key key, QImage image);

  std::unique_ptr<rlottie::Animation> player_;
  int frames_ = 0;
  double frameRate_ = 30;
  bool busy_ = false;
  int renders_ = 0;
  QList<Key> queue_;
  QHash<Key, QList<Waiter>> waiting_;
  // The last frames drawn: the frame every view shows now, and the ones
  // just before it, so views ticking a little apart still share.
  QList<std::pair<Key, QImage>> recent_;
};

// The shared task loading the composition at `url`: one per URL for the
// whole process, the 80 most recently asked kept. A failed load leaves
// the cache, so the next view tries again. Raises when the bytes cannot be
// had or are no Lottie animation.
QCoro::Task<std::shared_ptr<Composition>> stickerComposition(QString url);
// The URLs held, least recent first (tests).
QStringList cachedUrls();
void clearCache();

}  // namespace sticker_lottie

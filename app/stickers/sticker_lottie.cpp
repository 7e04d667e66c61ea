/*
 * Turns the bytes of an animated sticker into a Composition and draws its frames off the UI
 * thread. stickerComposition finds or starts the shared load of a URL, which fetches, unpacks and
 * parses, the last two on a worker. A view then calls request, which answers from the recent
 * frames or queues a key; next starts one render at a time, and landed stores the image, answers
 * the waiters and calls next again. The queue, the waiters, the recent frames and the cache have
 * no locks and belong to the UI thread.
 */
#include "stickers/sticker_lottie.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QCoreApplication>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <rlottie.h>
#include <zlib.h>

#include "core/json_read.h"
#include "core/shared_task.h"
#include "kit/net_image_io.h"

namespace sticker_lottie {

std::optional<QByteArray> unpack(const QByteArray& bytes, qint64 cap) {
  // Plain JSON does not start with these two bytes and passes through untouched, without the cap
  // being applied.
  if (bytes.size() <= 2 || static_cast<uchar>(bytes[0]) != 0x1F || static_cast<uchar>(bytes[1]) != 0x8B) return bytes;
  z_stream z{};
  // 16 + MAX_WBITS: a gzip header, not a raw zlib stream.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
  z.avail_in = static_cast<uInt>(bytes.size());
  QByteArray out;
  char chunk[64 * 1024];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    // Any other code, such as Z_BUF_ERROR when no progress is possible, leaves the loop and is
    // refused below.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const qint64 got = static_cast<qint64>(sizeof chunk - z.avail_out);
    // Checked before the append, so out never grows past cap. With the default of 8 MiB, 128 full
    // chunks fit and one more byte fails.
    if (out.size() + got > cap) {
      rc = Z_MEM_ERROR;
      break;
    }
    out.append(chunk, static_cast<qsizetype>(got));
    if (rc == Z_OK && got == 0 && z.avail_in == 0) {
      rc = Z_DATA_ERROR;  // the stream ends early
      break;
    }
  }
  // Every way out of the loop is a break, so that the inflate state is freed here.
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

bool looksLikeLottie(const QByteArray& json) {
  const json_read::Json doc = json_read::Json::parse(json.constBegin(), json.constEnd(), nullptr, false);
  if (!doc.is_object()) return false;
  // All four must be real numbers; a number written as a string fails.
  for (const char* key : {"w", "h", "fr", "op"}) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_number()) return false;
  }
  const auto layers = doc.find("layers");
  return layers != doc.end() && layers->is_array();
}

// ---------------------------------------------------------------- composition

Composition::~Composition() = default;

std::shared_ptr<Composition> Composition::parse(const QByteArray& json) {
  if (!looksLikeLottie(json)) return nullptr;
  // Our own cache keeps compositions; rlottie's would keep every model
  // for the life of the process.
  auto player = rlottie::Animation::loadFromData(json.toStdString(), std::string(), std::string(), false);
  // With at least one frame, frameAt and frameAtTime never meet an empty range or a division by
  // zero.
  if (!player || player->totalFrame() == 0) return nullptr;
  size_t w = 0, h = 0;
  player->size(w, h);
  if (w == 0 || h == 0) return nullptr;
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<Composition> c(new Composition());
  c->frames_ = static_cast<int>(player->totalFrame());
  c->frameRate_ = player->frameRate() > 0 ? player->frameRate() : 30;
  c->player_ = std::move(player);
  return c;
}

int Composition::frameAt(double progress) const {
  const double p = std::clamp(progress, 0.0, 1.0);
  return std::clamp(static_cast<int>(std::lround(p * (frames_ - 1))), 0, frames_ - 1);
}

// At 30 frames a second, 2500 ms is frame 75, which in a loop of 60 is frame 15. Negative times
// count as 0.
int Composition::frameAtTime(qint64 ms) const {
  if (frames_ <= 0) return 0;
  const qint64 frame = static_cast<qint64>(std::floor(static_cast<double>(std::max<qint64>(0, ms)) * frameRate_ / 1000.0));
  return static_cast<int>(frame % frames_);
}

QImage Composition::ready(int frame, QSize px) const {
  const Key key{frame, px.width(), px.height()};
  for (const auto& [k, image] : recent_) {
    if (k == key) return image;
  }
  return QImage();
}

// onReady runs inside this call when the size is empty or the frame is in memory, and otherwise
// later from landed. Callers must cope with both.
void Composition::request(int frame, QSize px, QObject* context, std::function<void(const QImage&)> onReady) {
  if (px.isEmpty()) {
    if (onReady) onReady(QImage());
    return;
  }
  const Key key{std::clamp(frame, 0, std::max(0, frames_ - 1)), px.width(), px.height()};
  const QImage have = ready(key.frame, px);
  if (!have.isNull()) {
    if (onReady) onReady(have);
    return;
  }
  // A key stays in waiting_ until landed takes it, so asks made while its render is already
  // running join that render too.
  auto it = waiting_.find(key);
  if (it == waiting_.end()) {
    it = waiting_.insert(key, {});
    queue_.append(key);
  }
  it->append({context, std::move(onReady)});
  next();
}

void Composition::next() {
  if (busy_) return;
  // Drop asks whose views all went away while they queued.
  while (!queue_.isEmpty()) {
    const Key key = queue_.first();
    const QList<Waiter>& ws = waiting_[key];
    if (std::any_of(ws.begin(), ws.end(), [](const Waiter& w) { return !w.context.isNull(); })) break;
    waiting_.remove(key);
    queue_.removeFirst();
  }
  if (queue_.isEmpty()) return;
  // Only the queue lets go of the key here; its waiters stay in waiting_ for landed.
  const Key key = queue_.takeFirst();
  busy_ = true;
  ++renders_;
  // The worker and the wait both hold the composition, so the player
  // outlives the render even when every view and the cache let go.
  std::shared_ptr<Composition> self = shared_from_this();
  QFuture<QImage> rendering = QtConcurrent::run([self, key] {
    QImage image(key.w, key.h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return QImage();
    image.fill(Qt::transparent);
    rlottie::Surface surface(reinterpret_cast<uint32_t*>(image.bits()), static_cast<size_t>(key.w),
                             static_cast<size_t>(key.h), static_cast<size_t>(image.bytesPerLine()));
    self->player_->renderSync(static_cast<size_t>(key.frame), surface);
    return image;
  });
  // The coroutine takes parameters and captures nothing, because the lambda object is gone after
  // this statement while the coroutine still waits.
  [](std::shared_ptr<Composition> self, Key key, QFuture<QImage> rendering) -> QCoro::Task<void> {
    QImage image = co_await rendering;
    // A render the worker finished before the wait began resumes at once,
    // inside the request that started it; the views hear of it in a turn
    // of their own, as of every other render, so one that goes before then
    // is never called.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self = std::move(self), key, image = std::move(image)]() mutable { self->landed(key, std::move(image)); },
        Qt::QueuedConnection);
  }(std::move(self), key, std::move(rendering));
}

void Composition::landed(Key key, QImage image) {
  busy_ = false;
  // A failed render is not kept, so a later ask tries again.
  if (!image.isNull()) {
    recent_.prepend({key, image});
    // A handful per composition: views of a few sizes a frame or two apart.
    while (recent_.size() > 6) recent_.removeLast();
  }
  // Taken out before the callbacks, since onReady may call request and change waiting_. busy_ is
  // already false, so such a call can start the next render itself, and the next() below then does
  // nothing.
  const QList<Waiter> ws = waiting_.take(key);
  for (const Waiter& w : ws) {
    if (w.context && w.onReady) w.onReady(image);
  }
  next();
}

// ---------------------------------------------------------------- cache

namespace {

using Outcome = async_detail::Outcome<std::shared_ptr<Composition>>;

// Holds outcomes rather than compositions, so a load still under way can be shared as well.
struct Cache {
  // Least recent first.
  QList<std::pair<QString, std::shared_ptr<Outcome>>> entries;
};

Cache& cache() {
  static Cache c;
  return c;
}

QCoro::Task<std::shared_ptr<Composition>> load(QString url) {
  QByteArray bytes = co_await net_image_io::netBytesOf(url);
  QFuture<std::shared_ptr<Composition>> parsing = QtConcurrent::run([bytes = std::move(bytes)] {
    const std::optional<QByteArray> json = unpack(bytes);
    return json ? Composition::parse(*json) : std::shared_ptr<Composition>();
  });
  std::shared_ptr<Composition> c = co_await parsing;
  // Raising here marks the outcome as failed, which is what evictOnFailure waits for.
  if (!c) throw std::runtime_error("not a Lottie animation");
  co_return c;
}

QCoro::Task<void> evictOnFailure(QString url, std::shared_ptr<Outcome> outcome) {
  try {
    co_await async_detail::awaitOutcome<std::shared_ptr<Composition>, false>(outcome);
  } catch (...) {
    auto& entries = cache().entries;
    for (qsizetype i = 0; i < entries.size(); ++i) {
      // The outcome is compared too: after a clear or an eviction the same URL may have a newer
      // entry, which must stay.
      if (entries[i].first == url && entries[i].second == outcome) {
        entries.removeAt(i);
        break;
      }
    }
  }
}

}  // namespace

QCoro::Task<std::shared_ptr<Composition>> stickerComposition(QString url) {
  auto& entries = cache().entries;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    if (entries[i].first == url) {
      // A hit moves to the end, away from the eviction at the front.
      auto entry = entries.takeAt(i);
      entries.append(entry);
      return async_detail::awaitOutcome<std::shared_ptr<Composition>, false>(entry.second);
    }
  }
  auto outcome = std::make_shared<Outcome>();
  // The entry goes in before the load starts, so the next ask for the URL finds it. Eviction only
  // drops the cache's hold; those already waiting share the outcome.
  entries.append({url, outcome});
  while (entries.size() > kCacheCap) entries.removeFirst();
  async_detail::start(outcome, [url] { return load(url); });
  evictOnFailure(url, outcome);
  return async_detail::awaitOutcome<std::shared_ptr<Composition>, false>(outcome);
}

QStringList cachedUrls() {
  QStringList out;
  for (const auto& e : cache().entries) out << e.first;
  return out;
}

void clearCache() { cache().entries.clear(); }

}  // namespace sticker_lottie

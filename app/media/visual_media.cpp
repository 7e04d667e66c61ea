/*
 * Finds or makes the pictures of message media and keeps them in one process-wide set of maps. A
 * video goes from videoFrameOf through a shared job to keepFrame, which checks the host's answer
 * and stores it; mediaPreview later picks that frame up without waiting. Photos go through
 * photoOf, and both kinds end in providerFor, which reuses providers by key. Key prefixes keep the
 * sources apart within a map, and a generation counter ties running fetches to the last clear.
 */
#include "media/visual_media.h"

#include <memory>

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QUrl>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "core/endpoints.h"
#include "core/platform_bridge.h"
#include "core/shared_task.h"

namespace visual_media {

namespace {

// Photos are shown at most this wide in bubbles, cells and previews.
constexpr int kDecodeWidth = 720;

using FrameJob = std::shared_ptr<async_detail::Outcome<std::optional<VideoFrame>>>;

// Each map is optional so that cacheSizes can tell a map not made yet (-1) from an emptied one
// (0).
struct Caches {
  std::optional<QHash<QString, VideoFrame>> frames;
  std::optional<QHash<QString, FrameJob>> frameJobs;
  std::optional<QHash<QString, QByteArray>> sentBytes;
  std::optional<QHash<QString, double>> ratios;
  std::optional<QHash<QString, PictureRef>> providers;
  std::optional<QHash<QString, QString>> filePaths;
  // Moves on every clear, so that a fetch that ends afterwards keeps nothing.
  quint64 generation = 0;
};

Caches& caches() {
  static Caches kept;
  return kept;
}

// The reference points into the optional itself. Clearing empties the map but does not reset the
// optional.
template <typename Map>
Map& made(std::optional<Map>& map) {
  if (!map) map.emplace();
  return *map;
}

template <typename Map>
int sizeOf(const std::optional<Map>& map) {
  return map ? static_cast<int>(map->size()) : -1;
}

// Drops scheme, host and query, so /v/a.mp4?t=1 on one host and /v/a.mp4 on another give the same
// part.
QString pathPart(const QString& url) { return QUrl(url).path(); }

bool usable(const VideoFrame& frame) { return !frame.bytes.isEmpty() && frame.width > 0 && frame.height > 0; }

// The host's JPEG, decoded whole on a worker: a truncated or foreign answer
// is no frame.
QCoro::Task<bool> decodes(QByteArray bytes) {
  // The worker owns its bytes and makes its own buffer and reader, so it shares no reader with the
  // UI thread and does not touch the caches.
  QFuture<bool> checking = QtConcurrent::run([bytes = std::move(bytes)] {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image;
    return reader.read(&image) && !image.isNull();
  });
  co_return co_await checking;
}

// The job under `jobKey`, started by `factory` when there is none yet.
template <typename Factory>
FrameJob jobOf(const QString& jobKey, Factory factory) {
  // A second call with the same key gets the same outcome, running or finished, and its factory is
  // dropped unused.
  auto& jobs = made(caches().frameJobs);
  if (const auto it = jobs.constFind(jobKey); it != jobs.constEnd()) return *it;
  FrameJob job = std::make_shared<async_detail::Outcome<std::optional<VideoFrame>>>();
  // Listed before it starts: a job that looks for its neighbour finds itself.
  jobs.insert(jobKey, job);
  async_detail::start(job, std::move(factory));
  return job;
}

// Parameters are taken by value because the coroutine can still be waiting after the caller's
// variables are gone.
QCoro::Task<std::optional<VideoFrame>> fromUrl(platform_bridge_io::HostMedia media, QString key, QString url,
                                               Endpoints endpoints) {
  FrameJob fromBytes = caches().frameJobs ? caches().frameJobs->value(QStringLiteral("b:") + key) : FrameJob();
  if (fromBytes) {
    std::optional<VideoFrame> frame;
    try {
      // This frame needs no keepFrame here, as the bytes job already ran it under the same key. A
      // throw or an empty result falls through to the URL.
      frame = co_await async_detail::awaitOutcome<std::optional<VideoFrame>, false>(fromBytes);
    } catch (...) {
    }
    if (frame) co_return frame;
  }
  if (url.isEmpty()) co_return std::nullopt;
  co_return co_await keepFrame(key, platform_bridge_io::bridgeVideoFrameAt(media, endpoints.media(url)));
}

// The provider key alone decides a hit: bytes or a location passed for a known key are ignored. A
// different source therefore needs a different prefix.
PictureRef providerFor(const QString& providerKey, PictureProvider::Source source, const QByteArray& bytes,
                       const QString& location) {
  auto& providers = made(caches().providers);
  if (const auto it = providers.constFind(providerKey); it != providers.constEnd()) return *it;
  PictureRef provider = std::make_shared<PictureProvider>(providerKey, source, bytes, location, kDecodeWidth);
  providers.insert(providerKey, provider);
  return provider;
}

}  // namespace

QString mediaCacheKey(const TextMessage& message) {
  if (!message.mediaURL.isEmpty()) return message.mediaURL;
  if (!message.id.isEmpty()) return message.id;
  // Gives for example video:1024:a.mp4. Two messages with neither URL nor ID share an entry when
  // kind, size and name agree.
  return message.mediaKind + QLatin1Char(':') + QString::number(message.mediaSize) + QLatin1Char(':') +
         message.mediaName;
}

void rememberMediaFile(const QString& url, const QString& path) {
  if (url.isEmpty() || path.isEmpty()) return;
  auto& paths = made(caches().filePaths);
  paths.insert(url, path);
  const QString part = pathPart(url);
  if (!part.isEmpty()) paths.insert(part, path);
}

std::optional<QString> rememberedMediaFile(const QString& url) {
  if (url.isEmpty() || !caches().filePaths) return std::nullopt;
  const auto& paths = *caches().filePaths;
  const QString direct = paths.value(url);
  if (!direct.isEmpty() && platform_bridge_io::bridgeFileExists(direct)) return direct;
  // Also reached when the direct entry's file is gone, since the path part may have been
  // remembered later with another file. Stale entries stay in the map and are passed over.
  const QString part = pathPart(url);
  const QString viaPath = part.isEmpty() ? QString() : paths.value(part);
  if (!viaPath.isEmpty() && platform_bridge_io::bridgeFileExists(viaPath)) return viaPath;
  return std::nullopt;
}

QCoro::Task<std::optional<VideoFrame>> keepFrame(QString key, QCoro::Task<std::optional<VideoFrame>> fetch) {
  // Read before the first wait. If it was 3 here and a clear makes it 4 meanwhile, the caller
  // still gets the frame but the map does not.
  const quint64 generation = caches().generation;
  std::optional<VideoFrame> frame;
  try {
    frame = co_await std::move(fetch);
  } catch (...) {
    // A failed fetch ends as no frame, so the job around it finishes normally.
    co_return std::nullopt;
  }
  // The cheap check comes first, so empty bytes or a zero size cost no worker run.
  if (!frame || !usable(*frame)) co_return std::nullopt;
  if (!co_await decodes(frame->bytes)) co_return std::nullopt;
  if (caches().generation == generation) made(caches().frames).insert(key, *frame);
  co_return frame;
}

QCoro::Task<std::optional<VideoFrame>> videoFrameOf(platform_bridge_io::HostMedia media, TextMessage message,
                                                    Endpoints endpoints) {
  const QString key = mediaCacheKey(message);
  FrameJob job;
  // Local bytes win even when the message also has a URL.
  if (message.localBytes && !message.localBytes->isEmpty()) {
    // The lambda is no coroutine itself: it returns the task of keepFrame, which holds its own
    // copies of key and fetch.
    job = jobOf(QStringLiteral("b:") + key, [media, key, bytes = *message.localBytes] {
      return keepFrame(key, platform_bridge::grabVideoFrame(media, bytes, QString()));
    });
  } else {
    job = jobOf(QStringLiteral("u:") + key, [media, key, url = message.mediaURL, endpoints] { return fromUrl(media, key, url, endpoints); });
  }
  std::optional<VideoFrame> frame;
  try {
    frame = co_await async_detail::awaitOutcome<std::optional<VideoFrame>, false>(std::move(job));
  } catch (...) {
  }
  co_return frame;
}

// Returns a copy, which stays valid when the caches are cleared.
std::optional<VideoFrame> cachedFrame(const QString& key) {
  if (!caches().frames) return std::nullopt;
  const auto it = caches().frames->constFind(key);
  if (it == caches().frames->constEnd()) return std::nullopt;
  return *it;
}

PictureRef mediaPreview(const TextMessage& message) {
  const QString key = mediaCacheKey(message);
  // Any other kind is treated as a photo below.
  if (message.mediaKind == u"video") {
    const std::optional<VideoFrame> frame = cachedFrame(key);
    return frame ? frameProviderOf(key, *frame) : PictureRef();
  }
  return photoOf(key, message.localBytes.value_or(QByteArray()), message.mediaURL);
}

// The choice is made anew on each call, so a photo first shown under "u:" moves to an "f:"
// provider once its file is remembered.
PictureRef photoOf(const QString& key, const QByteArray& bytes, const QString& url) {
  if (!bytes.isEmpty()) return providerFor(QStringLiteral("b:") + key, PictureProvider::Source::bytes, bytes, QString());
  if (const std::optional<QString> file = rememberedMediaFile(url)) {
    return providerFor(QStringLiteral("f:") + key, PictureProvider::Source::file, QByteArray(), *file);
  }
  if (!url.isEmpty()) return providerFor(QStringLiteral("u:") + key, PictureProvider::Source::url, QByteArray(), url);
  return nullptr;
}

PictureRef frameProviderOf(const QString& key, const VideoFrame& frame) {
  // Checked again because callers can pass a frame that did not come through keepFrame.
  if (!usable(frame)) return nullptr;
  return providerFor(QStringLiteral("v:") + key, PictureProvider::Source::bytes, frame.bytes, QString());
}

void keepSentBytes(const QString& key, const QByteArray& bytes) {
  if (key.isEmpty() || bytes.isEmpty()) return;
  made(caches().sentBytes).insert(key, bytes);
}

std::optional<QByteArray> sentBytesOf(const QString& key) {
  if (!caches().sentBytes) return std::nullopt;
  const auto it = caches().sentBytes->constFind(key);
  if (it == caches().sentBytes->constEnd()) return std::nullopt;
  return *it;
}

void keepRatio(const QString& key, double ratio) {
  // Written as a negation so that NaN is refused along with zero and negative ratios.
  if (key.isEmpty() || !(ratio > 0)) return;
  made(caches().ratios).insert(key, ratio);
}

std::optional<double> ratioOf(const QString& key) {
  if (!caches().ratios) return std::nullopt;
  const auto it = caches().ratios->constFind(key);
  if (it == caches().ratios->constEnd()) return std::nullopt;
  return *it;
}

// Counts encoded bytes, not decoded pictures; the providers are left out.
qint64 visualCacheBytes() {
  qint64 total = 0;
  if (caches().frames) {
    for (const VideoFrame& frame : std::as_const(*caches().frames)) total += frame.bytes.size();
  }
  if (caches().sentBytes) {
    for (const QByteArray& bytes : std::as_const(*caches().sentBytes)) total += bytes.size();
  }
  return total;
}

void clearVisualCaches() {
  Caches& c = caches();
  // Must change with every clear, or a keepFrame still waiting would put its frame back into the
  // emptied map.
  c.generation += 1;
  // Callers already waiting hold their own reference to the job; the next videoFrameOf for that
  // key starts a new one.
  if (c.frameJobs) c.frameJobs->clear();
  if (c.frames) c.frames->clear();
  if (c.ratios) c.ratios->clear();
  if (c.sentBytes) c.sentBytes->clear();
  if (c.providers) c.providers->clear();
  if (c.filePaths) c.filePaths->clear();
}

CacheSizes cacheSizes() {
  const Caches& c = caches();
  // Filled by position, so the order must match the fields of CacheSizes.
  return {sizeOf(c.frames), sizeOf(c.frameJobs), sizeOf(c.sentBytes),
          sizeOf(c.ratios), sizeOf(c.providers), sizeOf(c.filePaths)};
}

}  // namespace visual_media

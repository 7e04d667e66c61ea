#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/endpoints.h"
#include "core/platform_bridge_io.h"
#include "core/text_message.h"
#include "media/picture_provider.h"

// The pictures of message media kept in memory for the whole process, so
// that bubbles, album cells, shared-media tiles, the viewer and the sending
// path show a picture again without fetching or decoding it twice. Every
// map is made on first use and emptied only by clearVisualCaches (the
// download centre's "clear cache"). UI thread only.
namespace visual_media {

using VideoFrame = platform_bridge_io::VideoFrame;

// The message's media URL, else its client message ID, else
// kind ":" size ":" name.
QString mediaCacheKey(const TextMessage& message);

// Remembers the local file holding a media URL's content, under the URL and
// under its path part (so the same object fetched from another host or with
// another query is found too). An empty URL or path stores nothing.
void rememberMediaFile(const QString& url, const QString& path);
// The remembered file of `url` (else of its path part) that still exists.
std::optional<QString> rememberedMediaFile(const QString& url);

// The first frame of a video message, or none. One fetch per job: from the
// message's local bytes ("b:" + key), else from its URL ("u:" + key), which
// first waits for a bytes job of the same key so that a just-sent video's
// frame also serves it once it has its URL. A finished job stays, also one
// that gave nothing, until the caches are cleared: a failed frame is not
// asked for again. The URL is fetched from the server of `endpoints`; the
// host makes the frame through `media`. A job outlives its callers: one
// still waiting when the keeper of `media` goes asks no host and gives
// none.
QCoro::Task<std::optional<VideoFrame>> videoFrameOf(platform_bridge_io::HostMedia media, TextMessage message,
                                                    Endpoints endpoints);
// Waits for `fetch` and keeps a frame it gives under `key`.
QCoro::Task<std::optional<VideoFrame>> keepFrame(QString key, QCoro::Task<std::optional<VideoFrame>> fetch);
// The frame kept under `key`, if any.
std::optional<VideoFrame> cachedFrame(const QString& key);

// A picture for the message from what is already here, starting no fetch:
// a photo's provider, or a video's cached first frame; null otherwise.
PictureRef mediaPreview(const TextMessage& message);
// The provider of a photo, made once per key and decoded at most 720 wide:
// non-empty bytes ("b:"), else a remembered file that exists ("f:"), else
// the network picture of a non-empty URL ("u:"); null when none applies.
PictureRef photoOf(const QString& key, const QByteArray& bytes, const QString& url);
// The provider of a video's first frame ("v:"), made once per key.
PictureRef frameProviderOf(const QString& key, const VideoFrame& frame);

// The bytes of a photo sent from this device, and a picture's
// width / height, under a media cache key.
void keepSentBytes(const QString& key, const QByteArray& bytes);
std::optional<QByteArray> sentBytesOf(const QString& key);
void keepRatio(const QString& key, double ratio);
std::optional<double> ratioOf(const QString& key);

// The bytes of all cached frames and sent photos.
qint64 visualCacheBytes();
// Empties the six maps. A fetch still running then keeps nothing.
void clearVisualCaches();

// How many entries each map holds; -1 for a map not made yet.
struct CacheSizes {
  int frames = -1;
  int frameJobs = -1;
  int sentBytes = -1;
  int ratios = -1;
  int providers = -1;
  int filePaths = -1;
};
CacheSizes cacheSizes();

}  // namespace visual_media

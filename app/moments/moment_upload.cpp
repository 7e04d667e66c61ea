/*
 * Prepares picked pictures and covers and uploads them through MomentUploadWork, whose virtual
 * methods do the slow steps. uploadPicture() shrinks, measures and uploads in that order, as each
 * step needs the bytes the one before left; uploadCover() skips the measuring. Both copy the
 * owner's scope out of `api` before moving it into the upload, and tie the earlier steps to that
 * scope.
 */
#include "moments/moment_upload.h"

#include <chrono>
#include <optional>

#include "core/chat_api.h"
#include "core/platform_bridge.h"
#include "core/with_timeout.h"
#include "kit/l10n.h"
#include "media/media_work.h"

using l10n::L;
using namespace std::chrono_literals;

namespace moments_hub {

namespace {

constexpr auto kShrinkLimit = 60s;
constexpr auto kUploadLimit = 60s;
constexpr auto kSizeLimit = 10s;

// Goes by the leading bytes, since neither the picked name nor its type tells what the shrink
// handed back.
bool isJpeg(const QByteArray& bytes) { return bytes.size() >= 3 && bytes.startsWith("\xFF\xD8\xFF"); }

}  // namespace

// The parameters are taken by value, so they live in the coroutine's frame and outlast a caller
// that has moved on.
QCoro::Task<QString> MomentUploadWork::upload(SocialApi api, QByteArray bytes, QString type, QString name,
                                              QString path, qint64 size, std::chrono::milliseconds limit) const {
  // The limit is the upload's own: it gives up on a stall, not on a long
  // file that keeps moving.
  QString url = co_await api.uploadBytes(std::move(bytes), std::move(type), std::move(name), std::move(path), size,
                                         limit);
  co_return url;
}

QCoro::Task<std::optional<QByteArray>> MomentUploadWork::shrink(QByteArray bytes, QString path) const {
  return media_work::shrinkImage(media_, std::move(bytes), std::move(path));
}

QCoro::Task<QSize> MomentUploadWork::imageSize(QByteArray bytes) const { return media_work::imageSize(std::move(bytes)); }

QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> MomentUploadWork::videoFrame(QByteArray bytes,
                                                                                     QString path) const {
  // The bridge reads a file before bytes; bytes in hand are the fresher copy.
  if (!bytes.isEmpty()) path.clear();
  return platform_bridge::grabVideoFrame(media_, std::move(bytes), std::move(path));
}

QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> MomentUploadWork::videoFrameAt(QString url) const {
  return platform_bridge_io::bridgeVideoFrameAt(media_, std::move(url));
}

QCoro::Task<QString> uploadCover(SocialApi api, QByteArray png, const MomentUploadWork& work) {
  const ScopeToken scope = api.scope();
  std::optional<QByteArray> shrunk = co_await within(work.shrink(std::move(png), QString()), scope);
  if (!shrunk || shrunk->isEmpty()) throw ChatApiException(L(QStringLiteral("图片打不开")));
  const bool jpeg = isJpeg(*shrunk);
  // Size and type are read before the call below: the order in which arguments are evaluated is
  // not fixed, so reading them there could find the bytes already moved away.
  const qint64 size = shrunk->size();
  QString url = co_await work.upload(std::move(api), std::move(*shrunk),
                                     jpeg ? QStringLiteral("image/jpeg") : QStringLiteral("image/png"),
                                     jpeg ? QStringLiteral("cover.jpg") : QStringLiteral("cover.png"), QString(), size,
                                     kUploadLimit);
  co_return url;
}

QString renamed(const QString& name, const QString& fallback, const QString& ending) {
  const qsizetype dot = name.lastIndexOf(u'.');
  // Below 1 covers both no dot and a leading one. With ".jpg", "a.b.heic" becomes "a.b.jpg".
  return (dot < 1 ? fallback : name.left(dot)) + ending;
}

QString videoName(const QString& name) {
  const QString given = name.isEmpty() ? QStringLiteral("video.mp4") : name;
  // Case is ignored for the test but kept in the result: "Clip.MP4" stays, "clip.mov" becomes
  // "clip.mp4" and ".mov" becomes "video.mp4".
  if (given.toLower().endsWith(QLatin1String(".mp4"))) return given;
  return renamed(given, QStringLiteral("video"), QStringLiteral(".mp4"));
}

QCoro::Task<UploadedPicture> uploadPicture(SocialApi api, PickedFile file, TimerSource& timers,
                                           const MomentUploadWork& work) {
  // Copied: `api` goes into the upload. Checked first too, for the second
  // attempt of a failed upload whose owner went meanwhile.
  const ScopeToken scope = api.scope();
  scope.check();
  QString name = file.name.isEmpty() ? QStringLiteral("photo.jpg") : file.name;
  QString type = file.type.isEmpty() ? QStringLiteral("image/jpeg") : file.type;
  QByteArray bytes = file.bytes;
  // Either sign is enough, as the type or the name may have come in empty.
  const bool gif = type.contains(QLatin1String("gif"), Qt::CaseInsensitive) ||
                   name.toLower().endsWith(QLatin1String(".gif"));
  if (!gif) {
    std::optional<QByteArray> shrunk;
    try {
      auto shrinking = within(work.shrink(bytes, file.path), scope);
      shrunk = co_await withTimeout(std::move(shrinking), kShrinkLimit, timers);
    } catch (const TimeoutError&) {
      throw ChatApiException(L(QStringLiteral("图片处理太久，点一下重试")));
    }
    // Ends the work here if the owner went during the wait, before the next step reaches `work` or
    // `timers`.
    scope.check();
    if (!shrunk || shrunk->isEmpty()) throw ChatApiException(L(QStringLiteral("图片打不开")));
    // Name and type change together, and just for JPEG bytes: "trip.heic" becomes "trip.jpg",
    // while a result in another format keeps what was picked.
    if (isJpeg(*shrunk)) {
      name = renamed(name, QStringLiteral("photo"), QStringLiteral(".jpg"));
      type = QStringLiteral("image/jpeg");
    }
    bytes = *shrunk;
  }
  QSize dims;
  // Bytes are empty here just for a GIF held on disk, since an empty shrink has thrown above. Its
  // size stays unknown.
  if (!bytes.isEmpty()) {
    try {
      auto measuring = within(work.imageSize(bytes), scope);
      dims = co_await withTimeout(std::move(measuring), kSizeLimit, timers);
    } catch (const TimeoutError&) {
      // The size is a nicety: running out of time leaves it unknown and the upload goes on.
      dims = QSize();
    }
    scope.check();
  }
  // A GIF held only on disk is streamed from its file.
  const QString path = bytes.isEmpty() ? file.path : QString();
  const qint64 size = bytes.isEmpty() ? file.length() : bytes.size();
  const QString url = co_await work.upload(std::move(api), bytes, type, name, path, size, kUploadLimit);
  // A default QSize is -1 by -1, so the clamp turns an unknown size into 0 by 0.
  co_return UploadedPicture{url, std::max(0, dims.width()), std::max(0, dims.height())};
}

}  // namespace moments_hub

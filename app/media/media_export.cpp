/*
 * Finds heavy videos by their average bit rate and re-encodes them through media_export_io,
 * keeping a clip only when it is clearly smaller than the source. Light videos return before any
 * file is touched.
 */
#include "media/media_export.h"

#include "media/media_export_io.h"

namespace media_export {

bool isHeavy(qint64 size, double seconds) {
  if (size <= 0 || !(seconds > 0)) return false;
  return static_cast<double>(size) * 8 / seconds > kHeavyBitsPerSecond;
}

QCoro::Task<std::optional<TrimmedClip>> slimVideo(platform_bridge_io::HostMedia media, QByteArray bytes, qint64 size, QString path, qint64 seconds) {
  if (!isHeavy(size, static_cast<double>(seconds))) co_return std::nullopt;
  QString source;
  QString scratch;
  if (!path.isEmpty()) {
    const std::optional<qint64> length = co_await media_export_io::fileLength(path);
    if (length) source = path;
  }
  std::optional<TrimmedClip> clip;
  try {
    if (source.isEmpty()) {
      if (bytes.isEmpty()) co_return std::nullopt;
      scratch = co_await media_export_io::writeScratch(QStringLiteral("qv-slim-"), std::move(bytes));
      source = scratch;
    }
    clip = co_await media_export_io::trimClip(media, source, 0, 0, QStringLiteral("high"), false);
  } catch (const std::exception&) {
    // co_await is not allowed inside a handler, so this only clears the clip and lets control fall
    // through to the scratch file's deletion below.
    clip.reset();
  }
  if (!scratch.isEmpty()) co_await media_export_io::removeFiles({scratch});
  if (!clip) co_return std::nullopt;
  const qint64 length = clip->length();
  // For a source of 10,000,000 bytes a clip of 7,000,000 is kept and one of 9,000,000 is deleted.
  if (length > 0 && static_cast<double>(length) < static_cast<double>(size) * 0.8) co_return clip;
  // A clip that saves too little is of no use to anyone.
  co_await media_export_io::removeFiles({clip->path});
  co_return std::nullopt;
}

}  // namespace media_export

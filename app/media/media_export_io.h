#pragma once

#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "media/media_work.h"

// The application's end of the host's video work on "pavlor/media":
// trimming and re-encoding ("trim"), the trim strip's thumbnails
// ("videoThumbs"), and fitting a video under the send limit. The host
// writes its clips in the process's owner-only private folder.
namespace media_export_io {

// What a failed channel call throws: the host's error, or no host.
class MediaExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest video that may be sent.
inline constexpr qint64 kSendLimit = 100'000'000;
// How many thumbnails the trim strip asks for.
inline constexpr int kThumbCount = 14;

// The span of the video at `path` re-encoded at `quality` ("original",
// "high", "medium", "low"), without sound when `mute`. An end of 0 asks for
// the video up to its end. None when the host names no file, or an empty
// one; throws MediaExportError when the call fails. The clip's bytes are
// read (on a worker) only up to the in-memory size; a larger clip is kept
// by its path and size.
QCoro::Task<std::optional<TrimmedClip>> trimClip(platform_bridge_io::HostMedia media, QString path, qint64 startMs,
                                                 qint64 endMs, QString quality, bool mute = false);

// Up to 14 thumbnails (encoded pictures) along the video; empty on any
// failure.
QCoro::Task<QList<QByteArray>> videoThumbs(platform_bridge_io::HostMedia media, QString path);

// The video brought to at most 100,000,000 bytes by re-encoding it at ever
// lower qualities, or none. The source is the file at `path` when it
// exists, else `bytes` written to a scratch file (deleted on every way
// out); `seconds` is its known length (0 = unknown), which lets hopeless
// qualities be skipped. Every clip that is not the answer is deleted.
QCoro::Task<std::optional<TrimmedClip>> fitVideo(platform_bridge_io::HostMedia media, QByteArray bytes, QString path,
                                                 qint64 seconds);

// The scratch files the fitting and slimming write when a video is held
// only in memory: made exclusively (never following or reusing a name
// someone planted), readable by the user alone, in a folder of the user's
// own beside the media cache, named `prefix`, microseconds and ".mp4".
// Written and flushed on a worker; throws std::runtime_error on failure.
QCoro::Task<QString> writeScratch(QString prefix, QByteArray bytes);
// The folder those files go to; made (owner-only) when missing.
QString scratchFolder();
// Deletes the files (on a worker); "" and missing files are skipped.
QCoro::Task<void> removeFiles(QStringList paths);
// Whether `path` names an existing file, and its length (on a worker).
QCoro::Task<std::optional<qint64>> fileLength(QString path);

}  // namespace media_export_io

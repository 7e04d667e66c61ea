#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/platform_bridge_io.h"

// The result of trimming or transcoding a video: its bytes when small
// enough to hold in memory, its length, the file the host wrote (kept: the
// caller may stream from it), and what was asked for.
struct TrimmedClip {
  QByteArray bytes;
  QString mime = QStringLiteral("video/mp4");
  QString name = QStringLiteral("clip.mp4");
  qint64 seconds = 0;
  QString path;
  qint64 size = 0;  // of the file at `path` when there are no bytes
  bool mute = false;
  QString quality;

  qint64 length() const { return bytes.isEmpty() ? size : bytes.size(); }
};

// The media work that sending asks of the host (behind `media`) or of a
// worker: shrinking
// a picture, fitting a video under the size limit, a video's first frame
// and a picture's size. Each is slow and never runs on the UI thread.
namespace media_work {

// Native JPEG compression to an edge of 1600 at quality 0.82 first (of the
// file when there is one, else of the bytes); else, decoded on a worker,
// the bytes unchanged when the longest side is at most 1600, else scaled
// to 1600 and PNG-encoded. None when nothing could read the picture.
QCoro::Task<std::optional<QByteArray>> shrinkImage(platform_bridge_io::HostMedia media, QByteArray bytes, QString path);

// A video transcoded down to at most 100,000,000 bytes by the host's
// re-encoding (media_export_io::fitVideo), or none.
QCoro::Task<std::optional<TrimmedClip>> fitVideo(platform_bridge_io::HostMedia media, QByteArray bytes, QString path, qint64 seconds);

// The first frame of a local video (its file, else its bytes).
QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> videoFrame(platform_bridge_io::HostMedia media, QByteArray bytes, QString path);

// The first frame's size, decoded on a worker; (0, 0) on any failure.
QCoro::Task<QSize> imageSize(QByteArray bytes);

}  // namespace media_work

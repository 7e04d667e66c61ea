/*
 * Coroutines that prepare pictures and videos, given as bytes or as a path, before they are used
 * elsewhere. shrinkImage asks the host first and runs shrinkHere on Qt's thread pool only when
 * that yields nothing; imageSize goes straight to the pool. The two video functions just forward
 * to the host side and pass its answer on. No state is shared, and each pool job owns its input.
 */
#include "media/media_work.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QBuffer>
#include <QFuture>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "core/platform_bridge.h"
#include "media/media_export_io.h"

namespace media_work {
namespace {

constexpr int kEdge = 1600;

// Decodes and, when larger than the edge, scales and PNG-encodes; on a worker.
std::optional<QByteArray> shrinkHere(const QByteArray& bytes, const QString& path) {
  // No input at all gives an empty array, which callers can tell from none, the answer for an
  // unreadable picture.
  if (bytes.isEmpty() && path.isEmpty()) return QByteArray();
  QImage image;
  if (!bytes.isEmpty()) {
    image.loadFromData(bytes);
  } else {
    image.load(path);
  }
  if (image.isNull()) return std::nullopt;
  const auto encoded = [](const QImage& picture) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // Clearing a failed save keeps a partly written PNG from passing as a result.
    if (!picture.save(&buffer, "PNG")) out.clear();
    return out;
  };
  const int longer = std::max(image.width(), image.height());
  if (longer <= kEdge) {
    // Small pictures given as bytes keep their original format; one given only by path comes back
    // re-encoded as PNG.
    if (!bytes.isEmpty()) return bytes;
    QByteArray out = encoded(image);
    if (out.isEmpty()) return std::nullopt;
    return out;
  }
  // Each side rounded on its own, and never below one pixel: a thin strip
  // keeps its short side instead of vanishing.
  const auto side = [longer](int length) {
    // For 4000 x 1 the short side would round from 0.4 to 0, so it is raised to 1.
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(length) * kEdge / longer)));
  };
  const QImage scaled =
      image.scaled(side(image.width()), side(image.height()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QByteArray out = encoded(scaled);
  if (!out.isEmpty()) return out;
  // If encoding fails, the original bytes are returned although they exceed the edge.
  if (!bytes.isEmpty()) return bytes;
  return std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<QByteArray>> shrinkImage(platform_bridge_io::HostMedia media, QByteArray bytes, QString path) {
  // The bytes and path aren't moved here, because the fallback below still needs them.
  std::optional<QByteArray> native = co_await platform_bridge_io::bridgeCompressPhoto(media, bytes, path);
  if (native && !native->isEmpty()) co_return native;
  QFuture<std::optional<QByteArray>> work =
      QtConcurrent::run([bytes = std::move(bytes), path = std::move(path)] { return shrinkHere(bytes, path); });
  auto shrunk = co_await work;
  co_return shrunk;
}

QCoro::Task<std::optional<TrimmedClip>> fitVideo(platform_bridge_io::HostMedia media, QByteArray bytes, QString path, qint64 seconds) {
  auto fitted = co_await media_export_io::fitVideo(media, std::move(bytes), std::move(path), seconds);
  co_return fitted;
}

QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> videoFrame(platform_bridge_io::HostMedia media, QByteArray bytes, QString path) {
  auto frame = co_await platform_bridge::grabVideoFrame(media, std::move(bytes), std::move(path));
  co_return frame;
}

QCoro::Task<QSize> imageSize(QByteArray bytes) {
  QFuture<QSize> work = QtConcurrent::run([bytes = std::move(bytes)] {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Decodes the whole frame rather than reading the header, so a picture with a valid header but
    // unreadable data can still give (0, 0).
    const QImage first = reader.read();
    return first.isNull() ? QSize(0, 0) : first.size();
  });
  const QSize size = co_await work;
  co_return size;
}

}  // namespace media_work

#include "media/media_work.h"

#include <utility>
#include <algorithm>

#include <QBuffer>
#include <QFuture>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "core/platform_bridge.h"

namespace media_work {
namespace {

constexpr int kEdge = 1600;

VideoFitter& fitterSlot() {
  static VideoFitter fitter;
  return fitter;
}

// Decodes and, when larger than the edge, scales and PNG-encodes; on a worker.
std::optional<QByteArray> shrinkHere(const QByteArray& bytes, const QString& path) {
  QImage image;
  if (!bytes.isEmpty()) {
    image.loadFromData(bytes);
  } else if (!path.isEmpty()) {
    image.load(path);
  }
  if (image.isNull()) return std::nullopt;
  if (std::max(image.width(), image.height()) <= kEdge) {
    if (!bytes.isEmpty()) return bytes;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return out;
  }
  const QImage scaled = image.scaled(kEdge, kEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  if (!scaled.save(&buffer, "PNG")) return std::nullopt;
  return out;
}

}  // namespace

QCoro::Task<std::optional<QByteArray>> shrinkImage(QByteArray bytes, QString path) {
  std::optional<QByteArray> native = co_await platform_bridge_io::bridgeCompressPhoto(bytes, path);
  if (native && !native->isEmpty()) co_return native;
  QFuture<std::optional<QByteArray>> work =
      QtConcurrent::run([bytes = std::move(bytes), path = std::move(path)] { return shrinkHere(bytes, path); });
  auto shrunk = co_await work;
  co_return shrunk;
}

void setVideoFitter(VideoFitter fitter) { fitterSlot() = std::move(fitter); }

QCoro::Task<std::optional<TrimmedClip>> fitVideo(QByteArray bytes, QString path, qint64 seconds) {
  const VideoFitter fitter = fitterSlot();
  if (!fitter) co_return std::nullopt;
  auto fitted = co_await fitter(std::move(bytes), std::move(path), seconds);
  co_return fitted;
}

QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> videoFrame(QByteArray bytes, QString path) {
  auto frame = co_await platform_bridge::grabVideoFrame(std::move(bytes), std::move(path));
  co_return frame;
}

QCoro::Task<QSize> imageSize(QByteArray bytes) {
  QFuture<QSize> work = QtConcurrent::run([bytes = std::move(bytes)] {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QImage first = reader.read();
    return first.isNull() ? QSize(0, 0) : first.size();
  });
  const QSize size = co_await work;
  co_return size;
}

}  // namespace media_work

#include "qv_media_export.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <QThreadPool>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "qv_image.h"
#include "qv_video.h"

namespace {

// Runs `work` on the shared pool and hands its value back to the UI thread,
// where the call is answered.
template <typename Work>
void offThread(engine::SharedMethodResult result, Work work) {
  QThreadPool::globalInstance()->start([result = std::move(result), work = std::move(work)]() mutable {
    engine::EncodableValue value = work();
    QMetaObject::invokeMethod(
        qApp, [result = std::move(result), value = std::move(value)] { result->success(value); },
        Qt::QueuedConnection);
  });
}

}  // namespace

void QVMediaExport::compressImage(const QString& path, const std::optional<QByteArray>& data, std::int64_t maxEdge,
                                  double quality, engine::SharedMethodResult result) {
  const int edge = static_cast<int>(std::clamp<std::int64_t>(maxEdge, 1, std::numeric_limits<int>::max()));
  const double q = std::min(std::max(quality, 0.4), 0.95);
  offThread(std::move(result), [path, data, edge, q]() -> engine::EncodableValue {
    QByteArray input;
    if (data && !data->isEmpty()) {
      input = *data;
    } else {
      if (path.isEmpty()) return {};
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) return {};
      input = file.readAll();
    }
    const QImage image = QVImage::decode(input, edge);
    if (image.isNull()) return {};
    const std::optional<QByteArray> jpeg = QVImage::jpeg(image, q);
    return jpeg ? *jpeg : input;
  });
}

void QVMediaExport::readQr(const QByteArray& data, engine::SharedMethodResult result) {
  offThread(std::move(result), [data]() -> engine::EncodableValue {
    engine::EncodableList texts;
    QImage image;
    if (!image.loadFromData(data)) return texts;
    image = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(image.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    for (const ZXing::Result& found : ZXing::ReadBarcodes(view, hints)) {
      if (!found.isValid()) continue;
      const std::string text = found.text();
      if (!text.empty()) texts.emplace_back(text);
    }
    return texts;
  });
}

void QVMediaExport::videoFrame(const QString& url, const std::optional<QByteArray>& bytes,
                               engine::SharedMethodResult result) {
  offThread(std::move(result), [url, bytes]() -> engine::EncodableValue {
    qv_video::Source source;
    QString temporary;
    if (bytes && !bytes->isEmpty()) {
      temporary = QDir(QDir::tempPath())
                      .filePath(QStringLiteral("qv-frame-") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                QStringLiteral(".mp4"));
      QFile file(temporary);
      if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return {};
      file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      const bool written = file.write(*bytes) == bytes->size();
      file.close();
      if (!written) {
        QFile::remove(temporary);
        return {};
      }
      source.location = temporary;
    } else if (url.startsWith(QLatin1String("http"))) {
      source = {url, true};
    } else {
      source.location = url;
    }
    QImage frame = qv_video::frameAt(source, 0.1, 720);
    if (frame.isNull()) frame = qv_video::frameAt(source, 0, 720);
    if (!temporary.isEmpty()) QFile::remove(temporary);
    if (frame.isNull()) return {};
    const std::optional<QByteArray> jpeg = QVImage::jpeg(frame, 0.8);
    if (!jpeg) return {};
    return engine::encodableMap({{"bytes", *jpeg}, {"width", frame.width()}, {"height", frame.height()}});
  });
}

void QVMediaExport::thumbs(const QString& path, std::int64_t count, engine::SharedMethodResult result) {
  const std::int64_t frames = std::clamp<std::int64_t>(count, 1, kMostThumbs);
  offThread(std::move(result), [path, frames]() -> engine::EncodableValue {
    engine::EncodableList list;
    const qv_video::Source source{path, false};
    const double length = std::max(0.0, qv_video::duration(source));
    std::vector<double> times;
    for (std::int64_t i = 0; i < frames; ++i)
      times.push_back(frames >= 2 ? static_cast<double>(i) * length / static_cast<double>(frames - 1) : 0.0);
    for (const QImage& frame : qv_video::framesAt(source, times, 96)) {
      if (frame.isNull()) continue;
      if (const std::optional<QByteArray> jpeg = QVImage::jpeg(frame, 0.55)) list.emplace_back(*jpeg);
    }
    return list;
  });
}

void QVMediaExport::videoSeconds(const QString& path, engine::SharedMethodResult result) {
  offThread(std::move(result), [path]() -> engine::EncodableValue {
    const double length = qv_video::duration({path, false});
    if (!std::isfinite(length) || length <= 0) return 0;
    return engine::EncodableValue::integer(std::llround(length));
  });
}

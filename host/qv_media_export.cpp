#include "qv_media_export.h"

#include <algorithm>
#include <limits>

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "qv_image.h"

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

/*
 * Decodes pictures at a bounded size and encodes them as JPEG. Both decode forms meet in the
 * device one, which reads the size from the header first so that a large picture can be shrunk
 * while it is read.
 */
#include "qv_image.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

QImage QVImage::decode(const QByteArray& data, int maxEdge) {
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  return decode(buffer, maxEdge);
}

QImage QVImage::decode(QIODevice& device, int maxEdge) {
  QImageReader reader(&device);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  // An unknown size is -1 by -1, so it ends at the next check as a null image.
  const int longest = std::max(size.width(), size.height());
  if (longest <= 0) return {};
  if (maxEdge > 0 && maxEdge < longest) {
    // The longest edge is the same before and after turning upright, so the
    // scale can be chosen on the stored size.
    const double scale = static_cast<double>(maxEdge) / longest;
    // A 4000 x 3000 picture with maxEdge 720 gives scale 0.18 and 720 x 540. For 5000 x 2 the
    // short side rounds to 0 and is raised to 1, as an empty size would not scale.
    const QSize scaled(std::max(1, static_cast<int>(std::lround(size.width() * scale))),
                       std::max(1, static_cast<int>(std::lround(size.height() * scale))));
    reader.setScaledSize(scaled);
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  return image;
}

std::optional<QByteArray> QVImage::jpeg(const QImage& image, double quality) {
  if (image.isNull()) return std::nullopt;
  QImage flat = image;
  // JPEG has no alpha channel, so the picture is painted over white first.
  if (image.hasAlphaChannel()) {
    flat = QImage(image.size(), QImage::Format_RGB32);
    flat.setColorSpace(image.colorSpace());
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(QPoint(0, 0), image);
  }
  QByteArray out;
  QBuffer buffer(&out);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
  if (!writer.write(flat)) return std::nullopt;
  return out;
}

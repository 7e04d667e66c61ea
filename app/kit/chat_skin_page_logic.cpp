/*
 * Computes where swatches and wallpaper tiles go, and turns a picked picture into the bytes to
 * store. The layout functions depend only on their arguments and return positions or sizes in the
 * caller's units. keptPicture goes from bytes or path through a full decode to either the
 * untouched bytes or a smaller re-encoded copy; a failed read, decode or write yields nullopt.
 */
#include "kit/chat_skin_page_logic.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace chat_skin_page_logic {

SwatchLayout swatchLayout(double width, int count) {
  SwatchLayout out;
  if (count <= 0) return out;
  if (width >= count * kSwatchSlot) {
    // The last swatch ends flush with the right edge: 5 swatches over 300 step by (300 - 36) / 4 =
    // 66, so the last spans 264 to 300. A single swatch takes step 0, which avoids dividing by
    // zero.
    const double step = count > 1 ? (width - kSwatch) / (count - 1) : 0;
    for (int i = 0; i < count; ++i) out.at.append(QPointF(i * step, 0));
    out.height = kSwatch;
    return out;
  }
  const double pitch = kSwatch + kSwatchSpacing;
  // A line of n swatches needs n * 46 - 10, hence the spacing added to the width: 130 gives 140 /
  // 46, so 3 per line. The minimum of 1 keeps the modulo and divisions below valid.
  const int perLine = std::max(1, static_cast<int>(std::floor((width + kSwatchSpacing) / pitch)));
  for (int i = 0; i < count; ++i) out.at.append(QPointF((i % perLine) * pitch, (i / perLine) * pitch));
  const int lines = (count + perLine - 1) / perLine;
  out.height = lines * kSwatch + (lines - 1) * kSwatchSpacing;
  return out;
}

int gridColumns(double width) {
  const double n = std::floor(width / 130);
  // Clamping happens before the cast, and a non-finite width falls back to 3, because converting
  // such a double to int is undefined.
  return static_cast<int>(std::clamp(std::isfinite(n) ? n : 3.0, 3.0, 6.0));
}

QPointF TileGrid::at(int index) const {
  return QPointF((index % columns) * (tile.width() + kTileGap), (index / columns) * (tile.height() + kTileGap));
}

TileGrid tileGrid(double width, int count) {
  TileGrid g;
  g.columns = gridColumns(width);
  const double w = std::max(0.0, (width - (g.columns - 1) * kTileGap) / g.columns);
  g.tile = QSizeF(w, w / kTileAspect);
  const int rows = count > 0 ? (count + g.columns - 1) / g.columns : 0;
  g.height = rows > 0 ? rows * g.tile.height() + (rows - 1) * kTileGap : 0;
  return g;
}

bool differsFromDefault(const PavlorStyle& style) { return !(style == PavlorStyle{}); }

QString pictureExtension(const QString& name) {
  const QString lower = name.toLower();
  if (lower.endsWith(QLatin1String(".png"))) return QStringLiteral("png");
  if (lower.endsWith(QLatin1String(".webp"))) return QStringLiteral("webp");
  return QStringLiteral("jpg");
}

QString wallpaperPath(const QString& folder, const QString& name) {
  if (folder.isEmpty() || name.isEmpty()) return {};
  const QChar sep = folder.contains(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
  return folder + sep + name;
}

std::optional<QByteArray> keptPicture(const PickedFile& picked, const QString& extension) {
  QByteArray bytes = picked.bytes;
  if (bytes.isEmpty() && !picked.path.isEmpty()) {
    QFile file(picked.path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    bytes = file.readAll();
  }
  if (bytes.isEmpty()) return std::nullopt;

  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Orientation is applied only when the picture is redrawn; a picture kept
  // as it came keeps its orientation tag for the backdrop to apply.
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // Comes after the full decode, so bytes that are no picture are not returned. A side of exactly
  // 2400 still fits; 4800 x 1200 becomes 2400 x 600 below.
  if (image.width() <= kPictureMax && image.height() <= kPictureMax) return bytes;

  image = image.scaled(kPictureMax, kPictureMax, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  const QByteArray format = extension == QLatin1String("png")    ? QByteArrayLiteral("png")
                            : extension == QLatin1String("webp") ? QByteArrayLiteral("webp")
                                                                 : QByteArrayLiteral("jpg");
  // JPEG stores no alpha channel, so it is dropped before writing.
  if (format == "jpg" && image.hasAlphaChannel()) image = image.convertToFormat(QImage::Format_RGB32);
  QByteArray out;
  QBuffer sink(&out);
  sink.open(QIODevice::WriteOnly);
  QImageWriter writer(&sink, format);
  writer.setQuality(kPictureQuality);
  if (!writer.write(image) || out.isEmpty()) return std::nullopt;
  return out;
}

}  // namespace chat_skin_page_logic

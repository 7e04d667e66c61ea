/*
 * Estimates the size of a video after compression from its source size and length, and words sizes
 * for the quality choices; estimates and known sizes go through the same formatter.
 */
#include "media/video_size.h"

#include <algorithm>
#include <cmath>

#include "kit/l10n.h"

using l10n::L;

namespace video_size {

qint64 estimateVideoBytes(qint64 bytes, const QString& quality, double seconds) {
  if (quality == u"original") return std::max<qint64>(bytes, 1024);
  const bool high = quality == u"high";
  const bool medium = quality == u"medium";
  const double rate = high ? 0.5 : medium ? 0.22 : 0.1;
  const double factor = high ? 0.72 : medium ? 0.4 : 0.18;
  // std::clamp would let NaN through, so a length that is not finite counts as the shortest.
  const double s = std::isfinite(seconds) ? std::clamp(seconds, 0.4, 3600.0) : 0.4;
  const qint64 cap = std::llround(s * rate * 1024 * 1024);
  // At "high", 10 s are capped at 5 MiB, so a 20 MiB source, scaled to 14.4 MiB, is estimated at 5
  // MiB.
  const qint64 estimate = bytes < 1 ? cap : std::min(std::llround(static_cast<double>(bytes) * factor), cap);
  return std::max<qint64>(estimate, 1024);
}

QString formatMediaSize(qint64 bytes) {
  if (bytes < 1) return {};
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < 1024 * 1024) return QString::number(std::llround(static_cast<double>(bytes) / 1024)) + QStringLiteral(" KB");
  const double x = static_cast<double>(bytes) / (1024.0 * 1024.0);
  if (x < 10) return QString::number(x, 'f', 1) + QStringLiteral(" MB");
  return QString::number(std::llround(x)) + QStringLiteral(" MB");
}

QString estimateVideoSize(qint64 bytes, const QString& quality, double seconds) {
  if (quality == u"original") {
    const QString size = formatMediaSize(bytes);
    return size.isEmpty() ? L(QStringLiteral("原画质")) : size;
  }
  return L(QStringLiteral("约 %s"), formatMediaSize(estimateVideoBytes(bytes, quality, seconds)));
}

}  // namespace video_size

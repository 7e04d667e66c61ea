/*
 * Derives a file's extension, kind and size label for display, and fetches media whole into
 * memory. The kind rests on the extension in the name alone, not on the content. Nothing here
 * reports an error: an unusable name, size or download gives an empty result.
 */
#include <array>
#include <chrono>

#include "core/endpoints.h"
#include "core/net_client.h"
#include "media/files.h"

namespace files {

// "Archive.TAR.GZ" gives "gz". A name without a dot, one ending in a dot, or more than five
// characters after the last dot gives an empty string.
QString fileExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {};
  const QString extension = name.mid(dot + 1).toLower();
  if (extension.isEmpty() || extension.size() > 5) return {};
  return extension;
}

QString viewableKind(const QString& name) {
  static constexpr std::array<const char*, 7> kImages{"jpg", "jpeg", "png", "gif", "webp", "heic", "bmp"};
  static constexpr std::array<const char*, 4> kVideos{"mp4", "mov", "m4v", "webm"};
  const QString extension = fileExtension(name);
  if (extension.isEmpty()) return {};
  for (const char* image : kImages) {
    if (extension == QLatin1String(image)) return QStringLiteral("image");
  }
  for (const char* video : kVideos) {
    if (extension == QLatin1String(video)) return QStringLiteral("video");
  }
  return {};
}

QString fileSizeLabel(qint64 bytes) {
  if (bytes < 1) return {};
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  static constexpr std::array<const char*, 3> kUnits{" KB", " MB", " GB"};
  double value = double(bytes);
  // Sizes below 1024 have returned already, so the loop runs at least once and `unit` ends as a
  // valid index: 1536 gives "1.5 KB". It stops at GB, whatever the size.
  int unit = -1;
  while (value >= 1024 && unit < 2) {
    value /= 1024;
    ++unit;
  }
  const QString number = value < 100 ? QString::number(value, 'f', 1) : QString::number(value, 'f', 0);
  return number + QLatin1String(kUnits[unit]);
}

QCoro::Task<std::optional<QByteArray>> fetchMediaBytes(NetLine line, QString url, ScopeToken scope) {
  if (url.isEmpty()) co_return std::nullopt;
  try {
    net_client::HttpRequest request;
    request.url = QUrl(line.endpoints().media(url));
    request.scope = scope;
    request.maxBody = kFetchedMediaCap;
    const net_client::HttpResponse answer =
        co_await line.http().send(std::move(request), std::chrono::seconds(45));
    if (answer.status < 200 || answer.status > 299 || answer.body.isEmpty()) co_return std::nullopt;
    co_return answer.body;
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace files

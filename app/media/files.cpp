#include "media/files.h"

#include <QFile>
#include <QFileInfo>

#include "core/platform_bridge_io.h"
#include "kit/l10n.h"

namespace files {
namespace {

Chooser& chooserSlot() {
  static Chooser instance;
  return instance;
}

// The file's content when it is small enough to travel in memory.
void fill(PickedFile& picked, const QString& path, qint64 length) {
  picked.size = length;
  if (length > kInMemoryBytes) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  picked.bytes = file.readAll();
  picked.size = picked.bytes.size();
}

}  // namespace

QString mimeOf(const QString& name) {
  const QString n = name.toLower();
  if (n.endsWith(QLatin1String(".png"))) return QStringLiteral("image/png");
  if (n.endsWith(QLatin1String(".gif"))) return QStringLiteral("image/gif");
  if (n.endsWith(QLatin1String(".webp"))) return QStringLiteral("image/webp");
  for (const char* e : {".mp4", ".mov", ".m4v"}) {
    if (n.endsWith(QLatin1String(e))) return QStringLiteral("video/mp4");
  }
  for (const char* e : {".m4a", ".aac"}) {
    if (n.endsWith(QLatin1String(e))) return QStringLiteral("audio/mp4");
  }
  for (const char* e : {".jpg", ".jpeg", ".heic"}) {
    if (n.endsWith(QLatin1String(e))) return QStringLiteral("image/jpeg");
  }
  return QStringLiteral("application/octet-stream");
}

ChooserKind chooserKindOf(const QString& kind) {
  if (kind == QLatin1String("camera")) return ChooserKind::photo;
  if (kind == QLatin1String("camera-video")) return ChooserKind::video;
  if (kind.contains(QLatin1String("image")) && kind.contains(QLatin1String("video"))) return ChooserKind::media;
  if (kind.startsWith(QLatin1String("image"))) return ChooserKind::image;
  return ChooserKind::any;
}

void setChooser(Chooser chooser) { chooserSlot() = std::move(chooser); }
const Chooser& chooser() { return chooserSlot(); }

QCoro::Task<qint64> videoSeconds(QString path, QString type, QString name) {
  const QString lower = name.toLower();
  const bool video = type.startsWith(QLatin1String("video")) || lower.endsWith(QLatin1String(".mp4")) ||
                     lower.endsWith(QLatin1String(".mov")) || lower.endsWith(QLatin1String(".m4v"));
  if (!video) co_return 0;
  engine::EncodableMap args;
  args.emplace_back(engine::EncodableValue("path"), engine::EncodableValue(path));
  const engine::MethodResponse r =
      co_await platform_bridge_io::invokeMedia("videoSeconds", engine::EncodableValue(std::move(args)));
  if (r.ok() && r.value.isInteger()) co_return r.value.asInteger();
  co_return 0;
}

QCoro::Task<std::optional<PickedFile>> fromMedia(QString path) {
  if (path.isEmpty()) co_return std::nullopt;
  const QFileInfo info(path);
  PickedFile picked;
  picked.name = info.fileName().isEmpty() ? QStringLiteral("media") : info.fileName();
  picked.type = mimeOf(picked.name);
  picked.path = path;
  picked.seconds = co_await videoSeconds(path, picked.type, picked.name);
  fill(picked, path, QFileInfo(path).size());
  co_return picked;
}

std::optional<PickedFile> fromPanel(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const QFileInfo info(path);
  const qint64 length = info.size();
  if (length > kMaxFileBytes) throw PickException(l10n::L(QStringLiteral("文件不能超过 1 GB")));
  PickedFile picked;
  picked.name = info.fileName().isEmpty() ? QStringLiteral("file") : info.fileName();
  picked.type = mimeOf(picked.name);
  picked.path = path;
  fill(picked, path, length);
  picked.size = length;
  return picked;
}

}  // namespace files

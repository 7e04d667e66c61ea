/*
 * Turns what the user picks into a PickedFile. A kind string becomes a ChooserKind, the chooser
 * answers with paths or an error text, and the path goes through fromPanel or fromMedia, which
 * name it, type it by its name and read it on a worker. Both share contentOf, so a large file
 * comes back with its size and path but no bytes. Cancelling yields no file, while a worded
 * chooser error or an unreadable file is thrown to whoever awaits the pick.
 */
#include "media/files.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "core/friendly_error.h"
#include "core/platform_bridge_io.h"
#include "kit/l10n.h"

namespace files {
namespace {

// What a worker learns of a picked file: its size and, when it is small
// enough to travel in memory, its content.
struct Content {
  qint64 size = 0;
  // Empty together with a size above kInMemoryBytes means that the content has to be read from the
  // path.
  QByteArray bytes;
  bool unreadable = false;
};

Content readContent(const QString& path) {
  Content content;
  content.size = QFileInfo(path).size();
  // The size alone decides here, so a large file is returned without being opened. A missing file
  // measures 0, passes this test and is reported as unreadable by the open below.
  if (content.size > kInMemoryBytes) return content;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    content.unreadable = true;
    return content;
  }
  // The one extra byte tells a file of exactly the limit from one that has grown past it: 25165824
  // bytes read is still kept, 25165825 is not.
  QByteArray bytes = file.read(kInMemoryBytes + 1);
  if (file.error() != QFileDevice::NoError) {
    content.unreadable = true;
  } else if (bytes.size() > kInMemoryBytes) {
    // It grew since it was measured: it is read from its path instead.
    content.size = std::max<qint64>(file.size(), bytes.size());
  } else {
    content.bytes = std::move(bytes);
    // The size is taken from the bytes really read, so both agree even if the file shrank after it
    // was measured.
    content.size = content.bytes.size();
  }
  return content;
}

// Picks the content up on a worker: a file of up to 24 MiB is no work for
// the UI thread.
QCoro::Task<Content> contentOf(QString path) {
  Content content = co_await QtConcurrent::run(readContent, path);
  // The worker only sets a flag; the exception is raised here, in the coroutine that the caller
  // awaits.
  if (content.unreadable) throw std::runtime_error("cannot read " + path.toStdString());
  co_return content;
}

// What a chooser's failure means: nothing picked ("" after wording), or a
// message to throw.
void raiseIfWorded(const QString& error) {
  // An error without wording returns normally, so callers must still test the error themselves
  // before they use the paths.
  if (error.isEmpty()) return;
  const QString text = friendly_error::friendlyError(error);
  if (!text.isEmpty()) throw PickException(text);
}

// The chooser is taken by value, which keeps it alive in this coroutine while the panel is open.
// Without one the answer is empty and reads like a cancelled panel.
QCoro::Task<Chosen> choose(Chooser chooser, ChooserKind kind, int max) {
  if (!chooser) co_return Chosen{};
  co_return co_await chooser(kind, max);
}

}  // namespace

// Judges by the end of the name alone, ignoring case, and never opens the file: "Clip.MOV" gives
// video/mp4, while "clip.mp4.zip" gives application/octet-stream.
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


QCoro::Task<qint64> videoSeconds(platform_bridge_io::HostMedia media, QString path, QString type, QString name) {
  const QString lower = name.toLower();
  const bool video = type.startsWith(QLatin1String("video")) || lower.endsWith(QLatin1String(".mp4")) ||
                     lower.endsWith(QLatin1String(".mov")) || lower.endsWith(QLatin1String(".m4v"));
  // Other files are answered without asking the host. For a video, a failed call or an answer that
  // is no integer also gives 0, so an unknown length does not stop the pick.
  if (!video) co_return 0;
  engine::EncodableMap args;
  args.emplace_back(engine::EncodableValue("path"), engine::EncodableValue(path));
  const engine::MethodResponse r =
      co_await platform_bridge_io::invokeMedia(media, "videoSeconds", engine::EncodableValue(std::move(args)));
  if (r.ok() && r.value.isInteger()) co_return r.value.asInteger();
  co_return 0;
}

QCoro::Task<std::optional<PickedFile>> fromMedia(platform_bridge_io::HostMedia media, QString path) {
  if (path.isEmpty()) co_return std::nullopt;
  const QFileInfo info(path);
  PickedFile picked;
  // The file name is empty when the path ends in a slash; the fixed name then stands in, and the
  // type is derived from it.
  picked.name = info.fileName().isEmpty() ? QStringLiteral("media") : info.fileName();
  picked.type = mimeOf(picked.name);
  picked.path = path;
  picked.seconds = co_await videoSeconds(media, path, picked.type, picked.name);
  const Content content = co_await contentOf(path);
  picked.bytes = content.bytes;
  picked.size = content.size;
  co_return picked;
}

QCoro::Task<std::optional<PickedFile>> fromPanel(QString path) {
  if (path.isEmpty()) co_return std::nullopt;
  const Content content = co_await contentOf(path);
  // Checked after contentOf at little cost, since a file this large was measured but not read.
  // Exactly 1 GiB still passes.
  if (content.size > kMaxFileBytes) throw PickException(l10n::L(QStringLiteral("文件不能超过 1 GB")));
  const QFileInfo info(path);
  PickedFile picked;
  picked.name = info.fileName().isEmpty() ? QStringLiteral("file") : info.fileName();
  picked.type = mimeOf(picked.name);
  picked.path = path;
  picked.bytes = content.bytes;
  picked.size = content.size;
  co_return picked;
}

// Uses its members again after the panel has closed, so the picker must outlive the task it
// returns.
QCoro::Task<std::optional<PickedFile>> PanelPicker::pickOne(QString kind) {
  const ChooserKind chooserKind = chooserKindOf(kind);
  const Chosen chosen = co_await choose(chooser_, chooserKind, 1);
  raiseIfWorded(chosen.error);
  // An error still present here had no wording, and it ends like a cancelled panel.
  if (!chosen.error.isEmpty() || chosen.paths.isEmpty()) co_return std::nullopt;
  if (chooserKind == ChooserKind::any) co_return co_await fromPanel(chosen.paths.first());
  co_return co_await fromMedia(media_, chosen.paths.first());
}

QCoro::Task<PickedFiles> PanelPicker::pickMany(int max) {
  // (No locals in blocks that suspend: GCC 12 destroys them twice.)
  PickedFiles result;
  std::optional<PickedFile> one;
  if (max <= 1) {
    // This kind maps to ChooserKind::media, so a single pick offers the same files as the path for
    // several.
    one = co_await pickOne(QStringLiteral("image/*,video/*"));
    if (one) result.files.append(*one);
    co_return result;
  }
  const Chosen chosen = co_await choose(chooser_, ChooserKind::media, max);
  raiseIfWorded(chosen.error);
  if (!chosen.error.isEmpty()) co_return result;
  // Files are read one after another, and one that cannot be read throws out of the loop, giving
  // up those already read.
  for (qsizetype i = 0; i < chosen.paths.size() && i < max; ++i) {
    one = co_await fromMedia(media_, chosen.paths[i]);
    if (one) result.files.append(*one);
  }
  // With max 9 and 12 chosen paths, the first 9 are read and 3 are reported here.
  result.more = chosen.paths.size() > max ? static_cast<int>(chosen.paths.size() - max) : 0;
  co_return result;
}

}  // namespace files

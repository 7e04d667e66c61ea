/*
 * Sends video work to the host over a channel and does the file work around it on worker threads,
 * so the awaiting thread is not held up by disk access. trimClip is the core: it asks for one
 * clip, turns a failed call into an exception and loads the resulting file. fitVideo calls it once
 * per quality until a clip is small enough, using writeScratch first when the video has no file,
 * since the host takes its source by path. Whoever receives a clip also takes over its file on
 * disk.
 */
#include "media/media_export_io.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "core/platform_bridge_io.h"
#include "media/files.h"
#include "media/video_size.h"

using engine::EncodableValue;
using engine::MethodResponse;

namespace media_export_io {
namespace {

// A missing value and one of another type both become "", so callers need to test only for empty
// text.
QString textOf(const EncodableValue* value) {
  if (!value || !value->isString()) return {};
  return value->asQString();
}

// The answer's "seconds": an integer, else its text read as one, else the
// span's length rounded (halves away from zero).
qint64 secondsOf(const EncodableValue* value, qint64 startMs, qint64 endMs) {
  if (value && value->isInteger()) return value->asInteger();
  if (value && value->isString()) {
    bool ok = false;
    const qint64 parsed = value->asQString().toLongLong(&ok);
    if (ok) return parsed;
  }
  // A span from 1000 to 3500 is 2.5 seconds and gives 3. A whole video asked for with 0 and 0
  // gives 0, which stands for an unknown length.
  return std::llround(static_cast<double>(endMs - startMs) / 1000.0);
}

// The host's clip as the application keeps it: read whole when small
// enough, else known by its length; none for a missing or empty file.
struct ClipFile {
  // The one sign of success: a large clip is usable although its bytes are empty.
  bool usable = false;
  QByteArray bytes;
  qint64 size = 0;
};

ClipFile readClip(const QString& path) {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isFile()) return {};
  if (info.size() < 1) {
    // An empty clip is of use to nobody and would only pile up.
    QFile::remove(path);
    return {};
  }
  ClipFile out;
  out.size = info.size();
  // Exactly the limit is still read into memory; beyond it only the size is reported and the path
  // leads to the data.
  if (out.size > files::kInMemoryBytes) {
    out.usable = true;
    return out;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  out.bytes = file.readAll();
  out.usable = !out.bytes.isEmpty();
  // Counts what was really read, so that size and bytes agree even if the file changed after the
  // first look.
  out.size = out.bytes.size();
  return out;
}

// Has to run before the answer's value is used. Every failure that is not the host's own error is
// reported as a missing service.
void check(const MethodResponse& r, const char* method) {
  if (r.ok()) return;
  if (r.kind == MethodResponse::Kind::Error) {
    throw MediaExportError(std::string(method) + ": " + r.errorCode + " " + r.errorMessage);
  }
  throw MediaExportError(std::string(method) + ": the host has no such service");
}

}  // namespace

QString scratchFolder() {
  // The folder sits next to the cache folder, not in it: a cache at "/a/media" gives
  // "/a/PavlorScratch".
  const QString folder = QFileInfo(platform_bridge_io::bridgeCacheDir()).absolutePath() + QStringLiteral("/PavlorScratch");
  if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create " + folder.toStdString());
  // Owner-only, whatever the umask made of it.
  ::chmod(QFile::encodeName(folder).constData(), 0700);
  return folder;
}

QCoro::Task<QString> writeScratch(QString prefix, QByteArray bytes) {
  QFuture<QString> work = QtConcurrent::run([prefix = std::move(prefix), bytes = std::move(bytes)]() -> QString {
    const QString folder = scratchFolder();
    // The clock gives milliseconds, so the number ends in 000 and each taken name moves it on by
    // one, for at most 100 tries.
    qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    for (int attempt = 0; attempt < 100; ++attempt, ++micros) {
      const QString path = folder + QLatin1Char('/') + prefix + QString::number(micros) + QStringLiteral(".mp4");
      const QByteArray name = QFile::encodeName(path);
      // With O_EXCL an existing name, even a symbolic link, fails with EEXIST and the loop tries
      // the next one; any other error ends the attempt at once.
      const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        throw std::runtime_error("cannot create " + path.toStdString());
      }
      const char* at = bytes.constData();
      qint64 left = bytes.size();
      bool ok = true;
      while (ok && left > 0) {
        // write may take only part of the data, hence the moving pointer. An interrupted call is
        // repeated, while a count of 0 is a failure, or the loop would never end.
        const ssize_t n = ::write(fd, at, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
          at += n;
          left -= n;
        }
      }
      ok = ok && ::fsync(fd) == 0;
      // close stands before ok in the condition so that the descriptor is released even when
      // writing or flushing has failed.
      ok = ::close(fd) == 0 && ok;
      if (!ok) {
        ::unlink(name.constData());
        throw std::runtime_error("cannot write " + path.toStdString());
      }
      return path;
    }
    throw std::runtime_error("no free scratch name");
  });
  QString path = co_await work;
  co_return path;
}

QCoro::Task<void> removeFiles(QStringList paths) {
  QFuture<void> work = QtConcurrent::run([paths = std::move(paths)] {
    for (const QString& path : paths) {
      if (!path.isEmpty() && QFileInfo(path).isFile()) QFile::remove(path);
    }
  });
  co_await work;
}

QCoro::Task<std::optional<qint64>> fileLength(QString path) {
  QFuture<std::optional<qint64>> work = QtConcurrent::run([path = std::move(path)]() -> std::optional<qint64> {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) return std::nullopt;
    return info.size();
  });
  std::optional<qint64> length = co_await work;
  co_return length;
}

QCoro::Task<std::optional<TrimmedClip>> trimClip(platform_bridge_io::HostMedia media, QString path, qint64 startMs,
                                                 qint64 endMs, QString quality, bool mute) {
  auto asking = platform_bridge_io::invokeMedia(
      media, "trim", engine::encodableMap({{"path", EncodableValue(path.toStdString())},
                                    {"startMs", EncodableValue::integer(startMs)},
                                    {"endMs", EncodableValue::integer(endMs)},
                                    {"mute", EncodableValue(mute)},
                                    {"quality", EncodableValue(quality.toStdString())}}));
  const MethodResponse r = co_await std::move(asking);
  check(r, "trim");
  // An answer that is no map leaves this null and the path empty, so the function returns before
  // the later lookups use the pointer.
  const EncodableValue* answer = r.value.isMap() ? &r.value : nullptr;
  const QString clipPath = textOf(answer ? answer->find("path") : nullptr);
  if (clipPath.isEmpty()) co_return std::nullopt;
  QFuture<ClipFile> reading = QtConcurrent::run(readClip, clipPath);
  const ClipFile file = co_await reading;
  if (!file.usable) co_return std::nullopt;
  TrimmedClip clip;
  clip.bytes = file.bytes;
  clip.size = file.size;
  clip.path = clipPath;
  clip.seconds = secondsOf(answer->find("seconds"), startMs, endMs);
  const QString mime = textOf(answer->find("mime"));
  const QString name = textOf(answer->find("name"));
  // Without a text from the host the defaults of TrimmedClip stay in place.
  if (!mime.isEmpty()) clip.mime = mime;
  if (!name.isEmpty()) clip.name = name;
  // Sound and quality are those asked for, not read from the answer; takeTrim copies them into the
  // draft.
  clip.mute = mute;
  clip.quality = quality;
  co_return clip;
}

QCoro::Task<QList<QByteArray>> videoThumbs(platform_bridge_io::HostMedia media, QString path) {
  auto asking = platform_bridge_io::invokeMedia(
      media, "videoThumbs", engine::encodableMap({{"path", EncodableValue(path.toStdString())},
                                           {"count", EncodableValue::integer(kThumbCount)}}));
  const MethodResponse r = co_await std::move(asking);
  QList<QByteArray> out;
  // No check here: a failed call means no thumbnails, not an exception.
  if (!r.ok() || !r.value.isList()) co_return out;
  for (const EncodableValue& item : r.value.asList()) {
    if (item.isBytes()) {
      out << item.asQByteArray();
      continue;
    }
    if (!item.isList()) continue;
    QByteArray bytes;
    bool ok = true;
    // A picture may also come as a list of integers, one per byte. A single element of another
    // type drops that picture, but the others are kept.
    for (const EncodableValue& b : item.asList()) {
      if (!b.isInteger()) {
        ok = false;
        break;
      }
      bytes.append(static_cast<char>(static_cast<quint8>(b.asInteger())));
    }
    if (ok) out << bytes;
  }
  co_return out;
}

QCoro::Task<std::optional<TrimmedClip>> fitVideo(platform_bridge_io::HostMedia media, QByteArray bytes, QString path,
                                                 qint64 seconds) {
  QString source;
  QString scratch;
  qint64 size = 0;
  if (!path.isEmpty()) {
    const std::optional<qint64> length = co_await fileLength(path);
    if (length) {
      source = path;
      size = *length;
    }
  }
  if (source.isEmpty()) {
    if (bytes.isEmpty()) co_return std::nullopt;
    // The size has to be taken before the bytes are moved away in the next statement.
    size = bytes.size();
    scratch = co_await writeScratch(QStringLiteral("qv-fit-"), std::move(bytes));
    source = scratch;
  }
  std::optional<TrimmedClip> answer;
  try {
    for (const char* key : {"high", "medium", "low"}) {
      const QString quality = QString::fromLatin1(key);
      // The estimate only saves pointless encodes. "low" is tried whatever it says, being the last
      // chance, and with an unknown length no quality is skipped.
      if (quality != u"low" && seconds > 0 &&
          video_size::estimateVideoBytes(size, quality, static_cast<double>(seconds)) > kSendLimit) {
        continue;
      }
      std::optional<TrimmedClip> clip;
      try {
        clip = co_await trimClip(media, source, 0, 0, quality, false);
      } catch (const std::exception&) {
        // One quality failing is a reason to try the next.
      }
      if (!clip) continue;
      const qint64 length = clip->length();
      // The limit itself is allowed: 100,000,000 bytes are the answer, one byte more deletes the
      // clip and moves on to the next quality.
      if (length >= 1 && length <= kSendLimit) {
        answer = std::move(clip);
        break;
      }
      // Each rejected clip is a whole re-encode on disk.
      co_await removeFiles({clip->path});
    }
  } catch (...) {
    // A handler cannot co_await removeFiles, so the file is deleted directly on the current thread
    // before the exception goes on.
    if (!scratch.isEmpty()) QFile::remove(scratch);
    throw;
  }
  if (!scratch.isEmpty()) co_await removeFiles({scratch});
  co_return answer;
}

}  // namespace media_export_io

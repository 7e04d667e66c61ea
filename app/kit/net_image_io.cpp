/*
 * Serves pictures from web addresses out of a disk folder, going to the network when the folder
 * has no usable copy. A URL first passes through media(), and the rewritten address names the
 * file. From there loadImage and netBytesOf both read the disk, fetch on a miss and save the reply
 * in the background, the first returning a decoded picture and the second raw bytes. File access
 * and decoding run on worker threads that get copies of what they need. The shared State has no
 * lock, so the coroutines and setters belong on the application's main thread, where the save
 * continuation also runs.
 */
#include "kit/net_image_io.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPromise>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "core/clock.h"
#include "core/endpoints.h"
#include "core/net_client.h"
#include "core/net_line.h"
#include "core/platform_bridge_io.h"
#include "core/ports/url_opener.h"

namespace net_image_io {

NetImageLoadError::NetImageLoadError(int status, QString url)
    : std::runtime_error("network image load failed"), status_(status), url_(std::move(url)) {}

QImage decodeSized(const QByteArray& bytes, int width) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  if (width > 0) {
    // The size comes from the picture's header before any pixels are decoded. When the format
    // cannot tell it, the picture is read at its stored size.
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0) {
      // Keeps the proportions: 4000x3000 at width 400 gives 400x300. The product is 64-bit so that
      // large sides cannot overflow, and a very flat picture such as 3000x1 at width 100 still
      // gets a height of 1 instead of 0.
      reader.setScaledSize(QSize(width, std::max(1, static_cast<int>(qint64(size.height()) * width / size.width()))));
    }
  }
  return reader.read();
}


namespace {

constexpr qint64 kTrimAbove = 419'430'400;  // 400 MiB
// Lower than the starting mark, so one trim leaves about 80 MiB of room before the next is due.
constexpr qint64 kTrimTo = 335'544'320;     // 320 MiB
constexpr qint64 kPartAgeMs = 3'600'000;
constexpr qint64 kTouchAgeMs = 86'400'000;
constexpr int kTimeoutMs = 45'000;

struct State {
  QString folder;
  QString folderOverride;
  Fetch fetch;
  std::function<QString(const QString&)> rewrite;
  std::optional<NetLine> line;
  // Stays true after the timer has fired; only install() clears it, which limits trims to one per
  // install.
  bool trimScheduled = false;
  TimerHandle trimTimer;
  // Keyed by the URL as the caller gave it, before media() rewrites it.
  QHash<QString, QFuture<QByteArray>> bytesInFlight;
};

State& state() {
  static State s;
  return s;
}

// The installed client, without extra headers.
QCoro::Task<FetchReply> defaultFetch(QString url, int timeoutMs) {
  // A copy in the coroutine's frame, so an install() during the wait does not replace the line
  // this request is using.
  const std::optional<NetLine> line = state().line;
  if (!line) throw NetImageLoadError(0, url);
  net_client::HttpRequest request;
  request.method = "GET";
  request.url = QUrl(url);
  // A picture is no service answer: shared originals run to tens of
  // megabytes, and this still keeps a broken server from sending endlessly.
  request.maxBody = 64 * 1024 * 1024;
  QCoro::Task<net_client::HttpResponse> sending =
      line->http().send(std::move(request), std::chrono::milliseconds(timeoutMs));
  const net_client::HttpResponse response = co_await std::move(sending);
  co_return FetchReply{response.status, response.body};
}

// An explicit rewrite wins over the installed line's endpoints; with neither, the URL passes
// unchanged.
QString media(const QString& url) {
  const State& s = state();
  if (s.rewrite) return s.rewrite(url);
  return s.line ? s.line->endpoints().media(url) : url;
}

// An empty path stands for "no cache folder": readDisk then reports a miss and save does nothing.
QString filePath(const QString& u) {
  const QString dir = folder();
  return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + diskImageName(u);
}

// The modification time serves as the last-used mark that trimDiskImages sorts by. It is renewed
// only when over a day old, which spares a disk write on each showing.
void touch(const QString& path) {
  (void)QtConcurrent::run([path] {
    QFile f(path);
    const QDateTime modified = QFileInfo(path).lastModified();
    // ReadWrite opens the file without truncating it. It could also create a missing one, but a
    // missing file has no valid modification time and stops at the first test.
    if (modified.isValid() && modified.msecsTo(QDateTime::currentDateTimeUtc()) > kTouchAgeMs && f.open(QIODevice::ReadWrite)) {
      f.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    }
  });
}

void scheduleTrim() {
  State& s = state();
  if (s.trimScheduled || !s.line) return;
  const QString dir = folder();
  if (dir.isEmpty()) return;  // an empty name would be the working folder
  s.trimScheduled = true;
  TimerSource& timers = s.line->timers();
  // The handle stays in State so that install() can cancel the wait. The clock is read when the
  // timer fires, and only the deleting goes to a worker.
  s.trimTimer = timers.singleShot(std::chrono::seconds(20), [dir, &timers] {
    const qint64 now = timers.nowMs();
    (void)QtConcurrent::run([dir, now] { trimDiskImages(dir, now); });
  });
}

// Readers see either the old file or the complete new one, because the bytes go to a temporary
// name first. The random number keeps two writers of the same picture off each other's temporary,
// and the generator is per thread so it needs no lock.
bool writeWhole(const QString& path, const QByteArray& bytes) {
  static thread_local std::mt19937 random{std::random_device{}()};
  const int salt = std::uniform_int_distribution<int>(0, (1 << 30) - 1)(random);
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QString part = path + QLatin1Char('.') + QString::number(salt) + QStringLiteral(".part");
  QFile f(part);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // The flush brings out errors that buffered writing would otherwise hide until the file is
  // closed.
  if (f.write(bytes) != bytes.size() || !f.flush()) {
    f.close();
    return false;  // the trim removes what is left
  }
  f.close();
  std::error_code ec;
  // Replaces a file already at the target, which QFile::rename would refuse to do.
  std::filesystem::rename(part.toStdString(), path.toStdString(), ec);
  return !ec;
}

// Saves in the background; the first save that lands schedules the trim.
void save(const QString& path, const QByteArray& bytes) {
  if (path.isEmpty()) return;
  auto future = QtConcurrent::run([path, bytes] { return writeWhole(path, bytes); });
  // The continuation is bound to qApp because scheduleTrim reads and changes State, which worker
  // threads must not touch.
  future.then(qApp, [](bool ok) {
    if (ok) scheduleTrim();
  });
}

struct Disk {
  QString path;
  QByteArray bytes;
  // Tells an empty file that was read properly from one that is missing or failed to read;
  // loadImage treats the two differently.
  bool readable = false;
};

QCoro::Task<Disk> readDisk(QString u) {
  Disk d;
  d.path = filePath(u);
  if (d.path.isEmpty()) co_return d;
  // The future is a named local: temporaries inside a co_await expression
  // are mishandled by GCC 12.
  const QString path = d.path;
  QFuture<Disk> future = QtConcurrent::run([path] {
    Disk r;
    r.path = path;
    QFile f(path);
    if (f.exists() && f.open(QIODevice::ReadOnly)) {
      r.bytes = f.readAll();
      // Checked after reading, since readAll returns what it got so far when an error cuts it
      // short.
      r.readable = f.error() == QFileDevice::NoError;
    }
    return r;
  });
  Disk read = co_await future;
  co_return read;
}

QCoro::Task<QByteArray> fetchBytes(QString url) {
  const QString u = media(url);
  if (!UrlOpener::isWebAddress(u)) throw NetImageLoadError(0, u);
  Disk disk = co_await readDisk(u);
  // The bytes are returned without a check that they hold a picture; only loadImage decodes them.
  if (disk.readable && !disk.bytes.isEmpty()) co_return disk.bytes;
  // A copy, so that setFetch during the wait does not destroy the function whose coroutine is
  // still running.
  const Fetch fetch = state().fetch ? state().fetch : Fetch(defaultFetch);
  QCoro::Task<FetchReply> fetching = fetch(u, kTimeoutMs);
  const FetchReply reply = co_await std::move(fetching);
  // An empty body counts as a failure even with status 200, and the error then carries that 200.
  if (reply.status != 200 || reply.body.isEmpty()) throw NetImageLoadError(reply.status, u);
  save(disk.path, reply.body);
  co_return reply.body;
}

}  // namespace

QString folder() {
  State& s = state();
  if (!s.folderOverride.isEmpty()) return s.folderOverride;
  if (s.folder.isEmpty()) {
    // Inside the platform layer's media cache folder; asked again next
    // time when that cannot be made.
    try {
      s.folder = platform_bridge_io::bridgeCacheDir() + QStringLiteral("/images");
    } catch (const std::exception&) {
      return {};
    }
  }
  return s.folder;
}

void setFolderForTests(const QString& dir) { state().folderOverride = dir; }
void setFetch(Fetch fetch) { state().fetch = std::move(fetch); }
void setMediaRewrite(std::function<QString(const QString&)> rewrite) { state().rewrite = std::move(rewrite); }

void install(std::optional<NetLine> line) {
  State& s = state();
  // The pending timer belongs to the previous line's timers, and its callback refers to them, so
  // it is cancelled before that line is let go.
  s.trimTimer.cancel();
  s.trimScheduled = false;
  s.line = line;
}

QString hashName(const QString& text) {
  quint64 h = 0xcbf29ce484222325ULL;
  for (QChar ch : text) {
    h ^= ch.unicode();
    h *= 0x100000001b3ULL;
  }
  // The top bit decides the sign: 0xfffffffffffffff0 is -16 and becomes "n10", while 0x10 becomes
  // "10".
  const auto value = static_cast<qint64>(h);
  if (value < 0) {
    // The magnitude of a negative value; the most negative one stays exact
    // as an unsigned number.
    const quint64 magnitude = ~h + 1;
    return QStringLiteral("n") + QString::number(magnitude, 16);
  }
  return QString::number(value, 16);
}

// The readable tail leaves out scheme and host, but the hash covers the whole address, so the same
// path on two hosts gets two files. Any change to this naming makes the files already saved
// unreachable.
QString diskImageName(const QString& u) {
  QString tail = u;
  const QUrl url(u, QUrl::StrictMode);
  if (url.isValid()) {
    tail = url.path(QUrl::FullyEncoded);
    if (url.hasQuery()) tail += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
  }
  // For example "/a%20b.png?w=2" becomes "_a_20b.png_w_2".
  for (QChar& ch : tail) {
    const char16_t c = ch.unicode();
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) ch = QLatin1Char('_');
  }
  // Keeps the end, where a file extension usually is. With at most 17 characters of hash and the
  // dash, a name never exceeds 138 characters.
  if (tail.size() > 120) tail = tail.right(100);
  return hashName(u) + QLatin1Char('-') + tail;
}

// The first caller starts a detached coroutine and later ones find its future in the hash. The
// detached lambda takes its values as parameters, which are copied into the coroutine frame,
// because captures would die with the temporary lambda.
QCoro::Task<QByteArray> netBytesOf(QString url) {
  State& s = state();
  auto it = s.bytesInFlight.find(url);
  if (it == s.bytesInFlight.end()) {
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    s.bytesInFlight.insert(url, promise->future());
    // Runs detached; every caller awaits the shared future.
    [](QString url, std::shared_ptr<QPromise<QByteArray>> promise) -> QCoro::Task<void> {
      try {
        QByteArray bytes = co_await fetchBytes(url);
        // The entry goes before the promise is settled, on failure too, so a later caller starts
        // afresh instead of joining a finished request.
        state().bytesInFlight.remove(url);
        promise->addResult(std::move(bytes));
      } catch (...) {
        state().bytesInFlight.remove(url);
        promise->setException(std::current_exception());
      }
      promise->finish();
    }(url, promise);
    it = s.bytesInFlight.find(url);
    if (it == s.bytesInFlight.end()) {
      // Finished at once (a cache hit needs the loop, so this is rare).
      QFuture<QByteArray> done = promise->future();
      co_return co_await done;
    }
  }
  // Copied out of the hash before waiting, since the entry is removed while this caller is
  // suspended.
  QFuture<QByteArray> future = *it;
  co_await qCoro(future).waitForFinished();
  // Gives each waiter its own copy of the value, or rethrows the exception stored in the promise.
  co_return future.result();
}

// Unlike netBytesOf, calls for the same URL are not joined: two at once on a miss fetch twice.
QCoro::Task<QImage> loadImage(QString url, int width) {
  const QString u = media(url);
  // A picture comes from the web only: a peer's file: or data: address
  // would have the loader read this machine's files.
  if (!UrlOpener::isWebAddress(u)) throw NetImageLoadError(0, u);
  Disk disk = co_await readDisk(u);
  if (disk.readable && !disk.bytes.isEmpty()) {
    QFuture<QImage> decoding = QtConcurrent::run(decodeSized, disk.bytes, width);
    QImage image = co_await decoding;
    // A cached copy that does not decode falls through to be deleted and fetched again.
    if (!image.isNull()) {
      touch(disk.path);
      co_return image;
    }
  }
  // A broken copy goes; an empty file stays until a fetch overwrites it.
  if (!disk.path.isEmpty() && (!disk.readable || !disk.bytes.isEmpty()) && QFileInfo::exists(disk.path)) {
    QFile::remove(disk.path);
  }
  const Fetch fetch = state().fetch ? state().fetch : Fetch(defaultFetch);
  FetchReply reply;
  try {
    QCoro::Task<FetchReply> fetching = fetch(u, kTimeoutMs);
    reply = co_await std::move(fetching);
  } catch (...) {
    // Whatever the fetch threw, callers get one error type with the address and status 0.
    throw NetImageLoadError(0, u);
  }
  if (reply.status != 200 || reply.body.isEmpty()) throw NetImageLoadError(reply.status, u);
  QFuture<QImage> decoding = QtConcurrent::run(decodeSized, reply.body, width);
  QImage image = co_await decoding;
  // Thrown before the save, so a reply that is no picture never enters the cache from here.
  if (image.isNull()) throw NetImageLoadError(reply.status, u);
  save(disk.path, reply.body);
  co_return image;
}

void trimDiskImages(const QString& dir, qint64 nowMs) {
  struct Entry {
    QString path;
    qint64 size;
    qint64 modified;
  };
  QList<Entry> files;
  qint64 total = 0;
  const QFileInfoList list = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
  for (const QFileInfo& info : list) {
    if (!info.isFile() || info.isSymLink()) continue;
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    // A younger temporary may still be being written, so it stays and counts towards the total
    // like other files.
    if (info.fileName().endsWith(QLatin1String(".part")) && nowMs - modified > kPartAgeMs) {
      QFile::remove(info.filePath());
      continue;
    }
    files.append({info.filePath(), info.size(), modified});
    total += info.size();
  }
  if (total <= kTrimAbove) return;
  std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
  for (const Entry& e : files) {
    if (total <= kTrimTo) break;
    // Only a successful removal lowers the total; a file that cannot be deleted is passed over and
    // the next oldest goes instead. Starting from 410 MiB, at least 90 MiB must go.
    if (QFile::remove(e.path)) total -= e.size;
  }
}

bool trimScheduled() { return state().trimScheduled; }

}  // namespace net_image_io

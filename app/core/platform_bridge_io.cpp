#include "core/platform_bridge_io.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "core/clock.h"
#include "core/friendly_error.h"
#include "core/handed_file.h"
#include "core/host_value.h"
#include "core/net_client.h"
#include "core/net_client_io.h"
#include "core/shared_task.h"
#include "core/ports/url_opener.h"
#include "engine/private_folder.h"
#include "kit/l10n.h"

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;
using l10n::L;

namespace platform_bridge_io {
namespace {

void put(EncodableMap& map, const char* key, EncodableValue value) {
  map.emplace_back(EncodableValue(key), std::move(value));
}

// Argument maps built outside coroutine bodies (GCC 12 cannot hold an
// initializer list across a suspension).
EncodableValue argsOf(const char* key, EncodableValue value) {
  EncodableMap map;
  put(map, key, std::move(value));
  return EncodableValue(std::move(map));
}

EncodableValue argsOf(const char* k1, EncodableValue v1, const char* k2, EncodableValue v2) {
  EncodableMap map;
  put(map, k1, std::move(v1));
  put(map, k2, std::move(v2));
  return EncodableValue(std::move(map));
}

// The host's answer as text, or `fallback` for a failure or a non-text answer.
QCoro::Task<QString> textAnswer(HostMedia media, std::string method, QString fallback) {
  auto asking = invokeMedia(media, std::move(method));
  const MethodResponse r = co_await std::move(asking);
  if (r.ok() && r.value.isString()) co_return r.value.asQString();
  co_return fallback;
}

using host_value::textOf;

std::optional<qint64> integerOf(const EncodableValue* value) {
  if (!value) return std::nullopt;
  if (value->isInteger()) return value->asInteger();
  bool ok = false;
  const qint64 parsed = textOf(value).trimmed().toLongLong(&ok);
  if (ok) return parsed;
  return std::nullopt;
}

// The program's folder in the user's data or cache base. A base that is
// missing or relative (which the base directory rules say to ignore) gives
// way to the process's own private folder: a folder of a fixed name in the
// shared temporary folder could be made first, and read, by anyone.
QString base(QStandardPaths::StandardLocation location) {
  const QString home = QStandardPaths::writableLocation(location);
  if (!home.isEmpty() && QDir::isAbsolutePath(home)) return home + QStringLiteral("/Pavlor");
  const QString own = engine::PrivateFolder::shared().path();
  if (own.isEmpty()) throw std::runtime_error("no folder for the program's files");
  return own + QStringLiteral("/Pavlor");
}

QString madeFolder(const QString& path) {
  if (!QDir().mkpath(path)) throw std::runtime_error("cannot create " + path.toStdString());
  return path;
}

// The folder made ("" = the downloads folder), or "" when it cannot be.
QString folderOrNothing(const QString& folder) {
  try {
    return madeFolder(folder.isEmpty() ? bridgeDownloadsDir() : folder);
  } catch (...) {
    return {};
  }
}

bool isDirectionMark(char16_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F; }

// Longest file name (UTF-8 bytes) we make; file systems stop at 255.
constexpr qsizetype kNameBytes = 200;

void splitName(const QString& name, QString& stem, QString& extension) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot >= 1) {
    stem = name.left(dot);
    extension = name.mid(dot);
  } else {
    stem = name;
    extension.clear();
  }
}

// ---- transfers

class TransferError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Only the web is fetched: other schemes (data:, file:, ftp:, qrc:) would
// read local files or give replies without an HTTP status.
bool fetchable(const QUrl& url, const DownloadLimits& limits) {
  if (!UrlOpener::isWebAddress(url)) return false;
  return !limits.tlsOnly || secureAddress(url);
}

// A redirect may not leave the web, leave TLS, or leave the rules of the
// transfer.
bool redirectAllowed(const QUrl& from, const QUrl& to, const DownloadLimits& limits) {
  if (!fetchable(to, limits)) return false;
  const bool fromTls = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  const bool toTls = to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  return toTls || !fromTls;
}

// The statuses the network layer follows to their "Location".
bool followedRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 305 || code == 307 || code == 308;
}

enum class Gate { waiting, open, shut };

struct Transfer {
  QPointer<QNetworkReply> reply;
  QString folder;
  DownloadLimits limits;
  ScopeToken scope;
  std::unique_ptr<QTemporaryFile> file;
  Progress onProgress;
  QUrl at;  // where the body comes from, after redirects
  qint64 received = 0;
  qint64 total = 0;
  std::optional<qint64> lastReport;
  Gate gate = Gate::waiting;
  bool refused = false;       // a status outside 2xx
  const char* failure = nullptr;  // why the transfer was given up
  TimerHandle idle;
  ScopeHook owner;
};

void dropFile(Transfer& t) {
  if (!t.file) return;
  t.file->close();
  t.file->remove();
  t.file.reset();
}

// Stops the transfer for `why` (none: the status refused it, or the
// reason is already set). The reply's `finished` runs inside the abort, so
// callers return at once afterwards.
void giveUp(Transfer& t, const char* why) {
  if (!t.failure) t.failure = why;
  if (t.reply) t.reply->abort();
}

// Decides once the status is in whether the body may come through, and
// opens the temporary file when it may.
Gate admit(Transfer& t) {
  if (t.gate != Gate::waiting) return t.gate;
  QNetworkReply* reply = t.reply;
  if (!reply) return Gate::shut;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return Gate::waiting;
  const int code = status.toInt();
  // A redirect that will be followed is no answer yet; `redirected` judges it.
  if (followedRedirect(code) && reply->hasRawHeader("Location")) return Gate::waiting;
  t.gate = Gate::shut;
  if (code < 200 || code > 299) {
    t.refused = true;
    return t.gate;
  }
  t.total = std::max<qint64>(0, reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
  if (t.total > t.limits.maxBytes) {
    t.failure = "too large";
    return t.gate;
  }
  t.file = std::make_unique<QTemporaryFile>(t.folder + QStringLiteral("/.pavlor-XXXXXX.part"));
  t.file->setAutoRemove(false);
  if (!t.file->open()) {
    t.file.reset();
    t.failure = "write failed";
    return t.gate;
  }
  t.gate = Gate::open;
  return t.gate;
}

// Moves what has arrived into the file; the reason when it cannot.
const char* drain(Transfer& t) {
  const QByteArray chunk = t.reply->readAll();
  if (chunk.isEmpty()) return nullptr;
  if (chunk.size() > t.limits.maxBytes - t.received) return "too large";
  if (t.file->write(chunk) != chunk.size()) return "write failed";
  t.received += chunk.size();
  return nullptr;
}

void report(Transfer& t) {
  if (!t.onProgress || !t.scope.alive()) return;
  const qint64 now = (t.limits.timers ? *t.limits.timers : systemClock()).monotonicMs();
  if (t.lastReport && now - *t.lastReport <= 150) return;
  t.lastReport = now;
  t.onProgress(t.received, t.total);
}

// Gives the transfer up when nothing arrives for the idle limit; every
// sign of life starts the count again.
void armIdle(const std::shared_ptr<Transfer>& t) {
  std::weak_ptr<Transfer> weak = t;
  TimerSource& timers = t->limits.timers ? *t->limits.timers : systemClock();
  t->idle = timers.singleShot(t->limits.idleLimit, [weak] {
    if (auto live = weak.lock()) giveUp(*live, "stalled");
  });
}

// Streams `url` into a temporary file in `folder` and gives it the name
// `target()` answers once the whole body is in. False for a refused
// status; an address that is not fetched, a transport failure, a stall, a
// body above the cap or a write failure throws TransferError, and a
// cancelled owner throws ScopeCancelled. Either way nothing but a complete
// file is left behind.
QCoro::Task<bool> fetchTo(QString url, QString folder, std::function<QString()> target, Progress onProgress,
                          QString* landed, DownloadLimits limits = {}, ScopeToken scope = {}) {
  scope.check();
  const QUrl address(url, QUrl::StrictMode);
  if (!fetchable(address, limits)) throw TransferError("not a web address");
  madeFolder(folder);
  // One client per transfer, gone when the transfer is (deleted from the
  // event loop, since the transfer ends inside its reply's own signal) or
  // when the application quits.
  std::shared_ptr<QNetworkAccessManager> client = net_client_io::makeQvClient();
  QNetworkRequest request{address};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  auto t = std::make_shared<Transfer>();
  t->folder = folder;
  t->limits = limits;
  t->scope = scope;
  t->onProgress = std::move(onProgress);
  t->at = address;
  t->reply = client->get(request);
  auto outcome = std::make_shared<async_detail::Outcome<bool>>();
  QNetworkReply* reply = t->reply;

  QObject::connect(reply, &QNetworkReply::redirected, reply, [t](const QUrl& to) {
    armIdle(t);
    const QUrl next = t->at.resolved(to);
    if (!redirectAllowed(t->at, next, t->limits)) {
      giveUp(*t, "redirect refused");
      return;
    }
    t->at = next;
    emit t->reply->redirectAllowed();
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [t] {
    armIdle(t);
    if (admit(*t) == Gate::shut) giveUp(*t, nullptr);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [t] {
    armIdle(t);
    const Gate gate = admit(*t);
    if (gate == Gate::waiting && t->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
      t->reply->readAll();  // the body of a redirect
      return;
    }
    if (gate != Gate::open) {
      giveUp(*t, gate == Gate::waiting ? "no status" : nullptr);
      return;
    }
    if (const char* why = drain(*t)) {
      giveUp(*t, why);
      return;
    }
    report(*t);
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [t, outcome] {
    t->idle.cancel();
    QNetworkReply* r = t->reply;
    const Gate gate = t->failure ? Gate::shut : admit(*t);
    if (t->refused && !t->failure) {
      dropFile(*t);
      outcome->succeed(false);
      return;
    }
    const char* why = t->failure;
    if (!why && (!r || r->error() != QNetworkReply::NoError)) why = "transfer failed";
    // A reply that ends without an HTTP status is no download.
    if (!why && gate != Gate::open) why = "no status";
    if (!why) why = drain(*t);
    if (!why && !t->file->flush()) why = "write failed";
    if (why) {
      dropFile(*t);
      outcome->fail(std::make_exception_ptr(TransferError(why)));
      return;
    }
    t->file->close();
    outcome->succeed(true);
  });
  // The owner going aborts the transfer at once; the abort removes the
  // partial file.
  std::weak_ptr<Transfer> weak = t;
  t->owner = scope.onCancel([weak] {
    if (auto live = weak.lock()) giveUp(*live, "owner gone");
  });
  armIdle(t);

  const bool ok = co_await async_detail::awaitOutcome<bool, true>(outcome);
  if (!scope.alive()) {
    dropFile(*t);
    throw ScopeCancelled();
  }
  if (!ok) co_return false;
  // The name is chosen at the end, so that two transfers for the same
  // name that ran side by side never land on the same file.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const QString path = target();
    if (t->file->rename(path)) {
      if (landed) *landed = path;
      if (t->onProgress) t->onProgress(t->received, t->total > 0 ? t->total : t->received);
      co_return true;
    }
  }
  dropFile(*t);
  throw TransferError("cannot name the file");
}

}  // namespace

QCoro::Task<MethodResponse> invokeMedia(HostMedia media, std::string method, EncodableValue arguments) {
  engine::MethodChannel* channel = media.channel();
  if (!channel) co_return MethodResponse::notImplemented();
  auto outcome = std::make_shared<async_detail::Outcome<MethodResponse>>();
  channel->invokeMethod(method, arguments, [outcome](MethodResponse response) { outcome->succeed(std::move(response)); });
  co_return co_await async_detail::awaitOutcome<MethodResponse, true>(outcome);
}

void postMedia(HostMedia media, const char* method, EncodableValue arguments) {
  if (engine::MethodChannel* channel = media.channel()) channel->invokeMethod(method, arguments);
}

// ---- notifications, sounds, permission

void bridgeNotify(HostMedia media, const QString& title, const QString& body, const QString& faceName,
                  const QString& iconURL, const QString& replyAs, const QString& sound, const QString& thread) {
  EncodableMap args;
  put(args, "title", title);
  put(args, "body", body);
  put(args, "sound", sound);
  if (!iconURL.isEmpty()) put(args, "icon", iconURL);
  if (!faceName.isEmpty()) put(args, "faceName", faceName);
  if (!thread.isEmpty()) put(args, "thread", thread);
  if (!replyAs.isEmpty()) put(args, "replyAs", replyAs);
  postMedia(media, "notify", EncodableValue(std::move(args)));
}

void bridgeClearAlerts(HostMedia media, const QString& thread) {
  postMedia(media, "clearAlerts", engine::encodableMap({{"thread", thread}}));
}
void bridgePing(HostMedia media, const QString& sound) { postMedia(media, "ping", engine::encodableMap({{"sound", sound}})); }

QCoro::Task<QString> bridgeNotificationStatus(HostMedia media) {
  return textAnswer(media, "notifyState", QStringLiteral("unsupported"));
}
QCoro::Task<QString> bridgeRequestNotifications(HostMedia media) {
  return textAnswer(media, "requestNotify", QStringLiteral("unsupported"));
}
void bridgeOpenNotificationSettings(HostMedia media) { postMedia(media, "openNotifySettings"); }

// ---- app lock

QCoro::Task<QString> bridgeBioKind(HostMedia media) { return textAnswer(media, "bioKind", QString()); }

QCoro::Task<bool> bridgeBioUnlock(HostMedia media, QString reason, QString fallback) {
  auto asking = invokeMedia(media, "bioUnlock", argsOf("reason", reason, "fallback", fallback));
  const MethodResponse r = co_await std::move(asking);
  co_return r.ok() && r.value.isBool() && r.value.asBool();
}

void bridgeLockCover(HostMedia media, bool on) { postMedia(media, "lockCover", engine::encodableMap({{"on", on}})); }
void bridgeLockUncover(HostMedia media) { postMedia(media, "lockUncover"); }

// ---- media work done by the host

QCoro::Task<std::optional<QString>> bridgeOpenPath(HostMedia media, QString path) {
  const MethodResponse r = co_await invokeMedia(media, "openWith", argsOf("path", path));
  if (r.ok()) co_return std::nullopt;
  if (r.kind == MethodResponse::Kind::Error && r.errorCode != "decode_error") {
    const QString text = friendly_error::friendlyError(QString::fromStdString(r.errorMessage));
    co_return text.isEmpty() ? L(QStringLiteral("没有可以打开这个文件的应用")) : text;
  }
  co_return L(QStringLiteral("打不开这个文件"));
}

QCoro::Task<std::optional<QByteArray>> bridgeCompressPhoto(HostMedia media, QByteArray bytes, QString path) {
  const handed_file::HandedFile handed = co_await handed_file::handOver(std::move(bytes), std::move(path));
  if (handed.path().isEmpty()) co_return std::nullopt;
  EncodableMap args;
  put(args, "path", handed.path());
  put(args, "maxEdge", EncodableValue(std::int32_t{1600}));
  put(args, "quality", 0.82);
  const MethodResponse r = co_await invokeMedia(media, "compressImage", EncodableValue(std::move(args)));
  if (!r.ok() || !r.value.isString()) co_return std::nullopt;
  std::optional<QByteArray> jpeg = co_await handed_file::takeAnswer(r.value.asQString());
  if (!jpeg || jpeg->isEmpty()) co_return std::nullopt;
  co_return jpeg;
}

namespace {

// The frame file the host answered with, read and removed on a worker.
QCoro::Task<std::optional<VideoFrame>> frameFromAnswer(MethodResponse r) {
  if (!r.ok() || !r.value.isMap()) co_return std::nullopt;
  const EncodableValue* p = r.value.find("path");
  const EncodableValue* w = r.value.find("width");
  const EncodableValue* h = r.value.find("height");
  if (!p || !p->isString()) co_return std::nullopt;
  // The frame's file is the caller's to remove, whatever else the answer holds.
  std::optional<QByteArray> jpeg = co_await handed_file::takeAnswer(p->asQString());
  if (!jpeg || jpeg->isEmpty()) co_return std::nullopt;
  if (!w || !w->isInteger() || w->asInteger() <= 0 || w->asInteger() > INT32_MAX) co_return std::nullopt;
  if (!h || !h->isInteger() || h->asInteger() <= 0 || h->asInteger() > INT32_MAX) co_return std::nullopt;
  co_return VideoFrame{std::move(*jpeg), static_cast<int>(w->asInteger()), static_cast<int>(h->asInteger())};
}

}  // namespace

QCoro::Task<std::optional<VideoFrame>> bridgeVideoFrame(HostMedia media, QByteArray bytes, QString path) {
  const handed_file::HandedFile handed = co_await handed_file::handOver(std::move(bytes), std::move(path));
  if (handed.path().isEmpty()) co_return std::nullopt;
  MethodResponse r = co_await invokeMedia(media, "videoFrame", argsOf("path", handed.path()));
  co_return co_await frameFromAnswer(std::move(r));
}

QCoro::Task<std::optional<VideoFrame>> bridgeVideoFrameAt(HostMedia media, QString url) {
  // A peer's file: or rtsp: address must not have the host read this
  // machine's files or open other streams.
  if (!UrlOpener::isWebAddress(url)) co_return std::nullopt;
  MethodResponse r = co_await invokeMedia(media, "videoFrame", argsOf("url", url));
  co_return co_await frameFromAnswer(std::move(r));
}

QCoro::Task<QStringList> bridgeReadQr(HostMedia media, QString path) {
  QStringList texts;
  if (path.isEmpty()) co_return texts;
  const MethodResponse r = co_await invokeMedia(media, "readQr", argsOf("path", path));
  if (!r.ok() || !r.value.isList()) co_return texts;
  for (const EncodableValue& item : r.value.asList()) {
    if (item.isString()) texts.append(item.asQString());
  }
  co_return texts;
}

QCoro::Task<std::optional<QString>> bridgeRecordStart(HostMedia media) {
  const MethodResponse r = co_await invokeMedia(media, "recordStart");
  if (r.ok()) co_return std::nullopt;
  if (r.kind == MethodResponse::Kind::Error && r.errorCode != "decode_error") {
    if (r.errorCode == "mic_asking") co_return QString();
    if (r.errorCode == "mic_denied") co_return QStringLiteral("mic_denied");
    const QString text = friendly_error::friendlyError(QString::fromStdString(r.errorMessage));
    co_return text.isEmpty() ? L(QStringLiteral("麦克风没有打开")) : text;
  }
  co_return L(QStringLiteral("麦克风没有打开"));
}

QCoro::Task<std::optional<PickedFile>> bridgeRecordStop(HostMedia media) {
  const MethodResponse r = co_await invokeMedia(media, "recordStop");
  if (!r.ok() || !r.value.isMap()) co_return std::nullopt;
  const EncodableValue* p = r.value.find("path");
  if (!p || !p->isString() || p->asString().empty()) co_return std::nullopt;
  const QString path = p->asQString();
  const qint64 seconds = integerOf(r.value.find("seconds")).value_or(1);
  // Ten minutes of voice are a few megabytes: read on a worker.
  QFuture<QByteArray> reading = QtConcurrent::run([path]() -> QByteArray {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  });
  QByteArray bytes = co_await reading;
  // Shorter than an encoder's headers and a frame or two: nothing was recorded.
  if (bytes.size() < 600) co_return std::nullopt;
  PickedFile picked;
  picked.bytes = std::move(bytes);
  picked.name = QStringLiteral("voice.m4a");
  picked.type = QStringLiteral("audio/mp4");
  picked.seconds = seconds < 1 ? 1 : seconds;
  picked.path = path;
  picked.size = 0;
  co_return picked;
}

QCoro::Task<bool> bridgeQuitApp() {
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
  co_return true;
}

// ---- keep-alive

void bridgeKeepAlive(HostMedia media) { postMedia(media, "keepAlive"); }
void bridgeStopAlive(HostMedia media) { postMedia(media, "stopAlive"); }
QCoro::Task<std::optional<bool>> bridgeKeepAliveOn(HostMedia media, bool hostKeeps) {
  if (!hostKeeps) co_return std::nullopt;
  auto asking = invokeMedia(media, "keepAliveOn");
  const MethodResponse r = co_await std::move(asking);
  if (!r.ok() || !r.value.isBool()) co_return std::nullopt;
  co_return r.value.asBool();
}

QCoro::Task<std::optional<QVariantMap>> bridgePushHealth(HostMedia media, bool hostKeeps) {
  if (!hostKeeps) co_return std::nullopt;
  auto asking = invokeMedia(media, "pushHealth");
  const MethodResponse r = co_await std::move(asking);
  if (!r.ok() || !r.value.isMap()) co_return std::nullopt;
  QVariantMap out;
  for (const auto& [key, value] : r.value.asMap()) {
    if (!key.isString()) continue;
    if (value.isBool()) {
      out.insert(key.asQString(), value.asBool());
    } else if (value.isString()) {
      out.insert(key.asQString(), value.asQString());
    } else if (value.isInteger()) {
      out.insert(key.asQString(), qint64(value.asInteger()));
    }
  }
  co_return out;
}
QCoro::Task<void> bridgeSetKeepAlive(bool) { co_return; }
void bridgeOpenBatterySettings() {}
void bridgeOpenAutostartSettings() {}

// ---- application folders

QString bridgeCacheDir() { return madeFolder(base(QStandardPaths::GenericCacheLocation) + QStringLiteral("/PavlorMedia")); }
QString bridgeUpdatesDir() { return madeFolder(base(QStandardPaths::GenericCacheLocation) + QStringLiteral("/PavlorUpdates")); }
QString bridgeDownloadsDir() { return madeFolder(base(QStandardPaths::GenericDataLocation) + QStringLiteral("/PavlorDownloads")); }
QString bridgeWallpaperFolder() { return madeFolder(base(QStandardPaths::GenericDataLocation) + QStringLiteral("/Wallpaper")); }

bool bridgeFileExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

void bridgeDeleteFile(const QString& path) {
  if (bridgeFileExists(path)) QFile::remove(path);
}

QImage bridgeFileImage(const QString& path) {
  if (!bridgeFileExists(path)) return {};
  return QImage(path);
}

qint64 bridgeDirSize(const QString& path) {
  if (path.isEmpty() || !QFileInfo(path).isDir()) return 0;
  qint64 total = 0;
  QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isFile() && !info.isSymLink()) total += info.size();
  }
  return total;
}

void bridgeClearDir(const QString& path) {
  if (path.isEmpty()) return;
  QDir dir(path);
  if (!dir.exists()) return;
  for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    if (entry.isDir() && !entry.isSymLink()) {
      QDir(entry.absoluteFilePath()).removeRecursively();
    } else {
      QFile::remove(entry.absoluteFilePath());
    }
  }
}

QString bridgeWriteCache(const QString& name, const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  const QString path = freeFile(bridgeCacheDir(), name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
    file.remove();
    return {};
  }
  return path;
}

QString bridgeKeepFile(const QString& path, const QString& name) {
  if (!bridgeFileExists(path)) return {};
  const QString cache = bridgeCacheDir();
  if (QFileInfo(path).absoluteDir() == QDir(cache)) return path;
  const QString target = freeFile(cache, name);
  if (!QFile::copy(path, target)) return {};
  return target;
}

QString bridgeKeepWallpaper(const QByteArray& bytes, const QString& extension) {
  if (bytes.isEmpty()) return {};
  const QString folder = bridgeWallpaperFolder();
  const QString name = safeName(QStringLiteral("chat-%1.%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(extension));
  QFile file(folder + QLatin1Char('/') + name);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
    file.remove();
    return {};
  }
  file.close();
  for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (entry.fileName() != name) QFile::remove(entry.absoluteFilePath());
  }
  return name;
}

// ---- names

QString safeName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (QChar c : name.trimmed()) {
    const char16_t u = c.unicode();
    if (isDirectionMark(u)) continue;
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || QStringLiteral("\\/:*?\"<>|").contains(c)) {
      out += QLatin1Char('_');
    } else {
      out += c;
    }
  }
  out = out.trimmed();
  // A leading dot would hide the file (and "." or ".." would name a folder).
  for (qsizetype i = 0; i < out.size() && out[i] == QLatin1Char('.'); ++i) out[i] = QLatin1Char('_');
  if (out.isEmpty()) return QStringLiteral("file");
  if (out.toUtf8().size() > kNameBytes) {
    QString stem, extension;
    splitName(out, stem, extension);
    if (extension.toUtf8().size() > 16) extension.clear();
    while (!stem.isEmpty() && (stem + extension).toUtf8().size() > kNameBytes) {
      stem.chop(stem.size() >= 2 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    out = stem + extension;
  }
  return out;
}

QString freeFile(const QString& folder, const QString& name) {
  const QString clean = safeName(name);
  QString stem, extension;
  splitName(clean, stem, extension);
  QString path = folder + QLatin1Char('/') + clean;
  for (int n = 1; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n) {
    path = folder + QLatin1Char('/') + stem + QStringLiteral(" (%1)").arg(n) + extension;
  }
  return path;
}

QString mediaFileName(const QString& url, const QString& kind, const QString& name, qint64 nowMs) {
  const QString trimmed = name.trimmed();
  if (trimmed.contains(QLatin1Char('.'))) return trimmed;
  QString extension = kind == QLatin1String("video") ? QStringLiteral("mp4") : QStringLiteral("jpg");
  const QString segment = QUrl(url).path().section(QLatin1Char('/'), -1);
  const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0 && segment.size() - dot <= 6 && segment.size() - dot > 1) extension = segment.mid(dot + 1).toLower();
  return QStringLiteral("Pavlor_%1.%2").arg(nowMs).arg(extension);
}

// ---- downloads


bool secureAddress(const QUrl& url) {
  if (url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(url.host());
  return !address.isNull() && address.isLoopback();
}

QCoro::Task<void> bridgeRunDownload(QString url, QString fileName, Progress onProgress, Done onDone, QString folder,
                                    ScopeToken scope, DownloadLimits limits) {
  if (!scope.alive()) co_return;
  // Refused before anything is made on disk.
  if (!fetchable(QUrl(url, QUrl::StrictMode), limits)) {
    if (onDone) onDone(false, QString());
    co_return;
  }
  const QString dir = folderOrNothing(folder);
  if (dir.isEmpty()) {
    if (onDone) onDone(false, QString());
    co_return;
  }
  bool ok = false;
  QString landed;
  std::function<QString()> target = [dir, fileName] { return freeFile(dir, fileName); };
  auto fetching = fetchTo(url, dir, target, std::move(onProgress), &landed, limits, scope);
  try {
    ok = co_await std::move(fetching);
  } catch (...) {
    ok = false;
  }
  // Nothing reaches an owner that is gone.
  if (!scope.alive()) co_return;
  if (onDone) onDone(ok, ok ? landed : QString());
}

// ---- save, copy, open

namespace {

// Removes a file that has served, off the UI thread: a large one takes a
// while to free.
void forget(const QString& path) {
  QThreadPool::globalInstance()->start([path] { QFile::remove(path); });
}

}  // namespace

bool bridgeCanCopyMedia(const QString& kind) { return kind == QLatin1String("image") || kind == QLatin1String("video"); }

QCoro::Task<std::optional<QString>> bridgeSaveMedia(HostMedia media, QString url, QString kind, QString name,
                                                    const UrlOpener* urls) {
  // The download lands in the private folder and crosses to the host as a
  // path, however large it is; the host copies it where the user chooses.
  const QString folder = engine::PrivateFolder::shared().path();
  if (folder.isEmpty()) co_return L(QStringLiteral("保存失败"));
  const QString into = folder + QStringLiteral("/save");
  const QString target = into + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
  std::function<QString()> named = [target] { return target; };
  bool fetched = false;
  try {
    fetched = co_await fetchTo(url, into, named, {}, nullptr);
  } catch (...) {
    fetched = false;
  }
  if (!fetched || QFileInfo(target).size() == 0) {
    forget(target);
    co_return L(QStringLiteral("下载失败"));
  }
  EncodableMap args;
  put(args, "path", target);
  put(args, "kind", kind);
  put(args, "name", name);
  const MethodResponse r = co_await invokeMedia(media, "saveMedia", EncodableValue(std::move(args)));
  // Saved, declined or failed, the download has served.
  forget(target);
  if (r.ok()) co_return std::nullopt;
  if (r.kind == MethodResponse::Kind::NotImplemented) {
    if (urls && urls->openWebAddress(url)) co_return std::nullopt;
    co_return L(QStringLiteral("保存失败"));
  }
  if (r.errorCode == "cancelled") co_return QString();
  const QString text = friendly_error::friendlyError(QString::fromStdString(r.errorMessage));
  co_return text.isEmpty() ? L(QStringLiteral("保存失败")) : text;
}

QCoro::Task<std::optional<QString>> bridgeCopyMedia(HostMedia media, QString url, QString kind, QString name) {
  if (!bridgeCanCopyMedia(kind)) co_return L(QStringLiteral("这台设备还不能复制图片和视频"));
  const QString folder = engine::PrivateFolder::shared().path();
  if (folder.isEmpty()) co_return L(QStringLiteral("复制失败"));
  // Only the latest copied file is kept: the clipboard names one file.
  const QString into = folder + QStringLiteral("/copy");
  QDir(into).removeRecursively();
  if (!QDir().mkpath(into)) co_return L(QStringLiteral("复制失败"));
  const QString target = into + QLatin1Char('/') + safeName(name);
  std::function<QString()> named = [target] { return target; };
  bool fetched = false;
  bool failed = false;
  try {
    fetched = co_await fetchTo(url, into, named, {}, nullptr);
  } catch (...) {
    failed = true;
  }
  if (failed) co_return L(QStringLiteral("复制失败"));
  if (!fetched) co_return L(QStringLiteral("下载失败"));
  const MethodResponse r = co_await invokeMedia(media, "copyFile", argsOf("path", target, "kind", kind));
  if (r.ok()) co_return std::nullopt;
  co_return L(QStringLiteral("复制失败"));
}

QCoro::Task<std::optional<QString>> bridgeOpenMedia(HostMedia media, QString url, QString name, ScopeToken scope) {
  if (!scope.alive()) co_return QString();
  // Refused before anything is made on disk.
  if (!fetchable(QUrl(url, QUrl::StrictMode), {})) co_return L(QStringLiteral("打不开这个文件"));
  const QString folder = engine::PrivateFolder::shared().path();
  if (folder.isEmpty()) co_return L(QStringLiteral("打不开这个文件"));
  const QString into = folder + QStringLiteral("/open");
  std::function<QString()> named = [into, name] { return freeFile(into, name); };
  QString landed;
  bool fetched = false;
  try {
    fetched = co_await fetchTo(url, into, named, {}, &landed, {}, scope);
  } catch (...) {
    fetched = false;
  }
  if (!scope.alive()) co_return QString();
  if (!fetched) co_return L(QStringLiteral("下载失败"));
  // Stays until the process ends (the private folder goes with it): the
  // program that shows it may read it again later.
  auto opening = bridgeOpenPath(media, landed);
  co_return co_await std::move(opening);
}

}  // namespace platform_bridge_io

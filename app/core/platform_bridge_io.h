#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "core/owner_scope.h"
#include "core/picked_file.h"
#include "core/platform_bridge_media.h"
#include "engine/method_channel.h"

class TimerSource;
class UrlOpener;

// The application's end of the host's native services on "pavlor/media"
// and its own file layer. Nothing here throws to its caller: every failure
// of the host (an error, no handler, a codec fault) becomes the plain
// fallback value of the call.
//
// Save, copy, open and record answer std::nullopt when done, "" when the
// user cancelled (nothing to show) and otherwise a message ready to show.
namespace platform_bridge_io {

// The calls that reach the host take the channel they go through
// (HostMedia, platform_bridge_media.h) first, and read it only when they
// reach the host, after whatever they awaited before: a channel whose
// keeper went meanwhile is no channel. The file layer needs none.

// ---- the host's answer to one call

// Awaits one call on `media`; not-implemented when there is no channel.
QCoro::Task<engine::MethodResponse> invokeMedia(HostMedia media, std::string method,
                                                engine::EncodableValue arguments = {});
// Sends one call on `media` without waiting for its answer; nothing when
// there is no channel.
void postMedia(HostMedia media, const char* method, engine::EncodableValue arguments = {});

// ---- notifications, sounds, permission

void bridgeNotify(HostMedia media, const QString& title, const QString& body, const QString& faceName, const QString& iconURL,
                  const QString& replyAs, const QString& sound, const QString& thread);
void bridgeClearAlerts(HostMedia media, const QString& thread);
void bridgePing(HostMedia media, const QString& sound);
QCoro::Task<QString> bridgeNotificationStatus(HostMedia media);
QCoro::Task<QString> bridgeRequestNotifications(HostMedia media);
void bridgeOpenNotificationSettings(HostMedia media);

// ---- app lock

QCoro::Task<QString> bridgeBioKind(HostMedia media);
QCoro::Task<bool> bridgeBioUnlock(HostMedia media, QString reason, QString fallback);
void bridgeLockCover(HostMedia media, bool on);
void bridgeLockUncover(HostMedia media);

// ---- media work done by the host

QCoro::Task<std::optional<QString>> bridgeOpenPath(HostMedia media, QString path);

// The picture and video work crosses as files (handed_file): the file at
// `path`, else a private copy of `bytes` written on a worker; the host's
// answer file is read on a worker and removed.

// The picture as JPEG, its longest edge at most 1600; none when the host
// could not read it.
QCoro::Task<std::optional<QByteArray>> bridgeCompressPhoto(HostMedia media, QByteArray bytes, QString path);

struct VideoFrame {
  QByteArray bytes;  // JPEG
  int width = 0;
  int height = 0;
};
// The video's poster frame; none when there is none.
QCoro::Task<std::optional<VideoFrame>> bridgeVideoFrame(HostMedia media, QByteArray bytes, QString path);
// The poster frame of the video at a web address (HTTP or HTTPS), read by
// the host; any other address gives none without asking it.
QCoro::Task<std::optional<VideoFrame>> bridgeVideoFrameAt(HostMedia media, QString url);
// The texts of the QR codes in the picture file at `path`.
QCoro::Task<QStringList> bridgeReadQr(HostMedia media, QString path);

// "mic_denied" comes back as that code itself, for the caller to tell apart.
QCoro::Task<std::optional<QString>> bridgeRecordStart(HostMedia media);
QCoro::Task<std::optional<PickedFile>> bridgeRecordStop(HostMedia media);

QCoro::Task<bool> bridgeQuitApp();

// ---- keep-alive

void bridgeKeepAlive(HostMedia media);
void bridgeStopAlive(HostMedia media);
// `hostKeeps`: whether the host keeps push settings and a keep-alive
// service worth asking about ("pushHealth", "keepAliveOn"). Where it does
// not (the desktop's host), nothing is asked and both answer none.
QCoro::Task<std::optional<bool>> bridgeKeepAliveOn(HostMedia media, bool hostKeeps);
// The phone's push settings ("notify", "channel", "battery", "brand");
// none where the platform keeps no such settings.
QCoro::Task<std::optional<QVariantMap>> bridgePushHealth(HostMedia media, bool hostKeeps);
// The phone's keep-alive service and its system settings pages; nothing
// where there are none.
QCoro::Task<void> bridgeSetKeepAlive(bool on);
void bridgeOpenBatterySettings();
void bridgeOpenAutostartSettings();

// ---- application folders

// In the user's data and cache bases. Where a base is unusable (none, or a
// relative path), in this process's private folder, and so gone at its
// exit. Made when missing; each throws when its folder cannot be made.

QString bridgeCacheDir();
QString bridgeUpdatesDir();
QString bridgeDownloadsDir();
QString bridgeWallpaperFolder();

bool bridgeFileExists(const QString& path);
void bridgeDeleteFile(const QString& path);
// The picture in the file; a null image when there is none.
QImage bridgeFileImage(const QString& path);
qint64 bridgeDirSize(const QString& path);
void bridgeClearDir(const QString& path);
QString bridgeWriteCache(const QString& name, const QByteArray& bytes);
QString bridgeKeepFile(const QString& path, const QString& name);
QString bridgeKeepWallpaper(const QByteArray& bytes, const QString& extension);

// ---- names

// A name that may safely name a file in one of our folders, whoever chose
// it: no folder parts, no control or direction characters, not hidden, not
// "." or "..", and short enough for the file system.
QString safeName(const QString& name);
// A path in `folder` for `name` (cleaned) at which no file exists yet.
QString freeFile(const QString& folder, const QString& name);
QString mediaFileName(const QString& url, const QString& kind, const QString& name, qint64 nowMs);

// ---- downloads

using Progress = std::function<void(qint64 received, qint64 total)>;
using Done = std::function<void(bool ok, const QString& path)>;

// How long a transfer may go without receiving anything before it is
// given up.
inline constexpr std::chrono::milliseconds kTransferIdleLimit{60000};

// What one download may be. Files a peer sends are at most 1 GiB; twice
// that leaves room for other clients' limits while keeping a hostile
// server from filling the disk.
inline constexpr qint64 kMediaDownloadCap = 2LL * 1024 * 1024 * 1024;
struct DownloadLimits {
  // A body above this many bytes fails the download (an announced length
  // above it fails before anything is written).
  qint64 maxBytes = kMediaDownloadCap;
  // Only TLS (plain HTTP to this machine, where the local service runs),
  // redirects included.
  bool tlsOnly = false;
  // How long the transfer may go without receiving anything before it is
  // given up.
  std::chrono::milliseconds idleLimit = kTransferIdleLimit;
  // The clock of the idle limit and of the progress reports, which
  // outlives the transfer; the system's when none.
  TimerSource* timers = nullptr;
};

// https, or plain http to this machine (where the local service runs).
bool secureAddress(const QUrl& url);

// Downloads `url` to a free name for `fileName` in `folder` ("" = the
// downloads folder). Only http and https addresses are fetched; anything
// else fails at once without touching the disk. The body goes to a hidden
// temporary file beside the target that takes the target's name only when
// complete; a failed, refused, oversized or stalled transfer leaves no
// file. Ends after `onDone`, except when `scope`'s owner went: then the
// transfer is aborted, its partial file removed, and neither callback runs
// again.
QCoro::Task<void> bridgeRunDownload(QString url, QString fileName, Progress onProgress, Done onDone,
                                    QString folder = {}, ScopeToken scope = {}, DownloadLimits limits = {});

// ---- save, copy, open

bool bridgeCanCopyMedia(const QString& kind);
// Where the host cannot save, `url` goes to the browser through `urls`
// (none: nothing leaves, and the save fails).
QCoro::Task<std::optional<QString>> bridgeSaveMedia(HostMedia media, QString url, QString kind, QString name, const UrlOpener* urls);
QCoro::Task<std::optional<QString>> bridgeCopyMedia(HostMedia media, QString url, QString kind, QString name);
// Fetches `url` like any download into the private folder under a free
// name for `name` and has the host open that file (the host refuses
// programs and scripts). A peer's address itself never reaches the
// desktop, whose handler for its scheme could be anything. Null when
// opened; "" when `scope`'s owner went (nothing to show); else a message.
QCoro::Task<std::optional<QString>> bridgeOpenMedia(HostMedia media, QString url, QString name, ScopeToken scope = {});

}  // namespace platform_bridge_io

/*
 * Fronts the host and transfer functions of platform_bridge_io. The media calls first map the
 * stored URL through the endpoints; save, copy and open also settle a file name before passing
 * both on. None of these functions is a coroutine: each does its part during the call and returns
 * the inner task, so the endpoints are not needed once it returns.
 */
#include "core/platform_bridge.h"

#include <QDateTime>

#include "core/endpoints.h"

namespace platform_bridge {

void showAlert(platform_bridge_io::HostMedia media, const QString& title, const QString& body, const AlertOptions& o) {
  // Seven strings go by position, so a swapped pair would still compile.
  platform_bridge_io::bridgeNotify(media, title, body, o.faceName, o.iconURL, o.replyAs, o.sound, o.thread);
}

QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> grabVideoFrame(platform_bridge_io::HostMedia media,
                                                                          QByteArray bytes, QString path) {
  return platform_bridge_io::bridgeVideoFrame(media, std::move(bytes), std::move(path));
}

void openNotificationSettings(platform_bridge_io::HostMedia media) {
  platform_bridge_io::bridgeOpenNotificationSettings(media);
}

QCoro::Task<void> runDownload(const Endpoints& endpoints, QString url, QString fileName,
                              platform_bridge_io::Progress onProgress, platform_bridge_io::Done onDone, QString folder,
                              ScopeToken scope, platform_bridge_io::DownloadLimits limits) {
  // The file name goes on as given, since bridgeRunDownload cleans it in freeFile when the
  // finished download is named.
  return platform_bridge_io::bridgeRunDownload(endpoints.media(url), std::move(fileName), std::move(onProgress),
                                               std::move(onDone), std::move(folder), std::move(scope), limits);
}

QCoro::Task<std::optional<QString>> saveMedia(platform_bridge_io::HostMedia media, const Endpoints& endpoints,
                                              QString url, QString kind, QString name, const UrlOpener* urls) {
  // The name a peer gave the file suggests the saved one; cleaned the way
  // downloads and copies are, it cannot point elsewhere or hide the file.
  const QString fileName = platform_bridge_io::safeName(
      platform_bridge_io::mediaFileName(url, kind, name, QDateTime::currentMSecsSinceEpoch()));
  // The answer is nullopt once saved or handed to the browser, an empty string when the user
  // cancelled, else the text to show.
  return platform_bridge_io::bridgeSaveMedia(media, endpoints.media(url), std::move(kind), fileName, urls);
}

QCoro::Task<std::optional<QString>> copyMedia(platform_bridge_io::HostMedia media, const Endpoints& endpoints,
                                              QString url, QString kind, QString name) {
  // Not cleaned here, because bridgeCopyMedia runs safeName on it. A name without a dot is
  // replaced: an image at ".../a.PNG" at time 1700 becomes "Pavlor_1700.png".
  const QString fileName = platform_bridge_io::mediaFileName(url, kind, name, QDateTime::currentMSecsSinceEpoch());
  return platform_bridge_io::bridgeCopyMedia(media, endpoints.media(url), std::move(kind), fileName);
}

// Only the kind "file" keeps a name without a dot; an empty one becomes "file" through safeName.
QCoro::Task<std::optional<QString>> openMedia(platform_bridge_io::HostMedia media, const Endpoints& endpoints,
                                              QString url, QString kind, QString name, ScopeToken scope) {
  // A file keeps the name its sender gave it, cleaned: the desktop picks
  // the application by it.
  const QString fileName = platform_bridge_io::safeName(
      kind == QLatin1String("file") ? name
                                    : platform_bridge_io::mediaFileName(url, kind, name, QDateTime::currentMSecsSinceEpoch()));
  // An empty string here means the owner went before the file could be opened, so there is nothing
  // to show.
  return platform_bridge_io::bridgeOpenMedia(media, endpoints.media(url), fileName, std::move(scope));
}

}  // namespace platform_bridge

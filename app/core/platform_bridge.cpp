#include "core/platform_bridge.h"

#include <QDateTime>

#include "core/endpoints.h"

namespace platform_bridge {

void showAlert(const QString& title, const QString& body, const AlertOptions& o) {
  platform_bridge_io::bridgeNotify(title, body, o.faceName, o.iconURL, o.replyAs, o.sound, o.thread);
}

QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> grabVideoFrame(QByteArray bytes, QString path) {
  return platform_bridge_io::bridgeVideoFrame(std::move(bytes), std::move(path));
}

void openNotificationSettings() { platform_bridge_io::bridgeOpenNotificationSettings(); }

QCoro::Task<void> runDownload(QString url, QString fileName, platform_bridge_io::Progress onProgress,
                              platform_bridge_io::Done onDone, QString folder, ScopeToken scope,
                              platform_bridge_io::DownloadLimits limits) {
  return platform_bridge_io::bridgeRunDownload(Endpoints::media(url), std::move(fileName), std::move(onProgress),
                                               std::move(onDone), std::move(folder), std::move(scope), limits);
}

QCoro::Task<std::optional<QString>> saveMedia(QString url, QString kind, QString name, const UrlOpener* urls) {
  // The name a peer gave the file suggests the saved one; cleaned the way
  // downloads and copies are, it cannot point elsewhere or hide the file.
  const QString fileName = platform_bridge_io::safeName(
      platform_bridge_io::mediaFileName(url, kind, name, QDateTime::currentMSecsSinceEpoch()));
  return platform_bridge_io::bridgeSaveMedia(Endpoints::media(url), std::move(kind), fileName, urls);
}

QCoro::Task<std::optional<QString>> copyMedia(QString url, QString kind, QString name) {
  const QString fileName = platform_bridge_io::mediaFileName(url, kind, name, QDateTime::currentMSecsSinceEpoch());
  return platform_bridge_io::bridgeCopyMedia(Endpoints::media(url), std::move(kind), fileName);
}

QCoro::Task<std::optional<QString>> openMedia(QString url, QString kind, QString name, ScopeToken scope) {
  // A file keeps the name its sender gave it, cleaned: the desktop picks
  // the application by it.
  const QString fileName = platform_bridge_io::safeName(
      kind == QLatin1String("file") ? name
                                    : platform_bridge_io::mediaFileName(url, kind, name, QDateTime::currentMSecsSinceEpoch()));
  return platform_bridge_io::bridgeOpenMedia(Endpoints::media(url), fileName, std::move(scope));
}

}  // namespace platform_bridge

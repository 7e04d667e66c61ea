#include "core/platform_bridge.h"

#include <QDateTime>

#include "core/endpoints.h"
#include "core/friendly_error.h"
#include "gates/app_lock.h"

namespace platform_bridge {
namespace {

// What a chooser's failure means: nothing picked ("" after wording), or a
// message to throw.
void raiseIfWorded(const QString& error) {
  if (error.isEmpty()) return;
  const QString text = friendly_error::friendlyError(error);
  if (!text.isEmpty()) throw PickException(text);
}

QCoro::Task<files::Chosen> choose(files::ChooserKind kind, int max) {
  const files::Chooser& chooser = files::chooser();
  if (!chooser) co_return files::Chosen{};
  co_return co_await chooser(kind, max);
}

}  // namespace

void showAlert(const QString& title, const QString& body, const AlertOptions& o) {
  platform_bridge_io::bridgeNotify(title, body, o.faceName, o.iconURL, o.replyAs, o.sound, o.thread);
}

QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> grabVideoFrame(QString url, std::optional<QByteArray> bytes) {
  return platform_bridge_io::bridgeVideoFrame(std::move(url), std::move(bytes));
}

void openNotificationSettings() { platform_bridge_io::bridgeOpenNotificationSettings(); }

QCoro::Task<void> runDownload(QString url, QString fileName, platform_bridge_io::Progress onProgress,
                              platform_bridge_io::Done onDone, QString folder) {
  return platform_bridge_io::bridgeRunDownload(Endpoints::media(url), std::move(fileName), std::move(onProgress),
                                               std::move(onDone), std::move(folder));
}

QCoro::Task<std::optional<QString>> saveMedia(QString url, QString kind, QString name) {
  const QString fileName = platform_bridge_io::mediaFileName(url, kind, name, QDateTime::currentMSecsSinceEpoch());
  return platform_bridge_io::bridgeSaveMedia(Endpoints::media(url), std::move(kind), fileName);
}

QCoro::Task<std::optional<QString>> copyMedia(QString url, QString kind, QString name) {
  const QString fileName = platform_bridge_io::mediaFileName(url, kind, name, QDateTime::currentMSecsSinceEpoch());
  return platform_bridge_io::bridgeCopyMedia(Endpoints::media(url), std::move(kind), fileName);
}

void openExternal(const QString& url) { platform_bridge_io::bridgeOpen(Endpoints::media(url)); }

QCoro::Task<std::optional<PickedFile>> bridgePick(QString kind) {
  const files::ChooserKind chooserKind = files::chooserKindOf(kind);
  const files::Chosen chosen = co_await choose(chooserKind, 1);
  raiseIfWorded(chosen.error);
  if (!chosen.error.isEmpty() || chosen.paths.isEmpty()) co_return std::nullopt;
  if (chooserKind == files::ChooserKind::any) co_return co_await files::fromPanel(chosen.paths.first());
  co_return co_await files::fromMedia(chosen.paths.first());
}

QCoro::Task<PickedFiles> bridgePickMany(int max) {
  // (No locals in blocks that suspend: GCC 12 destroys them twice.)
  PickedFiles result;
  std::optional<PickedFile> one;
  if (max <= 1) {
    one = co_await bridgePick(QStringLiteral("image/*,video/*"));
    if (one) result.files.append(*one);
    co_return result;
  }
  const files::Chosen chosen = co_await choose(files::ChooserKind::media, max);
  raiseIfWorded(chosen.error);
  if (!chosen.error.isEmpty()) co_return result;
  for (qsizetype i = 0; i < chosen.paths.size() && i < max; ++i) {
    one = co_await files::fromMedia(chosen.paths[i]);
    if (one) result.files.append(*one);
  }
  result.more = chosen.paths.size() > max ? static_cast<int>(chosen.paths.size() - max) : 0;
  co_return result;
}

QCoro::Task<std::optional<PickedFile>> pickLocalFile(QString kind) {
  return AppLock::instance().outside([kind] { return bridgePick(kind); });
}

QCoro::Task<PickedFiles> pickLocalFiles(int max) {
  return AppLock::instance().outside([max] { return bridgePickMany(max); });
}

}  // namespace platform_bridge

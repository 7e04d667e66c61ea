#include "moments/moments_compose.h"

#include <optional>

#include <QPointer>
#include <QWidget>

#include "core/platform_bridge.h"
#include "kit/l10n.h"
#include "kit/zk_menus.h"
#include "moments/moment_records.h"
#include "moments/moment_upload.h"

using l10n::L;

namespace moments_compose {

QCoro::Task<QList<PickedFile>> pickMomentMedia(QWidget* context, int limit, bool allowVideo) {
  (void)allowVideo;
  if (!context || limit < 1) co_return QList<PickedFile>{};
  QPointer<QWidget> from(context);
  QWidget* window = context->window();
  const QRectF anchor(context->mapTo(window, QPoint(0, 0)), context->size());
  QList<QWidget*> rows{ZkMenuAction::closing(zk_icons::Icon::photoLibrary, L(QStringLiteral("从相册选择")), 1)};
  const std::optional<int> row = co_await zk_style::showAnchoredMenu<int>(window, anchor, rows);
  if (!row || !from) co_return QList<PickedFile>{};
  platform_bridge::PickedFiles picked;
  try {
    picked = co_await platform_bridge::pickLocalFiles(limit);
  } catch (const platform_bridge::PickException&) {
    co_return QList<PickedFile>{};
  }
  co_return picked.files.mid(0, limit);
}

NoticePictures noticePictures() {
  NoticePictures out;
  out.pick = [](QWidget* context, int limit) { return pickMomentMedia(context, limit, false); };
  out.upload = [](SocialApi api, PickedFile file) -> QCoro::Task<NoticeImage> {
    const moments_hub::UploadedPicture up = co_await moments_hub::uploadPicture(std::move(api), std::move(file));
    co_return NoticeImage{up.url, up.w, up.h};
  };
  out.timeOf = [](qint64 ms) { return momentTime(ms, systemClock()); };
  return out;
}

}  // namespace moments_compose

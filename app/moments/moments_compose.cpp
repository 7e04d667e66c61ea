/*
 * Starts a new post: a media menu hung from a control, the picks it leads to and the compose page
 * opened with the result, plus small size and length helpers. composeMoment awaits
 * pickMomentMedia, whose menu either closes with a row's value or is closed by a camera row that
 * has left its answer in a shared Capture. noticePictures hands the same picker, with video off,
 * to group notices. Widgets may go while a pick runs, so they are held by QPointer and tested
 * afterwards.
 */
#include "moments/moments_compose.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "core/platform_bridge.h"
#include "core/ports/file_picker.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "media/native_gesture_stub.h"
#include "moments/moment_card_layout.h"
#include "moments/moment_compose_page.h"
#include "moments/moment_menus.h"
#include "moments/moment_records.h"
#include "moments/moment_upload.h"
#include "moments/moments_hub.h"

using l10n::L;

namespace moments_compose {

namespace {

// The value the menu closes with. A camera row closes it with `captured`, but the outcome is then
// read from Capture.
enum Choice { album = 1, textOnly = 2, captured = 3 };

// What the camera rows brought back; the first answer closes the menu.
struct Capture {
  bool done = false;
  std::optional<PickedFile> file;
};

QWidget* captureRow(FilePicker& files, QString accept, zk_icons::Icon icon, QString label, QPointer<QWidget> from,
                    std::shared_ptr<Capture> capture) {
  // The tap handler needs the row in order to close its menu, yet the row exists only once fileTap
  // has returned; this shared holder is filled in below.
  auto held = std::make_shared<QPointer<QWidget>>();
  QWidget* row = native_gesture_stub::fileTap(
      files, std::move(accept), icon, std::move(label),
      [from, capture, held](std::optional<PickedFile> file, std::optional<QString> error) {
        // Both camera rows share one capture, so the first answer counts, even a cancel or an
        // error, and a later one is dropped.
        if (capture->done) return;
        capture->done = true;
        capture->file = std::move(file);
        if (error && !error->isEmpty() && from) zk_style::showCenterToast(from, *error);
        if (*held) zk_style::closeRoute(*held, static_cast<int>(captured));
      });
  *held = row;
  return row;
}

QCoro::Task<QList<PickedFile>> pickFromAlbum(FilePicker& files, QPointer<QWidget> from, int max) {
  platform_bridge::PickedFiles picked;
  try {
    picked = co_await files.pickMany(max);
  } catch (const platform_bridge::PickException& e) {
    if (from && !e.message().isEmpty()) zk_style::showCenterToast(from, e.message());
    co_return QList<PickedFile>{};
  }
  if (picked.more > 0 && from) zk_style::showCenterToast(from, L(QStringLiteral("一次最多 %s 个"), QString::number(max)));
  // Cuts the list again, so the caller gets at most `max` files whatever the picker returned.
  co_return picked.files.mid(0, max);
}

}  // namespace

QCoro::Task<QList<PickedFile>> pickMomentMedia(QWidget* context, FilePicker* files, int max, bool allowVideo,
                                               std::function<void()> onText) {
  if (!context || max < 1) co_return QList<PickedFile>{};
  QPointer<QWidget> from(context);
  using zk_icons::Icon;
  auto capture = std::make_shared<Capture>();
  QList<QWidget*> rows;
  if (files) {
    rows << ZkMenuAction::closing(Icon::photoLibrary, L(QStringLiteral("从相册选择")), static_cast<int>(album));
    rows << captureRow(*files, QStringLiteral("camera"), Icon::camera, L(QStringLiteral("拍照")), from, capture);
    if (allowVideo) {
      rows << captureRow(*files, QStringLiteral("camera-video"), Icon::videoCam, L(QStringLiteral("拍视频")), from, capture);
    }
  }
  if (onText) rows << ZkMenuAction::closing(Icon::pencil, L(QStringLiteral("纯文字")), static_cast<int>(textOnly));
  // With no picker and no onText there is nothing to offer, so no menu opens.
  if (rows.isEmpty()) co_return QList<PickedFile>{};
  const std::optional<int> row = co_await zk_style::showAnchoredMenu<int>(context, momentAnchor(context), rows);
  // Tested before the menu's own value, since a camera row fills the capture first and closes the
  // menu after. No file here means the capture was cancelled or failed.
  if (capture->done) {
    if (!capture->file) co_return QList<PickedFile>{};
    co_return QList<PickedFile>{*capture->file};
  }
  // The camera may still answer; a choice made here is the outcome.
  capture->done = true;
  if (!row || !from) co_return QList<PickedFile>{};
  if (*row == textOnly) {
    onText();
    co_return QList<PickedFile>{};
  }
  if (*row != album || !files) co_return QList<PickedFile>{};
  auto picking = pickFromAlbum(*files, from, max);
  QList<PickedFile> picked = co_await std::move(picking);
  co_return picked;
}

QCoro::Task<void> composeMoment(QWidget* context, MomentsHub& hub) {
  QPointer<QWidget> from(context);
  QPointer<MomentsHub> owner(&hub);
  // An empty list stands for a dismissed menu as well as for the text-only choice; this flag tells
  // them apart.
  auto text = std::make_shared<bool>(false);
  auto picking = pickMomentMedia(context, hub.home().files, kMaxPictures, true, [text] { *text = true; });
  const QList<PickedFile> files = co_await std::move(picking);
  if (!*text && files.isEmpty()) co_return;
  // The control or the hub may have gone while the user was choosing.
  if (!from || !owner || owner->disposed()) co_return;
  PageStack* stack = PageStack::rootOf(from);
  if (!stack) stack = PageStack::of(from);
  if (!stack) co_return;
  auto* page = new MomentComposePage(*owner, files, systemClock(), ComposeMediaWork::standard(owner->media()));
  co_await stack->push(page, page->routeOptions());
}

namespace {

QCoro::Task<NoticeImage> uploadNoticePicture(SocialApi api, PickedFile file, TimerSource& timers,
                                             platform_bridge_io::HostMedia media) {
  // Kept in the coroutine's frame, so it lasts until the upload has ended.
  const moments_hub::MomentUploadWork work(media);
  const moments_hub::UploadedPicture up = co_await moments_hub::uploadPicture(std::move(api), std::move(file), timers, work);
  co_return NoticeImage{up.url, up.w, up.h};
}

}  // namespace

NoticePictures noticePictures(FilePicker* files, TimerSource& timers, platform_bridge_io::HostMedia media) {
  NoticePictures out;
  out.pick = [files](QWidget* context, int limit) { return pickMomentMedia(context, files, limit, false); };
  out.upload = [&timers, media](SocialApi api, PickedFile file) {
    return uploadNoticePicture(std::move(api), std::move(file), timers, media);
  };
  out.timeOf = [](qint64 ms) { return momentTime(ms, systemClock()); };
  return out;
}

bool momentVideoOddShape(QSizeF shape) {
  const double w = shape.width(), h = shape.height();
  if (!(w > 0) || !(h > 0)) return false;
  // Exactly three to one passes: 1920 by 640 gives 3, while 1920 by 600 gives 3.2 and counts as
  // odd.
  return std::max(w, h) / std::min(w, h) > 3;
}

// A page 375 wide gives 343; one 800 wide is held at 380.
int gridWidth(int pageWidth) { return std::clamp(pageWidth - 32, 180, 380); }

// Three cells share the width less 16: 343 gives 327 / 3 = 109, and 380 gives 121, held at 120.
int cellSide(int gridWidth) {
  return std::clamp(static_cast<int>(std::floor((gridWidth - 16) / 3.0)), 60, 120);
}

QString lengthLabel(qint64 seconds) {
  return QStringLiteral("0:") + QString::number(std::max<qint64>(seconds, 0)).rightJustified(2, QLatin1Char('0'));
}

qint64 wholeSeconds(qint64 ms) {
  if (ms <= 0) return 0;
  // Adding 999 rounds up: 1000 gives 1 and 1001 gives 2.
  return (ms + 999) / 1000;
}

// 20,000,000 bytes over 20 seconds make 8,000,000 bits a second, which is heavy; half the size
// makes 4,000,000, which is not. Without a positive length there is no rate, and the answer is
// false.
bool heavyVideo(double size, double seconds) {
  if (!(seconds > 0)) return false;
  const double rate = size * 8 / seconds;
  return std::isnan(rate) || rate > 5'000'000;
}

std::optional<QString> firstLink(const QString& text) {
  const QRegularExpressionMatch m = moment_card::linkPattern().match(text);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured();
}

}  // namespace moments_compose

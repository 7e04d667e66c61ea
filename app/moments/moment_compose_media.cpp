/*
 * Takes picked files into the moment being composed, and drops, reorders and previews them. Files
 * go through add(): a picture is stored as it is, while a video is measured, trimmed or slimmed
 * and checked for its shape before it becomes video_. The work outside the page (players, frame
 * grabbing, trimming, slimming, the viewer) sits behind the functions of ComposeMediaWork, so each
 * can be replaced or left empty. Code that changes pictures_, video_ or cover_ calls rebuild()
 * afterwards, which hands the new state to the grid.
 */
#include "moments/moment_compose_page.h"

#include <algorithm>
#include <utility>

#include <QScopeGuard>

#include "core/platform_bridge.h"
#include "core/with_timeout.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "media/media_export.h"
#include "media/video_source_io.h"
#include "moments/moment_compose_grid.h"
#include "moments/moments_compose.h"
#include "moments/moments_hub.h"

// The composer's media: adding files one at a time, the checks a video
// goes through before the page takes it, its cover, and the viewer.

using l10n::L;
namespace mc = moments_compose;

namespace {

// Held as UTF-8 bytes, so both uses turn it into a QString before passing it to L().
const char* const kMixing = "图片和视频不能一起发，视频一次只能发一个";

// Either the type or the file name is enough: "CLIP.MOV" with an empty type counts as a video,
// because both are compared in lower case.
bool isVideo(const PickedFile& file) {
  const QString name = file.name.toLower();
  return file.type.toLower().startsWith(QLatin1String("video")) || name.endsWith(QLatin1String(".mp4")) ||
         name.endsWith(QLatin1String(".mov")) || name.endsWith(QLatin1String(".m4v"));
}

// A player on the file, loaded, read by `read` and let go at once: every
// way out disposes it.
template <typename T>
QCoro::Task<T> readPlayer(QString path, std::function<T(const VideoPlayer&)> read) {
  // `path` and `read` are taken by value, so the coroutine keeps its own copies while initialise()
  // is awaited and the caller's are gone.
  VideoPlayerRef player = video_source_io::controllerForPath(path);
  if (!player) throw std::runtime_error("no player");
  const auto done = qScopeGuard([player] { player->dispose(); });
  co_await player->initialise();
  // The value is computed before `done` is destroyed, so the player is disposed only after `read`
  // has finished with it.
  co_return read(*player);
}

}  // namespace

// Does not set `pick`: the page's constructor supplies one from the hub when it finds it empty.
// The lambdas that need `media` hold their own copy.
ComposeMediaWork ComposeMediaWork::standard(platform_bridge_io::HostMedia media) {
  ComposeMediaWork w;
  w.playerMs = [](QString path) {
    return readPlayer<qint64>(std::move(path), [](const VideoPlayer& p) { return p.durationMs(); });
  };
  w.playerSize = [](QString path) {
    return readPlayer<QSize>(std::move(path), [](const VideoPlayer& p) { return p.size(); });
  };
  w.frame = [media](QByteArray bytes) { return platform_bridge::grabVideoFrame(media, std::move(bytes), QString()); };
  w.trim = [media](QWidget* page, VideoTrimPage::Inputs in) -> QCoro::Task<std::optional<TrimmedClip>> {
    PageStack* stack = page ? PageStack::of(page) : nullptr;
    if (!stack) co_return std::nullopt;
    const std::any answer = co_await stack->push(new VideoTrimPage(std::move(in), media));
    // The pushed page answers with a std::any. Anything but a TrimmedClip, an empty answer
    // included, becomes nullopt, which fitVideo() takes as dropping this video.
    if (const auto* clip = std::any_cast<TrimmedClip>(&answer)) co_return *clip;
    co_return std::nullopt;
  };
  w.slim = [media](QByteArray bytes, qint64 size, QString path, qint64 seconds) {
    return media_export::slimVideo(media, std::move(bytes), size, std::move(path), seconds);
  };
  w.view = [media](QWidget* page, MediaViewerInputs in) {
    // The user's own picks, not yet anywhere: no address to hand out.
    return MediaViewer::open(page, std::move(in), MediaViewerServices::standard(media, nullptr, nullptr, std::nullopt)) != nullptr;
  };
  return w;
}

// Asks the picker for at most the pictures still missing: with 4 held, `room` is kMaxPictures - 4.
// A video may be picked only while there are no pictures. Does nothing while an earlier add() is
// still busy.
QCoro::Task<void> MomentComposePage::addMore() {
  if (busy_ || !work_.pick) co_return;
  const OwnerBound live = this->live();
  const int room = mc::kMaxPictures - static_cast<int>(pictures_.size());
  auto picking = work_.pick(grid_, room, pictures_.isEmpty());
  const QList<PickedFile> files = co_await live(std::move(picking));
  if (files.isEmpty()) co_return;
  co_await live(add(files));
}

// Handles the files in order, finishing one video before looking at the next. busy_ stays set
// throughout, so canSend() is false and addMore() returns at once. A refused file is skipped and
// the rest go on, except when the pictures are full.
QCoro::Task<void> MomentComposePage::add(QList<PickedFile> files) {
  const OwnerBound live = this->live();
  busy_ = true;
  rebuild();
  // Also when a step fails: the page must not stay busy for ever.
  const auto idle = qScopeGuard([self = QPointer(this)] {
    // The page may be gone by the time the coroutine ends; then there is nothing to reset.
    if (!self) return;
    self->busy_ = false;
    self->rebuild();
  });
  for (const PickedFile& file : files) {
    live.check();
    if (isVideo(file)) {
      if (hasMedia()) {
        toast(L(QString::fromUtf8(kMixing)));
        continue;
      }
      const std::optional<PickedFile> fitted = co_await live(fitVideo(file));
      if (!fitted) continue;
      const std::optional<QSizeF> shape = co_await live(probeShape(*fitted));
      // Only a measured shape can be refused. An unknown one lets the video through and leaves
      // shape_ at 0 by 0.
      if (shape && mc::momentVideoOddShape(*shape)) {
        toast(L(QStringLiteral("这个视频太长或太宽（超过 3:1），不能发到朋友圈")));
        continue;
      }
      video_ = std::make_shared<const PickedFile>(*fitted);
      seconds_ = fitted->seconds;
      shape_ = shape.value_or(QSizeF(0, 0));
      cover_.reset();
      link_.reset();
      rebuild();
      // Not awaited: the cell shows without a cover first, and busy_ can clear before the frame
      // arrives.
      grabCover(video_);
      continue;
    }
    if (video_) {
      toast(L(QString::fromUtf8(kMixing)));
      continue;
    }
    if (pictures_.size() >= mc::kMaxPictures) {
      toast(L(QStringLiteral("最多 %s 张图片"), QString::number(mc::kMaxPictures)));
      // Leaves the loop rather than going on, so the files still waiting are dropped with one
      // toast instead of one each.
      break;
    }
    pictures_.append(std::make_shared<const PickedFile>(file));
    // A moment with media carries no link. Removing the picture later does not bring this card
    // back by itself; a link is looked up again after the text changes.
    link_.reset();
    rebuild();
  }
}

// The length in whole seconds, or 0 when it cannot be told: no path, no playerMs, or a failed
// reading. A length already on the file is used without opening a player.
QCoro::Task<qint64> MomentComposePage::probeSeconds(PickedFile file) {
  if (file.seconds > 0) co_return file.seconds;
  if (file.path.isEmpty() || !work_.playerMs) co_return 0;
  const OwnerBound live = this->live();
  try {
    auto reading = work_.playerMs(file.path);
    const qint64 ms = co_await live(std::move(reading));
    co_return mc::wholeSeconds(ms);
  } catch (const std::exception&) {
    co_return 0;
  }
}

// Gives a video of at most kMaxSeconds, or nullopt to drop it. Exactly kMaxSeconds passes
// untrimmed. Each refusal shows a toast, except when trimming gave no clip.
QCoro::Task<std::optional<PickedFile>> MomentComposePage::fitVideo(PickedFile file) {
  const OwnerBound live = this->live();
  const qint64 seconds = co_await live(probeSeconds(file));
  const QString most = QString::number(mc::kMaxSeconds);
  if (seconds <= 0) {
    toast(L(QStringLiteral("这个视频打不开")));
    co_return std::nullopt;
  }
  if (seconds <= mc::kMaxSeconds) {
    PickedFile copy = file;
    copy.seconds = seconds;
    co_return co_await live(slim(std::move(copy)));
  }
  // Trimming works from a path, so a long video held only as bytes can only be refused.
  if (file.path.isEmpty() || !work_.trim) {
    toast(L(QStringLiteral("视频不能超过 %s 秒"), most));
    co_return std::nullopt;
  }
  toast(L(QStringLiteral("视频不能超过 %s 秒，先剪一下"), most));
  VideoTrimPage::Inputs in;
  in.path = file.path;
  in.quality = QStringLiteral("high");
  // A size below 1 means it was not given, so the bytes held are counted instead; slim() does the
  // same.
  in.size = file.size < 1 ? file.bytes.size() : file.size;
  in.maxMs = mc::kMaxSeconds * 1000;
  auto trimming = work_.trim(this, std::move(in));
  const std::optional<TrimmedClip> clip = co_await live(std::move(trimming));
  if (!clip) co_return std::nullopt;
  // The trim page was told the limit through maxMs, but its answer is still measured against it
  // here.
  if (clip->seconds > mc::kMaxSeconds) {
    toast(L(QStringLiteral("视频不能超过 %s 秒"), most));
    co_return std::nullopt;
  }
  // Trimmed at "high" already: it is not slimmed again.
  co_return PickedFile{clip->name, clip->mime, clip->bytes, std::max<qint64>(1, clip->seconds), clip->path,
                       clip->length(), QString()};
}

// Compresses a heavy video. A light one, a missing work_.slim or an empty answer all give the file
// back unchanged, so it is still sent. The compressed file keeps the length already measured, not
// the clip's own.
QCoro::Task<PickedFile> MomentComposePage::slim(PickedFile file) {
  const qint64 size = file.size < 1 ? file.bytes.size() : file.size;
  if (!mc::heavyVideo(static_cast<double>(size), static_cast<double>(file.seconds)) || !work_.slim) co_return file;
  const OwnerBound live = this->live();
  toast(L(QStringLiteral("正在压缩视频…")));
  auto slimming = work_.slim(file.bytes, size, file.path, file.seconds);
  const std::optional<TrimmedClip> clip = co_await live(std::move(slimming));
  if (!clip) co_return file;
  co_return PickedFile{clip->name, clip->mime, clip->bytes, file.seconds, clip->path, clip->length(), QString()};
}

// One frame, or nullopt after kFrameWait or a failure; callers cannot tell these apart. It touches
// no member after its wait, and both callers wrap it in live().
QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> MomentComposePage::frameWithin(QByteArray bytes) {
  if (!work_.frame) co_return std::nullopt;
  try {
    auto grabbing = withTimeout(work_.frame(std::move(bytes)), kFrameWait, clock_);
    auto frame = co_await std::move(grabbing);
    co_return frame;
  } catch (const TimeoutError&) {
    co_return std::nullopt;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// Asks the player first and grabs a frame only if that gives nothing usable: a player answering 0
// by 0 counts as no answer. Either source needs both sides above zero.
QCoro::Task<std::optional<QSizeF>> MomentComposePage::probeShape(PickedFile file) {
  const OwnerBound live = this->live();
  if (!file.path.isEmpty() && work_.playerSize) {
    try {
      auto reading = work_.playerSize(file.path);
      const QSize size = co_await live(std::move(reading));
      if (size.width() > 0 && size.height() > 0) co_return QSizeF(size);
    } catch (const std::exception&) {
      // No player could read it: the frame may still tell.
    }
  }
  if (!file.bytes.isEmpty()) {
    const auto frame = co_await live(frameWithin(file.bytes));
    if (frame && frame->width > 0 && frame->height > 0) co_return QSizeF(frame->width, frame->height);
  }
  co_return std::nullopt;
}

QCoro::Task<void> MomentComposePage::grabCover(Picture video) {
  if (!video || video->bytes.isEmpty()) co_return;
  const OwnerBound live = this->live();
  const auto frame = co_await live(frameWithin(video->bytes));
  // A video removed, or removed and picked again, keeps no old cover.
  if (!frame || frame->bytes.isEmpty() || video_ != video) co_return;
  cover_ = frame->bytes;
  // Replaces the probed shape, or fills in one left at 0 by 0. draft() takes the width and height
  // from here.
  if (frame->width > 0 && frame->height > 0) shape_ = QSizeF(frame->width, frame->height);
  rebuild();
}

void MomentComposePage::removePicture(int index) {
  if (index < 0 || index >= pictures_.size()) return;
  pictures_.removeAt(index);
  rebuild();
}

// Clears all that was learnt about the video, so nothing of it reaches the next one. A cover still
// being grabbed is dropped by grabCover(), since video_ no longer matches.
void MomentComposePage::removeVideo() {
  if (!video_) return;
  video_.reset();
  cover_.reset();
  seconds_ = 0;
  shape_ = QSizeF(0, 0);
  rebuild();
}

void MomentComposePage::movePicture(int from, int to) {
  pictures_ = mc::moved(pictures_, from, to);
  rebuild();
}

QList<TextMessage> MomentComposePage::previewItems() const {
  QList<TextMessage> items;
  const QString me = hub_ ? hub_->session().userID : QString();
  for (const Picture& pic : pictures_) {
    TextMessage m;
    // Built from created_ and the picture's address, so an id does not depend on the place in the
    // list.
    m.id = QStringLiteral("draft-") + QString::number(created_) + QLatin1Char('-') +
           QString::number(reinterpret_cast<quintptr>(pic.get()));
    m.sendID = me;
    m.sendTime = clock_.nowMs();
    m.mediaKind = QStringLiteral("image");
    m.mediaName = pic->name;
    if (!pic->bytes.isEmpty()) m.localBytes = pic->bytes;
    items.append(m);
  }
  return items;
}

// The grid's index also fits the viewer's list, because previewItems() makes one item for each
// picture and skips none.
void MomentComposePage::preview(int index) {
  if (index < 0 || index >= pictures_.size() || !work_.view || !hub_) return;
  MediaViewerInputs in;
  in.items = previewItems();
  in.initialIndex = index;
  const QString name = hub_->me().second;
  in.nameOf = [name](const QString&) { return name; };
  in.timeOf = [](qint64 ms) { return momentTime(ms, systemClock()); };
  work_.view(this, std::move(in));
}

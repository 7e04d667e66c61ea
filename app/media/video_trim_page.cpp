/*
 * Lets the user cut a clip out of a video file, mute it, choose a quality and export it. The first
 * show starts two coroutines, one opening the player and one fetching the strip's pictures; until
 * player_ is set, the page paints just a spinner or an error. span_ holds the chosen range, which
 * the gestures, the looping preview, the size estimates and the export share. Painting and hit
 * tests both take their rectangles from layoutNow(), in units before scaling, so they agree.
 * exporting_ locks the controls while a clip is made, and a finished clip closes the page as its
 * result.
 */
#include "media/video_trim_page.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_style_icons.h"
#include "media/editing_views.h"
#include "media/media_export_io.h"
#include "media/video_size.h"
#include "media/video_source_io.h"

using l10n::L;
namespace ev = editing_views;

namespace {

constexpr double kHeader = 52;
constexpr double kRowHeight = 44;
constexpr double kGap = 12;
// A press that moves further than this is a drag, not a tap.
constexpr double kDragSlop = 4;

// Any key besides the three compressed qualities gets the label of the original.
QString labelOf(const QString& key) {
  if (key == u"high") return L(QStringLiteral("高"));
  if (key == u"medium") return L(QStringLiteral("中"));
  if (key == u"low") return L(QStringLiteral("低"));
  return L(QStringLiteral("原图"));
}

// The thumbnails decoded off the UI thread; what does not decode is left out.
QList<QImage> decodeAll(const QList<QByteArray>& list) {
  QList<QImage> out;
  for (const QByteArray& bytes : list) {
    QImage image;
    if (image.loadFromData(bytes)) out << image;
  }
  return out;
}

}  // namespace

// The order is that of the chips: painting, chipSizes() and the hit test pair key i with chip i,
// and layoutNow() makes exactly four chips.
const QStringList& VideoTrimPage::qualityKeys() {
  static const QStringList keys{QStringLiteral("original"), QStringLiteral("high"), QStringLiteral("medium"),
                                QStringLiteral("low")};
  return keys;
}

// quality_ reads in_ and not the parameter, which has been moved from by then; in_ must therefore
// be declared before quality_.
VideoTrimPage::VideoTrimPage(Inputs in, platform_bridge_io::HostMedia media, PlayerMaker makePlayer, QWidget* parent)
    : ZkWidget(parent), in_(std::move(in)), media_(media), makePlayer_(std::move(makePlayer)), quality_(in_.quality) {
  setObjectName(QStringLiteral("videoTrimPage"));
  if (!makePlayer_) makePlayer_ = [](const QString& path) { return video_source_io::controllerForPath(path); };
  // The limit is all that is known before the media loads; open() replaces the whole span.
  span_.maxMs = in_.maxMs;
  setFocusPolicy(Qt::StrongFocus);
  spinner_ = new QTimer(this);
  spinner_->setInterval(50);
  connect(spinner_, &QTimer::timeout, this, &VideoTrimPage::spin);
  spinner_->start();
}

// The connection goes first because stopping a player can emit changed, which would call
// keepInRange() on a page being torn down.
VideoTrimPage::~VideoTrimPage() {
  if (player_) {
    disconnect(player_.get(), nullptr, this, nullptr);
    player_->dispose();
  }
}

// A page can be shown more than once; started_ keeps the player and the pictures from being loaded
// again.
void VideoTrimPage::showEvent(QShowEvent* e) {
  ZkWidget::showEvent(e);
  if (started_) return;
  started_ = true;
  open();
  loadThumbs();
}

// Sets player_ after the media has loaded and started, so elsewhere a non-null player_ means that
// duration and size are known. The page may be destroyed during the wait; the local reference
// keeps the player alive until it is disposed.
QCoro::Task<void> VideoTrimPage::open() {
  const QPointer<VideoTrimPage> self(this);
  VideoPlayerRef player;
  try {
    player = makePlayer_(in_.path);
    // A maker that returns null ends in the same error as media that does not load.
    if (!player) throw std::runtime_error("no player");
    co_await player->initialise();
    player->setLooping(true);
    player->play();
    // Up to this check the code after the wait touches just the local player, as the page's
    // members may be gone.
    if (!self) {
      player->dispose();
      co_return;
    }
    // Signals that arrive before player_ is set do nothing, since keepInRange() returns while it
    // is null.
    connect(player.get(), &VideoPlayer::changed, this, &VideoTrimPage::keepInRange);
    // toggleMute() without a player merely flips the flag, so the volume is applied here.
    player->setVolume(muted_ ? 0 : 1);
    span_ = video_trim::opened(player->durationMs(), in_.maxMs);
    player_ = player;
    update();
  } catch (const std::exception&) {
    // player is null when the maker itself failed; otherwise it may already be playing and has to
    // be let go.
    if (player) {
      if (self) disconnect(player.get(), nullptr, this, nullptr);
      player->dispose();
    }
    if (self) {
      error_ = L(QStringLiteral("这段视频打不开"));
      update();
    }
  }
}

// With no pictures thumbs_ stays empty and paintStrip() draws plain cells. The page is checked
// after both waits, as it may go during either.
QCoro::Task<void> VideoTrimPage::loadThumbs() {
  const QPointer<VideoTrimPage> self(this);
  const QList<QByteArray> list = co_await media_export_io::videoThumbs(media_, in_.path);
  if (!self || list.isEmpty()) co_return;
  QFuture<QList<QImage>> decoding = QtConcurrent::run(decodeAll, list);
  const QList<QImage> images = co_await decoding;
  if (!self || images.isEmpty()) co_return;
  thumbs_ = images;
  update();
}

// The timer runs for the life of the page but repaints just while a spinner shows. At 0.06 of a
// turn every 50 ms, one turn takes about 0.83 s.
void VideoTrimPage::spin() {
  const bool turning = loading() || exporting_;
  if (!turning) return;
  turn_ = std::fmod(turn_ + 0.06, 1.0);
  update();
}

QString VideoTrimPage::maxText() const {
  // A limit below 1 means none, and layoutNow() leaves the line out on the same test. Seconds are
  // cut, not rounded: 15500 ms reads as 15.
  if (in_.maxMs < 1) return {};
  return L(QStringLiteral("最长 %s 秒"), QString::number(in_.maxMs / 1000));
}

QString VideoTrimPage::actionText() const {
  return exporting_ ? L(QStringLiteral("处理中")) : L(QStringLiteral("完成"));
}

// Worked out from the current span_ at each paint, so the sizes follow the handles while they are
// dragged.
QStringList VideoTrimPage::chipSizes() const {
  QStringList out;
  const qint64 slice = video_trim::originalSlice(span_, in_.size);
  for (const QString& key : qualityKeys()) {
    out << video_size::estimateVideoSize(slice, key, video_trim::sliceSeconds(span_));
  }
  return out;
}

// The clamp keeps the mark on the strip's scale even if the player reports a position past it.
qint64 VideoTrimPage::playhead() const {
  const qint64 p = player_ ? player_->positionMs() : span_.start;
  return std::clamp<qint64>(p, 0, span_.scale());
}

// ---- the user's actions

void VideoTrimPage::close() {
  // exportClip() closes the page itself once the clip is ready, so neither the cross nor Escape
  // may close it meanwhile.
  if (exporting_) return;
  PageStack::closePage(this);
}

// x counts from the strip's left edge. A tap on a shaded part goes to the nearer end of the range:
// with 2000 to 8000 ms chosen, a tap at 500 seeks 2000. Playback starts even if it was paused.
void VideoTrimPage::tapStrip(double x) {
  if (!player_) return;
  const qint64 m = std::clamp(video_trim::msOf(span_, x, stripRect().width()), span_.start, span_.end);
  // Players throw when they cannot seek or play, and an exception must not pass through Qt's event
  // handling.
  try {
    player_->seek(m);
    player_->play();
  } catch (const std::exception&) {
  }
  update();
}

// The position of the press decides what is held, the playhead or part of the range.
void VideoTrimPage::beginDrag(double x) {
  if (!player_) return;
  drag_ = video_trim::dragAt(span_, x, stripRect().width());
}

// Dragging the playhead seeks at once, within the range. Any other drag changes span_ alone, and
// the player follows in endDrag(), so the preview does not jump about while a handle moves.
void VideoTrimPage::dragTo(double x) {
  if (!player_ || drag_ == video_trim::Drag::none) return;
  const qint64 m = video_trim::msOf(span_, x, stripRect().width());
  if (drag_ == video_trim::Drag::play) {
    try {
      player_->seek(std::clamp(m, span_.start, span_.end));
    } catch (const std::exception&) {
    }
  } else {
    video_trim::dragTo(span_, drag_, m);
  }
  update();
}

void VideoTrimPage::endDrag() {
  // Cleared before the player is touched: seek and play may emit changed at once, and
  // keepInRange() ignores the player while a drag is on.
  const video_trim::Drag was = std::exchange(drag_, video_trim::Drag::none);
  if (!player_ || was == video_trim::Drag::none) return;
  if (was == video_trim::Drag::play) {
    try {
      player_->play();
    } catch (const std::exception&) {
    }
  } else {
    // After a change of the range the preview starts over from its beginning.
    seekStart();
  }
  update();
}

void VideoTrimPage::seekStart() {
  if (!player_) return;
  try {
    player_->seek(span_.start);
    player_->play();
  } catch (const std::exception&) {
  }
}

// Runs whenever the player reports a change. The player loops the whole file; this check makes it
// loop the range, by going back to its start once the position has left it. A paused player stays
// where it is, and during a drag the pointer sets the position.
void VideoTrimPage::keepInRange() {
  if (!player_ || !player_->playing() || drag_ != video_trim::Drag::none) return;
  if (video_trim::leftSpan(span_, player_->positionMs())) {
    try {
      player_->seek(span_.start);
    } catch (const std::exception&) {
    }
  }
  update();
}

void VideoTrimPage::togglePlay() {
  if (!player_) return;
  try {
    if (player_->playing()) {
      player_->pause();
    } else {
      // The seek comes before play(), so playback does not first run on from the old position.
      if (video_trim::restartsAt(span_, player_->positionMs())) player_->seek(span_.start);
      player_->play();
    }
  } catch (const std::exception&) {
  }
  update();
}

// Sets both the preview's volume and the flag the export copies; a change during an export would
// not reach the clip being made.
void VideoTrimPage::toggleMute() {
  if (exporting_) return;
  muted_ = !muted_;
  if (player_) player_->setVolume(muted_ ? 0 : 1);
  update();
}

// Unknown keys are ignored. The preview keeps playing the source; the choice affects the export
// and the marked chip.
void VideoTrimPage::selectQuality(const QString& key) {
  if (exporting_ || !qualityKeys().contains(key)) return;
  quality_ = key;
  update();
}

// Needs a player because the range is not known before the media is open. exporting_ is set before
// the first wait, so a second tap returns at once.
QCoro::Task<void> VideoTrimPage::exportClip() {
  if (!player_ || exporting_) co_return;
  exporting_ = true;
  error_.reset();
  update();
  const QPointer<VideoTrimPage> self(this);
  // These copies live in the coroutine, so the export does not depend on the page, which may be
  // destroyed while it runs.
  const QString path = in_.path;
  const QString quality = quality_;
  const qint64 start = span_.start;
  const qint64 end = video_trim::exportEnd(span_);
  const bool mute = muted_;
  std::optional<TrimmedClip> clip;
  try {
    clip = co_await media_export_io::trimClip(media_, path, start, end, quality, mute);
  } catch (const std::exception&) {
    // A failure leaves clip empty; the page then stays open with its controls unlocked and the
    // error shown, so the user can try again.
    clip.reset();
  }
  if (!self) {
    // Nobody takes it any more.
    if (clip) co_await media_export_io::removeFiles({clip->path});
    co_return;
  }
  if (clip) {
    exporting_ = false;
    // The clip's file is left on disk here, as the page's result names it.
    PageStack::closePage(this, *clip);
    co_return;
  }
  exporting_ = false;
  error_ = L(QStringLiteral("这段视频处理失败"));
  update();
}

// ---- layout and painting

VideoTrimPage::Layout VideoTrimPage::layoutNow() const {
  const double k = scale();
  const double w = width() / k, h = height() / k;
  Layout l;
  l.header = QRectF(0, 0, w, kHeader);
  l.close = QRectF(4, 4, 44, 44);
  l.action = QRectF(w - 96, 4, 88, 44);
  // From here the layout is built upwards: error line, mute button and chips, strip, limit, clock.
  // The video gets what remains below the header.
  double bottom = h - kGap;
  // Without a player the error is painted in the middle of the page and needs no line here. With
  // one, the line lifts everything above it by 28.
  if (error_ && player_) {
    l.error = QRectF(16, bottom - 22, w - 32, 22);
    bottom -= 22 + 6;
  }
  const double rowTop = bottom - kRowHeight;
  l.mute = QRectF(16, rowTop, 44, kRowHeight);
  const double chipsLeft = l.mute.right() + 8;
  // At a width of 360 the chips start at 68, and (360 - 16 - 68 - 18) / 4 makes each 64.5 wide.
  const double chipWidth = std::max(0.0, (w - 16 - chipsLeft - 3 * 6) / 4);
  for (int i = 0; i < 4; ++i) l.chips << QRectF(chipsLeft + i * (chipWidth + 6), rowTop, chipWidth, kRowHeight);
  l.strip = QRectF(video_trim::kStripInset, rowTop - kGap - video_trim::kStripHeight, w - 2 * video_trim::kStripInset,
                   video_trim::kStripHeight);
  double above = l.strip.top() - 8;
  if (in_.maxMs >= 1) {
    l.maxLine = QRectF(16, above - 18, w - 32, 18);
    above -= 18 + 2;
  }
  l.clock = QRectF(16, above - 22, w - 32, 22);
  // In a very low window the room shrinks to nothing instead of turning negative.
  const QRectF room(0, kHeader, w, std::max(0.0, l.clock.top() - 8 - kHeader));
  double aspect = player_ ? player_->aspect() : 0;
  // The aspect is 0 while the size is unknown, and the next line divides by it; a square stands
  // in.
  if (!(aspect > 0)) aspect = 1;
  QSizeF size(room.width(), room.width() / aspect);
  // Fits the whole picture: in a room of 360 by 400 an aspect of 0.5 would need a height of 720,
  // so it becomes 200 by 400.
  if (size.height() > room.height()) size = QSizeF(room.height() * aspect, room.height());
  l.video = QRectF(room.center().x() - size.width() / 2, room.center().y() - size.height() / 2, size.width(),
                   size.height());
  return l;
}

QRectF VideoTrimPage::stripRect() const { return layoutNow().strip; }

void VideoTrimPage::paintStrip(QPainter& p, const QRectF& strip) const {
  const double w = strip.width();
  p.save();
  p.translate(strip.topLeft());
  QPainterPath round;
  round.addRoundedRect(QRectF(0, 0, w, video_trim::kStripHeight), 8, 8);
  p.save();
  p.setClipPath(round);
  // Ten plain cells hold the strip's place until the pictures are there.
  const int cells = thumbs_.isEmpty() ? 10 : static_cast<int>(thumbs_.size());
  const double cell = w / cells;
  for (int i = 0; i < cells; ++i) {
    // The extra half unit overlaps the next cell, so no seam shows between them.
    const QRectF box(i * cell, 0, cell + 0.5, video_trim::kStripHeight);
    if (thumbs_.isEmpty()) {
      p.fillRect(box.adjusted(0.5, 0, -1, 0), ev::panel());
      continue;
    }
    // Filled and cut to the cell, like a cover.
    const QImage& t = thumbs_[i];
    // A 160 by 90 picture in a 40 by 60 box gives s = 2/3, so its middle 60 by 90 is shown, from x
    // = 50. decodeAll() keeps only pictures that loaded, so neither side is 0.
    const double s = std::max(box.width() / t.width(), box.height() / t.height());
    const QSizeF shown(box.width() / s, box.height() / s);
    const QRectF source((t.width() - shown.width()) / 2, (t.height() - shown.height()) / 2, shown.width(),
                        shown.height());
    p.drawImage(box, t, source);
  }
  const double xs = video_trim::xOf(span_, span_.start, w), xe = video_trim::xOf(span_, span_.end, w);
  const QColor shade(0, 0, 0, 153);
  p.fillRect(QRectF(0, 0, xs, video_trim::kStripHeight), shade);
  p.fillRect(QRectF(xe, 0, w - xe, video_trim::kStripHeight), shade);
  // Drops the rounded clip, which would cut off the handles where they stick out past the strip.
  p.restore();

  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 2.5));
  p.setBrush(Qt::NoBrush);
  // The frame stays at least 8 wide, so a very short range can still be seen.
  p.drawRoundedRect(QRectF(xs, 0, std::clamp(xe - xs, 8.0, w), video_trim::kStripHeight), 8, 8);
  p.setPen(Qt::NoPen);
  // The left handle covers xs - 2 to xs + 10, the right one xe - 10 to xe + 2.
  for (const double left : {xs - 2, xe - 10}) {
    const QRectF handle(left, 10, 12, video_trim::kStripHeight - 20);
    p.setBrush(Qt::white);
    p.drawRoundedRect(handle, 6, 6);
    p.setBrush(QColor(0x9A, 0xA4, 0xAE));
    p.drawRect(QRectF(handle.center().x() - 1, handle.center().y() - 11, 2, 22));
  }
  // Held between the handles, so the mark stays inside the range while the position is briefly
  // outside it; the 1 centres the line, 2 wide.
  const double xp = std::clamp(video_trim::xOf(span_, playhead(), w), xs, xe) - 1;
  p.fillRect(QRectF(xp, 0, 2, video_trim::kStripHeight), Zk::brand());
  p.restore();
}

void VideoTrimPage::paintEvent(QPaintEvent*) {
  ScaledPainter sp(this, scale());
  QPainter& p = sp.p;
  const Layout l = layoutNow();
  p.fillRect(QRectF(0, 0, width() / scale(), height() / scale()), ev::darkPage());
  const QColor dim = exporting_ ? QColor(255, 255, 255, 61) : Qt::white;
  zk_icons::paint(p, zk_icons::Icon::close, l.close.adjusted(11, 11, -11, -11), dim);
  // The cross is already painted, so the page can be left while the media loads or after it
  // failed.
  if (!player_) {
    const QPointF centre(l.header.center().x(), height() / scale() / 2);
    if (error_) {
      p.setPen(Qt::white);
      p.setFont(zk_style::font(15));
      p.drawText(QRectF(16, centre.y() - 40, width() / scale() - 32, 80), Qt::AlignCenter | Qt::TextWordWrap, *error_);
    } else {
      ev::paintSpinner(p, centre, 14, turn_, Zk::brand());
    }
    return;
  }
  p.setPen(Qt::white);
  p.setFont(zk_style::font(17, 600));
  p.drawText(l.header, Qt::AlignCenter, L(QStringLiteral("剪辑")));
  p.setPen(exporting_ ? QColor(0x1A, 0x7F, 0xFB, 110) : Zk::brand());
  p.setFont(zk_style::font(16, 600));
  p.drawText(l.action.adjusted(0, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter, actionText());

  // The video, with the play mark while paused and the muted badge.
  const QImage frame = player_->currentFrame();
  // Playback can begin before the first picture has been converted.
  if (frame.isNull()) {
    p.fillRect(l.video, Qt::black);
  } else {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(l.video, frame);
  }
  if (!player_->playing()) {
    const QRectF mark(l.video.center().x() - 28, l.video.center().y() - 28, 56, 56);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawEllipse(mark);
    ev::paintMark(p, ev::Mark::play, mark.adjusted(12, 12, -12, -12), Qt::white);
  }
  if (muted_) {
    const QRectF badge(l.video.right() - 34, l.video.top() + 8, 26, 26);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawEllipse(badge);
    ev::paintMark(p, ev::Mark::speakerOff, badge.adjusted(6, 6, -6, -6), Qt::white);
  }

  ev::drawTabular(p, l.clock, clockText(), zk_style::font(14, 500), Qt::white);
  if (in_.maxMs >= 1) {
    p.setPen(QColor(255, 255, 255, 150));
    p.setFont(zk_style::font(12));
    p.drawText(l.maxLine, Qt::AlignCenter, maxText());
  }
  paintStrip(p, l.strip);

  p.setPen(Qt::NoPen);
  p.setBrush(muted_ ? Zk::brand() : ev::panel());
  p.drawRoundedRect(l.mute, 10, 10);
  ev::paintMark(p, muted_ ? ev::Mark::speakerOff : ev::Mark::speaker, l.mute.adjusted(11, 11, -11, -11), Qt::white);
  const QStringList sizes = chipSizes();
  for (int i = 0; i < 4; ++i) {
    const QString& key = qualityKeys()[i];
    const bool chosen = key == quality_;
    const QRectF chip = l.chips[i];
    p.setPen(Qt::NoPen);
    p.setBrush(chosen ? Zk::brand() : ev::panel());
    p.drawRoundedRect(chip, 10, 10);
    p.setPen(Qt::white);
    p.setFont(zk_style::font(14, 600));
    p.drawText(QRectF(chip.left(), chip.top() + 3, chip.width(), 20), Qt::AlignCenter, labelOf(key));
    p.setPen(chosen ? QColor(255, 255, 255, 235) : QColor(255, 255, 255, 140));
    p.setFont(zk_style::font(10));
    p.drawText(QRectF(chip.left(), chip.top() + 22, chip.width(), 18), Qt::AlignCenter, sizes[i]);
  }
  if (error_) {
    p.setPen(Zk::danger());
    p.setFont(zk_style::font(13));
    p.drawText(l.error, Qt::AlignCenter, *error_);
  }
  // Painted last, so that the veil lies over all the controls.
  if (exporting_) {
    const QRectF all(0, 0, width() / scale(), height() / scale());
    p.fillRect(all, QColor(0, 0, 0, 153));
    ev::paintSpinner(p, QPointF(all.center().x(), all.center().y() - 16), 14, turn_, Qt::white);
    p.setPen(Qt::white);
    p.setFont(zk_style::font(14));
    p.drawText(QRectF(0, all.center().y() + 8, all.width(), 24), Qt::AlignCenter, L(QStringLiteral("正在压缩视频…")));
  }
}

// ---- pointer and keys

void VideoTrimPage::mousePressEvent(QMouseEvent* e) {
  const QPointF at = e->position() / scale();
  press_ = at;
  // The margin lets a press just beside the strip catch a handle at its end. Where the press began
  // decides what the moves and the release mean.
  pressOnStrip_ = player_ && !exporting_ && stripRect().adjusted(-12, -8, 12, 8).contains(at);
}

void VideoTrimPage::mouseMoveEvent(QMouseEvent* e) {
  if (!press_ || !pressOnStrip_) return;
  const QPointF at = e->position() / scale();
  const QRectF strip = stripRect();
  if (drag_ == video_trim::Drag::none) {
    // Below 4 units sideways the press may still be a tap: from 100, a move to 103 waits and one
    // to 104 starts the drag.
    if (std::abs(at.x() - press_->x()) < kDragSlop) return;
    // Uses the point of the press, not the present one, as a quick move may already have left the
    // handle.
    beginDrag(press_->x() - strip.left());
  }
  dragTo(at.x() - strip.left());
}

void VideoTrimPage::mouseReleaseEvent(QMouseEvent* e) {
  if (!press_) return;
  const QPointF at = e->position() / scale();
  // Taking press_ away makes moves without a new press do nothing.
  const QPointF from = *std::exchange(press_, std::nullopt);
  if (pressOnStrip_) {
    if (drag_ != video_trim::Drag::none) {
      endDrag();
    } else {
      tapStrip(at.x() - stripRect().left());
    }
    return;
  }
  const Layout l = layoutNow();
  // Both directions add up here: 3 across and 2 down make 5, which is no tap. A press that began
  // on the cross is exempt.
  if (!l.close.contains(from) && (from - at).manhattanLength() > kDragSlop) return;
  if (l.close.contains(at)) {
    close();
    return;
  }
  if (!player_) return;
  if (l.action.contains(at)) {
    // exportClip() itself turns away a tap during an export, so this branch can stand before the
    // exporting_ test.
    exportClip();
  } else if (exporting_) {
    return;
  } else if (l.mute.contains(at)) {
    toggleMute();
  } else if (l.video.contains(at)) {
    togglePlay();
  } else {
    for (int i = 0; i < l.chips.size(); ++i) {
      if (l.chips[i].contains(at)) selectQuality(qualityKeys()[i]);
    }
  }
}

void VideoTrimPage::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    close();
    return;
  }
  ZkWidget::keyPressEvent(e);
}

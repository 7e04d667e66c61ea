/*
 * Loads the picture of a sticker, plays it if it moves, and paints it into a widget. StickerArt
 * chooses between a composition, WebP frames and a plain picture; each load ends in `show` or
 * `fail`, whose `changed` signal repaints the StickerView. Every `prepare` raises `serial_`, and
 * late answers that carry an older number are dropped. For moving stickers a repeating timer calls
 * `tick`, which picks the frame from the time elapsed. Decoded WebP frames sit in one process-wide
 * store, so views of the same sticker at the same size share them.
 */
#include "stickers/sticker_view.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "core/endpoints.h"
#include "kit/l10n.h"
#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "kit/zk_style.h"

using l10n::L;

using sticker_lottie::Composition;

namespace sticker_view {

int stickerSide(double windowWidth) { return windowWidth >= 700 ? 184 : 164; }

// The largest box of the sticker's shape, centred in the square. A 512 by 256 sticker in a square
// of 164 has r = 2 and gets 164 by 82; a 256 by 512 one gets 82 by 164. Without a positive width
// and height the shape counts as square.
QRectF contentBox(const Sticker& sticker, const QRectF& square) {
  const double size = std::min(square.width(), square.height());
  const double r = sticker.w > 0 && sticker.h > 0 ? static_cast<double>(sticker.w) / sticker.h : 1.0;
  const QSizeF box = r >= 1 ? QSizeF(size, size / r) : QSizeF(size * r, size);
  return QRectF(square.center().x() - box.width() / 2, square.center().y() - box.height() / 2, box.width(),
                box.height());
}

// A still tgs sticker needs the composition only when it has no thumb to show instead.
bool usesComposition(const Sticker& sticker, bool still) {
  return sticker.fmt == u"tgs" && (!still || !sticker.hasThumb());
}

void paintPlaceholder(QPainter& p, const QRectF& square, const QvTheme& theme) {
  const double d = 0.62 * std::min(square.width(), square.height());
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme.dark ? QColor(255, 255, 255, 15) : QColor(0, 0, 0, 13));
  p.drawEllipse(QRectF(square.center().x() - d / 2, square.center().y() - d / 2, d, d));
  p.restore();
}

// Face and caption form one column, centred as a whole. With a side of 100 the face is 28 wide; a
// caption adds 6 plus its text height, and the face moves up by half of that. Squares below
// `kBrokenTextFrom` get the face alone.
void paintBroken(QPainter& p, const QRectF& square, const QvTheme& theme) {
  const double size = std::min(square.width(), square.height());
  const double icon = 0.28 * size;
  const bool text = size >= kBrokenTextFrom;
  const QFont font = zk_style::font(12);
  const double textH = text ? QFontMetricsF(font).height() : 0;
  const double column = icon + (text ? 6 + textH : 0);
  const double top = square.center().y() - column / 2;
  const QColor sub = Zk::sub(theme);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QColor faded = sub;
  faded.setAlphaF(faded.alphaF() * 0.6);
  const QRectF face(square.center().x() - icon / 2, top, icon, icon);
  const double stroke = std::max(1.0, icon / 14);
  p.setPen(QPen(faded, stroke));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(face.adjusted(stroke, stroke, -stroke, -stroke));
  p.setPen(Qt::NoPen);
  p.setBrush(faded);
  const double eye = icon * 0.09;
  p.drawEllipse(QPointF(face.left() + icon * 0.36, face.top() + icon * 0.4), eye, eye);
  p.drawEllipse(QPointF(face.left() + icon * 0.64, face.top() + icon * 0.4), eye, eye);
  p.setPen(QPen(faded, stroke, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(face.left() + icon * 0.34, face.top() + icon * 0.66),
             QPointF(face.left() + icon * 0.66, face.top() + icon * 0.66));
  if (text) {
    p.setPen(sub);
    p.setFont(font);
    const double w = 0.7 * size;
    p.drawText(QRectF(square.center().x() - w / 2, top + icon + 6, w, textH), Qt::AlignHCenter | Qt::AlignTop,
               L(QStringLiteral("表情已失效")));
  }
  p.restore();
}

int WebpFrames::total() const {
  int sum = 0;
  for (int d : delays) sum += d;
  return sum;
}

// Time wraps at the length of one round. With delays of 100, 50 and 50 ms, 330 ms becomes 130; the
// first delay leaves 30, which is under 50, so frame 1 is due. The check for a total of zero keeps
// the modulo from dividing by zero.
int WebpFrames::frameAt(qint64 ms) const {
  const int all = total();
  if (frames.isEmpty() || all <= 0) return 0;
  qint64 t = ms % all;
  for (int i = 0; i < delays.size(); ++i) {
    if (t < delays[i]) return i;
    t -= delays[i];
  }
  return static_cast<int>(frames.size()) - 1;
}

// Reads frame after frame until the cap, the end or the first unreadable one, and keeps what it
// got before that. A still picture yields one frame, unreadable bytes none. An empty `px` leaves
// the picture at its own size.
WebpFrames decodeWebp(const QByteArray& bytes, QSize px) {
  WebpFrames out;
  // QBuffer reads from the array it points to, so the copy is declared first and outlives both
  // buffer and reader.
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  if (!px.isEmpty()) reader.setScaledSize(px);
  while (out.frames.size() < kWebpFrameCap) {
    QImage frame = reader.read();
    if (frame.isNull() || frame.size().isEmpty()) break;
    out.frames << frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The floor of 20 ms also covers files that give a delay of 0, so the total of a decoded
    // animation is above zero.
    out.delays << std::max(20, reader.nextImageDelay());
    if (!reader.supportsAnimation() || !reader.canRead()) break;
  }
  return out;
}

}  // namespace sticker_view

namespace {

using sticker_view::WebpFrames;

// Frames of the animated WebPs shown lately, by URL and pixel size, shared
// by every view of one sticker at one size; a load runs once at a time.
struct WebpShelf {
  QList<std::pair<QString, std::shared_ptr<const WebpFrames>>> kept;  // least recent first
  // Callbacks by key. A key being present is what marks its load as running.
  QHash<QString, QList<std::function<void(std::shared_ptr<const WebpFrames>)>>> waiting;
};

// There is no lock, so the store must stay on one thread; only `decodeWebp`, which works on its
// own copies, runs on a worker.
WebpShelf& webpShelf() {
  static WebpShelf shelf;
  return shelf;
}

constexpr int kWebpKept = 12;

// The parameters are values because the coroutine goes on after `askWebp` has returned. An
// exception and a result without frames both end as a null pointer, so the waiters get an answer
// either way and the key is released. Failures are not kept: the next ask loads again.
QCoro::Task<void> loadWebpFrames(QString url, QSize px, QString key) {
  std::shared_ptr<const WebpFrames> frames;
  try {
    const QByteArray bytes = co_await net_image_io::netBytesOf(url);
    QFuture<WebpFrames> decoding = QtConcurrent::run([bytes, px] { return sticker_view::decodeWebp(bytes, px); });
    WebpFrames got = co_await decoding;
    if (!got.frames.isEmpty()) frames = std::make_shared<const WebpFrames>(std::move(got));
  } catch (...) {
    frames.reset();
  }
  WebpShelf& shelf = webpShelf();
  if (frames) {
    shelf.kept.append({key, frames});
    while (shelf.kept.size() > kWebpKept) shelf.kept.removeFirst();
  }
  // Taken out of the map before the calls, since a waiter may ask for the same key again and must
  // not add to the list being walked.
  const auto waiters = shelf.waiting.take(key);
  for (const auto& w : waiters) w(frames);
}

// Frames are decoded to their pixel size, so the size is part of the key: one URL at 164x164 and
// at 328x328 makes two entries. Frames already kept reach `onDone` before this returns.
void askWebp(const QString& url, QSize px, std::function<void(std::shared_ptr<const WebpFrames>)> onDone) {
  const QString key = QStringLiteral("%1x%2|").arg(px.width()).arg(px.height()) + url;
  WebpShelf& shelf = webpShelf();
  for (qsizetype i = 0; i < shelf.kept.size(); ++i) {
    if (shelf.kept[i].first == key) {
      auto entry = shelf.kept.takeAt(i);
      shelf.kept.append(entry);
      onDone(entry.second);
      return;
    }
  }
  auto it = shelf.waiting.find(key);
  // Has to be read before the next line, where operator[] adds the key. The callback is queued
  // before the load starts, so the load finds it however soon it ends.
  const bool first = it == shelf.waiting.end();
  shelf.waiting[key].append(std::move(onDone));
  if (first) loadWebpFrames(url, px, key);
}

}  // namespace

// ---------------------------------------------------------------- art

StickerArt::StickerArt(const Endpoints& endpoints, TimerSource& timers, QObject* parent)
    : QObject(parent), endpoints_(endpoints), timers_(timers) {}

StickerArt::~StickerArt() = default;

// Only another key or a change of `still` loads again. A new size or pixel ratio alone keeps the
// current picture, which `paint` scales to fit.
void StickerArt::set(const Sticker& sticker, double size, bool still, double devicePixelRatio) {
  const bool again = !set_ || sticker.key != sticker_.key || still != still_;
  set_ = true;
  sticker_ = sticker;
  size_ = size;
  still_ = still;
  dpr_ = devicePixelRatio > 0 ? devicePixelRatio : 1;
  if (again) prepare();
}

// A 512 by 256 sticker at size 164 and ratio 2 gives 328 by 164. The minimum of 1 keeps very thin
// shapes from rounding to an empty size, which `decodeWebp` would take as no size at all.
QSize StickerArt::pixelSize() const {
  const QRectF box = sticker_view::contentBox(sticker_, QRectF(0, 0, size_, size_));
  return QSize(std::max(1, static_cast<int>(std::lround(box.width() * dpr_))),
               std::max(1, static_cast<int>(std::lround(box.height() * dpr_))));
}

void StickerArt::prepare() {
  ++prepares_;
  // Raised before any new load starts, so that answers to earlier ones no longer match.
  ++serial_;
  ticker_.cancel();
  lottie_.reset();
  webp_.reset();
  // No frame has this index, so the first `tick` cannot mistake its frame for one already shown.
  shownFrame_ = -1;
  startMs_ = timers_.monotonicMs();
  // A failed picture gives way to the next one; a good one stays until then.
  if (state_ == State::broken) current_ = QImage();
  state_ = current_.isNull() ? State::loading : State::ready;
  usesComposition_ = sticker_view::usesComposition(sticker_, still_);
  if (usesComposition_) {
    loadComposition();
  } else if (!still_ && sticker_.anim) {
    loadWebp();
  } else {
    loadPicture();
  }
}

void StickerArt::loadPicture() {
  const bool thumb = still_ && sticker_.hasThumb();
  const QString url = thumb ? sticker_.thumbUrl(endpoints_) : sticker_.url(endpoints_);
  const int width = still_ ? static_cast<int>(std::lround(size_ * dpr_)) : 0;
  // A cached picture is shown within this call, so `changed` can fire before `set` returns.
  const QImage have = net_image::cached(url, width);
  if (!have.isNull()) {
    show(have);
    return;
  }
  // These two guard the late answer: `self` turns null once the art is destroyed, and a differing
  // `serial_` means that `prepare` has run again since.
  const quint64 serial = serial_;
  QPointer<StickerArt> self(this);
  net_image::netImageSized(
      url, width, this,
      [self, serial](const QImage& image) {
        if (!self || self->serial_ != serial) return;
        if (image.isNull() || image.size().isEmpty()) self->fail();
        else self->show(image);
      },
      [self, serial](int) {
        if (self && self->serial_ == serial) self->fail();
      });
}

void StickerArt::loadWebp() {
  const quint64 serial = serial_;
  QPointer<StickerArt> self(this);
  askWebp(sticker_.url(endpoints_), pixelSize(), [self, serial](std::shared_ptr<const WebpFrames> frames) {
    if (!self || self->serial_ != serial) return;
    if (!frames) {
      self->fail();
      return;
    }
    self->webp_ = std::move(frames);
    // Time counts from here, so the animation starts at its beginning however long the load took.
    // The direct `tick` puts up the first frame without waiting for the timer.
    self->startMs_ = self->timers_.monotonicMs();
    self->tick();
    self->schedule();
  });
}

void StickerArt::loadComposition() {
  const quint64 serial = serial_;
  QPointer<StickerArt> self(this);
  const QString url = endpoints_.objectUrl(sticker_.key);
  // Everything the coroutine needs is passed as a parameter: captures would live in the temporary
  // lambda, which is gone once the coroutine first suspends.
  [](QPointer<StickerArt> self, quint64 serial, QString url) -> QCoro::Task<void> {
    std::shared_ptr<Composition> c;
    try {
      c = co_await sticker_lottie::stickerComposition(url);
    } catch (...) {
      c.reset();
    }
    if (!self || self->serial_ != serial) co_return;
    if (!c) {
      self->fail();
      co_return;
    }
    self->lottie_ = std::move(c);
    self->startMs_ = self->timers_.monotonicMs();
    self->tick();
    self->schedule();
  }(self, serial, url);
}

bool StickerArt::moving() const {
  if (still_) return false;
  if (lottie_) return lottie_->frames() > 1;
  return webp_ && webp_->frames.size() > 1;
}

qint64 StickerArt::elapsed() const { return timers_.monotonicMs() - startMs_; }

// Brings the timer in line with `moving` and `playing_`. Repeated calls keep the one already
// running.
void StickerArt::schedule() {
  if (!moving() || !playing_) {
    ticker_.cancel();
    return;
  }
  if (ticker_.active()) return;
  QPointer<StickerArt> self(this);
  // The timer sets only how often to look. Since `tick` goes by elapsed time, a late round skips
  // frames instead of slowing the animation.
  ticker_ = timers_.repeating(std::chrono::milliseconds(1000 / sticker_view::kFps), [self] {
    if (self) self->tick();
  });
}

// WebP frames are all at hand, while a composition's frame may still have to be requested.
// `shownFrame_` changes only once a picture is there, so until then each round asks again for the
// frame due at that moment.
void StickerArt::tick() {
  if (webp_) {
    const int frame = still_ ? 0 : webp_->frameAt(elapsed());
    if (frame != shownFrame_) {
      shownFrame_ = frame;
      show(webp_->frames[frame]);
    }
    return;
  }
  if (!lottie_) return;
  const int frame = still_ ? lottie_->frameAt(sticker_view::kStillProgress) : lottie_->frameAtTime(elapsed());
  if (frame == shownFrame_) return;
  const QSize px = pixelSize();
  const QImage ready = lottie_->ready(frame, px);
  if (!ready.isNull()) {
    shownFrame_ = frame;
    show(ready);
    return;
  }
  const quint64 serial = serial_;
  QPointer<StickerArt> self(this);
  lottie_->request(frame, px, this, [self, serial, frame](const QImage& image) {
    if (!self || self->serial_ != serial) return;
    if (image.isNull()) {
      // One frame that fails is passed over while an earlier picture is up; the sticker counts as
      // broken only if there is nothing to show.
      if (self->current_.isNull()) self->fail();
      return;
    }
    self->shownFrame_ = frame;
    self->show(image);
  });
}

void StickerArt::show(const QImage& image) {
  current_ = image;
  state_ = State::ready;
  emit changed();
}

void StickerArt::fail() {
  ticker_.cancel();
  current_ = QImage();
  state_ = State::broken;
  emit changed();
}

// Pausing stops the timer but not the clock: paused at 500 ms for two seconds, the animation goes
// on at 2500 ms.
void StickerArt::setPlaying(bool on) {
  if (playing_ == on) return;
  playing_ = on;
  schedule();
}

void StickerArt::restart() {
  startMs_ = timers_.monotonicMs();
  // Forgets the shown frame, so `tick` puts its frame up even if the index is the same as before.
  shownFrame_ = -1;
  tick();
  schedule();
}

void StickerArt::paint(QPainter& p, const QRectF& square, const QvTheme& theme) const {
  if (state_ == State::broken) {
    sticker_view::paintBroken(p, square, theme);
    return;
  }
  if (current_.isNull()) {
    sticker_view::paintPlaceholder(p, square, theme);
    return;
  }
  const QRectF box = sticker_view::contentBox(sticker_, square);
  // Contain: the picture keeps its own shape inside the box.
  QSizeF fit = QSizeF(current_.size()).scaled(box.size(), Qt::KeepAspectRatio);
  // The file's real shape may differ from the sticker's stated one: a 100 by 100 picture in a box
  // of 164 by 82 is drawn 82 by 82, in the middle.
  const QRectF target(box.center().x() - fit.width() / 2, box.center().y() - fit.height() / 2, fit.width(),
                      fit.height());
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, current_);
  p.restore();
}

// ---------------------------------------------------------------- widget

StickerView::StickerView(const Endpoints& endpoints, const Sticker& sticker, double size, bool still,
                         QWidget* parent)
    : QWidget(parent), art_(endpoints), sticker_(sticker), size_(size), still_(still) {
  setAttribute(Qt::WA_TranslucentBackground);
  connect(&art_, &StickerArt::changed, this, qOverload<>(&QWidget::update));
}

void StickerView::set(const Sticker& sticker, double size, bool still) {
  sticker_ = sticker;
  size_ = size;
  still_ = still;
  // Before the first show the values are only remembered, so a view that is never shown loads
  // nothing.
  if (shown_) art_.set(sticker_, size_, still_, devicePixelRatioF());
  updateGeometry();
  update();
}

QSize StickerView::sizeHint() const {
  // Rounded up so that a fractional size is not cut: 163.5 asks for 164.
  const int side = static_cast<int>(std::ceil(size_));
  return QSize(side, side);
}

// Showing the view again does not reload, because `art_.set` sees the same key and `still`; it
// only picks up the current pixel ratio and starts the timer again.
void StickerView::showEvent(QShowEvent*) {
  shown_ = true;
  art_.set(sticker_, size_, still_, devicePixelRatioF());
  art_.setPlaying(true);
}

// Only the timer stops; the loaded picture stays for the next show.
void StickerView::hideEvent(QHideEvent*) { art_.setPlaying(false); }

void StickerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double side = std::min(width(), height());
  const QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
  art_.paint(p, square, *app_theme::currentTheme());
}

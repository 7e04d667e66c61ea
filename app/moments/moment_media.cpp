/*
 * Draws a post's pictures, video cover and link card, and opens the media viewer. MomentMedia lays
 * out its tiles for the width it is given and makes one MomentPicture for each, with play marks
 * over a video. A MomentPicture loads from local bytes or a web address, and at a fixed size has
 * the result cut to a rounded tile that later paints just copy. Answers arrive later, so each
 * carries the generation it was asked under and is dropped when a newer load has begun. Taps are
 * handled by MomentMedia, since its children let the mouse through.
 */
#include "moments/moment_media.h"

#include <cmath>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "core/endpoints.h"
#include "core/ports/url_opener.h"
#include "kit/app_theme.h"
#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "media/inline_video.h"
#include "media/media_origin_anchor.h"
#include "media/media_viewer.h"
#include "moments/moment_media_open.h"
#include "moments/moments_hub.h"

namespace {

const QColor kNoCover = QColor::fromRgba(0xFF213049);

// Fills the box and lets the rest hang over, so the caller must clip: a 200x100 image in a 50x50
// box is drawn at 100x50, with 25 cut from each side.
void drawCover(QPainter& p, const QRectF& r, const QImage& image) {
  const QSizeF fitted = QSizeF(image.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
  p.drawImage(QRectF(r.center().x() - fitted.width() / 2, r.center().y() - fitted.height() / 2, fitted.width(),
                     fitted.height()),
              image);
}

// `image` cut to a tile of `pixels`: covered, centred, its corners rounded
// by `radius` device pixels. Touches nothing of the UI thread.
QImage tileOf(const QImage& image, QSize pixels, double radius, double ratio) {
  QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF r(QPointF(0, 0), QSizeF(pixels));
  QPainterPath clip;
  clip.addRoundedRect(r, radius, radius);
  p.setClipPath(clip);
  drawCover(p, r, image);
  p.end();
  // Set only after painting, because the drawing above counts in device pixels.
  out.setDevicePixelRatio(ratio);
  return out;
}

// The width is part of the key, as the same bytes decoded for another width make a different
// picture.
QString bytesKey(const QByteArray& bytes, int width) {
  return QStringLiteral("moment-bytes:") + QString::number(qHash(bytes)) + u':' + QString::number(bytes.size()) +
         u'@' + QString::number(width);
}

// What lies over a video's cover: the dark box without a cover, the inline
// player, the play circle and the length.
class VideoMarks : public QWidget {
 public:
  VideoMarks(bool cover, qint64 seconds, double radius, QWidget* parent)
      : QWidget(parent), cover_(cover), seconds_(seconds), radius_(radius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("momentVideoMarks"));
  }
  // Borrowed from the MomentMedia that made these marks; null when the video has no inline layer.
  const InlineVideoLayer* layer = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath clip;
    clip.addRoundedRect(r, radius_, radius_);
    p.setClipPath(clip);
    if (!cover_) p.fillRect(r, kNoCover);
    // The cover is a widget beneath this one, so the playing frame goes over it and the play
    // circle over both.
    if (layer) layer->paint(p, r, InlineVideoLayer::Fit::cover);
    const QRectF circle(r.center() - QPointF(23, 23), QSizeF(46, 46));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 115));
    p.drawEllipse(circle);
    QPainterPath play;
    const QPointF c = circle.center();
    // The corners lie at -6, 10 and -6 across, a mean of about -0.7, so the triangle's weight sits
    // near the circle's centre although its box lies to the right.
    play.moveTo(c + QPointF(-6, -9));
    play.lineTo(c + QPointF(10, 0));
    play.lineTo(c + QPointF(-6, 9));
    play.closeSubpath();
    p.setBrush(Qt::white);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(play);
    // A length of zero, also used for an unknown one, draws no text.
    if (seconds_ > 0) {
      const QString text = moment_media::clock(seconds_);
      const QFont f = zk_style::font(12);
      const QFontMetricsF fm(f);
      const QRectF box(r.right() - 6 - fm.horizontalAdvance(text) - 2, r.bottom() - 6 - fm.height(),
                       fm.horizontalAdvance(text) + 2, fm.height());
      p.setFont(f);
      p.setPen(QColor(0, 0, 0, 140));
      // The same text one pixel lower and dark makes a shadow that keeps the white readable on
      // bright covers.
      p.drawText(box.translated(0, 1), Qt::AlignRight | Qt::AlignVCenter, text);
      p.setPen(Qt::white);
      p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, text);
    }
  }

 private:
  bool cover_;
  qint64 seconds_;
  double radius_;
};

}  // namespace

// ----------------------------------------------------------- MomentPicture

MomentPicture::MomentPicture(QString url, std::optional<QByteArray> bytes, double width, double height, double radius,
                             QWidget* parent, std::weak_ptr<moment_media::ShownPictures> shown)
    : QWidget(parent),
      url_(std::move(url)),
      bytes_(std::move(bytes)),
      width_(width),
      height_(height),
      radius_(radius),
      shownIn_(std::move(shown)) {
  // An infinite width means the parent decides it: only the height is fixed, and load then skips
  // the tile and keeps the whole picture.
  if (std::isfinite(width_)) setFixedSize(static_cast<int>(std::round(width_)), static_cast<int>(std::round(height_)));
  else setFixedHeight(static_cast<int>(std::round(height_)));
  load();
}

int MomentPicture::decodeWidth() const { return moment_media::decodeWidth(width_, devicePixelRatioF()); }

QSize MomentPicture::sizeHint() const {
  return QSize(std::isfinite(width_) ? static_cast<int>(std::round(width_)) : 300, static_cast<int>(std::round(height_)));
}

void MomentPicture::setSource(QString url, std::optional<QByteArray> bytes) {
  // An unchanged source keeps its picture, so no load is repeated.
  if (url == url_ && bytes == bytes_) return;
  url_ = std::move(url);
  bytes_ = std::move(bytes);
  load();
}

QString MomentPicture::tileKey() const {
  const QString source = bytes_ && !bytes_->isEmpty() ? bytesKey(*bytes_, decodeWidth()) : url_;
  // A tile has its size, corners and pixel ratio drawn in, so all of them are in the key: 60x60
  // with radius 4 at ratio 2 starts "moment-tile:60x60r4d2:". The source is added after the arg
  // calls because a percent escape in an address could be taken for a place marker.
  return QStringLiteral("moment-tile:%1x%2r%3d%4:").arg(width()).arg(height()).arg(radius_).arg(devicePixelRatioF()) +
         source;
}

void MomentPicture::load() {
  // Raised before anything else, even when no request follows, so answers still on their way for
  // the old source are dropped.
  const int generation = ++generation_;
  const int width = decodeWidth();
  const bool fixed = std::isfinite(width_);
  QPointer<MomentPicture> self(this);
  auto take = [self, generation, fixed](const QImage& image) {
    if (!self || self->generation_ != generation) return;
    self->image_ = image;
    // At a fixed size the picture isn't marked as shown yet; cut does that when the tile is ready
    // or has failed.
    if (fixed) return self->cut(image, generation);
    self->shown_ = Shown::picture;
    self->update();
  };
  const bool local = bytes_ && !bytes_->isEmpty();
  // Neither bytes nor a web address: the old picture is cleared and the plain field remains.
  if (!local && !url_.startsWith(QLatin1String("http"))) {
    image_ = QImage();
    tile_ = QImage();
    shown_ = Shown::placeholder;
    update();
    return;
  }
  // Noted before the caches are tried, so a picture that is ready at once counts too. The record
  // is held weakly and may be gone; local bytes are not noted.
  if (const auto shown = shownIn_.lock(); shown && !local) shown->note(url_, width);
  if (fixed) {
    // A tile shown before (the card scrolled away and back) is ready as it
    // was drawn.
    const QImage ready = net_image::cachedPicture(tileKey());
    if (!ready.isNull()) {
      tile_ = ready;
      shown_ = Shown::picture;
      update();
      return;
    }
  }
  if (local) {
    const QString key = bytesKey(*bytes_, width);
    const QImage ready = net_image::cachedPicture(key);
    if (!ready.isNull()) return take(ready);
    // The decoding works on its own copy of the bytes and never reaches for the widget. Bytes that
    // can't be decoded end as a placeholder, whereas a failed web picture ends as broken.
    net_image::decodedPicture(
        key, [bytes = *bytes_, width] { return net_image_io::decodeSized(bytes, width); }, this, take,
        [self, generation] {
          if (!self || self->generation_ != generation) return;
          self->image_ = QImage();
          self->tile_ = QImage();
          self->shown_ = Shown::placeholder;
          self->update();
        });
    return;
  }
  const QImage ready = net_image::cached(url_, width);
  if (!ready.isNull()) return take(ready);
  net_image::netImageSized(url_, width, this, take, [self, generation](int) {
    if (!self || self->generation_ != generation) return;
    self->image_ = QImage();
    self->tile_ = QImage();
    // MomentLinkCard looks for this state to draw its chain in the picture's place.
    self->shown_ = Shown::broken;
    self->update();
  });
}

void MomentPicture::cut(const QImage& image, int generation) {
  QPointer<MomentPicture> self(this);
  const double ratio = devicePixelRatioF();
  // The tile is made in device pixels, 45x45 at ratio 1.5 giving 68x68, and at least 1x1 because a
  // QImage without pixels can't be painted on.
  const QSize pixels = (QSizeF(size()) * ratio).toSize().expandedTo(QSize(1, 1));
  const double radius = radius_ * ratio;
  auto show = [self, generation](const QImage& tile) {
    if (!self || self->generation_ != generation) return;
    self->tile_ = tile;
    self->shown_ = Shown::picture;
    self->update();
  };
  // Without a tile the picture is drawn as it is, the slower way.
  auto failed = [self, generation] {
    if (!self || self->generation_ != generation) return;
    self->tile_ = QImage();
    self->shown_ = Shown::picture;
    self->update();
  };
  // Uses the key that load looks up first, so a widget of the same size and source can find this
  // tile.
  net_image::decodedPicture(
      tileKey(), [image, pixels, radius, ratio] { return tileOf(image, pixels, radius, ratio); }, this, show, failed);
}

void MomentPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A tile fits just one size and ratio: 120x120 serves a 60x60 widget at ratio 2, not at ratio 1.
  // When it doesn't match, the picture is scaled and clipped on each paint instead.
  if (!tile_.isNull() && tile_.size() == (QSizeF(size()) * devicePixelRatioF()).toSize()) {
    p.drawImage(QPointF(0, 0), tile_);
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QvTheme& t = *app_theme::currentTheme();
  const QRectF r = rect();
  QPainterPath clip;
  clip.addRoundedRect(r, radius_, radius_);
  p.setClipPath(clip);
  // Seen while the picture loads, and through its transparent parts.
  p.fillRect(r, Zk::field(t));
  if (!image_.isNull()) {
    drawCover(p, r, image_);
  } else if (shown_ == Shown::broken) {
    // The icon shrinks with small boxes and stops growing at 28: a 44x44 box gives 22.4, a 20x30
    // box gives 16.
    const double side = std::min({r.width(), r.height(), 28.0}) * 0.8;
    zk_icons::paint(p, zk_icons::Icon::brokenImage, QRectF(r.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                    Zk::sub(t));
  }
}

// ------------------------------------------------------------- MomentMedia

MomentMedia::MomentMedia(Source source, QWidget* parent, InlineVideos* inlineVideos)
    : QWidget(parent), source_(std::move(source)), inlineVideos_(inlineVideos) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Lets a parent layout ask heightForWidth, since the tiles' height follows from the width.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The tiles are made once the media has its width (its first resize):
  // made at a guessed one they would load pictures at sizes never shown.
  layout_ = moment_media::layout(300, source_.pictures, source_.video, static_cast<int>(source_.localBytes.size()));
  setMinimumHeight(static_cast<int>(std::ceil(layout_.size.height())));
}

MomentMedia::~MomentMedia() = default;

int MomentMedia::heightForWidth(int width) const {
  // Uses the same layout call as build, so the height promised here is the one the tiles take.
  // Rounding up keeps a fractional last row from being cut.
  const auto l = moment_media::layout(width, source_.pictures, source_.video, static_cast<int>(source_.localBytes.size()));
  return static_cast<int>(std::ceil(l.size.height()));
}

QSize MomentMedia::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(layout_.size.width())), static_cast<int>(std::ceil(layout_.size.height())));
}

void MomentMedia::resizeEvent(QResizeEvent*) { build(width()); }

void MomentMedia::build(double width) {
  const auto l = moment_media::layout(width, source_.pictures, source_.video, static_cast<int>(source_.localBytes.size()));
  // Resizes that leave the tiles alike keep the loaded pictures. builtFor_ tells a built layout
  // from the constructor's guess at 300, without which a first width of 300 would match the guess
  // and make no tiles.
  if (builtFor_ >= 0 && l.size == layout_.size && l.tiles == layout_.tiles) return;
  builtFor_ = width;
  layout_ = l;
  if (marks_) marks_->deleteLater();
  marks_ = nullptr;
  inline_.reset();
  for (auto* a : anchors_) a->deleteLater();
  for (auto* t : tiles_)
    if (t->parent() == this) t->deleteLater();
  anchors_.clear();
  tiles_.clear();
  const bool video = source_.video.has_value();
  for (int i = 0; i < layout_.tiles.size(); ++i) {
    const QRectF r = layout_.tiles[i];
    QString url;
    std::optional<QByteArray> bytes;
    if (video) {
      url = source_.video->cover;
      bytes = source_.videoCover;
    } else {
      // There may be fewer pictures than tiles when the tiles stand for local bytes; value gives
      // an empty picture past the end instead of failing.
      url = source_.pictures.value(i).url;
      if (i < source_.localBytes.size()) bytes = source_.localBytes[i];
    }
    auto* tile = new MomentPicture(url, bytes, r.width(), r.height(), layout_.radius, nullptr, source_.shown);
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    tiles_.append(tile);
    const QString key = moment_media::tileKey(source_.mediaKey, i, video);
    // With a key the tile is wrapped in an anchor carrying that key; without one it is placed here
    // directly.
    if (!key.isEmpty()) {
      auto* anchor = new MediaOriginAnchor(tile, key, layout_.radius, std::nullopt, this);
      anchor->setAttribute(Qt::WA_TransparentForMouseEvents);
      anchor->setGeometry(r.toAlignedRect());
      anchor->show();
      anchors_.append(anchor);
    } else {
      tile->setParent(this);
      tile->setGeometry(r.toAlignedRect());
      tile->show();
    }
  }
  // An inline player needs the shared players, a key for the media and a video address; lacking
  // one of them, the cover and marks stand alone.
  if (video && inlineVideos_ && !source_.mediaKey.isEmpty() && !source_.video->url.isEmpty()) {
    QPointer<MomentMedia> self(this);
    InlineVideoLayer::Host host;
    host.rect = [self]() -> std::optional<QRectF> {
      // The rectangle is given in window coordinates, and none is given while the media is hidden
      // or has no tiles.
      if (!self || !self->isVisible() || self->layout_.tiles.isEmpty()) return std::nullopt;
      const QWidget* w = self->window();
      return QRectF(self->mapTo(w, QPoint(0, 0)), self->layout_.tiles.first().size());
    };
    host.tickerOn = [self] { return self && self->isVisible(); };
    host.changed = [self] {
      if (self && self->marks_) self->marks_->update();
    };
    inline_ = std::make_unique<InlineVideoLayer>(*inlineVideos_, std::move(host), source_.video->url);
  }
  if (video && !layout_.tiles.isEmpty()) {
    const bool cover = !source_.video->cover.isEmpty() || (source_.videoCover && !source_.videoCover->isEmpty());
    // A length that isn't finite can't be rounded to a whole number, so it becomes 0; 59.6 is
    // shown as 60 seconds.
    const double seconds = std::isfinite(source_.video->seconds) ? source_.video->seconds : 0;
    auto* marks = new VideoMarks(cover, std::llround(seconds), layout_.radius, this);
    marks->layer = inline_.get();
    marks->setGeometry(layout_.tiles.first().toAlignedRect());
    marks->show();
    marks->raise();
    marks_ = marks;
  }
  setMinimumHeight(static_cast<int>(std::ceil(layout_.size.height())));
  // The minimum height alone doesn't renew the size hint; this makes the parent layout ask for it
  // again.
  updateGeometry();
  update();
}

// The tiles and marks are child widgets that paint themselves.
void MomentMedia::paintEvent(QPaintEvent*) {}

void MomentMedia::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !source_.open) return;
  for (int i = 0; i < layout_.tiles.size(); ++i) {
    // The tile's index goes to the handler; a tap in a gap between tiles opens nothing.
    if (layout_.tiles[i].contains(e->position())) {
      source_.open(i);
      return;
    }
  }
}

// ----------------------------------------------------------- MomentLinkCard

MomentLinkCard::MomentLinkCard(const UrlOpener& urls, const Endpoints& endpoints, MomentLink link,
                               std::function<void()> close, QWidget* parent)
    : QWidget(parent), urls_(urls), endpoints_(endpoints), link_(std::move(link)), close_(std::move(close)) {
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(60);
  // Other addresses leave picture_ null, and paintEvent draws the chain.
  if (link_.image.startsWith(QLatin1String("http"))) {
    picture_ = new MomentPicture(link_.image, std::nullopt, 44, 44, 2, this);
    picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Must agree with the 44x44 box at (8, 8) in paintEvent.
    picture_->move(8, 8);
  }
}

QString MomentLinkCard::target() const { return zk_style::linkTarget(link_.url); }

QSize MomentLinkCard::sizeHint() const { return QSize(300, 60); }

QRectF MomentLinkCard::closeRect() const {
  // Without a close handler the rectangle is null, which both hides the mark and turns off its
  // taps. In a 300x60 card it starts at (268, 18).
  if (!close_) return {};
  return QRectF(width() - 8 - 24, (height() - 24) / 2.0, 24, 24);
}

void MomentLinkCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *app_theme::currentTheme();
  p.setPen(Qt::NoPen);
  p.setBrush(Zk::field(t));
  p.drawRoundedRect(QRectF(rect()), 4, 4);
  const QRectF box(8, 8, 44, 44);
  // A picture still loading keeps its place; only a missing or broken one gives way to the chain.
  const bool showPicture = picture_ && picture_->shown() != MomentPicture::Shown::broken;
  if (picture_) picture_->setVisible(showPicture);
  if (!showPicture) {
    p.setBrush(Zk::line(t));
    p.drawRoundedRect(box, 2, 2);
    // Two rounded links across each other: the chain.
    p.save();
    p.translate(box.center());
    p.rotate(-45);
    p.setPen(QPen(Zk::sub(t), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(-11, -4, 13, 8), 4, 4);
    p.drawRoundedRect(QRectF(-2, -4, 13, 8), 4, 4);
    p.restore();
  }
  const QRectF closeBox = closeRect();
  // At a width of 300 the text runs from 62 to 262 with the close mark, 200 wide, and to 290
  // without it.
  const double right = closeBox.isNull() ? width() - 10 : closeBox.left() - 6;
  const double x = box.right() + 10;
  const QString title = link_.title.trimmed().isEmpty() ? link_.url : link_.title.trimmed();
  const QString site = link_.site.trimmed();
  const QFont tf = zk_style::font(14);
  const QFontMetricsF tm(tf);
  const double line = 14 * 1.3;
  // Two lines at most: the second one elided.
  QString first = title, second;
  if (tm.horizontalAdvance(title) > right - x) {
    // Shortened one character at a time until it fits, but never below one, so the first line is
    // not empty.
    int cut = static_cast<int>(title.size());
    while (cut > 1 && tm.horizontalAdvance(title.left(cut)) > right - x) --cut;
    // Break at the last space that fits, as the text would wrap.
    const qsizetype space = title.left(cut + 1).lastIndexOf(QLatin1Char(' '));
    // The character after the cut is searched too, so a word that just fits stays whole: if 5
    // characters of "hello world" fit, the lines are "hello" and "world". With no space to break
    // at, the word itself is split.
    if (space > 0) cut = static_cast<int>(space);
    first = title.left(cut);
    second = tm.elidedText(title.mid(cut).trimmed(), Qt::ElideRight, right - x);
  }
  const int lines = second.isEmpty() ? 1 : 2;
  // Title and site are centred as one block: two lines of 18.2 and a site line of 18 make 54.4, so
  // in a height of 60 the text starts at 2.8.
  const double blockH = lines * line + (site.isEmpty() ? 0 : 18);
  double y = (height() - blockH) / 2;
  p.setFont(tf);
  p.setPen(Zk::ink(t));
  p.drawText(QRectF(x, y, right - x, line), Qt::AlignLeft | Qt::AlignVCenter, first.trimmed());
  if (!second.isEmpty()) p.drawText(QRectF(x, y + line, right - x, line), Qt::AlignLeft | Qt::AlignVCenter, second);
  y += lines * line;
  if (!site.isEmpty()) {
    const QFont sf = zk_style::font(12);
    p.setFont(sf);
    p.setPen(Zk::sub(t));
    p.drawText(QRectF(x, y, right - x, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(sf).elidedText(site, Qt::ElideRight, right - x));
  }
  if (!closeBox.isNull()) zk_icons::paint(p, zk_icons::Icon::close, closeBox.adjusted(3, 3, -3, -3), Zk::sub(t));
}

void MomentLinkCard::mouseReleaseEvent(QMouseEvent* e) {
  // Qt sends the release to the widget that was pressed even when the pointer has left it; letting
  // go outside cancels the tap.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  // Tested before the link, as the mark lies inside the card. A rectangle that isn't null implies
  // close_ is set, and nothing is touched after the call because the handler may remove the card.
  if (!closeRect().isNull() && closeRect().contains(e->position())) {
    close_();
    return;
  }
  const QString url = target();
  if (!url.isEmpty()) urls_.openWebAddress(endpoints_.media(url));
}

// ------------------------------------------------------------ the viewer

bool openMomentMedia(QWidget* context, const MomentsHub& hub, const Moment& moment, int index) {
  MediaOpening opening = momentMediaOpening(hub, moment, index);
  // False tells the caller that no viewer was opened.
  if (!context || opening.items.isEmpty()) return false;
  MediaViewerInputs in;
  in.items = opening.items;
  in.initialIndex = opening.start;
  in.nameOf = opening.nameOf;
  in.timeOf = opening.timeOf;
  // Pictures already at hand are passed as previews, so the viewer has something to show before
  // its own loading ends.
  const QMap<QString, QImage> ready = momentReadyPictures(*hub.shownPictures(), moment, opening.items);
  for (auto it = ready.cbegin(); it != ready.cend(); ++it) in.previews.insert(it.key(), it.value());
  // The forward handler is made before the viewer exists, so it shares this holder, which is
  // filled once open returns. The QPointer inside turns null when the viewer is deleted.
  auto viewer = std::make_shared<QPointer<MediaViewer>>();
  in.onForward = [viewer, forward = opening.forward](const TextMessage& item) {
    // The viewer is told to close first, so the forwarding doesn't start beneath it.
    if (*viewer) (*viewer)->commitClose();
    if (forward) forward(item);
  };
  *viewer = MediaViewer::open(context, std::move(in), MediaViewerServices::standard(hub.media(), nullptr, &hub.urls(), hub.line()));
  return !viewer->isNull();
}

/*
 * Shows one picture that can be zoomed and panned, with a preview standing in until the full one
 * is decoded. load picks the best source, starts a decode or a network request and stamps it with
 * _generation; loaded and loadFailed drop answers whose stamp is no longer current. After a failed
 * load, pullIfNeeded may fetch the bytes whole as a second way to the picture. Wheel, pinch, drag
 * and zoomBy change _transform, and readZoom then settles the zoomed flag and may ask for a
 * sharper decode.
 */
#include "media/photo_pane.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QFile>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QImageReader>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include "kit/l10n.h"
#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "kit/zk_style_icons.h"
#include "media/media_origin.h"
#include "media/media_viewer_rules.h"
#include "media/video_player.h"

using l10n::L;
namespace mv = media_viewer_rules;

namespace {

// Decoded widths go up in steps, so a zoom or a resize decodes again only
// when it needs clearly more.
constexpr int kWidthStep = 256;

// At most `width` wide: a picture smaller than asked keeps its own size.
// The reader's allocation limit refuses a picture that declares enormous
// dimensions, which then decodes to nothing.
QImage decodeAtMost(const QByteArray& bytes, int width) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  const QSize natural = QImageReader(&buffer).size();
  // A width of 0 asks for the stored size: a picture 300 wide wanted at 512 passes 0, one 4000
  // wide passes 512. When the reader can't tell the size, the limit is passed on.
  const bool smaller = natural.isValid() && natural.width() <= width;
  return net_image_io::decodeSized(bytes, smaller ? 0 : width);
}

// The viewer's decodes run on two workers of their own: a page turn at a
// time needs no more, and the memory a worker keeps for its next decode is
// then held twice, not once per thread of the machine.
QThreadPool& decoders() {
  // Made on first use and owned by the application object, whose end destroys the pool after its
  // running decodes finish.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool(qApp);
    p->setMaxThreadCount(2);
    return p;
  }();
  return *pool;
}

bool webUrl(const Endpoints& endpoints, const QString& url) {
  return !url.isEmpty() && !playableAddress(endpoints, url).isEmpty();
}

}  // namespace

PhotoPane::PhotoPane(QString key, QString url, std::optional<QByteArray> bytes, PictureRef preview,
                     PhotoPaneSources sources, QWidget* parent)
    : QWidget(parent),
      _key(std::move(key)),
      _url(std::move(url)),
      _bytes(std::move(bytes)),
      _preview(std::move(preview)),
      _sources(std::move(sources)) {
  setAttribute(Qt::WA_AcceptTouchEvents, false);
  if (_preview) {
    _previewImage = _preview->cached();
    if (_previewImage.isNull()) {
      _preview->load(this, [this](const QImage& image) {
        _previewImage = image;
        update();
      });
    }
  }
}

PhotoPane::~PhotoPane() = default;

void PhotoPane::setPreviewImage(const QImage& image) {
  // A null image leaves the present preview in place.
  if (image.isNull()) return;
  _preview.reset();
  _previewImage = image;
  update();
}

PhotoPane::Source PhotoPane::source() const {
  // What is already in memory comes first, then a finished download, then the network. Empty byte
  // arrays count as absent, so they fall through to the next source.
  if (_bytes && !_bytes->isEmpty()) return Source::bytes;
  if (_pulled && !_pulled->isEmpty()) return Source::pulled;
  if (!_url.isEmpty() && _sources.cachedPath && _sources.cachedPath(_url)) return Source::file;
  if (webUrl(_sources.endpoints, _url)) return Source::network;
  return Source::none;
}

void PhotoPane::setActive(bool active) {
  if (_active == active) return;
  _active = active;
  if (!active) {
    _transform.reset();
    setZoomed(false);
    update();
  }
}

void PhotoPane::setMedia(QString url, std::optional<QByteArray> bytes) {
  // Bytes are compared by shared buffer, not by content, which is cheap for large pictures; an
  // equal but separate copy counts as new media.
  const bool sameBytes = (!_bytes && !bytes) || (_bytes && bytes && _bytes->isSharedWith(*bytes));
  if (url == _url && sameBytes) return;
  _url = std::move(url);
  _bytes = std::move(bytes);
  _pulled.reset();
  _pulling = false;
  _pullFailed = false;
  _image = QImage();
  _imageWidth = 0;
  _loadFailed = false;
  // Raised here as well as in load, which may return before it does so; answers on the way for the
  // old media are then dropped in either case.
  ++_generation;
  pullIfNeeded();
  load();
}

int PhotoPane::wantedWidth() const {
  const double scale = std::max(1.0, mv::scaleOf(_transform));
  const double px = width() * devicePixelRatioF() * scale;
  // A pane 800 wide at pixel ratio 2 needs 1600 pixels, which is 6.25 steps, so 7 steps or 1792
  // are asked for. At zoom 1.5 it needs 2400 and asks for 2560.
  const int steps = std::max(1, static_cast<int>(std::ceil(px / kWidthStep)));
  return steps * kWidthStep;
}

void PhotoPane::load() {
  // Without a size there is no width to decode for; resizeEvent calls again once the pane has one.
  if (width() <= 0 || height() <= 0) return;
  const Source from = source();
  if (from == Source::none) {
    update();
    return;
  }
  const int gen = ++_generation;
  const int w = wantedWidth();
  QPointer<PhotoPane> self(this);
  auto ready = [self, gen, w](const QImage& image) {
    if (self) self->loaded(gen, w, image);
  };
  auto failed = [self, gen] {
    if (self) self->loadFailed(gen);
  };
  if (from == Source::network) {
    net_image::netImageSized(_url, w, this, ready, [failed](int) { failed(); });
    return;
  }
  std::function<QImage()> decode;
  if (from == Source::file) {
    const QString path = _sources.cachedPath(_url).value_or(QString());
    // The decode runs on a worker thread, so it captures values only and never the pane. A file
    // that won't open gives a null image, which loaded treats as a failure.
    decode = [path, w] {
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) return QImage();
      return decodeAtMost(file.readAll(), w);
    };
  } else {
    const QByteArray bytes = from == Source::bytes ? *_bytes : *_pulled;
    decode = [bytes, w] { return decodeAtMost(bytes, w); };
  }
  // The full picture belongs to this page alone, not to the shared picture
  // cache: it goes when the page does, so only the pages kept near the
  // current one hold theirs. A decode still running then ends unread.
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [watcher, ready] {
    const QImage image = watcher->result();
    watcher->deleteLater();
    ready(image);
  });
  // Set after the connection is made, so that a decode which finishes at once still reports.
  watcher->setFuture(QtConcurrent::run(&decoders(), std::move(decode)));
}

void PhotoPane::loaded(int generation, int width, const QImage& image) {
  if (generation != _generation) return;
  if (image.isNull()) {
    loadFailed(generation);
    return;
  }
  _image = image;
  _imageWidth = width;
  _loadFailed = false;
  update();
}

void PhotoPane::loadFailed(int generation) {
  if (generation != _generation) return;
  _loadFailed = true;
  // With no picture and the failed flag set, shownImage hides the preview too, which makes room
  // for the failure text.
  _image = QImage();
  pullIfNeeded();
  update();
}

void PhotoPane::pullIfNeeded() {
  if (_bytes && !_bytes->isEmpty()) return;
  // Each of the three flags blocks a further pull until setMedia clears them, so a failing URL is
  // not fetched again on every failed load.
  if (!webUrl(_sources.endpoints, _url) || _pulling || _pulled || _pullFailed || !_sources.fetch) return;
  if (_sources.cachedPath && _sources.cachedPath(_url)) return;
  pull();
}

QCoro::Task<void> PhotoPane::pull() {
  QPointer<PhotoPane> self(this);
  _pulling = true;
  update();
  // The copy in the coroutine's frame keeps the function and what it captured alive while the
  // fetch is suspended.
  const auto fetch = _sources.fetch;
  const QString url = _url;
  const int gen = _generation;
  std::optional<QByteArray> got;
  try {
    got = co_await fetch(url, _scope.token());
  } catch (const ScopeCancelled&) {
    // Cancelling comes from the pane's own scope, so the pane may be gone and no member is
    // touched.
    co_return;
  }
  if (!self || gen != self->_generation) co_return;
  self->_pulling = false;
  if (got && !got->isEmpty()) {
    self->_pulled = std::move(got);
    self->_loadFailed = false;
    self->load();
  } else {
    self->_pullFailed = true;
  }
  self->update();
}

QImage PhotoPane::shownImage() const { return _image.isNull() ? (_loadFailed ? QImage() : _previewImage) : _image; }

bool PhotoPane::showsFailure() const { return source() == Source::none || (_loadFailed && !_pulling); }

void PhotoPane::zoomBy(double factor) {
  if (width() <= 0 || height() <= 0) return;
  _transform = mv::zoomBy(_transform, QRectF(rect()).center(), factor);
  update();
  readZoom();
}

void PhotoPane::interact(const QTransform& next) {
  _transform = next;
  update();
  // During a gesture the flag is only switched on, past 1.05; switching it off waits for readZoom,
  // so a pinch wavering around the natural size does not make it flicker.
  if (mv::scaleOf(_transform) > 1.05) setZoomed(true);
}

void PhotoPane::readZoom() {
  const mv::ZoomRead read = mv::readZoom(mv::scaleOf(_transform));
  if (read == mv::ZoomRead::zoomed) {
    setZoomed(true);
    // Sharper as far as the zoom shows more pixels than were decoded,
    // unless the picture already came smaller than asked.
    if (wantedWidth() > _imageWidth && !_image.isNull() && _image.width() >= _imageWidth) load();
    return;
  }
  if (read == mv::ZoomRead::reset) {
    _transform.reset();
    update();
  }
  setZoomed(false);
}

void PhotoPane::setZoomed(bool zoomed) {
  if (zoomed == _zoomed) return;
  // Stored before the callback, so a listener that asks zoomed() sees the new value.
  _zoomed = zoomed;
  update();
  if (onZoomChanged) onZoomChanged(zoomed);
}

void PhotoPane::resizeEvent(QResizeEvent*) {
  // Without a picture a resize tries to load unless loading has failed. With one, only a wider
  // step counts: going from 1500 to 1530 device pixels stays at 1536 and decodes nothing.
  if (_image.isNull() ? !_loadFailed : wantedWidth() > _imageWidth) load();
}

void PhotoPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QImage shown = shownImage();
  if (!shown.isNull()) {
    const double ratio = double(shown.width()) / std::max(1, shown.height());
    const QRectF target = containedRect(QRectF(rect()), ratio);
    if (_transform.isIdentity()) {
      const double dpr = devicePixelRatioF();
      // The corner is snapped to whole device pixels so the prescaled copy is drawn without
      // resampling: at ratio 2, a left edge of 10.3 becomes 20.6, then 21, then 10.5.
      p.drawImage(QPointF(std::round(target.left() * dpr) / dpr, std::round(target.top() * dpr) / dpr),
                  fittedTo(shown, target.size()));
    } else {
      // Zoomed drawing scales from the full picture, so the prescaled copy is let go to free its
      // memory.
      _fitted = QImage();
      _fittedFrom = 0;
      p.save();
      p.setTransform(_transform, true);
      p.drawImage(target, shown);
      p.restore();
    }
  }
  if (_pulling) {
    const double side = 32;
    zk_icons::paint(p, zk_icons::Icon::spinner, QRectF(width() / 2.0 - side / 2, height() / 2.0 - side / 2, side, side),
                    Qt::white);
    return;
  }
  if (showsFailure()) {
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(15);
    p.setFont(font);
    p.drawText(rect(), Qt::AlignCenter, L(QStringLiteral("打不开这个文件")));
  }
}

const QImage& PhotoPane::fittedTo(const QImage& shown, QSizeF size) {
  const double dpr = devicePixelRatioF();
  const QSize px(std::max(1, qRound(size.width() * dpr)), std::max(1, qRound(size.height() * dpr)));
  if (_fittedFrom != shown.cacheKey() || _fitted.size() != px) {
    _fittedFrom = shown.cacheKey();
    _fitted = shown.size() == px ? shown : shown.scaled(px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (_fitted.devicePixelRatio() != dpr) _fitted.setDevicePixelRatio(dpr);
  }
  return _fitted;
}

void PhotoPane::wheelEvent(QWheelEvent* event) {
  if (!_active || !event->modifiers().testFlag(Qt::ControlModifier)) {
    event->ignore();
    return;
  }
  // A wheel notch is 120 units, so one notch zooms by 1.25, two by 1.5625 and one back by 0.8.
  const double steps = event->angleDelta().y() / 120.0;
  interact(mv::zoomAbout(_transform, event->position(), std::pow(1.25, steps)));
  // A wheel has no closing event as a pinch does, so the zoom is settled after each turn.
  readZoom();
  event->accept();
}

bool PhotoPane::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture && _active) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      // The gesture reports the change since its last event: 0.1 enlarges by 1.1.
      interact(mv::zoomAbout(_transform, gesture->position(), 1 + gesture->value()));
      return true;
    }
    if (gesture->gestureType() == Qt::EndNativeGesture) {
      readZoom();
      return true;
    }
  }
  return QWidget::event(event);
}

void PhotoPane::mousePressEvent(QMouseEvent* event) {
  if (!_active || !_zoomed || event->button() != Qt::LeftButton) {
    // Ignoring passes the press to the parent. _panFrom stays unset, so the moves and the release
    // that follow are passed on as well.
    event->ignore();
    return;
  }
  _panFrom = event->position();
  event->accept();
}

void PhotoPane::mouseMoveEvent(QMouseEvent* event) {
  if (!_panFrom) {
    event->ignore();
    return;
  }
  const QPointF step = event->position() - *_panFrom;
  _panFrom = event->position();
  // The shift is applied after the zoom, so the picture follows the pointer one to one: a drag of
  // 10 pixels moves it 10 at any scale.
  _transform = _transform * QTransform::fromTranslate(step.x(), step.y());
  update();
}

void PhotoPane::mouseReleaseEvent(QMouseEvent* event) {
  if (!_panFrom) {
    event->ignore();
    return;
  }
  _panFrom.reset();
  readZoom();
}

/*
 * Runs a full-window media viewer: a picture or video flies out of its thumbnail, can be paged,
 * zoomed, saved or dragged away, and flies back on closing. A page change ends in pageSettled(),
 * which moves the index, rebuilds the neighbouring pages and boots the new page's media. Most
 * state changes end in relayout(), which derives geometry, visibility and bar contents from the
 * fields and also runs on the animations' ticks. Coroutines hold a QPointer to the viewer, and the
 * video ones also compare a page generation, so results that arrive late for an earlier page are
 * dropped.
 */
#include "media/media_viewer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>

#include "core/platform_bridge.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_tip.h"
#include "media/download_center.h"
#include "media/files.h"
#include "media/inline_video.h"
#include "media/media_viewer_parts.h"
#include "media/video_source_io.h"
#include "media/visual_media.h"
using l10n::L;
namespace mv = media_viewer_rules;
using namespace viewer_parts;

// ---- services

MediaViewerServices MediaViewerServices::standard(platform_bridge_io::HostMedia media, DownloadCenter* center, const UrlOpener* urls,
                                                  std::optional<NetLine> line, InlineVideos* videos) {
  MediaViewerServices s;
  // The lambdas hold the center weakly, so services that outlive it report no cached path and do
  // nothing on restore or warm-up.
  QPointer<DownloadCenter> c(center);
  s.restore = [c]() -> QCoro::Task<void> {
    if (c) co_await c->restore();
  };
  s.cachedPath = [c](const QString& url) -> std::optional<QString> {
    if (!c) return std::nullopt;
    return c->cachedPath(url);
  };
  s.warmCache = [c](const QString& url, const QString& name, qint64 size) {
    if (c) c->warmCache(url, name, size);
  };
  // An explicit line wins over the endpoints of the inline videos; with neither, the endpoints
  // keep their default value.
  if (line) {
    s.endpoints = line->endpoints();
  } else if (videos) {
    s.endpoints = videos->endpoints();
  }
  // Fetching needs the line itself, so with inline videos alone the endpoints are filled but fetch
  // stays empty.
  if (line) {
    s.fetch = [line = *line](QString url, ScopeToken scope) {
      return files::fetchMediaBytes(line, std::move(url), std::move(scope));
    };
  }
  // The endpoints are copied into this lambda and the next one here, so they have to be settled by
  // the block above first.
  s.save = [media, urls, endpoints = s.endpoints](QString url, QString kind, QString name) {
    return platform_bridge::saveMedia(media, endpoints, std::move(url), std::move(kind), std::move(name), urls);
  };
  s.copy = [media, endpoints = s.endpoints](QString url, QString kind, QString name) {
    return platform_bridge::copyMedia(media, endpoints, std::move(url), std::move(kind), std::move(name));
  };
  if (videos) {
    s.players = videos->makers();
    const QPointer<InlineVideos> judge(videos);
    // A position of 0, also given when the inline videos are gone, means the viewer has nothing to
    // resume.
    s.takePosition = [judge](const QString& url) { return judge ? judge->takePosition(url) : 0; };
  } else {
    s.players = video_source_io::applicationMakers([c](const QString& url) {
      return c ? c->cachedPath(url).value_or(QString()) : QString();
    });
  }
  s.peekOrigin = [](const QString& key, QSizeF screen) { return peekMediaOrigin(key, screen); };
  s.preview = [](const TextMessage& m) { return visual_media::mediaPreview(m); };
  s.toast = [](QWidget* context, const QString& text) { zk_style::showCenterToast(context, text); };
  return s;
}

// ---- the viewer

MediaViewer::MediaViewer(MediaViewerInputs inputs, MediaViewerServices services, QWidget* parent)
    : QWidget(parent),
      _items(inputs.items),
      _in(std::move(inputs)),
      _services(std::move(services)),
      _timers(_services.timers ? *_services.timers : systemClock()),
      _open(_timers),
      _close(_timers),
      _snap(_timers),
      _bars(_timers),
      _insets(_timers),
      _pager(_timers) {
  setObjectName("mediaViewer");
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  // One blank message stands in for an empty list, so item() has something to return and the clamp
  // below gets a valid range. With one item, an initial index of 5 becomes 0.
  if (_items.isEmpty()) _items << TextMessage{};
  _initialIndex = std::clamp(_in.initialIndex, 0, int(_items.size()) - 1);
  _index = _initialIndex;
  _pageAt = _index;

  _media = new ViewerMediaArea(this);
  _media->installEventFilter(this);
  _flight = new ViewerFlight(this);
  _edge = new ViewerEdge(this);
  _previous = new ViewerPageButton(this, -1, _timers);
  _next = new ViewerPageButton(this, +1, _timers);
  buildBars();
  syncPages();
}

MediaViewer::~MediaViewer() {
  _paintTimer.cancel();
  _snap.stop();
  _open.stop();
  _close.stop();
  dropVideo();
  // The thumbnails show again after the next frame, unless a second viewer
  // has put its own key in meanwhile.
  QStringList ids;
  for (const TextMessage& m : std::as_const(_items)) ids << m.id;
  // Only a key belonging to this viewer's own items is cleared, and the check is repeated when the
  // timer fires. The timer hangs on qApp and owns a copy of the ids because the viewer no longer
  // exists by then.
  if (ids.contains(mediaInViewer().value())) {
    QTimer::singleShot(0, qApp, [ids] {
      if (ids.contains(mediaInViewer().value())) mediaInViewer().set(QString());
    });
  }
}

MediaViewer* MediaViewer::open(QWidget* from, MediaViewerInputs inputs, MediaViewerServices services) {
  PageStack* stack = from ? PageStack::rootOf(from) : nullptr;
  // Returns null when the widget is in no page stack or there is nothing to show, so callers must
  // check the result.
  if (!stack || inputs.items.isEmpty()) return nullptr;
  auto* viewer = new MediaViewer(std::move(inputs), std::move(services));
  QPointer<MediaViewer> guard(viewer);
  PageOptions options;
  options.name = QStringLiteral("mediaViewer");
  options.opaque = false;
  // The pop request is answered with false and turned into commitClose(), so the page leaves
  // through finishClose() after the closing flight instead of vanishing at once.
  options.willPop = [guard] {
    if (guard) guard->commitClose();
    return false;
  };
  stack->show(viewer, options);
  return viewer;
}

void MediaViewer::buildBars() {
  _top = new ViewerBar(true, this);
  _top->setObjectName("topBar");
  _bottom = new ViewerBar(false, this);
  _bottom->setObjectName("bottomBar");
  _closeButton = new ViewerButton(
      [](QPainter& p, const QRectF& b, const QColor& c) { zk_icons::paint(p, zk_icons::Icon::close, b, c); },
      _top->content);
  _closeButton->setObjectName("close");
  connect(_closeButton, &QAbstractButton::clicked, this, [this] { commitClose(); });
  // The painter reads item() and _index each time it runs, so after a page change an update() of
  // the bar is enough to show the new name, time and position. In an 800 pixel wide viewer the
  // text gets 800 - 56 - 16 = 728 pixels and is elided beyond that.
  _top->paintContent = [this](QPainter& p) {
    const TextMessage& m = item();
    const double left = 56;
    const double w = std::max(0.0, width() - left - 16.0);
    QFont name = font();
    name.setPixelSize(16);
    name.setWeight(QFont::DemiBold);
    p.setFont(name);
    p.setPen(Qt::white);
    const QString who = _in.nameOf ? _in.nameOf(m.sendID) : QString();
    p.drawText(QRectF(left, 7, w, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(name).elidedText(who, Qt::ElideRight, static_cast<int>(w)));
    QFont small = font();
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(QColor(255, 255, 255, 160));
    const QString time = _in.timeOf ? _in.timeOf(m.sendTime) : QString();
    p.drawText(QRectF(left, 29, w, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(small).elidedText(mv::subtitle(time, _index, int(_items.size())), Qt::ElideRight,
                                              static_cast<int>(w)));
  };

  _controls = new QWidget(_bottom->content);
  _playButton = new ViewerButton(
      [this](QPainter& p, const QRectF& b, const QColor& c) {
        if (_video && _video->initialised() && _video->playing()) {
          paintPauseMark(p, b, c);
        } else {
          paintPlayMark(p, b, c);
        }
      },
      _controls);
  _playButton->setObjectName("playPause");
  connect(_playButton, &QAbstractButton::clicked, this, [this] { togglePlay(); });
  _elapsed = new ViewerClockLabel(_controls);
  _elapsed->setObjectName("elapsed");
  _total = new ViewerClockLabel(_controls);
  _total->setObjectName("total");
  _slider = new QSlider(Qt::Horizontal, _controls);
  _slider->setObjectName("seek");
  // Without focus the slider cannot take the arrow keys away from the viewer's keyPressEvent().
  _slider->setFocusPolicy(Qt::NoFocus);
  // These three signals follow the user's hold on the handle, in milliseconds of video.
  // valueChanged would also fire for the setValue() in refreshBars() and turn each playback update
  // into a seek.
  connect(_slider, &QSlider::sliderPressed, this, [this] { scrubStart(_slider->value()); });
  connect(_slider, &QSlider::sliderMoved, this, [this](int v) { scrubChange(v); });
  connect(_slider, &QSlider::sliderReleased, this, [this] { scrubEnd(_slider->value()); });

  _caption = new ViewerCaption(_bottom->content);

  auto icon = [](zk_icons::Icon i) {
    return [i](QPainter& p, const QRectF& b, const QColor& c) { zk_icons::paint(p, i, b, c); };
  };
  _reply = new ViewerButton(icon(zk_icons::Icon::reply), _bottom->content);
  _reply->setObjectName("reply");
  zk_tip::set(_reply, L(QStringLiteral("回复")));
  _saveButton = new ViewerButton(icon(zk_icons::Icon::download), _bottom->content);
  _saveButton->setObjectName("save");
  _copyButton = new ViewerButton(icon(zk_icons::Icon::copy), _bottom->content);
  _copyButton->setObjectName("copy");
  zk_tip::set(_copyButton, L(QStringLiteral("复制")));
  _forward = new ViewerButton(
      [](QPainter& p, const QRectF& b, const QColor& c) { paintMirrored(p, zk_icons::Icon::reply, b, c); },
      _bottom->content);
  _forward->setObjectName("forward");
  zk_tip::set(_forward, L(QStringLiteral("转发")));
  connect(_reply, &QAbstractButton::clicked, this, [this] {
    if (_in.onReply) _in.onReply(item());
  });
  connect(_forward, &QAbstractButton::clicked, this, [this] {
    if (_in.onForward) _in.onForward(item());
  });
  connect(_saveButton, &QAbstractButton::clicked, this, [this] { save(); });
  connect(_copyButton, &QAbstractButton::clicked, this, [this] { copy(); });
}

QWidget* MediaViewer::part(const char* name) const { return findChild<QWidget*>(QLatin1String(name)); }

double MediaViewer::dragDistance() const { return std::hypot(_drag.x(), _drag.y()); }
// Closing or a drag of 8 pixels or more hides the chrome whatever _chrome says. The bars' slide
// follows _chrome alone; the insets and the clickability of the bars follow this.
bool MediaViewer::chromeVisible() const { return _chrome && !_closing && dragDistance() < 8; }
bool MediaViewer::controlsLive() const { return chromeVisible() && _opened; }
// Keeps paging from competing with zooming, scrubbing, the flights and the dismissal drag. A drag
// of (3, 4) is 5 pixels long and locks the pager; one of exactly 4 does not.
bool MediaViewer::pagerLocked() const {
  return _zoomed || _scrub || !_opened || _closing || dragDistance() > 4;
}

double MediaViewer::ratioOf(const TextMessage& m) const {
  // learnRatio() records a ratio only for messages lacking a declared width and height of at least
  // 1, so for sized messages there is normally no entry here.
  const auto learned = _ratios.constFind(m.id);
  return mv::ratioOf(static_cast<int>(m.mediaWidth), static_cast<int>(m.mediaHeight),
                     learned == _ratios.cend() ? std::nullopt : std::optional<double>(*learned));
}

double MediaViewer::chromeBottom() const {
  return mv::chromeBottom(0, isVideo(), !item().text.trimmed().isEmpty());
}

QMarginsF MediaViewer::insetsNow() const {
  // Scales the full margins by an eased level, so the media grows or shrinks smoothly as the
  // chrome goes or comes. Going from 1 to 0 with an eased progress of 0.25, the level is 0.75.
  const double level = _insetsFrom + (_insetsTo - _insetsFrom) * mv::easeOutCubic(_insets.value());
  const QMarginsF full = mv::chromeInsets(true, 0, chromeBottom());
  return full * level;
}

QRectF MediaViewer::fitNow() const { return mv::fitRect(size(), insetsNow(), ratioOf(item())); }

std::optional<MediaOrigin> MediaViewer::originOf(const QString& key) const {
  if (!_services.peekOrigin || key.isEmpty()) return std::nullopt;
  const QWidget* win = window();
  // Origins come in window coordinates while the viewer lays out in its own, so its position in
  // the window is subtracted. With the viewer at (0, 30), a thumbnail at y 130 becomes y 100.
  const QPoint offset = win == this ? QPoint() : mapTo(win, QPoint());
  std::optional<MediaOrigin> o = _services.peekOrigin(key, QSizeF(win->size()));
  if (o) o->rect.translate(-offset);
  return o;
}

PictureRef MediaViewer::previewRefOf(const TextMessage& m) const {
  return _services.preview ? _services.preview(m) : PictureRef();
}

QImage MediaViewer::previewImageOf(const TextMessage& m) const {
  // An image handed in for the message wins over the preview's cached one; a null image means
  // neither is at hand yet.
  const auto given = _in.previews.constFind(m.id);
  if (given != _in.previews.cend()) return *given;
  const PictureRef ref = previewRefOf(m);
  return ref ? ref->cached() : QImage();
}

mv::Flight MediaViewer::flight() const {
  const QRectF fit = fitNow();
  if (_closing) {
    QRectF target = _closeTo.isEmpty() ? fit : _closeTo;
    // An anchored close asks for the thumbnail's rectangle again on each call, so the flight still
    // lands on it if the list scrolls meanwhile. If the thumbnail is gone or off screen, the
    // target fixed by commitClose() is used.
    if (_anchoredClose) {
      const auto live = originOf(item().id);
      if (live && mv::onScreen(live->rect, size())) target = live->rect;
    }
    const QRectF from = _closeFrom.isEmpty() ? fit : _closeFrom;
    return mv::closingFlight(from, target, _closeRadius, _close.value());
  }
  if (_opened) return {mv::draggedRect(fit, _drag), 0};
  return mv::openingFlight(fit, _origin, _open.value());
}

double MediaViewer::veilOpacity() const {
  // _opened stays true during a close that follows a finished opening, so closing has to be tested
  // first.
  const mv::Phase phase = _closing ? mv::Phase::closing : _opened ? mv::Phase::settled : mv::Phase::opening;
  return mv::veil(phase, _open.value(), _close.value(), _closeVeil, _drag);
}

PhotoPane* MediaViewer::currentPane() const {
  const auto it = _pages.find(_index);
  // Gives null on a video page and when the page is not built, which callers have to allow for.
  return it == _pages.end() ? nullptr : qobject_cast<PhotoPane*>(it->second.data());
}

// ---- start

void MediaViewer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (parentWidget()) setGeometry(parentWidget()->rect());
  setFocus(Qt::OtherFocusReason);
  // _started keeps a later show event from booting the page and playing the opening flight again.
  if (!_started) start();
}

void MediaViewer::start() {
  _started = true;
  // The opening origin is read once, at the first showing. Origins are in
  // the window's coordinates.
  if (_in.origin) {
    _origin = _in.origin;
    if (window() != this) _origin->rect.translate(-mapTo(window(), QPoint()));
  } else {
    _origin = originOf(item().id);
  }
  bootPage();
  QPointer<MediaViewer> self(this);
  // The key is published one event loop turn later, so the thumbnail is not hidden while the
  // opening is still being set up. A close begun before then leaves it unpublished, and a
  // destroyed viewer drops the timer.
  QTimer::singleShot(0, this, [this] {
    if (!_closing) mediaInViewer().set(item().id);
  });
  // Both the ratio callback and the timeout call fly; the shared flag lets whichever comes first
  // start the flight and turns the other into a no-op.
  auto begun = std::make_shared<bool>(false);
  auto fly = [self, begun] {
    if (!self || *begun) return;
    *begun = true;
    self->_open.run(
        mv::kOpenMs,
        [self](double) {
          if (self) self->relayout();
        },
        [self] {
          if (!self) return;
          self->_opened = true;
          self->relayout();
        });
  };
  // The flight waits at most kRatioWaitMs for the picture's proportions, so a slow preview cannot
  // hold up the opening. The timer is armed before learnRatio() because that may call back at once
  // and needs a handle to cancel.
  auto wait = std::make_shared<TimerHandle>();
  *wait = _timers.singleShot(std::chrono::milliseconds(mv::kRatioWaitMs), fly);
  learnRatio(item(), [fly, wait] {
    wait->cancel();
    fly();
  });
  relayout();
}

void MediaViewer::learnRatio(const TextMessage& m, std::function<void()> done) {
  const bool sized = m.mediaWidth >= 1 && m.mediaHeight >= 1;
  const PictureRef ref = previewRefOf(m);
  const auto given = _in.previews.constFind(m.id);
  // Nothing has to be learned when the size is declared, the ratio is already known, or there is
  // no preview to measure. done still runs, since start() relies on it to begin the flight without
  // waiting for the timeout.
  if (sized || _ratios.contains(m.id) || (given == _in.previews.cend() && !ref)) {
    done();
    return;
  }
  // Captures this unguarded, so the asynchronous path below must check the QPointer before calling
  // it. Images without a width or height are skipped, which also avoids dividing by zero; 1920 by
  // 1080 is stored as about 1.78.
  auto keep = [this, id = m.id](const QImage& image) {
    if (image.width() > 0 && image.height() > 0) {
      _ratios.insert(id, double(image.width()) / image.height());
      relayout();
    }
  };
  if (given != _in.previews.cend()) {
    keep(*given);
    done();
    return;
  }
  const QImage now = ref->cached();
  if (!now.isNull()) {
    keep(now);
    done();
    return;
  }
  QPointer<MediaViewer> self(this);
  ref->load(
      this,
      [self, keep, done](const QImage& image) {
        if (self) keep(image);
        done();
      },
      [done] { done(); });
}

// ---- pages

void MediaViewer::syncPages() {
  const int n = int(_items.size());
  // Keeps pages for the current index and its direct neighbours: at index 3, pages 2, 3 and 4.
  // Entries whose widget has been deleted elsewhere are erased too, so that the loop below can
  // build them anew.
  for (auto it = _pages.begin(); it != _pages.end();) {
    if (std::abs(it->first - _index) > 1 || !it->second) {
      if (it->second) it->second->deleteLater();
      it = _pages.erase(it);
    } else {
      ++it;
    }
  }
  for (int i = std::max(0, _index - 1); i <= std::min(n - 1, _index + 1); ++i) {
    if (_pages.count(i)) continue;
    const TextMessage& m = _items[i];
    QWidget* page = nullptr;
    if (m.mediaKind == u"video") {
      page = new ViewerVideoPage(this, i, _media);
    } else {
      PhotoPaneSources sources{_services.cachedPath, _services.fetch, _services.endpoints};
      PictureRef preview = previewRefOf(m);
      const auto given = _in.previews.constFind(m.id);
      // A preview image handed in replaces the reference, so the pane is given one preview source
      // and not two.
      if (given != _in.previews.cend()) preview.reset();
      auto* pane = new PhotoPane(m.id, m.mediaURL, m.localBytes, preview, sources, _media);
      if (given != _in.previews.cend()) pane->setPreviewImage(*given);
      pane->onZoomChanged = [this, pane](bool z) {
        // Only the active pane may change _zoomed, as the flag locks paging and dismissal; a
        // neighbour's zoom change must not affect the current page.
        if (pane->active() && z != _zoomed) {
          _zoomed = z;
          relayout();
        }
      };
      page = pane;
    }
    page->setMouseTracking(true);
    page->installEventFilter(this);
    page->show();
    _pages[i] = page;
  }
  // Runs over the kept pages as well as the new ones, because a page that was a neighbour may have
  // just become the current one.
  for (auto& [i, page] : _pages) {
    if (auto* pane = qobject_cast<PhotoPane*>(page.data())) pane->setActive(i == _index);
  }
}

void MediaViewer::bootPage() {
  _paintTimer.cancel();
  dropVideo();
  _videoFailed = false;
  _painted = false;
  _scrub.reset();
  // A bootVideo() or playController() still awaiting for the previous page compares this number
  // when it resumes and gives up. It has to rise before the new bootVideo() below takes its copy.
  ++_pageGeneration;
  const TextMessage& m = item();
  if (m.mediaKind == u"video") {
    // Taken once here and used by playController() after the player is initialised, which is when
    // the duration needed to judge it is known.
    _resumeAt = _services.takePosition ? _services.takePosition(m.mediaURL) : 0;
    bootVideo();
  } else if (!m.mediaURL.isEmpty()) {
    if (_services.warmCache && !playableAddress(_services.endpoints, m.mediaURL).isEmpty()) {
      _services.warmCache(m.mediaURL, m.mediaName.isEmpty() ? QStringLiteral("image.jpg") : m.mediaName, 0);
    }
    // No callback is needed: learnRatio() lays out again by itself once it has stored a ratio.
    learnRatio(m, [] {});
  }
  refreshBars();
}

void MediaViewer::pageSettled(int page) {
  _pageAt = page;
  // Settling on the current page only lines the pages up again; its video, zoom and resume state
  // are left alone.
  if (page == _index) {
    relayout();
    return;
  }
  // The index moves first, since syncPages(), bootPage() and item() all read it. Publishing the
  // new key lets the previous thumbnail show again and hides the one of the page now in view.
  _index = page;
  _zoomed = false;
  syncPages();
  bootPage();
  mediaInViewer().set(item().id);
  relayout();
}

void MediaViewer::animatePagerTo(int target) {
  const double from = _pageAt;
  QPointer<MediaViewer> self(this);
  _pager.run(
      mv::kPageMs,
      [self, from, target](double t) {
        if (!self) return;
        // _pageAt is fractional during the slide while _index stays put until pageSettled(). From
        // 2.5 to 3 with an eased progress of 0.5 it is 2.75.
        self->_pageAt = from + (target - from) * mv::easeOutCubic(t);
        self->relayout();
      },
      [self, target] {
        if (self) self->pageSettled(target);
      });
}

void MediaViewer::go(int step) { goTo(_index + step); }

void MediaViewer::goTo(int target) {
  if (!settled() || _scrub) return;
  // Clamping makes a step past either end come out as the current page, which the next check turns
  // into no movement.
  target = std::clamp(target, 0, int(_items.size()) - 1);
  if (target == _index) return;
  animatePagerTo(target);
}

// ---- bars

void MediaViewer::setChromeShown(bool shown) {
  if (shown == _chrome) return;
  _chrome = shown;
  relayout();
}

void MediaViewer::toggleChrome() {
  if (dragDistance() > 8 || _closing || !_opened) return;
  setChromeShown(!_chrome);
}

void MediaViewer::pointerAt(std::optional<QPointF> position) {
  int side = 0;
  if (position && _items.size() > 1) {
    // A null position, or a single item, means no side. In a window narrower than two strips a
    // point can satisfy both tests, and the right side then wins.
    if (position->x() < mv::kPageButtonStrip) side = -1;
    if (position->x() >= width() - mv::kPageButtonStrip) side = +1;
  }
  // Mouse moves arrive in quantity, so the layout runs only when the hovered side changes.
  if (side == _hoverSide) return;
  _hoverSide = side;
  relayout();
}

bool MediaViewer::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove) {
    auto* w = qobject_cast<QWidget*>(watched);
    // The filter sits on the media area and on each page, so positions are first mapped from
    // whichever widget sent them.
    if (w) pointerAt(w->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint()));
  } else if (event->type() == QEvent::Leave && watched == _media) {
    // The media area also gets a Leave when the pointer passes onto a bar or page button lying
    // over it. The real cursor position tells that apart from leaving the viewer, so the hovered
    // side is not lost.
    const QPoint at = mapFromGlobal(QCursor::pos());
    if (!rect().contains(at)) pointerAt(std::nullopt);
  }
  return QWidget::eventFilter(watched, event);
}

// ---- dismissal and close

void MediaViewer::dismissUpdate(QPointF delta) {
  if (_zoomed || _scrub || !_opened || _closing) return;
  // Stopping the snap lets a new drag carry on from wherever the picture is now; otherwise the
  // animation would keep overwriting _drag.
  _snap.stop();
  _chrome = false;
  _drag = mv::dismissUpdate(_drag, delta);
  relayout();
}

void MediaViewer::dismissEnd(QPointF velocity) {
  if (_zoomed || _scrub || !_opened || _closing) return;
  if (mv::dismissCloses(_drag, velocity)) {
    commitClose();
  } else {
    snapBack();
  }
}

void MediaViewer::snapBack() {
  const QPointF from = _drag;
  QPointer<MediaViewer> self(this);
  _snap.run(
      mv::kSnapMs,
      [self, from](double t) {
        if (!self) return;
        // The offset shrinks along a straight line to the centre: a drag of (0, 120) at an eased
        // progress of 0.75 stands at (0, 30).
        self->_drag = from * (1 - mv::easeOutCubic(t));
        self->relayout();
      },
      [self] {
        if (!self) return;
        self->_drag = {};
        self->relayout();
      });
}

void MediaViewer::commitClose() {
  // The close button, the close key, a dismissal and the stack's pop request all arrive here, so
  // repeated calls must not restart the flight.
  if (_closing) return;
  if (_video) {
    try {
      _video->pause();
    } catch (const std::exception&) {
    }
  }
  const QSizeF screen = size();
  // The fit and the veil are measured before _closing and _chrome change, because chromeVisible()
  // and veilOpacity() depend on them. Measured afterwards, the flight would start from a different
  // size and darkness than the one on screen.
  const QRectF fit = mv::fitRect(screen, mv::chromeInsets(chromeVisible(), 0, chromeBottom()), ratioOf(item()));
  _closeVeil = veilOpacity();
  _closing = true;
  _chrome = false;
  _snap.stop();
  _pager.stop();
  _closeFrom = mv::draggedRect(fit, _drag);
  const std::optional<MediaOrigin> live = originOf(item().id);
  // The origin read at opening belongs to the first item shown, so it may serve as a landing place
  // only while that item is current.
  const std::optional<MediaOrigin> opening = _index == _initialIndex ? _origin : std::nullopt;
  const mv::CloseTarget target = mv::closeTarget(_closeFrom, live, opening, screen);
  _anchoredClose = target.anchored;
  _closeTo = target.rect;
  _closeRadius = target.radius;
  QPointer<MediaViewer> self(this);
  _close.run(
      mv::kCloseMs,
      [self](double) {
        if (self) self->relayout();
      },
      [self] {
        if (self) self->finishClose();
      });
  relayout();
}

void MediaViewer::finishClose() {
  // Another viewer may have published its own key meanwhile, so the key is cleared only if it is
  // still this item's.
  if (mediaInViewer().value() == item().id) mediaInViewer().set(QString());
  emit closed();
  // closePage() returning false leaves the viewer to hide itself, as it has no page to be removed
  // with.
  if (!PageStack::closePage(this)) hide();
}

// ---- video

void MediaViewer::dropVideo() {
  if (!_video) return;
  // _video is emptied and the signals cut before dispose(), so nothing the player emits while
  // shutting down reaches onVideo().
  VideoPlayerRef old = std::exchange(_video, nullptr);
  QObject::disconnect(old.get(), nullptr, this, nullptr);
  old->dispose();
}

QCoro::Task<void> MediaViewer::bootVideo() {
  QPointer<MediaViewer> self(this);
  const int generation = _pageGeneration;
  // Copied into the coroutine frame so that the function stays alive if the viewer is destroyed
  // during the await. The message below is a copy for the same reason.
  const auto restore = _services.restore;
  if (restore) co_await restore();
  if (!self || generation != self->_pageGeneration) co_return;
  const TextMessage m = self->item();
  if (m.mediaURL.isEmpty()) {
    self->_videoFailed = true;
    self->relayout();
    co_return;
  }
  const VideoPlayerMakers makers = self->_services.players;
  const std::optional<QString> path =
      self->_services.cachedPath ? self->_services.cachedPath(m.mediaURL) : std::nullopt;
  // The cached file is tried first. If it fails to play and the page is still current, control
  // falls through to the network address.
  if (path && makers.forPath) {
    VideoPlayerRef local = makers.forPath(*path);
    const bool plays = local && co_await self->playController(local, generation);
    if (plays || !self || generation != self->_pageGeneration) co_return;
  }
  const QString address = playableAddress(self->_services.endpoints, m.mediaURL);
  bool plays = false;
  if (!address.isEmpty()) {
    if (self->_services.warmCache) {
      self->_services.warmCache(m.mediaURL, m.mediaName.isEmpty() ? QStringLiteral("video.mp4") : m.mediaName,
                                m.mediaSize);
    }
    VideoPlayerRef network = makers.forAddress ? makers.forAddress(address) : VideoPlayerRef();
    if (network) plays = co_await self->playController(network, generation);
  }
  if (!self || generation != self->_pageGeneration) co_return;
  // The failure flag is set only after both sources have been tried and only for the page still
  // shown, so a late failure cannot mark another page.
  if (!plays) {
    self->_videoFailed = true;
    self->relayout();
  }
}

QCoro::Task<bool> MediaViewer::playController(VideoPlayerRef player, int generation) {
  QPointer<MediaViewer> self(this);
  // The earlier player is kept until the new one has initialised, so that a failure can put it
  // back; its signals are cut so that only the new one drives the layout.
  VideoPlayerRef previous = _video;
  if (previous) QObject::disconnect(previous.get(), nullptr, this, nullptr);
  connect(player.get(), &VideoPlayer::changed, this, &MediaViewer::onVideo);
  _video = player;
  relayout();
  bool ok = true;
  try {
    co_await player->initialise();
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    // The earlier player returns only if the new one is still current. Resetting the local
    // reference then keeps it from being disposed of below; otherwise a page change has moved on
    // and both players are disposed of.
    if (self && self->_video == player) {
      self->_video = previous;
      if (previous) connect(previous.get(), &VideoPlayer::changed, self.data(), &MediaViewer::onVideo);
      previous.reset();
    }
    QObject::disconnect(player.get(), nullptr, self.data(), nullptr);
    if (self) self->relayout();
    player->dispose();
    if (previous) previous->dispose();
    co_return false;
  }
  if (previous) previous->dispose();
  // A page change or the removal disposed of the player already.
  if (!self || generation != self->_pageGeneration || self->_video != player) co_return false;
  // Consumed only after a successful initialise, so when the cached file fails the network player
  // still gets the resume position. The exchange leaves 0, so it is used once.
  const qint64 resume = std::exchange(self->_resumeAt, 0);
  if (mv::resumes(resume, player->durationMs())) {
    try {
      player->seek(resume);
    } catch (const std::exception&) {
    }
  }
  self->relayout();
  try {
    player->play();
  } catch (const std::exception&) {
  }
  self->armPainted();
  co_return player->initialised();
}

void MediaViewer::armPainted() {
  // Counts an initialised video as painted after kPaintedMs even if no signal has shown it moving.
  // The handle is kept because the lambda captures this: bootPage() and the destructor cancel it.
  _paintTimer = _timers.singleShot(std::chrono::milliseconds(mv::kPaintedMs), [this] {
    if (_video && _video->initialised()) {
      _painted = true;
      relayout();
    }
  });
}

void MediaViewer::onVideo() {
  if (!_video) return;
  // Playing or having left position 0 is taken as the sign that a frame is up; the flag then stays
  // set until the next bootPage().
  if (!_painted && _video->initialised() && (_video->playing() || _video->positionMs() > 0)) _painted = true;
  // While scrubbing, the bar shows _scrub and not the player's position, so player changes need no
  // layout.
  if (!_scrub) relayout();
}

void MediaViewer::togglePlay() {
  if (!_video || !_video->initialised()) return;
  try {
    if (_video->playing()) {
      _video->pause();
      return;
    }
    // When the rule says the video is at its end, it is wound back first, so that play starts it
    // over.
    if (mv::restarts(_video->positionMs(), _video->durationMs())) _video->seek(0);
    _video->play();
  } catch (const std::exception&) {
  }
  relayout();
}

void MediaViewer::seekBy(qint64 stepMs) {
  if (!_video || !_video->initialised()) return;
  try {
    _video->seek(mv::stepTarget(_video->positionMs(), stepMs, _video->durationMs()));
  } catch (const std::exception&) {
  }
  relayout();
}

void MediaViewer::scrubStart(double valueMs) {
  if (!_video || !_video->initialised()) return;
  // Read before pausing, because scrubEnd() resumes only a video that was playing when the handle
  // was taken.
  _scrubWasPlaying = _video->playing();
  try {
    _video->pause();
  } catch (const std::exception&) {
  }
  _scrub = valueMs;
  relayout();
}

void MediaViewer::scrubChange(double valueMs) {
  if (!_video || !_video->initialised()) return;
  _scrub = valueMs;
  const qint64 now = _timers.monotonicMs();
  // Seeks during a drag are spaced out by time, while _scrub takes each move so the slider and the
  // clock keep up with the hand.
  if (mv::scrubSeekDue(now, _lastScrubSeek)) {
    _lastScrubSeek = now;
    try {
      _video->seek(std::llround(valueMs));
    } catch (const std::exception&) {
    }
  }
  relayout();
}

void MediaViewer::scrubEnd(double valueMs) {
  if (!_video || !_video->initialised()) return;
  try {
    // This last seek is not subject to the spacing, so the video ends up where the handle was
    // released even if the latest move was skipped.
    _video->seek(std::llround(valueMs));
  } catch (const std::exception&) {
  }
  // Cleared before the layout, so that the bar goes back to following the player's position.
  _scrub.reset();
  if (_scrubWasPlaying) {
    try {
      _video->play();
    } catch (const std::exception&) {
    }
  }
  relayout();
}

// ---- keys, zoom, save and copy

void MediaViewer::zoom(double factor) {
  if (PhotoPane* pane = currentPane()) pane->zoomBy(factor);
}

void MediaViewer::keyPressEvent(QKeyEvent* event) {
  mv::KeyPress press{event->key(), event->modifiers(), false, event->isAutoRepeat()};
  // The viewer pages and zooms only once it stands; before that its keys
  // are swallowed but do nothing.
  const mv::KeyOutcome out =
      mv::onKey(press, {_closing, _saving, _in.readOnly, single(), item().mediaKind});
  // An ignored key event is passed on by Qt to the parent widget. A handled key is accepted even
  // if its act is none, so it stops here.
  if (!out.handled) {
    event->ignore();
    return;
  }
  event->accept();
  switch (out.act) {
    case mv::KeyAct::save:
      save();
      break;
    case mv::KeyAct::copy:
      copy();
      break;
    case mv::KeyAct::seekBack:
      seekBy(-mv::kStepMs);
      break;
    case mv::KeyAct::seekForward:
      seekBy(mv::kStepMs);
      break;
    case mv::KeyAct::previous:
      go(-1);
      break;
    case mv::KeyAct::next:
      go(+1);
      break;
    case mv::KeyAct::first:
      goTo(0);
      break;
    case mv::KeyAct::last:
      goTo(int(_items.size()) - 1);
      break;
    case mv::KeyAct::close:
      commitClose();
      break;
    case mv::KeyAct::togglePlay:
      togglePlay();
      break;
    case mv::KeyAct::zoom:
      zoom(out.zoomFactor);
      break;
    case mv::KeyAct::none:
      break;
  }
}

void MediaViewer::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::BackButton) {
    commitClose();
    return;
  }
  QWidget::mousePressEvent(event);
}

void MediaViewer::toast(const QString& text) {
  if (_services.toast) _services.toast(this, text);
}

QCoro::Task<void> MediaViewer::save() {
  if (_saving || !_services.save) co_return;
  QPointer<MediaViewer> self(this);
  // A copy, since the user may turn the page while the save runs and item() would then be another
  // message.
  const TextMessage m = item();
  _saving = true;
  refreshBars();
  const auto saveMedia = _services.save;
  if (!saveMedia) co_return;
  std::optional<QString> result = co_await saveMedia(m.mediaURL, m.mediaKind, m.mediaName);
  if (!self) co_return;
  self->_saving = false;
  self->refreshBars();
  if (self->_closing) co_return;
  // No value means success, a non-empty string is a message to show, and an empty string ends
  // without any toast.
  if (!result) {
    self->toast(L(QStringLiteral("已保存")));
  } else if (!result->isEmpty()) {
    self->toast(*result);
  }
}

QCoro::Task<void> MediaViewer::copy() {
  const TextMessage m = item();
  const bool visual = m.mediaKind == u"image" || m.mediaKind == u"video";
  const auto copyMedia = _services.copy;
  if (_copying || !visual || m.mediaURL.isEmpty() || !copyMedia) co_return;
  QPointer<MediaViewer> self(this);
  _copying = true;
  refreshBars();
  std::optional<QString> result = co_await copyMedia(m.mediaURL, m.mediaKind, m.mediaName);
  if (!self) co_return;
  self->_copying = false;
  self->refreshBars();
  if (self->_closing) co_return;
  // No value means the copy succeeded; a returned string is shown as it is. As in save(), nothing
  // is shown once closing has begun.
  if (result) {
    self->toast(*result);
  } else {
    self->toast(m.mediaKind == u"video" ? L(QStringLiteral("视频已复制，可以粘贴到任何会话"))
                                        : L(QStringLiteral("图片已复制，可以粘贴到任何会话")));
  }
}

// ---- layout and painting

void MediaViewer::refreshBars() {
  const TextMessage& m = item();
  const bool video = isVideo();
  _reply->setEnabled(bool(_in.onReply));
  _forward->setEnabled(bool(_in.onForward));
  _saveButton->setEnabled(!_saving && !_in.readOnly);
  _saveButton->setBusy(_saving);
  zk_tip::set(_saveButton, L(video ? QStringLiteral("保存视频") : QStringLiteral("保存图片")));
  const bool visual = m.mediaKind == u"image" || m.mediaKind == u"video";
  _copyButton->setVisible(!_in.readOnly && visual);
  _copyButton->setEnabled(!_copying);
  _copyButton->setBusy(_copying);
  _controls->setVisible(video);
  // Until the player is initialised, duration and position count as 0 and the play button and
  // slider are disabled.
  const bool ready = _video && _video->initialised();
  const qint64 duration = ready ? _video->durationMs() : 0;
  const qint64 position = ready ? _video->positionMs() : 0;
  _playButton->setEnabled(ready);
  _playButton->update();
  _slider->setEnabled(ready);
  const double max = mv::sliderMax(duration);
  const double value = mv::sliderValue(_scrub, position, duration);
  // While the user holds the handle the slider is left alone, or the player's position would pull
  // it out of their hand. The clock is still written, from a value that takes _scrub into account.
  if (!_slider->isSliderDown()) {
    _slider->setRange(0, static_cast<int>(max));
    _slider->setValue(static_cast<int>(std::llround(value)));
  }
  _elapsed->setText(mv::clock(std::llround(value)));
  _total->setText(mv::clock(duration));
  const QString caption = m.text.trimmed();
  _caption->setVisible(!caption.isEmpty());
  _caption->setText(caption);
  _top->update();
}

void MediaViewer::relayout() {
  const QSizeF screen = size();
  // The bars and the insets follow their targets over 220 ms.
  const double barsWant = _chrome ? 1 : 0;
  if (barsWant != _barsTo) {
    // The new animation starts from the level reached so far, so a reversal midway does not jump.
    // Hiding from 1 to 0 at an eased progress of 0.4 stands at 0.6, and showing again runs from
    // 0.6 to 1. _barsTo is set before run(), so the layouts its ticks cause see no new target.
    _barsFrom = _barsFrom + (_barsTo - _barsFrom) * mv::easeOutCubic(_bars.value());
    _barsTo = barsWant;
    QPointer<MediaViewer> self(this);
    _bars.run(mv::kChromeMs, [self](double) {
      if (self) self->relayout();
    });
  }
  const double insetsWant = chromeVisible() ? 1 : 0;
  // Tracked apart from the bars because this target also drops to 0 while closing or dragging, and
  // a drag that shrinks below 8 pixels can raise it again if the chrome is on.
  if (insetsWant != _insetsTo) {
    _insetsFrom = _insetsFrom + (_insetsTo - _insetsFrom) * mv::easeOutCubic(_insets.value());
    _insetsTo = insetsWant;
    QPointer<MediaViewer> self(this);
    _insets.run(mv::kChromeMs, [self](double) {
      if (self) self->relayout();
    });
  }
  const double barsLevel = _barsFrom + (_barsTo - _barsFrom) * mv::easeOutCubic(_bars.value());
  const QMarginsF insets = insetsNow();
  const QRectF area = QRectF(QPointF(), screen).marginsRemoved(insets);

  // The media stands where the drag put it once settled; before, the
  // flight stands in for it and the pages wait out of sight, loading.
  QRectF media = mv::draggedRect(area, _drag);
  // Moved aside and not hidden, so that the pages stay visible to Qt: in a 1000 pixel wide viewer
  // the area shifts 4000 pixels to the left.
  if (!settled()) media.translate(-screen.width() * 4, 0);
  _media->setGeometry(media.toAlignedRect());
  const int pw = _media->width();
  const int ph = _media->height();
  for (auto& [i, page] : _pages) {
    if (!page) continue;
    // Places each page by its distance from the fractional pager position. With _pageAt at 2.25
    // and a width of 800, page 3 stands at x 600 and page 2 at -200.
    page->setGeometry(static_cast<int>(std::lround((i - _pageAt) * pw)), 0, pw, ph);
  }

  _flight->setGeometry(rect());
  _flight->setVisible(!settled());
  _flight->update();

  _edge->setGeometry(0, 0, static_cast<int>(mv::kEdgeStrip), height());
  _edge->setVisible(settled() && !_zoomed && _items.size() > 1);

  const bool live = controlsLive();
  const bool many = settled() && _items.size() > 1;
  const QMarginsF barInsets = mv::chromeInsets(true, 0, chromeBottom());
  // The page buttons fill the height the bars leave free and grow with them: an inset of 60 at a
  // level of 0.5 takes 30 pixels. The max() below keeps the height from going negative in a low
  // window.
  const int stripTop = static_cast<int>(barInsets.top() * barsLevel);
  const int stripBottom = height() - static_cast<int>(barInsets.bottom() * barsLevel);
  const int strip = static_cast<int>(mv::kPageButtonStrip);
  _previous->setGeometry(0, stripTop, strip, std::max(0, stripBottom - stripTop));
  _next->setGeometry(width() - strip, stripTop, strip, std::max(0, stripBottom - stripTop));
  _previous->setVisible(many);
  _next->setVisible(many);
  // A button is wanted only if there is a page on its side, and then while the controls are live
  // or the pointer is in its strip, so paging works with the bars away.
  _previous->want(many && _index > 0 && (live || _hoverSide == -1));
  _next->want(many && _index + 1 < _items.size() && (live || _hoverSide == +1));

  // The bars: the top one slides up, the bottom one down.
  _top->place(QRectF(0, 0, width(), mv::kTopBar), barsLevel);
  const double bottomFull = chromeBottom();
  _bottom->place(QRectF(0, height() - bottomFull * barsLevel, width(), bottomFull), barsLevel);
  // Bars that are sliding out or waiting for the opening let clicks through to what lies beneath.
  _top->setAttribute(Qt::WA_TransparentForMouseEvents, !live);
  _bottom->setAttribute(Qt::WA_TransparentForMouseEvents, !live);
  _closeButton->move(8, 6);
  const int w = width();
  double y = 0;
  if (isVideo()) {
    _controls->setGeometry(0, 0, w, static_cast<int>(kControlsRow));
    _playButton->setGeometry(8, 8, 40, 40);
    _elapsed->setGeometry(52, 8, 52, 40);
    _total->setGeometry(w - 60, 8, 52, 40);
    // The slider fills the gap between the clocks. At a width of 600 it runs from 108 to 536 and
    // the total starts at 540.
    _slider->setGeometry(108, 8, std::max(0, w - 172), 40);
    y += kControlsRow;
  }
  // Only rows that are present add to y, under the same conditions chromeBottom() passes on for
  // the bar's height, so the two must change together.
  if (!item().text.trimmed().isEmpty()) {
    _caption->setGeometry(16, static_cast<int>(y), std::max(0, w - 32), static_cast<int>(kCaptionBox));
    y += kCaptionBox;
  }
  QList<ViewerButton*> actions{_reply, _saveButton};
  // isVisibleTo() ignores whether the bar itself is shown. The answer stems from the last
  // refreshBars(), which bootPage() runs before the layout of a new page.
  if (_copyButton->isVisibleTo(_bottom->content)) actions << _copyButton;
  actions << _forward;
  const double slot = double(w) / actions.size();
  for (int i = 0; i < actions.size(); ++i) {
    // Centres a 40 pixel button in its slot: with a width of 400 and four actions, the second slot
    // starts at 100 and its button at 100 + 50 - 20 = 130.
    actions[i]->setGeometry(static_cast<int>(slot * i + slot / 2 - 20), static_cast<int>(y + 4), 40, 40);
  }
  refreshBars();
  // Pages that are not photo panes, which are the video pages, are repainted on each layout, so
  // changes reported through onVideo() reach them.
  for (auto& [i, page] : _pages) {
    if (page && !qobject_cast<PhotoPane*>(page.data())) page->update();
  }
  update();
}

void MediaViewer::resizeEvent(QResizeEvent*) { relayout(); }

void MediaViewer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor veil(Qt::black);
  // The viewer itself paints only this veil, beneath its child widgets. The clamp keeps the alpha
  // within the 0 to 1 that setAlphaF() accepts.
  veil.setAlphaF(static_cast<float>(std::clamp(veilOpacity(), 0.0, 1.0)));
  p.fillRect(rect(), veil);
}

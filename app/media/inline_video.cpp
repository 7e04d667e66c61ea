/*
 * Plays videos muted and looping in place of their thumbnails, one at a time. The director
 * measures its registered layers against the window on a repeating timer, and pickInlineVideos
 * chooses the one to play and the few to keep prepared. Each layer hears this through _want, which
 * boots, plays, pauses or drops its own player. Booting suspends, so its result is used only if
 * the layer still wants that same boot. Layers register on construction and leave on destruction,
 * so the director must outlive them.
 */
#include "media/inline_video.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "media/media_origin.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kJudgeEvery = 300ms;
// Prepared players besides the one that plays.
constexpr std::size_t kKeepNearest = 3;
// A share of the video's own area, while the next value is a share of the window's height: in a
// window 800 high the centre may be up to 240 from the middle.
constexpr double kPlayVisible = 0.6;
constexpr double kPlayNearCentre = 0.3;

// Player errors change nothing for the user: the thumbnail stays.
template <typename Call>
void quietly(Call call) {
  // Every exception ends here, which also lets a layer's destructor dispose of its player without
  // throwing.
  try {
    call();
  } catch (...) {
  }
}

void disposeQuietly(const VideoPlayerRef& player) {
  if (player) quietly([&] { player->dispose(); });
}

// The main window's content: where the layers' rectangles are measured.
std::optional<QSizeF> windowSize() {
  // Without an application or a visible window there is no size, and _judge then leaves the layers
  // as they are.
  if (!qGuiApp) return std::nullopt;
  if (const QWindow* focused = QGuiApplication::focusWindow()) return QSizeF(focused->size());
  for (const QWindow* window : QGuiApplication::topLevelWindows()) {
    if (window->isVisible()) return QSizeF(window->size());
  }
  return std::nullopt;
}

void drawMutedBadge(QPainter& painter, const QRectF& box) {
  constexpr double kDisc = 22;
  constexpr double kIcon = 14;
  const QRectF disc(box.left() + 8, box.bottom() - 8 - kDisc, kDisc, kDisc);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 140));
  painter.drawEllipse(disc);
  // A speaker with a cross beside it, in a kIcon square.
  const QRectF icon(disc.center().x() - kIcon / 2, disc.center().y() - kIcon / 2, kIcon, kIcon);
  // The icon's coordinates are written on a 14-unit grid, so u is 1 now and scales the shape if
  // kIcon changes.
  const double u = kIcon / 14;
  QPainterPath speaker;
  speaker.moveTo(icon.left() + 1 * u, icon.top() + 5 * u);
  speaker.lineTo(icon.left() + 4 * u, icon.top() + 5 * u);
  speaker.lineTo(icon.left() + 7.5 * u, icon.top() + 2 * u);
  speaker.lineTo(icon.left() + 7.5 * u, icon.top() + 12 * u);
  speaker.lineTo(icon.left() + 4 * u, icon.top() + 9 * u);
  speaker.lineTo(icon.left() + 1 * u, icon.top() + 9 * u);
  speaker.closeSubpath();
  painter.setBrush(Qt::white);
  painter.drawPath(speaker);
  QPen cross(Qt::white, 1.4 * u, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(cross);
  painter.drawLine(QPointF(icon.left() + 9.5 * u, icon.top() + 5 * u), QPointF(icon.left() + 13 * u, icon.top() + 9 * u));
  painter.drawLine(QPointF(icon.left() + 13 * u, icon.top() + 5 * u), QPointF(icon.left() + 9.5 * u, icon.top() + 9 * u));
}

}  // namespace

// The indices in the result are positions in `rects`. An entry without a rectangle is skipped but
// still counts, so `rects` and `current` must be in the same order.
InlinePick pickInlineVideos(const std::vector<std::optional<QRectF>>& rects, QSizeF size,
                            const std::vector<bool>& current) {
  const double width = size.width();
  const double height = size.height();
  struct Scored {
    int index;
    double score;
  };
  std::vector<Scored> scored;
  InlinePick pick;
  double bestDistance = 0;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    if (!rects[i]) continue;
    const QRectF& r = *rects[i];
    // Rejects empty rectangles, which would divide by zero in the visible share below; written as
    // negations, the tests also reject NaN.
    if (!(r.left() < r.right()) || !(r.top() < r.bottom())) continue;
    if (r.right() <= 0 || r.left() >= width) continue;
    double gap = 0;
    if (r.bottom() < 0) {
      gap = -r.bottom();
    } else if (r.top() > height) {
      gap = r.top() - height;
    }
    // A video may wait up to one window height above or below the window: at height 800, a top
    // edge at 1500 is 700 away and stays a candidate, one at 1700 is 900 away and does not.
    if (gap > height) continue;
    const double visibleWidth = std::max(0.0, std::min(r.right(), width) - std::max(r.left(), 0.0));
    const double visibleHeight = std::max(0.0, std::min(r.bottom(), height) - std::max(r.top(), 0.0));
    const double visible = visibleWidth * visibleHeight / (r.width() * r.height());
    const double centreDistance = std::abs(r.center().y() - height / 2);
    const int index = static_cast<int>(i);
    // Lower is nearer. At height 800, a video centred at 500 scores 100, while one starting 50
    // below the window scores 850.
    scored.push_back({index, gap > 0 ? height + gap : centreDistance});
    const bool isCurrent = i < current.size() ? current[i] : true;
    // At height 800, a fully visible video centred at 600 is 200 from the middle and qualifies;
    // centred at 650 it is 250 away and does not.
    if (isCurrent && visible >= kPlayVisible && centreDistance <= kPlayNearCentre * height) {
      // The strict comparison leaves the earlier video in place when two are equally near.
      if (pick.primary < 0 || centreDistance < bestDistance) {
        pick.primary = index;
        bestDistance = centreDistance;
      }
    }
  }
  // Equal scores keep registration order.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score < b.score; });
  for (std::size_t i = 0; i < scored.size() && i < kKeepNearest; ++i) pick.keep.insert(scored[i].index);
  // The video to play may not be among the nearest, for instance when nearer ones are not current,
  // so it is added and the set can reach four.
  if (pick.primary >= 0) pick.keep.insert(pick.primary);
  return pick;
}

// ---- the director

InlineVideos::InlineVideos(TimerSource& timers, const Endpoints& endpoints, VideoPlayerMakers makers,
                           ScreenSize screen)
    : _timers(&timers),
      _endpoints(endpoints),
      _makers(std::move(makers)),
      _screen(screen ? std::move(screen) : ScreenSize(windowSize)) {}

InlineVideos::~InlineVideos() = default;

// Taking removes the entry, so a position is handed over once, until a later tick stores a new
// one.
qint64 InlineVideos::takePosition(const QString& url) { return _positions.take(url); }

void InlineVideos::setApplicationActive(bool active) {
  // Judged at once rather than at the next tick. While inactive no layer is told to play, but the
  // nearest keep their prepared players.
  _resumed = active;
  _judge();
}

void InlineVideos::_add(InlineVideoLayer* layer) {
  _layers.push_back(layer);
  // The flag keeps later layers from connecting again, which would judge several times for one
  // change of state.
  if (!_observing && qGuiApp) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { setApplicationActive(state == Qt::ApplicationActive); });
    _observing = true;
  }
  // Starts with the first layer, and again after _remove has cancelled it with the last one.
  if (!_timer.active()) _timer = _timers->repeating(kJudgeEvery, [this] { _judge(); });
  // Once the layer has been laid out.
  _afterFrame = _timers->singleShot(0ms, [this] { _judge(); });
}

void InlineVideos::_remove(InlineVideoLayer* layer) {
  std::erase(_layers, layer);
  if (_layers.empty()) {
    _timer.cancel();
    _afterFrame.cancel();
  }
}

void InlineVideos::_judge() {
  if (_layers.empty()) return;
  const std::optional<QSizeF> screen = _screen();
  if (!screen) return;
  // A layer may go while others are told (a repaint that removes its cell).
  const std::vector<InlineVideoLayer*> layers = _layers;
  std::vector<std::optional<QRectF>> rects;
  std::vector<bool> current;
  rects.reserve(layers.size());
  current.reserve(layers.size());
  for (const InlineVideoLayer* layer : layers) {
    rects.push_back(layer->_rect());
    current.push_back(layer->_current());
  }
  const InlinePick pick = pickInlineVideos(rects, *screen, current);
  for (std::size_t j = 0; j < layers.size(); ++j) {
    // Looks the pointer up without following it, since a layer destroyed during this loop has
    // already left _layers.
    if (std::find(_layers.begin(), _layers.end(), layers[j]) == _layers.end()) continue;
    const int index = static_cast<int>(j);
    layers[j]->_want(pick.keep.count(index) > 0, _resumed && pick.primary == index);
  }
}

void InlineVideos::_keepPosition(const QString& url, qint64 positionMs) { _positions.insert(url, positionMs); }

void InlineVideos::_forgetPosition(const QString& url) { _positions.remove(url); }

// ---- one layer

InlineVideoLayer::InlineVideoLayer(InlineVideos& director, Host host, QString url)
    : _director(director), _host(std::move(host)), _url(std::move(url)) {
  _director._add(this);
}

InlineVideoLayer::~InlineVideoLayer() {
  // Leaves the director first, so no later judgement can reach this layer.
  _director._remove(this);
  _drop();
}

void InlineVideoLayer::setUrl(const QString& url) {
  if (url == _url) return;
  // Must run before _url changes, because it forgets the position stored under the old address.
  _drop();
  _url = url;
  // A failed layer is not booted again until its address changes; the next judgement then tries
  // the new one.
  _failed = false;
  _changed();
}

std::optional<QRectF> InlineVideoLayer::_rect() const {
  // Without a rectangle the layer is neither kept nor played, so a host whose ticker is off loses
  // its player at the next judgement.
  if (_host.tickerOn && !_host.tickerOn()) return std::nullopt;
  std::optional<QRectF> rect = _host.rect ? _host.rect() : std::nullopt;
  if (!rect || !(rect->width() > 0) || !(rect->height() > 0)) return std::nullopt;
  return rect;
}

// A layer that is not current can still be kept prepared; it just cannot be chosen to play.
bool InlineVideoLayer::_current() const { return !_host.routeCurrent || _host.routeCurrent(); }

void InlineVideoLayer::_want(bool keep, bool play) {
  if (keep && !_failed) {
    // Stored even while no player exists, so that _boot can start playing once it is ready. The
    // repaint is needed because the muted badge follows this flag.
    if (play != _wantPlay) {
      _wantPlay = play;
      _changed();
    }
    // Compared with the player's real state at every judgement, so one that stopped by itself is
    // started again.
    if (_player && _player->initialised()) {
      if (play && !_player->playing()) {
        quietly([&] { _player->play(); });
      } else if (!play && _player->playing()) {
        quietly([&] { _player->pause(); });
      }
    } else if (!_player && !_booting) {
      _boot();
    }
    return;
  }
  // Reached by layers that are too far away and by failed ones. The host is told only if there was
  // something to drop.
  _wantPlay = false;
  if (_player || _booting) {
    _drop();
    _changed();
  }
}

QCoro::Task<void> InlineVideoLayer::_boot() {
  if (_url.isEmpty()) {
    _failed = true;
    co_return;
  }
  // Set before the first suspension, so that judgements made while the player initialises do not
  // start a second boot.
  _booting = true;
  const QString url = _url;
  // The address alone would not reveal a change from A to B and back to A; each _drop raises the
  // generation, so the older boot still sees that it is outdated.
  const quint64 generation = _generation;
  const AliveToken alive = _alive.token();
  const VideoPlayerMakers& makers = _director.makers();
  VideoPlayerRef player;
  // A downloaded copy comes first, and when there is one the address is not tried, even if that
  // copy fails to play.
  const QString downloaded = makers.cachedPath ? makers.cachedPath(url) : QString();
  if (!downloaded.isEmpty()) {
    if (makers.forPath) player = makers.forPath(downloaded);
  } else if (const QString address = playableAddress(_director.endpoints(), url);
             !address.isEmpty() && makers.forAddress) {
    player = makers.forAddress(address);
  }
  bool ready = false;
  if (player) {
    try {
      co_await player->initialise();
      player->setVolume(0);
      player->setLooping(true);
      ready = true;
    } catch (...) {
    }
  }
  if (!ready) {
    disposeQuietly(player);
    // The token is tested first because the members may be gone. An outdated boot leaves the flags
    // alone, as they may belong to a newer one.
    if (alive && _url == url && _generation == generation) {
      _booting = false;
      _failed = true;
      _changed();
    }
    co_return;
  }
  // The layer went away, changed or dropped its player during the wait. No one else holds this
  // player yet, so it is disposed of here.
  if (!alive || _url != url || _generation != generation || !_booting) {
    disposeQuietly(player);
    co_return;
  }
  _booting = false;
  _player = std::move(player);
  // The handler captures the layer but is bound to the player's lifetime, so _drop has to
  // disconnect it before the layer goes.
  _ticks = QObject::connect(_player.get(), &VideoPlayer::changed, _player.get(), [this] { _onTick(); });
  if (_wantPlay) quietly([&] { _player->play(); });
  _changed();
}

void InlineVideoLayer::_drop() {
  _booting = false;
  _shown = false;
  // Makes a boot that is still suspended outdated; it disposes of its own player when it resumes.
  _generation += 1;
  _director._forgetPosition(_url);
  // The member is cleared before disposal, so code reached from there finds no player.
  if (VideoPlayerRef player = std::exchange(_player, nullptr)) {
    QObject::disconnect(_ticks);
    disposeQuietly(player);
  }
}

void InlineVideoLayer::_onTick() {
  if (!_player) return;
  const qint64 position = _player->positionMs();
  // Until a playing video has moved past 0, paint draws nothing and the thumbnail stays visible.
  // Once set, this holds through pauses until _drop.
  if (!_shown && _player->playing() && position > 0) _shown = true;
  if (position > 0) _director._keepPosition(_url, position);
  // Every new picture is drawn.
  if (_shown) _changed();
}

void InlineVideoLayer::_changed() const {
  if (_host.changed) _host.changed();
}

void InlineVideoLayer::paint(QPainter& painter, const QRectF& box, Fit fit) const {
  if (!_player || !_shown || !_player->initialised()) return;
  const QSize natural = _player->size();
  // While the player does not know its size, 16:9 is assumed, which also keeps the divisions below
  // from meeting a zero.
  const double w = natural.width() > 0 ? natural.width() : 16;
  const double h = natural.height() > 0 ? natural.height() : 9;
  QRectF target;
  if (fit == Fit::contain) {
    target = containedRect(box, w / h);
  } else {
    // The larger scale fills the box: a 1600x900 video in a 200x200 box is scaled by 0.222 to
    // about 356x200, and the clip cuts about 78 from each side.
    const double scale = std::max(box.width() / w, box.height() / h);
    target = QRectF(0, 0, w * scale, h * scale);
    target.moveCenter(box.center());
  }
  painter.save();
  // Intersecting keeps any clip the caller has already set, such as the edge of a scrolled list.
  painter.setClipRect(box, Qt::IntersectClip);
  const QImage frame = _player->currentFrame();
  if (!frame.isNull()) painter.drawImage(target, frame);
  // A paused video keeps its last picture but shows no badge.
  if (_wantPlay) {
    painter.setRenderHint(QPainter::Antialiasing);
    drawMutedBadge(painter, box);
  }
  painter.restore();
}

#pragma once

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "core/alive_guard.h"
#include "core/clock.h"
#include "media/video_player.h"

class QPainter;
class InlineVideoLayer;

// Muted, looping videos over the video thumbnails of a chat or a feed. One
// director judges every 300 ms which few layers keep a prepared player (at
// most four) and which single one plays; the media viewer continues from
// the position an inline video reached (takePosition).

// Which layers to keep prepared and which one to play (-1 for none), from
// their rectangles on a screen of `size` (none for a layer not measured)
// and whether each one's page is the current one.
struct InlinePick {
  std::set<int> keep;
  int primary = -1;
};
InlinePick pickInlineVideos(const std::vector<std::optional<QRectF>>& rects, QSizeF size,
                            const std::vector<bool>& current);

class InlineVideos : public QObject {
  Q_OBJECT

 public:
  // The size of the screen the layers' rectangles are measured against
  // (the main window's content), or none when there is no view.
  using ScreenSize = std::function<std::optional<QSizeF>()>;

  // The application makes one for all its windows; `screen` empty
  // measures against the focused or first visible window. Stored URLs play
  // from the server of `endpoints`, which outlive the videos.
  InlineVideos(TimerSource& timers, const Endpoints& endpoints, VideoPlayerMakers makers = {},
               ScreenSize screen = {});
  ~InlineVideos() override;

  // How layers get players.
  const VideoPlayerMakers& makers() const { return _makers; }
  const Endpoints& endpoints() const { return _endpoints; }

  // Removes the position an inline video of `url` reached and answers it;
  // 0 when none is kept.
  qint64 takePosition(const QString& url);

  // The application came to or left the foreground.
  void setApplicationActive(bool active);

  bool judging() const { return _timer.active(); }
  int layerCount() const { return static_cast<int>(_layers.size()); }
  bool resumed() const { return _resumed; }
  bool observing() const { return _observing; }

  // For the layers.
  void _add(InlineVideoLayer* layer);
  void _remove(InlineVideoLayer* layer);
  void _judge();
  void _keepPosition(const QString& url, qint64 positionMs);
  void _forgetPosition(const QString& url);

 private:
  TimerSource* _timers;
  const Endpoints& _endpoints;
  VideoPlayerMakers _makers;
  ScreenSize _screen;
  std::vector<InlineVideoLayer*> _layers;  // in registration order
  QHash<QString, qint64> _positions;
  bool _resumed = true;
  bool _observing = false;
  TimerHandle _timer;
  TimerHandle _afterFrame;
};

// The video over one thumbnail, a plain object its host (a painted list's
// cell) makes while the cell is placed and destroys when it goes. The host
// answers where the thumbnail stands, whether its page is current and
// whether it is animated there, and repaints when told.
class InlineVideoLayer {
 public:
  enum class Fit { contain, cover };

  struct Host {
    // The thumbnail's box in the window's coordinates; none while not placed.
    std::function<std::optional<QRectF>()> rect;
    // Whether the host's route is the current one; absent: outside any route.
    std::function<bool()> routeCurrent;
    // False while the host is hidden or inside a hidden page or tab.
    std::function<bool()> tickerOn;
    // Something to draw changed.
    std::function<void()> changed;
  };

  InlineVideoLayer(InlineVideos& director, Host host, QString url);
  ~InlineVideoLayer();
  InlineVideoLayer(const InlineVideoLayer&) = delete;
  InlineVideoLayer& operator=(const InlineVideoLayer&) = delete;

  const QString& url() const { return _url; }
  // A new URL drops the player and forgets a failure.
  void setUrl(const QString& url);

  // Draws the video into `box` once it really moves; nothing before.
  void paint(QPainter& painter, const QRectF& box, Fit fit) const;

  bool booting() const { return _booting; }
  bool failed() const { return _failed; }
  bool wantPlay() const { return _wantPlay; }
  bool shown() const { return _shown; }
  VideoPlayer* player() const { return _player.get(); }

  // For the director.
  void _want(bool keep, bool play);
  std::optional<QRectF> _rect() const;
  bool _current() const;

 private:
  QCoro::Task<void> _boot();
  void _drop();
  void _onTick();
  void _changed() const;

  InlineVideos& _director;
  Host _host;
  QString _url;
  VideoPlayerRef _player;
  QMetaObject::Connection _ticks;
  bool _booting = false;
  bool _failed = false;
  bool _wantPlay = false;
  bool _shown = false;
  // Moves on every drop: a boot that ends after one installs nothing.
  quint64 _generation = 0;
  AliveGuard _alive;
};

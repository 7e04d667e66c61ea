#pragma once

#include <functional>
#include <map>
#include <optional>

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/net_line.h"
#include "core/platform_bridge_media.h"
#include "core/text_message.h"
#include "media/media_origin.h"
#include "media/media_viewer_rules.h"
#include "media/photo_pane.h"
#include "media/video_player.h"
#include "media/viewer_tween.h"

class DownloadCenter;
class QSlider;
class UrlOpener;
class ViewerButton;
class ViewerPageButton;
class ViewerBar;
class ViewerMediaArea;
class ViewerFlight;
class ViewerEdge;
class ViewerVideoPage;
class ViewerClockLabel;
class ViewerCaption;

// What the media viewer shows and offers.
struct MediaViewerInputs {
  // One page each (media kind "image" or "video"); at least the tapped one.
  QList<TextMessage> items;
  int initialIndex = 0;
  std::function<QString(const QString& userID)> nameOf;
  std::function<QString(qint64 ms)> timeOf;
  // Where the opening flight starts; looked up by the viewer when absent.
  std::optional<MediaOrigin> origin;
  // Either one absent disables its button.
  std::function<void(const TextMessage&)> onForward;
  std::function<void(const TextMessage&)> onReply;
  // Media of a channel that forbids forwarding: no saving or copying.
  bool readOnly = false;
  // Pictures the opener already holds, by message ID.
  QHash<QString, QImage> previews;
};

// What the viewer uses of the rest of the system; the application's
// defaults come from `standard`, tests put fakes in.
class InlineVideos;

struct MediaViewerServices {
  TimerSource* timers = &systemClock();
  std::function<QCoro::Task<void>()> restore;
  std::function<std::optional<QString>(const QString& url)> cachedPath;
  std::function<void(const QString& url, const QString& name, qint64 size)> warmCache;
  std::function<QCoro::Task<std::optional<QByteArray>>(QString url, ScopeToken scope)> fetch;
  // Each answers none on success, "" when the user cancelled, else the error.
  std::function<QCoro::Task<std::optional<QString>>(QString url, QString kind, QString name)> save;
  std::function<QCoro::Task<std::optional<QString>>(QString url, QString kind, QString name)> copy;
  VideoPlayerMakers players;
  std::function<qint64(const QString& url)> takePosition;
  std::function<std::optional<MediaOrigin>(const QString& key, QSizeF screen)> peekOrigin;
  std::function<PictureRef(const TextMessage&)> preview;
  std::function<void(QWidget* context, const QString& text)> toast;
  // Where stored media URLs are played and fetched from: the build's
  // service unless given.
  Endpoints endpoints{Endpoints::Config::built()};

  // The application's: the download centre's list (none: no downloads),
  // the host's save and copy through `media`, the players and positions
  // of the window's inline videos `videos` (none: the application's
  // players, starting every video at its beginning). Where the host cannot save, the address
  // goes out through `urls`. Both outlive the viewer; no `urls`: nothing
  // leaves. Full pictures come through `line` (none: only what the cache
  // holds).
  static MediaViewerServices standard(platform_bridge_io::HostMedia media, DownloadCenter* center, const UrlOpener* urls,
                                      std::optional<NetLine> line, InlineVideos* videos = nullptr);
};

// The full-window media viewer: one message a page over a black veil, a
// flight out of the tapped thumbnail and back into it, the bars, paging,
// keys, zoom, drag-to-dismiss and the current video's player. It covers
// its parent (the window's root stack); every way out runs the closing
// flight, and the route goes when it ends.
class MediaViewer : public QWidget {
  Q_OBJECT

 public:
  MediaViewer(MediaViewerInputs inputs, MediaViewerServices services, QWidget* parent = nullptr);
  ~MediaViewer() override;

  // Pushes a viewer over the window of `from` on its root stack, as a
  // transparent route whose pop runs the closing flight; none without one.
  static MediaViewer* open(QWidget* from, MediaViewerInputs inputs, MediaViewerServices services);

  // ---- what the screen does, also for tests
  void go(int step);
  void goTo(int target);
  void toggleChrome();
  void commitClose();
  void dismissUpdate(QPointF delta);
  void dismissEnd(QPointF velocity);
  void togglePlay();
  void seekBy(qint64 stepMs);
  void scrubStart(double valueMs);
  void scrubChange(double valueMs);
  void scrubEnd(double valueMs);
  void zoom(double factor);
  // Where the pointer rests, in the viewer's coordinates (hover of the page strips).
  void pointerAt(std::optional<QPointF> position);

  // ---- state
  int index() const { return _index; }
  const TextMessage& item() const { return _items[_index]; }
  bool opened() const { return _opened; }
  bool closing() const { return _closing; }
  bool settled() const { return _opened && !_closing; }
  bool chrome() const { return _chrome; }
  bool zoomed() const { return _zoomed; }
  QPointF drag() const { return _drag; }
  bool saving() const { return _saving; }
  bool copying() const { return _copying; }
  int hoverSide() const { return _hoverSide; }
  VideoPlayer* video() const { return _video.get(); }
  bool videoFailed() const { return _videoFailed; }
  bool painted() const { return _painted; }
  bool scrubbing() const { return _scrub.has_value(); }
  // The flying picture while not settled.
  media_viewer_rules::Flight flight() const;
  double veilOpacity() const;
  PhotoPane* currentPane() const;
  QWidget* part(const char* name) const;

 signals:
  // The closing flight ended (before the route goes).
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class ViewerMediaArea;
  friend class ViewerFlight;
  friend class ViewerVideoPage;

  bool isVideo() const { return item().mediaKind == u"video"; }
  bool single() const { return _items.size() == 1; }
  double dragDistance() const;
  bool chromeVisible() const;
  bool controlsLive() const;
  bool pagerLocked() const;
  double ratioOf(const TextMessage& m) const;
  QMarginsF insetsNow() const;
  double chromeBottom() const;
  QRectF fitNow() const;
  std::optional<MediaOrigin> originOf(const QString& key) const;
  PictureRef previewRefOf(const TextMessage& m) const;
  QImage previewImageOf(const TextMessage& m) const;

  void start();
  void learnRatio(const TextMessage& m, std::function<void()> done);
  void bootPage();
  QCoro::Task<void> bootVideo();
  QCoro::Task<bool> playController(VideoPlayerRef player, int generation);
  void armPainted();
  void onVideo();
  void dropVideo();
  void snapBack();
  void pageSettled(int page);
  void animatePagerTo(int target);
  void setChromeShown(bool shown);
  QCoro::Task<void> save();
  QCoro::Task<void> copy();
  void toast(const QString& text);

  void buildBars();
  void syncPages();
  void relayout();
  void refreshBars();
  void refreshButtons();
  void finishClose();

  QList<TextMessage> _items;
  int _initialIndex = 0;
  MediaViewerInputs _in;
  MediaViewerServices _services;
  TimerSource& _timers;

  ViewerTween _open;
  ViewerTween _close;
  ViewerTween _snap;
  ViewerTween _bars;
  ViewerTween _insets;
  ViewerTween _pager;
  int _index = 0;
  double _pageAt = 0;  // the pager's position in pages
  bool _chrome = true;
  bool _zoomed = false;
  QPointF _drag;
  bool _opened = false;
  bool _closing = false;
  bool _started = false;
  bool _saving = false;
  bool _copying = false;
  bool _pageDragged = false;

  VideoPlayerRef _video;
  qint64 _resumeAt = 0;
  bool _videoFailed = false;
  bool _painted = false;
  TimerHandle _paintTimer;
  std::optional<double> _scrub;
  bool _scrubWasPlaying = false;
  qint64 _lastScrubSeek = 0;
  int _pageGeneration = 0;

  QRectF _closeFrom;
  QRectF _closeTo;
  double _closeRadius = 14;
  bool _anchoredClose = false;
  double _closeVeil = 1;
  std::optional<MediaOrigin> _origin;
  QHash<QString, double> _ratios;
  int _hoverSide = 0;
  // The bars' and insets' shown levels animate from these.
  double _barsFrom = 1, _barsTo = 1, _insetsFrom = 1, _insetsTo = 1;

  ViewerMediaArea* _media = nullptr;
  ViewerFlight* _flight = nullptr;
  ViewerEdge* _edge = nullptr;
  ViewerPageButton* _previous = nullptr;
  ViewerPageButton* _next = nullptr;
  ViewerBar* _top = nullptr;
  ViewerBar* _bottom = nullptr;
  ViewerButton* _closeButton = nullptr;
  ViewerButton* _playButton = nullptr;
  ViewerClockLabel* _elapsed = nullptr;
  ViewerClockLabel* _total = nullptr;
  QSlider* _slider = nullptr;
  QWidget* _controls = nullptr;
  ViewerCaption* _caption = nullptr;
  ViewerButton* _reply = nullptr;
  ViewerButton* _saveButton = nullptr;
  ViewerButton* _copyButton = nullptr;
  ViewerButton* _forward = nullptr;
  std::map<int, QPointer<QWidget>> _pages;  // the current page and its neighbours
};

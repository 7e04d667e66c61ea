#include "media/video_source_io.h"

#include <stdexcept>

#include <QAudioOutput>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QThreadPool>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#include "core/shared_task.h"
#include "core/ports/url_opener.h"

namespace video_source_io {

namespace {

// Turning a decoded frame into a picture takes a 1080p frame most of a
// display frame, so players do it here rather than on the UI thread. Two
// threads serve every player: only one plays at a time, and a player
// hands over only its newest frame.
QThreadPool& converters() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool(qApp);
    p->setMaxThreadCount(2);
    return p;
  }();
  return *pool;
}

class QtVideoPlayer final : public VideoPlayer {
 public:
  QtVideoPlayer(const QUrl& source, TimerSource& timers) : _source(source), _timers(timers) {
    _player = new QMediaPlayer(this);
    // Sound mixes with other applications' audio: the default on Linux.
    _audio = new QAudioOutput(this);
    _sink = new QVideoSink(this);
    _player->setAudioOutput(_audio);
    _player->setVideoSink(_sink);
    connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this] { settleLoading(); emit changed(); });
    connect(_player, &QMediaPlayer::durationChanged, this, [this] { settleLoading(); emit changed(); });
    connect(_player, &QMediaPlayer::metaDataChanged, this, [this] { settleLoading(); });
    connect(_player, &QMediaPlayer::positionChanged, this, &VideoPlayer::changed);
    connect(_player, &QMediaPlayer::playbackStateChanged, this, &VideoPlayer::changed);
    connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
      if (error != QMediaPlayer::NoError) failLoading();
    });
    connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
      if (!frame.isValid()) {
        // The picture went (a stop or a new source): a conversion still
        // running is of the old one.
        ++_pictures;
        _frame = QVideoFrame();
        _picture = QImage();
        emit changed();
        return;
      }
      _size = frame.size();
      _frame = frame;
      settleLoading();
      convertNewest();
    });
    if (qGuiApp) {
      // Nothing plays on while the application is in the background.
      connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && _player->playbackState() == QMediaPlayer::PlayingState) _player->pause();
      });
    }
  }

  QCoro::Task<void> initialise() override {
    if (_disposed) throw std::runtime_error("player disposed");
    if (_initialised) co_return;
    if (!_loading) {
      _loading = std::make_shared<async_detail::Outcome<void>>();
      _limit = _timers.singleShot(kInitialiseLimit, [this] { failLoading(); });
      _player->setSource(_source);
      settleLoading();
    }
    co_await async_detail::awaitOutcome<void, false>(_loading);
  }

  void play() override {
    requireLoaded();
    _player->play();
  }
  void pause() override {
    requireLoaded();
    _player->pause();
  }
  void seek(qint64 positionMs) override {
    requireLoaded();
    _player->setPosition(positionMs);
  }
  void setVolume(double volume) override { _audio->setVolume(static_cast<float>(std::clamp(volume, 0.0, 1.0))); }
  void setLooping(bool looping) override { _player->setLoops(looping ? QMediaPlayer::Infinite : 1); }
  void dispose() override {
    if (_disposed) return;
    _disposed = true;
    _initialised = false;
    _limit.cancel();
    _player->stop();
    _player->setSource(QUrl());
    _frame = QVideoFrame();
    _picture = QImage();
    if (_loading) _loading->fail(std::make_exception_ptr(std::runtime_error("player disposed")));
  }

  bool initialised() const override { return _initialised; }
  bool playing() const override { return _player->playbackState() == QMediaPlayer::PlayingState; }
  bool buffering() const override {
    const QMediaPlayer::MediaStatus status = _player->mediaStatus();
    return status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::StalledMedia ||
           status == QMediaPlayer::LoadingMedia;
  }
  qint64 durationMs() const override { return _initialised ? _player->duration() : 0; }
  qint64 positionMs() const override { return _initialised ? _player->position() : 0; }
  QSize size() const override { return _size; }
  QImage currentFrame() const override { return _picture; }

 private:
  void requireLoaded() const {
    if (!_initialised) throw std::runtime_error("player not initialised");
  }

  // Loaded once the media is there with its duration and picture size known.
  void settleLoading() {
    if (!_loading || _loading->settled()) return;
    const QMediaPlayer::MediaStatus status = _player->mediaStatus();
    if (status == QMediaPlayer::InvalidMedia) {
      failLoading();
      return;
    }
    if (!_size.isValid() || _size.isEmpty()) {
      const QSize resolution = _player->metaData().value(QMediaMetaData::Resolution).toSize();
      if (resolution.width() > 0 && resolution.height() > 0) _size = resolution;
    }
    const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
                        status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::EndOfMedia;
    if (!loaded || _player->duration() <= 0 || _size.width() <= 0 || _size.height() <= 0) return;
    _limit.cancel();
    _initialised = true;
    _loading->succeed();
    emit changed();
  }

  // One conversion at a time; frames that come meanwhile wait, and only
  // the newest of them is converted next. `changed` tells of each picture.
  void convertNewest() {
    if (_converting || _disposed || !_frame.isValid()) return;
    _converting = true;
    QVideoFrame frame = std::exchange(_frame, QVideoFrame());
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, pictures = _pictures] {
      QImage picture = watcher->result();
      watcher->deleteLater();
      _converting = false;
      if (_disposed) return;
      if (!picture.isNull() && pictures == _pictures) {
        _picture = std::move(picture);
        emit changed();
      }
      convertNewest();
    });
    watcher->setFuture(QtConcurrent::run(&converters(), [frame]() mutable { return frame.toImage(); }));
  }

  void failLoading() {
    _limit.cancel();
    if (_loading && !_loading->settled()) {
      _player->stop();
      _loading->fail(std::make_exception_ptr(std::runtime_error("media did not load")));
    }
  }

  QUrl _source;
  TimerSource& _timers;
  QMediaPlayer* _player = nullptr;
  QAudioOutput* _audio = nullptr;
  QVideoSink* _sink = nullptr;
  QVideoFrame _frame;  // the newest frame not yet converted
  QImage _picture;
  bool _converting = false;
  quint64 _pictures = 0;  // moves whenever the picture goes
  QSize _size;
  bool _initialised = false;
  bool _disposed = false;
  std::shared_ptr<async_detail::Outcome<void>> _loading;
  TimerHandle _limit;
};

// The last holder disposes; the object goes once the event loop is back,
// as the backend may still be inside one of its signals.
VideoPlayerRef shared(VideoPlayer* player) {
  return VideoPlayerRef(player, [](VideoPlayer* p) {
    p->dispose();
    p->deleteLater();
  });
}

}  // namespace

VideoPlayerRef makePlayer(const QUrl& source, TimerSource& timers) { return shared(new QtVideoPlayer(source, timers)); }

VideoPlayerRef controllerForPath(const QString& path, TimerSource& timers) {
  if (path.isEmpty()) return nullptr;
  return makePlayer(QUrl::fromLocalFile(path), timers);
}

VideoPlayerRef networkPlayer(const QString& address, TimerSource& timers) {
  const QUrl url(address, QUrl::StrictMode);
  if (!UrlOpener::isWebAddress(url)) return nullptr;
  return makePlayer(url, timers);
}

VideoPlayerMakers applicationMakers(std::function<QString(const QString&)> cachedPath) {
  VideoPlayerMakers makers;
  makers.forPath = [](const QString& path) { return controllerForPath(path); };
  makers.forAddress = [](const QString& address) { return networkPlayer(address); };
  makers.cachedPath = std::move(cachedPath);
  return makers;
}

}  // namespace video_source_io

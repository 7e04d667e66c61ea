#pragma once

#include <functional>
#include <memory>

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

class Endpoints;

// A video player as the media views use it: the inline layers, the
// viewer's video page and the composer's preview. Frames come out as
// pictures, so that a painted list, a fading flight and a preview draw them
// themselves. Every player mixes its sound with other applications' audio
// and does not play on while the application is not in the foreground.
// UI thread only.
class VideoPlayer : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Loads the media: ends when it is loaded with its duration and size
  // known; throws std::runtime_error when it is not media, cannot be had,
  // or does not load in time.
  virtual QCoro::Task<void> initialise() = 0;
  // Each throws std::runtime_error when the player cannot do it.
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek(qint64 positionMs) = 0;
  // 0 (mute) to 1.
  virtual void setVolume(double volume) = 0;
  virtual void setLooping(bool looping) = 0;
  // Lets the media go; the player is inert afterwards.
  virtual void dispose() = 0;

  virtual bool initialised() const = 0;
  virtual bool playing() const = 0;
  virtual bool buffering() const = 0;
  virtual qint64 durationMs() const = 0;
  virtual qint64 positionMs() const = 0;
  // The picture's size; empty while unknown.
  virtual QSize size() const = 0;
  // width / height, 0 while unknown.
  double aspect() const {
    const QSize s = size();
    return s.width() > 0 && s.height() > 0 ? double(s.width()) / s.height() : 0.0;
  }
  // The picture shown now; a null image before the first one.
  virtual QImage currentFrame() const = 0;

 signals:
  // Anything above changed: state, position, size or the picture.
  void changed();
};

// Players are shared by whoever holds them; the last holder disposes.
using VideoPlayerRef = std::shared_ptr<VideoPlayer>;

// The address a network player may open for a stored media URL: moved to
// the server of `endpoints`, and only web addresses (http or https with a
// host). "" for anything else: a peer's file:, fd: or rtsp: address never
// reaches the media backend.
QString playableAddress(const Endpoints& endpoints, const QString& mediaUrl);

// How the media code gets players: a local file's, a network address's,
// and the finished download of a URL. Production installs the application's
// makers; tests install fakes.
struct VideoPlayerMakers {
  std::function<VideoPlayerRef(const QString& path)> forPath;
  // Given an address that passed playableAddress.
  std::function<VideoPlayerRef(const QString& address)> forAddress;
  // The finished download's file of a media URL, "" when none.
  std::function<QString(const QString& mediaUrl)> cachedPath;
};

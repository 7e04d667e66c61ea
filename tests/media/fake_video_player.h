/*
 * Plays the part of a video backend so that tests decide how loading ends and where playback
 * stands. FakePlayers supplies the maker functions, and each player they make takes over the load
 * mode set at that moment. The mode decides whether initialise() succeeds, throws or waits for
 * release(), and reach() then moves the position and tells the listeners. FakePlayers shares
 * ownership of the players it made, so a test can still inspect one after its user has let it go.
 */
#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include <QString>

#include "core/shared_task.h"
#include "media/video_player.h"

// A player without a backend: its loading succeeds, fails or waits as the
// test says, and the test moves its position.
class FakeVideoPlayer final : public VideoPlayer {
 public:
  enum class Load { succeed, fail, hold };

  FakeVideoPlayer(QString source, Load load) : source(std::move(source)), _load(load) {}

  QCoro::Task<void> initialise() override {
    if (_load == Load::fail) throw std::runtime_error("not media");
    if (_load == Load::hold) {
      _held = std::make_shared<async_detail::Outcome<void>>();
      co_await async_detail::awaitOutcome<void, false>(_held);
    }
    // The player may have been disposed while a held load waited. Even release(true) then ends in
    // an exception, and the player never counts as initialised.
    if (disposed) throw std::runtime_error("disposed");
    _initialised = true;
  }
  // Ends a held load.
  void release(bool ok) {
    // The outcome exists only once initialise() has run in hold mode, so an earlier release does
    // nothing and is not remembered.
    if (!_held) return;
    if (ok) {
      _held->succeed();
    } else {
      _held->fail(std::make_exception_ptr(std::runtime_error("not media")));
    }
  }

  void play() override { _playing = true; emit changed(); }
  void pause() override { _playing = false; emit changed(); }
  // Unlike play(), pause() and reach(), this moves the position without emitting changed.
  void seek(qint64 positionMs) override { _position = positionMs; }
  void setVolume(double v) override { volume = v; }
  void setLooping(bool l) override { looping = l; }
  void dispose() override { disposed = true; }

  bool initialised() const override { return _initialised && !disposed; }
  bool playing() const override { return _playing; }
  bool buffering() const override { return false; }
  qint64 durationMs() const override { return duration; }
  qint64 positionMs() const override { return _position; }
  QSize size() const override { return {640, 360}; }
  QImage currentFrame() const override {
    QImage frame(64, 36, QImage::Format_RGB32);
    frame.fill(Qt::red);
    return frame;
  }

  // The backend moved on.
  void reach(qint64 positionMs) {
    _position = positionMs;
    emit changed();
  }

  QString source;
  qint64 duration = 60000;
  double volume = 1;
  bool looping = false;
  bool disposed = false;

 private:
  Load _load;
  bool _initialised = false;
  bool _playing = false;
  qint64 _position = 0;
  std::shared_ptr<async_detail::Outcome<void>> _held;
};

// Makes fake players and keeps an eye on them.
struct FakePlayers {
  // The functions hold `this`, so the FakePlayers object must outlive them and stay in place. The
  // "file:" prefix lets a test read from a player's source which maker was used, and an address
  // missing from downloads gives an empty path.
  VideoPlayerMakers makers() {
    VideoPlayerMakers m;
    m.forPath = [this](const QString& path) { return make(QStringLiteral("file:") + path); };
    m.forAddress = [this](const QString& address) { return make(address); };
    m.cachedPath = [this](const QString& url) { return downloads.value(url); };
    return m;
  }

  VideoPlayerRef make(const QString& source) {
    auto player = std::make_shared<FakeVideoPlayer>(source, load);
    made.push_back(player);
    return player;
  }

  // Players made and not yet disposed.
  int live() const {
    int n = 0;
    for (const auto& p : made) n += p->disposed ? 0 : 1;
    return n;
  }
  // dispose() leaves the playing flag as it was, so disposed players have to be left out
  // explicitly.
  int playing() const {
    int n = 0;
    for (const auto& p : made) n += !p->disposed && p->playing() ? 1 : 0;
    return n;
  }

  FakeVideoPlayer::Load load = FakeVideoPlayer::Load::succeed;
  QHash<QString, QString> downloads;
  std::vector<std::shared_ptr<FakeVideoPlayer>> made;
};

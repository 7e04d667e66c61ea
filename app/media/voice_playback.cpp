#include "media/voice_playback.h"

#include <algorithm>

#include "media/voice_engine_io.h"

using namespace std::chrono_literals;
using voice_engine_io::EngineState;
using voice_engine_io::VoiceEngineError;

VoicePlayback::VoicePlayback(const Endpoints& endpoints, platform_bridge_io::HostMedia media, TimerSource& timers,
                             QObject* parent)
    : QObject(parent), endpoints_(endpoints), media_(media), timers_(timers) {}

VoicePlayback::~VoicePlayback() {
  if (key_) voice_engine_io::engineStopLater(media_);
}

QCoro::Task<void> VoicePlayback::toggleUrl(QString key, QString url) {
  return toggle(std::move(key), [media = media_, url, endpoints = &endpoints_] { return voice_engine_io::enginePlay(media, *endpoints, url); });
}

QCoro::Task<void> VoicePlayback::toggleBytes(QByteArray bytes, QString mime) {
  return toggle(kDraftKey, [media = media_, bytes, mime] { return voice_engine_io::enginePlayBytes(media, bytes, mime); });
}

QCoro::Task<void> VoicePlayback::toggle(QString key, EngineCall play) {
  const quint64 turn = ++turn_;
  if (key_ == key && playing_) {
    playing_ = false;
    notify();
    auto pausing = call(turn, [media = media_] { return voice_engine_io::enginePause(media); });
    co_await std::move(pausing);
    co_return;
  }
  if (key_ == key && progress_ > 0) {
    playing_ = true;
    notify();
    poll();
    auto resuming = call(turn, [media = media_] { return voice_engine_io::engineResume(media); });
    co_await std::move(resuming);
    co_return;
  }
  key_ = key;
  progress_ = 0;
  playing_ = true;
  notify();
  poll();
  // Both are queued now, so nothing asked for later can come between them.
  auto stopping = call(turn, [media = media_] { return voice_engine_io::engineStop(media); });
  auto starting = call(turn, std::move(play));
  co_await std::move(stopping);
  co_await std::move(starting);
}

QCoro::Task<void> VoicePlayback::call(quint64 turn, EngineCall job) {
  const AliveToken alive = alive_.token();
  std::optional<QString> failure;
  try {
    auto queued = engine_.enqueue(std::move(job));
    co_await std::move(queued);
  } catch (const VoiceEngineError& error) {
    failure = error.text();
  } catch (const QueueCancelled&) {
    co_return;  // the player is gone
  }
  if (failure && alive) fail(turn, *failure);
}

void VoicePlayback::fail(quint64 turn, const QString& text) {
  // One report for one tap, and none for a tap already replaced.
  if (turn != turn_ || failedTurn_ == turn) return;
  failedTurn_ = turn;
  playing_ = false;
  progress_ = 0;
  notify();
  if (onError) onError(text);
}

void VoicePlayback::clear() {
  ++turn_;
  key_.reset();
  playing_ = false;
  progress_ = 0;
  notify();
  // Nothing plays either way: a failure here has nothing to end.
  auto stopping = engine_.enqueue([media = media_] { return voice_engine_io::engineStop(media); });
  Q_UNUSED(stopping);
}

QCoro::Task<void> VoicePlayback::poll() {
  if (polling_) co_return;
  polling_ = true;
  const AliveToken alive = alive_.token();
  while (playing_ && key_) {
    co_await timers_.sleep(120ms);
    if (!alive) co_return;
    if (!playing_ || !key_) break;
    const quint64 turn = turn_;
    std::optional<EngineState> state;
    try {
      auto asking = engine_.enqueue([media = media_] { return voice_engine_io::engineState(media); });
      state = co_await std::move(asking);
    } catch (const std::exception&) {
      // A state that cannot be had ends the loop quietly; the next tap starts it again.
    }
    if (!alive) co_return;
    if (!state) break;
    // A tap came while the engine was asked: its answer may speak of the
    // item before. The loop serves the new one.
    if (turn != turn_) continue;
    if (!state->error.isEmpty()) {
      playing_ = false;
      progress_ = 0;
      notify();
      polling_ = false;
      if (onError) onError(state->error);
      co_return;
    }
    if (state->duration > 0) progress_ = std::clamp(state->position / state->duration, 0.0, 1.0);
    if (!state->playing) {
      playing_ = false;
      // Played to its end: the next tap starts it over.
      if (progress_ > 0.98) progress_ = 0;
    }
    notify();
  }
  polling_ = false;
}

void VoicePlayback::notify() {
  notice_.request(this, [this] { emit changed(); });
}

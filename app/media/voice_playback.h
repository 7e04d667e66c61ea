#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class Endpoints;

#include "core/alive_guard.h"
#include "core/clock.h"
#include "core/notifier.h"
#include "core/platform_bridge_media.h"
#include "core/serial_queue.h"

// The account view's one voice player: a voice message by its URL, or the
// recorded draft not sent yet. The host's engine plays the sound; this
// keeps what the bubbles show (which item, playing or not, how far) and
// asks the engine every 120 ms while something plays.
//
// The engine's calls go out one after another in the order they were
// asked for, so a quick pause after a play reaches the host after it. A
// call that fails (no host, a host without the engine, an error) ends the
// playback and tells `onError`; nothing reaches the tapping view.
// UI thread only.
class VoicePlayback : public QObject {
  Q_OBJECT

 public:
  // The key of the recorded draft.
  static inline const QString kDraftKey = QStringLiteral("voice-draft");

  // Stored URLs play from the server of `endpoints`, which outlive the
  // playback; the engine is the host behind `media`.
  explicit VoicePlayback(const Endpoints& endpoints, platform_bridge_io::HostMedia media, TimerSource& timers = systemClock(),
                         QObject* parent = nullptr);
  // Stops the engine when something is loaded: the playback ends with its owner.
  ~VoicePlayback() override;

  // What is loaded: a media URL or kDraftKey; none when idle.
  const std::optional<QString>& key() const { return key_; }
  bool playing() const { return playing_; }
  // Position over duration, 0 to 1.
  double progress() const { return progress_; }

  // Told the text of an engine failure, ready to show.
  std::function<void(const QString& text)> onError;

  // Pauses `key` when it plays, resumes it when paused part-way, else plays
  // `url` from the start in place of what was loaded. The task ends when
  // the engine has answered; it never throws.
  QCoro::Task<void> toggleUrl(QString key, QString url);
  // The same for the recorded draft.
  QCoro::Task<void> toggleBytes(QByteArray bytes, QString mime);
  // Stops and forgets the loaded item.
  void clear();

 signals:
  // At most once per event-loop turn.
  void changed();

 private:
  using EngineCall = std::function<QCoro::Task<void>()>;
  QCoro::Task<void> toggle(QString key, EngineCall play);
  // Queues an engine call of toggle `turn`; its failure ends the playback.
  QCoro::Task<void> call(quint64 turn, EngineCall job);
  void fail(quint64 turn, const QString& text);
  QCoro::Task<void> poll();
  void notify();

  const Endpoints& endpoints_;
  platform_bridge_io::HostMedia media_;
  TimerSource& timers_;
  std::optional<QString> key_;
  bool playing_ = false;
  double progress_ = 0;
  bool polling_ = false;
  // Counts toggles and clears: an answer of an earlier one speaks of what
  // is no longer loaded.
  quint64 turn_ = 0;
  quint64 failedTurn_ = 0;
  OncePerTurn notice_;
  SerialQueue engine_;
  AliveGuard alive_;  // last: dead before the rest goes
};

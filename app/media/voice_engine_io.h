#pragma once

#include <stdexcept>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

class Endpoints;
#include "core/platform_bridge_media.h"

// The host's voice engine on "pavlor/media": one voice note played at a
// time. Each call waits for the host's answer; a failure (an error the host
// answered, no host, a host without the engine) throws VoiceEngineError.
namespace voice_engine_io {

class VoiceEngineError : public std::runtime_error {
 public:
  explicit VoiceEngineError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
  // Ready to show.
  const QString& text() const { return text_; }

 private:
  QString text_;
};

// What the engine says of the loaded item.
struct EngineState {
  bool playing = false;
  double position = 0;  // seconds
  double duration = 0;  // seconds; 0 while unknown
  QString error;        // "" unless the item cannot be played ("failed")
};

// Plays a stored media URL, moved onto the server of `endpoints` first.
QCoro::Task<void> enginePlay(platform_bridge_io::HostMedia media, const Endpoints& endpoints, QString url);
// Plays a recording held in memory; `mime` chooses how it is read.
QCoro::Task<void> enginePlayBytes(platform_bridge_io::HostMedia media, QByteArray bytes, QString mime);
QCoro::Task<EngineState> engineState(platform_bridge_io::HostMedia media);
QCoro::Task<void> enginePause(platform_bridge_io::HostMedia media);
QCoro::Task<void> engineResume(platform_bridge_io::HostMedia media);
QCoro::Task<void> engineStop(platform_bridge_io::HostMedia media);
// Stops the engine without waiting; failures go unheard.
void engineStopLater(platform_bridge_io::HostMedia media);

}  // namespace voice_engine_io

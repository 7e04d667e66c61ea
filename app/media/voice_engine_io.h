#pragma once

#include <stdexcept>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

class ServiceEndpoints;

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
QCoro::Task<void> enginePlay(const ServiceEndpoints& endpoints, QString url);
// Plays a recording held in memory; `mime` chooses how it is read.
QCoro::Task<void> enginePlayBytes(QByteArray bytes, QString mime);
QCoro::Task<EngineState> engineState();
QCoro::Task<void> enginePause();
QCoro::Task<void> engineResume();
QCoro::Task<void> engineStop();
// Stops the engine without waiting; failures go unheard.
void engineStopLater();

}  // namespace voice_engine_io

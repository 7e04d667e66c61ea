#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "calls/call_session.h"

// What the call screens read of a call and ask of it; `changed` follows
// every change. The production one is over the account's CallSession.
class CallScreenSession : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual const CallFields& fields() const = 0;
  virtual CallLink link() const = 0;
  virtual QString linkLabel() const = 0;
  virtual std::shared_ptr<room::VideoTrack> localVideo() const = 0;
  virtual std::shared_ptr<room::VideoTrack> remoteVideo() const = 0;

  virtual QCoro::Task<void> accept() = 0;
  virtual QCoro::Task<void> reject() = 0;
  virtual QCoro::Task<void> hangup() = 0;
  virtual QCoro::Task<void> toggleMic() = 0;
  virtual QCoro::Task<void> toggleCam() = 0;
  virtual QCoro::Task<void> toggleSpeaker() = 0;
  virtual QCoro::Task<void> flipCam() = 0;
  virtual void minimize() = 0;
  virtual void expand() = 0;
  virtual void openSettings() = 0;

  bool video() const { return fields().kind == QLatin1String("video"); }

 signals:
  void changed();
};

namespace call_screen_session {

// The screens' view of `session`, which must outlive it.
std::unique_ptr<CallScreenSession> over(CallSession& session);

}  // namespace call_screen_session

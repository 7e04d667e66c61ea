#pragma once

#include <memory>

#include <QString>

#include <qcoro/qcorotask.h>

#include "calls/call_api.h"
#include "calls/call_native.h"
#include "calls/livekit/room_client.h"
#include "core/chat_api.h"

class ImGateway;

// What a call session reaches outside itself, each behind a small
// interface so that tests can record, fail or hold every step.

// The message gateway as a call uses it: signals go out as service
// messages of kind "call".
class CallLine {
 public:
  virtual ~CallLine() = default;
  // Ends when the gateway acknowledged the message; raises its failure.
  virtual QCoro::Task<void> send(QString to, QString text, QString clientMsgID) = 0;
  // My display name and face URL as the gateway holds them now.
  virtual QString selfName() const = 0;
  virtual QString selfFace() const = 0;
};

// The host's call channel, the ring pushes and the keep-alive of the
// platform bridge. Nothing here raises.
class CallHost {
 public:
  virtual ~CallHost() = default;
  virtual void keepAwake(bool on) = 0;
  virtual void ended() = 0;
  virtual void connected() = 0;
  virtual void playCue(const QString& name) = 0;
  virtual void setProximity(bool on) = 0;
  virtual void setSpeaker(bool on) = 0;
  virtual void ringStart(bool outgoing) = 0;
  virtual void ringStop() = 0;
  virtual void showOutgoing(const QString& callID, const QString& face, const QString& name, bool video) = 0;
  virtual void showIncoming(const QString& callID, const QString& face, const QString& name, bool video) = 0;
  virtual QCoro::Task<bool> requestMedia(bool video) = 0;
  virtual QCoro::Task<call_native::MediaStatus> mediaStatus() = 0;
  // The system's privacy settings; no pane named opens the microphone's.
  // The privacy pane of the camera for "cam", of the microphone otherwise.
  virtual void openSettings(const QString& pane) = 0;
  // A desktop notification.
  virtual void alert(const QString& title, const QString& body) = 0;
  // Keeps the process running in the background while a call rings.
  virtual void keepAlive() = 0;
  // A ring push; its failure is nobody's concern.
  virtual void ring(const call_api::Ring& ring) = 0;
};

// The media side: the ticket into a call's room, the rooms themselves and
// the machine's cameras (the preview of an outgoing video call).
class CallMedia {
 public:
  virtual ~CallMedia() = default;
  // Raises ChatApiException when the call service gives no ticket.
  virtual QCoro::Task<CallTicket> ticket(QString peerID, QString room) = 0;
  // A room not yet connected.
  virtual std::unique_ptr<room::RoomClient> createRoom() = 0;
  virtual room::Cameras& cameras() = 0;
  // The service saw us in mainland China: the room server's ICE servers
  // are not to be used there.
  virtual bool mainland() const = 0;
};

namespace call_ports {

// The account's gateway; it must outlive the line.
std::unique_ptr<CallLine> gatewayLine(ImGateway& gateway);
// The host's call side (none: no host; it outlives the host made) and the
// service's ring pushes for `session`, sent through `line`.
std::unique_ptr<CallHost> nativeHost(NetLine line, Session session, CallNative* host);

}  // namespace call_ports

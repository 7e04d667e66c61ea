#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

// What a call needs of a media room: the connection, the local and the
// remote participants with their tracks, and the room's events. Abstract,
// so the call session's tests run against a fake.
namespace room {

enum class ConnectionState { Disconnected, Connecting, Connected };
// A participant's link as the server judges it.
enum class Quality { Unknown, Lost, Poor, Good, Excellent };
enum class TrackKind { Audio, Video };
enum class TrackSource { Unknown, Camera, Microphone };
enum class CameraPosition { Front, Back };

// What a connect or a room operation raises.
class RoomError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Camera capture: the 720p preset by default.
struct CaptureSettings {
  QString deviceId;  // "" picks the camera by position
  CameraPosition position = CameraPosition::Front;
  int width = 1280;
  int height = 720;
  int fps = 30;
  int maxBitrate = 1'700'000;
};

// A camera of this machine as the system lists it.
struct VideoInput {
  QString id;
  QString label;
};

struct IceServer {
  QStringList urls;
  QString username;
  QString credential;
};

struct ConnectOptions {
  bool autoSubscribe = true;
  // Absent: the servers the room server offers. Empty: none at all.
  std::optional<QList<IceServer>> iceServers;
};

// A video track: hands out its latest frame and says when a new one came.
class VideoTrack : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual QImage latestFrame() const = 0;

 signals:
  void frameArrived();
};

// A camera of this machine, before or while it is published. Disposing
// of it (its last owner letting go) stops it too.
class LocalCameraTrack : public VideoTrack {
  Q_OBJECT

 public:
  using VideoTrack::VideoTrack;
  virtual CaptureSettings settings() const = 0;
  // Ends the capture; the camera is free for others afterwards.
  virtual QCoro::Task<void> stop() = 0;
  // Raise RoomError when the other camera does not open; the track then
  // goes on with the camera it had.
  virtual QCoro::Task<void> switchDevice(QString deviceId) = 0;
  virtual QCoro::Task<void> setPosition(CameraPosition position) = 0;
};

// The machine's cameras, also before any room exists (the preview of an
// outgoing video call).
class Cameras {
 public:
  virtual ~Cameras() = default;
  // With the labels that name their side ("front", "back").
  virtual QList<VideoInput> videoInputs() const = 0;
  // Raises RoomError when no camera opens.
  virtual QCoro::Task<std::shared_ptr<LocalCameraTrack>> createCameraTrack(CaptureSettings settings) = 0;
};

struct Publication {
  QString sid;
  QString name;
  TrackKind kind = TrackKind::Audio;
  TrackSource source = TrackSource::Unknown;
  bool muted = false;
  bool subscribed = false;
  // Video only, once its frames arrive (or, locally, once it captures).
  std::shared_ptr<VideoTrack> track;
};

struct Participant {
  QString sid;
  QString identity;
  QString name;
  QHash<QString, QString> attributes;
  QList<Publication> publications;
  Quality quality = Quality::Unknown;

  const Publication* publication(const QString& trackSid) const {
    for (const auto& p : publications) {
      if (p.sid == trackSid) return &p;
    }
    return nullptr;
  }
  QList<Publication> ofKind(TrackKind kind) const {
    QList<Publication> out;
    for (const auto& p : publications) {
      if (p.kind == kind) out << p;
    }
    return out;
  }
};

// What to publish with the connect.
struct InitialTracks {
  bool microphone = false;
  bool microphoneEnabled = false;
  bool camera = false;
  // A running preview the room takes over; none starts the camera when it
  // is enabled.
  std::shared_ptr<LocalCameraTrack> cameraTrack;
  bool cameraEnabled = false;
};

// Participants are named by their sid in the events; read them back with
// remoteParticipant().
class RoomClient : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Raises RoomError when the room server refuses or cannot be reached.
  virtual QCoro::Task<void> connect(QString url, QString token, ConnectOptions options, InitialTracks tracks) = 0;
  virtual ConnectionState connectionState() const = 0;

  virtual const Participant& localParticipant() const = 0;
  // In the order they joined.
  virtual QList<Participant> remoteParticipants() const = 0;
  virtual std::optional<Participant> remoteParticipant(const QString& sid) const = 0;

  virtual QCoro::Task<void> setMicrophoneEnabled(bool on) = 0;
  virtual QCoro::Task<void> setCameraEnabled(bool on, CaptureSettings settings) = 0;
  // Sets my attributes in one update.
  virtual QCoro::Task<void> setAttributes(QHash<QString, QString> attributes) = 0;
  virtual void subscribe(const QString& participantSid, const QString& trackSid, bool on) = 0;
  // The cameras, with the labels that name their side ("front", "back").
  virtual QList<VideoInput> videoInputs() const = 0;

  // Leaves the room; no event follows.
  virtual QCoro::Task<void> disconnect() = 0;

 signals:
  void disconnected(const QString& reason);
  void trackSubscribed(const QString& participantSid, const QString& trackSid);
  void trackUnsubscribed(const QString& participantSid, const QString& trackSid);
  void trackMuted(const QString& participantSid, const QString& trackSid);
  void trackUnmuted(const QString& participantSid, const QString& trackSid);
  void trackPublished(const QString& participantSid, const QString& trackSid);
  void localTrackPublished(const QString& trackSid);
  void participantConnected(const QString& participantSid);
  void participantDisconnected(const QString& participantSid);
  void attributesChanged(const QString& participantSid);
  // For the local participant too.
  void connectionQualityChanged(const QString& participantSid, room::Quality quality);
};

}  // namespace room

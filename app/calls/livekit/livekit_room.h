#pragma once

#include <memory>

#include <QHash>
#include <QSet>
#include <QPointer>

#include "calls/livekit/gst_camera.h"
#include "calls/livekit/gst_publisher.h"
#include "calls/livekit/gst_subscriber.h"
#include "calls/livekit/room_client.h"
#include "calls/livekit/signal_client.h"
#include "core/clock.h"
#include "core/shared_task.h"

// The room client against a LiveKit server: the signal connection, the
// room's participants and their publications as the server reports them,
// and the events the call session follows. Media engines plug in beneath
// it; this class owns the room's state and its signalling.
class LivekitRoom final : public room::RoomClient {
  Q_OBJECT

 public:
  // How long the server may take to confirm a published track.
  static constexpr std::chrono::seconds kPublishWait{10};

  // Media: where the send path takes its sources, and whether the ICE
  // agents stay on 127.0.0.1. Without it the room carries signalling only.
  struct Media {
    MediaSources sources;
    bool loopbackOnly = false;
  };

  // Signalling goes through `line`, whose timers run the room's limits.
  explicit LivekitRoom(NetLine line, std::optional<Media> media = std::nullopt, QObject* parent = nullptr);
  ~LivekitRoom() override;

  QCoro::Task<void> connect(QString url, QString token, room::ConnectOptions options,
                            room::InitialTracks tracks) override;
  room::ConnectionState connectionState() const override { return _state; }
  const room::Participant& localParticipant() const override { return _local; }
  QList<room::Participant> remoteParticipants() const override { return _remotes; }
  std::optional<room::Participant> remoteParticipant(const QString& sid) const override;
  QCoro::Task<void> setMicrophoneEnabled(bool on) override;
  QCoro::Task<void> setCameraEnabled(bool on, room::CaptureSettings settings) override;
  QCoro::Task<void> setAttributes(QHash<QString, QString> attributes) override;
  void subscribe(const QString& participantSid, const QString& trackSid, bool on) override;
  QList<room::VideoInput> videoInputs() const override;
  QCoro::Task<void> disconnect() override;

  // The ICE servers the media connections use: the connect's own list
  // when it gave one (even empty), else the JoinResponse's.
  QList<room::IceServer> iceServers() const { return _iceServers; }
  // What the test sinks measured of a received audio track.
  GstSubscriber::AudioStats audioStats(const QString& trackSid) const;

 private:
  using Published = async_detail::Outcome<livekit::TrackInfo>;

  void onJoined(const livekit::JoinResponse& join);
  void onFailed(const QString& error);
  void onMessage(const livekit::SignalResponse& response);
  void onDisconnected(const QString& reason);
  void applyParticipant(const livekit::ParticipantInfo& info);
  void applyQuality(const livekit::ConnectionQualityUpdate& update);
  void applyLocalMute(const QString& trackSid, bool muted);
  void dropSignal();
  void failPending(const QString& reason);
  // Answers the cid of the confirmed track.
  QCoro::Task<QString> publish(room::TrackKind kind, room::TrackSource source, bool muted);
  QCoro::Task<void> setMicrophone(bool on);
  QCoro::Task<void> setCamera(bool on, room::CaptureSettings settings);
  bool sendMute(const QString& trackSid, bool muted);
  room::Publication* localPublication(room::TrackSource source);
  void startPublishing();
  void sendMedia(const GstPublisher::Track& track);
  void feedCamera();
  void subscriberOffer(const QString& sdp);
  void trackArrived(const QString& participantSid, const QString& trackSid, std::shared_ptr<FrameTrack> track);
  bool attachArrived(room::Participant& participant, room::Publication& publication);
  void attachAll(const QString& participantSid);

  NetLine _line;
  TimerSource& _timers;
  std::unique_ptr<SignalClient> _signal;
  room::ConnectionState _state = room::ConnectionState::Disconnected;
  room::Participant _local;
  QList<room::Participant> _remotes;
  std::optional<QList<room::IceServer>> _iceOverride;
  QList<room::IceServer> _iceServers;
  std::shared_ptr<async_detail::Outcome<void>> _joining;
  QHash<QString, std::shared_ptr<Published>> _publishing;  // by cid
  int _nextCid = 0;
  std::optional<Media> _media;
  QList<GstPublisher::Track> _published;
  std::unique_ptr<GstPublisher> _publisher;
  // The camera my video publication sends while it is on.
  std::shared_ptr<GstCameraTrack> _camera;
  std::unique_ptr<GstSubscriber> _subscriber;
  // Streams that arrived before the update naming their track.
  QHash<QString, std::shared_ptr<FrameTrack>> _arrived;  // by track sid
  QSet<QString> _arrivedAudio;
};

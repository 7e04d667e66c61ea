#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocketServer>

#include "livekit_rtc.pb.h"
#include "rtc/room_token.h"

class QTcpSocket;
class QWebSocket;

namespace localservice::rtc {

class RoomMedia;

// A LiveKit-compatible room server on 127.0.0.1 for tests and local runs:
// access tokens checked before the upgrade, rooms of participants, their
// published tracks, mutes, attributes and connection quality, told to the
// others as LiveKit tells them. Media starts with a room's first offer:
// each participant's publishing connection is answered, its packets are
// counted per track, and its tracks are forwarded to the others'
// subscriber connections.
class RoomServer : public QObject {
  Q_OBJECT

 public:
  // How often each participant hears the room's connection quality.
  static constexpr int kQualityIntervalMs = 3000;
  // What the JoinResponse asks of the client's keep-alive, in seconds.
  static constexpr int kPingInterval = 5;
  static constexpr int kPingTimeout = 15;

  RoomServer(QString apiKey, QByteArray secret, QObject* parent = nullptr);
  ~RoomServer() override;

  // Listens on 127.0.0.1; 0 picks a free port. Answers the port, 0 on
  // failure.
  quint16 listen(quint16 port = 0);
  // "ws://127.0.0.1:<port>".
  QString url() const;
  // The clock tokens are checked against, in seconds since the epoch.
  void setNowSeconds(std::function<std::int64_t()> now) { _now = std::move(now); }

  // Test controls.
  // Sets a participant's quality and tells its room at once.
  void setQuality(const QString& identity, livekit::ConnectionQuality quality);
  // Accepts upgrades but sends no JoinResponse while set.
  void holdJoins(bool hold) { _holdJoins = hold; }
  // Sends every participant of `room` a leave, then closes their sockets.
  void closeRoom(const QString& room);
  // Upgrades refused (bad tokens) and signal sockets open now.
  int refusedUpgrades() const { return _refused; }
  int openSockets() const;
  QStringList participants(const QString& room) const;
  // RTP packets received so far on the published track `trackSid`.
  int rtpPackets(const QString& trackSid) const;
  // The media elements `room` holds: what its participants left behind
  // shows here.
  int mediaElements(const QString& room) const;

  struct LoggedRequest {
    QString identity;
    livekit::SignalRequest request;
  };
  // Every request that decoded, in order.
  const QList<LoggedRequest>& signalLog() const { return _log; }

 signals:
  // A participant joined, left or was dropped.
  void roomChanged(const QString& room);

 private:
  struct Member;
  struct RoomState;

  void onConnection();
  void onUpgradeBytes(QTcpSocket* socket);
  void onWebSocket();
  void admit(QWebSocket* socket, const RoomGrant& grant);
  void onRequest(Member* member, const QByteArray& frame);
  void drop(Member* member, bool tellSocket);
  void broadcast(RoomState& room, const livekit::ParticipantInfo& info, const Member* except);
  void send(Member* member, const livekit::SignalResponse& response);
  void sendQuality(RoomState& room);
  void publishTrack(Member* member, const livekit::AddTrackRequest& add);
  RoomMedia& mediaOf(RoomState& room);
  Member* memberBySid(const QString& sid);
  Member* memberOf(const QString& identity);

  QString _apiKey;
  QByteArray _secret;
  std::function<std::int64_t()> _now;
  QTcpServer _tcp;
  QWebSocketServer _ws;
  QTimer _qualityTick;
  QHash<QString, std::shared_ptr<RoomState>> _rooms;
  QList<QWebSocket*> _held;
  QList<LoggedRequest> _log;
  bool _holdJoins = false;
  int _refused = 0;
  int _nextSid = 0;
};

}  // namespace localservice::rtc

#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWebSocketServer>

#include "service_state.h"

class QAbstractHttpServer;
class QTcpSocket;
class QUrlQuery;
class QWebSocket;

namespace localservice {

class GatewayDoor;
class GatewayConnection;

// The message gateway: websockets on the service's own port (any path),
// with the real gateway's query checks, token check and refusals (an HTTP
// 200 envelope, no upgrade), JSON frames in binary messages, the send
// acknowledgement, pushes to every connection of the receivers and the
// sender, kicks of older sessions on the same platform, and the read
// deadline. Every other request on the port goes on to the HTTP front.
class Gateway : public QObject {
  Q_OBJECT

 public:
  struct Timings {
    std::chrono::milliseconds readDeadline{30000};
    // Websocket pings to web-platform connections.
    std::chrono::milliseconds webPing{27000};
  };

  explicit Gateway(ServiceState& state, QObject* parent = nullptr);
  ~Gateway() override;

  // Listens on 127.0.0.1 (0 picks a free port) and hands requests that are
  // no websocket upgrade to `front`. The port, 0 on failure.
  quint16 listen(QAbstractHttpServer& front, quint16 port);

  // Applies to connections made afterwards.
  Timings& timings() { return timings_; }

  // Looks at every request that is no websocket upgrade before the HTTP
  // front does, with the request head (up to the blank line) still unread
  // on the socket; true when it took the connection. For requests whose
  // bodies must not be held whole (object storage).
  using SideDoor = std::function<bool(QTcpSocket* socket, const QByteArray& head)>;
  void setSideDoor(SideDoor door) { sideDoor_ = std::move(door); }

  // --- controls for tests of the client's link handling ---
  int connectionCount(const QString& userID = QString()) const;
  // Breaks the connections of the user (everyone's when empty) without a
  // close frame, as a dying server or network does.
  void dropConnections(const QString& userID = QString());
  // While muted, frames are read but nothing is answered or pushed.
  void setMuted(bool muted) { muted_ = muted; }
  // While down, every connection is broken at once and new ones are
  // closed before their handshake: a service restarting.
  void setDown(bool down);
  // While a user is cut, that user's connections are broken and new ones
  // closed at once: one client's network gone, the others' still there.
  void cutUser(const QString& userID, bool cut);
  // While a user is held, what is pushed to that user waits and arrives,
  // in order, when the hold ends: a slow path to one client.
  void holdUser(const QString& userID, bool held);
  // Sends raw bytes as one binary message to every connection of the user.
  void sendRaw(const QString& userID, const QByteArray& bytes, bool asText = false);
  // While on, a direct message to a non-friend needs a friend request in
  // either direction (the server's friend verification; off by default).
  void setFriendVerify(bool on) { friendVerify_ = on; }
  // While on, sends are stored and pushed but their acknowledgements are
  // never written: an acknowledgement lost on the way.
  void setDropAcks(bool on) { dropAcks_ = on; }
  // Frames received so far with this request identifier (all when -1).
  int framesReceived(int reqIdentifier = -1) const;

 private:
  friend class GatewayDoor;
  friend class GatewayConnection;

  // A request on the port that asks for a websocket.
  void handshake(QTcpSocket* socket, const QByteArray& head);
  // The error the real gateway refuses this handshake with, if any.
  std::optional<ApiError> refusal(const QUrlQuery& query) const;
  void accepted();
  void closed(GatewayConnection* connection);
  void handleFrame(GatewayConnection* connection, const QByteArray& bytes);
  void handleText(GatewayConnection* connection, const QString& text);
  void send(GatewayConnection* connection, const Json& frame);
  void answerSend(GatewayConnection* connection, const Json& frame, const QByteArray& data);
  void answerNewestSeq(GatewayConnection* connection, const Json& frame, const QByteArray& data);
  void answerPull(GatewayConnection* connection, const Json& frame, const QByteArray& data);
  void answerReadSeqs(GatewayConnection* connection, const Json& frame, const QByteArray& data);
  void push(const QString& userID, const QByteArray& frame);

  ServiceState& state_;
  Timings timings_;
  QWebSocketServer upgrader_;
  QPointer<GatewayDoor> door_;
  QList<GatewayConnection*> connections_;
  SideDoor sideDoor_;
  bool muted_ = false;
  bool down_ = false;
  bool friendVerify_ = false;
  bool dropAcks_ = false;
  QSet<QString> cut_;
  QHash<QString, QList<QByteArray>> held_;  // by user, while held
  QHash<int, int> received_;
};

}  // namespace localservice

#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "core/owner_scope.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/json_read.h"
#include "core/notifier.h"
#include "core/serial_queue.h"
#include "core/shared_task.h"
#include "core/text_message.h"

// What the user sees of the gateway link.
enum class LinkState { connecting, online, failed };

class ServerRoute;
class Endpoints;

// A failed send. `message` is ready to show, already in the interface
// language; code that acts on the failure tests `kind`.
class GatewayException : public std::exception {
 public:
  using Kind = friendly_error::ErrorKind;
  explicit GatewayException(QString message, Kind kind = Kind::other);
  const char* what() const noexcept override { return _utf8.constData(); }

  QString message;
  Kind kind = Kind::other;

 private:
  QByteArray _utf8;
};

// What a send waiting on the gateway gets when the gateway is closed or
// destroyed under it. Deliberately not a GatewayException: the caller learns
// that the gateway went away, not that the server refused anything.
class GatewayClosed : public std::runtime_error {
 public:
  GatewayClosed() : std::runtime_error("the gateway was closed") {}
};

// One websocket as the gateway uses it: open, ready, incoming messages, an
// error or end, binary sends, shut. The real one is a QWebSocket; tests
// hand the gateway scripted ones.
class GatewaySocket : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual void open(const QUrl& url) = 0;
  // Queues one binary message; false when the socket cannot take it.
  virtual bool sendBinary(const QByteArray& bytes) = 0;
  // Closes without waiting. No signal is of interest afterwards.
  virtual void shut() = 0;

 signals:
  void ready();
  // Before `ready`: the open failed. After: the link broke.
  void failed(const QString& error);
  void ended();
  void textReceived(const QString& text);
  void binaryReceived(const QByteArray& bytes);
};

// The message gateway client of one signed-in account: one websocket to
// the server's gateway with heartbeat, loss detection and reconnection, the
// serial send chain with acknowledgements, and the streams of what the
// server pushes. All on the UI thread.
class ImGateway : public QObject {
  Q_OBJECT

 public:
  using Json = json_read::Json;
  using SocketFactory = std::function<std::unique_ptr<GatewaySocket>()>;

  // Every duration a rule of the link uses.
  struct Timings {
    std::chrono::milliseconds ready{8000};
    std::chrono::milliseconds heartbeat{10000};
    std::chrono::milliseconds pingLost{8000};
    std::chrono::milliseconds check{3000};
    std::chrono::milliseconds longLived{10000};
    std::chrono::milliseconds failedAfter{8000};
    std::chrono::milliseconds settle{800};
    std::chrono::milliseconds grace{1500};
    std::chrono::milliseconds connectPause{1500};
    std::chrono::milliseconds textAck{8000};
    std::chrono::milliseconds mediaAck{20000};
    std::chrono::milliseconds onlineWait{15000};
    // Back-off by fail count 1, 2, 3, 4, 5 and more.
    std::chrono::milliseconds backoff[5]{std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
                                         std::chrono::milliseconds(4000), std::chrono::milliseconds(8000),
                                         std::chrono::milliseconds(15000)};
  };

  // What production takes from the system and tests replace.
  struct Environment {
    TimerSource* timers = nullptr;  // systemClock() when null
    SocketFactory sockets;          // QWebSocket when empty
    std::optional<quint32> seed;    // the random generator's seed; random when none
    Timings timings;
    // The route a failed dial asks about the host; none routes nothing.
    // Both outlive the gateway.
    ServerRoute* route = nullptr;
  };

  // `endpoints` say where the gateway lives and outlive it.
  ImGateway(Session session, const Endpoints& endpoints, QObject* parent = nullptr);
  ImGateway(Session session, const Endpoints& endpoints, Environment environment, QObject* parent = nullptr);
  ~ImGateway() override;

  // Wants the link and dials when it is not up, then pauses. Ends with the
  // first dial's error when that fails; the retry is already scheduled.
  QCoro::Task<void> connect();
  // The link should be up now: the application came forward, the user
  // asked to retry, the network came back.
  void wake();
  // The host's network report.
  void networkChanged(bool up);
  // Ends the gateway for good.
  void close();

  struct TextOptions {
    QString card;
    QString clientMsgID;
    QString forwardId;
    QString groupID;
    Mentions mentions;
    QString quoteMsgID;
    QString quoteName;
    QString quoteText;
    QString recvUserID;
    QString serviceKind;
  };
  // Sends a text or service message; the sent record, or GatewayException.
  QCoro::Task<TextMessage> sendText(QString text, TextOptions options = {});

  struct MediaOptions {
    qint64 albumCount = 0;
    QString albumId;
    qint64 albumIndex = 0;
    QString caption;
    QString groupID;
    qint64 height = 0;
    QString kind;
    QString name;
    QString quoteMsgID;
    QString quoteName;
    QString quoteText;
    QString recvUserID;
    qint64 seconds = 0;
    qint64 size = 0;
    QString url;
    qint64 width = 0;
    QString clientMsgID;
    QString forwardId;
  };
  // Sends an already uploaded image, voice clip, video or file.
  QCoro::Task<TextMessage> sendMedia(MediaOptions options);

  // A typing signal (no presence word) or a presence word ("here",
  // "left"), sent at once outside the send chain; nothing when the link is
  // down.
  void sendSignal(const QString& peerUserID, const QString& groupID = QString(), const QString& presence = QString());

  bool alive() const { return _alive; }
  int generation() const { return _generation; }
  const Session& session() const { return _session; }
  // The published state of the link.
  Notifier<LinkState> linkState{LinkState::connecting};

  // Own display name (sender nickname and push title) and face URL; the
  // home state fills them, the call engine reads them.
  QString selfName;
  QString selfFace;

  // --- the wire forms, shared with tests ---
  // One incoming websocket message (text, or binary UTF-8) as a frame.
  static std::optional<Json> decodeFrame(const QVariant& message);
  // A request identifier read leniently; -1 when it is none.
  static int req(const Json& value);
  static bool isSendAck(const Json& frame, const QString& clientMsgID);
  // The connection address for `session` on the gateway at `base`.
  static QUrl connectionUrl(const QString& base, const Session& session, const QString& operationID);
  // A fresh identifier: prefix, time in microseconds, random, counter.
  QString nextId(const QString& prefix);

 signals:
  // Every record a push carries, in payload order.
  void messages(const TextMessage& message);
  // Client message IDs revoked by a push.
  void revoked(const QString& clientMsgID);
  // The content type of each notice record of a push.
  void noticed(qint64 contentType);
  // The server dropped this session. The gateway keeps its link: closing
  // it is the listeners' decision.
  void kicked();
  // `alive` on each change.
  void link(bool alive);

 private:
  struct FrameWaiter;

  QCoro::Task<void> dial();
  QCoro::Task<void> runDial(std::shared_ptr<async_detail::Outcome<void>> outcome);
  QCoro::Task<void> open();
  void lost();
  void later();
  void kick();
  void beat();
  void ping();
  QCoro::Task<void> check();
  QCoro::Task<void> runCheck();
  void publish();
  void markAlive(bool value);
  void shut(GatewaySocket* socket);
  void onMessage(int generation, const QVariant& message);
  void emitPushed(const Json& data);
  qint64 now() const { return _timers.monotonicMs(); }

  QByteArray frameBytes(int reqIdentifier, const QString& operationID, const QString& msgIncr,
                        const QString& data) const;
  QCoro::Task<TextMessage> enqueueSend(QString clientMsgID, QByteArray bytes, std::chrono::milliseconds timeout,
                                       TextMessage sent);
  QCoro::Task<Json> ackSend(QString clientMsgID, QByteArray bytes, std::chrono::milliseconds timeout);
  QCoro::Task<Json> roundTrip(QString clientMsgID, QByteArray bytes, std::chrono::milliseconds timeout);
  QCoro::Task<void> waitOnline();
  // The next frame that `accept` takes, failing with GatewayClosed when the
  // gateway closes first.
  std::shared_ptr<async_detail::Outcome<Json>> waitFrame(std::function<bool(const Json&)> accept);
  void dropWaiter(const std::shared_ptr<async_detail::Outcome<Json>>& outcome);
  // Fails every frame and online wait from the event loop, never inside
  // the caller.
  void releaseWaiters();
  // Emits from the event loop, in the order the calls were made.
  void deliver(std::function<void()> emitter);

  Session _session;
  TimerSource& _timers;
  ServerRoute* _route;
  const Endpoints& _endpoints;
  SocketFactory _sockets;
  Timings _timings;
  QRandomGenerator _random;

  QPointer<GatewaySocket> _socket;
  std::shared_ptr<async_detail::Outcome<void>> _dialing;
  std::shared_ptr<async_detail::Outcome<void>> _readyWait;
  SharedTask<void> _checking;
  std::vector<std::pair<std::function<bool(const Json&)>, std::shared_ptr<async_detail::Outcome<Json>>>> _frameWaiters;
  std::vector<std::shared_ptr<async_detail::Outcome<void>>> _onlineWaiters;

  qint64 _counter = 0;
  int _generation = 0;
  bool _alive = false;
  bool _closed = false;
  bool _wanted = false;
  int _failCount = 0;
  bool _networkUp = true;
  std::optional<qint64> _offlineSince;
  std::optional<qint64> _connectedAt;
  std::optional<qint64> _pingSentAt;
  std::optional<qint64> _graceUntil;
  qint64 _lastFrameAt = 0;
  // Messages received so far, and that count when the last ping left:
  // "anything since" must not hinge on two events falling into one
  // millisecond.
  quint64 _frames = 0;
  quint64 _framesAtPing = 0;

  SerialQueue _sendChain;
  TimerHandle _heartbeat;
  TimerHandle _retry;
  TimerHandle _settle;
  // Pauses of connect() end with close(): nothing waits on a closed link.
  OwnerScope _pauses;
  // Last, so it ends first: nothing resumed during teardown mistakes the
  // gateway for alive.
  std::optional<AliveGuard> _guard{std::in_place};
};

#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>
#include <QWebSocket>

#include "core/clock.h"
#include "core/net_line.h"
#include "core/owner_scope.h"
#include "livekit_rtc.pb.h"

// One signal connection to a LiveKit room server: the websocket of
// "<url>/rtc" carrying binary protobuf frames, and the keep-alive pings
// the server's JoinResponse asks for. The room client owns one per join.
class SignalClient : public QObject {
  Q_OBJECT

 public:
  // The protocol version the join URL pins: the server speaks this one to
  // us whatever it supports beyond it.
  static constexpr int kProtocolVersion = 15;
  // A frame beyond this is refused by the socket, which then closes: no
  // signal message comes near it, and a hostile server cannot make us
  // buffer without end.
  static constexpr qint64 kMaxFrameBytes = 1 << 20;

  // The pings run on the line's timers; a refusal is explained through its
  // client.
  explicit SignalClient(NetLine line, QObject* parent = nullptr);
  ~SignalClient() override;

  // "<url>/rtc?access_token=…&auto_subscribe=…&sdk=…&version=…&protocol=…";
  // an http(s) address becomes ws(s).
  static QUrl joinUrl(const QString& url, const QString& token, bool autoSubscribe);

  // Opens the socket. Ends in joined() or failed(), once.
  void open(const QString& url, const QString& token, bool autoSubscribe);
  // False when the socket is not open.
  bool send(const livekit::SignalRequest& request);
  // Tells the server we leave, then closes; nothing is emitted after it.
  void leave();
  bool isJoined() const { return _joined; }
  int pongsReceived() const { return _pongs; }

 signals:
  void joined(const livekit::JoinResponse& join);
  // The connect failed before the JoinResponse: refused upgrade (a bad
  // token gives HTTP 401, with the server's text when "/rtc/validate"
  // explains it), unreachable server, or the socket closing.
  void failed(const QString& error);
  // Every other response after the join, in order.
  void message(const livekit::SignalResponse& response);
  // After the join: the socket closed, the server sent a leave, or no pong
  // came within the ping timeout. Once.
  void disconnected(const QString& reason);

 private:
  void onBinary(const QByteArray& frame);
  void onClosed();
  void startPings(const livekit::JoinResponse& join);
  void ping();
  void restartPongDeadline();
  void end(const QString& reason);
  QCoro::Task<void> explainRefusal(QString socketError);

  NetLine _line;
  TimerSource& _timers;
  QWebSocket _socket;
  bool _opening = false;
  bool _joined = false;
  bool _ended = false;
  std::chrono::milliseconds _pingTimeout{0};
  TimerHandle _pingTimer;
  TimerHandle _pongDeadline;
  QUrl _target;
  bool _explaining = false;
  int _pongs = 0;
  OwnerScope _scope;  // last: aborts the refusal's look-up before the rest goes
};

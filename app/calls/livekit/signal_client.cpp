#include "calls/livekit/signal_client.h"

#include <QPointer>
#include <QUrlQuery>

#include "core/net_client.h"

namespace {

// How long the look-up of a refusal's reason may take before the socket's
// own error is reported instead.
constexpr std::chrono::seconds kExplainWait{5};

}  // namespace

SignalClient::SignalClient(NetLine line, QObject* parent) : QObject(parent), _line(line), _timers(line.timers()) {
  _socket.setMaxAllowedIncomingFrameSize(static_cast<quint64>(kMaxFrameBytes));
  _socket.setMaxAllowedIncomingMessageSize(static_cast<quint64>(kMaxFrameBytes));
  connect(&_socket, &QWebSocket::binaryMessageReceived, this, &SignalClient::onBinary);
  connect(&_socket, &QWebSocket::disconnected, this, &SignalClient::onClosed);
  connect(&_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this](QAbstractSocket::SocketError) {
    // Before the join an error ends the attempt; after it the close that
    // follows says so.
    if (_joined || _explaining) return;
    _explaining = true;
    // Detached: the scope aborts the look-up when this client goes.
    explainRefusal(_socket.errorString());
  });
}

SignalClient::~SignalClient() {
  _ended = true;
  _socket.disconnect(this);
  _socket.abort();
}

QUrl SignalClient::joinUrl(const QString& url, const QString& token, bool autoSubscribe) {
  QUrl out(url.trimmed());
  if (out.scheme() == QLatin1String("http")) out.setScheme(QStringLiteral("ws"));
  if (out.scheme() == QLatin1String("https")) out.setScheme(QStringLiteral("wss"));
  QString path = out.path();
  while (path.endsWith(u'/')) path.chop(1);
  out.setPath(path + QStringLiteral("/rtc"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("access_token"), token);
  query.addQueryItem(QStringLiteral("auto_subscribe"), autoSubscribe ? QStringLiteral("1") : QStringLiteral("0"));
  query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
  query.addQueryItem(QStringLiteral("version"), QStringLiteral("0.1.0"));
  query.addQueryItem(QStringLiteral("protocol"), QString::number(kProtocolVersion));
  out.setQuery(query);
  return out;
}

void SignalClient::open(const QString& url, const QString& token, bool autoSubscribe) {
  if (_opening || _ended) return;
  _opening = true;
  const QUrl target = joinUrl(url, token, autoSubscribe);
  if (!target.isValid() || (target.scheme() != QLatin1String("ws") && target.scheme() != QLatin1String("wss"))) {
    // Reported from the event loop like any other failure, so the caller
    // is never called back inside open().
    QMetaObject::invokeMethod(this, [this] { end(QStringLiteral("bad room server address")); }, Qt::QueuedConnection);
    return;
  }
  _target = target;
  _socket.open(target);
}

// A refused upgrade tells the websocket only its status; the server's
// reason (a bad signature, an expired token) comes from "/rtc/validate"
// with the same query, as LiveKit's own clients ask it.
QCoro::Task<void> SignalClient::explainRefusal(QString socketError) {
  QPointer self(this);
  ScopeToken scope = _scope.token();
  _socket.disconnect(this);
  _socket.abort();
  QUrl validate = _target;
  validate.setScheme(_target.scheme() == QLatin1String("wss") ? QStringLiteral("https") : QStringLiteral("http"));
  validate.setPath(_target.path() + QStringLiteral("/validate"));
  net_client::HttpRequest request;
  request.url = validate;
  request.scope = scope;
  request.maxBody = 4096;
  QString reason = socketError;
  const NetLine line = _line;
  try {
    auto answer = co_await line.http().send(std::move(request), kExplainWait);
    if (!self || !scope) co_return;
    const QString text = QString::fromUtf8(answer.body).trimmed();
    if (answer.status >= 400 && answer.status < 500 && !text.isEmpty()) reason = text;
  } catch (...) {
    if (!self || !scope) co_return;
  }
  end(reason);
}

bool SignalClient::send(const livekit::SignalRequest& request) {
  if (_ended || _socket.state() != QAbstractSocket::ConnectedState) return false;
  const std::string bytes = request.SerializeAsString();
  return _socket.sendBinaryMessage(QByteArray::fromStdString(bytes)) == static_cast<qint64>(bytes.size());
}

void SignalClient::leave() {
  if (_ended) return;
  livekit::SignalRequest request;
  request.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
  send(request);
  _ended = true;
  _pingTimer.cancel();
  _pongDeadline.cancel();
  _socket.close();
}

void SignalClient::onBinary(const QByteArray& frame) {
  if (_ended) return;
  livekit::SignalResponse response;
  // A frame that does not decode, or carries nothing we know, is dropped:
  // a newer server may send messages this protocol trim leaves out.
  if (!response.ParseFromArray(frame.constData(), static_cast<int>(frame.size()))) return;
  if (response.message_case() == livekit::SignalResponse::MESSAGE_NOT_SET) return;
  if (!_joined) {
    if (response.has_join()) {
      _joined = true;
      startPings(response.join());
      emit joined(response.join());
    } else if (response.has_leave()) {
      end(QStringLiteral("the server refused the join"));
    }
    return;
  }
  if (response.has_pong_resp()) {
    ++_pongs;
    restartPongDeadline();
    return;
  }
  if (response.has_leave()) {
    end(QStringLiteral("the server ended the session"));
    return;
  }
  emit message(response);
}

void SignalClient::onClosed() {
  if (_ended) return;
  const QString reason = _socket.closeReason();
  end(reason.isEmpty() ? QStringLiteral("the signal connection closed") : reason);
}

void SignalClient::startPings(const livekit::JoinResponse& join) {
  if (join.ping_interval() <= 0) return;
  _pingTimeout = std::chrono::seconds(join.ping_timeout() > 0 ? join.ping_timeout() : 2 * join.ping_interval());
  _pingTimer = _timers.repeating(std::chrono::seconds(join.ping_interval()), [this] { ping(); });
  restartPongDeadline();
}

void SignalClient::ping() {
  livekit::SignalRequest request;
  request.mutable_ping_req()->set_timestamp(_timers.nowMs());
  send(request);
}

void SignalClient::restartPongDeadline() {
  if (_pingTimeout.count() <= 0) return;
  _pongDeadline = _timers.singleShot(_pingTimeout, [this] { end(QStringLiteral("the room server stopped answering")); });
}

void SignalClient::end(const QString& reason) {
  if (_ended) return;
  _ended = true;
  _pingTimer.cancel();
  _pongDeadline.cancel();
  const bool wasJoined = _joined;
  _socket.disconnect(this);
  _socket.abort();
  if (wasJoined) {
    emit disconnected(reason);
  } else {
    emit failed(reason);
  }
}

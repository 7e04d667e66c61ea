/*
 * Keeps one socket to the message server, redials it after failures, turns incoming frames into
 * signals and sends messages that wait for an acknowledgement. Every dial goes through dial and
 * runDial to open, which installs the socket; lost takes it down and arranges the next attempt.
 * Both raise _generation, which is how callbacks of an earlier socket are told apart. A send
 * passes through enqueueSend, ackSend and roundTrip, and onMessage settles its wait. Coroutines
 * hold an alive token and test it after waiting before they touch members, because the gateway may
 * be gone by then.
 */
#include "core/im_gateway.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringDecoder>
#include <QUrlQuery>
#include <QWebSocket>

#include "core/endpoints.h"
#include "core/friendly_error.h"
#include "core/proto_min.h"
#include "core/scoped_sleep.h"
#include "core/server_route.h"
#include "core/with_timeout.h"
#include "kit/l10n.h"

using async_detail::Outcome;
using json_read::field;
using json_read::Json;
using l10n::L;
using namespace std::chrono_literals;

namespace {

// Far above any real push (one message per frame) and far below what would
// hurt: a larger message breaks the link instead of filling memory.
constexpr qint64 kMaxIncomingMessage = 8 * 1024 * 1024;

// The first two are sent, and kSend also marks the acknowledgement of a send. The last two are
// acted on when they arrive.
constexpr int kPing = 1001;
constexpr int kSend = 1003;
constexpr int kPush = 2001;
constexpr int kKicked = 2002;

// A dial that did not get a ready socket.
class DialFailed : public std::runtime_error {
 public:
  explicit DialFailed(const QString& why) : std::runtime_error(why.toStdString()) {}
};

class WebSocketLink final : public GatewaySocket {
 public:
  WebSocketLink() {
    _socket.setMaxAllowedIncomingMessageSize(kMaxIncomingMessage);
    QObject::connect(&_socket, &QWebSocket::connected, this, &GatewaySocket::ready);
    // One broken connection can report both an error and a disconnect, so the receiver has to cope
    // with the pair.
    QObject::connect(&_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this](QAbstractSocket::SocketError) { emit failed(_socket.errorString()); });
    QObject::connect(&_socket, &QWebSocket::disconnected, this, &GatewaySocket::ended);
    QObject::connect(&_socket, &QWebSocket::textMessageReceived, this, &GatewaySocket::textReceived);
    QObject::connect(&_socket, &QWebSocket::binaryMessageReceived, this, &GatewaySocket::binaryReceived);
  }

  void open(const QUrl& url) override { _socket.open(url); }

  bool sendBinary(const QByteArray& bytes) override {
    if (_socket.state() != QAbstractSocket::ConnectedState) return false;
    // A partly accepted message counts as not sent.
    return _socket.sendBinaryMessage(bytes) == bytes.size();
  }

  void shut() override {
    // Disconnected first, so that closing the socket does not report an ending back to the
    // gateway.
    QObject::disconnect(&_socket, nullptr, this, nullptr);
    _socket.close();
  }

 private:
  QWebSocket _socket;
};

// Zero is accepted as a number or as the string "0". A frame without errCode counts as a refusal.
bool ackSucceeded(const Json& frame) {
  const Json& code = field(frame, "errCode");
  if (code.is_number()) return code.get<double>() == 0.0;
  return code.is_string() && code.get_ref<const std::string&>() == "0";
}

template <typename T>
void removeFrom(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

GatewayException::GatewayException(QString text, Kind kind_)
    : message(std::move(text)), kind(kind_), _utf8(message.toUtf8()) {}

ImGateway::ImGateway(Session session, const Endpoints& endpoints, QObject* parent)
    : ImGateway(std::move(session), endpoints, Environment{}, parent) {}

ImGateway::ImGateway(Session session, const Endpoints& endpoints, Environment environment, QObject* parent)
    : QObject(parent),
      selfName(session.userID),
      _session(std::move(session)),
      _timers(environment.timers ? *environment.timers : systemClock()),
      _route(environment.route),
      _endpoints(endpoints),
      _sockets(environment.sockets ? std::move(environment.sockets)
                                   : SocketFactory([] { return std::make_unique<WebSocketLink>(); })),
      _timings(environment.timings),
      _random(environment.seed ? QRandomGenerator(*environment.seed) : QRandomGenerator::securelySeeded()),
      _lastFrameAt(0) {}

// The guard goes first, so that coroutines woken by the teardown see a dead token rather than a
// half-destroyed gateway.
ImGateway::~ImGateway() {
  // Coroutines still suspended on this gateway find it gone when they wake.
  _guard.reset();
  close();
}

// ---------------------------------------------------------------- frames

std::optional<Json> ImGateway::decodeFrame(const QVariant& message) {
  std::string text;
  if (message.typeId() == QMetaType::QString) {
    text = message.toString().toStdString();
  } else if (message.typeId() == QMetaType::QByteArray) {
    const QByteArray bytes = message.toByteArray();
    // Used only to reject malformed UTF-8; the original bytes are what gets parsed. Decoding is
    // lazy, and the conversion to QString is what runs it. Stateless makes a sequence cut off at
    // the end an error too.
    QStringDecoder strict(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    (void)strict.decode(bytes).operator QString();
    if (strict.hasError()) return std::nullopt;
    text = bytes.toStdString();
  } else {
    return std::nullopt;
  }
  Json frame = json_read::parse(std::string_view(text));
  if (!frame.is_object()) return std::nullopt;
  return frame;
}

// Accepts the identifier as integer, float or text, so 2001, 2001.0 and "2001" all give 2001. What
// is not a number or does not fit an int gives -1, which equals none of the known identifiers.
int ImGateway::req(const Json& value) {
  if (value.is_number_integer()) {
    const std::int64_t n = value.get<std::int64_t>();
    return n < INT_MIN || n > INT_MAX ? -1 : static_cast<int>(n);
  }
  if (value.is_number_float()) {
    const double d = std::round(value.get<double>());
    return std::isfinite(d) && d >= INT_MIN && d <= INT_MAX ? static_cast<int>(d) : -1;
  }
  std::int64_t parsed = 0;
  if (!json_read::parseInteger(json_read::textFormUtf8(value), parsed) || parsed < INT_MIN || parsed > INT_MAX) {
    return -1;
  }
  return static_cast<int>(parsed);
}

bool ImGateway::isSendAck(const Json& frame, const QString& clientMsgID) {
  if (req(field(frame, "reqIdentifier")) != kSend) return false;
  // The send puts its clientMsgID into msgIncr and the answer is matched by it, not by
  // operationID. A missing msgIncr never matches, not even an empty ID.
  const Json& incr = field(frame, "msgIncr");
  return !incr.is_null() && json_read::textForm(incr) == clientMsgID;
}

QUrl ImGateway::connectionUrl(const QString& base, const Session& session, const QString& operationID) {
  QUrl url(base);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("sendID"), session.userID);
  query.addQueryItem(QStringLiteral("token"), session.token);
  query.addQueryItem(QStringLiteral("platformID"), QStringLiteral("5"));
  query.addQueryItem(QStringLiteral("operationID"), operationID);
  query.addQueryItem(QStringLiteral("sdkType"), QStringLiteral("js"));
  query.addQueryItem(QStringLiteral("isBackground"), QStringLiteral("false"));
  // Replaces any query the base address already carried.
  url.setQuery(query);
  return url;
}

QString ImGateway::nextId(const QString& prefix) {
  // The clock gives milliseconds, so the last three digits are zeros: 1700000000000 becomes
  // 1700000000000000. The counter keeps IDs of one gateway distinct even when time and random part
  // repeat.
  const qint64 micros = _timers.nowMs() * 1000;
  const quint32 random = _random.bounded(1048576u);
  return prefix + QLatin1Char('-') + QString::number(micros) + QLatin1Char('-') + QString::number(random) +
         QLatin1Char('-') + QString::number(++_counter);
}

// The session's token and user ID go into each frame, pings included. `data` must already be text,
// such as the base64 form of a message.
QByteArray ImGateway::frameBytes(int reqIdentifier, const QString& operationID, const QString& msgIncr,
                                 const QString& data) const {
  Json frame = Json::object();
  frame["reqIdentifier"] = reqIdentifier;
  frame["token"] = _session.token.toStdString();
  frame["sendID"] = _session.userID.toStdString();
  frame["operationID"] = operationID.toStdString();
  frame["msgIncr"] = msgIncr.toStdString();
  frame["data"] = data.toStdString();
  return QByteArray::fromStdString(json_read::dump(frame));
}

// ---------------------------------------------------------------- link

QCoro::Task<void> ImGateway::connect() {
  if (_closed) co_return;
  AliveToken alive = _guard->token();
  // Until this is set, here or in waitOnline, later() and kick() do nothing, so no dial is made on
  // its own.
  _wanted = true;
  if (!_alive) {
    // Marks the start of the outage and is not moved by later failures; publish() measures from
    // it.
    if (!_offlineSince) _offlineSince = now();
    // The error of a failed dial leaves connect() here, but by then runDial has already scheduled
    // the retry.
    co_await dial();
    if (!alive) co_return;
  }
  co_await sleepWithin(_timers, _timings.connectPause, _pauses.token());
}

QCoro::Task<void> ImGateway::dial() {
  // Callers that come during a dial share its outcome instead of opening a second socket.
  std::shared_ptr<Outcome<void>> running = _dialing;
  if (!running) {
    _retry.cancel();
    running = std::make_shared<Outcome<void>>();
    // Stored before runDial starts, because that coroutine runs at once up to its first suspension
    // and clears _dialing when it ends.
    _dialing = running;
    runDial(running);
  }
  return async_detail::awaitOutcome<void, false>(std::move(running));
}

QCoro::Task<void> ImGateway::runDial(std::shared_ptr<Outcome<void>> outcome) {
  AliveToken alive = _guard->token();
  std::exception_ptr error;
  try {
    co_await open();
  } catch (...) {
    error = std::current_exception();
  }
  if (alive) {
    // Must be cleared before later(), which refuses to schedule while a dial is running.
    if (_dialing == outcome) _dialing.reset();
    if (!error) {
      // The open was abandoned (lost or superseded before it settled).
      if (!_alive) later();
    } else if (!_closed) {
      ++_failCount;
      publish();
      later();
    }
  }
  // Settled last, so whoever awaited the dial finds the failure count and the retry already in
  // place.
  if (error) {
    outcome->fail(error);
  } else {
    outcome->succeed();
  }
}

QCoro::Task<void> ImGateway::open() {
  AliveToken alive = _guard->token();
  // Raised before the old socket is shut, so anything it still reports is recognised as stale.
  const int g = ++_generation;
  _heartbeat.cancel();
  markAlive(false);
  if (GatewaySocket* old = _socket) {
    _socket = nullptr;
    shut(old);
  }

  // The gateway becomes the owner as QObject parent. The QPointer turns null if the socket is
  // deleted while this coroutine waits, and shut() accepts null.
  QPointer<GatewaySocket> socket = _sockets().release();
  socket->setParent(this);
  _socket = socket;
  auto ready = std::make_shared<Outcome<void>>();
  _readyWait = ready;
  // Frames can follow the handshake in the same read, before this
  // coroutine resumes, so the handlers are in place from the start; the
  // generation keeps those of a replaced socket quiet.
  QObject::connect(socket, &GatewaySocket::ready, this, [ready] { ready->succeed(); });
  // A break before the outcome settles fails the dial; afterwards it means the link is lost. If a
  // second report comes before this coroutine resumes, lost() raises the generation, open leaves
  // without an error and runDial schedules the retry.
  auto broke = [this, g, ready](const QString& why) {
    if (!ready->settled()) {
      ready->fail(std::make_exception_ptr(DialFailed(why)));
    } else if (g == _generation && !_closed) {
      lost();
    }
  };
  QObject::connect(socket, &GatewaySocket::failed, this, broke);
  QObject::connect(socket, &GatewaySocket::ended, this, [broke] { broke(QStringLiteral("the socket closed")); });
  QObject::connect(socket, &GatewaySocket::textReceived, this,
                   [this, g](const QString& text) { onMessage(g, QVariant(text)); });
  QObject::connect(socket, &GatewaySocket::binaryReceived, this,
                   [this, g](const QByteArray& bytes) { onMessage(g, QVariant(bytes)); });

  // Built anew for each dial, with its own operation ID.
  const QUrl url = connectionUrl(_endpoints.webSocket(), _session, nextId(QStringLiteral("conn")));
  socket->open(url);

  std::exception_ptr error;
  try {
    co_await withTimeout(async_detail::awaitOutcome<void, false>(ready), _timings.ready, _timers);
  } catch (...) {
    error = std::current_exception();
  }
  // A wait that timed out still hangs on the outcome: end it.
  ready->fail(std::make_exception_ptr(TimeoutError()));
  // From here on members are used, which is allowed only while the gateway exists.
  if (!alive) co_return;
  // A newer open may have stored its own wait here, which must stay.
  if (_readyWait == ready) _readyWait.reset();

  // Closed or overtaken meanwhile: this socket is of no use, and whatever
  // replaced it has taken over.
  if (_closed || _generation != g) {
    if (_socket == socket) _socket = nullptr;
    shut(socket);
    co_return;
  }
  if (error) {
    if (_socket == socket) _socket = nullptr;
    shut(socket);
    // The host may have moved; the route check decides where later dials go.
    if (_route) {
      try {
        co_await _route->check(url.host());
      } catch (...) {
      }
    }
    std::rethrow_exception(error);
  }

  const qint64 t = now();
  _lastFrameAt = t;
  _connectedAt = t;
  _pingSentAt.reset();
  _offlineSince.reset();
  // A ready socket proves the network works, whatever was reported before.
  _networkUp = true;
  markAlive(true);
  publish();
  _heartbeat = _timers.repeating(_timings.heartbeat, [this] { beat(); });
  // Comes last because a ping that cannot be sent calls lost(), which needs the socket, the
  // connect time and the heartbeat in place to undo them.
  ping();
}

void ImGateway::lost() {
  if (_closed) return;
  // Makes the lost socket's remaining callbacks stale before it is shut.
  ++_generation;
  GatewaySocket* old = _socket;
  _socket = nullptr;
  const std::optional<qint64> connectedAt = _connectedAt;
  _connectedAt.reset();
  _pingSentAt.reset();
  _heartbeat.cancel();
  if (old) shut(old);
  if (!_offlineSince) _offlineSince = now();
  markAlive(false);
  // A link that lasted long enough clears the failures and is redialled at once. A short one
  // counts as a failure and waits, so a server that accepts and drops connections is not dialled
  // in a tight loop.
  if (connectedAt && now() - *connectedAt >= _timings.longLived.count()) {
    _failCount = 0;
    publish();
    kick();
  } else {
    ++_failCount;
    publish();
    later();
  }
}

void ImGateway::later() {
  // A running dial arranges its own retry when it fails, so none is added here.
  if (_closed || !_wanted || _alive || _dialing) return;
  // Maps the count to one of five pauses: 0 and 1 take the first, 5 and above the last.
  const int n = std::clamp(_failCount, 1, 5);
  // Spreads the pause between 0.8 and 1.2 times its value; 10000 ms becomes 8000 to just under
  // 12000 ms, so clients cut off together do not return together.
  const double factor = 0.8 + 0.4 * _random.generateDouble();
  const auto delay =
      std::chrono::milliseconds(std::llround(static_cast<double>(_timings.backoff[n - 1].count()) * factor));
  _retry = _timers.singleShot(delay, [this] {
    _retry.cancel();
    kick();
  });
}

void ImGateway::kick() {
  if (_closed || !_wanted || _alive) return;
  // The dial reports and schedules its own failure.
  dial();
}

void ImGateway::beat() {
  if (!_alive || !_socket || _closed) return;
  // Any frame since the last ping counts as a sign of life, not just an answer to it; ping() noted
  // the frame count for this comparison.
  if (_pingSentAt && _framesAtPing == _frames && now() - *_pingSentAt > _timings.pingLost.count()) {
    lost();
    return;
  }
  ping();
}

void ImGateway::ping() {
  if (!_socket) return;
  _pingSentAt = now();
  _framesAtPing = _frames;
  const QString operationID = nextId(QStringLiteral("ping"));
  const QString incr = nextId(QStringLiteral("ping"));
  // A ping that cannot be written ends the link at once, so callers must not assume the socket is
  // still there afterwards.
  if (!_socket->sendBinary(frameBytes(kPing, operationID, incr, QString()))) lost();
}

QCoro::Task<void> ImGateway::check() {
  return _checking.run([this] { return runCheck(); });
}

QCoro::Task<void> ImGateway::runCheck() {
  if (!_alive || !_socket) co_return;
  AliveToken alive = _guard->token();
  const quint64 framesBefore = _frames;
  // Registered before the ping leaves, so a quick answer is not missed.
  auto next = waitFrame([](const Json&) { return true; });
  ping();
  try {
    co_await withTimeout(async_detail::awaitOutcome<Json, false>(next), _timings.check, _timers);
  } catch (...) {
  }
  if (!alive) co_return;
  dropWaiter(next);
  // The frame count decides, not the result of the wait: a frame that cannot be decoded never
  // settles the wait but still proves the link works. If the ping already ended the link, it is
  // not ended twice.
  if (_alive && _frames == framesBefore) lost();
}

void ImGateway::wake() {
  if (_closed || !_wanted) return;
  if (_alive) {
    // An apparently live link is tested rather than replaced.
    check();
    return;
  }
  // Starts afresh without waiting for the pending retry, and the grace period keeps publish() from
  // showing a failure meanwhile.
  _failCount = 0;
  _graceUntil = now() + _timings.grace.count();
  publish();
  kick();
}

void ImGateway::networkChanged(bool up) {
  _networkUp = up;
  if (up) {
    wake();
  } else if (_alive) {
    // A report of a dead network does not end a live link by itself; the check has to confirm it.
    check();
  } else {
    publish();
  }
}

void ImGateway::publish() {
  if (_closed) return;
  if (_alive) {
    _settle.cancel();
    linkState.set(LinkState::online);
    return;
  }
  const qint64 t = now();
  const qint64 offline = _offlineSince ? t - *_offlineSince : 0;
  const bool graceOver = !_graceUntil || t >= *_graceUntil;
  // A failure is shown only after at least one failed attempt and outside the grace period, and
  // then needs one more sign: no network, three failures or a long outage. One failure on a
  // working network is still shown as connecting.
  if (graceOver && _failCount > 0 &&
      (!_networkUp || _failCount >= 3 || offline >= _timings.failedAfter.count())) {
    _settle.cancel();
    linkState.set(LinkState::failed);
    return;
  }
  // A short drop stays hidden behind the online state. With a settle time of 3000 ms and 1000 ms
  // already offline, the timer runs for the remaining 2000 ms and then judges again.
  if (linkState.value() == LinkState::online && offline < _timings.settle.count()) {
    if (!_settle.active()) {
      _settle = _timers.singleShot(std::chrono::milliseconds(_timings.settle.count() - offline), [this] {
        _settle.cancel();
        publish();
      });
    }
    return;
  }
  linkState.set(LinkState::connecting);
}

void ImGateway::markAlive(bool value) {
  // Listeners hear of changes only. The flag itself flips at once, while the signal follows on a
  // later turn of the event loop.
  if (_alive == value) return;
  _alive = value;
  deliver([this, value] {
    if (value) {
      // Waits for the link hear of it the way any listener does.
      std::vector<std::shared_ptr<Outcome<void>>> waiting;
      // Swapped out first, since a resumed waiter may register a new wait while the list is being
      // walked.
      waiting.swap(_onlineWaiters);
      for (const auto& waiter : waiting) waiter->succeed();
    }
    emit link(value);
  });
}

void ImGateway::shut(GatewaySocket* socket) {
  if (!socket) return;
  QObject::disconnect(socket, nullptr, this, nullptr);
  socket->shut();
  // Deletion is deferred because this can run inside one of the socket's own signals.
  socket->deleteLater();
}

void ImGateway::close() {
  if (_closed) return;
  // Set before everything else, so that nothing triggered by the teardown schedules a retry.
  // publish() also stops here, which leaves linkState at its last value.
  _closed = true;
  markAlive(false);
  _heartbeat.cancel();
  _retry.cancel();
  _settle.cancel();
  _pauses.cancel();
  if (GatewaySocket* socket = _socket) {
    _socket = nullptr;
    shut(socket);
  }
  releaseWaiters();
}

// ---------------------------------------------------------------- incoming

void ImGateway::onMessage(int g, const QVariant& message) {
  if (g != _generation) return;
  _lastFrameAt = now();
  // Counted before decoding, so that even unreadable traffic keeps the link from being declared
  // dead.
  ++_frames;
  try {
    const std::optional<Json> frame = decodeFrame(message);
    if (!frame || _closed) return;
    // Offered to every wait registered now; a resumed wait may add or drop
    // waits, so the list is copied first.
    const auto waiters = _frameWaiters;
    for (const auto& [accept, outcome] : waiters) {
      // One frame can end several waits, for example a link check and a send that expects this
      // very acknowledgement.
      if (!outcome->settled() && accept(*frame)) outcome->succeed(*frame);
    }
    std::erase_if(_frameWaiters, [](const auto& entry) { return entry.second->settled(); });
    // A wait resumed above may have closed the gateway.
    if (_closed) return;
    const int id = req(field(*frame, "reqIdentifier"));
    if (id == kPush) {
      emitPushed(field(*frame, "data"));
    } else if (id == kKicked) {
      deliver([this] { emit kicked(); });
    }
  } catch (...) {
    // A frame that cannot be handled is only traffic.
  }
}

void ImGateway::emitPushed(const Json& data) {
  if (!data.is_string() || data.get_ref<const std::string&>().empty()) return;
  if (_closed) return;
  // Invalid base64 drops the push as a whole instead of yielding a damaged payload.
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(data.get_ref<const std::string&>()),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return;
  const QByteArray payload = *decoded;
  QList<TextMessage> records;
  try {
    // A payload that fails here is dropped entirely, without being searched for revocations or
    // notices.
    records = proto_min::decodePushedText(payload);
  } catch (const proto_min::FormatError&) {
    return;
  }
  // The three groups are queued one after another, so listeners get messages before revocations
  // and revocations before notices.
  if (!records.isEmpty()) {
    deliver([this, records] {
      for (const TextMessage& record : records) emit messages(record);
    });
  }
  const QStringList ids = proto_min::decodeRevokedClientMsgIDs(payload);
  if (!ids.isEmpty()) {
    deliver([this, ids] {
      for (const QString& id : ids) emit revoked(id);
    });
  }
  const QList<qint64> notices = proto_min::decodePushedNotices(payload);
  if (!notices.isEmpty()) {
    deliver([this, notices] {
      for (qint64 type : notices) emit noticed(type);
    });
  }
}

void ImGateway::deliver(std::function<void()> emitter) {
  // Runs on a later turn, so listeners never act in the middle of a state change. Calls still
  // queued when the gateway is destroyed are discarded with it.
  QMetaObject::invokeMethod(this, std::move(emitter), Qt::QueuedConnection);
}

// ---------------------------------------------------------------- waits

std::shared_ptr<Outcome<Json>> ImGateway::waitFrame(std::function<bool(const Json&)> accept) {
  auto outcome = std::make_shared<Outcome<Json>>();
  _frameWaiters.emplace_back(std::move(accept), outcome);
  return outcome;
}

void ImGateway::dropWaiter(const std::shared_ptr<Outcome<Json>>& outcome) {
  // Also called after a successful wait, when onMessage may already have removed the entry; then
  // nothing is found.
  std::erase_if(_frameWaiters, [&outcome](const auto& entry) { return entry.second == outcome; });
  // A wait that timed out still hangs on the outcome: end it.
  outcome->fail(std::make_exception_ptr(TimeoutError()));
}

void ImGateway::releaseWaiters() {
  std::vector<std::shared_ptr<Outcome<Json>>> frames;
  for (auto& entry : _frameWaiters) frames.push_back(std::move(entry.second));
  _frameWaiters.clear();
  std::vector<std::shared_ptr<Outcome<void>>> online;
  online.swap(_onlineWaiters);
  std::shared_ptr<Outcome<void>> ready = std::move(_readyWait);
  // Owns the lists it was given and refers to no member, so it can run after the gateway is gone.
  auto release = [frames = std::move(frames), online = std::move(online), ready = std::move(ready)] {
    const auto closed = std::make_exception_ptr(GatewayClosed());
    for (const auto& outcome : frames) outcome->fail(closed);
    for (const auto& outcome : online) outcome->fail(closed);
    if (ready) ready->fail(closed);
  };
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // Posted to the application, not to this object, whose queued calls would vanish in its
    // destructor and leave the waits hanging.
    QMetaObject::invokeMethod(app, std::move(release), Qt::QueuedConnection);
  } else {
    release();
  }
}

QCoro::Task<void> ImGateway::waitOnline() {
  if (_closed || _alive) co_return;
  AliveToken alive = _guard->token();
  _wanted = true;
  if (!_offlineSince) _offlineSince = now();
  auto online = std::make_shared<Outcome<void>>();
  _onlineWaiters.push_back(online);
  // Called after the wait is registered. It resets the failure count and dials now, or joins a
  // dial in progress.
  wake();
  // Running out of time is not an error here. The function returns either way, so the caller must
  // look at _alive itself.
  try {
    co_await withTimeout(async_detail::awaitOutcome<void, false>(online), _timings.onlineWait, _timers);
  } catch (...) {
  }
  online->fail(std::make_exception_ptr(TimeoutError()));
  if (alive) removeFrom(_onlineWaiters, online);
}

QCoro::Task<ImGateway::Json> ImGateway::roundTrip(QString clientMsgID, QByteArray bytes,
                                                  std::chrono::milliseconds timeout) {
  AliveToken alive = _guard->token();
  if (!_alive || !_socket) {
    co_await waitOnline();
    if (!alive) throw GatewayClosed();
  }
  // Checked again, since the wait may have ended without a link or the link may have dropped
  // since.
  if (!_socket || !_alive) throw GatewayException(L(QStringLiteral("还没有连上消息网关")));
  // Registered before the frame leaves, so an early acknowledgement counts.
  auto ack = waitFrame([clientMsgID](const Json& frame) { return isSendAck(frame, clientMsgID); });
  if (!_socket->sendBinary(bytes)) {
    dropWaiter(ack);
    // A refused write means the socket is unusable, so recovery starts here instead of at the next
    // heartbeat.
    lost();
    throw GatewayException(L(QStringLiteral("还没有连上消息网关")));
  }
  std::optional<Json> frame;
  std::exception_ptr error;
  bool timedOut = false;
  try {
    frame.emplace(co_await withTimeout(async_detail::awaitOutcome<Json, false>(ack), timeout, _timers));
  } catch (const TimeoutError&) {
    timedOut = true;
  } catch (...) {
    error = std::current_exception();
  }
  if (alive) dropWaiter(ack);
  if (timedOut) throw GatewayException(L(QStringLiteral("发送超时")), GatewayException::Kind::timeout);
  if (error) std::rethrow_exception(error);
  co_return std::move(*frame);
}

QCoro::Task<ImGateway::Json> ImGateway::ackSend(QString clientMsgID, QByteArray bytes,
                                               std::chrono::milliseconds timeout) {
  AliveToken alive = _guard->token();
  std::optional<Json> first;
  try {
    first.emplace(co_await roundTrip(clientMsgID, bytes, timeout));
  } catch (const GatewayException& e) {
    // Other failures go straight to the caller. A timeout is only noted by leaving `first` empty,
    // since a coroutine cannot await inside a catch block.
    if (e.kind != GatewayException::Kind::timeout) throw;
  }
  if (first) co_return std::move(*first);
  if (!alive) throw GatewayClosed();
  // Silence may mean a dead link: the check finds out, and the resend
  // (same bytes, so a late first acknowledgement also ends it) waits for a
  // new one if needed.
  co_await check();
  if (!alive) throw GatewayClosed();
  // There is one resend; a second timeout reaches the caller.
  co_return co_await roundTrip(clientMsgID, bytes, timeout);
}

// ---------------------------------------------------------------- sending

QCoro::Task<TextMessage> ImGateway::enqueueSend(QString clientMsgID, QByteArray bytes,
                                                std::chrono::milliseconds timeout, TextMessage sent) {
  // Everything is captured by value, since the work may start after the caller's arguments are
  // gone.
  return _sendChain.enqueue([this, alive = _guard->token(), clientMsgID, bytes, timeout,
                             sent]() -> QCoro::Task<TextMessage> {
    if (!alive) throw GatewayClosed();
    const Json ack = co_await ackSend(clientMsgID, bytes, timeout);
    if (!ackSucceeded(ack)) {
      const QString reason = json_read::textForm(field(ack, "errMsg"));
      friendly_error::Worded worded = friendly_error::wordError(reason.isEmpty() ? L(QStringLiteral("发送失败")) : reason);
      // wordError gives an empty text for a reason containing "cancel", and a refused send must
      // still say something.
      if (worded.text.isEmpty()) worded.text = L(QStringLiteral("发送失败"));
      throw GatewayException(worded.text, worded.kind);
    }
    co_return sent;
  });
}

QCoro::Task<TextMessage> ImGateway::sendText(QString text, TextOptions options) {
  if (options.recvUserID.isEmpty() && options.groupID.isEmpty()) {
    throw GatewayException(L(QStringLiteral("没有发送对象")));
  }
  const qint64 sendTime = _timers.nowMs();
  // A caller that supplies its own ID keeps it across repeated sends; otherwise a new one is made.
  const QString clientMsgID = options.clientMsgID.isEmpty() ? nextId(QStringLiteral("m")) : options.clientMsgID;
  // With both targets given the group wins, and recvID is then left empty in the record and in the
  // returned message.
  const bool group = !options.groupID.isEmpty();

  proto_min::TextRecord record;
  record.clientMsgID = clientMsgID;
  record.groupID = options.groupID;
  record.senderNickname = selfName;
  record.recvID = group ? QString() : options.recvUserID;
  record.sendID = _session.userID;
  record.sendTime = sendTime;
  record.sessionType = group ? 3 : 1;
  record.text = text;
  record.card = options.card;
  record.faceURL = selfFace;
  record.forwardId = options.forwardId;
  record.mentions = options.mentions;
  record.quoteMsgID = options.quoteMsgID;
  record.quoteName = options.quoteName;
  record.quoteText = options.quoteText;
  record.serviceKind = options.serviceKind;
  const QString data = QString::fromLatin1(proto_min::encodeTextMessage(record).toBase64());
  // clientMsgID travels as msgIncr, which is what isSendAck compares.
  const QByteArray bytes = frameBytes(kSend, nextId(QStringLiteral("send")), clientMsgID, data);

  // The sender's own copy, built from the same values as the record and returned once the server
  // has accepted the message.
  TextMessage sent;
  sent.id = clientMsgID;
  sent.sendID = _session.userID;
  sent.recvID = record.recvID;
  sent.text = text;
  sent.sendTime = sendTime;
  sent.groupID = options.groupID;
  sent.quoteName = options.quoteName;
  sent.quoteText = options.quoteText;
  sent.quoteMsgID = options.quoteMsgID;
  sent.serviceKind = options.serviceKind;
  sent.mentions = options.mentions;
  sent.card = options.card;
  co_return co_await enqueueSend(clientMsgID, bytes, _timings.textAck, std::move(sent));
}

// Follows the same path as sendText, with a media record and its own acknowledgement timeout.
QCoro::Task<TextMessage> ImGateway::sendMedia(MediaOptions options) {
  if (options.recvUserID.isEmpty() && options.groupID.isEmpty()) {
    throw GatewayException(L(QStringLiteral("没有发送对象")));
  }
  const qint64 sendTime = _timers.nowMs();
  const QString clientMsgID = options.clientMsgID.isEmpty() ? nextId(QStringLiteral("m")) : options.clientMsgID;
  const bool group = !options.groupID.isEmpty();

  proto_min::MediaRecord record;
  record.albumCount = options.albumCount;
  record.albumID = options.albumId;
  record.albumIndex = options.albumIndex;
  record.caption = options.caption;
  record.clientMsgID = clientMsgID;
  record.faceURL = selfFace;
  record.forwardId = options.forwardId;
  record.groupID = options.groupID;
  record.height = options.height;
  record.kind = options.kind;
  record.name = options.name;
  record.senderNickname = selfName;
  record.quoteMsgID = options.quoteMsgID;
  record.quoteName = options.quoteName;
  record.quoteText = options.quoteText;
  record.recvID = group ? QString() : options.recvUserID;
  record.seconds = options.seconds;
  record.sendID = _session.userID;
  record.sendTime = sendTime;
  record.sessionType = group ? 3 : 1;
  record.size = options.size;
  record.url = options.url;
  record.width = options.width;
  const QString data = QString::fromLatin1(proto_min::encodeMediaMessage(record).toBase64());
  const QByteArray bytes = frameBytes(kSend, nextId(QStringLiteral("send")), clientMsgID, data);

  TextMessage sent;
  sent.id = clientMsgID;
  sent.sendID = _session.userID;
  sent.recvID = record.recvID;
  // The caption takes the place of the message text in the returned copy.
  sent.text = options.caption;
  sent.sendTime = sendTime;
  sent.groupID = options.groupID;
  sent.quoteName = options.quoteName;
  sent.quoteText = options.quoteText;
  sent.quoteMsgID = options.quoteMsgID;
  sent.mediaKind = options.kind;
  sent.mediaURL = options.url;
  sent.mediaName = options.name;
  sent.mediaSize = options.size;
  sent.mediaSeconds = options.seconds;
  sent.mediaWidth = options.width;
  sent.mediaHeight = options.height;
  sent.mediaAlbumID = options.albumId;
  sent.mediaAlbumIndex = options.albumIndex;
  sent.mediaAlbumCount = options.albumCount;
  co_return co_await enqueueSend(clientMsgID, bytes, _timings.mediaAck, std::move(sent));
}

void ImGateway::sendSignal(const QString& peerUserID, const QString& groupID, const QString& presence) {
  // Without a link the signal is dropped instead of waiting for one, as it would be out of date by
  // then.
  if (!_socket || !_alive || (peerUserID.isEmpty() && groupID.isEmpty())) return;
  const bool group = !groupID.isEmpty();
  proto_min::TextRecord record;
  // The ID is new for each signal and no wait is registered for it, so its acknowledgement cannot
  // end a pending send.
  record.clientMsgID = nextId(QStringLiteral("t"));
  record.groupID = groupID;
  record.senderNickname = selfName;
  record.recvID = group ? QString() : peerUserID;
  record.sendID = _session.userID;
  record.sendTime = _timers.nowMs();
  record.sessionType = group ? 3 : 1;
  record.text = selfName;
  record.contentType = 113;
  record.onlineOnly = true;
  record.presence = presence;
  const QString data = QString::fromLatin1(proto_min::encodeTextMessage(record).toBase64());
  // Nobody waits for a signal: a refused one is simply gone.
  (void)_socket->sendBinary(frameBytes(kSend, nextId(QStringLiteral("type")), record.clientMsgID, data));
}

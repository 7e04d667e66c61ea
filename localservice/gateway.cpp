/*
 * Takes the connections of one port, parts websocket upgrades from plain HTTP and runs the message
 * protocol over the websockets. GatewayDoor peeks at the request head and gives upgrades to
 * Gateway::handshake, the rest to a side door or the HTTP front. accepted then wraps the upgraded
 * socket in a GatewayConnection, whose signals bring messages to handleFrame and handleText.
 * Answers leave through send; pushes, from the state's signal or from answerSend, go through push,
 * which heeds the mute and hold switches. connections_ is the shared list of live links, which
 * closed keeps current.
 */
#include "gateway.h"

#include <algorithm>
#include <optional>

#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

#include "inbox_state.h"
#include "msg_records.h"
#include "pb_fields.h"

namespace localservice {

namespace {

// Values of a frame's reqIdentifier. handleFrame answers the others, while kKick goes only from
// the service to a client; a client that sends it loses its link.
constexpr int kNewestSeq = 1001;
constexpr int kPullBySeqs = 1002;
constexpr int kSendMsg = 1003;
constexpr int kReadAndMaxSeqs = 1006;
constexpr int kKick = 2002;
constexpr int kLogout = 2003;
// The real gateway's read limit; a larger message ends the connection.
constexpr qint64 kMaxIncoming = 51200;
// A request head longer than this is no handshake of ours.
constexpr qsizetype kMaxHead = 64 * 1024;

// ------------------------------------------------------------ protobuf

using pb::Field;
using pb::parseFields;
using pb::writeVarint;

void writeField(QByteArray& out, const Field& f) {
  // The tag holds the field number above three bits of wire type: field 1 with wire type 2 gives
  // (1 << 3) | 2 = 10.
  writeVarint(out, (static_cast<std::uint64_t>(f.number) << 3) | static_cast<std::uint64_t>(f.wire));
  if (f.wire == 0) {
    writeVarint(out, f.varint);
  } else if (f.wire == 2) {
    writeVarint(out, static_cast<std::uint64_t>(f.bytes.size()));
    out.append(f.bytes);
  } else {
    // The other wire types carry their raw bytes with no length in front, so fields the gateway
    // doesn't use survive being read and written back.
    out.append(f.bytes);
  }
}

Field textField(int number, const QString& text) { return {number, 2, 0, text.toUtf8()}; }
Field bytesField(int number, const QByteArray& bytes) { return {number, 2, 0, bytes}; }
// A negative value becomes its 64-bit two's complement, which takes ten bytes as a varint.
Field intField(int number, std::int64_t value) { return {number, 0, static_cast<std::uint64_t>(value), {}}; }

QByteArray writeFields(const QList<Field>& fields) {
  QByteArray out;
  for (const Field& f : fields) writeField(out, f);
  return out;
}

// The message record fields the gateway acts on.
struct MsgData {
  // Every field as it came, unknown ones too, so that pushedRecord can pass on what the gateway
  // doesn't read.
  QList<Field> fields;
  QString sendID, recvID, groupID, clientMsgID;
  int sessionType = 0;
  int contentType = 0;
  std::int64_t sendTime = 0;
  QHash<QString, bool> options;

  // A missing option means true.
  bool option(const char* name) const { return options.value(QString::fromLatin1(name), true); }
};

// Gives nothing only when the bytes of the record or of an option entry don't parse. A missing
// field keeps its default, and of a repeated one the last wins.
std::optional<MsgData> readMsgData(const QByteArray& data) {
  std::optional<QList<Field>> fields = parseFields(data);
  if (!fields) return std::nullopt;
  MsgData m;
  m.fields = *fields;
  for (const Field& f : m.fields) {
    const QString text = f.wire == 2 ? QString::fromUtf8(f.bytes) : QString();
    switch (f.number) {
      case 1: m.sendID = text; break;
      case 2: m.recvID = text; break;
      case 3: m.groupID = text; break;
      case 4: m.clientMsgID = text; break;
      case 9: m.sessionType = static_cast<int>(f.varint); break;
      case 11: m.contentType = static_cast<int>(f.varint); break;
      case 15: m.sendTime = static_cast<std::int64_t>(f.varint); break;
      // A protobuf map comes as one small record per pair, with the key in field 1 and the value
      // in field 2. Proto3 leaves out a false value, so an entry with only a key means false,
      // whereas an option with no entry at all means true.
      case 19: {
        if (f.wire != 2) break;
        std::optional<QList<Field>> entry = parseFields(f.bytes);
        if (!entry) return std::nullopt;
        QString key;
        bool value = false;
        for (const Field& e : *entry) {
          if (e.number == 1 && e.wire == 2) key = QString::fromUtf8(e.bytes);
          if (e.number == 2 && e.wire == 0) value = e.varint != 0;
        }
        m.options.insert(key, value);
        break;
      }
      default:
        break;
    }
  }
  return m;
}

// The record as stored and pushed: the server's ID, sequence, send time
// (its own when the sender left it 0) and the sender's platform filled in,
// fields in number order as the server writes.
QByteArray pushedRecord(const MsgData& m, const QString& serverMsgID, std::int64_t seq, int platformID,
                        std::int64_t sendTime) {
  QList<Field> fields;
  // The sender's own values for these four numbers are dropped. Otherwise the record would hold
  // each twice, once as the sender wrote it and once as the server did.
  for (const Field& f : m.fields) {
    if (f.number != 5 && f.number != 6 && f.number != 14 && f.number != 15) fields.append(f);
  }
  fields.append(textField(5, serverMsgID));
  fields.append(intField(6, platformID));
  // A message that isn't stored comes with seq 0 and goes out without a sequence field.
  if (seq > 0) fields.append(intField(14, seq));
  fields.append(intField(15, sendTime));
  // The sort is stable because field 19 repeats once for each option, and repeated fields keep
  // their order this way.
  std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.number < b.number; });
  return writeFields(fields);
}

// ------------------------------------------------------------ frames

Json reply(const Json& request, int errCode, const QString& errMsg, const QByteArray& data) {
  // Echoes the request's identifiers so the client can match the answer to its call. Texts that
  // are missing or of another type become empty, and empty data goes out as null instead of an
  // empty string.
  Json frame = Json::object();
  frame["reqIdentifier"] = request.value("reqIdentifier", 0);
  frame["msgIncr"] = request.contains("msgIncr") && request["msgIncr"].is_string() ? request["msgIncr"] : Json("");
  frame["operationID"] =
      request.contains("operationID") && request["operationID"].is_string() ? request["operationID"] : Json("");
  frame["errCode"] = errCode;
  frame["errMsg"] = errMsg.toStdString();
  frame["data"] = data.isEmpty() ? Json() : Json(data.toBase64().toStdString());
  return frame;
}

QByteArray envelope(const ApiError& error) {
  const Json body = {{"errCode", error.code}, {"errMsg", error.name.toStdString()}, {"errDlt", error.detail.toStdString()}};
  return QByteArray::fromStdString(body.dump());
}

ApiError connArgs(const QString& detail) { return {1602, QStringLiteral("ConnArgsErr"), detail}; }

// The user a request's record names in its field 1, which must be the
// connection's own.
QString requestUser(const QByteArray& data) {
  // Unreadable bytes and a missing field both leave this empty. Callers compare it with the
  // connection's user, which refusal doesn't let be empty, so both cases end in NoPermissionError.
  QString userID;
  if (std::optional<QList<Field>> fields = parseFields(data)) {
    for (const Field& f : *fields) {
      if (f.number == 1 && f.wire == 2) userID = QString::fromUtf8(f.bytes);
    }
  }
  return userID;
}

// PullMessageBySeqsReq's ranges in the REST form.
Json seqRangesOf(const QByteArray& data) {
  // Bytes that don't parse as a whole give an empty list. A single range that doesn't parse still
  // goes in, with the defaults below.
  Json ranges = Json::array();
  for (const Field& f : parseFields(data).value_or(QList<Field>())) {
    if (f.number != 2 || f.wire != 2) continue;
    // Protobuf leaves out zeros and empty strings, so the defaults stand in for fields the client
    // had no need to send.
    Json range = {{"conversationID", ""}, {"begin", 0}, {"end", 0}, {"num", 0}};
    for (const Field& r : parseFields(f.bytes).value_or(QList<Field>())) {
      if (r.number == 1 && r.wire == 2) range["conversationID"] = r.bytes.toStdString();
      if (r.wire != 0) continue;
      if (r.number == 2) range["begin"] = static_cast<std::int64_t>(r.varint);
      if (r.number == 3) range["end"] = static_cast<std::int64_t>(r.varint);
      if (r.number == 4) range["num"] = static_cast<std::int64_t>(r.varint);
    }
    ranges.push_back(std::move(range));
  }
  return ranges;
}

// GetConversationsHasReadAndMaxSeqReq's conversations.
QStringList conversationIDsOf(const QByteArray& data) {
  QStringList out;
  for (const Field& f : parseFields(data).value_or(QList<Field>())) {
    if (f.number == 2 && f.wire == 2) out << QString::fromUtf8(f.bytes);
  }
  return out;
}

// GetConversationsHasReadAndMaxSeqResp from the REST reply's "seqs".
QByteArray readSeqsProto(const Json& reply) {
  QByteArray out;
  const Json all = reply.value("seqs", Json::object());
  for (const auto& [conversationID, seqs] : all.items()) {
    QByteArray value;
    // The place in this array sets the field number: maxSeq is 1, hasReadSeq 2, maxSeqTime 3.
    // Reordering it would change the wire format.
    const char* keys[] = {"maxSeq", "hasReadSeq", "maxSeqTime"};
    for (int i = 0; i < 3; ++i) {
      const std::int64_t n = seqs.value(keys[i], std::int64_t{0});
      if (n != 0) records::writeInt(value, i + 1, n);
    }
    // Each conversation is one map entry in field 1, its ID as the key and its numbers as the
    // value.
    QByteArray entry;
    records::writeBytes(entry, 1, QByteArray::fromStdString(conversationID));
    records::writeBytes(entry, 2, value);
    records::writeBytes(out, 1, entry);
  }
  return out;
}

// Takes the spellings that Go's strconv.ParseBool takes. The return value says whether the text
// was readable, and the meaning goes to out, which stays as it was on failure. Empty text is
// therefore not a "false".
bool parseBool(const QString& text, bool& out) {
  static const QStringList yes = {"1", "t", "T", "TRUE", "true", "True"};
  static const QStringList no = {"0", "f", "F", "FALSE", "false", "False"};
  if (yes.contains(text)) {
    out = true;
    return true;
  }
  if (no.contains(text)) {
    out = false;
    return true;
  }
  return false;
}

}  // namespace

// ------------------------------------------------------------ the port

// Accepts every connection on the service's port, looks at the request
// head without consuming it, and passes the connection to the gateway
// (websocket upgrades) or to the HTTP front (everything else).
class GatewayDoor : public QTcpServer {
 public:
  explicit GatewayDoor(Gateway& gateway) : gateway_(&gateway) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    // The door owns the socket until it is handed on, so connections that never finish their head
    // go when the door does.
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    // While the gateway is down a connection is cut as soon as it arrives, plain HTTP included,
    // since nothing has been read yet that could tell them apart.
    if (!gateway_ || gateway_->down_) {
      socket->abort();
      socket->deleteLater();
      return;
    }
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { sniff(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [socket] { socket->deleteLater(); });
  }

 private:
  void sniff(QTcpSocket* socket) {
    const QByteArray head = socket->peek(kMaxHead);
    const qsizetype end = head.indexOf("\r\n\r\n");
    // Waits for the blank line that ends the head, and the next readyRead calls again. Once
    // kMaxHead bytes are there without one, the connection is passed on with what has come.
    if (end < 0 && head.size() < kMaxHead) return;
    // Both of the door's handlers go before the hand-over. A second sniff would hand on the same
    // socket twice, and the deleteLater would interfere with the new owner.
    QObject::disconnect(socket, nullptr, this, nullptr);
    const QByteArray lines = head.left(end < 0 ? head.size() : end);
    if (gateway_ && isUpgrade(lines)) {
      socket->setParent(nullptr);
      gateway_->handshake(socket, lines);
      return;
    }
    // A side door that returns true has taken the connection over; on false it goes on to the HTTP
    // front.
    if (gateway_ && gateway_->sideDoor_ && gateway_->sideDoor_(socket, lines)) return;
    addPendingConnection(socket);
    emit newConnection();
    // The HTTP front listens from now on; what arrived is still unread.
    emit socket->readyRead();
  }

  static bool isUpgrade(const QByteArray& head) {
    for (const QByteArray& line : head.split('\n')) {
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) continue;
      // Name and value are compared in lower case. Trimming also takes off the carriage return
      // that splitting at the newline leaves behind.
      if (line.left(colon).trimmed().toLower() == "upgrade" &&
          line.mid(colon + 1).trimmed().toLower() == "websocket") {
        return true;
      }
    }
    return false;
  }

  QPointer<Gateway> gateway_;
};

// One upgraded websocket with the identity its handshake proved.
class GatewayConnection : public QObject {
 public:
  GatewayConnection(Gateway& gateway, QWebSocket* socket, QString userID, int platformID, QString token)
      : socket(socket), userID(std::move(userID)), platformID(platformID), token(std::move(token)) {
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncoming);
    // Each message and each pong starts this timer anew. If nothing comes for the whole
    // readDeadline, the link is aborted without a closing handshake.
    deadline.setSingleShot(true);
    deadline.setInterval(gateway.timings_.readDeadline);
    QObject::connect(&deadline, &QTimer::timeout, this, [socket] { socket->abort(); });
    deadline.start();
    // Only platform 5 is pinged from here, and its pongs keep the deadline from running out.
    // Clients on other platforms must send something themselves in time.
    if (this->platformID == 5) {
      pinger.setInterval(gateway.timings_.webPing);
      QObject::connect(&pinger, &QTimer::timeout, this, [socket] { socket->ping(); });
      pinger.start();
    }
    Gateway* g = &gateway;
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, g](const QByteArray& bytes) {
      deadline.start();
      g->handleFrame(this, bytes);
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, g](const QString& text) {
      deadline.start();
      g->handleText(this, text);
    });
    QObject::connect(socket, &QWebSocket::pong, this, [this] { deadline.start(); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, g] { g->closed(this); });
  }

  QWebSocket* socket;
  QString userID;
  int platformID;
  QString token;
  QTimer deadline;
  QTimer pinger;
};

// ------------------------------------------------------------ gateway

Gateway::Gateway(ServiceState& state, QObject* parent)
    : QObject(parent), state_(state), upgrader_(QStringLiteral("pavlor-gateway"), QWebSocketServer::NonSecureMode) {
  QObject::connect(&upgrader_, &QWebSocketServer::newConnection, this, &Gateway::accepted);
  QObject::connect(&state_, &ServiceState::pushFrame, this, &Gateway::push);
}

Gateway::~Gateway() {
  const QList<GatewayConnection*> all = connections_;
  connections_.clear();
  for (GatewayConnection* c : all) {
    // Cut before the abort, which emits disconnected and would call closed on a gateway that is
    // being destroyed.
    QObject::disconnect(c->socket, nullptr, c, nullptr);
    c->socket->abort();
    delete c;
  }
}

quint16 Gateway::listen(QAbstractHttpServer& front, quint16 port) {
  auto* door = new GatewayDoor(*this);
  // Listens on the loopback address, so only this machine can connect. With port 0 the system
  // picks a free one, and the real number is returned below; a return of 0 means listening failed.
  if (!door->listen(QHostAddress::LocalHost, port)) {
    delete door;
    return 0;
  }
  door_ = door;
  // The front becomes the door's parent, so the door can outlive the gateway. Its QPointer is then
  // null, and it goes on serving no one but cuts new connections.
  front.bind(door);
  return door->serverPort();
}

std::optional<ApiError> Gateway::refusal(const QUrlQuery& query) const {
  // The first check that fails decides the answer. Errors thrown inside, those of checkToken
  // included, are caught and returned, so an empty result means the connection may stand.
  try {
    const QString userID = query.queryItemValue(QStringLiteral("sendID"), QUrl::FullyDecoded);
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const QString operationID = query.queryItemValue(QStringLiteral("operationID"), QUrl::FullyDecoded);
    bool numeric = false;
    const int platformID = query.queryItemValue(QStringLiteral("platformID")).toInt(&numeric);
    if (userID.isEmpty()) throw connArgs(QStringLiteral("sendID is empty"));
    if (token.isEmpty()) throw connArgs(QStringLiteral("token is empty"));
    if (!numeric || platformID < 1 || platformID > 11) throw connArgs(QStringLiteral("platformID is invalid"));
    if (operationID.isEmpty()) throw connArgs(QStringLiteral("operationID is empty"));
    bool background = false;
    // The parameter has to be present: a missing one reads as empty text, which parseBool doesn't
    // accept.
    if (!parseBool(query.queryItemValue(QStringLiteral("isBackground")), background)) {
      throw errs::serverInternal(QStringLiteral("strconv.ParseBool: parsing \"%1\": invalid syntax")
                                     .arg(query.queryItemValue(QStringLiteral("isBackground"))));
    }
    // Only the JSON form of the frames is spoken here.
    const QString sdkType = query.queryItemValue(QStringLiteral("sdkType"));
    if (sdkType != QLatin1String("js")) throw connArgs(QStringLiteral("sdkType is not supported: %1").arg(sdkType));
    if (query.hasQueryItem(QStringLiteral("compression"))) {
      throw connArgs(QStringLiteral("compression is not supported"));
    }
    const TokenInfo info = state_.checkToken(token.toUtf8(), TokenInfo::Kind::Im);
    // A good token alone isn't enough. The connection takes its identity from the query, so the
    // token must belong to the same user and platform.
    if (info.userID != userID || info.platformID != platformID) {
      throw ApiError{1502, QStringLiteral("TokenInvalidError"), QStringLiteral("token does not match the connection")};
    }
  } catch (const ApiError& error) {
    return error;
  }
  return std::nullopt;
}

namespace {

// A client that asks for it hears the handshake's outcome in a first text
// frame, refusals included, instead of an HTTP answer.
bool wantsMsgResp(const QUrlQuery& query) {
  // A missing or unreadable value counts as no.
  bool on = false;
  return parseBool(query.queryItemValue(QStringLiteral("isMsgResp")), on) && on;
}

}  // namespace

void Gateway::handshake(QTcpSocket* socket, const QByteArray& head) {
  // The request line reads "GET /path?query HTTP/1.1", so the second part is the target. If there
  // is none, the query is empty and refusal stops at the missing sendID.
  const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
  const QUrlQuery query(QUrl::fromEncoded(requestLine.value(1)));
  const std::optional<ApiError> error = refusal(query);
  // A client that wants the message form is upgraded even when refused; accepted then runs refusal
  // again and sends it the reason.
  if (error && !wantsMsgResp(query)) {
    const QByteArray body = envelope(*error);
    // The head was only peeked at and is still unread. Closing with unread input can turn the
    // close into a reset, and the client might then lose the answer.
    socket->readAll();
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The disconnect may already be complete before the handler above was connected, in which case
    // its signal won't come again.
    if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
    return;
  }
  // The head is still in the socket, so the upgrader reads it and does the websocket handshake
  // itself; newConnection then leads to accepted.
  upgrader_.handleConnection(socket);
}

void Gateway::accepted() {
  while (QWebSocket* socket = upgrader_.nextPendingConnection()) {
    const QUrlQuery query(socket->requestUrl());
    // Read again from the request URL, as handshake passes on nothing but the socket.
    const QString userID = query.queryItemValue(QStringLiteral("sendID"), QUrl::FullyDecoded);
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const int platformID = query.queryItemValue(QStringLiteral("platformID")).toInt();
    // cutUser ends the links that exist; this check keeps new ones out while the cut lasts.
    if (cut_.contains(userID)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    if (wantsMsgResp(query)) {
      const std::optional<ApiError> error = refusal(query);
      // Code 0 with empty texts means success. It is sent before the connection joins the list, so
      // no push can reach the client ahead of it.
      socket->sendTextMessage(QString::fromUtf8(envelope(error.value_or(ApiError{0, QString(), QString()}))));
      if (error) {
        // Kept by the gateway until the peer has the close.
        socket->setParent(this);
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        socket->close();
        continue;
      }
    }
    // One connection per platform: a newer session's token ends the older
    // sessions and their tokens; the same token reconnecting keeps both.
    const QList<GatewayConnection*> existing = connections_;
    for (GatewayConnection* old : existing) {
      if (old->userID != userID || old->platformID != platformID || old->token == token) continue;
      // The token ends before the client hears of it, so a quick reconnect with the old one
      // already meets the kicked state.
      state_.kickToken(old->token);
      send(old, Json{{"reqIdentifier", kKick},
                     {"msgIncr", ""},
                     {"operationID", ""},
                     {"errCode", 0},
                     {"errMsg", ""},
                     {"data", nullptr}});
      // Writes the kick frame out before the close, so the older session can learn why it ended.
      old->socket->flush();
      old->socket->close();
    }
    connections_.append(new GatewayConnection(*this, socket, userID, platformID, token));
  }
}

void Gateway::closed(GatewayConnection* connection) {
  // A connection that is no longer on the list has been dealt with, and a repeated signal does
  // nothing.
  if (!connections_.removeOne(connection)) return;
  // Deferred, as this runs inside a signal handler of the connection itself.
  connection->deleteLater();
}

int Gateway::connectionCount(const QString& userID) const {
  return static_cast<int>(std::count_if(connections_.cbegin(), connections_.cend(), [&userID](const auto* c) {
    return userID.isEmpty() || c->userID == userID;
  }));
}

void Gateway::dropConnections(const QString& userID) {
  // abort can emit disconnected at once and shrink connections_ through closed, so the loop needs
  // a copy.
  const QList<GatewayConnection*> all = connections_;
  for (GatewayConnection* c : all) {
    if (userID.isEmpty() || c->userID == userID) c->socket->abort();
  }
}

void Gateway::setDown(bool down) {
  // Set before the links are dropped, so that clients reconnecting at once already find the door
  // shut.
  down_ = down;
  if (down) dropConnections();
}

void Gateway::sendRaw(const QString& userID, const QByteArray& bytes, bool asText) {
  // Writes to the sockets directly, past send and push, so neither the mute nor a hold stops these
  // bytes.
  for (GatewayConnection* c : connections_) {
    if (c->userID != userID) continue;
    if (asText) {
      c->socket->sendTextMessage(QString::fromUtf8(bytes));
    } else {
      c->socket->sendBinaryMessage(bytes);
    }
  }
}

int Gateway::framesReceived(int reqIdentifier) const {
  // Counts are kept by handleFrame after its checks on form and sender, so malformed frames aren't
  // among them, while well-formed ones with an unknown identifier are. -1 asks for the sum.
  if (reqIdentifier != -1) return received_.value(reqIdentifier);
  int n = 0;
  for (int count : received_) n += count;
  return n;
}

void Gateway::send(GatewayConnection* connection, const Json& frame) {
  // Silences the answer only: the request behind it has still been carried out, so a message sent
  // while muted is stored.
  if (muted_) return;
  connection->socket->sendBinaryMessage(QByteArray::fromStdString(frame.dump()));
}

void Gateway::cutUser(const QString& userID, bool cut) {
  if (!cut) {
    cut_.remove(userID);
    return;
  }
  // Entered before the links drop, so that a reconnect is already turned away in accepted.
  cut_.insert(userID);
  dropConnections(userID);
}

void Gateway::holdUser(const QString& userID, bool held) {
  if (held) {
    // Holding a user twice keeps the frames gathered so far. The first time this enters an empty
    // list, and that entry alone is what makes push hold back.
    held_.insert(userID, held_.value(userID));
    return;
  }
  // take removes the entry before the frames are pushed in their old order. With the entry still
  // there, push would find the user held and only queue them again.
  const QList<QByteArray> frames = held_.take(userID);
  for (const QByteArray& frame : frames) push(userID, frame);
}

void Gateway::push(const QString& userID, const QByteArray& frame) {
  // The mute comes before the hold, so a frame pushed while muted is lost and not queued.
  if (muted_) return;
  if (const auto it = held_.find(userID); it != held_.end()) {
    it->append(frame);
    return;
  }
  // Goes to each of the user's connections. A user with none gets nothing, and the frame isn't
  // kept for later.
  for (GatewayConnection* c : connections_) {
    if (c->userID == userID) c->socket->sendBinaryMessage(frame);
  }
}

void Gateway::handleText(GatewayConnection* connection, const QString& text) {
  // Text is only the application-level ping; anything else ends the link.
  const Json message = Json::parse(text.toStdString(), nullptr, false);
  // Malformed JSON parses to a discarded value, which is no object, so the type stays empty and
  // the link ends below.
  const std::string type = message.is_object() && message.contains("type") && message["type"].is_string()
                               ? message["type"].get<std::string>()
                               : std::string();
  if (type == "ping") {
    // A muted gateway leaves the ping unanswered but keeps the link open.
    if (!muted_) {
      Json pong = {{"type", "pong"}, {"body", message.value("body", Json())}};
      connection->socket->sendTextMessage(QString::fromStdString(pong.dump()));
    }
    return;
  }
  if (type == "pong") return;
  connection->socket->abort();
}

void Gateway::handleFrame(GatewayConnection* connection, const QByteArray& bytes) {
  // The frame decodes into the server's typed request or ends the link.
  const Json frame = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  // The member pointer names the type test to apply. A key that is missing or null passes, and one
  // holding another type fails.
  auto typed = [&frame](const char* key, bool (Json::*is)() const noexcept) {
    return !frame.contains(key) || frame[key].is_null() || (frame[key].*is)();
  };
  if (!frame.is_object() || !frame.contains("reqIdentifier") || !frame["reqIdentifier"].is_number_integer() ||
      !typed("token", &Json::is_string) || !typed("sendID", &Json::is_string) ||
      !typed("operationID", &Json::is_string) || !typed("msgIncr", &Json::is_string) ||
      !typed("data", &Json::is_string)) {
    connection->socket->abort();
    return;
  }
  QByteArray data;
  if (frame.contains("data") && frame["data"].is_string()) {
    // By default the decoder skips characters that aren't Base64 and would hand on altered bytes.
    // This option makes them an error, which ends the link.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(frame["data"].get<std::string>()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
      connection->socket->abort();
      return;
    }
    data = *decoded;
  }
  const QString sendID = QString::fromStdString(frame.value("sendID", std::string()));
  // A frame without a sendID fails here too, as the empty text can't equal the connection's user.
  if (sendID != connection->userID) {
    connection->socket->abort();
    return;
  }
  const int id = frame["reqIdentifier"].get<int>();
  // Counted before the switch, so a frame counts whatever its answer turns out to be.
  ++received_[id];
  switch (id) {
    case kNewestSeq:
      answerNewestSeq(connection, frame, data);
      break;
    case kPullBySeqs:
      answerPull(connection, frame, data);
      break;
    case kSendMsg:
      answerSend(connection, frame, data);
      break;
    case kReadAndMaxSeqs:
      answerReadSeqs(connection, frame, data);
      break;
    case kLogout:
      // Answered and flushed before the close, so the client can see its logout confirmed. The
      // token isn't ended here.
      send(connection, reply(frame, 0, QString(), {}));
      connection->socket->flush();
      connection->socket->close();
      break;
    default:
      connection->socket->abort();
      break;
  }
}

void Gateway::answerPull(GatewayConnection* connection, const Json& frame, const QByteArray& data) {
  if (requestUser(data) != connection->userID) {
    send(connection, reply(frame, 1002, QStringLiteral("NoPermissionError"), {}));
    return;
  }
  try {
    // The ranges are turned into the REST form, run through pullBySeqRanges, and the JSON result
    // is written as protobuf. An ApiError becomes the reply's code and name, and the link stays
    // open.
    const Json pulled = pullBySeqRanges(state_, connection->userID, seqRangesOf(data));
    send(connection, reply(frame, 0, QString(), records::pullReplyProto(pulled)));
  } catch (const ApiError& error) {
    send(connection, reply(frame, error.code, error.name, {}));
  }
}

void Gateway::answerReadSeqs(GatewayConnection* connection, const Json& frame, const QByteArray& data) {
  if (requestUser(data) != connection->userID) {
    send(connection, reply(frame, 1002, QStringLiteral("NoPermissionError"), {}));
    return;
  }
  // Works as the pull does: the IDs are taken from the protobuf request, and the JSON result is
  // turned back into protobuf.
  const Json seqs = readAndMaxSeqs(state_, connection->userID, conversationIDsOf(data));
  send(connection, reply(frame, 0, QString(), readSeqsProto(seqs)));
}

void Gateway::answerNewestSeq(GatewayConnection* connection, const Json& frame, const QByteArray& data) {
  // GetMaxSeqReq{1 userID}; the user must be the connection's own.
  const QString userID = requestUser(data);
  if (userID.isEmpty() || userID != connection->userID) {
    send(connection, reply(frame, 1002, QStringLiteral("NoPermissionError"), {}));
    return;
  }
  // The answer has two maps, the highest sequences in field 1 and the lowest in field 2. They are
  // gathered apart and joined at the end, which protobuf allows because a record is just its
  // fields in a row.
  QByteArray maxSeqs;
  QByteArray minSeqs;
  for (const QString& conversation : state_.messages().conversations()) {
    // Membership is read from the conversation's ID. After "sg_" comes a group ID, and the group
    // is asked. Otherwise the three-character prefix is cut off and the rest split at the
    // underscores, so "a_b" belongs to a and to b.
    const bool mine = conversation.startsWith(QLatin1String("sg_"))
                          ? state_.groups().isMember(conversation.mid(3), userID)
                          : conversation.mid(3).split(QLatin1Char('_')).contains(userID);
    if (!mine) continue;
    maxSeqs += writeFields(
        {bytesField(1, writeFields({textField(1, conversation), intField(2, state_.messages().maxSeq(conversation))}))});
    minSeqs += writeFields({bytesField(2, writeFields({textField(1, conversation), intField(2, 1)}))});
  }
  send(connection, reply(frame, 0, QString(), maxSeqs + minSeqs));
}

// Runs in a set order: checks on the sender, checks on the target, a look for a resend, the
// acknowledgement, storage, push. A refusal returns before anything is stored or pushed, and the
// client gets it as an error code on the same request.
void Gateway::answerSend(GatewayConnection* connection, const Json& frame, const QByteArray& data) {
  const std::optional<MsgData> msg = readMsgData(data);
  if (!msg) {
    send(connection, reply(frame, 500, QStringLiteral("ServerInternalError"), {}));
    return;
  }
  if (msg->sendID != connection->userID) {
    send(connection, reply(frame, 1002, QStringLiteral("NoPermissionError"), {}));
    return;
  }
  // A restricted account learns its restriction key; the client then asks
  // for its standing to word it.
  const QString standing = state_.standingOf(msg->sendID).status;
  if (standing == u"muted" || standing == u"banned") {
    const QString key = standing == u"muted" ? QStringLiteral("qvaccountmuted") : QStringLiteral("qvaccountblocked");
    send(connection, reply(frame, 20016, key, {}));
    return;
  }
  QString conversationID;
  QStringList receivers;
  if (msg->sessionType == 1) {
    if (!state_.accountByUserID(msg->recvID)) {
      send(connection, reply(frame, 1004, QStringLiteral("RecordNotFoundError"), {}));
      return;
    }
    const InboxState& inbox = InboxState::of(state_);
    // Only the recipient's block counts. A sender who has blocked the recipient can still write to
    // them.
    if (inbox.blocks(msg->recvID, msg->sendID)) {
      send(connection, reply(frame, 1302, QStringLiteral("BlockedByPeer"), {}));
      return;
    }
    // Content types 1000 to 5000 are notices and skip the friendship rules: 101 is a user's
    // message, 1201 is not.
    const bool user = msg->contentType < 1000 || msg->contentType > 5000;
    // The recipient's list decides, so someone the recipient removed is a stranger even while
    // still having the recipient on their own list. Messages to oneself pass.
    if (user && msg->sendID != msg->recvID && !inbox.isFriend(msg->recvID, msg->sendID)) {
      // Comes before the look at requests, so with this policy a pending request doesn't open the
      // chat.
      if (inbox.dmPolicyOf(msg->recvID) == u"friends") {
        send(connection, reply(frame, 1303, QStringLiteral("对方只接收好友的消息"), {}));
        return;
      }
      // A request in either direction will do, whatever its handleResult.
      const bool asked = std::any_of(inbox.applies.cbegin(), inbox.applies.cend(), [&](const FriendApply& a) {
        return (a.fromUserID == msg->sendID && a.toUserID == msg->recvID) ||
               (a.fromUserID == msg->recvID && a.toUserID == msg->sendID);
      });
      if (friendVerify_ && !asked) {
        send(connection, reply(frame, 1303, QStringLiteral("先成为好友才能发消息"), {}));
        return;
      }
    }
    conversationID = singleConversationID(msg->sendID, msg->recvID);
    receivers << msg->recvID;
    // Adds the sender as a receiver so their own connections get the message as well, this one
    // included. When writing to oneself the ID is already listed.
    if (msg->option("senderSync") && msg->sendID != msg->recvID) receivers << msg->sendID;
  } else if (msg->sessionType == 3) {
    const GroupRecord* group = state_.groups().find(msg->groupID);
    if (!group) {
      send(connection, reply(frame, 1004, QStringLiteral("RecordNotFoundError"), {}));
      return;
    }
    if (group->dismissed()) {
      send(connection, reply(frame, 1204, QStringLiteral("DismissedAlreadyError"), {}));
      return;
    }
    if (!group->members.contains(msg->sendID)) {
      send(connection, reply(frame, 1203, QStringLiteral("NotInGroupYetError"), {}));
      return;
    }
    // Notices skip the mute checks; staff speak in a muted group.
    const bool notice = msg->contentType >= 1000 && msg->contentType <= 5000;
    // Someone without an entry gets 0, which lies in the past. The comparison includes the end
    // itself, so a mute still holds at the exact time it runs out.
    if (!notice && group->muteEnd.value(msg->sendID) >= state_.nowMs()) {
      send(connection, reply(frame, 1402, QStringLiteral("MutedInGroup"), {}));
      return;
    }
    if (!notice && group->status == 3 && group->roleOf(msg->sendID) < 60) {
      send(connection, reply(frame, 1403, QStringLiteral("MutedGroup"), {}));
      return;
    }
    conversationID = groupConversationID(msg->groupID);
    // The sender is a member and gets the push too; senderSync isn't asked for groups.
    receivers = group->members;
  } else {
    send(connection, reply(frame, 1001, QStringLiteral("ArgsError"), {}));
    return;
  }

  // True unless the client turned the option off. Without it the message is pushed but gets no
  // sequence and no stored copy, so a resend can't be recognised and is pushed again.
  const bool stored = msg->option("history");
  // A resend of a stored message (its acknowledgement was lost with the
  // link) is the same message: answered again, neither stored nor pushed.
  if (stored) {
    if (const StoredMessage* earlier = state_.messages().find(conversationID, msg->sendID, msg->clientMsgID)) {
      const QByteArray ack = writeFields(
          {textField(1, earlier->serverMsgID), textField(2, earlier->clientMsgID), intField(3, earlier->sendTime)});
      // Carries the IDs and send time of the first delivery, so the client ends up with the same
      // values as if the first acknowledgement had arrived.
      if (!dropAcks_) send(connection, reply(frame, 0, QString(), ack));
      return;
    }
  }

  const std::int64_t now = state_.nowMs();
  // The 64 random bits tell apart messages that one sender sends at the same time; the hash turns
  // the three parts into 32 hex digits.
  const QString serverMsgID = QString::fromLatin1(
      QCryptographicHash::hash(QStringLiteral("%1-%2-%3")
                                   .arg(now)
                                   .arg(msg->sendID)
                                   .arg(QRandomGenerator::global()->generate64())
                                   .toUtf8(),
                               QCryptographicHash::Md5)
          .toHex());
  const std::int64_t sendTime = msg->sendTime != 0 ? msg->sendTime : now;
  // Acknowledged once queued, before storage and push, as the real server does.
  if (!dropAcks_) {
    send(connection, reply(frame, 0, QString(),
                           writeFields({textField(1, serverMsgID), textField(2, msg->clientMsgID), intField(3, sendTime)})));
  }

  std::int64_t seq = 0;
  QByteArray record;
  if (stored) {
    StoredMessage entry;
    entry.conversationID = conversationID;
    entry.clientMsgID = msg->clientMsgID;
    entry.serverMsgID = serverMsgID;
    entry.sendID = msg->sendID;
    entry.sendTime = sendTime;
    entry.contentType = msg->contentType;
    // The stored record holds its own sequence, so the number has to be known before append: with
    // 7 as the highest so far, it is written with 8.
    const std::int64_t next = state_.messages().maxSeq(conversationID) + 1;
    entry.record = pushedRecord(*msg, serverMsgID, next, connection->platformID, sendTime);
    // The pushed copy is built anew from the sequence append gives back, so receivers see the
    // number the store settled on.
    seq = state_.messages().append(std::move(entry)).seq;
    record = pushedRecord(*msg, serverMsgID, seq, connection->platformID, sendTime);
  } else {
    record = pushedRecord(*msg, serverMsgID, 0, connection->platformID, sendTime);
  }

  const std::string operationID = frame.contains("operationID") && frame["operationID"].is_string()
                                      ? frame["operationID"].get<std::string>()
                                      : std::string();
  const QByteArray bytes = records::pushFrame(conversationID, record, operationID);
  // push already reaches all connections of a user, so an ID listed twice would deliver the
  // message twice.
  receivers.removeDuplicates();
  for (const QString& userID : receivers) push(userID, bytes);
}

}  // namespace localservice

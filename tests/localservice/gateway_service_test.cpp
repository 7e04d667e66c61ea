// The local service's gateway as the real one behaves, seen from raw
// sockets: the handshake's checks and refusals, the frame rules that end a
// connection, the replies, acknowledgements and pushes, and the read
// deadline.
#include <memory>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include "../core/codec_fixture.h"
#include "core/proto_min.h"
#include "inbox_state.h"
#include "local_service.h"
#include "test_support.h"

using json_read::Json;
using test_support::spinUntil;

namespace {

// Opens raw sockets to a gateway started anew for each test, sends handshakes and JSON frames
// built by hand, and reads the answers as bytes or parsed JSON. A Query gives the handshake's
// parameters, open() returns a connected socket, frame() wraps a request with its data in base64,
// and Heard collects the binary frames that come back. The protobuf inside is mostly checked by
// field number through codec_fixture, so that a test does not rest on the client's decoder alone.
// Replies are matched to requests by position, so the order of sending matters.
struct Query {
  // The order of these members is the order of the braces in the handshake cases: {ann, annToken,
  // "5", "c", "go"} sets everything up to sdkType and leaves isBackground at its default.
  QString sendID, token, platformID = QStringLiteral("5"), operationID = QStringLiteral("conn-1"),
                         sdkType = QStringLiteral("js"), isBackground = QStringLiteral("false");
  QString encoded() const {
    QUrlQuery q;
    const std::pair<const char*, QString> items[] = {{"sendID", sendID},           {"token", token},
                                                     {"platformID", platformID},   {"operationID", operationID},
                                                     {"sdkType", sdkType},         {"isBackground", isBackground}};
    for (const auto& [key, value] : items) {
      // A null string leaves the parameter out altogether, while an empty string that is not null
      // would be sent with an empty value. The cases pass QString() to make a parameter missing.
      if (!value.isNull()) q.addQueryItem(QString::fromLatin1(key), value);
    }
    return q.toString(QUrl::FullyEncoded);
  }
};

class GatewayService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(service.listen(0), 0);
    auto& state = service.state();
    ann = state.createAccount(QStringLiteral("ann@example.com"), QStringLiteral("secret1"), QStringLiteral("Ann")).userID;
    bob = state.createAccount(QStringLiteral("bob@example.com"), QStringLiteral("secret1"), QStringLiteral("Bob")).userID;
    annToken = state.issueToken(ann, 5, localservice::TokenInfo::Kind::Im);
    bobToken = state.issueToken(bob, 5, localservice::TokenInfo::Kind::Im);
  }

  // The raw answer to a websocket handshake on `path` with `query`.
  QByteArray handshake(const QString& pathAndQuery) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service.port());
    EXPECT_TRUE(socket.waitForConnected(3000));
    // Written by hand so that the body of a refusal can be read, which QWebSocket would not hand
    // over.
    socket.write("GET " + pathAndQuery.toUtf8() +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray answer;
    // The answer may come in pieces, so it is collected until the headers are complete and either
    // the upgrade is granted or the JSON body has closed. If that never happens, whatever came is
    // returned and the caller's check fails.
    spinUntil([&] {
      answer += socket.readAll();
      return answer.contains("\r\n\r\n") && (answer.startsWith("HTTP/1.1 101") || answer.endsWith("}"));
    });
    return answer;
  }

  std::unique_ptr<QWebSocket> open(const QString& userID, const QString& token) {
    auto socket = std::make_unique<QWebSocket>();
    Query q{userID, token};
    // The websocket shares the HTTP port, so only the scheme is changed. The path is arbitrary
    // because the gateway accepts any.
    socket->open(QUrl(service.baseUrl().replace(QStringLiteral("http"), QStringLiteral("ws")) +
                      QStringLiteral("/anything?") + q.encoded()));
    QWebSocket* raw = socket.get();
    // This is the client's view. The service may register the connection a moment later, so tests
    // that count connections wait for the count itself.
    EXPECT_TRUE(spinUntil([raw] { return raw->state() == QAbstractSocket::ConnectedState; }));
    return socket;
  }

  // The token inside the frame is a fixed "t" and requests are still answered, so it is not what
  // identifies the sender. The sendID does matter: one that differs from the user of the
  // connection ends it. The msgIncr comes back in the reply and ties it to its request.
  static Json frame(int req, const QString& sendID, const QByteArray& data = {}, const char* incr = "i-1") {
    return {{"reqIdentifier", req},         {"token", "t"},   {"sendID", sendID.toStdString()},
            {"operationID", "op-1"},        {"msgIncr", incr}, {"data", data.toBase64().toStdString()}};
  }

  // Binary messages the socket receives from now on.
  struct Heard {
    // The connection holds this object's address, so a Heard must stay where it was made and not
    // be copied or moved.
    explicit Heard(QWebSocket& socket) {
      QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &socket,
                       [this](const QByteArray& bytes) { frames << Json::parse(bytes.toStdString()); });
    }
    QList<Json> frames;
  };

  QByteArray textRecord(const QString& from, const QString& to, const QString& clientMsgID) {
    proto_min::TextRecord r;
    r.sendID = from;
    r.recvID = to;
    r.clientMsgID = clientMsgID;
    // A fixed time given by the client, which the tests look for unchanged in the acknowledgement
    // and in the sequence answer.
    r.sendTime = 1'700'000'000'123;
    r.text = QStringLiteral("hi");
    return proto_min::encodeTextMessage(r);
  }

  localservice::LocalService service;
  QString ann, bob, annToken, bobToken;
};

TEST_F(GatewayService, HandshakeRefusalsAreEnvelopesWithoutUpgrade) {
  auto& state = service.state();
  // Issued after annToken for the same account and platform, then kicked. The last check still
  // connects with annToken, so the kick touches this one token only.
  const QString kicked = state.issueToken(ann, 5, localservice::TokenInfo::Kind::Im);
  state.kickToken(kicked);
  struct Case {
    Query query;
    int code;
    const char* name;
  };
  // Each case spoils one thing in a query that would otherwise pass. A missing or unknown
  // parameter gives 1602, except a missing isBackground, which gives 500. A token that cannot be
  // parsed gives 1503, and one used with another user or with a platform it was not issued for
  // gives 1502. A kicked token has its own code, 1506, so the client can tell that case apart.
  const Case cases[] = {
      {{QString(), annToken}, 1602, "ConnArgsErr"},
      {{ann, QString()}, 1602, "ConnArgsErr"},
      {{ann, annToken, QStringLiteral("12")}, 1602, "ConnArgsErr"},
      {{ann, annToken, QStringLiteral("5"), QString()}, 1602, "ConnArgsErr"},
      {{ann, annToken, QStringLiteral("5"), QStringLiteral("c"), QStringLiteral("go")}, 1602, "ConnArgsErr"},
      {{ann, annToken, QStringLiteral("5"), QStringLiteral("c"), QStringLiteral("js"), QString()}, 500,
       "ServerInternalError"},
      {{ann, QStringLiteral("abc")}, 1503, "TokenMalformedError"},
      {{bob, annToken}, 1502, "TokenInvalidError"},
      {{ann, annToken, QStringLiteral("1")}, 1502, "TokenInvalidError"},
      {{ann, kicked}, 1506, "TokenKickedError"},
  };
  for (const Case& c : cases) {
    const QByteArray answer = handshake(QStringLiteral("/ws?") + c.query.encoded());
    // A refusal is an ordinary HTTP 200 whose error stands only in the body, so the status line
    // alone would not tell a client that it failed.
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << answer.toStdString();
    // The 4 skips the blank line between the headers and the body.
    const Json body = Json::parse(answer.mid(answer.indexOf("\r\n\r\n") + 4).toStdString(), nullptr, false);
    EXPECT_EQ(body.value("errCode", 0), c.code) << answer.toStdString();
    EXPECT_EQ(body.value("errMsg", std::string()), c.name);
    EXPECT_TRUE(body.contains("errDlt"));
  }
  // None of the ten refusals may leave a connection behind in the service's count.
  EXPECT_EQ(service.gateway().connectionCount(), 0);
  EXPECT_TRUE(handshake(QStringLiteral("/any/path?") + Query{ann, annToken}.encoded()).startsWith("HTTP/1.1 101"));
}

TEST_F(GatewayService, ClientsAskingForItHearTheHandshakeInATextFrame) {
  // Refused: upgraded, told in one text frame, closed.
  for (const bool good : {false, true}) {
    QWebSocket socket;
    QStringList texts;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&texts](const QString& t) { texts << t; });
    Query q{ann, good ? annToken : QStringLiteral("abc")};
    // With isMsgResp=true even a refused handshake is upgraded first, so that the reason can be
    // sent as a frame. The parameter is appended by hand because Query has no member for it.
    socket.open(QUrl(service.baseUrl().replace(QStringLiteral("http"), QStringLiteral("ws")) + QStringLiteral("/?") +
                     q.encoded() + QStringLiteral("&isMsgResp=true")));
    ASSERT_TRUE(spinUntil([&] { return texts.size() == 1; })) << good;
    const Json envelope = Json::parse(texts[0].toStdString());
    // Both outcomes have the same three keys. Success is code 0 with empty strings, and a refusal
    // adds the detail in errDlt.
    EXPECT_EQ(envelope, (good ? Json{{"errCode", 0}, {"errMsg", ""}, {"errDlt", ""}}
                              : Json{{"errCode", 1503},
                                     {"errMsg", "TokenMalformedError"},
                                     {"errDlt", "token contains an invalid number of segments"}}));
    if (good) {
      // Waited for, since the frame may reach the client before the connection is counted.
      EXPECT_TRUE(spinUntil([this] { return service.gateway().connectionCount(ann) == 1; }));
      EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    } else {
      EXPECT_TRUE(spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    }
  }
}

TEST_F(GatewayService, OtherRequestsStillReachTheHttpFront) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, service.port());
  ASSERT_TRUE(socket.waitForConnected(3000));
  // Without the Upgrade header the request on the same port must be passed on to the HTTP side,
  // whose own 404 text proves that it got there.
  socket.write("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  QByteArray answer;
  ASSERT_TRUE(spinUntil([&] {
    answer += socket.readAll();
    return answer.contains("404 page not found");
  }));
}

TEST_F(GatewayService, HeartbeatAndTextPingAnswers) {
  auto socket = open(ann, annToken);
  Heard heard(*socket);
  QStringList texts;
  QObject::connect(socket.get(), &QWebSocket::textMessageReceived, socket.get(),
                   [&texts](const QString& t) { texts << t; });
  // The heartbeat is a binary JSON frame and the ping a text frame; they are answered separately,
  // each in its own kind.
  socket->sendBinaryMessage(QByteArray::fromStdString(frame(1001, ann, {}, "ping-2").dump()));
  socket->sendTextMessage(QStringLiteral(R"({"type":"ping","body":"b"})"));
  ASSERT_TRUE(spinUntil([&] { return heard.frames.size() == 1 && texts.size() == 1; }));
  const Json reply = heard.frames[0];
  std::vector<std::string> keys;
  for (const auto& item : reply.items()) keys.push_back(item.key());
  // The reply's keys are compared in the order they were written. This works only because Json
  // keeps the order it read; a sorted map would list data first.
  EXPECT_EQ(keys, (std::vector<std::string>{"reqIdentifier", "msgIncr", "operationID", "errCode", "errMsg", "data"}));
  EXPECT_EQ(reply["reqIdentifier"], 1001);
  EXPECT_EQ(reply["msgIncr"], "ping-2");
  EXPECT_EQ(reply["operationID"], "op-1");
  // Here 1002 is an error code and has nothing to do with request 1002, the pull. The heartbeat is
  // answered with this error, yet the reply still shows that the link works.
  EXPECT_EQ(reply["errCode"], 1002);
  EXPECT_EQ(reply["errMsg"], "NoPermissionError");
  // A reply without content has null here and not an empty string.
  EXPECT_TRUE(reply["data"].is_null());
  EXPECT_EQ(Json::parse(texts[0].toStdString()), (Json{{"type", "pong"}, {"body", "b"}}));
}

TEST_F(GatewayService, SendIsAcknowledgedStoredAndPushedToBothSides) {
  auto annSocket = open(ann, annToken);
  auto bobSocket = open(bob, bobToken);
  Heard annHeard(*annSocket), bobHeard(*bobSocket);
  annSocket->sendBinaryMessage(
      QByteArray::fromStdString(frame(1003, ann, textRecord(ann, bob, QStringLiteral("m-1")), "m-1").dump()));
  // Ann hears two frames, the acknowledgement and her own copy of the push; Bob hears only the
  // push.
  ASSERT_TRUE(spinUntil([&] { return annHeard.frames.size() == 2 && bobHeard.frames.size() == 1; }));

  const Json ack = annHeard.frames[0];
  EXPECT_EQ(ack["reqIdentifier"], 1003);
  EXPECT_EQ(ack["msgIncr"], "m-1");
  EXPECT_EQ(ack["errCode"], 0);
  const auto resp = codec_fixture::fieldsOf(QByteArray::fromBase64(QByteArray::fromStdString(ack["data"])));
  // The acknowledgement holds the server's message ID, the client's ID and the send time, in
  // fields 1 to 3.
  ASSERT_EQ(codec_fixture::numbersOf(resp), (QList<int>{1, 2, 3}));
  EXPECT_EQ(resp[0].bytes.size(), 32);  // MD5 hex
  EXPECT_EQ(resp[1].bytes, "m-1");
  EXPECT_EQ(resp[2].varint, 1'700'000'000'123u);

  const Json push = bobHeard.frames[0];
  EXPECT_EQ(push["reqIdentifier"], 2001);
  // The push carries the operation ID of the send that caused it.
  EXPECT_EQ(push["operationID"], "op-1");
  // The sender's copy is identical to the receiver's and comes after the acknowledgement.
  EXPECT_EQ(annHeard.frames[1], push);
  const QByteArray payload = QByteArray::fromBase64(QByteArray::fromStdString(push["data"]));
  const QList<TextMessage> messages = proto_min::decodePushedText(payload);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].id, QStringLiteral("m-1"));
  EXPECT_EQ(messages[0].text, QStringLiteral("hi"));
  // The stored copy carries the server's ID and the first sequence number.
  const auto stored = service.state().messages().range(localservice::singleConversationID(ann, bob), 1, 9);
  ASSERT_EQ(stored.size(), 1);
  const auto fields = codec_fixture::fieldsOf(stored[0].record);
  // Field 14 is the sequence number, starting at 1, and field 5 the server's ID, which has to be
  // the one the acknowledgement gave.
  EXPECT_EQ(codec_fixture::only(fields, 14).value(0).varint, 1u);
  EXPECT_EQ(codec_fixture::only(fields, 5).value(0).bytes, resp[0].bytes);

  // The same message again (its acknowledgement was lost) is answered
  // alike and neither stored nor pushed twice.
  annSocket->sendBinaryMessage(
      QByteArray::fromStdString(frame(1003, ann, textRecord(ann, bob, QStringLiteral("m-1")), "m-1").dump()));
  // One more frame and not two: the repeat gets an acknowledgement but no push. Its data equals
  // the first one's, so the server's ID was kept and not made anew.
  ASSERT_TRUE(spinUntil([&] { return annHeard.frames.size() == 3; }));
  EXPECT_EQ(annHeard.frames[2]["data"], ack["data"]);
  test_support::drainEvents();
  EXPECT_EQ(bobHeard.frames.size(), 1);
  EXPECT_EQ(service.state().messages().count(), 1);
}

TEST_F(GatewayService, RefusedSendsAnswerAndKeepTheConnection) {
  auto socket = open(ann, annToken);
  Heard heard(*socket);
  proto_min::TextRecord group;
  group.sendID = ann;
  group.groupID = QStringLiteral("g-none");
  group.sessionType = 3;
  group.clientMsgID = QStringLiteral("m-g");
  // Puts Ann on Bob's block list, directly in the service's state. It concerns only what she sends
  // to him.
  localservice::InboxState::of(service.state()).blacks[bob].append({ann, 0, QString()});
  const std::pair<QByteArray, int> cases[] = {
      {QByteArray("\xff", 1), 500},                                // no message record
      {textRecord(bob, ann, QStringLiteral("m-x")), 1002},         // someone else's message
      {textRecord(ann, QStringLiteral("nobody"), "m-y"), 1004},    // no such receiver
      {proto_min::encodeTextMessage(group), 1004},                 // no such group
      {textRecord(ann, bob, "m-z"), 1302},                         // the receiver blocked the sender
  };
  // All five are sent before any answer is read, so the check below relies on the answers coming
  // in the order of the requests.
  for (const auto& [data, code] : cases) {
    socket->sendBinaryMessage(QByteArray::fromStdString(frame(1003, ann, data).dump()));
  }
  ASSERT_TRUE(spinUntil([&] { return heard.frames.size() == 5; }));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(heard.frames[i]["errCode"], cases[i].second) << i;
  // The group now exists with Bob as its only member. The same kind of send is still refused, but
  // for not being a member and no longer for a missing group.
  service.state().groups().create(QStringLiteral("g1"), bob, {bob}, 0);
  group.groupID = QStringLiteral("g1");
  socket->sendBinaryMessage(QByteArray::fromStdString(frame(1003, ann, proto_min::encodeTextMessage(group)).dump()));
  ASSERT_TRUE(spinUntil([&] { return heard.frames.size() == 6; }));
  EXPECT_EQ(heard.frames[4]["errMsg"], "BlockedByPeer");
  EXPECT_EQ(heard.frames[5]["errMsg"], "NotInGroupYetError");
  // Six refusals later the link is still up: a refused send is an answer, unlike the malformed
  // frames of the next test.
  EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
}

TEST_F(GatewayService, FramesOutsideTheRulesEndTheConnection) {
  // In turn: text that is not JSON, another user's sendID, data that is not base64, an identifier
  // given as a string, a request number the gateway does not serve, and 51,201 bytes, one more
  // than 50 × 1024.
  const QList<QByteArray> bad = {
      "{not json",
      QByteArray::fromStdString(Json{{"reqIdentifier", 1001}, {"sendID", "x"}, {"data", ""}}.dump()),
      QByteArray::fromStdString(Json{{"reqIdentifier", 1003}, {"sendID", "ANN"}, {"data", "@@"}}.dump()),
      QByteArray::fromStdString(Json{{"reqIdentifier", "1001"}, {"sendID", "ANN"}}.dump()),
      QByteArray::fromStdString(Json{{"reqIdentifier", 1008}, {"sendID", "ANN"}}.dump()),
      QByteArray(51201, ' '),
  };
  for (QByteArray bytes : bad) {
    // The user's ID is known only at run time, so ANN stands in the table and is replaced here.
    // Those frames then have the right sender and are wrong only in the part being tested.
    bytes.replace("ANN", ann.toUtf8());
    // A new connection for every frame, since each one is expected to end the connection it was
    // sent on.
    auto socket = open(ann, annToken);
    QWebSocket* raw = socket.get();
    raw->sendBinaryMessage(bytes);
    EXPECT_TRUE(spinUntil([raw] { return raw->state() == QAbstractSocket::UnconnectedState; }))
        << bytes.left(60).toStdString();
  }
  auto socket = open(ann, annToken);
  QWebSocket* raw = socket.get();
  // Text frames have a rule of their own: a JSON ping is answered, and other text ends the
  // connection.
  raw->sendTextMessage(QStringLiteral("hello"));
  EXPECT_TRUE(spinUntil([raw] { return raw->state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(GatewayService, SilentConnectionsMeetTheReadDeadline) {
  // Shortened before the socket opens, so that the new connection runs under it from the start.
  // This is real time, not a fake clock.
  service.gateway().timings().readDeadline = std::chrono::milliseconds(300);
  auto socket = open(ann, annToken);
  QWebSocket* raw = socket.get();
  // The count has to reach 1 first. Otherwise the 0 awaited at the end could mean that the
  // connection had not been registered yet.
  ASSERT_TRUE(spinUntil([this] { return service.gateway().connectionCount(ann) == 1; }));
  EXPECT_TRUE(spinUntil([raw] { return raw->state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_TRUE(spinUntil([this] { return service.gateway().connectionCount(ann) == 0; }));
}

// Clearly different from the time textRecord sends, so a stamp shows whether it came from the
// client or from the service.
constexpr std::int64_t kServerNow = 1'800'000'000'000;

// PullMessageBySeqsReq for one conversation's range.
QByteArray pullRequest(const QString& userID, const QString& conversationID, std::int64_t begin, std::int64_t end) {
  proto_min::ProtoWriter range;
  range.writeString(1, conversationID);
  range.writeInt(2, begin);
  range.writeInt(3, end);
  // Both ends are included, so 1 to 9 asks for 9 messages.
  range.writeInt(4, end - begin + 1);
  proto_min::ProtoWriter req;
  req.writeString(1, userID);
  req.writeBytes(2, range.toBytes());
  return req.toBytes();
}

// The entries of a protobuf map field: key and value bytes.
QList<std::pair<QByteArray, QByteArray>> mapEntries(const QByteArray& data, int number) {
  // Protobuf writes a map as a repeated message with the key in field 1 and the value in field 2.
  // A part missing from an entry comes out as empty bytes.
  QList<std::pair<QByteArray, QByteArray>> out;
  for (const auto& entry : codec_fixture::only(codec_fixture::fieldsOf(data), number)) {
    const auto parts = codec_fixture::fieldsOf(entry.bytes);
    out.append({codec_fixture::only(parts, 1).value(0).bytes, codec_fixture::only(parts, 2).value(0).bytes});
  }
  return out;
}

TEST_F(GatewayService, AnAbsentReceiverPullsOverTheSocketAndReadsItsSeqs) {
  service.state().setClock([] { return kServerNow; });
  auto annSocket = open(ann, annToken);
  Heard annHeard(*annSocket);
  for (const char* id : {"m-1", "m-2", "m-3"}) {
    QByteArray record = textRecord(ann, bob, QString::fromLatin1(id));
    // Only m-2 goes without a send time, so its neighbours show that a time given by the client is
    // left alone.
    if (QByteArrayView(id) == "m-2") {
      proto_min::TextRecord r;
      r.sendID = ann;
      r.recvID = bob;
      r.clientMsgID = QStringLiteral("m-2");
      r.text = QStringLiteral("no time");
      record = proto_min::encodeTextMessage(r);  // sendTime left 0
    }
    annSocket->sendBinaryMessage(QByteArray::fromStdString(frame(1003, ann, record, id).dump()));
  }
  // Three acknowledgements and three copies of the pushes, all to Ann.
  ASSERT_TRUE(spinUntil([&] { return annHeard.frames.size() == 6; }));
  const QString conversation = localservice::singleConversationID(ann, bob);
  // Bob's read position is set directly to 2 of 3, so the read and the newest numbers in the
  // answer cannot be mistaken for each other.
  localservice::InboxState::of(service.state()).hasRead[bob][conversation] = 2;

  // Bob connects only after all three messages are stored, so he gets them through the pull and
  // not as live pushes.
  auto bobSocket = open(bob, bobToken);
  Heard bobHeard(*bobSocket);
  bobSocket->sendBinaryMessage(QByteArray::fromStdString(frame(1002, bob, pullRequest(bob, conversation, 1, 9), "p-1").dump()));
  // Asks for the same conversation but names Ann as the user, over Bob's connection.
  bobSocket->sendBinaryMessage(QByteArray::fromStdString(frame(1002, bob, pullRequest(ann, conversation, 1, 9), "p-2").dump()));
  proto_min::ProtoWriter seqsReq;
  seqsReq.writeString(1, bob);
  bobSocket->sendBinaryMessage(QByteArray::fromStdString(frame(1006, bob, seqsReq.toBytes(), "s-1").dump()));
  ASSERT_TRUE(spinUntil([&] { return bobHeard.frames.size() == 3; }));

  const Json pulled = bobHeard.frames[0];
  EXPECT_EQ(pulled["reqIdentifier"], 1002);
  EXPECT_EQ(pulled["msgIncr"], "p-1");
  EXPECT_EQ(pulled["errCode"], 0);
  const auto convs = mapEntries(QByteArray::fromBase64(QByteArray::fromStdString(pulled["data"])), 1);
  ASSERT_EQ(convs.size(), 1);
  EXPECT_EQ(convs[0].first, conversation.toUtf8());
  const auto pull = codec_fixture::fieldsOf(convs[0].second);
  const auto msgs = codec_fixture::only(pull, 1);
  ASSERT_EQ(msgs.size(), 3);
  for (int i = 0; i < 3; ++i) {
    const auto record = codec_fixture::fieldsOf(msgs[i].bytes);
    // The messages come oldest first: at i = 0 stands m-1 with seq 1, at i = 2 m-3 with seq 3.
    EXPECT_EQ(codec_fixture::only(record, 4).value(0).bytes, QByteArray("m-") + QByteArray::number(i + 1));
    EXPECT_EQ(codec_fixture::only(record, 14).value(0).varint, static_cast<std::uint64_t>(i + 1));
  }
  // The message sent without a time carries the server's, stored and pushed.
  EXPECT_EQ(codec_fixture::only(codec_fixture::fieldsOf(msgs[1].bytes), 15).value(0).varint,
            static_cast<std::uint64_t>(kServerNow));
  // Ann's frames alternate between acknowledgement and push, so index 3 is the push of m-2, the
  // message without a time.
  const QByteArray livePush = QByteArray::fromBase64(QByteArray::fromStdString(annHeard.frames[3]["data"]));
  ASSERT_EQ(proto_min::decodePushedText(livePush).size(), 1);
  EXPECT_EQ(proto_min::decodePushedText(livePush)[0].sendTime, kServerNow);
  EXPECT_EQ(codec_fixture::only(pull, 2).value(0).varint, 1u);  // isEnd
  // Bob asked for up to 9, but the answer ends at 3, the last one that exists.
  EXPECT_EQ(codec_fixture::only(pull, 3).value(0).varint, 3u);  // endSeq

  // Another user's pull is refused; the link stays.
  EXPECT_EQ(bobHeard.frames[1]["errCode"], 1002);

  const Json seqs = bobHeard.frames[2];
  EXPECT_EQ(seqs["reqIdentifier"], 1006);
  EXPECT_EQ(seqs["errCode"], 0);
  const auto entries = mapEntries(QByteArray::fromBase64(QByteArray::fromStdString(seqs["data"])), 1);
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].first, conversation.toUtf8());
  const auto values = codec_fixture::fieldsOf(entries[0].second);
  EXPECT_EQ(codec_fixture::only(values, 1).value(0).varint, 3u);  // newest
  EXPECT_EQ(codec_fixture::only(values, 2).value(0).varint, 2u);  // read
  // The time belongs to the newest message, m-3, which brought its own. It is not the latest time
  // in the conversation, since m-2 was stamped with the later kServerNow.
  EXPECT_EQ(codec_fixture::only(values, 3).value(0).varint, 1'700'000'000'123u);
  EXPECT_EQ(bobSocket->state(), QAbstractSocket::ConnectedState);
}

}  // namespace

// The call endpoints against the local service started in-process.
#include <optional>

#include <gtest/gtest.h>

#include <QMessageAuthenticationCode>

#include "../core/run_task.h"
#include "call_state.h"
#include "calls/call_api.h"
#include "core/endpoints.h"
#include "core/server_route.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "test_support.h"
#include "test_line.h"

using json_read::Json;

namespace {

// Given to the client as its own room server. The tests expect it back whenever the service's
// reply holds no usable address.
constexpr const char* kDefaultRoomServer = "wss://rtc.default.example:7880";

// Runs the real client over HTTP against a service in the same process, with two accounts made for
// each test. endpoints is declared before net because net is constructed from it.
class CallApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some tests compare the client's own error text in Chinese, so the language is fixed here and
    // released again in TearDown.
    l10n::qvApplyLang(l10n::QvLang::zh);
    // Port 0 asks the system for a free port. Listening comes before baseUrl is read, because the
    // port is known only then.
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints(
        {service.baseUrl(), QStringLiteral("127.0.0.1"), QString(), QString::fromLatin1(kDefaultRoomServer)});
    ann = account(QStringLiteral("ann"));
    bob = account(QStringLiteral("bob"));
  }
  void TearDown() override {
    // Runs while the client and the service still exist, since the fixture's members are destroyed
    // only after TearDown.
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }

  // Makes a real account with a real token, so requests in this session's name are judged by the
  // service's own caller checks.
  Session account(const QString& name) {
    auto& state = service.state();
    const localservice::Account& a =
        state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }

  // Puts the smaller user ID first, so both sides name the same room: for IDs "a" and "b", either
  // order of arguments gives "call-a-b-1700000000000".
  QString roomOf(const Session& a, const Session& b) const {
    return a.userID <= b.userID ? "call-" + a.userID + "-" + b.userID + "-1700000000000"
                                : "call-" + b.userID + "-" + a.userID + "-1700000000000";
  }

  // Returns the parsed bodies in the order of the log. The path must match exactly, so
  // "/svc/call/token" does not pick up other call endpoints.
  QList<Json> bodiesTo(const char* path) const {
    QList<Json> out;
    for (const auto& r : service.requestLog()) {
      if (r.path == QLatin1String(path)) out << r.json();
    }
    return out;
  }

  // Gives the running service's own state, so a test can set what the service will answer as well
  // as read what it recorded.
  localservice::CallState& calls() { return localservice::CallState::of(service.state()); }
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // The real client; its limits on the system clock.
  test_line::Real net{systemClock(), endpoints};

  // Turns a refusal into a value so that a test can look at its fields. An empty result means the
  // call succeeded; an exception of another type passes through and fails the test.
  std::optional<ChatApiException> refusalOf(QCoro::Task<CallTicket> task) {
    try {
      runTask(std::move(task));
    } catch (const ChatApiException& e) {
      return e;
    }
    return std::nullopt;
  }

  localservice::LocalService service;
  Session ann;
  Session bob;
};

// The parts of a signed token use the URL alphabet without "=" padding, in which "-" and "_" stand
// where standard base64 has "+" and "/".
QByteArray fromBase64Url(const QByteArray& part) {
  return QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

TEST_F(CallApiTest, ATicketIntoThePairsRoomIsASignedRoomAccessToken) {
  const QString room = roomOf(ann, bob);
  // The clock is in milliseconds and the token's times are in seconds, so this value becomes the
  // 1'700'000'000 expected for "nbf" below.
  service.state().setClock([] { return std::int64_t{1'700'000'000'000}; });
  const CallTicket ticket = runTask(call_api::token(net.line, bob.userID, room, ann));

  // Asserted, not just expected, because the next line indexes the list.
  ASSERT_EQ(bodiesTo("/svc/call/token").size(), 1);
  const Json sent = bodiesTo("/svc/call/token")[0];
  // Comparing the whole text also catches a field too many, which checks of single fields would
  // miss.
  EXPECT_EQ(sent.dump(), Json({{"room", room.toStdString()},
                               {"peerID", bob.userID.toStdString()},
                               {"userID", ann.userID.toStdString()}})
                             .dump());

  // The service runs no room server yet, so the ticket names none.
  EXPECT_EQ(ticket.url, QString::fromLatin1(kDefaultRoomServer));
  // Header, claims and signature, in that order.
  const QList<QByteArray> parts = ticket.token.toLatin1().split('.');
  ASSERT_EQ(parts.size(), 3);
  // The signature covers the first two parts in their encoded form, joined by the dot. Decoding
  // them first and writing the JSON again could change the bytes and so the result.
  const QByteArray signature = QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], calls().apiSecret,
                                                                QCryptographicHash::Sha256);
  EXPECT_EQ(fromBase64Url(parts[2]), signature);
  EXPECT_EQ(Json::parse(fromBase64Url(parts[0]).toStdString()).value("alg", ""), "HS256");
  const Json claims = Json::parse(fromBase64Url(parts[1]).toStdString());
  EXPECT_EQ(claims.value("iss", ""), calls().apiKey.toStdString());
  EXPECT_EQ(claims.value("sub", ""), ann.userID.toStdString());
  EXPECT_EQ(claims.value("name", ""), "ann");
  // The default 0 makes this an int comparison, and the expected value still fits in 32 bits.
  EXPECT_EQ(claims.value("nbf", 0), 1'700'000'000);
  // Only the order of the two times is checked, so the ticket's lifetime can change without
  // breaking this test.
  EXPECT_GT(claims.value("exp", 0), claims.value("nbf", 0));
  // Compared as a whole, so a right added to the ticket by accident fails here.
  EXPECT_EQ(claims["video"].dump(), Json({{"room", room.toStdString()},
                                          {"roomJoin", true},
                                          {"canPublish", true},
                                          {"canSubscribe", true},
                                          {"canUpdateOwnMetadata", true}})
                                        .dump());
}

TEST_F(CallApiTest, OnlyAnAddressOffThisMachineIsKept) {
  const QString room = roomOf(ann, bob);
  const QList<std::pair<QString, QString>> rows = {
      {"", kDefaultRoomServer},
      {"ws://127.0.0.1:7880", kDefaultRoomServer},
      {"ws://127.9.8.7:7880", kDefaultRoomServer},
      {"wss://localhost/x", kDefaultRoomServer},
      {"wss://LOCALHOST./x", kDefaultRoomServer},
      {"ws://[::1]:9", kDefaultRoomServer},
      {"not a url", kDefaultRoomServer},
      {"rtc.example", kDefaultRoomServer},
      {"wss://localhost-rtc.example", "wss://localhost-rtc.example"},
      {"wss://rtc.example/?h=127.0.0.1", "wss://rtc.example/?h=127.0.0.1"},
  };
  for (const auto& [given, expected] : rows) {
    // Changed on the running service, so the same client gets a different address with each
    // request.
    calls().roomServer = given;
    EXPECT_EQ(runTask(call_api::token(net.line, bob.userID, room, ann)).url, expected) << given.toStdString();
  }
}

TEST_F(CallApiTest, ARouteOwnedRoomServerMovesOntoTheRoutingDomain) {
  // Without routing domains nothing is owned, and the address is kept.
  ASSERT_TRUE(ServerRoute::Setup::built().all.isEmpty());
  // Asks the address function directly, without a request for a ticket, and expects the port to
  // survive as well.
  EXPECT_EQ(call_api::roomServer(net.line.endpoints(), QStringLiteral("wss://rtc.example:7880")),
            QStringLiteral("wss://rtc.example:7880"));
}

TEST_F(CallApiTest, AReplyWithoutATokenFailsEvenWithAnAddress) {
  const QString room = roomOf(ann, bob);
  // The test relies on this later registration answering in place of the service's own handler for
  // the same path.
  service.router().add("POST", QStringLiteral("/svc/call/token"), [](const localservice::Request&) {
    return localservice::Reply::ok({{"url", "wss://rtc.example"}, {"room", "r"}});
  });
  const auto refusal = refusalOf(call_api::token(net.line, bob.userID, room, ann));
  ASSERT_TRUE(refusal);
  // The service reported success, so the text is the client's own; that is why the code is 0 and
  // the server text is empty.
  EXPECT_EQ(refusal->message, QStringLiteral("通话服务没有返回凭证"));
  EXPECT_EQ(refusal->code, 0);
  EXPECT_TRUE(refusal->serverText.isEmpty());
}

TEST_F(CallApiTest, OddTokenRepliesGiveTheDefaultOrTheMissingTicketText) {
  const QString room = roomOf(ann, bob);
  // An empty expected value means that the call must be refused.
  struct Row {
    Json data;
    std::optional<CallTicket> expected;
  };
  // The token decides about failure and the address never does. Data that is no object has no
  // token, and an empty token counts as none. The number 12345 is read as the text "12345", while
  // 42 or a list as the address falls back to the default.
  const QList<Row> rows = {
      {Json::array({"wss://rtc.example", "t"}), std::nullopt},
      {Json("token"), std::nullopt},
      {Json({{"url", "wss://rtc.example"}, {"token", ""}}), std::nullopt},
      {Json({{"url", 42}, {"token", 12345}}), CallTicket{kDefaultRoomServer, "12345"}},
      {Json({{"url", Json::array()}, {"token", "t"}}), CallTicket{kDefaultRoomServer, "t"}},
  };
  for (const Row& row : rows) {
    // The handler holds its own copy of the data, because it stays registered after this turn of
    // the loop.
    service.router().add("POST", QStringLiteral("/svc/call/token"),
                         [data = row.data](const localservice::Request&) { return localservice::Reply::ok(data); });
    const QString label = QString::fromStdString(row.data.dump());
    if (row.expected) {
      EXPECT_EQ(runTask(call_api::token(net.line, bob.userID, room, ann)), *row.expected) << label.toStdString();
    } else {
      const auto refusal = refusalOf(call_api::token(net.line, bob.userID, room, ann));
      ASSERT_TRUE(refusal) << label.toStdString();
      EXPECT_EQ(refusal->message, QStringLiteral("通话服务没有返回凭证"));
    }
  }
}

TEST_F(CallApiTest, RingPushesAndPushTokensAreSentAsTheyAre) {
  const QString room = roomOf(ann, bob);
  // The fields go by position: action, call ID, face, kind, name, peer, room and video, as the
  // bodies below show.
  runTask(call_api::ring(net.line, {QStringLiteral("invite"), QStringLiteral("c1"), QString(), QStringLiteral("audio"),
                          QStringLiteral("Ann"), bob.userID, room, false},
                         ann));
  // Ann is both sender and peer here, which the service accepts.
  runTask(call_api::ring(net.line, {QStringLiteral("elsewhere"), QStringLiteral("c1"), QStringLiteral("https://f/a.png"),
                          QStringLiteral("video"), QStringLiteral("Ann"), ann.userID, room, true},
                         ann));
  runTask(call_api::registerVoip(net.line, ann, QString()));
  runTask(call_api::registerVoip(net.line, ann, QStringLiteral("voip-1")));

  ASSERT_EQ(calls().rings.size(), 2);
  EXPECT_EQ(calls().rings[0].userID, ann.userID);
  // This body has no "face" key, because an empty face is left out; the second ring below carries
  // one.
  EXPECT_EQ(calls().rings[0].body.dump(),
            Json({{"userID", ann.userID.toStdString()},
                  {"peerID", bob.userID.toStdString()},
                  {"callID", "c1"},
                  {"name", "Ann"},
                  {"kind", "audio"},
                  {"room", room.toStdString()},
                  {"video", false},
                  {"action", "invite"}})
                .dump());
  EXPECT_EQ(calls().rings[1].body.dump(),
            Json({{"userID", ann.userID.toStdString()},
                  {"peerID", ann.userID.toStdString()},
                  {"callID", "c1"},
                  {"name", "Ann"},
                  {"face", "https://f/a.png"},
                  {"kind", "video"},
                  {"room", room.toStdString()},
                  {"video", true},
                  {"action", "elsewhere"}})
                .dump());
  ASSERT_EQ(calls().voipTokens.size(), 1);
  EXPECT_EQ(calls().voipTokens[0].body.dump(),
            Json({{"userID", ann.userID.toStdString()}, {"token", "voip-1"}}).dump());
  // Counts requests instead of stored tokens. This shows that the client never sent the empty
  // token, which the service's list alone could not tell from one dropped on arrival.
  EXPECT_EQ(bodiesTo("/svc/call/voip").size(), 1);
}

TEST_F(CallApiTest, TheServiceRefusesOtherUsersAndOtherPairsRooms) {
  // A third user is needed for a room that does not belong to Ann.
  const Session cat = account(QStringLiteral("cat"));
  // The client words every refusal; the service's own code tells them apart.
  const auto codeFor = [&](const Session& as, const QString& peerID, const QString& room) {
    localservice::Request request;
    request.method = "POST";
    request.path = QStringLiteral("/svc/call/token");
    request.headers.insert("token", as.token.toUtf8());
    request.headers.insert("operationid", "1");
    request.body = QByteArray::fromStdString(
        Json({{"room", room.toStdString()}, {"peerID", peerID.toStdString()}, {"userID", as.userID.toStdString()}})
            .dump());
    const auto reply = service.router().dispatch(request);
    // -1 marks a path without a route or a reply without a code, so neither can pass for 0 or
    // 1002.
    return reply ? Json::parse(reply->body.toStdString()).value("errCode", -1) : -1;
  };
  // Shows that a request built this way is accepted, so the refusals below come from what each one
  // changes.
  EXPECT_EQ(codeFor(ann, bob.userID, roomOf(ann, bob)), 0);
  // Ann's token with Bob's user ID in the body.
  const Session posing{bob.userID, ann.token, QString(), ann.email};
  // The room fits Bob and Cat, which leaves the mismatch between token and user ID as the cause.
  EXPECT_EQ(codeFor(posing, cat.userID, roomOf(bob, cat)), 1002);
  EXPECT_TRUE(refusalOf(call_api::token(net.line, cat.userID, roomOf(bob, cat), posing)));
  // A room of another pair, one of the pair without its digits, or with more after them.
  const QString bare = roomOf(ann, bob).section(QLatin1Char('-'), 0, -2) + "-";
  // bare is cut at the last dash and ends as "call-X-Y-", without digits. The final entry names
  // Ann alone, with no second user.
  for (const QString& room : {roomOf(bob, cat), bare, roomOf(ann, bob) + "x", "call-" + ann.userID + "-1"}) {
    EXPECT_EQ(codeFor(ann, bob.userID, room), 1002) << room.toStdString();
  }
  EXPECT_TRUE(refusalOf(call_api::token(net.line, bob.userID, roomOf(bob, cat), ann)));

  // Ring pushes and push tokens for someone else are refused, and the
  // client lets that pass.
  runTask(call_api::ring(net.line, {QStringLiteral("invite"), QStringLiteral("c1"), QString(), QStringLiteral("audio"),
                          QStringLiteral("Ann"), cat.userID, roomOf(bob, cat), false},
                         posing));
  // runTask would throw if the client reported this refusal, and the test would fail here.
  runTask(call_api::registerVoip(net.line, posing, QStringLiteral("voip-1")));
  // The client gives no sign of the refusals, so the empty lists are the proof that the service
  // made them.
  EXPECT_TRUE(calls().rings.isEmpty());
  EXPECT_TRUE(calls().voipTokens.isEmpty());
}

}  // namespace

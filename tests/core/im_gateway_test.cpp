// The gateway client against scripted sockets on a fake clock: frames,
// the link's lifecycle, sending with acknowledgements, and the streams.

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <QUrlQuery>

#include "codec_fixture.h"
#include "core/endpoints.h"
#include "core/im_gateway.h"
#include "core/server_route.h"
#include "core/message_payload.h"
#include "test_support.h"

using namespace std::chrono_literals;
using json_read::Json;
using test_support::drainEvents;

namespace {

// Every frame the client wrote, on whichever socket.
struct Wire {
  // One list serves the sockets of a test together, so it keeps the order of writes across a
  // redial. A frame a socket refused is not in it.
  QList<QByteArray> sent;
};

// Stands in for the network end of a link. Opening it settles nothing: the test decides with
// accept(), refuseOpen() or drop() when the gateway hears back, and with push() what it hears.
class FakeSocket : public GatewaySocket {
 public:
  explicit FakeSocket(Wire& wire) : _wire(wire) {}
  void open(const QUrl& url) override { this->url = url; }
  bool sendBinary(const QByteArray& bytes) override {
    // A refused frame returns before the append, so counts over wire.sent cover accepted frames
    // alone.
    if (refuse || isShut) return false;
    _wire.sent.append(bytes);
    return true;
  }
  // Sets the flag without emitting ended(). A test that wants the gateway to see a lost link calls
  // drop() instead.
  void shut() override { isShut = true; }

  // Each signal is followed by what the event loop runs next: the
  // coroutines it resumed never run inside the emission.
  void accept() {
    emit ready();
    async_detail::runPostedCalls();
  }
  void refuseOpen() {
    emit failed(QStringLiteral("connection refused"));
    async_detail::runPostedCalls();
  }
  void drop() {
    emit ended();
    async_detail::runPostedCalls();
  }
  void push(const Json& frame) { pushRaw(QByteArray::fromStdString(frame.dump())); }
  // Takes bytes as they are, so tests can also deliver frames that push() could not build, such as
  // broken JSON.
  void pushRaw(const QByteArray& bytes) {
    emit binaryReceived(bytes);
    async_detail::runPostedCalls();
  }

  QUrl url;
  bool refuse = false;
  bool isShut = false;

 private:
  // A reference into the fixture, which must outlive the socket. GatewayTest declares its wire
  // before the gateway that owns the sockets, so the wire is destroyed after them.
  Wire& _wire;
};

// The outcome of a tracked task, shared between the coroutine that fills it and the test that
// reads it. While `done` is false both `value` and `error` are empty; afterwards exactly one of
// them is set.
template <typename T>
struct Ended {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
  // The GatewayException's text, or "" for any other failure.
  QString message() const {
    // Rethrowing is how a std::exception_ptr gives up its type. No error at all also yields the
    // empty string, so a test that needs success should check `value` too.
    try {
      if (error) std::rethrow_exception(error);
    } catch (const GatewayException& e) {
      return e.message;
    } catch (...) {
    }
    return {};
  }
};

// Both parameters are taken by value, so the coroutine frame owns the task and a share of the
// result. A test may drop its pointer, or ignore it from the start, while the task still runs.
template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Ended<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
    } else {
      out->value.emplace(co_await task);
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  // Set last and on both paths, so a test that sees `done` can read the value or the error
  // straight away.
  out->done = true;
}

// QCoro tasks start eagerly: when this returns, the task has already run to its first suspension.
// Tests rely on that when they call last() or lastSend() on the next line. The Task that collect()
// returns is dropped, which does not stop the coroutine.
template <typename T>
std::shared_ptr<Ended<T>> track(QCoro::Task<T> task) {
  auto out = std::make_shared<Ended<T>>();
  collect(std::move(task), out);
  return out;
}

// The Ended<void> stand-in: std::optional<void> does not exist.
struct Done {};
// Gives a void task a value to return, so connect() can go through track() like the sends. An
// exception from the inner task passes through unchanged.
QCoro::Task<Done> asDone(QCoro::Task<void> task) {
  co_await task;
  co_return Done{};
}

Json frameOf(const QByteArray& bytes) { return Json::parse(bytes.toStdString()); }

// Wraps a protobuf payload the way the gateway expects a push: base64 text in `data` of a JSON
// frame with identifier 2001. Build the payload with codec_fixture::pushOf().
QByteArray pushFrame(const QByteArray& payload) {
  Json frame = {{"reqIdentifier", 2001}, {"msgIncr", ""}, {"operationID", "x"}, {"errCode", 0}, {"errMsg", ""}};
  frame["data"] = payload.toBase64().toStdString();
  return QByteArray::fromStdString(frame.dump());
}

// The record inside a client frame, read back through the push decoder.
TextMessage recordIn(const Json& frame) {
  // A client frame carries a bare record, while the push decoder wants records inside map entries.
  // pushOf() adds that wrapping under container 1. If nothing decodes, the caller gets an empty
  // TextMessage and its field checks fail, rather than a crash on first().
  const QByteArray record = QByteArray::fromBase64(QByteArray::fromStdString(frame["data"].get<std::string>()));
  const QList<TextMessage> decoded = proto_min::decodePushedText(codec_fixture::pushOf({{1, record}}));
  return decoded.isEmpty() ? TextMessage{} : decoded.first();
}

// Gives each test a gateway on scripted sockets and a fake clock, not yet connected. Time moves
// only when a test advances the clock, so the limits can be checked to the millisecond.
class GatewayTest : public codec_fixture::SourceLanguage {
 protected:
  void SetUp() override {
    SourceLanguage::SetUp();
    gateway = make();
  }
  void TearDown() override {
    // The gateway goes first, while the clock, wire and sockets it uses still exist. The drain
    // then lets coroutines that its destruction woke run to their end before the clock moves.
    gateway.reset();
    drainEvents();
    // Lets the pauses of connect() that are still pending end.
    clock.advance(std::chrono::hours(1));
    drainEvents();
    SourceLanguage::TearDown();
  }

  // Builds a gateway on the fixture's clock and sockets. Without arguments it has no route and
  // dials `local`. A second gateway made in the same test adds its sockets to the same list, so
  // last() then means whichever gateway dialled latest.
  std::unique_ptr<ImGateway> make(ServerRoute* route = nullptr, const Endpoints* endpoints = nullptr) {
    ImGateway::Environment env;
    env.route = route;
    env.timers = &clock;
    // The tests check random parts by range, not by value, so they should hold for another seed as
    // well.
    env.seed = 7;
    // Called for each dial. Ownership of the socket moves to the gateway; the fixture keeps a
    // QPointer, which turns null once the gateway deletes the socket. The size of `sockets`
    // therefore counts dials, not live sockets.
    env.sockets = [this] {
      auto socket = std::make_unique<FakeSocket>(wire);
      sockets.append(socket.get());
      return socket;
    };
    return std::make_unique<ImGateway>(Session{QStringLiteral("u1"), QStringLiteral("tok.en"), {}, {}},
                                       endpoints ? *endpoints : local, env);
  }

  // The most recently dialled socket. Null before the first dial, and also when that socket has
  // been deleted.
  FakeSocket* last() { return sockets.isEmpty() ? nullptr : sockets.last().data(); }

  // connect() with the first socket accepted; the initial ping answered.
  std::shared_ptr<Ended<Done>> up() {
    // connect() dials before it first suspends, so last() is valid on the next line. The clock
    // does not move in here: tests count beats and link age from the return of up(), and the
    // returned connect() is still in its closing pause.
    auto connecting = track(asDone(gateway->connect()));
    last()->accept();
    last()->push({{"reqIdentifier", 1001}, {"errCode", 1002}});
    drainEvents();
    return connecting;
  }

  // Counts frames with identifier 1003 over all sockets, leaving out pings. A resend of the same
  // message counts again.
  int sendsOnWire() const {
    int n = 0;
    for (const QByteArray& bytes : wire.sent) n += frameOf(bytes)["reqIdentifier"] == 1003 ? 1 : 0;
    return n;
  }
  // Searches backwards, so a ping written after the send does not hide it. Yields a null Json when
  // nothing was sent.
  Json lastSend() const {
    for (auto it = wire.sent.crbegin(); it != wire.sent.crend(); ++it) {
      const Json f = frameOf(*it);
      if (f["reqIdentifier"] == 1003) return f;
    }
    return {};
  }
  // Answers a send on the newest socket. A null errCode leaves the field out of the frame
  // altogether, which is how a test plays an acknowledgement without a code.
  void ack(const QString& clientMsgID, const Json& errCode = 0, const char* errMsg = "") {
    Json f = {{"reqIdentifier", 1003}, {"msgIncr", clientMsgID.toStdString()}};
    if (!errCode.is_null()) f["errCode"] = errCode;
    f["errMsg"] = errMsg;
    last()->push(f);
  }

  FakeClock clock;
  Wire wire;
  QList<QPointer<FakeSocket>> sockets;
  // Not the application's: a gateway that fell back on those would dial
  // elsewhere.
  const Endpoints local{
      {QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("127.0.0.1"), QStringLiteral("site")}};
  // Declared last and so destroyed first, before the clock, wire and endpoints above it.
  std::unique_ptr<ImGateway> gateway;
};

// ------------------------------------------------------------ frames

TEST(GatewayFrames, DecodesTextAndBinaryAlikeAndDropsTheRest) {
  const auto text = ImGateway::decodeFrame(QVariant(QStringLiteral(R"({"reqIdentifier":2001,"data":"é"})")));
  const auto binary = ImGateway::decodeFrame(QVariant(QByteArray(R"({"reqIdentifier":2001,"data":"é"})")));
  ASSERT_TRUE(text && binary);
  EXPECT_EQ(*text, *binary);
  // The rejects cover valid JSON that is not an object, broken JSON, a byte that is not valid
  // UTF-8, empty input, and a variant holding neither text nor bytes.
  for (const QVariant& junk : {QVariant(QStringLiteral("[1,2]")), QVariant(QStringLiteral("5")),
                               QVariant(QStringLiteral("{oops")), QVariant(QByteArray("{\"a\":\"\xff\"}")),
                               QVariant(QByteArray("")), QVariant(42)}) {
    EXPECT_FALSE(ImGateway::decodeFrame(junk)) << junk.toString().toStdString();
  }
}

TEST(GatewayFrames, ReadsRequestIdentifiersLeniently) {
  // Text is trimmed and read as a number, and fractions round to the nearest: 1002.6 gives 1003,
  // not 1002. A boolean is not taken as 1; like null and plain words it gives -1.
  const std::pair<Json, int> cases[] = {
      {2001, 2001}, {"2001", 2001}, {2001.0, 2001}, {1002.6, 1003}, {true, -1}, {nullptr, -1}, {"x", -1}, {" 7 ", 7}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(ImGateway::req(value), expected) << value.dump();
}

TEST(GatewayFrames, MatchesAcknowledgementsByTextForm) {
  EXPECT_TRUE(ImGateway::isSendAck({{"reqIdentifier", 1003}, {"msgIncr", 5}}, QStringLiteral("5")));
  EXPECT_TRUE(ImGateway::isSendAck({{"reqIdentifier", "1003"}, {"msgIncr", "m-1"}}, QStringLiteral("m-1")));
  // A frame without msgIncr must not match even an empty identifier, or a stray acknowledgement
  // could complete a send.
  EXPECT_FALSE(ImGateway::isSendAck({{"reqIdentifier", 1003}}, QString()));
  EXPECT_FALSE(ImGateway::isSendAck({{"reqIdentifier", 2001}, {"msgIncr", "m-1"}}, QStringLiteral("m-1")));
  EXPECT_FALSE(ImGateway::isSendAck({{"reqIdentifier", 1003}, {"msgIncr", "m-2"}}, QStringLiteral("m-1")));
}

TEST(GatewayFrames, ConnectionQueryReplacesTheConfiguredOne) {
  const QUrl url = ImGateway::connectionUrl(QStringLiteral("ws://h:1/ws?old=1"),
                                            Session{QStringLiteral("u 1"), QStringLiteral("a+b"), {}, {}},
                                            QStringLiteral("conn-1"));
  EXPECT_EQ(url.path(), QStringLiteral("/ws"));
  const QUrlQuery query(url);
  // The list comparison fixes the order of the parameters as well as their values, and shows
  // `old=1` gone. FullyDecoded undoes percent-encoding, so the space in `u 1` and the plus in
  // `a+b` must survive the trip.
  const QList<std::pair<QString, QString>> expected = {
      {"sendID", "u 1"}, {"token", "a+b"},   {"platformID", "5"}, {"operationID", "conn-1"},
      {"sdkType", "js"}, {"isBackground", "false"}};
  EXPECT_EQ(query.queryItems(QUrl::FullyDecoded), expected);
}

TEST_F(GatewayTest, IdentifiersCountFromOneAndNeverRepeat) {
  const QString first = gateway->nextId(QStringLiteral("m"));
  const QString second = gateway->nextId(QStringLiteral("m"));
  EXPECT_TRUE(first.startsWith(QStringLiteral("m-1700000000000000-")));
  EXPECT_TRUE(first.endsWith(QStringLiteral("-1")));
  EXPECT_TRUE(second.endsWith(QStringLiteral("-2")));
  // Splitting at "-" gives prefix, time, random part and counter, so index 2 is the random part.
  // It must stay below 1048576, which is 2 to the 20th.
  const int random = first.split(QLatin1Char('-'))[2].toInt();
  EXPECT_TRUE(random >= 0 && random < 1048576);
}

// ------------------------------------------------------------ link

TEST_F(GatewayTest, ConnectDialsTheGatewayAndPings) {
  // The spy is attached before up(), or it would miss the signal that the accepted socket causes.
  QSignalSpy link(gateway.get(), &ImGateway::link);
  auto connecting = up();
  ASSERT_EQ(sockets.size(), 1);
  EXPECT_EQ(last()->url.toString(QUrl::RemoveQuery), QStringLiteral("ws://127.0.0.1:9/ws"));
  EXPECT_TRUE(QUrlQuery(last()->url).queryItemValue(QStringLiteral("operationID")).startsWith(QStringLiteral("conn-")));
  EXPECT_TRUE(gateway->alive());
  EXPECT_EQ(gateway->linkState.value(), LinkState::online);
  ASSERT_EQ(link.size(), 1);
  EXPECT_TRUE(link[0][0].toBool());

  ASSERT_EQ(wire.sent.size(), 1);
  const Json ping = frameOf(wire.sent[0]);
  // Collecting the keys into a vector checks their order, not just their presence. The expected
  // order is not alphabetical, so building the frame with a key-sorting JSON type would fail here.
  std::vector<std::string> keys;
  for (const auto& item : ping.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"reqIdentifier", "token", "sendID", "operationID", "msgIncr", "data"}));
  EXPECT_EQ(ping["reqIdentifier"], 1001);
  EXPECT_EQ(ping["token"], "tok.en");
  EXPECT_EQ(ping["data"], "");
  EXPECT_NE(ping["operationID"], ping["msgIncr"]);
  EXPECT_EQ(ping["msgIncr"].get<std::string>().rfind("ping-", 0), 0u);

  EXPECT_FALSE(connecting->done);  // the pause after connecting
  // The link is online long before connect() returns: the call holds its caller back for 1.5 s
  // after the socket is ready.
  clock.advance(1500ms);
  EXPECT_TRUE(connecting->done);
  EXPECT_FALSE(connecting->error);
}

TEST_F(GatewayTest, RefusedFirstDialRetriesWithJitteredBackOff) {
  // The caller of connect() gets the error of the first dial, yet the gateway keeps dialling by
  // itself, so the state is still `connecting`.
  auto connecting = track(asDone(gateway->connect()));
  last()->refuseOpen();
  drainEvents();
  ASSERT_TRUE(connecting->done);
  EXPECT_TRUE(connecting->error);
  EXPECT_EQ(gateway->linkState.value(), LinkState::connecting);

  // 1 s, 2 s, then `failed` at the third failure and 4, 8, 15, 15 s.
  const qint64 bases[] = {1000, 2000, 4000, 8000, 15000, 15000};
  for (int i = 0; i < 6; ++i) {
    // The wait may differ from its base by up to a fifth: for 1000 ms it lies from 800 up to but
    // not including 1200. Reading the actual delay from the clock lets the test stop 1 ms short
    // and prove that the dial comes neither early nor late.
    const qint64 delay = clock.msToNextTimer();
    EXPECT_GE(delay, bases[i] * 8 / 10) << i;
    EXPECT_LT(delay, bases[i] * 12 / 10) << i;
    const qsizetype before = sockets.size();
    clock.advance(std::chrono::milliseconds(delay - 1));
    EXPECT_EQ(sockets.size(), before);
    clock.advance(1ms);
    ASSERT_EQ(sockets.size(), before + 1);
    last()->refuseOpen();
    drainEvents();
    // The refusal before the loop was failure one, so i = 0 is the second and i = 1 the third,
    // where the state turns to `failed`. Later attempts go on without changing it back.
    EXPECT_EQ(gateway->linkState.value(), i >= 1 ? LinkState::failed : LinkState::connecting) << i;
  }
}

TEST_F(GatewayTest, AFailedDialAsksItsRouteAboutTheHostItDialled) {
  QStringList asked;
  // The probe records each domain it is asked about and finds only b.test reachable. The expected
  // list thus shows that the host just dialled is asked first and the alternative after it.
  ServerRoute route({.all = {QStringLiteral("a.test"), QStringLiteral("b.test")},
                     .reachable =
                         [&asked](QString domain) -> QCoro::Task<bool> {
                           asked << domain;
                           co_return domain == QLatin1String("b.test");
                         }},
                    clock);
  const Endpoints endpoints({QStringLiteral("https://api.a.test"), QStringLiteral("api.a.test"), QString()},
                                   &route);
  gateway = make(&route, &endpoints);
  auto connecting = track(asDone(gateway->connect()));
  EXPECT_EQ(last()->url.toString(QUrl::RemoveQuery), QStringLiteral("wss://api.a.test/ws"));
  last()->refuseOpen();
  drainEvents();
  ASSERT_TRUE(connecting->done);
  EXPECT_TRUE(connecting->error);
  EXPECT_EQ(asked, (QStringList{QStringLiteral("a.test"), QStringLiteral("b.test")}));
  EXPECT_EQ(route.domain(), QStringLiteral("b.test"));
  // The route and the endpoints are locals of this test and would be gone by TearDown(), so the
  // gateway that was given them has to end here.
  gateway.reset();
}

TEST_F(GatewayTest, ReadyTimeoutOrNetworkDownPublishesFailedAtOnce) {
  auto connecting = track(asDone(gateway->connect()));
  // The socket neither opens nor fails, so the 8 s limit has to end the dial. Unlike a refused
  // dial, this shows `failed` at the first failure.
  clock.advance(7999ms);
  EXPECT_FALSE(connecting->done);
  clock.advance(1ms);
  EXPECT_TRUE(connecting->done && connecting->error);
  EXPECT_TRUE(last()->isShut);
  EXPECT_EQ(gateway->linkState.value(), LinkState::failed);

  auto other = make();
  // With the network reported down, one refusal is enough for `failed`; with it up, three are
  // needed. From here last() is the socket of `other`, as both gateways share the list.
  other->networkChanged(false);
  track(asDone(other->connect()));
  last()->refuseOpen();
  EXPECT_EQ(other->linkState.value(), LinkState::failed);
}

TEST_F(GatewayTest, WakeAfterFailuresOpensAGraceWindowAndDialsAtOnce) {
  track(asDone(gateway->connect()));
  for (int i = 0; i < 3; ++i) {
    last()->refuseOpen();
    // The third back-off is left pending, so the dial that follows wake() cannot be the work of
    // its timer.
    if (i < 2) clock.advance(std::chrono::milliseconds(clock.msToNextTimer()));
  }
  EXPECT_EQ(gateway->linkState.value(), LinkState::failed);
  const qsizetype before = sockets.size();
  gateway->wake();
  EXPECT_EQ(gateway->linkState.value(), LinkState::connecting);
  ASSERT_EQ(sockets.size(), before + 1);
  last()->refuseOpen();  // inside the grace window: still connecting
  EXPECT_EQ(gateway->linkState.value(), LinkState::connecting);
}

TEST_F(GatewayTest, LongLivedLinkRedialsAtOnceAndShowsOnlineThroughTheSettleTime) {
  up();
  clock.advance(5000ms);
  // The link is now 12 s old. The ping of the beat at 10 s is answered below, just before the
  // drop. This age earns an immediate redial, where the 3 s of ShortLivedLinkBacksOff does not.
  clock.advance(7000ms);  // the beat at 10 s found the first ping answered
  last()->push({{"reqIdentifier", 1001}});
  last()->drop();
  EXPECT_FALSE(gateway->alive());
  EXPECT_EQ(sockets.size(), 2);  // redialled at once
  // For 800 ms after the loss the state stays `online` although alive() is already false, so a
  // quick redial need not show up as an outage. Here the new socket takes longer and the state
  // drops to `connecting`.
  EXPECT_EQ(gateway->linkState.value(), LinkState::online);
  clock.advance(799ms);
  EXPECT_EQ(gateway->linkState.value(), LinkState::online);
  clock.advance(1ms);
  EXPECT_EQ(gateway->linkState.value(), LinkState::connecting);
  last()->accept();
  EXPECT_EQ(gateway->linkState.value(), LinkState::online);
}

TEST_F(GatewayTest, ShortLivedLinkBacksOff) {
  up();
  // Long enough to finish the 1.5 s pause of connect(), so msToNextTimer() below does not pick up
  // that timer, and short enough that the link still counts as short-lived.
  clock.advance(3000ms);
  last()->drop();
  EXPECT_EQ(sockets.size(), 1);
  clock.advance(799ms);
  EXPECT_EQ(sockets.size(), 1);
  clock.advance(std::chrono::milliseconds(clock.msToNextTimer()));  // settle
  EXPECT_EQ(gateway->linkState.value(), LinkState::connecting);
  clock.advance(std::chrono::milliseconds(clock.msToNextTimer()));  // back-off
  EXPECT_EQ(sockets.size(), 2);
}

TEST_F(GatewayTest, SilentServerIsLostAtTheSecondBeat) {
  up();
  // up() answered the first ping, so the beat at 10 s finds nothing wrong and sends another. That
  // one is judged at the beat at 20 s, which is why a silent server is noticed only there.
  clock.advance(10000ms);  // ping 2 leaves
  EXPECT_TRUE(gateway->alive());
  clock.advance(9999ms);
  EXPECT_TRUE(gateway->alive());
  clock.advance(1ms);  // ping 2 unanswered for 10 s
  EXPECT_FALSE(gateway->alive());
  // Accepts both ways of giving up a socket: already deleted, or shut and still waiting for
  // deletion.
  EXPECT_TRUE(sockets.first().isNull() || sockets.first()->isShut);
}

TEST_F(GatewayTest, AnyTrafficKeepsTheLinkEvenUndecodable) {
  up();
  clock.advance(10000ms);
  // Bytes that do not decode still prove that the server is there. The beat at 20 s therefore
  // passes although the ping was not answered as such.
  last()->pushRaw("not json at all");
  clock.advance(10000ms);
  EXPECT_TRUE(gateway->alive());
}

TEST_F(GatewayTest, NetworkDownChecksTheLink) {
  up();
  const qsizetype pings = wire.sent.size();
  gateway->networkChanged(false);
  // The loss of the network is not taken as loss of the link. The gateway pings at once and allows
  // 3 s: an answer after 2 s keeps the link, while the silent second check ends it at 3 s exactly.
  // Both checks finish before the first beat at 10 s.
  EXPECT_EQ(wire.sent.size(), pings + 1);
  clock.advance(2000ms);
  last()->push({{"reqIdentifier", 1001}});
  clock.advance(1000ms);
  EXPECT_TRUE(gateway->alive());

  gateway->networkChanged(false);
  clock.advance(2999ms);
  EXPECT_TRUE(gateway->alive());
  clock.advance(1ms);
  EXPECT_FALSE(gateway->alive());
}

TEST_F(GatewayTest, CloseWhileDiallingEndsQuietlyForGood) {
  auto connecting = track(asDone(gateway->connect()));
  // Closing is not a failure: the waiting connect() returns without an error, no retry timer
  // remains, and later calls to wake() or connect() dial nothing.
  gateway->close();
  drainEvents();
  clock.advance(1500ms);  // connect() pauses even so
  EXPECT_TRUE(connecting->done);
  EXPECT_FALSE(connecting->error);
  EXPECT_EQ(clock.pendingTimers(), 0);
  gateway->wake();
  track(asDone(gateway->connect()));
  EXPECT_EQ(sockets.size(), 1);
}

TEST_F(GatewayTest, WakeWithoutConnectDoesNothing) {
  // Neither a wake nor a returning network may dial before someone has asked for a link.
  gateway->wake();
  gateway->networkChanged(true);
  EXPECT_TRUE(sockets.isEmpty());
}

// ------------------------------------------------------------ sending

TEST_F(GatewayTest, SendWithoutTargetFailsAtOnce) {
  auto sending = track(gateway->sendText(QStringLiteral("hi")));
  EXPECT_TRUE(sending->done);
  EXPECT_EQ(sending->message(), QStringLiteral("没有发送对象"));
  // The failed send took no identifier, since the next one still ends in 1. It did not dial
  // either.
  EXPECT_TRUE(gateway->nextId(QStringLiteral("m")).endsWith(QStringLiteral("-1")));
  EXPECT_TRUE(sockets.isEmpty());
}

TEST_F(GatewayTest, TextGoesOutAsAFrameAndComesBackAsTheSentRecord) {
  up();
  gateway->selfName = QStringLiteral("Ann");
  ImGateway::TextOptions options;
  // Both targets are set on purpose. The group wins: the record on the wire and the returned one
  // carry g1 and an empty recvID.
  options.recvUserID = QStringLiteral("u2");
  options.groupID = QStringLiteral("g1");
  options.quoteMsgID = QStringLiteral("q1");
  options.card = QStringLiteral("not an object");
  auto sending = track(gateway->sendText(QStringLiteral("hello"), options));
  const Json frame = lastSend();
  const QString id = QString::fromStdString(frame["msgIncr"].get<std::string>());
  EXPECT_TRUE(id.startsWith(QStringLiteral("m-")));
  EXPECT_EQ(frame["operationID"].get<std::string>().rfind("send-", 0), 0u);
  const TextMessage onWire = recordIn(frame);
  EXPECT_EQ(onWire.groupID, QStringLiteral("g1"));
  EXPECT_EQ(onWire.recvID, QString());
  EXPECT_EQ(onWire.text, QStringLiteral("hello"));
  EXPECT_EQ(onWire.senderName, QStringLiteral("Ann"));

  ack(id);
  // No drain is needed, because push() already runs the calls the acknowledgement posted.
  ASSERT_TRUE(sending->done);
  ASSERT_TRUE(sending->value) << sending->message().toStdString();
  const TextMessage& sent = *sending->value;
  EXPECT_EQ(sent.id, id);
  EXPECT_EQ(sent.sendID, QStringLiteral("u1"));
  EXPECT_EQ(sent.recvID, QString());
  EXPECT_EQ(sent.groupID, QStringLiteral("g1"));
  // An exact comparison works because the clock has not moved since the send.
  EXPECT_EQ(sent.sendTime, clock.nowMs());
  EXPECT_EQ(sent.quoteMsgID, QStringLiteral("q1"));
  // The card is returned as given, even though it is not JSON.
  EXPECT_EQ(sent.card, QStringLiteral("not an object"));
  EXPECT_EQ(sent.seq, 0);
}

TEST_F(GatewayTest, MediaRecordKeepsTheInputs) {
  up();
  ImGateway::MediaOptions options;
  options.recvUserID = QStringLiteral("u2");
  options.kind = QStringLiteral("video");
  options.name = QStringLiteral("clip.mov");
  options.url = QStringLiteral("http://x/clip.mov");
  // The spaces around the caption must come back in the returned record. The given clientMsgID
  // likewise has to appear on the wire in place of a generated one.
  options.caption = QStringLiteral("  look  ");
  options.seconds = 3;
  options.clientMsgID = QStringLiteral("m-given");
  auto sending = track(gateway->sendMedia(options));
  EXPECT_EQ(lastSend()["msgIncr"], "m-given");
  ack(QStringLiteral("m-given"), "0");
  ASSERT_TRUE(sending->value);
  EXPECT_EQ(sending->value->mediaName, QStringLiteral("clip.mov"));
  EXPECT_EQ(sending->value->mediaKind, QStringLiteral("video"));
  EXPECT_EQ(sending->value->text, QStringLiteral("  look  "));
  EXPECT_EQ(sending->value->recvID, QStringLiteral("u2"));
}

TEST_F(GatewayTest, AcknowledgementOutcomes) {
  up();
  struct Case {
    Json errCode;
    const char* errMsg;
    QString failure;
  };
  // Zero counts as success as a number, as text and as a fraction. A missing code, the null case,
  // is a failure with a general text. Code 1302 gets a text of its own, while the readable message
  // sent with 500 is passed on as it is.
  const Case cases[] = {
      {0, "", {}},
      {"0", "", {}},
      {0.0, "", {}},
      {nullptr, "", QStringLiteral("发送失败")},
      {1302, "BlockedByPeer", QStringLiteral("你已经被对方拉黑")},
      {500, "先成为好友才能发消息", QStringLiteral("先成为好友才能发消息")},
  };
  for (const Case& c : cases) {
    ImGateway::TextOptions options;
    options.recvUserID = QStringLiteral("u2");
    auto sending = track(gateway->sendText(QStringLiteral("x"), options));
    ack(QString::fromStdString(lastSend()["msgIncr"].get<std::string>()), c.errCode, c.errMsg);
    ASSERT_TRUE(sending->done) << c.errCode.dump();
    EXPECT_EQ(sending->message(), c.failure) << c.errCode.dump();
    EXPECT_EQ(sending->value.has_value(), c.failure.isEmpty());
  }
}

// A sign-out while a send is pending: the caller whose send the
// acknowledgement completes drops the gateway at once. The frame's handler
// has finished by then, so nothing reads the freed gateway (ASan).
QCoro::Task<void> sendThenDrop(std::unique_ptr<ImGateway>& gateway, ImGateway::TextOptions options, bool& dropped) {
  auto sent = co_await gateway->sendText(QStringLiteral("bye"), options);
  EXPECT_FALSE(sent.id.isEmpty());
  gateway.reset();
  dropped = true;
}

TEST_F(GatewayTest, TheCallerAnAcknowledgementResumesMayDropTheGateway) {
  up();
  ImGateway::TextOptions options;
  options.recvUserID = QStringLiteral("u2");
  bool dropped = false;
  auto sending = sendThenDrop(gateway, options, dropped);
  const QString id = QString::fromStdString(lastSend()["msgIncr"].get<std::string>());
  ack(id);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(gateway, nullptr);
}

TEST_F(GatewayTest, SendsLeaveOneAcknowledgementAtATime) {
  up();
  ImGateway::TextOptions options;
  options.recvUserID = QStringLiteral("u2");
  auto first = track(gateway->sendText(QStringLiteral("1"), options));
  auto second = track(gateway->sendText(QStringLiteral("2"), options));
  // The second send waits without touching the wire until the first is settled. A foreign
  // identifier settles nothing, and a failed acknowledgement frees the queue just as a good one
  // does.
  EXPECT_EQ(sendsOnWire(), 1);
  const QString firstId = QString::fromStdString(lastSend()["msgIncr"].get<std::string>());
  ack(QStringLiteral("someone-else"));
  EXPECT_FALSE(first->done);
  ack(firstId, 1, "ServerInternalError");
  EXPECT_TRUE(first->done && first->error);
  drainEvents();
  EXPECT_EQ(sendsOnWire(), 2);
  EXPECT_EQ(recordIn(lastSend()).text, QStringLiteral("2"));
  ack(QString::fromStdString(lastSend()["msgIncr"].get<std::string>()));
  drainEvents();
  EXPECT_TRUE(second->value);
}

TEST_F(GatewayTest, SilentAckChecksTheLinkAndResendsTheSameBytesOnTheNewOne) {
  up();
  ImGateway::TextOptions options;
  options.recvUserID = QStringLiteral("u2");
  auto sending = track(gateway->sendText(QStringLiteral("hi"), options));
  // Kept whole, so the comparison after the redial covers the identifier too. With the same
  // msgIncr, an acknowledgement of either copy would match this send.
  const QByteArray firstBytes = wire.sent.last();
  clock.advance(8000ms);  // no acknowledgement: health check
  EXPECT_TRUE(gateway->alive());
  clock.advance(3000ms);  // nothing at all came back: lost, and redialled at once
  EXPECT_FALSE(gateway->alive());
  ASSERT_EQ(sockets.size(), 2);
  last()->accept();
  drainEvents();
  EXPECT_EQ(wire.sent.last(), firstBytes);
  ack(QString::fromStdString(frameOf(firstBytes)["msgIncr"].get<std::string>()));
  ASSERT_TRUE(sending->done);
  EXPECT_TRUE(sending->value);
}

TEST_F(GatewayTest, SecondSilenceFailsWithTimeout) {
  up();
  ImGateway::TextOptions options;
  options.recvUserID = QStringLiteral("u2");
  auto sending = track(gateway->sendText(QStringLiteral("hi"), options));
  clock.advance(8000ms);
  last()->push({{"reqIdentifier", 1001}});  // the check hears something: the link stays
  // The answered check keeps the link, so after 8 + 3 s the message is sent again on the same
  // socket. Another 8 s without an acknowledgement ends it: two attempts and no third.
  clock.advance(3000ms);
  EXPECT_TRUE(gateway->alive());
  EXPECT_EQ(sendsOnWire(), 2);
  last()->push({{"reqIdentifier", 1001}});
  clock.advance(8000ms);
  ASSERT_TRUE(sending->done);
  EXPECT_EQ(sending->message(), QStringLiteral("发送超时"));
}

TEST_F(GatewayTest, SendWhileTheLinkNeverComesUpIsReportedNotDropped) {
  ImGateway::TextOptions options;
  options.recvUserID = QStringLiteral("u2");
  auto sending = track(gateway->sendText(QStringLiteral("hi"), options));
  EXPECT_EQ(sockets.size(), 1);  // the send wanted the link
  // The wait for a link is limited to 15 s in total, though the dial itself already times out at 8
  // s. Nothing reaches the wire, and the caller is told so.
  clock.advance(14999ms);
  EXPECT_FALSE(sending->done);
  clock.advance(1ms);
  ASSERT_TRUE(sending->done);
  EXPECT_EQ(sending->message(), QStringLiteral("还没有连上消息网关"));
  EXPECT_EQ(sendsOnWire(), 0);
}

TEST_F(GatewayTest, RefusedFrameLosesTheLink) {
  up();
  // The socket still looks open but takes no more bytes. The send fails at once with the text for
  // a missing link, without waiting for an acknowledgement that cannot come.
  last()->refuse = true;
  ImGateway::TextOptions options;
  options.recvUserID = QStringLiteral("u2");
  auto sending = track(gateway->sendText(QStringLiteral("hi"), options));
  ASSERT_TRUE(sending->done);
  EXPECT_EQ(sending->message(), QStringLiteral("还没有连上消息网关"));
  EXPECT_FALSE(gateway->alive());
}

TEST_F(GatewayTest, ClosingUnderAWaitingSendPassesAnotherError) {
  up();
  ImGateway::TextOptions options;
  options.recvUserID = QStringLiteral("u2");
  auto sending = track(gateway->sendText(QStringLiteral("hi"), options));
  // Two stages are covered: `sending` waits for its acknowledgement, `queued` for its turn.
  // close() has to end both, or their callers would wait for good.
  auto queued = track(gateway->sendText(QStringLiteral("next"), options));
  gateway->close();
  drainEvents();
  ASSERT_TRUE(sending->done && queued->done);
  EXPECT_THROW(std::rethrow_exception(sending->error), GatewayClosed);
  gateway.reset();
  drainEvents();
}

TEST_F(GatewayTest, DestroyedGatewayEndsItsSends) {
  up();
  ImGateway::TextOptions options;
  options.recvUserID = QStringLiteral("u2");
  auto sending = track(gateway->sendText(QStringLiteral("hi"), options));
  auto queued = track(gateway->sendText(QStringLiteral("next"), options));
  // No close() before this: destruction alone must end the waiting and the queued send, each with
  // an error.
  gateway.reset();
  drainEvents();
  EXPECT_TRUE(sending->done && sending->error);
  EXPECT_TRUE(queued->done && queued->error);
}

TEST_F(GatewayTest, SignalsSkipTheChainAndNeedALink) {
  // Without a link a signal is dropped quietly: it neither dials nor throws.
  gateway->sendSignal(QStringLiteral("u2"));
  EXPECT_TRUE(wire.sent.isEmpty());
  up();
  ImGateway::TextOptions options;
  options.recvUserID = QStringLiteral("u2");
  auto pending = track(gateway->sendText(QStringLiteral("queued"), options));
  // The text before it still awaits its acknowledgement and would hold back another text. The
  // signal must nevertheless be the last frame on the wire already.
  gateway->sendSignal(QStringLiteral("u2"), QString(), QStringLiteral("here"));
  const Json frame = frameOf(wire.sent.last());
  EXPECT_EQ(frame["operationID"].get<std::string>().rfind("type-", 0), 0u);
  EXPECT_EQ(frame["msgIncr"].get<std::string>().rfind("t-", 0), 0u);
  const TextMessage signal = recordIn(frame);
  EXPECT_EQ(signal.recvID, QStringLiteral("u2"));
  EXPECT_EQ(signal.serviceKind, QStringLiteral("presence"));
  EXPECT_EQ(signal.text, QStringLiteral("here"));
}

// ------------------------------------------------------------ streams

TEST_F(GatewayTest, PushYieldsMessagesThenRevokesThenNotices) {
  using codec_fixture::recordOf;
  up();
  QStringList order;
  QObject::connect(gateway.get(), &ImGateway::messages, gateway.get(),
                   [&](const TextMessage& m) { order << QStringLiteral("message ") + m.id; });
  QObject::connect(gateway.get(), &ImGateway::revoked, gateway.get(),
                   [&](const QString& id) { order << QStringLiteral("revoked ") + id; });
  QObject::connect(gateway.get(), &ImGateway::noticed, gateway.get(),
                   [&](qint64 type) { order << QStringLiteral("noticed %1").arg(type); });
  const QByteArray text = recordOf({"u2", "u1", "", "m-1", "Bo", 101, R"({"content":"hi"})", 5});
  const QByteArray revoke = recordOf({"u2", "u1", "", "m-9", "", 2101, "", 6});
  const QByteArray created = recordOf({"u7", "g1", "g1", "n-1", "", 1501, R"({"detail":"{}"})", 7});
  // The revoke lies between the two other records, so the expected order shows grouping by kind
  // rather than wire order. Three records give four events, as the 1501 record comes out both as a
  // message and as a notice.
  last()->pushRaw(pushFrame(codec_fixture::pushOf({{1, text}, {2, revoke}, {1, created}})));
  EXPECT_TRUE(order.isEmpty());  // delivered from the event loop
  drainEvents();
  EXPECT_EQ(order, (QStringList{"message m-1", "message n-1", "revoked m-9", "noticed 1501"}));
}

TEST_F(GatewayTest, BadPushesAndKicksLeaveTheLinkUp) {
  up();
  QSignalSpy messages(gateway.get(), &ImGateway::messages);
  QSignalSpy kicked(gateway.get(), &ImGateway::kicked);
  // One pointer serves the whole test because none of these frames may cost the link. The single
  // dial checked at the end confirms it.
  FakeSocket* socket = last();
  socket->push({{"reqIdentifier", 2001}, {"data", ""}});
  socket->push({{"reqIdentifier", 2001}, {"data", 12}});
  socket->push({{"reqIdentifier", 2001}});
  socket->push({{"reqIdentifier", 2001}, {"data", "%%not base64%%"}});
  // The length is passed explicitly. The key 0x0a is field 1 with wire type 2, and it announces 5
  // bytes where just one follows.
  socket->pushRaw(pushFrame(QByteArray("\x0a\x05\x0a", 3)));  // truncated protobuf
  socket->pushRaw(QByteArray(1 << 20, '{'));                  // large and not JSON
  // Announces a kick through the signal and nothing more; the gateway does not close its own link
  // over it.
  socket->push({{"reqIdentifier", 2002}});
  drainEvents();
  EXPECT_EQ(messages.size(), 0);
  EXPECT_EQ(kicked.size(), 1);
  EXPECT_TRUE(gateway->alive());
  EXPECT_EQ(sockets.size(), 1);
}

TEST_F(GatewayTest, NothingAfterCloseAndNothingFromOldSockets) {
  up();
  QSignalSpy messages(gateway.get(), &ImGateway::messages);
  QPointer<FakeSocket> old = last();
  const QByteArray push = pushFrame(
      codec_fixture::pushOf({{1, codec_fixture::recordOf({"u2", "u1", "", "m-1", "", 101, R"({"content":"a"})", 1})}}));
  // Past the pause of connect(), yet too short for an immediate redial, so the two timers that
  // follow the drop are the settle time and the back-off.
  clock.advance(3000ms);
  old->drop();
  clock.advance(std::chrono::milliseconds(clock.msToNextTimer()));
  clock.advance(std::chrono::milliseconds(clock.msToNextTimer()));
  ASSERT_EQ(sockets.size(), 2);
  last()->accept();
  // The gateway may have deleted the lost socket by now, and then the QPointer is null and there
  // is nothing left to push through.
  if (old) old->pushRaw(push);  // a late message of the lost socket
  drainEvents();
  EXPECT_EQ(messages.size(), 0);
  gateway->close();
  // The same payload on the current socket, after close(): it must not surface as a message
  // either.
  last()->pushRaw(push);
  drainEvents();
  EXPECT_EQ(messages.size(), 0);
}

}  // namespace

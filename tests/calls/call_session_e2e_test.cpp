// Call sessions end to end on the local service's gateway: A calls B, whose
// second device (another platform) sees it too, while C gets busy. The
// gateways run on their own fake clock driven in small steps; the call
// sessions share another that the test moves as the call goes.
#include <chrono>
#include <memory>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include "call_session_fixture.h"
#include "calls/call_ports.h"
#include "core/endpoints.h"
#include "local_service.h"
#include "social/social_api.h"
#include "../core/run_task.h"
#include "test_line.h"

using namespace call_fixture;

namespace {

// A websocket that dials as another platform of the same account.
class PlatformSocket final : public GatewaySocket {
 public:
  // Forwards the websocket's signals as the gateway socket's own, so the gateway sees no
  // difference from its usual socket.
  explicit PlatformSocket(int platformID) : platformID_(platformID) {
    QObject::connect(&socket_, &QWebSocket::connected, this, &GatewaySocket::ready);
    // The overload is picked by argument because `error` names both a signal and a getter in
    // QWebSocket.
    QObject::connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this](QAbstractSocket::SocketError) { emit failed(socket_.errorString()); });
    QObject::connect(&socket_, &QWebSocket::disconnected, this, &GatewaySocket::ended);
    QObject::connect(&socket_, &QWebSocket::binaryMessageReceived, this, &GatewaySocket::binaryReceived);
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, this, &GatewaySocket::textReceived);
  }
  void open(const QUrl& url) override {
    QUrl dial = url;
    QUrlQuery query(dial);
    // Adding an item does not replace one of the same name, so the old value is removed first. For
    // platform 2, a URL with platformID=5 is dialled with platformID=2 and keeps its other items.
    query.removeQueryItem(QStringLiteral("platformID"));
    query.addQueryItem(QStringLiteral("platformID"), QString::number(platformID_));
    dial.setQuery(query);
    socket_.open(dial);
  }
  bool sendBinary(const QByteArray& bytes) override {
    // False means that the bytes were not taken: either the socket is not connected, or Qt
    // accepted fewer bytes than were given.
    if (socket_.state() != QAbstractSocket::ConnectedState) return false;
    return socket_.sendBinaryMessage(bytes) == bytes.size();
  }
  void shut() override {
    // Disconnecting first keeps the close from reporting `ended` or `failed` to a gateway that
    // asked for it.
    QObject::disconnect(&socket_, nullptr, this, nullptr);
    socket_.close();
  }

 private:
  int platformID_;
  QWebSocket socket_;
};

// Records each signal a device sent, then sends it for real.
class RecordedLine final : public CallLine {
 public:
  RecordedLine(std::unique_ptr<CallLine> real, std::shared_ptr<Wire> wire)
      : real_(std::move(real)), wire_(std::move(wire)) {}
  QCoro::Task<void> send(QString to, QString text, QString clientMsgID) override {
    // The entry is a copy made before the strings are moved on, and it is written whether or not
    // the real send succeeds. `sent` therefore lists attempts, not deliveries.
    wire_->sent.append({to, text, clientMsgID});
    return real_->send(std::move(to), std::move(text), std::move(clientMsgID));
  }
  QString selfName() const override { return real_->selfName(); }
  QString selfFace() const override { return real_->selfFace(); }

 private:
  std::unique_ptr<CallLine> real_;
  std::shared_ptr<Wire> wire_;
};

// One signed-in device: its gateway, its call session, what it heard.
struct Device {
  Session session;
  // Declared before `calls`, so it is destroyed after it: the session's line is built on a
  // reference to this gateway.
  std::unique_ptr<ImGateway> gateway;
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  std::shared_ptr<HostLog> host = std::make_shared<HostLog>();
  std::shared_ptr<Stage> stage = std::make_shared<Stage>();
  std::unique_ptr<CallSession> calls;
  QList<TextMessage> heard;

  CallPhase phase() const { return calls->phase(); }
  // `sendID` names an account, not a device, so a signal from B and one from B2 look the same
  // here. Messages that do not parse as call signals are passed over.
  bool heardFrom(const QString& sendID, const QString& action) const {
    for (const TextMessage& m : heard) {
      const std::optional<CallSignal> s = CallSignal::tryParse(m);
      if (s && m.sendID == sendID && s->action == action) return true;
    }
    return false;
  }
};

class CallSessionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last check compares a record's text, so the language is fixed for the test and released
    // again in `TearDown`.
    l10n::qvApplyLang(l10n::QvLang::zh);
    ASSERT_NE(service.listen(0), 0);
    // Built after `listen`, because the service's port is chosen there.
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
  }
  void TearDown() override {
    for (Device* d : {&a, &b, &b2, &c}) {
      // The session goes before the gateway that its line refers to.
      d->calls.reset();
      d->gateway.reset();
    }
    test_support::drainEvents();
    // Both clocks jump an hour to run out pending timers, and events are drained before and after
    // so that the coroutines waiting on them can finish.
    links.advance(std::chrono::hours(1));
    calls.advance(std::chrono::hours(1));
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }

  localservice::Account account(const QString& name) {
    return service.state().createAccount(name + QStringLiteral("@example.com"), QStringLiteral("secret1"), name);
  }

  void signIn(Device& d, const localservice::Account& who, int platformID) {
    d.session = Session{who.userID, service.state().issueToken(who.userID, platformID, localservice::TokenInfo::Kind::Im),
                        QString(), who.email};
    ImGateway::Environment env;
    env.timers = &links;
    // Platform 5 keeps the gateway's default socket; for another number the socket has to rewrite
    // the platform in the URL, to agree with the token issued above.
    if (platformID != 5) env.sockets = [platformID] { return std::make_unique<PlatformSocket>(platformID); };
    d.gateway = std::make_unique<ImGateway>(d.session, endpoints, env);
    d.gateway->selfName = who.nickname;
    CallSession::Parts parts;
    // Signals really travel through the gateway and the service; only the host and the media are
    // fakes in these sessions.
    parts.line = std::make_unique<RecordedLine>(call_ports::gatewayLine(*d.gateway), d.wire);
    parts.host = std::make_unique<RecordingHost>(d.host);
    parts.media = std::make_unique<FakeMedia>(d.stage);
    parts.timers = &calls;
    parts.followApplication = false;
    d.calls = std::make_unique<CallSession>(d.session, std::move(parts));
    // Devices are members of the fixture, so their address holds for as long as the connection.
    // The gateway is the context object too, so the connection ends with it.
    Device* device = &d;
    QObject::connect(d.gateway.get(), &ImGateway::messages, d.gateway.get(), [device](const TextMessage& m) {
      device->heard << m;
      // Everything is kept in `heard`, but only call messages reach the session. The name given is
      // always "Peer", which is what the test finds in the host's log.
      if (m.serviceKind == QLatin1String("call")) device->calls->handleMessage(m, QString(), QStringLiteral("Peer"));
    });
    // The connect is started but not awaited. If it fails, `ignore` swallows the exception and the
    // failure shows as `alive` not turning true before the deadline.
    ignore(d.gateway->connect());
    ASSERT_TRUE(drive([&d] { return d.gateway->alive(); }));
  }

  static QCoro::Task<void> ignore(QCoro::Task<void> task) {
    try {
      co_await std::move(task);
    } catch (...) {
    }
  }

  // Runs the event loop and moves the gateways' clock until `done`.
  bool drive(const std::function<bool()>& done, int realMs = 20000) {
    // Two times run here: the deadline is in real milliseconds, while each turn moves the gateways
    // by 20 ms of fake time, so 50 turns make one gateway second.
    QDeadlineTimer deadline(realMs);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
      links.advance(std::chrono::milliseconds(20));
    }
    return true;
  }

  localservice::LocalService service;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  FakeClock links;
  // Kept apart from `links` so that the turns taken by `drive` add nothing to a call's length.
  FakeClock calls;
  Device a, b, b2, c;
};

TEST_F(CallSessionE2E, ACallRingsEveryDeviceIsAnsweredOnOneAndEndsWithOneRecord) {
  const localservice::Account ann = account(QStringLiteral("ann"));
  const localservice::Account bob = account(QStringLiteral("bob"));
  const localservice::Account cat = account(QStringLiteral("cat"));
  signIn(a, ann, 5);
  signIn(b, bob, 5);
  // B's second device signs in as platform 2, so the account has two connections of different
  // platforms at once.
  signIn(b2, bob, 2);
  signIn(c, cat, 5);

  // A calls B: both of B's devices ring, and A hears them ringing.
  a.calls->invite(QStringLiteral("voice"), QString(), bob.userID, QStringLiteral("bob"));
  // `peerRinging` on A needs a signal to come back from B, so this wait covers the way there and
  // the way back.
  ASSERT_TRUE(drive([&] {
    return b.phase() == CallPhase::incoming && b2.phase() == CallPhase::incoming && a.calls->fields().peerRinging;
  }));
  // Copied now, to show later that C's attempt did not replace the running call.
  const QString callID = a.calls->fields().callID;
  EXPECT_TRUE(a.heardFrom(ann.userID, QStringLiteral("invite"))) << "the sender hears its own signal back";
  EXPECT_TRUE(b2.host->calls.contains("incoming " + callID + " Peer"));

  // B answers: B2 shows the call away with a clock, A goes live.
  b.calls->accept();
  // Only one of B's devices goes live; the other learns of the answer from the accept signal and
  // moves to `away`.
  ASSERT_TRUE(drive([&] {
    return a.phase() == CallPhase::live && b.phase() == CallPhase::live && b2.phase() == CallPhase::away;
  }));
  EXPECT_TRUE(b2.calls->fields().connectedAt.has_value());
  EXPECT_TRUE(b2.calls->fields().minimized);
  EXPECT_TRUE(b2.host->calls.contains(QStringLiteral("ended"))) << "B2 stopped ringing";
  EXPECT_TRUE(b.heardFrom(bob.userID, QStringLiteral("accept")) && b2.heardFrom(bob.userID, QStringLiteral("accept")))
      << "each of the sender's connections hears the accept, the sending one included";

  // C calls B: both of B's devices answer busy; the running call goes on.
  c.calls->invite(QStringLiteral("voice"), QString(), bob.userID, QStringLiteral("bob"));
  // C was idle before it called, so its phase alone would prove nothing. The busy signals sent by
  // both of B's devices show that the invite arrived.
  ASSERT_TRUE(drive([&] {
    return c.phase() == CallPhase::idle && b.wire->actions().contains("busy") && b2.wire->actions().contains("busy");
  }));
  EXPECT_TRUE(c.heardFrom(bob.userID, QStringLiteral("busy")));
  EXPECT_EQ(b.calls->fields().callID, callID);
  EXPECT_EQ(b2.calls->fields().callID, callID);
  EXPECT_EQ(a.phase(), CallPhase::live);

  // A hangs up at 65 s: every device is idle.
  calls.advance(std::chrono::seconds(65));
  a.calls->hangup();
  ASSERT_TRUE(drive([&] {
    return a.phase() == CallPhase::idle && b.phase() == CallPhase::idle && b2.phase() == CallPhase::idle;
  }));
  ASSERT_FALSE(a.wire->sent.isEmpty());
  EXPECT_EQ(a.wire->sent.last().signal().seconds, 65);

  // The conversation's history shows the call as one record.
  SocialApi api(test_line::real(endpoints), a.session);
  // Read back from the service rather than from what the devices heard, so it shows what was
  // stored.
  const ChatHistory history = runTask(api.recentMessages());
  QList<TextMessage> thread;
  for (const TextMessage& m : history.messages) {
    // Both directions belong to the conversation; the test also leaves out C's call to B, which is
    // in the history but has another sender or receiver.
    const bool pair = (m.sendID == ann.userID && m.recvID == bob.userID) ||
                      (m.sendID == bob.userID && m.recvID == ann.userID);
    if (pair) thread << m;
  }
  QStringList rows;
  for (const TextMessage& m : thread) {
    // The call left several signals in the thread. Hidden and redundant ones are dropped as a
    // conversation would drop them, which leaves one row.
    if (call_signal::isHiddenCall(m) || call_signal::isRedundantCall(m, thread)) continue;
    const std::optional<CallSignal> s = CallSignal::tryParse(m);
    rows << (s ? s->line() : m.text);
  }
  // 65 seconds are shown as 1:05, one minute and a remainder of five padded to two digits.
  EXPECT_EQ(rows, QStringList({QStringLiteral("通话结束  通话时间 1:05")}));
}

}  // namespace

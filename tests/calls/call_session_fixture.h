#pragma once
// A call session over recording stand-ins: the gateway's line, the host's
// call channel and the media room, all on a fake clock.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>
#include <QTimer>

#include "calls/call_session.h"
#include "core/call_signal.h"
#include "core/im_gateway.h"
#include "core/shared_task.h"
#include "kit/l10n.h"
#include "test_support.h"

namespace call_fixture {

using namespace std::chrono_literals;

// A wait a test ends by hand.
struct Hold {
  std::shared_ptr<async_detail::Outcome<void>> outcome = std::make_shared<async_detail::Outcome<void>>();
  void release() { outcome->succeed(); }
  void fail() { outcome->fail(std::make_exception_ptr(GatewayException(QStringLiteral("held and failed")))); }
  QCoro::Task<void> wait() const { return async_detail::awaitOutcome<void, true>(outcome); }
};

struct Sent {
  QString to;
  QString text;
  QString id;
  CallSignal signal() const { return CallSignal::decode(text).value_or(CallSignal{}); }
};

// What went out on the gateway; sends of the actions named fail or wait.
struct Wire {
  QList<Sent> sent;
  QSet<QString> failing;
  QSet<QString> holding;
  std::vector<Hold> held;
  QString name = QStringLiteral("Me Myself");
  QString face = QStringLiteral("https://faces.example/me.png");

  QStringList actions() const {
    QStringList out;
    for (const Sent& s : sent) out << s.signal().action;
    return out;
  }
};

class FakeLine final : public CallLine {
 public:
  explicit FakeLine(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  QCoro::Task<void> send(QString to, QString text, QString clientMsgID) override {
    std::shared_ptr<Wire> wire = wire_;
    wire->sent.append({to, text, clientMsgID});
    const QString action = CallSignal::decode(text).value_or(CallSignal{}).action;
    if (wire->holding.contains(action)) {
      Hold hold;
      wire->held.push_back(hold);
      co_await hold.wait();
    }
    if (wire->failing.contains(action)) throw GatewayException(QStringLiteral("offline"));
  }
  QString selfName() const override { return wire_->name; }
  QString selfFace() const override { return wire_->face; }

 private:
  std::shared_ptr<Wire> wire_;
};

// The host's calls as words ("ringStart out", "keepAwake 1") and the ring
// pushes.
struct HostLog {
  QStringList calls;
  QList<call_api::Ring> rings;
  bool grantMedia = true;
  call_native::MediaStatus status;

  QStringList ringActions() const {
    QStringList out;
    for (const call_api::Ring& r : rings) out << r.action;
    return out;
  }
  int count(const QString& call) const { return static_cast<int>(calls.count(call)); }
};

class RecordingHost final : public CallHost {
 public:
  explicit RecordingHost(std::shared_ptr<HostLog> log) : log_(std::move(log)) {}
  void keepAwake(bool on) override { note(QStringLiteral("keepAwake ") + (on ? "1" : "0")); }
  void ended() override { note(QStringLiteral("ended")); }
  void connected() override { note(QStringLiteral("connected")); }
  void playCue(const QString& name) override { note(QStringLiteral("playCue ") + name); }
  void setProximity(bool on) override { note(QStringLiteral("setProximity ") + (on ? "1" : "0")); }
  void setSpeaker(bool on) override { note(QStringLiteral("setSpeaker ") + (on ? "1" : "0")); }
  void ringStart(bool outgoing) override { note(QStringLiteral("ringStart ") + (outgoing ? "out" : "in")); }
  void ringStop() override { note(QStringLiteral("ringStop")); }
  void showOutgoing(const QString& callID, const QString&, const QString& name, bool) override {
    note(QStringLiteral("outgoing ") + callID + " " + name);
  }
  void showIncoming(const QString& callID, const QString&, const QString& name, bool) override {
    note(QStringLiteral("incoming ") + callID + " " + name);
  }
  QCoro::Task<bool> requestMedia(bool video) override {
    std::shared_ptr<HostLog> log = log_;
    log->calls << QStringLiteral("requestMedia ") + (video ? "1" : "0");
    co_return log->grantMedia;
  }
  QCoro::Task<call_native::MediaStatus> mediaStatus() override {
    std::shared_ptr<HostLog> log = log_;
    log->calls << QStringLiteral("mediaStatus");
    co_return log->status;
  }
  void keepAlive() override { note(QStringLiteral("keepAlive")); }
  void ring(const call_api::Ring& ring) override { log_->rings << ring; }

 private:
  void note(const QString& word) { log_->calls << word; }
  std::shared_ptr<HostLog> log_;
};

// The media room: joins at once, fails, or waits; its rooms leave at once
// or wait.
struct Stage {
  enum class Join { at_once, fails, holds } join = Join::at_once;
  bool holdLeave = false;
  QStringList log;
  std::vector<Hold> joins;
  std::vector<Hold> leaves;
};

class FakeRoom final : public CallRoom {
 public:
  explicit FakeRoom(std::shared_ptr<Stage> stage) : stage_(std::move(stage)) {}
  void setMic(bool on) override { stage_->log << QStringLiteral("mic ") + (on ? "1" : "0"); }
  QCoro::Task<void> leave() override {
    std::shared_ptr<Stage> stage = stage_;
    stage->log << QStringLiteral("leave");
    if (stage->holdLeave) {
      Hold hold;
      stage->leaves.push_back(hold);
      co_await hold.wait();
    }
  }

 private:
  std::shared_ptr<Stage> stage_;
};

class FakeMedia final : public CallMedia {
 public:
  explicit FakeMedia(std::shared_ptr<Stage> stage) : stage_(std::move(stage)) {}
  QCoro::Task<std::unique_ptr<CallRoom>> join(CallJoin join) override {
    std::shared_ptr<Stage> stage = stage_;
    stage->log << QStringLiteral("join ") + join.room;
    if (stage->join == Stage::Join::holds) {
      Hold hold;
      stage->joins.push_back(hold);
      co_await hold.wait();
    }
    if (stage->join == Stage::Join::fails) throw std::runtime_error("no room");
    co_return std::make_unique<FakeRoom>(stage);
  }
  void startPreview() override { stage_->log << QStringLiteral("preview on"); }
  void stopPreview() override { stage_->log << QStringLiteral("preview off"); }

 private:
  std::shared_ptr<Stage> stage_;
};

inline TextMessage messageOf(const CallSignal& signal, const QString& sendID) {
  TextMessage m;
  m.id = QStringLiteral("call-") + signal.action + "-" + signal.callID + "-" + sendID;
  m.sendID = sendID;
  m.recvID = signal.to;
  m.serviceKind = QStringLiteral("call");
  m.text = signal.encode();
  return m;
}

class CallSessionTest : public ::testing::Test {
 public:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    session = make(QStringLiteral("me"));
  }
  void TearDown() override {
    session.reset();
    settle();
    clock.advance(std::chrono::hours(1));
    settle();
    l10n::qvApplyLang(std::nullopt);
  }

  std::unique_ptr<CallSession> make(const QString& userID) {
    CallSession::Parts parts;
    parts.line = std::make_unique<FakeLine>(wire);
    parts.host = std::make_unique<RecordingHost>(host);
    parts.media = std::make_unique<FakeMedia>(stage);
    parts.timers = &clock;
    parts.followApplication = false;
    return std::make_unique<CallSession>(Session{userID, QStringLiteral("tok"), QString(), QString()},
                                         std::move(parts));
  }

  // Lets every settled wait resume.
  void settle() { test_support::drainEvents(); }

  static CallSignal signal(const QString& action, const QString& callID, const QString& from, const QString& to,
                           const QString& caller = QString(), qint64 seconds = 0) {
    CallSignal s;
    s.action = action;
    s.callID = callID;
    s.room = callID;
    s.from = from;
    s.to = to;
    s.caller = caller;
    s.seconds = seconds;
    return s;
  }
  // A signal from bob to me, sent by bob.
  void fromBob(const QString& action, const QString& callID = QStringLiteral("call-bob-me-1")) {
    session->handleMessage(messageOf(signal(action, callID, QStringLiteral("bob"), QStringLiteral("me")),
                                     QStringLiteral("bob")),
                           QStringLiteral("https://faces.example/bob.png"), QStringLiteral("Bob"));
    settle();
  }
  // A signal of one of my other devices about a call with bob.
  void fromMyDevice(const QString& action, const QString& callID = QStringLiteral("call-bob-me-1"),
                    const QString& caller = QStringLiteral("me")) {
    session->handleMessage(
        messageOf(signal(action, callID, QStringLiteral("me"), QStringLiteral("bob"), caller), QStringLiteral("me")),
        QStringLiteral("https://faces.example/bob.png"), QStringLiteral("Bob"));
    settle();
  }
  void placeToBob(const QString& kind = QStringLiteral("voice")) {
    session->invite(kind, QStringLiteral("https://faces.example/bob.png"), QStringLiteral("bob"),
                    QStringLiteral("Bob"));
    settle();
  }
  // A call from bob, answered here and live.
  void liveWithBob() {
    fromBob(QStringLiteral("invite"));
    session->accept();
    settle();
  }

  const CallFields& f() const { return session->fields(); }
  QString me() const { return session->me(); }
  void forget() {
    wire->sent.clear();
    host->calls.clear();
    host->rings.clear();
    stage->log.clear();
  }

  FakeClock clock;
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  std::shared_ptr<HostLog> host = std::make_shared<HostLog>();
  std::shared_ptr<Stage> stage = std::make_shared<Stage>();
  std::unique_ptr<CallSession> session;
};

}  // namespace call_fixture

/*
 * Runs a `CallSession` over fakes of its line, host and media that write each request into shared
 * records and take their outcome from flags in the same records. A test sets flags in `Wire`,
 * `HostLog` or `Stage`, drives the session with a call or an incoming message, and reads the
 * records afterwards. Steps told to hold wait on a `Hold` until the test releases or fails it and
 * then lets events run with `settle`. The session owns the fakes while the fixture shares the
 * records, so these outlive both the session and its rooms.
 */
#pragma once
// A call session over recording stand-ins: the gateway's line, the host's
// call channel and the media room, all on a fake clock.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>
#include <QPointer>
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
  // Shared by all copies of a `Hold`, so the copy a test finds in a list ends the wait of the copy
  // inside the coroutine.
  std::shared_ptr<async_detail::Outcome<void>> outcome = std::make_shared<async_detail::Outcome<void>>();
  void release() { outcome->succeed(); }
  // The waiting coroutine resumes with this exception instead of going on.
  void fail() { outcome->fail(std::make_exception_ptr(GatewayException(QStringLiteral("held and failed")))); }
  QCoro::Task<void> wait() const { return async_detail::awaitOutcome<void, true>(outcome); }
};

struct Sent {
  QString to;
  QString text;
  QString id;
  // Text that does not decode gives an empty signal, so its action is an empty string rather than
  // an error.
  CallSignal signal() const { return CallSignal::decode(text).value_or(CallSignal{}); }
};

// What went out on the gateway; sends of the actions named fail or wait.
struct Wire {
  QList<Sent> sent;
  // Both sets hold action names such as "invite". An action in both waits first and fails once it
  // is released.
  QSet<QString> failing;
  QSet<QString> holding;
  // One entry per held send, in the order they were sent.
  std::vector<Hold> held;
  QString name = QStringLiteral("Me Myself");
  QString face = QStringLiteral("https://faces.example/me.png");

  // Actions come in sending order with repeats kept, and include sends that failed or are still
  // waiting.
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
    // The coroutine keeps its own reference, since the session, and this line with it, may be
    // destroyed while the send is held.
    std::shared_ptr<Wire> wire = wire_;
    // Recorded before any wait or failure, so a test sees the attempt in either case.
    wire->sent.append({to, text, clientMsgID});
    const QString action = CallSignal::decode(text).value_or(CallSignal{}).action;
    if (wire->holding.contains(action)) {
      Hold hold;
      wire->held.push_back(hold);
      co_await hold.wait();
    }
    // Looked up after the wait, so a test can still decide the outcome while the send is held.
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
  // The answer to `requestMedia`. It does not change `status`; a test that wants the permissions
  // to change sets `afterRequest`.
  bool grantMedia = true;
  call_native::MediaStatus status{true, QStringLiteral("granted"), QStringLiteral("granted")};
  // What `mediaStatus` answers once `requestMedia` was asked, when set.
  std::optional<call_native::MediaStatus> afterRequest;
  int requests = 0;
  QList<QPair<QString, QString>> alerts;

  QStringList ringActions() const {
    QStringList out;
    for (const call_api::Ring& r : rings) out << r.action;
    return out;
  }
  // Counts whole entries: "ringStart out" is found by that full text, not by "ringStart".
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
  // Only the call and the name are logged; the other two arguments do not show in the record.
  void showOutgoing(const QString& callID, const QString&, const QString& name, bool) override {
    note(QStringLiteral("outgoing ") + callID + " " + name);
  }
  void showIncoming(const QString& callID, const QString&, const QString& name, bool) override {
    note(QStringLiteral("incoming ") + callID + " " + name);
  }
  QCoro::Task<bool> requestMedia(bool video) override {
    std::shared_ptr<HostLog> log = log_;
    log->calls << QStringLiteral("requestMedia ") + (video ? "1" : "0");
    // Counted even when the request is refused, because it is the asking that switches
    // `mediaStatus` to `afterRequest`.
    ++log->requests;
    co_return log->grantMedia;
  }
  QCoro::Task<call_native::MediaStatus> mediaStatus() override {
    std::shared_ptr<HostLog> log = log_;
    log->calls << QStringLiteral("mediaStatus");
    // A copy: QCoro moves from an lvalue handed to co_return.
    call_native::MediaStatus answer = log->requests > 0 && log->afterRequest ? *log->afterRequest : log->status;
    co_return answer;
  }
  void openSettings(const QString& pane) override { note(QStringLiteral("openSettings ") + pane); }
  // Alerts and ring pushes have lists of their own, so they do not appear among `calls` and their
  // order relative to those is not kept.
  void alert(const QString& title, const QString& body) override { log_->alerts.append({title, body}); }
  void keepAlive() override { note(QStringLiteral("keepAlive")); }
  void ring(const call_api::Ring& ring) override { log_->rings << ring; }

 private:
  void note(const QString& word) { log_->calls << word; }
  std::shared_ptr<HostLog> log_;
};

class FakeRoom;

// The media side: tickets, rooms that connect at once, fail or wait, and
// cameras. What each step did goes to `log` ("join <room>", "leave",
// "mic 1", "camera 1", "preview on", "preview off", ...).
struct Stage {
  // By default each step succeeds at once, so a test sets only the step it wants to fail or hold.
  enum class Join { at_once, fails, holds } join = Join::at_once;
  enum class Ticket { at_once, fails, holds } ticket = Ticket::at_once;
  bool holdLeave = false;
  // A connect that ends with the room disconnected all the same.
  bool endsDisconnected = false;
  bool cameraFails = false;    // opening a camera, preview or room's
  bool holdCamera = false;     // a preview's camera opens once released
  bool switchFails = false;    // a camera's switch to another device
  bool positionFails = false;  // a camera's switch of position
  bool mainland = false;
  QStringList log;
  // One list for each kind of wait, each in the order the waits began, so a test can end them in
  // another order.
  std::vector<Hold> joins;
  std::vector<Hold> leaves;
  std::vector<Hold> tickets;
  std::vector<Hold> cameras;
  // Who is in each room when its connect ends.
  QList<room::Participant> remotes;
  // Copied into a room when its connect ends, like `remotes`. Changes made here later do not reach
  // a room already connected; use `FakeRoom::local` and `remote` for those.
  room::Quality localQuality = room::Quality::Unknown;
  QList<room::VideoInput> inputs;
  struct Connect {
    QString url;
    QString token;
    room::ConnectOptions options;
    room::InitialTracks tracks;
  };
  QList<Connect> connects;
  // Rooms alive now, the newest last.
  QList<FakeRoom*> rooms;
  // Counts rooms ever made and does not fall when one is destroyed, unlike the length of `rooms`.
  int roomsMade = 0;

  // Null when no room is alive. The pointer is not owned and ends with the room.
  FakeRoom* room() const { return rooms.isEmpty() ? nullptr : rooms.last(); }
};

class FakeCamera final : public room::LocalCameraTrack {
 public:
  FakeCamera(std::shared_ptr<Stage> stage, room::CaptureSettings settings)
      : stage_(std::move(stage)), settings_(std::move(settings)) {}
  QImage latestFrame() const override { return {}; }
  room::CaptureSettings settings() const override { return settings_; }
  QCoro::Task<void> stop() override {
    // This track also serves as a room's camera after `setCameraEnabled`, so the entry does not by
    // itself prove that a preview was the one stopped.
    stage_->log << QStringLiteral("preview off");
    co_return;
  }
  QCoro::Task<void> switchDevice(QString deviceId) override {
    stage_->log << QStringLiteral("switch ") + deviceId;
    // The attempt is already logged, and the throw comes before the settings change, so a failed
    // switch leaves the old device in place. `setPosition` keeps the same order.
    if (stage_->switchFails) throw room::RoomError("no such camera");
    settings_.deviceId = deviceId;
    co_return;
  }
  QCoro::Task<void> setPosition(room::CameraPosition position) override {
    const bool front = position == room::CameraPosition::Front;
    stage_->log << QStringLiteral("position ") + (front ? "front" : "back");
    if (stage_->positionFails) throw room::RoomError("no camera on that side");
    settings_.position = position;
    co_return;
  }

 private:
  std::shared_ptr<Stage> stage_;
  room::CaptureSettings settings_;
};

// A room whose state the test sets and whose events it sends.
class FakeRoom final : public room::RoomClient {
 public:
  explicit FakeRoom(std::shared_ptr<Stage> stage) : stage_(std::move(stage)) {
    // The raw pointer lets a test reach a room that the session owns; the destructor takes it out
    // again so that `rooms` holds live rooms only.
    stage_->rooms << this;
    ++stage_->roomsMade;
  }
  ~FakeRoom() override { stage_->rooms.removeAll(this); }

  QCoro::Task<void> connect(QString url, QString token, room::ConnectOptions options,
                            room::InitialTracks tracks) override {
    // The session may drop the room while its connect is held. The stage is therefore kept by the
    // coroutine itself, and the guarded pointer tells whether the members may still be touched.
    std::shared_ptr<Stage> stage = stage_;
    QPointer<FakeRoom> self(this);
    // Recorded before the outcome is known, so connects that fail or never finish are listed too.
    stage->connects.append({url, token, options, tracks});
    state_ = room::ConnectionState::Connecting;
    if (stage->join == Stage::Join::holds) {
      Hold hold;
      stage->joins.push_back(hold);
      co_await hold.wait();
      // Leaves before `state_` or any other member of the destroyed room is used.
      if (!self) throw room::RoomError("the room was disposed");
    }
    // `join` is read again after a hold, so a test can hold a connect, set `fails` and then
    // release it to make it fail late.
    if (stage->join == Stage::Join::fails) {
      state_ = room::ConnectionState::Disconnected;
      throw room::RoomError("no room");
    }
    // With `endsDisconnected` the connect returns normally and yet leaves the room disconnected, a
    // case a caller notices only by reading the state.
    state_ = stage->endsDisconnected ? room::ConnectionState::Disconnected : room::ConnectionState::Connected;
    local_.sid = QStringLiteral("PA_local");
    local_.identity = QStringLiteral("me");
    local_.quality = stage->localQuality;
    remotes_ = stage->remotes;
    // A track is published only if it was both asked for and enabled; a microphone that starts
    // muted leaves no publication here.
    if (tracks.microphone && tracks.microphoneEnabled) local_.publications << publication("TR_mic", false);
    if (tracks.camera && tracks.cameraEnabled) {
      room::Publication camera = publication("TR_cam", true);
      // The camera handed in is published as it is, so a preview's track carries on as the room's.
      camera.track = tracks.cameraTrack;
      local_.publications << camera;
    }
  }
  room::ConnectionState connectionState() const override { return state_; }
  const room::Participant& localParticipant() const override { return local_; }
  QList<room::Participant> remoteParticipants() const override { return remotes_; }
  std::optional<room::Participant> remoteParticipant(const QString& sid) const override {
    for (const room::Participant& p : remotes_) {
      if (p.sid == sid) return p;
    }
    return std::nullopt;
  }
  QCoro::Task<void> setMicrophoneEnabled(bool on) override {
    // Only logged: the publications stay as they were, and a test that needs the change sets it
    // through `local`.
    stage_->log << QStringLiteral("mic ") + (on ? "1" : "0");
    co_return;
  }
  QCoro::Task<void> setCameraEnabled(bool on, room::CaptureSettings settings) override {
    std::shared_ptr<Stage> stage = stage_;
    stage->log << QStringLiteral("camera ") + (on ? "1" : "0");
    // Failing affects only switching on, and it comes before the publications are touched, so the
    // earlier camera state remains.
    if (on && stage->cameraFails) throw room::RoomError("the camera did not open");
    // The old video publication goes first, so the participant has at most one. Switching off then
    // adds a muted one without a track instead of leaving none.
    local_.publications.removeIf([](const room::Publication& p) { return p.kind == room::TrackKind::Video; });
    room::Publication camera = publication("TR_cam", true);
    camera.muted = !on;
    if (on) camera.track = std::make_shared<FakeCamera>(stage, settings);
    local_.publications << camera;
    co_return;
  }
  QCoro::Task<void> setAttributes(QHash<QString, QString> attributes) override {
    QStringList pairs;
    // A QHash has no fixed order, so the two keys are written in a set order to give a stable log
    // line. A key not given shows as empty, as in "attributes qv_mic=1 qv_cam=".
    for (const QString& key : {QStringLiteral("qv_mic"), QStringLiteral("qv_cam")}) {
      pairs << key + "=" + attributes.value(key);
    }
    stage_->log << QStringLiteral("attributes ") + pairs.join(' ');
    // Replaces the whole set; attributes from an earlier call are not merged in.
    local_.attributes = attributes;
    co_return;
  }
  void subscribe(const QString&, const QString& trackSid, bool on) override {
    // Only logged; the remote's publication keeps its `subscribed` value.
    stage_->log << QStringLiteral("subscribe ") + trackSid + (on ? " 1" : " 0");
  }
  QList<room::VideoInput> videoInputs() const override { return stage_->inputs; }
  QCoro::Task<void> disconnect() override {
    std::shared_ptr<Stage> stage = stage_;
    QPointer<FakeRoom> self(this);
    // Logged before the possible wait, so a test can see that leaving has begun while it is still
    // held.
    stage->log << QStringLiteral("leave");
    if (stage->holdLeave) {
      Hold hold;
      stage->leaves.push_back(hold);
      co_await hold.wait();
    }
    // The room may have been destroyed during the wait, and then there is no state left to set.
    if (self) state_ = room::ConnectionState::Disconnected;
  }

  // What the test changes of the room, each followed by the room's event.
  room::Participant& remote(const QString& sid) {
    // Returns the participant with this sid or adds a new one. The reference points into the list,
    // so it must not be kept across another call that adds or removes a remote.
    for (room::Participant& p : remotes_) {
      if (p.sid == sid) return p;
    }
    remotes_.append(room::Participant{});
    remotes_.last().sid = sid;
    return remotes_.last();
  }
  void removeRemote(const QString& sid) {
    remotes_.removeIf([&](const room::Participant& p) { return p.sid == sid; });
  }
  room::Participant& local() { return local_; }

 private:
  static room::Publication publication(const char* sid, bool video) {
    room::Publication p;
    p.sid = QString::fromLatin1(sid);
    p.kind = video ? room::TrackKind::Video : room::TrackKind::Audio;
    p.source = video ? room::TrackSource::Camera : room::TrackSource::Microphone;
    p.subscribed = true;
    return p;
  }

  std::shared_ptr<Stage> stage_;
  // Disconnected until `connect` is called, and again after a failed connect or a `disconnect`.
  room::ConnectionState state_ = room::ConnectionState::Disconnected;
  room::Participant local_;
  QList<room::Participant> remotes_;
};

class FakeCameras final : public room::Cameras {
 public:
  explicit FakeCameras(std::shared_ptr<Stage> stage) : stage_(std::move(stage)) {}
  QList<room::VideoInput> videoInputs() const override { return stage_->inputs; }
  QCoro::Task<std::shared_ptr<room::LocalCameraTrack>> createCameraTrack(room::CaptureSettings settings) override {
    std::shared_ptr<Stage> stage = stage_;
    // Logged before the camera is known to open, so "preview on" marks the attempt even when
    // `cameraFails` makes it throw.
    stage->log << QStringLiteral("preview on");
    if (stage->holdCamera) {
      Hold hold;
      stage->cameras.push_back(hold);
      co_await hold.wait();
    }
    // Checked after the hold, so a test can let a waiting camera fail late.
    if (stage->cameraFails) throw room::RoomError("the camera did not open");
    co_return std::make_shared<FakeCamera>(stage, settings);
  }

 private:
  std::shared_ptr<Stage> stage_;
};

class FakeMedia final : public CallMedia {
 public:
  // `stage_` is copied and only `cameras_` takes the moved pointer. This relies on `stage_` being
  // declared first, since members are initialised in that order.
  explicit FakeMedia(std::shared_ptr<Stage> stage) : stage_(stage), cameras_(std::move(stage)) {}
  QCoro::Task<CallTicket> ticket(QString, QString room) override {
    std::shared_ptr<Stage> stage = stage_;
    // "join" marks the request for a ticket, not the room's connect, so it is logged even when no
    // room is made afterwards.
    stage->log << QStringLiteral("join ") + room;
    if (stage->ticket == Stage::Ticket::holds) {
      Hold hold;
      stage->tickets.push_back(hold);
      co_await hold.wait();
    }
    if (stage->ticket == Stage::Ticket::fails) {
      throw ChatApiException(QStringLiteral("通话服务没有返回凭证"), 0, QString());
    }
    // The room's name goes into the token: room call-bob-me-1 gives ticket-call-bob-me-1, so a
    // test can match a connect to its ticket.
    co_return CallTicket{QStringLiteral("wss://rooms.example"), QStringLiteral("ticket-") + room};
  }
  std::unique_ptr<room::RoomClient> createRoom() override { return std::make_unique<FakeRoom>(stage_); }
  room::Cameras& cameras() override { return cameras_; }
  bool mainland() const override { return stage_->mainland; }

 private:
  std::shared_ptr<Stage> stage_;
  FakeCameras cameras_;
};

inline TextMessage messageOf(const CallSignal& signal, const QString& sendID) {
  TextMessage m;
  // The ID is built from action, call and sender, so the same signal sent twice has the same ID.
  // Bob's invite to call-bob-me-1 becomes call-invite-call-bob-me-1-bob.
  m.id = QStringLiteral("call-") + signal.action + "-" + signal.callID + "-" + sendID;
  m.sendID = sendID;
  // The receiver comes from the signal, while the sender is passed separately and may differ from
  // the signal's `from`.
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
    // Destroying the session first lets its coroutines find it gone when they resume. The hour
    // then runs out its timers, and the second `settle` finishes what those wake.
    session.reset();
    settle();
    clock.advance(std::chrono::hours(1));
    settle();
    l10n::qvApplyLang(std::nullopt);
  }

  std::unique_ptr<CallSession> make(const QString& userID) {
    CallSession::Parts parts;
    // A second session made this way shares the line's record, the host's log, the stage and the
    // clock with the first, so their entries mix.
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
    // The room has the call's own ID, so a ticket's log entry names the call as well.
    s.room = callID;
    s.from = from;
    s.to = to;
    s.caller = caller;
    s.seconds = seconds;
    return s;
  }
  // A signal from bob to me, sent by bob.
  void fromBob(const QString& action, const QString& callID = QStringLiteral("call-bob-me-1")) {
    // Calling this twice with the same action and call delivers two messages with the same ID.
    // Events are drained before it returns, so the session's reaction can be checked at once.
    session->handleMessage(messageOf(signal(action, callID, QStringLiteral("bob"), QStringLiteral("me")),
                                     QStringLiteral("bob")),
                           QStringLiteral("https://faces.example/bob.png"), QStringLiteral("Bob"));
    settle();
  }
  // A signal of one of my other devices about a call with bob.
  void fromMyDevice(const QString& action, const QString& callID = QStringLiteral("call-bob-me-1"),
                    const QString& caller = QStringLiteral("me")) {
    // The message is sent by me and received by bob. `caller` says who placed the call: it is me
    // by default, and a test about a call that bob placed passes bob.
    session->handleMessage(
        messageOf(signal(action, callID, QStringLiteral("me"), QStringLiteral("bob"), caller), QStringLiteral("me")),
        QStringLiteral("https://faces.example/bob.png"), QStringLiteral("Bob"));
    settle();
  }
  void placeToBob(const QString& kind = QStringLiteral("voice")) {
    // Returns after events are drained, so the invite has gone as far as it can: to its end, or to
    // the first held step.
    session->invite(kind, QStringLiteral("https://faces.example/bob.png"), QStringLiteral("bob"),
                    QStringLiteral("Bob"));
    settle();
  }
  // A call from bob, answered here and live.
  void liveWithBob() {
    // Goes live only with the stage's default outcomes; if a ticket or connect is told to hold or
    // fail, the call stops there.
    fromBob(QStringLiteral("invite"));
    session->accept();
    settle();
  }

  const CallFields& f() const { return session->fields(); }
  QString me() const { return session->me(); }
  void forget() {
    // Clears the logs but not the flags, the alerts, `connects` or the count of requests, so
    // `afterRequest` stays in force if media was asked for earlier.
    wire->sent.clear();
    host->calls.clear();
    host->rings.clear();
    stage->log.clear();
  }

  // Declared before `session`, which holds a pointer to it, so the clock is still there when the
  // session is destroyed.
  FakeClock clock;
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  std::shared_ptr<HostLog> host = std::make_shared<HostLog>();
  std::shared_ptr<Stage> stage = std::make_shared<Stage>();
  std::unique_ptr<CallSession> session;
};

}  // namespace call_fixture

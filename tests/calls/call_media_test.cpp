// The call's media side over a fake room, a recording host and a fake
// clock: the join and its retries, permissions, the room's events, the
// link, the controls and the video tracks.
#include <functional>

#include "call_session_fixture.h"

using namespace call_fixture;

namespace {

// The test's incoming calls all carry this id, so a test that loops over rows ends one call and
// then answers the same id again.
const QString kIn = QStringLiteral("call-bob-me-1");
const QString kBob = QStringLiteral("PA_bob");
// This is the notice when connecting to the room keeps failing; a ticket that can't be had ends
// the call with a different text.
const QString kMediaFailed = QStringLiteral("媒体连不上，请再试一次");

// The source follows from the kind: video counts as a camera, anything else as a microphone.
// Without a `track` the publication is announced but has nothing to show, a case that the lookups
// for local and remote video must skip.
room::Publication publication(const QString& sid, room::TrackKind kind, bool muted = false,
                              std::shared_ptr<room::VideoTrack> track = nullptr) {
  room::Publication p;
  p.sid = sid;
  p.kind = kind;
  p.source = kind == room::TrackKind::Video ? room::TrackSource::Camera : room::TrackSource::Microphone;
  p.muted = muted;
  p.subscribed = true;
  p.track = std::move(track);
  return p;
}

// The sid is what room events carry, while the identity equals the sender of the invite; the
// session needs the identity to tell the peer from a second device of the user's own. The
// microphone starts unmuted.
room::Participant bobInRoom() {
  room::Participant bob;
  bob.sid = kBob;
  bob.identity = QStringLiteral("bob");
  bob.publications << publication(QStringLiteral("TR_bobmic"), room::TrackKind::Audio);
  return bob;
}

// The arguments come microphone first, but the struct is filled active, camera, microphone. So
// status("granted", "denied") gives {true, "denied", "granted"}: microphone allowed, camera not.
call_native::MediaStatus status(const char* mic, const char* cam, bool active = true) {
  return call_native::MediaStatus{active, QString::fromLatin1(cam), QString::fromLatin1(mic)};
}

// A frame source nobody captures: only its identity counts.
class StillTrack final : public room::VideoTrack {
 public:
  QImage latestFrame() const override { return {}; }
};

}  // namespace

// Puts bob in the room before a test starts, and at the end lets go of whatever the stage still
// holds back. Tests steer the fakes through `stage` and `host`, act on `session`, and then read
// the stage's log, the host's calls and the messages on `wire`.
class CallMediaTest : public CallSessionTest {
 public:
  void SetUp() override {
    CallSessionTest::SetUp();
    // With bob already there, an answered call has its peer without the test emitting
    // participantConnected. A test that needs an empty room clears this list before answering.
    stage->remotes = {bobInRoom()};
  }
  void TearDown() override {
    // A wait left held would keep its coroutine, and the stage, forever.
    for (Hold& h : stage->tickets) h.release();
    for (Hold& h : stage->joins) h.release();
    for (Hold& h : stage->leaves) h.release();
    for (Hold& h : stage->cameras) h.release();
    // The released coroutines must run to their end here, while the stage and the session they
    // work with still exist, so this has to come before the base class tears down.
    settle();
    CallSessionTest::TearDown();
  }

  // An invite from bob of `kind`, answered here.
  void answerBob(const QString& kind = QStringLiteral("voice")) {
    CallSignal invite = signal(QStringLiteral("invite"), kIn, QStringLiteral("bob"), QStringLiteral("me"));
    invite.kind = kind;
    session->handleMessage(messageOf(invite, QStringLiteral("bob")), QString(), QStringLiteral("Bob"));
    settle();
    // The invite is settled first so that there is a ringing call to accept. The settle afterwards
    // takes the join as far as it gets without clock time: to a live call, a held step, or the
    // first retry wait.
    session->accept();
    settle();
  }
  // Usable only while the stage has a room. Each joined call gets a new one, so fetch it again
  // after answering rather than keeping the reference across calls.
  FakeRoom& room() {
    EXPECT_NE(stage->room(), nullptr);
    return *stage->room();
  }
  // The sid selects the side: "PA_local" is the user's own connection, and a remote participant's
  // sid is judged by that participant's identity.
  void quality(const QString& sid, room::Quality q) {
    emit room().connectionQualityChanged(sid, q);
    settle();
  }
  // The clock moves only through this call, which is why the tests can check a deadline one
  // millisecond early and then exactly on time. Settling afterwards lets the work started by an
  // expired timer finish before the next check.
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    settle();
  }
};

// Counted from the accept, the connects come at 0, 500 and 1500 ms, and the cancel at 3000 ms,
// once the third wait of 1500 ms has passed as well.
TEST_F(CallMediaTest, FailedJoinsAreRetriedAfterGrowingWaitsThenTheCallIsCancelled) {
  stage->join = Stage::Join::fails;
  answerBob();
  ASSERT_EQ(stage->connects.size(), 1);
  EXPECT_TRUE(f().joining);
  // The waits follow every failure, the third included.
  const QList<std::pair<std::chrono::milliseconds, int>> waits = {{500ms, 2}, {1000ms, 3}};
  // For {500ms, 2} the clock stops at 499 ms with one connect still, and one more millisecond
  // brings the second. An attempt that came too early would fail the first check, one that came
  // too late the second.
  for (const auto& [wait, attempts] : waits) {
    advance(wait - 1ms);
    EXPECT_EQ(stage->connects.size(), attempts - 1);
    advance(1ms);
    EXPECT_EQ(stage->connects.size(), attempts);
  }
  EXPECT_EQ(stage->roomsMade, 3);
  EXPECT_TRUE(stage->rooms.isEmpty()) << "each failed room went";
  // The last wait leads to no fourth attempt. Up to its final millisecond the call is still
  // connecting and the peer has been told nothing.
  advance(1499ms);
  EXPECT_FALSE(wire->actions().contains(QStringLiteral("cancel")));
  EXPECT_EQ(session->phase(), CallPhase::connecting);
  advance(1ms);
  EXPECT_EQ(wire->actions().last(), QStringLiteral("cancel"));
  EXPECT_EQ(session->phase(), CallPhase::idle);
  EXPECT_EQ(f().notice, kMediaFailed) << "the notice outlives the clear";
  EXPECT_TRUE(host->calls.contains(QStringLiteral("playCue hangup")));
  EXPECT_EQ(stage->connects.size(), 3);
}

TEST_F(CallMediaTest, ATicketFailureEndsWithItsOwnTextAndASecondAttemptMaySucceed) {
  stage->ticket = Stage::Ticket::fails;
  answerBob();
  // Three seconds is the sum of the waits between attempts, 500 + 1000 + 1500 ms, so the whole
  // retry schedule has passed by the time the result is checked.
  advance(3s);
  EXPECT_EQ(session->phase(), CallPhase::idle);
  EXPECT_EQ(f().notice, QStringLiteral("通话服务没有返回凭证"));
  EXPECT_EQ(stage->roomsMade, 0) << "no room without a ticket";
  EXPECT_EQ(wire->actions().last(), QStringLiteral("cancel"));

  stage->ticket = Stage::Ticket::at_once;
  stage->join = Stage::Join::fails;
  // Empties the stage's log, the host's calls and the sent messages, so the "cancel" of the first
  // call can't be taken for one of the second. The list of connects is not emptied.
  forget();
  answerBob();
  // The first connect has already failed inside answerBob(), so this setting reaches the attempt
  // made after the 500 ms wait. The two connects counted below both belong to this call, since the
  // one without a ticket never got as far as a room.
  stage->join = Stage::Join::at_once;
  advance(500ms);
  EXPECT_EQ(session->phase(), CallPhase::live);
  EXPECT_EQ(stage->connects.size(), 2);
  EXPECT_TRUE(f().notice.isEmpty());
  EXPECT_FALSE(f().joining);
  EXPECT_TRUE(host->calls.contains(QStringLiteral("playCue connect")));
  EXPECT_FALSE(wire->actions().contains(QStringLiteral("cancel")));
}

TEST_F(CallMediaTest, AConnectIsBoundedByEighteenSeconds) {
  stage->join = Stage::Join::holds;
  answerBob();
  advance(18s - 1ms);
  EXPECT_EQ(stage->connects.size(), 1);
  EXPECT_EQ(stage->rooms.size(), 1);
  advance(1ms);
  EXPECT_TRUE(stage->log.contains(QStringLiteral("leave"))) << "the timed-out room is disconnected";
  EXPECT_TRUE(stage->rooms.isEmpty()) << "and disposed of";
  // A timed-out connect counts as a failure like any other, so the usual first wait of 500 ms
  // precedes the next attempt.
  advance(500ms);
  EXPECT_EQ(stage->connects.size(), 2);
  EXPECT_EQ(session->phase(), CallPhase::connecting);

  // A room of an earlier attempt, still leaving, is not heard.
  stage->holdLeave = true;
  // The second connect now runs into its limit too, but its leave is held, so its room stays on
  // the stage. The next wait, 1000 ms, has not passed, so the one room found here is the abandoned
  // one.
  advance(18s);
  ASSERT_EQ(stage->rooms.size(), 1);
  FakeRoom* earlier = stage->room();
  emit earlier->participantConnected(kBob);
  emit earlier->disconnected(QStringLiteral("gone"));
  settle();
  // Had the session still listened to that room, participantConnected would have set peerJoined
  // and disconnected would have ended the call with a "drop".
  EXPECT_FALSE(f().peerJoined);
  EXPECT_EQ(session->phase(), CallPhase::connecting);
  EXPECT_FALSE(wire->actions().contains(QStringLiteral("drop")));
}

TEST_F(CallMediaTest, TheConnectCarriesTheTicketAndTheIceServersOfTheRoute) {
  for (const bool mainland : {false, true}) {
    SCOPED_TRACE(mainland ? "mainland" : "elsewhere");
    stage->mainland = mainland;
    // The connects survive forget() and the end of a call, so they are emptied by hand to make
    // connects[0] the one of this round.
    stage->connects.clear();
    answerBob();
    ASSERT_EQ(stage->connects.size(), 1);
    const Stage::Connect& c = stage->connects[0];
    EXPECT_EQ(c.url, QStringLiteral("wss://rooms.example"));
    // The fake ticket contains the call id, which shows that the ticket was requested for this
    // call and handed on unchanged.
    EXPECT_EQ(c.token, QStringLiteral("ticket-") + kIn);
    EXPECT_TRUE(c.options.autoSubscribe);
    // An unset list and an empty list are different answers. Elsewhere the option is left unset;
    // on the mainland it is set, and set to no servers at all.
    EXPECT_EQ(c.options.iceServers.has_value(), mainland);
    if (mainland) EXPECT_TRUE(c.options.iceServers->isEmpty()) << "explicitly none";
    EXPECT_TRUE(c.tracks.microphone && c.tracks.microphoneEnabled);
    EXPECT_FALSE(c.tracks.camera) << "a voice call publishes no camera";
    EXPECT_EQ(session->phase(), CallPhase::live);
    EXPECT_TRUE(f().peerJoined);
    session->hangup();
    settle();
  }
}

TEST_F(CallMediaTest, HangingUpDuringTheJoinDisposesOfTheLateRoom) {
  stage->join = Stage::Join::holds;
  answerBob();
  // The call goes idle at once although its connect is still pending; the join finds out only when
  // the connect returns.
  session->hangup();
  settle();
  ASSERT_EQ(session->phase(), CallPhase::idle);
  forget();
  stage->joins.front().release();
  settle();
  // The exact log matters: the late room is left and nothing else is done with it, so no
  // microphone, camera or attribute step ran for a call that is over.
  EXPECT_EQ(stage->log, QStringList({"leave"}));
  EXPECT_TRUE(stage->rooms.isEmpty());
  EXPECT_EQ(session->phase(), CallPhase::idle);
  EXPECT_FALSE(host->calls.contains(QStringLiteral("connected")));
  EXPECT_TRUE(wire->sent.isEmpty());
  // Five seconds is more than the three retry waits together, 3000 ms, so a retry that was still
  // scheduled would show up as a second connect.
  advance(5s);
  EXPECT_EQ(stage->connects.size(), 1) << "no retry for an ended call";
}

TEST_F(CallMediaTest, PermissionsAreSettledBeforeTheJoin) {
  using Status = call_native::MediaStatus;
  const QString voiceBody = QStringLiteral("点这里打开 Pavlor 并允许使用麦克风，对方才能听到你的声音。");
  const QString videoBody = QStringLiteral("点这里打开 Pavlor 并允许使用麦克风和相机，对方才能听到你、看到你。");
  // `before` is what the host reports when the call is answered, and `afterRequest` what it
  // reports once the user has been asked; it stays unset in the rows that expect no request.
  struct Row {
    const char* name;
    const char* kind;
    Status before;
    std::optional<Status> afterRequest;
    QStringList requests;
    bool askLater;
    QString alertBody;  // "" for none
    bool micBlocked;
    bool camBlocked;
  };
  // Only an undetermined permission that the call needs leads to a question: in front the host
  // asks, in the background an alert is posted and `askLater` is set. Denied and restricted count
  // as blocked without asking. The number after requestMedia is 1 when the camera is wanted too,
  // so a voice call sends 0.
  const QList<Row> rows = {
      {"all granted", "video", status("granted", "granted"), {}, {}, false, "", false, false},
      {"a voice call ignores the camera", "voice", status("granted", "undetermined"), {}, {}, false, "", false,
       false},
      {"asked in front, then granted", "voice", status("undetermined", "granted"), status("granted", "granted"),
       {"requestMedia 0"}, false, "", false, false},
      {"asked for the camera, then denied", "video", status("granted", "undetermined"),
       status("granted", "denied"), {"requestMedia 1"}, false, "", false, true},
      {"denied is not asked again", "video", status("denied", "restricted"), {}, {}, false, "", true, true},
      {"in the background, voice", "voice", status("undetermined", "granted", false), {}, {}, true, voiceBody, true,
       false},
      {"in the background, video", "video", status("granted", "undetermined", false), {}, {}, true, videoBody, false,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host->status = row.before;
    host->afterRequest = row.afterRequest;
    host->requests = 0;
    host->alerts.clear();
    stage->connects.clear();
    answerBob(QString::fromLatin1(row.kind));
    QStringList requests;
    for (const QString& call : host->calls) {
      if (call.startsWith(QStringLiteral("requestMedia"))) requests << call;
    }
    EXPECT_EQ(requests, row.requests);
    EXPECT_EQ(f().askLater, row.askLater);
    if (row.alertBody.isEmpty()) {
      EXPECT_TRUE(host->alerts.isEmpty());
    } else {
      ASSERT_EQ(host->alerts.size(), 1);
      // The title is the same for both kinds of call, even in the last row, where the camera is
      // what's missing; only the body depends on the kind.
      EXPECT_EQ(host->alerts[0].first, QStringLiteral("允许 Pavlor 使用麦克风"));
      EXPECT_EQ(host->alerts[0].second, row.alertBody);
    }
    EXPECT_EQ(f().micBlocked, row.micBlocked);
    EXPECT_EQ(f().camBlocked, row.camBlocked);
    EXPECT_EQ(session->phase(), CallPhase::live) << "a missing permission does not stop the call";
    ASSERT_EQ(stage->connects.size(), 1);
    EXPECT_EQ(stage->connects[0].tracks.microphoneEnabled, !row.micBlocked);
    // The camera needs both a video call and a permission. In the second row it is undetermined,
    // yet it is neither published nor counted as blocked, because a voice call has no use for it.
    EXPECT_EQ(stage->connects[0].tracks.camera, QString::fromLatin1(row.kind) == "video" && !row.camBlocked);
    // The log was emptied after the previous row, so a single entry means that this call shared
    // its flags once.
    const bool shared = stage->log.filter(QStringLiteral("attributes")).size() == 1;
    EXPECT_EQ(shared, row.micBlocked || row.camBlocked) << "the peer hears of a missing permission";
    if (row.micBlocked || row.camBlocked) {
      host->calls.clear();
      session->openSettings();
      EXPECT_EQ(host->calls, QStringList({row.micBlocked ? "openSettings mic" : "openSettings cam"}))
          << "the pane of what is missing, the microphone's when both are";
    }
    session->hangup();
    settle();
    forget();
  }
}

TEST_F(CallMediaTest, ThePeerLeavingDropsTheCallOnlyFromTwoSecondsOn) {
  // The clock stands still while the call is answered, so `after` is the exact age of the live
  // call when bob leaves.
  for (const auto& [after, drops] : {std::pair{1999ms, false}, std::pair{2000ms, true}}) {
    SCOPED_TRACE(after.count());
    answerBob();
    ASSERT_EQ(session->phase(), CallPhase::live);
    forget();
    advance(after);
    // Bob is removed before the signal goes out, so a handler that looks into the room finds him
    // gone already.
    room().removeRemote(kBob);
    emit room().participantDisconnected(kBob);
    settle();
    EXPECT_EQ(session->phase(), drops ? CallPhase::idle : CallPhase::live);
    EXPECT_EQ(wire->actions(), drops ? QStringList({"drop"}) : QStringList());
    // The drop reports the length of the call in whole seconds: 2000 ms gives 2.
    if (drops) EXPECT_EQ(wire->sent[0].signal().seconds, 2);
    // In the round that dropped, this meets an idle session; in the other it ends the live call so
    // that the next round can answer again.
    session->hangup();
    settle();
  }
}

TEST_F(CallMediaTest, TheLinkIsTheWorseOfBothSides) {
  using Q = CallQuality;
  struct Worse {
    Q a, b, worse;
  };
  // Unknown means no opinion and gives way to a known value on either side: unknown with poor is
  // poor, good with unknown is good. Only two unknowns stay unknown.
  for (const Worse& w : {Worse{Q::excellent, Q::good, Q::good}, Worse{Q::poor, Q::good, Q::poor},
                         Worse{Q::lost, Q::poor, Q::lost}, Worse{Q::unknown, Q::poor, Q::poor},
                         Worse{Q::good, Q::unknown, Q::good}, Worse{Q::unknown, Q::unknown, Q::unknown},
                         Worse{Q::good, Q::good, Q::good}}) {
    EXPECT_EQ(CallSession::worse(w.a, w.b), w.worse) << int(w.a) << " " << int(w.b);
  }

  using R = room::Quality;
  struct Row {
    R mine, peer;
    CallLink link;
    const char* label;
  };
  // The link can't be computed from the worse side alone. Poor with good and poor with poor both
  // have poor as the worse value, yet the first is `weak` and the second `worse`. One lost side is
  // enough for `dead`, and two unknowns still read as `strong`. The value 42 lies outside the
  // named qualities and is taken as unknown, so the other side decides.
  const QList<Row> rows = {
      {R::Unknown, R::Unknown, CallLink::strong, "信号优"},   {R::Excellent, R::Good, CallLink::strong, "信号优"},
      {R::Poor, R::Good, CallLink::weak, "信号不佳"},         {R::Good, R::Poor, CallLink::weak, "信号不佳"},
      {R::Poor, R::Poor, CallLink::worse, "信号很差"},        {R::Lost, R::Excellent, CallLink::dead, "信号不可用"},
      {R::Unknown, R::Lost, CallLink::dead, "信号不可用"},    {static_cast<R>(42), R::Poor, CallLink::weak, "信号不佳"},
  };
  answerBob();
  // Some rows lose the link, which starts the two-second countdown to a drop. The clock doesn't
  // move in this loop, so the call stays live through all the rows.
  for (const Row& row : rows) {
    quality(QStringLiteral("PA_local"), row.mine);
    quality(kBob, row.peer);
    EXPECT_EQ(session->link(), row.link) << int(row.mine) << " " << int(row.peer);
    EXPECT_EQ(session->linkLabel(), QString::fromUtf8(row.label));
  }
  EXPECT_EQ(f().myQuality, CallQuality::unknown) << "an unknown quality reads as unknown";

  // A second device of mine in the room is my side, not the peer's.
  room().remote(QStringLiteral("PA_mine")).identity = QStringLiteral("me");
  quality(kBob, R::Good);
  quality(QStringLiteral("PA_mine"), R::Poor);
  EXPECT_EQ(f().myQuality, CallQuality::poor);
  EXPECT_EQ(f().peerQuality, CallQuality::good);
}

TEST_F(CallMediaTest, ALinkLostForTwoSecondsDropsTheCallAndARecoveryCancelsIt) {
  answerBob();
  quality(QStringLiteral("PA_local"), room::Quality::Lost);
  // The link comes back 500 ms before the limit. The five seconds that follow would expose a
  // countdown that had been left running.
  advance(1500ms);
  quality(QStringLiteral("PA_local"), room::Quality::Good);
  advance(5s);
  EXPECT_EQ(session->phase(), CallPhase::live) << "recovered within the grace";

  quality(kBob, room::Quality::Lost);
  advance(1s);
  // The countdown must go on from when bob was lost. If this report restarted it, the drop would
  // come at 3000 ms instead of the 2000 ms checked below.
  quality(QStringLiteral("PA_local"), room::Quality::Poor);  // still lost on the peer's side
  advance(999ms);
  EXPECT_EQ(session->phase(), CallPhase::live);
  advance(1ms);
  EXPECT_EQ(session->phase(), CallPhase::idle);
  EXPECT_EQ(wire->actions().last(), QStringLiteral("drop"));
}

TEST_F(CallMediaTest, ADeniedCameraKeepsAVideoCallLiveWithTheCameraOff) {
  host->status = status("granted", "denied");
  answerBob(QStringLiteral("video"));
  ASSERT_EQ(session->phase(), CallPhase::live);
  EXPECT_TRUE(f().camBlocked);
  EXPECT_FALSE(f().camOn);
  EXPECT_FALSE(stage->connects[0].tracks.camera);
  EXPECT_FALSE(stage->log.contains(QStringLiteral("camera 1")));
  EXPECT_TRUE(stage->log.contains(QStringLiteral("attributes qv_mic=ok qv_cam=blocked")));
  EXPECT_EQ(session->localVideo(), nullptr);

  forget();
  session->toggleCam();
  settle();
  EXPECT_EQ(host->calls, QStringList({"mediaStatus"})) << "the camera is re-checked, not turned on";
  EXPECT_TRUE(f().camBlocked);
  EXPECT_FALSE(f().camOn);

  host->status = status("granted", "granted");
  forget();
  session->toggleCam();
  settle();
  EXPECT_FALSE(f().camBlocked);
  EXPECT_TRUE(f().camOn);
  // The order is part of the check: the camera is turned on first, and then the peer is told that
  // it is no longer blocked.
  EXPECT_EQ(stage->log, QStringList({"camera 1", "attributes qv_mic=ok qv_cam=ok"}));
  EXPECT_NE(session->localVideo(), nullptr);
}

TEST_F(CallMediaTest, TheBlockedFlagsTravelBothWays) {
  answerBob();
  // The test edits the participant in place and then emits. The signal carries just the sid, so
  // the session has to read the new values from the room.
  room::Participant& bob = room().remote(kBob);
  struct Row {
    const char* mic;
    const char* cam;
    bool micBlocked, camBlocked;
  };
  // Only the exact word "blocked" sets a flag. "BLOCKED" and "yes" read as not blocked, and they
  // also clear the flag that an earlier row had set.
  for (const Row& row : {Row{"blocked", "ok", true, false}, Row{"ok", "blocked", false, true},
                         Row{"BLOCKED", "yes", false, false}, Row{"blocked", "blocked", true, true}}) {
    bob.attributes = {{QStringLiteral("qv_mic"), QString::fromLatin1(row.mic)},
                      {QStringLiteral("qv_cam"), QString::fromLatin1(row.cam)}};
    // The checks follow without settle(), so the flags must be up to date as soon as the signal
    // has been handled.
    emit room().attributesChanged(kBob);
    EXPECT_EQ(f().peerMicBlocked, row.micBlocked) << row.mic;
    EXPECT_EQ(f().peerCamBlocked, row.camBlocked) << row.cam;
  }

  // The peer's microphone follows its audio publication's mute.
  room::Publication& mic = bob.publications[0];
  mic.muted = true;
  emit room().trackMuted(kBob, mic.sid);
  EXPECT_FALSE(f().peerMicOn);
  mic.muted = false;
  emit room().trackUnmuted(kBob, mic.sid);
  EXPECT_TRUE(f().peerMicOn);
  // Appending may move the list's elements, so `mic` must not be used from here on; the emit below
  // names the camera by its sid instead.
  bob.publications << publication(QStringLiteral("TR_bobcam"), room::TrackKind::Video, true);
  emit room().trackMuted(kBob, QStringLiteral("TR_bobcam"));
  EXPECT_TRUE(f().peerMicOn) << "a muted camera is no muted microphone";
}

TEST_F(CallMediaTest, RecheckingTurnsOnWhatWasGrantedMeanwhile) {
  struct Row {
    const char* name;
    const char* kind;
    call_native::MediaStatus atJoin;
    call_native::MediaStatus later;
    std::optional<call_native::MediaStatus> afterRequest;
    bool cameraFails;
    QStringList log;  // the room's steps after the re-check
    QStringList requests;
    bool micBlocked, camBlocked, camOn;
  };
  // Three things are told apart here: a permission, an attempt and its success. In the last row
  // the camera is granted and "camera 1" is tried, but it doesn't open, so it is neither blocked
  // nor on. The flags go to the peer after the attempt, and even when nothing has changed, as in
  // the "still denied" row.
  const QList<Row> rows = {
      {"the microphone granted", "voice", status("denied", "granted"), status("granted", "granted"), {}, false,
       {"mic 1", "attributes qv_mic=ok qv_cam=ok"}, {}, false, false, false},
      {"still denied", "voice", status("denied", "granted"), status("denied", "granted"), {}, false,
       {"attributes qv_mic=blocked qv_cam=ok"}, {}, true, false, false},
      {"put off, asked now in front", "voice", status("undetermined", "granted", false),
       status("undetermined", "granted"), status("granted", "granted"), false,
       {"mic 1", "attributes qv_mic=ok qv_cam=ok"}, {"requestMedia 0"}, false, false, false},
      {"put off and still behind", "voice", status("undetermined", "granted", false),
       status("undetermined", "granted", false), {}, false, {"attributes qv_mic=blocked qv_cam=ok"}, {}, true, false,
       false},
      {"the camera granted", "video", status("granted", "denied"), status("granted", "granted"), {}, false,
       {"camera 1", "attributes qv_mic=ok qv_cam=ok"}, {}, false, false, true},
      {"the camera granted but not opening", "video", status("granted", "denied"), status("granted", "granted"), {},
       true, {"camera 1", "attributes qv_mic=ok qv_cam=ok"}, {}, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host->status = row.atJoin;
    // The answer to a later request is put in place only after the join, so that it belongs to the
    // re-check and a value from the previous row can't leak into this join.
    host->afterRequest.reset();
    answerBob(QString::fromLatin1(row.kind));
    ASSERT_EQ(session->phase(), CallPhase::live);
    host->status = row.later;
    host->afterRequest = row.afterRequest;
    host->requests = 0;
    stage->cameraFails = row.cameraFails;
    forget();
    session->recheckMedia();
    settle();
    EXPECT_EQ(stage->log, row.log);
    EXPECT_EQ(host->calls.filter(QStringLiteral("requestMedia")), row.requests);
    EXPECT_EQ(f().micBlocked, row.micBlocked);
    EXPECT_EQ(f().camBlocked, row.camBlocked);
    EXPECT_EQ(f().camOn, row.camOn);
    // Reset before the next row, whose join would otherwise run with a camera that can't open.
    stage->cameraFails = false;
    session->hangup();
    settle();
  }
  // Nothing blocked: nothing to ask the host.
  host->status = status("granted", "granted");
  answerBob();
  forget();
  session->recheckMedia();
  settle();
  EXPECT_TRUE(host->calls.isEmpty());
}

TEST_F(CallMediaTest, TheMicrophoneSwitchesTheRoomsUnlessItIsBlocked) {
  answerBob();
  forget();
  session->toggleMic();
  settle();
  EXPECT_FALSE(f().micOn);
  // The host's report comes as text and takes effect at once: both the flag and the "mic 1" step
  // are there without settling.
  session->onNative(QStringLiteral("mute"), QStringLiteral("false"));
  EXPECT_TRUE(f().micOn) << "the host's unmute";
  EXPECT_EQ(stage->log, QStringList({"mic 0", "mic 1"}));
  session->hangup();
  settle();

  host->status = status("denied", "granted");
  answerBob();
  forget();
  session->toggleMic();
  settle();
  EXPECT_EQ(host->calls, QStringList({"mediaStatus"})) << "a blocked microphone is re-checked instead";
  // micOn holds the user's choice and micBlocked the permission. The press on a blocked microphone
  // leaves the choice as it was, so both are true at the same time.
  EXPECT_TRUE(f().micOn);
  EXPECT_TRUE(f().micBlocked);
  EXPECT_FALSE(stage->log.contains(QStringLiteral("mic 0")));
}

TEST_F(CallMediaTest, TheProximitySensorServesOnlyAVoiceCallOnTheEarpiece) {
  answerBob();
  EXPECT_EQ(host->calls.filter(QStringLiteral("setProximity")).last(), QStringLiteral("setProximity 1"));
  session->onNative(QStringLiteral("proximity"), QStringLiteral("true"));
  ASSERT_TRUE(f().nearEar);
  forget();
  session->toggleSpeaker();
  settle();
  // The sensor is released before the sound moves to the loudspeaker. nearEar is cleared in the
  // same step, without waiting for the host to report that the phone has left the ear.
  EXPECT_EQ(host->calls, QStringList({"setProximity 0", "setSpeaker 1"}));
  EXPECT_TRUE(f().speakerOn);
  EXPECT_FALSE(f().nearEar);
  session->hangup();
  settle();

  forget();
  answerBob(QStringLiteral("video"));
  EXPECT_EQ(host->calls.filter(QStringLiteral("setProximity")), QStringList({"setProximity 0"}))
      << "a video call is never held to the ear";
  EXPECT_TRUE(host->calls.contains(QStringLiteral("setSpeaker 1"))) << "video starts on the loudspeaker";
  forget();
  // With nothing blocked, the microphone's pane is the default; the camera's opens when the camera
  // alone is blocked.
  session->openSettings();
  EXPECT_EQ(host->calls, QStringList({"openSettings mic"}));
}

TEST_F(CallMediaTest, FlippingTheCameraPicksTheNamedSideElseThePosition) {
  const room::VideoInput front{QStringLiteral("cam-f"), QStringLiteral("Integrated Camera (front)")};
  const room::VideoInput rear{QStringLiteral("cam-r"), QStringLiteral("Rear Camera")};
  const room::VideoInput plain{QStringLiteral("cam-u"), QStringLiteral("USB2.0 HD UVC WebCam")};
  struct Row {
    const char* name;
    QList<room::VideoInput> inputs;
    bool switchFails;
    bool positionFails;
    QStringList log;
  };
  // The call starts on the front camera, so the first flip looks for a device whose label names
  // the back. With no such label, or when switching to it fails, the room is asked for the
  // position instead.
  const QList<Row> rows = {
      {"a camera named for the back", {front, rear}, false, false, {"switch cam-r"}},
      {"names of no side", {plain}, false, false, {"position back"}},
      {"only the front named", {front}, false, false, {"position back"}},
      {"a failing switch falls back to the position", {front, rear}, true, false, {"switch cam-r", "position back"}},
      {"a second failure is ignored", {rear}, true, true, {"switch cam-r", "position back"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    answerBob(QStringLiteral("video"));
    ASSERT_NE(session->localVideo(), nullptr);
    stage->inputs = row.inputs;
    stage->switchFails = row.switchFails;
    stage->positionFails = row.positionFails;
    forget();
    session->flipCam();
    settle();
    EXPECT_EQ(stage->log, row.log);
    // The flag turns even in the row where both attempts fail: it records the side asked for, not
    // the result.
    EXPECT_FALSE(f().frontCam);
    stage->switchFails = stage->positionFails = false;
    session->hangup();
    settle();
  }
  // Back to the front: the camera named for it.
  answerBob(QStringLiteral("video"));
  // The front camera is listed second, so picking the first device instead of matching the label
  // would be caught.
  stage->inputs = {rear, front};
  session->flipCam();
  settle();
  forget();
  session->flipCam();
  settle();
  EXPECT_EQ(stage->log, QStringList({"switch cam-f"}));
  EXPECT_TRUE(f().frontCam);
}

TEST_F(CallMediaTest, ThePreviewOfAnOutgoingVideoCallGoesToTheRoomOrIsStopped) {
  for (const bool denied : {false, true}) {
    SCOPED_TRACE(denied ? "camera denied" : "camera granted");
    host->status = status("granted", denied ? "denied" : "granted");
    stage->connects.clear();
    placeToBob(QStringLiteral("video"));
    // The preview opens in both rounds, even where the host reports the camera as denied; that
    // status takes effect at the join.
    ASSERT_TRUE(stage->log.contains(QStringLiteral("preview on")));
    const std::shared_ptr<room::VideoTrack> preview = session->localVideo();
    ASSERT_NE(preview, nullptr) << "the preview shows while the call rings";
    // An outgoing call gets its own id, so bob's accept has to quote the one the session holds
    // rather than kIn.
    fromBob(QStringLiteral("accept"), f().callID);
    ASSERT_EQ(session->phase(), CallPhase::live);
    ASSERT_EQ(stage->connects.size(), 1);
    const room::InitialTracks& tracks = stage->connects[0].tracks;
    if (denied) {
      EXPECT_FALSE(tracks.camera);
      EXPECT_TRUE(stage->log.contains(QStringLiteral("preview off")));
      EXPECT_EQ(session->localVideo(), nullptr);
    } else {
      EXPECT_TRUE(tracks.cameraEnabled);
      // Compares the pointers: the room must receive the very track that was shown while ringing,
      // not a second capture of the same camera.
      EXPECT_EQ(tracks.cameraTrack, preview);
      EXPECT_FALSE(stage->log.contains(QStringLiteral("preview off"))) << "the room owns it now";
      EXPECT_EQ(session->localVideo(), preview);
      EXPECT_FALSE(stage->log.contains(QStringLiteral("camera 1"))) << "the room publishes the preview";
    }
    session->hangup();
    settle();
    forget();
  }
}

TEST_F(CallMediaTest, APreviewThatOpensTooLateOrNotAtAllLeavesNoCameraRunning) {
  stage->cameraFails = true;
  placeToBob(QStringLiteral("video"));
  EXPECT_EQ(session->localVideo(), nullptr) << "no camera, no preview";
  session->hangup();
  settle();

  // The call is cancelled while its camera opens.
  stage->cameraFails = false;
  stage->holdCamera = true;
  placeToBob(QStringLiteral("video"));
  ASSERT_EQ(stage->cameras.size(), 1u);
  session->hangup();
  settle();
  forget();
  // The camera opens for a call that has already ended. The log was emptied after the hangup, so
  // the "preview off" found below can only come from this late opening.
  stage->cameras.front().release();
  settle();
  EXPECT_EQ(stage->log, QStringList({"preview off"})) << "the late camera is stopped at once";
  EXPECT_EQ(session->localVideo(), nullptr);
  EXPECT_FALSE(f().camOn);
}

TEST_F(CallMediaTest, TheVideoTracksShownAreTheFirstUnmutedOnes) {
  // Ringing, the preview shows while the camera is meant to be on.
  placeToBob(QStringLiteral("video"));
  const std::shared_ptr<room::VideoTrack> preview = session->localVideo();
  ASSERT_NE(preview, nullptr);
  session->toggleCam();
  settle();
  EXPECT_EQ(session->localVideo(), nullptr);
  session->hangup();
  settle();

  answerBob(QStringLiteral("video"));
  auto mutedMine = std::make_shared<StillTrack>();
  auto shownMine = std::make_shared<StillTrack>();
  // Each of the first two fails for its own reason: TR_a is muted, and TR_b is unmuted but has no
  // track. No event is emitted, so localVideo() must look at the room's publications when it is
  // called.
  room().local().publications = {publication(QStringLiteral("TR_a"), room::TrackKind::Video, true, mutedMine),
                                 publication(QStringLiteral("TR_b"), room::TrackKind::Video, false),
                                 publication(QStringLiteral("TR_c"), room::TrackKind::Video, false, shownMine)};
  EXPECT_EQ(session->localVideo(), shownMine);
  room().local().publications.clear();
  EXPECT_EQ(session->localVideo(), nullptr) << "no preview once the room took the camera";

  EXPECT_EQ(session->remoteVideo(), nullptr) << "bob shows no camera";
  auto mutedTheirs = std::make_shared<StillTrack>();
  auto shownTheirs = std::make_shared<StillTrack>();
  room().remote(kBob).publications << publication(QStringLiteral("TR_m"), room::TrackKind::Video, true, mutedTheirs)
                                   << publication(QStringLiteral("TR_n"), room::TrackKind::Video, false);
  // Both of bob's video publications are unusable, one muted and one without a track, so the
  // search has to go on to the next participant. It isn't limited to the peer of the call.
  room().remote(QStringLiteral("PA_cy")).publications
      << publication(QStringLiteral("TR_o"), room::TrackKind::Video, false, shownTheirs);
  EXPECT_EQ(session->remoteVideo(), shownTheirs);
}

TEST_F(CallMediaTest, ARoomEventAfterTheCallEndedChangesNothing) {
  answerBob();
  // This plain pointer stays usable only because the held leave keeps the room on the stage, so it
  // must not be used after the release at the end.
  FakeRoom* old = stage->room();
  stage->holdLeave = true;
  fromBob(QStringLiteral("hangup"));
  ASSERT_EQ(session->phase(), CallPhase::idle);
  ASSERT_EQ(stage->rooms.size(), 1) << "the room is still leaving";
  int changes = 0;
  QObject counting;
  // `counting` is the context of the connection and is declared after `changes`, so it goes first
  // and the connection ends while the counter still exists.
  QObject::connect(session.get(), &CallSession::changed, &counting, [&changes] { ++changes; });
  // On a live call these would set peerJoined, start the lost-link countdown, drop the call and
  // handle a new track; the checks below look for a trace of them.
  emit old->participantConnected(QStringLiteral("PA_late"));
  emit old->connectionQualityChanged(kBob, room::Quality::Lost);
  emit old->disconnected(QStringLiteral("gone"));
  emit old->trackPublished(kBob, QStringLiteral("TR_bobmic"));
  settle();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(f().peerQuality, CallQuality::unknown);
  EXPECT_EQ(clock.pendingTimers(), 0) << "no lost-link timer";
  EXPECT_FALSE(stage->log.contains(QStringLiteral("subscribe TR_bobmic 1")));
  stage->leaves.front().release();
  settle();
}

TEST_F(CallMediaTest, TheRoomsEventsFollowThePeer) {
  stage->remotes.clear();
  answerBob();
  EXPECT_FALSE(f().peerJoined) << "bob is not in the room yet";
  room::Participant& bob = room().remote(kBob);
  bob.identity = QStringLiteral("bob");
  emit room().participantConnected(kBob);
  EXPECT_TRUE(f().peerJoined);
  room::Publication mic = publication(QStringLiteral("TR_bobmic"), room::TrackKind::Audio, true);
  // Unsubscribed, so that the session has something to ask for: it subscribes by itself when the
  // track is published, although the connect already requested autoSubscribe.
  mic.subscribed = false;
  bob.publications << mic;
  forget();
  emit room().trackPublished(kBob, mic.sid);
  EXPECT_EQ(stage->log, QStringList({"subscribe TR_bobmic 1"}));
  bob.publications[0].subscribed = true;
  emit room().trackSubscribed(kBob, mic.sid);
  // No trackMuted was emitted. The state comes from the publication's own mute flag, read when the
  // track is subscribed.
  EXPECT_FALSE(f().peerMicOn) << "bob joined muted";

  // The room going away drops the call.
  emit room().disconnected(QStringLiteral("server left"));
  settle();
  EXPECT_EQ(session->phase(), CallPhase::idle);
  EXPECT_EQ(wire->actions().last(), QStringLiteral("drop"));
}

TEST_F(CallMediaTest, ASessionGoneMidJoinTouchesNothingAfterwards) {
  struct Case {
    const char* name;
    std::function<void(CallMediaTest&)> hold;
    std::function<void(CallMediaTest&)> release;
  };
  // The functions take the test as an argument and reach the stage through it, so they act on the
  // new stage of their round.
  const QList<Case> cases = {
      {"waiting for the ticket", [](CallMediaTest& t) { t.stage->ticket = Stage::Ticket::holds; },
       [](CallMediaTest& t) { t.stage->tickets.front().release(); }},
      {"waiting for the room's connect", [](CallMediaTest& t) { t.stage->join = Stage::Join::holds; },
       [](CallMediaTest& t) { t.stage->joins.front().release(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stage per round leaves no held step from the round before. It has to be in place
    // before the session is made, because that session's join must wait on this stage.
    stage = std::make_shared<Stage>();
    stage->remotes = {bobInRoom()};
    session = make(QStringLiteral("me"));
    c.hold(*this);
    answerBob(QStringLiteral("video"));
    ASSERT_EQ(session->phase(), CallPhase::connecting);
    session.reset();
    // Emptied after the session is gone, so what its destruction did isn't counted, only what the
    // resumed join does.
    forget();
    c.release(*this);
    settle();
    // Longer than the 18-second connect limit plus the three retry waits, so a timer that outlived
    // the session would have fired by now.
    advance(30s);
    EXPECT_TRUE(host->calls.isEmpty()) << host->calls.join(", ").toStdString();
    // Unlike a hangup during the join, not even a "leave" is logged: the room is dropped along
    // with the join that held it.
    EXPECT_TRUE(stage->log.isEmpty()) << stage->log.join(", ").toStdString();
    EXPECT_TRUE(wire->sent.isEmpty());
    EXPECT_TRUE(stage->rooms.isEmpty()) << "the room went with the join";
  }
}

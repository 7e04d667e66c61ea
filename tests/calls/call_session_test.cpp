// The call state machine over a recording gateway line, host and media
// room, on a fake clock.
#include <functional>

#include "call_session_fixture.h"

using namespace call_fixture;

namespace {

const QString kIn = QStringLiteral("call-bob-me-1");
// What my invite to bob is named on the fake clock's start.
const QString kOut = QStringLiteral("call-bob-me-1700000000000");

// Every entry of `part` appears in `whole`, in this order.
bool inOrder(const QStringList& whole, const QStringList& part) {
  // The search resumes one past each match, so gaps are allowed but a repeated word needs its own
  // entry: {"a", "a"} in {"a", "b"} matches at 0, looks again from 1 and fails. An empty `part` is
  // true for whatever `whole` holds, so a row with an empty host list checks nothing here.
  qsizetype at = 0;
  for (const QString& word : part) {
    at = whole.indexOf(word, at);
    if (at < 0) return false;
    ++at;
  }
  return true;
}

// "action clientID" of each signal sent.
QStringList sentWithIDs(const Wire& wire) {
  // The action is read back from the signal's text and the ID is the one recorded beside it, so
  // comparing the pairs catches a mismatch between the two.
  QStringList out;
  for (const Sent& s : wire.sent) out << s.signal().action + " " + s.id;
  return out;
}

using Step = std::function<void(CallSessionTest&)>;

}  // namespace

// Gives the table's steps reach into the fixture.
class CallTransitions : public CallSessionTest {
 public:
  void run();

  void place() { placeToBob(); }
  void bob(const char* action, const QString& callID = kIn) { fromBob(QString::fromLatin1(action), callID); }
  void mine(const char* action, const QString& callID = kIn, const QString& caller = QStringLiteral("me")) {
    fromMyDevice(QString::fromLatin1(action), callID, caller);
  }
  // A QCoro task starts running as soon as it is called and carries on without its handle, so
  // dropping the task cancels nothing. Settling then lets the work that is ready finish before the
  // next step or check.
  void act(QCoro::Task<void> task) {
    (void)task;
    settle();
  }
  CallSession& s() { return *session; }
  Stage& room() { return *stage; }
  FakeClock& time() { return clock; }
  // Gives a row its own session and records. The old session goes first and is settled while its
  // own wire, host and stage are still in place, so its last work cannot land in the new records.
  // The clock is shared by all rows and some advance it by 120 s, so it is set back before the new
  // session is made; otherwise a placed call would not be named kOut.
  void fresh() {
    session.reset();
    settle();
    wire = std::make_shared<Wire>();
    host = std::make_shared<HostLog>();
    stage = std::make_shared<Stage>();
    // Calls placed in each row are named at the same moment.
    clock.setNowMs(1'700'000'000'000);
    session = make(QStringLiteral("me"));
  }
};

namespace {

// One transition: `given` brings a fresh session to the starting phase, `event` is the step under
// test, and the rest is what the event alone must cause. `sent` and `rings` must match exactly,
// while `host` may have other calls in between; a host call that must not happen has to be named
// in `absent`.
struct Row {
  const char* name;
  Step given;
  Step event;
  QStringList sent;   // "action clientID", in order
  QStringList rings;  // ring push actions, in order
  QStringList host;   // host calls that must appear, in this order
  CallPhase to;
  QString notice;
  QStringList absent = {};  // host calls that must not appear
};

}  // namespace

void CallTransitions::run() {
  // For rows that start from the fresh session as it is.
  const Step idle = [](CallSessionTest&) {};
  // A Step takes the base fixture, but run() hands each one *this, which is a CallTransitions, so
  // the downcast holds. Calling a Step with a plain CallSessionTest would break it.
  const auto t = [](CallSessionTest& c) -> CallTransitions& { return static_cast<CallTransitions&>(c); };
  const Step outgoing = [t](CallSessionTest& c) { t(c).place(); };
  const Step incoming = [t](CallSessionTest& c) { t(c).bob("invite"); };
  // The join is held before the call is accepted, because accepting is what starts it. The held
  // join keeps the session in connecting until something ends the call or releases the join.
  const Step connecting = [t](CallSessionTest& c) {
    t(c).room().join = Stage::Join::holds;
    t(c).bob("invite");
    t(c).act(t(c).s().accept());
  };
  // The same steps as `connecting` but with the new stage's default join, which lets the session
  // go on to live.
  const Step live = [t](CallSessionTest& c) {
    t(c).bob("invite");
    t(c).act(t(c).s().accept());
  };
  // Hearing my own invite from another device is what puts this session in away, without a ring
  // here.
  const Step away = [t](CallSessionTest& c) { t(c).mine("invite", kIn, QStringLiteral("me")); };
  // Client IDs are built as call-action-callID-sender, so the invite reads
  // call-invite-call-bob-me-1700000000000-me. The `drop` row further down expects no sender at the
  // end.
  const QString outInvite = "invite call-invite-" + kOut + "-me";
  const QString ringing = "ringing call-ringing-" + kIn + "-me";

  const QList<Row> rows = {
      {"placing a call", idle, [t](CallSessionTest& c) { t(c).place(); }, {outInvite}, {"invite"},
       {"keepAwake 1", "requestMedia 0", "outgoing " + kOut + " Bob", "ringStop", "ringStart out", "keepAlive"},
       CallPhase::outgoing, ""},
      {"an invite from the peer", idle, [t](CallSessionTest& c) { t(c).bob("invite"); }, {ringing}, {},
       {"keepAwake 1", "keepAlive", "incoming " + kIn + " Bob", "ringStop", "ringStart in"}, CallPhase::incoming,
       ""},
      {"an invite the host declined before it came",
       [t](CallSessionTest& c) { t(c).s().onNative(QStringLiteral("hangup"), kIn); },
       [t](CallSessionTest& c) { t(c).bob("invite"); }, {ringing, "reject call-reject-" + kIn + "-me"}, {"reject"},
       {"incoming " + kIn + " Bob", "playCue hangup", "ended"}, CallPhase::idle, ""},
      {"an invite the host accepted before it came",
       [t](CallSessionTest& c) {
         // The early accept is remembered until the invite comes and is then acted on at once.
         // Without the hold the join would go through too, and the row would end in live instead
         // of connecting.
         t(c).room().join = Stage::Join::holds;
         t(c).s().onNative(QStringLiteral("accept"), kIn);
       },
       [t](CallSessionTest& c) { t(c).bob("invite"); }, {ringing, "accept call-accept-" + kIn + "-me"},
       {"elsewhere"}, {"incoming " + kIn + " Bob", "ringStop", "connected"}, CallPhase::connecting, ""},
      {"my own invite from another device", idle, [t](CallSessionTest& c) { t(c).mine("invite"); }, {}, {}, {},
       CallPhase::away, "", {"ringStart in", "keepAwake 1"}},
      {"my own accept from another device", idle, [t](CallSessionTest& c) { t(c).mine("accept"); }, {}, {}, {},
       CallPhase::away, ""},
      {"placing a call during a call", incoming, [t](CallSessionTest& c) { t(c).place(); }, {}, {}, {},
       CallPhase::incoming, "您已经在通话中啦！"},
      {"placing a call while away", away, [t](CallSessionTest& c) { t(c).place(); }, {}, {}, {}, CallPhase::away,
       "正在另一台设备通话中，不能再打电话"},
      {"another caller", live, [t](CallSessionTest& c) { t(c).bob("invite", QStringLiteral("call-bob-me-2")); },
       {"busy call-busy-call-bob-me-2-me"}, {}, {}, CallPhase::live, ""},
      {"the peer's phone rings", outgoing, [t](CallSessionTest& c) { t(c).bob("ringing", kOut); }, {}, {}, {},
       CallPhase::outgoing, ""},
      {"the peer answers",
       [t](CallSessionTest& c) {
         // Here the peer's accept starts the join, so the hold has to be in place before the
         // event; setting it before placing the call does that.
         t(c).room().join = Stage::Join::holds;
         t(c).place();
       },
       [t](CallSessionTest& c) { t(c).bob("accept", kOut); }, {}, {}, {"ringStop"}, CallPhase::connecting, ""},
      {"the caller hangs up unanswered", outgoing, [t](CallSessionTest& c) { t(c).act(t(c).s().hangup()); },
       {"cancel call-cancel-" + kOut + "-me"}, {"cancel"}, {"ringStop", "setProximity 0", "playCue hangup", "ended"},
       CallPhase::idle, ""},
      {"the caller's ring times out", outgoing, [t](CallSessionTest& c) { t(c).time().advance(120s); },
       {"timeout call-timeout-" + kOut + "-me"}, {"timeout"}, {"playCue hangup", "ended"}, CallPhase::idle, ""},
      {"the callee's ring times out", incoming, [t](CallSessionTest& c) { t(c).time().advance(120s); },
       {"timeout call-timeout-" + kIn + "-me"}, {"timeout"}, {"playCue hangup", "ended"}, CallPhase::idle, ""},
      {"answering",
       [t](CallSessionTest& c) {
         // Only the invite belongs in `given`, since accepting is the event. Using `connecting`
         // would have forget() discard the accept signal this row looks for.
         t(c).room().join = Stage::Join::holds;
         t(c).bob("invite");
       },
       [t](CallSessionTest& c) { t(c).act(t(c).s().accept()); }, {"accept call-accept-" + kIn + "-me"},
       {"elsewhere"}, {"ringStop", "connected"}, CallPhase::connecting, ""},
      {"declining", incoming, [t](CallSessionTest& c) { t(c).act(t(c).s().reject()); },
       {"reject call-reject-" + kIn + "-me"}, {"reject", "elsewhere"}, {"playCue hangup", "ended"}, CallPhase::idle,
       ""},
      {"hanging up while it rings here", incoming, [t](CallSessionTest& c) { t(c).act(t(c).s().hangup()); },
       {"reject call-reject-" + kIn + "-me"}, {"reject"}, {"playCue hangup", "ended"}, CallPhase::idle, ""},
      {"answered on another device", incoming, [t](CallSessionTest& c) { t(c).mine("accept"); }, {}, {},
       {"ringStop", "ended"}, CallPhase::away, ""},
      {"declined on another device", incoming, [t](CallSessionTest& c) { t(c).mine("reject"); }, {}, {},
       {"ringStop", "ended"}, CallPhase::idle, "", {"playCue hangup"}},
      {"the peer cancels", incoming, [t](CallSessionTest& c) { t(c).bob("cancel"); }, {}, {},
       {"playCue hangup", "ended"}, CallPhase::idle, ""},
      {"the peer declines", outgoing, [t](CallSessionTest& c) { t(c).bob("reject", kOut); }, {}, {},
       {"playCue hangup", "ended"}, CallPhase::idle, ""},
      {"the peer hangs up while joining", connecting, [t](CallSessionTest& c) { t(c).bob("hangup"); }, {}, {},
       {"playCue hangup", "ended"}, CallPhase::idle, ""},
      {"the peer hangs up", live, [t](CallSessionTest& c) { t(c).bob("hangup"); }, {}, {},
       {"playCue hangup", "ended"}, CallPhase::idle, ""},
      {"my other device cancels my call", outgoing, [t](CallSessionTest& c) { t(c).mine("cancel", kOut); }, {}, {},
       {"playCue hangup", "ended"}, CallPhase::idle, ""},
      {"my other device ends a live call", live, [t](CallSessionTest& c) { t(c).mine("hangup"); }, {}, {},
       {"playCue hangup", "ended"}, CallPhase::idle, ""},
      {"the room is joined",
       [t](CallSessionTest& c) {
         t(c).room().join = Stage::Join::holds;
         t(c).bob("invite");
         t(c).act(t(c).s().accept());
       },
       [t](CallSessionTest& c) {
         // Releasing the join is the whole event, which shows that the joined room, not the
         // accept, moves the session to live and plays the connect cue. front() relies on `given`
         // having started a join.
         t(c).room().joins.front().release();
         t(c).settle();
       },
       {}, {}, {"connected", "playCue connect"}, CallPhase::live, ""},
      {"three failed joins",
       [t](CallSessionTest& c) {
         // Must be set before accepting, so that the first attempt fails as well as the later
         // ones.
         t(c).room().join = Stage::Join::fails;
         t(c).bob("invite");
         t(c).act(t(c).s().accept());
       },
       [t](CallSessionTest& c) {
         // Moves the clock 4.5 s in three steps. Settling after each lets work woken by one step
         // arm its next timer before the clock moves again; a single 4500ms jump would not give it
         // that chance. Giving up sends cancel with a ring push, whereas hanging up by hand while
         // joining sends hangup with none.
         for (int i = 0; i < 3; ++i) {
           t(c).time().advance(1500ms);
           t(c).settle();
         }
       },
       {"cancel call-cancel-" + kIn + "-me"}, {"cancel"}, {"playCue hangup", "ended"}, CallPhase::idle,
       "媒体连不上，请再试一次"},
      {"hanging up while joining", connecting, [t](CallSessionTest& c) { t(c).act(t(c).s().hangup()); },
       {"hangup call-hangup-" + kIn + "-me"}, {}, {"playCue hangup", "ended"}, CallPhase::idle, ""},
      {"hanging up a live call", live, [t](CallSessionTest& c) { t(c).act(t(c).s().hangup()); },
       {"hangup call-hangup-" + kIn + "-me"}, {}, {"playCue hangup", "ended"}, CallPhase::idle, ""},
      {"abandoning a live call", live, [t](CallSessionTest& c) { t(c).act(t(c).s().abandon()); },
       {"drop call-drop-" + kIn}, {}, {"playCue hangup", "ended"}, CallPhase::idle, ""},
      {"the peer answers a call running elsewhere", away, [t](CallSessionTest& c) { t(c).bob("accept"); }, {}, {},
       {}, CallPhase::away, ""},
      {"the peer ends a call running elsewhere", away, [t](CallSessionTest& c) { t(c).bob("hangup"); }, {}, {}, {},
       CallPhase::idle, "", {"playCue hangup"}},
      {"abandoning a call running elsewhere", away, [t](CallSessionTest& c) { t(c).act(t(c).s().abandon()); }, {},
       {}, {"ended"}, CallPhase::idle, "", {"playCue hangup"}},
  };
  // The checks in the loop are EXPECTs, so a failing row is reported under its name and the
  // remaining rows still run.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    row.given(*this);
    // Drops what `given` recorded, so the lists below hold only what the event caused. For the
    // `incoming` rows this removes the ringing reply and the ring start.
    forget();
    row.event(*this);
    EXPECT_EQ(sentWithIDs(*wire), row.sent);
    EXPECT_EQ(host->ringActions(), row.rings);
    EXPECT_TRUE(inOrder(host->calls, row.host)) << host->calls.join(", ").toStdString();
    for (const QString& call : row.absent) EXPECT_FALSE(host->calls.contains(call)) << call.toStdString();
    EXPECT_EQ(session->phase(), row.to);
    EXPECT_EQ(f().notice, row.notice);
    // The notice is left out of this check because it can outlive the call: after three failed
    // joins the session is idle and still shows one.
    if (row.to == CallPhase::idle) {
      EXPECT_TRUE(f().callID.isEmpty() && f().peerID.isEmpty() && !f().ending) << "cleared to its initial fields";
    }
    // Lets joins that are still waiting run to their end against this row's stage, before fresh()
    // replaces it for the next row.
    if (stage->join == Stage::Join::holds) {
      for (Hold& h : stage->joins) h.release();
      settle();
    }
  }
}

TEST_F(CallTransitions, EachTransitionSendsSignalsRingsAndTellsTheHostAsItShould) { run(); }

TEST_F(CallSessionTest, SignalsCarryTheirFieldsInKeyOrderAndRingPushesMyNameAndFace) {
  placeToBob(QStringLiteral("video"));
  ASSERT_EQ(wire->sent.size(), 1);
  EXPECT_EQ(wire->sent[0].to, QStringLiteral("bob"));
  // Compared as whole text, so key order counts as much as the values. The room repeats the call
  // ID, and an invite carries no seconds.
  const QString expected = "{\"v\":1,\"action\":\"invite\",\"callID\":\"" + kOut + "\",\"room\":\"" + kOut +
                           "\",\"kind\":\"video\",\"from\":\"me\",\"to\":\"bob\",\"caller\":\"me\"}";
  EXPECT_EQ(wire->sent[0].text.toStdString(), expected.toStdString());
  ASSERT_EQ(host->rings.size(), 1);
  const call_api::Ring& ring = host->rings[0];
  // The name and face shown by the ring are mine, taken from the gateway line, while peerID names
  // who is to be rung.
  EXPECT_EQ(ring.name, wire->name);
  EXPECT_EQ(ring.face, wire->face);
  EXPECT_EQ(ring.peerID, QStringLiteral("bob"));
  EXPECT_EQ(ring.callID, kOut);
  EXPECT_EQ(ring.room, kOut);
  EXPECT_TRUE(ring.video);
  EXPECT_TRUE(f().camOn && f().speakerOn) << "a video call starts on camera and loudspeaker";
  EXPECT_TRUE(stage->log.contains(QStringLiteral("preview on")));
}

TEST_F(CallSessionTest, ASecondCallerGetsBusyAndTheRunningCallIsUntouched) {
  liveWithBob();
  // A copy taken before the second invite, so the comparison at the end is with the old values and
  // not with the session's current ones.
  const CallFields before = f();
  forget();
  // fromBob() speaks only for bob, so carol's invite is built here and handed to the session
  // directly.
  const CallSignal carol = signal(QStringLiteral("invite"), QStringLiteral("call-carol-me-9"), QStringLiteral("carol"),
                                  QStringLiteral("me"));
  session->handleMessage(messageOf(carol, QStringLiteral("carol")), QString(), QStringLiteral("Carol"));
  settle();
  ASSERT_EQ(wire->sent.size(), 1);
  EXPECT_EQ(wire->sent[0].to, QStringLiteral("carol"));
  const CallSignal busy = wire->sent[0].signal();
  EXPECT_EQ(busy.action, QStringLiteral("busy"));
  EXPECT_EQ(busy.callID, QStringLiteral("call-carol-me-9"));
  EXPECT_EQ(busy.from, QStringLiteral("me"));
  EXPECT_EQ(busy.to, QStringLiteral("carol"));
  // The reply goes from me to carol but still names carol as caller, because the caller is whoever
  // started the call and not whoever sent the signal.
  EXPECT_EQ(busy.caller, QStringLiteral("carol"));
  EXPECT_TRUE(host->rings.isEmpty()) << "a reply pushes no ring";
  EXPECT_TRUE(host->calls.isEmpty());
  EXPECT_EQ(f().callID, before.callID);
  EXPECT_EQ(f().peerID, before.peerID);
  EXPECT_EQ(f().phase, CallPhase::live);
}

TEST_F(CallSessionTest, TheSameInviteTwiceRingsOnce) {
  fromBob(QStringLiteral("invite"));
  // Read after the first invite. An unchanged value after the second shows that the repeat was not
  // taken as a new call, which the empty records alone would not prove.
  const int generation = f().generation;
  forget();
  fromBob(QStringLiteral("invite"));
  EXPECT_TRUE(wire->sent.isEmpty());
  EXPECT_TRUE(host->calls.isEmpty());
  EXPECT_EQ(f().generation, generation);
}

TEST_F(CallSessionTest, BothEndsTimingOutLeaveOneRecordInTheThread) {
  // Bob's session and mine, each ringing for the same call.
  auto bobWire = std::make_shared<Wire>();
  // Bob's session has its own wire and host log but shares my clock and stage, so one advance
  // reaches the ring time-out at both ends.
  CallSession::Parts parts;
  parts.line = std::make_unique<FakeLine>(bobWire);
  parts.host = std::make_unique<RecordingHost>(std::make_shared<HostLog>());
  parts.media = std::make_unique<FakeMedia>(stage);
  parts.timers = &clock;
  parts.followApplication = false;
  // The parts are moved in, but the timers are only pointed to. The clock is the fixture's and
  // outlives this local session.
  CallSession bob(Session{QStringLiteral("bob"), QString(), QString(), QString()}, std::move(parts));

  placeToBob();
  // Nothing links the two wires, so my invite is carried over by hand. Bob's ringing and timeout
  // are not delivered to me, nor is my timeout delivered to him, so each end has to time out by
  // itself.
  bob.handleMessage(messageOf(wire->sent[0].signal(), QStringLiteral("me")), QString(), QStringLiteral("Me"));
  settle();
  ASSERT_EQ(bob.phase(), CallPhase::incoming);
  clock.advance(120s);
  settle();
  EXPECT_EQ(session->phase(), CallPhase::idle);
  EXPECT_EQ(bob.phase(), CallPhase::idle);

  QList<TextMessage> thread;
  // Puts together the thread as both would see it: invite and timeout from me, then ringing and
  // timeout from bob.
  for (const Sent& s : wire->sent) thread << messageOf(s.signal(), QStringLiteral("me"));
  for (const Sent& s : bobWire->sent) thread << messageOf(s.signal(), QStringLiteral("bob"));
  QStringList rows;
  for (const TextMessage& m : thread) {
    // Four messages become one: the invite and the ringing are hidden, and of the two timeouts for
    // the same call one is redundant.
    if (!call_signal::isHiddenCall(m) && !call_signal::isRedundantCall(m, thread)) rows << m.sendID;
  }
  EXPECT_EQ(wire->actions(), QStringList({"invite", "timeout"}));
  EXPECT_EQ(bobWire->actions(), QStringList({"ringing", "timeout"}));
  EXPECT_EQ(rows.size(), 1) << "both timeouts are one record";
}

// Ringing time must not count as talking time. A live call left for 65 s reports 65, while one
// that rang for 30 s and was never answered reports 0, whichever end gives up.
TEST_F(CallSessionTest, HangingUpSendsTheSecondsOnlyOnceAnswered) {
  liveWithBob();
  clock.advance(65s);
  EXPECT_EQ(f().elapsed, 65) << "the clock ticks each second";
  forget();
  session->hangup();
  settle();
  ASSERT_EQ(wire->sent.size(), 1);
  EXPECT_EQ(wire->sent[0].signal().action, QStringLiteral("hangup"));
  EXPECT_EQ(wire->sent[0].signal().seconds, 65);

  struct Case {
    const char* name;
    bool placed;
    const char* action;
  };
  // The same hangup() gives a different signal by role: whoever placed the call cancels it, and
  // whoever is being rung rejects it.
  for (const Case& c : {Case{"caller", true, "cancel"}, Case{"callee", false, "reject"}}) {
    SCOPED_TRACE(c.name);
    forget();
    if (c.placed) {
      placeToBob();
    } else {
      // Gives call-bob-me-callee, an ID not used by the live call above, so the invite counts as a
      // new call.
      fromBob(QStringLiteral("invite"), QStringLiteral("call-bob-me-") + c.name);
    }
    clock.advance(30s);
    // Discards the invite or the ringing reply, so that sent[0] is the signal that ended the call.
    forget();
    session->hangup();
    settle();
    ASSERT_EQ(wire->sent.size(), 1);
    EXPECT_EQ(wire->sent[0].signal().action, QString::fromLatin1(c.action));
    EXPECT_EQ(wire->sent[0].signal().seconds, 0);
  }
}

TEST_F(CallSessionTest, FailedInviteAndAcceptTellTheUser) {
  // Set before placing the call, since the invite goes out during placeToBob().
  wire->failing << QStringLiteral("invite");
  placeToBob();
  EXPECT_EQ(session->phase(), CallPhase::idle);
  EXPECT_EQ(f().notice, QStringLiteral("呼叫没发出去"));
  EXPECT_TRUE(host->rings.isEmpty()) << "nothing went out, nothing rings";
  EXPECT_TRUE(host->calls.contains(QStringLiteral("playCue hangup")));
  // A time-out left behind would fire 120 s later, when the session may already be in another
  // call.
  EXPECT_EQ(clock.pendingTimers(), 0) << "no time-out for a call that never went out";

  // Assigning replaces the list, so invites go out again and only accept fails. The `<<` further
  // down adds hangup to it.
  wire->failing = {QStringLiteral("accept")};
  fromBob(QStringLiteral("invite"));
  forget();
  session->accept();
  settle();
  EXPECT_EQ(session->phase(), CallPhase::connecting) << "the user can still hang up";
  EXPECT_EQ(f().notice, QStringLiteral("接通信号没发出去"));
  // The room is joined only after the accept has gone out; joining first would leave me alone in
  // it while the caller's side still rings.
  EXPECT_FALSE(stage->log.contains(QStringLiteral("join ") + kIn)) << "no room for an answer the caller never got";
  EXPECT_TRUE(host->rings.isEmpty());

  // A failing terminal signal still ends the local call.
  wire->failing << QStringLiteral("hangup");
  session->hangup();
  settle();
  EXPECT_EQ(session->phase(), CallPhase::idle);
}

// There is no forget() here, so the counts cover the whole call. Minimizing, expanding, a stray
// ringing signal, accepting and three seconds of ticks are all chances to send the same value
// again.
TEST_F(CallSessionTest, KeepAwakeIsSentOnlyWhenItChanges) {
  fromBob(QStringLiteral("invite"));
  session->minimize();
  session->expand();
  fromBob(QStringLiteral("ringing"));
  session->accept();
  settle();
  clock.advance(3s);
  session->hangup();
  settle();
  EXPECT_EQ(host->count(QStringLiteral("keepAwake 1")), 1);
  EXPECT_EQ(host->count(QStringLiteral("keepAwake 0")), 1);
  // With one entry of each, comparing first positions is enough to show that the screen is
  // released after it was held.
  EXPECT_LT(host->calls.indexOf(QStringLiteral("keepAwake 1")), host->calls.indexOf(QStringLiteral("keepAwake 0")));
}

TEST_F(CallSessionTest, AClearHeldInItsRoomLeavesTheNextCallAlone) {
  liveWithBob();
  // Set once the call is live, so the leave caused by the hangup below is the one that waits.
  stage->holdLeave = true;
  // The session is already idle while its room is still leaving, so a new call can arrive before
  // the old one has finished clearing.
  fromBob(QStringLiteral("hangup"));
  ASSERT_EQ(session->phase(), CallPhase::idle);
  ASSERT_EQ(stage->leaves.size(), 1u) << "the room is still leaving";

  const CallSignal carol = signal(QStringLiteral("invite"), QStringLiteral("call-carol-me-2"), QStringLiteral("carol"),
                                  QStringLiteral("me"));
  session->handleMessage(messageOf(carol, QStringLiteral("carol")), QString(), QStringLiteral("Carol"));
  settle();
  ASSERT_EQ(session->phase(), CallPhase::incoming);
  // Resumes the old call's clearing with carol's call already ringing. If it reset the fields
  // without checking whose they are, her ID, title and phase would be wiped.
  stage->leaves.front().release();
  settle();
  EXPECT_EQ(session->phase(), CallPhase::incoming);
  EXPECT_EQ(f().callID, QStringLiteral("call-carol-me-2"));
  EXPECT_EQ(f().peerID, QStringLiteral("carol"));
  EXPECT_EQ(f().peerTitle, QStringLiteral("Carol"));
  EXPECT_FALSE(f().ending);
}

TEST_F(CallSessionTest, DisposingStopsEverythingInOrder) {
  liveWithBob();
  forget();
  // No settle() follows, so all of this must be done by the time dispose() returns.
  session->dispose();
  // An exact list, unlike the table's in-order check: an extra host call or another order fails.
  // No hangup cue is among them.
  EXPECT_EQ(host->calls, QStringList({"ringStop", "setProximity 0", "keepAwake 0", "ended"}));
  EXPECT_EQ(stage->log, QStringList({"leave"})) << "a voice call has no preview to stop";
  EXPECT_EQ(clock.pendingTimers(), 0);
  // Clears the teardown's own records, so the next checks see only what the late signal and the
  // late native action cause.
  forget();
  fromBob(QStringLiteral("hangup"));
  session->onNative(QStringLiteral("bringCall"), QString());
  EXPECT_TRUE(host->calls.isEmpty()) << "a disposed session hears nothing";
  EXPECT_TRUE(wire->sent.isEmpty());
}

// Both ways out report the seconds talked and end in idle, but leaving sends hangup while quitting
// sends drop.
TEST_F(CallSessionTest, LeavingAndQuittingALiveCall) {
  struct Case {
    const char* name;
    std::function<void(CallSession&)> end;
    QString action;
  };
  const QList<Case> cases = {
      {"leave", [](CallSession& s) { s.leave(); }, QStringLiteral("hangup")},
      {"quit", [](CallSession& s) { s.settleBeforeQuit(); }, QStringLiteral("drop")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    liveWithBob();
    clock.advance(5s);
    // Removes the accept that made the call live, leaving the closing signal as sent[0].
    forget();
    c.end(*session);
    settle();
    ASSERT_EQ(wire->sent.size(), 1);
    EXPECT_EQ(wire->sent[0].signal().action, c.action);
    EXPECT_EQ(wire->sent[0].signal().seconds, 5);
    EXPECT_EQ(session->phase(), CallPhase::idle);
  }
  // Quitting waits in its own loop until the drop is acknowledged.
  liveWithBob();
  wire->holding << QStringLiteral("drop");
  forget();
  // Must be queued before the next call, which does not return until the drop is acknowledged. The
  // timer fires only inside the loop that settleBeforeQuit() runs, and by then the drop has been
  // sent and is held.
  QTimer::singleShot(0, [this] { wire->held.front().release(); });
  session->settleBeforeQuit();
  EXPECT_EQ(session->phase(), CallPhase::idle) << "the drop settled inside the quit";
}

// Destroys the session while it waits at one of four points, then lets the wait finish. The
// resumed work must notice that its session is gone and leave the host, wire and stage alone.
TEST_F(CallSessionTest, ASessionGoneDuringAWaitTouchesNothingAfterwards) {
  struct Case {
    const char* name;
    std::function<void(CallSessionTest&)> start;
    std::function<void(CallSessionTest&)> release;
  };
  // Reaches the held signal through the wire and not the session, which no longer exists when it
  // runs.
  const auto sendHeld = [](CallSessionTest& t) { t.wire->held.front().release(); };
  const QList<Case> cases = {
      {"the invite's acknowledgement",
       [](CallSessionTest& t) {
         t.wire->holding = {QStringLiteral("invite")};
         t.placeToBob();
       },
       sendHeld},
      {"the accept's acknowledgement",
       [](CallSessionTest& t) {
         t.wire->holding = {QStringLiteral("accept")};
         t.fromBob(QStringLiteral("invite"));
         t.session->accept();
       },
       sendHeld},
      {"the room's join",
       [](CallSessionTest& t) {
         // Held before the call is answered, so liveWithBob() here gets only as far as the join,
         // in spite of its name.
         t.stage->join = Stage::Join::holds;
         t.liveWithBob();
       },
       [](CallSessionTest& t) { t.stage->joins.front().release(); }},
      {"the room's leave",
       [](CallSessionTest& t) {
         t.liveWithBob();
         // Set after the call is live and before the hangup, whose leave is the one to be held.
         t.stage->holdLeave = true;
         t.fromBob(QStringLiteral("hangup"));
       },
       [](CallSessionTest& t) { t.stage->leaves.front().release(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new wire and stage make front() the hold of this case and drop the previous case's
    // settings, such as a held invite that would stop the next one early.
    wire = std::make_shared<Wire>();
    stage = std::make_shared<Stage>();
    session = make(QStringLiteral("me"));
    c.start(*this);
    settle();
    // The order matters: the session is destroyed first and its teardown records are forgotten, so
    // whatever is recorded after the release comes from work that outlived it.
    session.reset();
    forget();
    c.release(*this);
    settle();
    // Well past the 120 s ring time-out, so a timer that survived the session would fire and show
    // up below.
    clock.advance(200s);
    settle();
    EXPECT_TRUE(host->calls.isEmpty()) << host->calls.join(", ").toStdString();
    EXPECT_TRUE(host->rings.isEmpty());
    EXPECT_TRUE(stage->log.isEmpty());
    EXPECT_TRUE(wire->sent.isEmpty());
  }
}

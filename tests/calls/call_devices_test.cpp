// The call session against the account's other devices, the host's call
// events and signals that claim to be somebody else's.
#include <functional>

#include "call_session_fixture.h"

using namespace call_fixture;

namespace {

// The tests count on the fixture's helpers using this same ID when they are given none.
const QString kCall = QStringLiteral("call-bob-me-1");

}  // namespace

TEST_F(CallSessionTest, MyInviteFromAnotherDeviceShowsAwayAndClearsItselfUnanswered) {
  // The invite was sent by this account, but from another device, so this session only shows the
  // call and does not run it.
  fromMyDevice(QStringLiteral("invite"));
  EXPECT_EQ(session->phase(), CallPhase::away);
  EXPECT_TRUE(f().minimized);
  EXPECT_EQ(f().peerID, QStringLiteral("bob"));
  EXPECT_EQ(f().peerTitle, QStringLiteral("Bob"));
  EXPECT_EQ(f().caller, QStringLiteral("me"));
  EXPECT_FALSE(f().connectedAt.has_value()) << "no clock before an answer";
  EXPECT_FALSE(host->calls.contains(QStringLiteral("keepAwake 1"))) << "away keeps nothing awake here";
  // The limit is inclusive: at exactly 180 seconds the call still shows, and the next second
  // clears it. elapsed stays 0 because nobody has answered.
  clock.advance(180s);
  EXPECT_EQ(session->phase(), CallPhase::away);
  EXPECT_EQ(f().elapsed, 0);
  clock.advance(1s);
  // Lets pending work finish before the result is read.
  settle();
  EXPECT_EQ(session->phase(), CallPhase::idle);
  EXPECT_TRUE(wire->sent.isEmpty()) << "cleared silently";
  EXPECT_FALSE(host->calls.contains(QStringLiteral("playCue hangup")));
}

TEST_F(CallSessionTest, MyAcceptElsewhereStopsTheRingAndCountsFromTheAccept) {
  fromBob(QStringLiteral("invite"));
  // Time spent ringing, put in so that the two ways of counting differ: 7 seconds after the
  // accept, a count from the invite would show 17.
  clock.advance(10s);
  // Drops what the invite caused, so the host calls below start with those made by the accept.
  forget();
  fromMyDevice(QStringLiteral("accept"), kCall, QStringLiteral("bob"));
  EXPECT_EQ(host->calls.mid(0, 2), QStringList({"ringStop", "ended"}));
  EXPECT_EQ(session->phase(), CallPhase::away);
  EXPECT_TRUE(f().minimized);
  // The accept came from my device, yet the caller is still the one who placed the call.
  EXPECT_EQ(f().caller, QStringLiteral("bob"));
  clock.advance(7s);
  EXPECT_EQ(f().elapsed, 7);
  // Goes well beyond the 180 seconds after which an unanswered call is cleared.
  clock.advance(300s);
  EXPECT_EQ(session->phase(), CallPhase::away) << "an answered call is not cleared by time";
  EXPECT_TRUE(wire->sent.isEmpty());
}

TEST_F(CallSessionTest, SettleAwayEndsTheCallOnItsFirstTerminalRecord) {
  fromMyDevice(QStringLiteral("invite"));
  // Builds an honest record, whose message sender equals the sender named in the signal. The
  // posing record below is made by changing the message sender afterwards.
  const auto record = [](const QString& action, const QString& callID, const QString& from, const QString& to) {
    return messageOf(signal(action, callID, from, to), from);
  };
  QList<TextMessage> thread;
  // A terminal action, but for another call ID.
  thread << record(QStringLiteral("hangup"), QStringLiteral("call-bob-me-0"), QStringLiteral("bob"),
                   QStringLiteral("me"));
  // The right call, but ringing does not end it.
  thread << record(QStringLiteral("ringing"), kCall, QStringLiteral("bob"), QStringLiteral("me"));
  TextMessage broken;
  broken.serviceKind = QStringLiteral("call");
  broken.sendID = QStringLiteral("bob");
  // Text that cannot be parsed must be passed over without stopping the search.
  broken.text = QStringLiteral("{not json");
  thread << broken;
  // A record whose body names another sender than the gateway's.
  TextMessage posing = record(QStringLiteral("hangup"), kCall, QStringLiteral("bob"), QStringLiteral("me"));
  posing.sendID = QStringLiteral("mallory");
  thread << posing;
  session->settleAway(thread);
  EXPECT_EQ(session->phase(), CallPhase::away) << "nothing above ends this call";

  // A record from my own account ends the call just as one from Bob would.
  thread << record(QStringLiteral("cancel"), kCall, QStringLiteral("me"), QStringLiteral("bob"));
  // The whole thread is given again with one record added, so the useless records before it must
  // be skipped and not end the search.
  session->settleAway(thread);
  settle();
  EXPECT_EQ(session->phase(), CallPhase::idle);
  EXPECT_TRUE(wire->sent.isEmpty());
  EXPECT_FALSE(host->calls.contains(QStringLiteral("playCue hangup")));
}

TEST_F(CallSessionTest, HangingUpAwaySendsByRoleWithoutACue) {
  struct Case {
    const char* name;
    QString caller;
    bool answered;
    QString action;
    qint64 seconds;
  };
  // An answered call is hung up and reports its length. An unanswered one is cancelled by the side
  // that placed it and rejected by the other, with 0 seconds in both cases.
  const QList<Case> cases = {
      {"answered", QStringLiteral("me"), true, QStringLiteral("hangup"), 12},
      {"placed by me", QStringLiteral("me"), false, QStringLiteral("cancel"), 0},
      {"placed by bob", QStringLiteral("bob"), false, QStringLiteral("reject"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session is shared by all cases and the call ID is used again, which works because each
    // case ends in idle.
    fromMyDevice(QStringLiteral("invite"), kCall, c.caller);
    if (c.answered) fromBob(QStringLiteral("accept"));
    clock.advance(std::chrono::seconds(c.seconds));
    // Clears the messages recorded so far, so the single one expected below is the one sent by
    // hanging up.
    forget();
    session->hangup();
    settle();
    ASSERT_EQ(wire->sent.size(), 1);
    const CallSignal sent = wire->sent[0].signal();
    EXPECT_EQ(sent.action, c.action);
    EXPECT_EQ(sent.seconds, c.seconds);
    EXPECT_EQ(sent.to, QStringLiteral("bob"));
    EXPECT_EQ(sent.caller, c.caller);
    EXPECT_EQ(session->phase(), CallPhase::idle);
    EXPECT_FALSE(host->calls.contains(QStringLiteral("playCue hangup")));
  }
}

TEST_F(CallSessionTest, HostAnswersBeforeTheInviteAreAppliedWhenItComes) {
  // The host can report an answer before the invite has arrived, so the session keeps the call ID
  // until then.
  session->onNative(QStringLiteral("accept"), kCall);
  EXPECT_EQ(f().pendingAccept, kCall);
  // Holds the join open, so that the connecting phase can be observed before the call goes on.
  stage->join = Stage::Join::holds;
  fromBob(QStringLiteral("invite"));
  // The stored answer does not replace the usual reply: ringing is still sent first.
  EXPECT_EQ(wire->actions(), QStringList({"ringing", "accept"}));
  EXPECT_EQ(session->phase(), CallPhase::connecting);
  EXPECT_TRUE(f().pendingAccept.isEmpty());
  // Lets the held join finish, so that the call can be hung up and the second half starts from
  // idle.
  stage->joins.front().release();
  settle();
  session->hangup();
  settle();

  wire->sent.clear();
  const QString other = QStringLiteral("call-bob-me-2");
  // The same early arrival with a reject, under a new ID so that the first call cannot affect it.
  session->onNative(QStringLiteral("reject"), other);
  fromBob(QStringLiteral("invite"), other);
  EXPECT_EQ(wire->actions(), QStringList({"ringing", "reject"}));
  EXPECT_EQ(session->phase(), CallPhase::idle);
  EXPECT_FALSE(f().pendingRejects.contains(other)) << "consumed by its invite";
}

TEST_F(CallSessionTest, HostEventsFollowTheirTableAndTheCallFilter) {
  // No call has this ID, so the hang-up is kept as a reject for an invite that may still come.
  session->onNative(QStringLiteral("hangup"), QStringLiteral("call-x"));
  EXPECT_TRUE(f().pendingRejects.contains(QStringLiteral("call-x"))) << "a hang-up in idle waits for its invite";

  fromBob(QStringLiteral("invite"));
  // The invite itself made the session send and ring; without this, the check for an empty wire
  // below would fail.
  forget();
  // Events naming another call are ignored while one shows.
  for (const char* method : {"accept", "reject", "hangup", "die", "bringCall", "speakerOn"}) {
    session->onNative(QString::fromLatin1(method), QStringLiteral("call-other"));
  }
  settle();
  EXPECT_EQ(session->phase(), CallPhase::incoming);
  EXPECT_TRUE(wire->sent.isEmpty());
  EXPECT_FALSE(f().speakerOn);

  // "mute" is never filtered; only "1" and "true" mute.
  struct Mute {
    const char* argument;
    bool micOn;
  };
  // The argument of "mute" is a flag and not a call ID, so the call filter cannot apply to it. The
  // comparison is exact: "TRUE" and "yes" both leave the microphone on.
  for (const Mute& m : {Mute{"1", false}, Mute{"0", true}, Mute{"true", false}, Mute{"yes", true},
                        Mute{"TRUE", true}, Mute{"", true}}) {
    session->onNative(QStringLiteral("mute"), QString::fromLatin1(m.argument));
    EXPECT_EQ(f().micOn, m.micOn) << m.argument;
  }
  // An empty ID names no other call, so the event passes the filter that stopped "speakerOn" for
  // "call-other".
  session->onNative(QStringLiteral("speakerOn"), QString());
  EXPECT_TRUE(f().speakerOn);
  EXPECT_TRUE(host->calls.contains(QStringLiteral("setSpeaker 1")));
  session->onNative(QStringLiteral("proximity"), QStringLiteral("true"));
  EXPECT_TRUE(f().nearEar);
  // Needed so that "bringCall" has something to undo.
  session->minimize();
  session->onNative(QStringLiteral("bringCall"), kCall);
  EXPECT_FALSE(f().minimized);
  // An unknown method must do nothing; the list of sent actions at the end would show it if it had
  // sent a message.
  session->onNative(QStringLiteral("whatever"), QString());
  session->onNative(QStringLiteral("die"), QString());
  settle();
  EXPECT_EQ(session->phase(), CallPhase::idle) << "die abandons: the ring here is declined";
  EXPECT_EQ(wire->actions(), QStringList({"reject"}));
}

TEST_F(CallSessionTest, HostInvitesAreReadLeniently) {
  struct Case {
    const char* name;
    QString argument;
    bool rings;
    QString callID;
    QString kind;
    QString title;
    QString room;
  };
  // Only the sender is required. A missing name gives the fallback title, and blanks around a name
  // are cut. Either the kind "video" or a real boolean true makes it a video call, so
  // "video":false does not undo the kind. Without a call ID the whole argument serves as one.
  const QList<Case> cases = {
      {"full", R"({"callID":"c1","from":"bob","name":" Bob ","kind":"voice","room":"r1","face":" f "})", true, "c1",
       "voice", "Bob", "r1"},
      {"video by the boolean", R"({"callID":"c2","from":"bob","video":true})", true, "c2", "video", "Pavlor", ""},
      {"video by the kind", R"({"callID":"c3","from":"bob","kind":"video","video":false})", true, "c3", "video",
       "Pavlor", ""},
      {"the text true is no boolean", R"({"callID":"c4","from":"bob","video":"true"})", true, "c4", "voice",
       "Pavlor", ""},
      {"a number for the call", R"({"callID":5,"from":"bob"})", true, "5", "voice", "Pavlor", ""},
      {"no call ID: the whole text", R"({"from":"bob"})", true, R"({"from":"bob"})", "voice", "Pavlor", ""},
      {"no sender", R"({"callID":"c6"})", false, "", "", "", ""},
      {"not JSON", "c7", false, "", "", "", ""},
      {"a JSON list", R"(["c8","bob"])", false, "", "", "", ""},
      {"empty", "", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new session, because the call still ringing from the row before would affect
    // this one.
    session = make(QStringLiteral("me"));
    forget();
    session->onNative(QStringLiteral("invite"), c.argument);
    settle();
    // Text that is no JSON object, or has no sender, leaves nobody to ring for.
    if (!c.rings) {
      EXPECT_EQ(session->phase(), CallPhase::idle);
      EXPECT_TRUE(wire->sent.isEmpty());
      continue;
    }
    EXPECT_EQ(session->phase(), CallPhase::incoming);
    EXPECT_EQ(f().callID, c.callID);
    EXPECT_EQ(f().kind, c.kind);
    EXPECT_EQ(f().peerTitle, c.title);
    EXPECT_EQ(f().room, c.room);
    EXPECT_EQ(f().caller, QStringLiteral("bob"));
    // An invite that comes through the host is answered with ringing, like one that comes as a
    // message.
    ASSERT_EQ(wire->sent.size(), 1);
    EXPECT_EQ(wire->sent[0].signal().action, QStringLiteral("ringing"));
    EXPECT_EQ(wire->sent[0].to, QStringLiteral("bob"));
  }
}

TEST_F(CallSessionTest, ForgedSignalsChangeNothingAndSendNothing) {
  struct Case {
    const char* name;
    // Brings the session into the state in which the forged signal arrives.
    std::function<void(CallSessionTest&)> given;
    CallSignal signal;
    QString sendID;
  };
  const auto invite = [](CallSessionTest& t) { t.fromBob(QStringLiteral("invite")); };
  // Accepting and settling takes the call past ringing, so a forged hang-up would have something
  // to end.
  const auto live = [](CallSessionTest& t) {
    t.fromBob(QStringLiteral("invite"));
    t.session->accept();
    t.settle();
  };
  const auto idle = [](CallSessionTest&) {};
  const QString me = QStringLiteral("me");
  const QString bob = QStringLiteral("bob");
  const QString carol = QStringLiteral("carol");
  // The signal names its own sender and receiver, while the last column is the sender of the
  // message that carries it. Some rows make the two senders differ. Others are honest about the
  // sender but come from somebody outside the call, or are addressed to somebody else.
  const QList<Case> cases = {
      {"mallory poses as carol inviting me", idle, signal("invite", "call-carol-me-1", carol, me), "mallory"},
      {"an invite for somebody else", idle, signal("invite", "call-bob-carol-1", bob, carol), bob},
      {"mallory hangs up bob's call", live, signal("hangup", kCall, bob, me), "mallory"},
      {"carol ends bob's call with its call ID", live, signal("hangup", kCall, carol, me), carol},
      {"bob's hang-up addressed to carol", live, signal("hangup", kCall, bob, carol), bob},
      {"carol answers bob's call", invite, signal("accept", kCall, carol, me), carol},
      {"mallory poses as my device answering", invite, signal("accept", kCall, me, bob), "mallory"},
      {"bob poses as my device declining", invite, signal("reject", kCall, me, bob), bob},
      {"mallory poses as my device inviting", idle, signal("invite", "call-bob-me-5", me, bob), "mallory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session = make(QStringLiteral("me"));
    // Must follow make, because the helpers act on the current session.
    c.given(*this);
    // A copy taken after the setup and before the forged signal, so the comparison covers that
    // signal alone.
    const CallFields before = f();
    // Removes the messages and host calls of the setup, which would otherwise fail the checks for
    // emptiness.
    forget();
    session->handleMessage(messageOf(c.signal, c.sendID), QString(), QStringLiteral("Someone"));
    settle();
    EXPECT_TRUE(wire->sent.isEmpty());
    EXPECT_TRUE(host->calls.isEmpty()) << host->calls.join(", ").toStdString();
    EXPECT_TRUE(host->rings.isEmpty());
    // Silence towards wire and host does not prove that nothing happened, so the fields are
    // compared as well.
    EXPECT_EQ(f().phase, before.phase);
    EXPECT_EQ(f().callID, before.callID);
    EXPECT_EQ(f().peerID, before.peerID);
    EXPECT_EQ(f().generation, before.generation);
  }
}

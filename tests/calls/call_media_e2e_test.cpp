// Two accounts call each other for real: the local service's gateway and
// call endpoints, its room server, and GStreamer on test sources (A sends
// green and 440 Hz, B blue and 880 Hz). The gateways run on one fake clock
// driven in small steps, the call sessions on another that the test moves,
// the rooms on a third that never moves (no keep-alive runs out).
#include "call_media_e2e_fixture.h"

using namespace call_e2e;

namespace {

// Connections that leave a room shut down on workers; they finish before
// the program's exit work.
class ShutdownsFinish : public ::testing::Environment {
 public:
  void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }
};
[[maybe_unused]] ::testing::Environment* const kShutdownsFinish =
    ::testing::AddGlobalTestEnvironment(new ShutdownsFinish);

TEST_F(CallMediaE2E, AVideoCallCarriesBothPicturesAndTonesAndTheMute) {
  answeredVideoCall();
  ASSERT_TRUE(drive([&] { return a.phase() == CallPhase::live && b.phase() == CallPhase::live; }));
  EXPECT_TRUE(a.f().peerJoined || b.f().peerJoined) << "whoever joined second found the other there";
  EXPECT_TRUE(a.f().camOn && b.f().camOn);
  EXPECT_NE(a.calls->localVideo(), nullptr);

  ASSERT_TRUE(drive([&] { return a.calls->remoteVideo() && b.calls->remoteVideo(); }));
  ColourCount annSees(a.calls->remoteVideo(), QColor(0, 0, 255));
  ColourCount bobSees(b.calls->remoteVideo(), QColor(0, 255, 0));
  ASSERT_TRUE(drive([&] { return annSees.matching >= 15 && bobSees.matching >= 15; }))
      << annSees.matching << '/' << annSees.seen << ' ' << bobSees.matching << '/' << bobSees.seen;

  ASSERT_TRUE(drive([&] { return a.peerAudio().buffers >= 50 && b.peerAudio().buffers >= 50; }));
  EXPECT_NEAR(a.peerAudio().frequencyHz, 880, 880 * 0.05);
  EXPECT_NEAR(b.peerAudio().frequencyHz, 440, 440 * 0.05);

  ASSERT_TRUE(a.f().peerMicOn);
  b.calls->toggleMic();
  ASSERT_TRUE(drive([&] { return !a.f().peerMicOn; })) << "B's mute reaches A";
  b.calls->toggleMic();
  ASSERT_TRUE(drive([&] { return a.f().peerMicOn; }));
}

TEST_F(CallMediaE2E, ADeniedCameraGoesLiveWithoutItAndThePeerIsTold) {
  b.host->status.cam = QStringLiteral("denied");
  answeredVideoCall();
  ASSERT_TRUE(drive([&] { return a.phase() == CallPhase::live && b.phase() == CallPhase::live; }));
  EXPECT_TRUE(b.f().camBlocked);
  EXPECT_FALSE(b.f().camOn);
  EXPECT_EQ(b.calls->localVideo(), nullptr);
  ASSERT_TRUE(drive([&] { return a.f().peerCamBlocked; }));
  EXPECT_FALSE(a.f().peerMicBlocked);
  // A's own camera still reaches B.
  ASSERT_TRUE(drive([&] { return b.calls->remoteVideo() != nullptr; }));
  EXPECT_EQ(a.calls->remoteVideo(), nullptr);
}

TEST_F(CallMediaE2E, ALinkLostForTwoSecondsDropsTheCallOnBothSidesWithOneRecord) {
  answeredVideoCall();
  ASSERT_TRUE(drive([&] { return a.phase() == CallPhase::live && b.phase() == CallPhase::live; }));
  ASSERT_TRUE(drive([&] { return a.f().peerJoined && b.f().peerJoined; }));
  server.setQuality(bob.userID, livekit::LOST);
  ASSERT_TRUE(drive([&] { return a.calls->link() == CallLink::dead && b.calls->link() == CallLink::dead; }));
  clock.advance(std::chrono::milliseconds(1900));
  test_support::drainEvents();
  EXPECT_EQ(a.phase(), CallPhase::live) << "the grace has not run out";
  clock.advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(drive([&] {
    return a.phase() == CallPhase::idle && b.phase() == CallPhase::idle && a.heardFrom(bob.userID, "drop") &&
           b.heardFrom(ann.userID, "drop");
  }));
  for (const Session& who : {a.session, b.session}) {
    const QStringList rows = callRows(who);
    ASSERT_EQ(rows.size(), 1) << rows.join(" | ").toStdString();
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("通话中断  通话时间 "))) << rows[0].toStdString();
  }
}

TEST_F(CallMediaE2E, JoinsTheRoomServerHoldsEndTheCallAfterThreeAttempts) {
  server.holdJoins(true);
  answeredVideoCall();
  ASSERT_TRUE(drive([&] { return a.phase() == CallPhase::connecting && b.phase() == CallPhase::connecting; }));
  // Three bounded attempts and their waits: 18 s each, then 0.5, 1 and 1.5 s.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(drive([&] { return a.media->rooms == attempt && b.media->rooms == attempt; })) << attempt;
    clock.advance(std::chrono::seconds(18));
    test_support::drainEvents();
    EXPECT_EQ(a.phase(), CallPhase::connecting);
    clock.advance(std::chrono::milliseconds(500 * attempt));
    test_support::drainEvents();
  }
  ASSERT_TRUE(drive([&] { return a.phase() == CallPhase::idle && b.phase() == CallPhase::idle; }));
  // Both sides give up at the same moment of the clock. The one whose
  // give-up runs first shows the notice and tells the other, which may end
  // on that word before its own give-up resumes.
  const QString notice = QStringLiteral("媒体连不上，请再试一次");
  ASSERT_TRUE(a.f().notice == notice || b.f().notice == notice) << a.f().notice.toStdString();
  if (a.f().notice == notice) {
    EXPECT_TRUE(drive([&] { return b.heardFrom(ann.userID, "cancel"); }));
  } else {
    EXPECT_TRUE(drive([&] { return a.heardFrom(bob.userID, "cancel"); }));
  }
}

}  // namespace

// Media from the room client to the local room server: real webrtcbin
// connections on 127.0.0.1 with test sources.
#include <memory>

#include <gtest/gtest.h>

#include "../core/run_task.h"
#include "call_state.h"
#include "calls/livekit/livekit_room.h"
#include "local_service.h"
#include "rtc/room_server.h"
#include "test_support.h"

using localservice::rtc::RoomServer;
using test_support::spinUntil;

namespace {

constexpr const char* kRoom = "call-ann-bob-1";

class LivekitMediaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server.listen(0), 0); }
  void TearDown() override { test_support::drainEvents(); }

  localservice::CallState& calls() { return localservice::CallState::of(service.state()); }

  std::unique_ptr<LivekitRoom> joinSending(const QString& identity, int toneHz, quint32 colour) {
    LivekitRoom::Media media;
    media.sources.test = true;
    media.sources.testToneHz = toneHz;
    media.sources.testColour = colour;
    media.loopbackOnly = true;
    auto room = std::make_unique<LivekitRoom>(clock, media);
    room::InitialTracks tracks;
    tracks.microphone = tracks.microphoneEnabled = true;
    tracks.camera = tracks.cameraEnabled = true;
    const QByteArray token = localservice::roomAccessToken(calls(), identity, identity, QString::fromLatin1(kRoom),
                                                           QDateTime::currentSecsSinceEpoch());
    runTask(room->connect(server.url(), QString::fromLatin1(token), {}, tracks));
    return room;
  }

  static QString sidOf(const LivekitRoom& room, room::TrackKind kind) {
    for (const auto& p : room.localParticipant().publications) {
      if (p.kind == kind) return p.sid;
    }
    return {};
  }

  FakeClock clock;
  localservice::LocalService service;
  RoomServer server{calls().apiKey, calls().apiSecret};
};

TEST_F(LivekitMediaTest, TheServerReceivesEachParticipantsAudioAndVideoUnderItsTrack) {
  auto ann = joinSending(QStringLiteral("ann"), 440, 0xff00ff00);
  auto bob = joinSending(QStringLiteral("bob"), 880, 0xff0000ff);
  const QString annMic = sidOf(*ann, room::TrackKind::Audio);
  const QString annCam = sidOf(*ann, room::TrackKind::Video);
  const QString bobMic = sidOf(*bob, room::TrackKind::Audio);
  const QString bobCam = sidOf(*bob, room::TrackKind::Video);
  ASSERT_FALSE(annMic.isEmpty());
  ASSERT_FALSE(bobCam.isEmpty());
  // Opus sends 50 packets a second, the camera 15 frames of one packet or
  // more at the test size.
  ASSERT_TRUE(spinUntil([&] {
    return server.rtpPackets(annMic) >= 50 && server.rtpPackets(annCam) >= 30 && server.rtpPackets(bobMic) >= 50 &&
           server.rtpPackets(bobCam) >= 30;
  })) << server.rtpPackets(annMic) << ' ' << server.rtpPackets(annCam) << ' ' << server.rtpPackets(bobMic) << ' '
      << server.rtpPackets(bobCam);
}

TEST_F(LivekitMediaTest, ARoomDisposedWhileItsMediaConnectsLeavesNothingRunning) {
  auto ann = joinSending(QStringLiteral("ann"), 440, 0xff00ff00);
  // The offer is out, ICE has not finished: the room goes now.
  ann.reset();
  ASSERT_TRUE(spinUntil([&] { return server.openSockets() == 0; }));
  // A room joined after it still gets its media through.
  auto bob = joinSending(QStringLiteral("bob"), 880, 0xff0000ff);
  const QString bobMic = sidOf(*bob, room::TrackKind::Audio);
  ASSERT_TRUE(spinUntil([&] { return server.rtpPackets(bobMic) >= 50; }));
}

}  // namespace

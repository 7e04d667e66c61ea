// Media from the room client to the local room server: real webrtcbin
// connections on 127.0.0.1 with test sources.
#include <functional>
#include <memory>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QSignalSpy>
#include <QThreadPool>

#include "../core/run_task.h"
#include "call_state.h"
#include "calls/livekit/gst_camera.h"
#include "calls/livekit/livekit_room.h"
#include "local_service.h"
#include "rtc/room_server.h"
#include "test_line.h"
#include "test_support.h"

using localservice::rtc::RoomServer;
using test_support::spinUntil;

namespace {

constexpr const char* kRoom = "call-ann-bob-1";

// Connections that leave a room shut down on workers; they finish before
// the program's exit work, or their threads would still run during the
// leak check. GStreamer keeps its streaming threads pooled after their
// streams stop; they are joined here too, since one that ends on its own
// during the exit work races the crypto library's clean-up and the leak
// check.
class ShutdownsFinish : public ::testing::Environment {
 public:
  void TearDown() override {
    QThreadPool::globalInstance()->waitForDone();
    gst_task_cleanup_all();
  }
};
[[maybe_unused]] ::testing::Environment* const kShutdownsFinish =
    ::testing::AddGlobalTestEnvironment(new ShutdownsFinish);

class LivekitMediaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server.listen(0), 0); }
  void TearDown() override { test_support::drainEvents(); }

  localservice::CallState& calls() { return localservice::CallState::of(service.state()); }

  static MediaSources testSources(int toneHz, quint32 colour) {
    MediaSources sources;
    sources.test = true;
    sources.testToneHz = toneHz;
    sources.testColour = colour;
    return sources;
  }

  std::unique_ptr<LivekitRoom> joinSending(const QString& identity, int toneHz, quint32 colour,
                                           std::optional<room::InitialTracks> initial = std::nullopt) {
    LivekitRoom::Media media;
    media.sources = testSources(toneHz, colour);
    media.loopbackOnly = true;
    auto room = std::make_unique<LivekitRoom>(net.line, media);
    room::InitialTracks tracks;
    tracks.microphone = tracks.microphoneEnabled = true;
    tracks.camera = tracks.cameraEnabled = true;
    if (initial) tracks = *initial;
    const QByteArray token = localservice::roomAccessToken(calls(), identity, identity, QString::fromLatin1(kRoom),
                                                           QDateTime::currentSecsSinceEpoch());
    runTask(room->connect(server.url(), QString::fromLatin1(token), {}, tracks));
    return room;
  }

  static const room::Publication* publicationOf(const LivekitRoom& room, room::TrackKind kind) {
    for (const auto& p : room.localParticipant().publications) {
      if (p.kind == kind) return &p;
    }
    return nullptr;
  }

  static QString sidOf(const LivekitRoom& room, room::TrackKind kind) {
    for (const auto& p : room.localParticipant().publications) {
      if (p.kind == kind) return p.sid;
    }
    return {};
  }

  FakeClock clock;
  // The build's service addresses: no line here is pointed at a service of the test's.
  Endpoints endpoints{Endpoints::Config::built()};
  test_line::Real net{clock, endpoints};
  localservice::LocalService service;
  RoomServer server{calls().apiKey, calls().apiSecret};
};

// The remote video publication of `identity` as `in` sees it, once its
// frames arrive.
std::shared_ptr<room::VideoTrack> videoOf(const LivekitRoom& in, const QString& identity) {
  for (const auto& p : in.remoteParticipants()) {
    if (p.identity != identity) continue;
    for (const auto& publication : p.ofKind(room::TrackKind::Video)) {
      if (publication.subscribed && publication.track) return publication.track;
    }
  }
  return nullptr;
}

QString audioSidOf(const LivekitRoom& in, const QString& identity) {
  for (const auto& p : in.remoteParticipants()) {
    if (p.identity == identity) return p.ofKind(room::TrackKind::Audio).value(0).sid;
  }
  return {};
}

// Colours through a video codec and back land near where they were.
bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60 &&
         std::abs(a.blue() - b.blue()) < 60;
}

// Frames of `track` whose centre pixel is `colour`, counted from now.
class ColourCount : public QObject {
 public:
  ColourCount(const std::shared_ptr<room::VideoTrack>& track, QColor colour) : _track(track) {
    connect(track.get(), &room::VideoTrack::frameArrived, this, [this, colour] {
      const QImage frame = _track->latestFrame();
      if (frame.isNull()) return;
      const QColor centre = frame.pixelColor(frame.width() / 2, frame.height() / 2);
      ++seen;
      matching += near(centre, colour);
    });
  }
  int seen = 0;
  int matching = 0;

 private:
  std::shared_ptr<room::VideoTrack> _track;
};

// After a third participant has gone: the server holds what it held for
// ann and bob alone, and each still sees the other's colour.
void expectBackToTwo(RoomServer& server, int before, const LivekitRoom& ann, const LivekitRoom& bob) {
  ASSERT_TRUE(spinUntil([&] { return server.mediaElements(QString::fromLatin1(kRoom)) == before; }))
      << server.mediaElements(QString::fromLatin1(kRoom)) << " != " << before;
  ColourCount annSees(videoOf(ann, "bob"), QColor(0, 0, 255));
  ColourCount bobSees(videoOf(bob, "ann"), QColor(0, 255, 0));
  ASSERT_TRUE(spinUntil([&] { return annSees.matching >= 15 && bobSees.matching >= 15; }))
      << annSees.matching << '/' << annSees.seen << ' ' << bobSees.matching << '/' << bobSees.seen;
}

TEST_F(LivekitMediaTest, EachParticipantGetsTheOthersAudioAndVideoAndTheServerCountsBoth) {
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

  ASSERT_TRUE(spinUntil([&] { return videoOf(*ann, "bob") && videoOf(*bob, "ann"); }));
  ColourCount annSees(videoOf(*ann, "bob"), QColor(0, 0, 255));
  ColourCount bobSees(videoOf(*bob, "ann"), QColor(0, 255, 0));
  ASSERT_TRUE(spinUntil([&] { return annSees.matching >= 30 && bobSees.matching >= 30; }))
      << annSees.matching << '/' << annSees.seen << ' ' << bobSees.matching << '/' << bobSees.seen;

  // Each hears the other's tone, never its own: only the other's track
  // reaches it at all.
  ASSERT_EQ(audioSidOf(*ann, "bob"), bobMic);
  ASSERT_EQ(audioSidOf(*bob, "ann"), annMic);
  ASSERT_TRUE(spinUntil([&] { return ann->audioStats(bobMic).buffers >= 50 && bob->audioStats(annMic).buffers >= 50; }));
  EXPECT_NEAR(ann->audioStats(bobMic).frequencyHz, 880, 880 * 0.05);
  EXPECT_NEAR(bob->audioStats(annMic).frequencyHz, 440, 440 * 0.05);
  EXPECT_EQ(ann->audioStats(annMic).buffers, 0);

  // A third participant joining late gets both others' frames.
  auto cy = joinSending(QStringLiteral("cy"), 660, 0xffff0000);
  ASSERT_TRUE(spinUntil([&] { return videoOf(*cy, "ann") && videoOf(*cy, "bob"); }));
  ColourCount cySeesAnn(videoOf(*cy, "ann"), QColor(0, 255, 0));
  ColourCount cySeesBob(videoOf(*cy, "bob"), QColor(0, 0, 255));
  ASSERT_TRUE(spinUntil([&] { return cySeesAnn.matching >= 15 && cySeesBob.matching >= 15; }));
}

TEST_F(LivekitMediaTest, MutesAndTheCameraGoingOffReachTheOther) {
  auto ann = joinSending(QStringLiteral("ann"), 440, 0xff00ff00);
  auto bob = joinSending(QStringLiteral("bob"), 880, 0xff0000ff);
  QSignalSpy muted(ann.get(), &room::RoomClient::trackMuted);
  QSignalSpy unmuted(ann.get(), &room::RoomClient::trackUnmuted);
  runTask(bob->setMicrophoneEnabled(false));
  ASSERT_TRUE(spinUntil([&] { return muted.size() == 1; }));
  runTask(bob->setMicrophoneEnabled(true));
  ASSERT_TRUE(spinUntil([&] { return unmuted.size() == 1; }));

  // The camera going off lets the capture go, not only the publication.
  const auto camera = std::dynamic_pointer_cast<GstCameraTrack>(publicationOf(*bob, room::TrackKind::Video)->track);
  ASSERT_TRUE(camera);
  ASSERT_TRUE(spinUntil([&] { return camera->frames() > 0; }));
  runTask(bob->setCameraEnabled(false, {}));
  EXPECT_FALSE(camera->capturing());
  EXPECT_TRUE(publicationOf(*bob, room::TrackKind::Video)->muted);
  EXPECT_FALSE(publicationOf(*bob, room::TrackKind::Video)->track);
  ASSERT_TRUE(spinUntil([&] { return muted.size() == 2; }));
  for (const auto& p : ann->remoteParticipants()) {
    ASSERT_EQ(p.ofKind(room::TrackKind::Video).size(), 1);
    EXPECT_TRUE(p.ofKind(room::TrackKind::Video).first().muted);
  }

  // On again: a new capture, and its frames reach the other.
  runTask(bob->setCameraEnabled(true, {}));
  ASSERT_TRUE(spinUntil([&] { return unmuted.size() == 2; }));
  ASSERT_TRUE(spinUntil([&] { return videoOf(*ann, "bob") != nullptr; }));
  ColourCount annSees(videoOf(*ann, "bob"), QColor(0, 0, 255));
  const auto again = std::dynamic_pointer_cast<GstCameraTrack>(publicationOf(*bob, room::TrackKind::Video)->track);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->capturing());
  ASSERT_TRUE(spinUntil([&] { return annSees.matching >= 15; })) << annSees.matching << '/' << annSees.seen;
}

TEST_F(LivekitMediaTest, APreviewTakenOverAndACameraTurnedOnAfterTheJoinBothReachTheOther) {
  // Ann's camera runs as a preview before the room exists.
  GstCameras cameras(testSources(440, 0xff00ff00));
  std::shared_ptr<room::LocalCameraTrack> preview = runTask(cameras.createCameraTrack({}));
  ASSERT_TRUE(preview);
  ASSERT_TRUE(spinUntil([&] { return !preview->latestFrame().isNull(); }));
  room::InitialTracks withPreview;
  withPreview.microphone = withPreview.microphoneEnabled = true;
  withPreview.camera = withPreview.cameraEnabled = true;
  withPreview.cameraTrack = preview;
  auto ann = joinSending(QStringLiteral("ann"), 440, 0xff00ff00, withPreview);
  EXPECT_EQ(publicationOf(*ann, room::TrackKind::Video)->track, preview);

  // Bob joins with his microphone alone and turns the camera on later:
  // his publishing connection offers again with the new track.
  room::InitialTracks micOnly;
  micOnly.microphone = micOnly.microphoneEnabled = true;
  micOnly.camera = true;
  auto bob = joinSending(QStringLiteral("bob"), 880, 0xff0000ff, micOnly);
  ASSERT_FALSE(publicationOf(*bob, room::TrackKind::Video));
  const QString bobMic = sidOf(*bob, room::TrackKind::Audio);
  ASSERT_TRUE(spinUntil([&] { return server.rtpPackets(bobMic) >= 50; }));
  runTask(bob->setCameraEnabled(true, {}));
  const QString bobCam = sidOf(*bob, room::TrackKind::Video);
  ASSERT_FALSE(bobCam.isEmpty());
  ASSERT_TRUE(spinUntil([&] { return server.rtpPackets(bobCam) >= 30; })) << server.rtpPackets(bobCam);

  ASSERT_TRUE(spinUntil([&] { return videoOf(*ann, "bob") && videoOf(*bob, "ann"); }));
  ColourCount annSees(videoOf(*ann, "bob"), QColor(0, 0, 255));
  ColourCount bobSees(videoOf(*bob, "ann"), QColor(0, 255, 0));
  ASSERT_TRUE(spinUntil([&] { return annSees.matching >= 15 && bobSees.matching >= 15; }))
      << annSees.matching << '/' << annSees.seen << ' ' << bobSees.matching << '/' << bobSees.seen;
  // The earlier track still flows beside the new one.
  ASSERT_TRUE(spinUntil([&] { return ann->audioStats(bobMic).buffers >= 50; }));
}

TEST_F(LivekitMediaTest, ADepartedParticipantsStreamsLeaveTheRoomAndTheOthersGoOn) {
  auto ann = joinSending(QStringLiteral("ann"), 440, 0xff00ff00);
  auto bob = joinSending(QStringLiteral("bob"), 880, 0xff0000ff);
  ASSERT_TRUE(spinUntil([&] { return videoOf(*ann, "bob") && videoOf(*bob, "ann"); }));
  const QString bobCam = sidOf(*bob, room::TrackKind::Video);
  ASSERT_TRUE(spinUntil([&] { return server.rtpPackets(bobCam) >= 15; }));
  const int before = server.mediaElements(QString::fromLatin1(kRoom));
  ASSERT_GT(before, 0);

  auto cy = joinSending(QStringLiteral("cy"), 660, 0xffff0000);
  ASSERT_TRUE(spinUntil([&] { return videoOf(*ann, "cy") && videoOf(*cy, "bob"); }));
  {
    // The newcomer does not hold up what the others already had; and cy
    // leaves once the room has settled around it.
    ColourCount annSeesBob(videoOf(*ann, "bob"), QColor(0, 0, 255));
    ColourCount annSeesCy(videoOf(*ann, "cy"), QColor(255, 0, 0));
    ASSERT_TRUE(spinUntil([&] { return annSeesBob.matching >= 15 && annSeesCy.matching >= 15; }));
  }
  QString cySid;
  for (const auto& p : ann->remoteParticipants()) {
    if (p.identity == QLatin1String("cy")) cySid = p.sid;
  }
  qsizetype subscribedToCy = 0;
  for (const auto& p : ann->remoteParticipants()) {
    if (p.sid != cySid) continue;
    subscribedToCy = std::count_if(p.publications.begin(), p.publications.end(),
                                   [](const room::Publication& t) { return t.subscribed; });
  }
  QSignalSpy unsubscribed(ann.get(), &room::RoomClient::trackUnsubscribed);
  QSignalSpy left(ann.get(), &room::RoomClient::participantDisconnected);
  cy.reset();

  ASSERT_TRUE(spinUntil([&] { return left.size() == 1; }));
  EXPECT_EQ(left.first().first().toString(), cySid);
  // At least what ann had of cy's when it left, and only cy's.
  EXPECT_GE(unsubscribed.size(), subscribedToCy);
  for (const auto& event : unsubscribed) EXPECT_EQ(event.first().toString(), cySid);
  // Nothing of cy stays in the server's pipeline: its connections, its
  // feeds and their branches into ann's and bob's connections.
  ASSERT_NO_FATAL_FAILURE(expectBackToTwo(server, before, *ann, *bob));

  // The room takes a newcomer after the departure as before.
  auto dee = joinSending(QStringLiteral("dee"), 660, 0xffff0000);
  ASSERT_TRUE(spinUntil([&] { return videoOf(*dee, "ann") && videoOf(*ann, "dee"); }));
  ColourCount annSeesDee(videoOf(*ann, "dee"), QColor(255, 0, 0));
  ASSERT_TRUE(spinUntil([&] { return annSeesDee.matching >= 15; }));
}

// A participant that leaves while the others' connections are still
// taking its streams on (offers out, handshakes going, m-lines not
// negotiated) holds neither the server nor the others' streams.
TEST_F(LivekitMediaTest, AParticipantLeavingBeforeItsMediaIsThroughHoldsUpNoOne) {
  auto ann = joinSending(QStringLiteral("ann"), 440, 0xff00ff00);
  auto bob = joinSending(QStringLiteral("bob"), 880, 0xff0000ff);
  ASSERT_TRUE(spinUntil([&] { return videoOf(*ann, "bob") && videoOf(*bob, "ann"); }));
  const int before = server.mediaElements(QString::fromLatin1(kRoom));

  struct Moment {
    const char* what;
    std::function<bool(const LivekitRoom& ann)> reached;
  };
  const Moment moments[] = {
      {"as soon as it has joined", [](const LivekitRoom&) { return true; }},
      {"once one of the others gets its video", [](const LivekitRoom& a) { return videoOf(a, "cy") != nullptr; }},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    QSignalSpy annLeft(ann.get(), &room::RoomClient::participantDisconnected);
    QSignalSpy bobLeft(bob.get(), &room::RoomClient::participantDisconnected);
    auto cy = joinSending(QStringLiteral("cy"), 660, 0xffff0000);
    ASSERT_TRUE(spinUntil([&] { return m.reached(*ann); }));
    cy.reset();
    ASSERT_TRUE(spinUntil([&] { return annLeft.size() == 1 && bobLeft.size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(expectBackToTwo(server, before, *ann, *bob));
  }
}

// A camera that is not there fails the open, whatever the source.
TEST_F(LivekitMediaTest, ACameraThatDoesNotOpenFailsCleanly) {
  struct Case {
    const char* what;
    MediaSources::Camera kind;
    const char* device;
  };
  const Case cases[] = {
      {"no such v4l2 device", MediaSources::Camera::V4l2, "/dev/pavlor-no-camera"},
      {"no such pipewire node", MediaSources::Camera::Pipewire, "pavlor-no-camera"},
      {"an id that would end its quotes", MediaSources::Camera::V4l2, "/dev/video0\" ! fakesink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaSources sources;
    sources.camera = c.kind;
    GstCameras cameras(sources);
    room::CaptureSettings settings;
    settings.deviceId = QString::fromUtf8(c.device);
    EXPECT_THROW(runTask(cameras.createCameraTrack(settings)), room::RoomError);
  }

  // A running camera that stops lets its capture go.
  GstCameras cameras(testSources(440, 0xff00ff00));
  auto track = std::dynamic_pointer_cast<GstCameraTrack>(runTask(cameras.createCameraTrack({})));
  ASSERT_TRUE(track);
  ASSERT_TRUE(spinUntil([&] { return track->frames() > 0; }));
  EXPECT_TRUE(near(track->latestFrame().pixelColor(160, 120), QColor(0, 255, 0)));
  runTask(track->stop());
  EXPECT_FALSE(track->capturing());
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

// The room client's signalling against the local room server started
// in-process, and against a scripted server for what a real one never
// sends.
#include <memory>

#include <gtest/gtest.h>

#include <QMessageAuthenticationCode>
#include <QSignalSpy>
#include <QWebSocket>
#include <QWebSocketServer>

#include "../core/run_task.h"
#include "call_state.h"
#include "calls/livekit/livekit_room.h"
#include "calls/livekit/signal_client.h"
#include "core/clock.h"
#include "local_service.h"
#include "rtc/room_server.h"
#include "test_line.h"
#include "test_support.h"

using localservice::rtc::RoomServer;
using room::Quality;
using test_support::spinUntil;

namespace {

// Both token makers use this room and the server-side checks ask for it by this name, so a token
// from either one lands among the same participants.
constexpr const char* kRoom = "call-ann-bob-1";

// JWT parts use the URL-safe alphabet without padding. The single byte 0xff becomes "_w" here,
// where plain base64 would give "/w==".
QByteArray base64Url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A token with every part under the test's control, for the refusals.
struct Claims {
  // The tests fill this struct by position. Swapping the two bools, or the two times, would still
  // compile and quietly change what a case refuses.
  QString identity;
  // Both times are seconds since the epoch, the unit of now(). A zero is not left out: mint writes
  // it into the token as it stands.
  qint64 nbf = 0;
  qint64 exp = 0;
  bool roomJoin = true;
  bool canUpdateOwnMetadata = true;
  QByteArray secret;
};

// Values go into the JSON unescaped, so an identity or key must hold no quote or backslash.
QByteArray mint(const Claims& c, const QString& apiKey) {
  const QByteArray header = R"({"alg":"HS256","typ":"JWT"})";
  // The first and last arg calls fill several placeholders at once, and each one in between fills
  // the lowest number still left. The calls must therefore stay in the order of %1 to %7.
  const QByteArray claims = QStringLiteral(
                                R"({"iss":"%1","sub":"%2","nbf":%3,"exp":%4,"video":{"room":"%5","roomJoin":%6,)"
                                R"("canUpdateOwnMetadata":%7}})")
                                .arg(apiKey, c.identity)
                                .arg(c.nbf)
                                .arg(c.exp)
                                .arg(QString::fromLatin1(kRoom), c.roomJoin ? "true" : "false",
                                     c.canUpdateOwnMetadata ? "true" : "false")
                                .toUtf8();
  // The signature covers the encoded text, not the raw JSON, so the very string that is hashed
  // must also open the token.
  const QByteArray signing = base64Url(header) + '.' + base64Url(claims);
  return signing + '.' + base64Url(QMessageAuthenticationCode::hash(signing, c.secret, QCryptographicHash::Sha256));
}

// Serialized protobuf may hold zero bytes. Converting from std::string goes by length and keeps
// them, which a C string would not.
QByteArray frameOf(const livekit::SignalResponse& response) {
  return QByteArray::fromStdString(response.SerializeAsString());
}

QByteArray frameOf(const livekit::SignalRequest& request) {
  return QByteArray::fromStdString(request.SerializeAsString());
}

// Each test gets its own service, room server and fake clock. The rooms are locals of the test
// body, so they are gone before TearDown runs and before the server is destroyed.
class LivekitSignalTest : public ::testing::Test {
 protected:
  // A zero from listen means failure. The fatal assertion then skips the test body, though
  // TearDown still runs.
  void SetUp() override { ASSERT_NE(server.listen(0), 0); }
  // Events left over from the test's rooms and sockets are handled here, while the service and the
  // server still exist.
  void TearDown() override { test_support::drainEvents(); }

  localservice::CallState& calls() { return localservice::CallState::of(service.state()); }
  // This is the real time, not the fake clock. Advancing the clock to drive pings does not age a
  // token.
  qint64 now() const { return QDateTime::currentSecsSinceEpoch(); }

  // The service's own code signs this token with the key and secret the room server was given, so
  // it is the accepted counterpart to the tokens from mint.
  QByteArray tokenFor(const QString& identity) {
    return localservice::roomAccessToken(calls(), identity, identity, QString::fromLatin1(kRoom), now());
  }

  std::unique_ptr<LivekitRoom> join(const QString& identity, room::InitialTracks tracks = {}) {
    return joinWith(tokenFor(identity), std::move(tracks));
  }
  // The connect is run to its end, so the caller gets a room that has already joined. A refusal
  // leaves here as a RoomError and fails the test.
  std::unique_ptr<LivekitRoom> joinWith(const QByteArray& token, room::InitialTracks tracks = {}) {
    auto room = std::make_unique<LivekitRoom>(net.line);
    runTask(room->connect(server.url(), QString::fromLatin1(token), {}, std::move(tracks)));
    return room;
  }

  // The remote participant `identity` as `in` sees it.
  static std::optional<room::Participant> seen(const LivekitRoom& in, const QString& identity) {
    // The result is a copy of the state at this moment. A test that waits for a change has to call
    // again, as the spinUntil conditions do.
    for (const auto& p : in.remoteParticipants()) {
      if (p.identity == identity) return p;
    }
    return std::nullopt;
  }

  // Counts what the server received, not what the client believes it sent. The log spans the whole
  // test, so a repeated check needs a count taken beforehand.
  int loggedOf(livekit::SignalRequest::MessageCase kind, const QString& identity) const {
    int count = 0;
    // The addition binds last, so each entry adds 1 when both comparisons hold and 0 otherwise.
    for (const auto& logged : server.signalLog()) count += logged.identity == identity && logged.request.message_case() == kind;
    return count;
  }

  // The pings run on the fake clock: they come only when a test advances it.
  FakeClock clock;
  // The build's service addresses: no line here is pointed at a service of the test's.
  Endpoints endpoints{Endpoints::Config::built()};
  // Built from the clock and the endpoints, so it must stay declared below them. Every LivekitRoom
  // and SignalClient here is given its line.
  test_line::Real net{clock, endpoints};
  localservice::LocalService service;
  // The initializer calls calls(), which reads the service, so the service must be declared first.
  // Sharing its key and secret is what makes the tokens of tokenFor valid.
  RoomServer server{calls().apiKey, calls().apiSecret};
};

// The two sides learn of each other differently: bob finds ann in his join response, while ann
// gets an event about bob on her open connection.
TEST_F(LivekitSignalTest, JoiningReadsTheJoinResponseAndTheOthersSeeTheNewcomer) {
  auto ann = join(QStringLiteral("ann"));
  EXPECT_EQ(ann->connectionState(), room::ConnectionState::Connected);
  EXPECT_TRUE(ann->localParticipant().sid.startsWith(QLatin1String("PA_"))) << ann->localParticipant().sid.toStdString();
  EXPECT_EQ(ann->localParticipant().identity, QStringLiteral("ann"));
  EXPECT_TRUE(ann->remoteParticipants().isEmpty());
  // The local server offers no ICE servers.
  EXPECT_TRUE(ann->iceServers().isEmpty());

  // The spy has to be in place before bob joins, or the signal could fire unseen.
  QSignalSpy connected(ann.get(), &room::RoomClient::participantConnected);
  auto bob = join(QStringLiteral("bob"));
  ASSERT_EQ(bob->remoteParticipants().size(), 1);
  EXPECT_EQ(bob->remoteParticipants().first().sid, ann->localParticipant().sid);
  // Bob's join being complete says nothing about ann's socket, so her notice has to be waited for.
  ASSERT_TRUE(spinUntil([&] { return connected.size() == 1; }));
  EXPECT_EQ(connected.first().first().toString(), bob->localParticipant().sid);
  EXPECT_EQ(server.participants(QString::fromLatin1(kRoom)), (QStringList{"ann", "bob"}));
}

// Each case spoils one thing in an otherwise good token. The expired one ended a single second
// ago, so the test also expects the server to grant no leeway.
TEST_F(LivekitSignalTest, ABadTokenIsRefusedBeforeTheUpgradeWithTheServersReason) {
  const struct {
    const char* name;
    Claims claims;
    const char* reason;
  } cases[] = {
      {"bad signature", {"ann", now() - 10, now() + 600, true, true, "another secret"}, "signature is invalid"},
      {"expired", {"ann", now() - 600, now() - 1, true, true, calls().apiSecret}, "expired"},
      {"not yet valid", {"ann", now() + 600, now() + 1200, true, true, calls().apiSecret}, "not valid yet"},
      {"no roomJoin", {"ann", now() - 10, now() + 600, false, true, calls().apiSecret}, "no room join grant"},
  };
  // The server's counter runs on across the cases, so it is compared with a running total. A
  // client that retried a refused token would push it up by more than one and fail here.
  int refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LivekitRoom room(net.line);
    try {
      runTask(room.connect(server.url(), QString::fromLatin1(mint(c.claims, calls().apiKey)), {}, {}));
      // This failure is not fatal, so the remaining cases still run.
      ADD_FAILURE() << "joined";
    } catch (const room::RoomError& e) {
      // Only a part of the message is compared, which leaves room for other text around the
      // server's reason.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(server.refusedUpgrades(), ++refused);
    EXPECT_EQ(server.openSockets(), 0);
    EXPECT_EQ(room.connectionState(), room::ConnectionState::Disconnected);
  }
}

TEST_F(LivekitSignalTest, InitialTracksArePublishedUnderTheServersSidsAndTheOthersHearOfThem) {
  auto bob = join(QStringLiteral("bob"));
  QSignalSpy published(bob.get(), &room::RoomClient::trackPublished);
  room::InitialTracks tracks;
  tracks.microphone = true;
  tracks.microphoneEnabled = true;
  // The camera is asked for but switched off, which is the case that must not publish at joining.
  tracks.camera = true;
  tracks.cameraEnabled = false;
  auto ann = join(QStringLiteral("ann"), tracks);

  // A disabled track is not published until it is turned on.
  ASSERT_EQ(ann->localParticipant().publications.size(), 1);
  EXPECT_EQ(ann->localParticipant().publications[0].kind, room::TrackKind::Audio);
  EXPECT_FALSE(ann->localParticipant().publications[0].muted);
  // Created only after the join, so the microphone's publication is not counted and the one signal
  // expected is the camera's.
  QSignalSpy mineOut(ann.get(), &room::RoomClient::localTrackPublished);
  runTask(ann->setCameraEnabled(true, {}));
  ASSERT_EQ(mineOut.size(), 1);

  const auto& mine = ann->localParticipant().publications;
  ASSERT_EQ(mine.size(), 2);
  EXPECT_EQ(mine[1].kind, room::TrackKind::Video);
  EXPECT_EQ(mineOut.first().first().toString(), mine[1].sid);
  for (const auto& p : mine) EXPECT_TRUE(p.sid.startsWith(QLatin1String("TR_"))) << p.sid.toStdString();
  // Each request's cid came back with its track.
  QStringList cids;
  for (const auto& logged : server.signalLog()) {
    if (logged.request.has_add_track()) cids << QString::fromStdString(logged.request.add_track().cid());
  }
  EXPECT_EQ(cids.size(), 2);
  // The cids must differ, since the cid is what ties a reply to the request that caused it when
  // several tracks are being added.
  EXPECT_NE(cids.value(0), cids.value(1));

  // Bob was there before ann and his spy was set before she joined, so he gets an event for both
  // tracks: the microphone from her join and the camera from later.
  ASSERT_TRUE(spinUntil([&] { return published.size() == 2; }));
  const auto annAsBobSeesHer = seen(*bob, QStringLiteral("ann"));
  ASSERT_TRUE(annAsBobSeesHer);
  ASSERT_EQ(annAsBobSeesHer->publications.size(), 2);
  EXPECT_EQ(annAsBobSeesHer->publications[0].sid, mine[0].sid);
  EXPECT_EQ(annAsBobSeesHer->publications[1].source, room::TrackSource::Camera);
  EXPECT_FALSE(annAsBobSeesHer->publications[1].muted);
}

TEST_F(LivekitSignalTest, AttributesReachTheOtherInOneUpdateOnlyWithTheGrant) {
  auto bob = join(QStringLiteral("bob"));
  auto ann = join(QStringLiteral("ann"));
  QSignalSpy changed(bob.get(), &room::RoomClient::attributesChanged);
  // Both attributes go in one call. Bob's single signal and the single logged request further down
  // show that they were not split into two updates.
  runTask(ann->setAttributes({{"qv_mic", "blocked"}, {"qv_cam", "ok"}}));
  ASSERT_TRUE(spinUntil([&] { return changed.size() == 1; }));
  EXPECT_EQ(changed.first().first().toString(), ann->localParticipant().sid);
  const QHash<QString, QString> expected{{"qv_mic", "blocked"}, {"qv_cam", "ok"}};
  EXPECT_EQ(seen(*bob, QStringLiteral("ann"))->attributes, expected);
  // The sender hears the server's word on its own attributes too.
  ASSERT_TRUE(spinUntil([&] { return ann->localParticipant().attributes == expected; }));
  EXPECT_EQ(loggedOf(livekit::SignalRequest::kUpdateMetadata, QStringLiteral("ann")), 1);

  // Without "canUpdateOwnMetadata" the server takes nothing: a mute sent
  // after it reaches bob while the attributes stay as they were.
  Claims noGrant{"cy", now() - 10, now() + 600, true, false, calls().apiSecret};
  // The microphone is there only to give cy something to mute. The mute serves as a marker that
  // travels the same path after the attributes.
  room::InitialTracks mic;
  mic.microphone = true;
  mic.microphoneEnabled = true;
  auto cy = joinWith(mint(noGrant, calls().apiKey), mic);
  QSignalSpy muted(bob.get(), &room::RoomClient::trackMuted);
  runTask(cy->setAttributes({{"qv_mic", "blocked"}}));
  runTask(cy->setMicrophoneEnabled(false));
  ASSERT_TRUE(spinUntil([&] { return muted.size() == 1; }));
  // Still the one change that ann made. Because cy's requests arrive in order, a change from cy
  // would have come before the mute.
  EXPECT_EQ(changed.size(), 1);
  EXPECT_TRUE(seen(*bob, QStringLiteral("cy"))->attributes.isEmpty());
}

TEST_F(LivekitSignalTest, MuteQualityLeaveAndClosingReachTheOther) {
  auto bob = join(QStringLiteral("bob"));
  room::InitialTracks mic;
  mic.microphone = true;
  mic.microphoneEnabled = true;
  auto ann = join(QStringLiteral("ann"), mic);
  // Both SIDs are copied now, because ann's entry in bob's list is gone by the time some of them
  // are compared.
  const QString annSid = ann->localParticipant().sid;
  const QString micSid = ann->localParticipant().publications.value(0).sid;

  QSignalSpy muted(bob.get(), &room::RoomClient::trackMuted);
  QSignalSpy unmuted(bob.get(), &room::RoomClient::trackUnmuted);
  runTask(ann->setMicrophoneEnabled(false));
  ASSERT_TRUE(spinUntil([&] { return muted.size() == 1; }));
  // The signal carries the participant's SID first and the track's second.
  EXPECT_EQ(muted.first(), (QList<QVariant>{annSid, micSid}));
  EXPECT_TRUE(seen(*bob, QStringLiteral("ann"))->publications.value(0).muted);
  runTask(ann->setMicrophoneEnabled(true));
  ASSERT_TRUE(spinUntil([&] { return unmuted.size() == 1; }));

  QSignalSpy quality(bob.get(), &room::RoomClient::connectionQualityChanged);
  QSignalSpy ownQuality(ann.get(), &room::RoomClient::connectionQualityChanged);
  server.setQuality(QStringLiteral("ann"), livekit::LOST);
  // The wait looks at the state both rooms hold rather than at signal counts, as ann and bob are
  // told over separate sockets.
  ASSERT_TRUE(spinUntil([&] {
    return seen(*bob, QStringLiteral("ann"))->quality == Quality::Lost && ann->localParticipant().quality == Quality::Lost;
  }));
  // The last signal is taken, so an earlier quality report would not disturb the check.
  EXPECT_EQ(quality.last().at(0).toString(), annSid);
  EXPECT_EQ(quality.last().at(1).value<Quality>(), Quality::Lost);

  QSignalSpy left(bob.get(), &room::RoomClient::participantDisconnected);
  QSignalSpy annDisconnected(ann.get(), &room::RoomClient::disconnected);
  runTask(ann->disconnect());
  ASSERT_TRUE(spinUntil([&] { return left.size() == 1; }));
  EXPECT_EQ(left.first().first().toString(), annSid);
  EXPECT_TRUE(bob->remoteParticipants().isEmpty());
  // The logged request shows that ann said she was leaving and did not merely drop her socket.
  EXPECT_EQ(loggedOf(livekit::SignalRequest::kLeave, QStringLiteral("ann")), 1);
  // Leaving is no event of one's own.
  EXPECT_EQ(annDisconnected.size(), 0);

  QSignalSpy bobDisconnected(bob.get(), &room::RoomClient::disconnected);
  // Here the server ends the room. Unlike ann's own leaving, this does raise the disconnected
  // event.
  server.closeRoom(QString::fromLatin1(kRoom));
  ASSERT_TRUE(spinUntil([&] { return bobDisconnected.size() == 1; }));
  EXPECT_EQ(bob->connectionState(), room::ConnectionState::Disconnected);
  ASSERT_TRUE(spinUntil([&] { return server.openSockets() == 0; }));
}

// Uses the signal client without a room around it, so that the raw join response and the count of
// pongs can be read.
TEST_F(LivekitSignalTest, PingsFollowTheJoinResponseAndPongsKeepTheConnection) {
  SignalClient client(net.line);
  QSignalSpy joined(&client, &SignalClient::joined);
  QSignalSpy disconnected(&client, &SignalClient::disconnected);
  client.open(server.url(), QString::fromLatin1(tokenFor(QStringLiteral("ann"))), true);
  ASSERT_TRUE(spinUntil([&] { return joined.size() == 1; }));
  const auto join = joined.first().first().value<livekit::JoinResponse>();
  EXPECT_EQ(join.ping_interval(), RoomServer::kPingInterval);
  EXPECT_EQ(join.ping_timeout(), RoomServer::kPingTimeout);
  EXPECT_TRUE(join.subscriber_primary());
  EXPECT_EQ(join.participant().identity(), "ann");

  // Four rounds carry the client well past the ping timeout since the
  // join: only the pongs keep it open.
  for (int round = 1; round <= 4; ++round) {
    // The clock decides when a ping is due, but the ping and its pong still cross a real socket,
    // hence the wait after each step.
    clock.advance(std::chrono::seconds(RoomServer::kPingInterval));
    // A disconnect ends the wait as well, so a lost connection is reported at once with its round
    // instead of after the full timeout.
    ASSERT_TRUE(spinUntil([&] { return client.pongsReceived() == round || !disconnected.isEmpty(); }));
    ASSERT_EQ(disconnected.size(), 0) << "round " << round;
  }
  EXPECT_EQ(loggedOf(livekit::SignalRequest::kPingReq, QStringLiteral("ann")), 4);
  EXPECT_EQ(disconnected.size(), 0);
}

// A socket of our own, for frames the room client never sends.
std::unique_ptr<QWebSocket> rawSocket(const QString& url, const QByteArray& token) {
  // Returns before the socket is connected. The caller must wait until the room shows the newcomer
  // before it sends anything.
  auto socket = std::make_unique<QWebSocket>();
  socket->open(SignalClient::joinUrl(url, QString::fromLatin1(token), true));
  return socket;
}

// Bob stays throughout as the witness, while eve joins anew for each case, sends one frame and a
// ping, and is gone again before the next case.
TEST_F(LivekitSignalTest, AClientSendingGarbageIsDroppedAndTheRoomGoesOn) {
  const struct {
    const char* name;
    QByteArray frame;
    bool text;
    bool dropped;
  } cases[] = {
      {"not protobuf", QByteArray("\xff\xff\xff\xff\x0f", 5), false, true},
      {"truncated", frameOf(livekit::SignalRequest()).append("\x0a\x10\x0a", 3), false, true},
      {"text frame", "hello", true, true},
      // Field 99, varint 1: a newer client's request, ignored.
      {"unknown request", QByteArray("\x98\x06\x01", 3), false, false},
      {"offer before its track", [] {
         // A well-formed request that comes without any add_track before it. The server is
         // expected to put up with it and keep the connection.
         livekit::SignalRequest r;
         r.mutable_offer()->set_type("offer");
         r.mutable_offer()->set_sdp("v=0\r\n");
         return frameOf(r);
       }(), false, false},
  };
  auto bob = join(QStringLiteral("bob"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QSignalSpy connected(bob.get(), &room::RoomClient::participantConnected);
    QSignalSpy left(bob.get(), &room::RoomClient::participantDisconnected);
    // Every case uses the same identity and the log is never cleared, so the ping is recognized by
    // the count going up, not by its value.
    const int pingsBefore = loggedOf(livekit::SignalRequest::kPingReq, QStringLiteral("eve"));
    auto socket = rawSocket(server.url(), tokenFor(QStringLiteral("eve")));
    ASSERT_TRUE(spinUntil([&] { return connected.size() == 1; }));
    if (c.text) {
      socket->sendTextMessage(QString::fromLatin1(c.frame));
    } else {
      socket->sendBinaryMessage(c.frame);
    }
    // A ping after the frame: its pong says the server read both.
    livekit::SignalRequest ping;
    ping.mutable_ping_req()->set_timestamp(1);
    socket->sendBinaryMessage(frameOf(ping));
    if (c.dropped) {
      // The test has not closed the socket at this point, so eve can only have left because the
      // server dropped her.
      ASSERT_TRUE(spinUntil([&] { return left.size() == 1; }));
    } else {
      ASSERT_TRUE(spinUntil([&] { return loggedOf(livekit::SignalRequest::kPingReq, QStringLiteral("eve")) > pingsBefore; }));
      EXPECT_EQ(left.size(), 0);
      // A client that was tolerated has to be closed by hand. Waiting for bob to see it keeps the
      // next eve from meeting the previous one.
      socket->close();
      ASSERT_TRUE(spinUntil([&] { return left.size() == 1; }));
    }
    EXPECT_EQ(server.participants(QString::fromLatin1(kRoom)), QStringList{"bob"});
    EXPECT_EQ(bob->connectionState(), room::ConnectionState::Connected);
  }
}

// A server that joins the client, then sends what the test scripts.
class ScriptedServer : public QObject {
 public:
  // Port 0 lets the system choose a free port, which url() then reads back. The token is never
  // looked at, so the tests can pass any text.
  ScriptedServer() : _server(QStringLiteral("scripted"), QWebSocketServer::NonSecureMode) {
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QWebSocketServer::newConnection, this, [this] {
      // The server does not keep ownership of the socket it hands out, so the unique_ptr takes it.
      // A second connection would replace, and so end, the first.
      socket.reset(_server.nextPendingConnection());
      livekit::SignalResponse response;
      auto* join = response.mutable_join();
      join->mutable_participant()->set_sid("PA_me");
      join->mutable_participant()->set_identity("me");
      auto* peer = join->add_other_participants();
      peer->set_sid("PA_peer");
      peer->set_identity("peer");
      join->set_ping_interval(1);
      // The test of missing pongs steps the clock right up to these 3 seconds, so the two must
      // change together.
      join->set_ping_timeout(3);
      socket->sendBinaryMessage(frameOf(response));
    });
  }
  QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(_server.serverPort()); }
  // Null until a client has connected. Once a room's connect has finished, the join response was
  // sent through it, so it can be used.
  std::unique_ptr<QWebSocket> socket;

 private:
  QWebSocketServer _server;
};

// Every frame here is sent without waiting for a reaction. The proof that they did no harm is the
// good update behind them.
TEST_F(LivekitSignalTest, FramesAClientCannotUseAreIgnoredWithoutEndingTheRoom) {
  livekit::SignalResponse unknownParticipantGone;
  auto* gone = unknownParticipantGone.mutable_update()->add_participants();
  // The join response named only "me" and "peer", so this SID belongs to nobody the room knows.
  gone->set_sid("PA_nobody");
  gone->set_state(livekit::ParticipantInfo::DISCONNECTED);
  livekit::SignalResponse qualityOfNobody;
  qualityOfNobody.mutable_connection_quality()->add_updates()->set_participant_sid("PA_nobody");
  livekit::SignalResponse badCandidate;
  badCandidate.mutable_trickle()->set_candidateinit("{not json");
  badCandidate.mutable_trickle()->set_target(livekit::SUBSCRIBER);
  livekit::SignalResponse unknownTarget;
  unknownTarget.mutable_trickle()->set_candidateinit(R"({"candidate":"candidate:1 1 UDP 1 127.0.0.1 9 typ host"})");
  // The cast puts in a number for which there is no named target, as a newer server might send.
  unknownTarget.mutable_trickle()->set_target(static_cast<livekit::SignalTarget>(7));
  livekit::SignalResponse unreadableSdp;
  unreadableSdp.mutable_offer()->set_type("offer");
  unreadableSdp.mutable_offer()->set_sdp("not an sdp");
  livekit::SignalResponse publishedUnasked;
  // The room joins without tracks and publishes none, so no request of its own can match this cid.
  publishedUnasked.mutable_track_published()->set_cid("TC_never");
  publishedUnasked.mutable_track_published()->mutable_track()->set_sid("TR_x");
  livekit::SignalResponse badMsid;
  badMsid.mutable_offer()->set_type("offer");
  badMsid.mutable_offer()->set_sdp("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=msid:nopipe\r\n");
  const QByteArray frames[] = {
      QByteArray("\x0a\x05\x0a\x03", 4),  // truncated
      QByteArray("\x98\x06\x01", 3),      // unknown message
      frameOf(unknownParticipantGone),
      frameOf(qualityOfNobody),
      frameOf(publishedUnasked),
      // The offers start the subscriber connection, which the candidates
      // then reach.
      frameOf(badMsid),
      frameOf(unreadableSdp),
      frameOf(badCandidate),
      frameOf(unknownTarget),
  };

  ScriptedServer scripted;
  LivekitRoom::Media media;
  // The offers make the room start a media connection, so it is given test sources and held to the
  // loopback.
  media.sources.test = true;
  media.loopbackOnly = true;
  LivekitRoom room(net.line, media);
  runTask(room.connect(scripted.url(), QStringLiteral("t"), {}, {}));
  ASSERT_EQ(room.remoteParticipants().size(), 1);
  QSignalSpy disconnected(&room, &room::RoomClient::disconnected);
  QSignalSpy attributes(&room, &room::RoomClient::attributesChanged);
  for (const auto& frame : frames) scripted.socket->sendBinaryMessage(frame);
  scripted.socket->sendTextMessage(QStringLiteral("{}"));
  // A good update after them all still lands.
  livekit::SignalResponse good;
  auto* peer = good.mutable_update()->add_participants();
  peer->set_sid("PA_peer");
  peer->set_identity("peer");
  (*peer->mutable_attributes())["qv_mic"] = "ok";
  scripted.socket->sendBinaryMessage(frameOf(good));
  // One socket delivers its frames in order, so once this update lands, the client has been
  // through all the bad ones.
  ASSERT_TRUE(spinUntil([&] { return attributes.size() == 1; }));
  EXPECT_EQ(disconnected.size(), 0);
  EXPECT_EQ(room.remoteParticipants().size(), 1);
  EXPECT_EQ(room.connectionState(), room::ConnectionState::Connected);
  // The quality report for the unknown SID must not have been taken for the room's own.
  EXPECT_EQ(room.localParticipant().quality, Quality::Unknown);
}

TEST_F(LivekitSignalTest, AnOversizedFrameOrMissingPongsEndInTheDisconnectedEvent) {
  {
    ScriptedServer scripted;
    LivekitRoom room(net.line);
    runTask(room.connect(scripted.url(), QStringLiteral("t"), {}, {}));
    QSignalSpy disconnected(&room, &room::RoomClient::disconnected);
    // One byte over the limit is the smallest frame that has to end the connection.
    scripted.socket->sendBinaryMessage(QByteArray(SignalClient::kMaxFrameBytes + 1, '\0'));
    ASSERT_TRUE(spinUntil([&] { return disconnected.size() == 1; }));
  }
  {
    // The scripted server never answers a ping; its timeout is 3 s.
    ScriptedServer scripted;
    LivekitRoom room(net.line);
    runTask(room.connect(scripted.url(), QStringLiteral("t"), {}, {}));
    QSignalSpy disconnected(&room, &room::RoomClient::disconnected);
    // Pings come due at 1 s and 2 s and stay unanswered, yet at 2999 ms the 3 s timeout has not
    // been reached.
    clock.advance(std::chrono::milliseconds(2999));
    test_support::drainEvents();
    EXPECT_EQ(disconnected.size(), 0);
    clock.advance(std::chrono::milliseconds(1));
    // The last millisecond makes it 3000. No events are run in between, so the signal is expected
    // from within advance itself.
    EXPECT_EQ(disconnected.size(), 1);
    EXPECT_EQ(room.connectionState(), room::ConnectionState::Disconnected);
  }
}

TEST_F(LivekitSignalTest, ARoomDisposedOrLeftMidJoinEndsTheConnectAndItsSocket) {
  // The server now accepts sockets without answering the join, which leaves each connect below
  // suspended halfway.
  server.holdJoins(true);
  for (const bool dispose : {true, false}) {
    SCOPED_TRACE(dispose ? "disposed" : "left");
    auto room = std::make_unique<LivekitRoom>(net.line);
    bool failed = false;
    const QString token = QString::fromLatin1(tokenFor(QStringLiteral("ann")));
    // The coroutine reaches its captures through this lambda object. It has to be a named variable
    // that outlives the wait, not a temporary called on the spot.
    auto body = [&]() -> QCoro::Task<void> {
      try {
        co_await room->connect(server.url(), token, {}, {});
      } catch (const room::RoomError&) {
        failed = true;
      }
    };
    // A QCoro task starts running when called, so the connect is already under way here without
    // anyone awaiting it.
    auto connecting = body();
    ASSERT_TRUE(spinUntil([&] { return server.openSockets() == 1; }));
    if (dispose) {
      // The room goes away while its own connect is suspended. That connect must still finish,
      // with a RoomError, and not hang.
      room.reset();
    } else {
      runTask(room->disconnect());
    }
    ASSERT_TRUE(spinUntil([&] { return failed; }));
    ASSERT_TRUE(spinUntil([&] { return server.openSockets() == 0; }));
    // After disposal there is no room left to ask, so only the pass that called disconnect can
    // check the state.
    if (room) {
      EXPECT_EQ(room->connectionState(), room::ConnectionState::Disconnected);
    }
  }
}

}  // namespace

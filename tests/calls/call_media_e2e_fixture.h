#pragma once
// Two accounts that call each other for real: the local service's gateway
// and call endpoints, its room server, and GStreamer on test sources (A
// sends green and 440 Hz, B blue and 880 Hz). The gateways run on one fake
// clock driven in small steps, the call sessions on another that the test
// moves, the rooms on a third that never moves (no keep-alive runs out).
#include <chrono>
#include <memory>

#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>

#include "call_session_fixture.h"
#include "call_state.h"
#include "calls/call_ports.h"
#include "calls/livekit/livekit_call_media.h"
#include "calls/livekit/livekit_room.h"
#include "core/endpoints.h"
#include "local_service.h"
#include "rtc/room_server.h"
#include "social/social_api.h"
#include "test_line.h"
#include "../core/run_task.h"
#include "test_line.h"

namespace call_e2e {

using namespace call_fixture;
using localservice::rtc::RoomServer;

// The production media, remembering its rooms so the test can read what
// their sinks heard.
class WatchedMedia final : public CallMedia {
 public:
  explicit WatchedMedia(std::unique_ptr<CallMedia> real) : real_(std::move(real)) {}
  QCoro::Task<CallTicket> ticket(QString peerID, QString room) override {
    return real_->ticket(std::move(peerID), std::move(room));
  }
  std::unique_ptr<room::RoomClient> createRoom() override {
    std::unique_ptr<room::RoomClient> made = real_->createRoom();
    last = qobject_cast<LivekitRoom*>(made.get());
    ++rooms;
    return made;
  }
  room::Cameras& cameras() override { return real_->cameras(); }
  bool mainland() const override { return false; }

  QPointer<LivekitRoom> last;
  int rooms = 0;  // one per attempt that got its ticket

 private:
  std::unique_ptr<CallMedia> real_;
};

struct Device {
  Session session;
  std::unique_ptr<ImGateway> gateway;
  std::shared_ptr<HostLog> host = std::make_shared<HostLog>();
  WatchedMedia* media = nullptr;
  std::unique_ptr<CallSession> calls;
  QList<TextMessage> heard;

  CallPhase phase() const { return calls->phase(); }
  const CallFields& f() const { return calls->fields(); }
  bool heardFrom(const QString& sendID, const QString& action) const {
    for (const TextMessage& m : heard) {
      const std::optional<CallSignal> s = CallSignal::tryParse(m);
      if (s && m.sendID == sendID && s->action == action) return true;
    }
    return false;
  }
  // What the room's sinks measured of the peer's audio.
  GstSubscriber::AudioStats peerAudio() const {
    if (!media || !media->last) return {};
    for (const room::Participant& p : media->last->remoteParticipants()) {
      for (const room::Publication& publication : p.ofKind(room::TrackKind::Audio)) {
        return media->last->audioStats(publication.sid);
      }
    }
    return {};
  }
};

inline bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60 &&
         std::abs(a.blue() - b.blue()) < 60;
}

// Frames of the track whose centre is `colour`, counted from now.
class ColourCount : public QObject {
 public:
  ColourCount(std::shared_ptr<room::VideoTrack> track, QColor colour) : track_(std::move(track)) {
    connect(track_.get(), &room::VideoTrack::frameArrived, this, [this, colour] {
      const QImage frame = track_->latestFrame();
      if (frame.isNull()) return;
      ++seen;
      matching += near(frame.pixelColor(frame.width() / 2, frame.height() / 2), colour);
    });
  }
  int seen = 0;
  int matching = 0;

 private:
  std::shared_ptr<room::VideoTrack> track_;
};

inline MediaSources testSources(int toneHz, quint32 colour) {
  MediaSources sources;
  sources.test = true;
  sources.testToneHz = toneHz;
  sources.testColour = colour;
  return sources;
}

class CallMediaE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    ASSERT_NE(service.listen(0), 0);
    ASSERT_NE(server.listen(0), 0);
    calls().roomServer = server.url();
    // The ticket names the loopback room server, which the client takes
    // for the built-in one: that is this one here.
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString(), server.url()});
    ann = account(QStringLiteral("ann"));
    bob = account(QStringLiteral("bob"));
    signIn(a, ann, testSources(440, 0xff00ff00));
    signIn(b, bob, testSources(880, 0xff0000ff));
  }
  void TearDown() override {
    for (Device* d : {&a, &b}) {
      d->calls.reset();
      d->gateway.reset();
    }
    test_support::drainEvents();
    links.advance(std::chrono::hours(1));
    clock.advance(std::chrono::hours(1));
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }

  localservice::CallState& calls() { return localservice::CallState::of(service.state()); }

  localservice::Account account(const QString& name) {
    return service.state().createAccount(name + QStringLiteral("@example.com"), QStringLiteral("secret1"), name);
  }

  void signIn(Device& d, const localservice::Account& who, MediaSources sources) {
    d.session = Session{who.userID, service.state().issueToken(who.userID, 5, localservice::TokenInfo::Kind::Im),
                        QString(), who.email};
    ImGateway::Environment env;
    env.timers = &links;
    d.gateway = std::make_unique<ImGateway>(d.session, endpoints, env);
    d.gateway->selfName = who.nickname;
    auto media = std::make_unique<WatchedMedia>(livekit_call_media::make(d.session, roomLine.line, sources, true));
    d.media = media.get();
    CallSession::Parts parts;
    parts.line = call_ports::gatewayLine(*d.gateway);
    parts.host = std::make_unique<RecordingHost>(d.host);
    parts.media = std::move(media);
    parts.timers = &clock;
    parts.followApplication = false;
    d.calls = std::make_unique<CallSession>(d.session, std::move(parts));
    Device* device = &d;
    QObject::connect(d.gateway.get(), &ImGateway::messages, d.gateway.get(), [device](const TextMessage& m) {
      device->heard << m;
      if (m.serviceKind == QLatin1String("call")) device->calls->handleMessage(m, QString(), QStringLiteral("Peer"));
    });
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
  bool drive(const std::function<bool()>& done, int realMs = 30000) {
    QDeadlineTimer deadline(realMs);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
      links.advance(std::chrono::milliseconds(20));
    }
    return true;
  }

  // A places a video call and B answers it.
  void answeredVideoCall() {
    a.calls->invite(QStringLiteral("video"), QString(), bob.userID, QStringLiteral("bob"));
    ASSERT_TRUE(drive([&] { return b.phase() == CallPhase::incoming; }));
    b.calls->accept();
  }

  // The drop rows of the pair's thread as `who` reads it from the service.
  QStringList callRows(const Session& who) {
    SocialApi api(test_line::real(endpoints), who);
    const ChatHistory history = runTask(api.recentMessages());
    QList<TextMessage> thread;
    QSet<QString> ids;
    for (const TextMessage& m : history.messages) {
      const bool pair = (m.sendID == ann.userID && m.recvID == bob.userID) ||
                        (m.sendID == bob.userID && m.recvID == ann.userID);
      // A thread holds one message per ID: both ends' drops share theirs.
      if (pair && !ids.contains(m.id)) {
        ids.insert(m.id);
        thread << m;
      }
    }
    QStringList rows;
    for (const TextMessage& m : thread) {
      if (call_signal::isHiddenCall(m) || call_signal::isRedundantCall(m, thread)) continue;
      if (const std::optional<CallSignal> s = CallSignal::tryParse(m)) rows << s->line();
    }
    return rows;
  }

  localservice::LocalService service;
  RoomServer server{calls().apiKey, calls().apiSecret};
  FakeClock links;
  FakeClock clock;
  FakeClock rooms;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  test_line::Real roomLine{rooms, endpoints};
  localservice::Account ann;
  localservice::Account bob;
  Device a, b;
};

}  // namespace call_e2e

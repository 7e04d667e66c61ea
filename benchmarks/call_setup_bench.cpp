// How long an answered call takes to be heard: from B's accept() to the
// first decoded buffer of the peer's audio at A and at B. The span holds
// the ticket request, the room's join, ICE and DTLS on loopback, with the
// local service, its room server and GStreamer's test sources.
//
//   call_setup_bench --benchmark_repetitions=1
//
// Each iteration is one call (10 by default); the counters give the median
// and the slowest of them at each end, in ms.
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThreadPool>

#include "call_state.h"
#include "calls/call_ports.h"
#include "calls/call_session.h"
#include "calls/livekit/livekit_call_media.h"
#include "calls/livekit/livekit_room.h"
#include "core/endpoints.h"
#include "core/im_gateway.h"
#include "core/net_client.h"
#include "core/net_line.h"
#include "core/server_route.h"
#include "local_service.h"
#include "rtc/room_server.h"

using localservice::rtc::RoomServer;

namespace {

// The host's channel as a desktop without one answers it: everything
// allowed, nothing to ring.
class QuietHost final : public CallHost {
 public:
  void keepAwake(bool) override {}
  void ended() override {}
  void connected() override {}
  void playCue(const QString&) override {}
  void setProximity(bool) override {}
  void setSpeaker(bool) override {}
  void ringStart(bool) override {}
  void ringStop() override {}
  void showOutgoing(const QString&, const QString&, const QString&, bool) override {}
  void showIncoming(const QString&, const QString&, const QString&, bool) override {}
  QCoro::Task<bool> requestMedia(bool) override { co_return true; }
  QCoro::Task<call_native::MediaStatus> mediaStatus() override {
    co_return call_native::MediaStatus{true, QStringLiteral("granted"), QStringLiteral("granted")};
  }
  void openSettings(const QString&) override {}
  void alert(const QString&, const QString&) override {}
  void keepAlive() override {}
  void ring(const call_api::Ring&) override {}
};

// The production media, keeping hold of its latest room so the bench can
// read the room's audio sinks.
class WatchedMedia final : public CallMedia {
 public:
  explicit WatchedMedia(std::unique_ptr<CallMedia> real) : real_(std::move(real)) {}
  QCoro::Task<CallTicket> ticket(QString peerID, QString room) override {
    return real_->ticket(std::move(peerID), std::move(room));
  }
  std::unique_ptr<room::RoomClient> createRoom() override {
    std::unique_ptr<room::RoomClient> made = real_->createRoom();
    last = qobject_cast<LivekitRoom*>(made.get());
    return made;
  }
  room::Cameras& cameras() override { return real_->cameras(); }
  bool mainland() const override { return false; }

  QPointer<LivekitRoom> last;

 private:
  std::unique_ptr<CallMedia> real_;
};

struct Device {
  Session session;
  std::unique_ptr<ImGateway> gateway;
  WatchedMedia* media = nullptr;
  std::unique_ptr<CallSession> calls;

  bool hearsPeer() const {
    if (!media || !media->last) return false;
    for (const room::Participant& p : media->last->remoteParticipants()) {
      for (const room::Publication& publication : p.ofKind(room::TrackKind::Audio)) {
        if (media->last->audioStats(publication.sid).buffers > 0) return true;
      }
    }
    return false;
  }
};

MediaSources testSources(int toneHz, quint32 colour) {
  MediaSources sources;
  sources.test = true;
  sources.testToneHz = toneHz;
  sources.testColour = colour;
  return sources;
}

class CallBench {
 public:
  CallBench() {
    service.listen(0);
    server.listen(0);
    calls().roomServer = server.url();
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString(), server.url()});
    const localservice::Account ann = account(QStringLiteral("ann"));
    const localservice::Account bob = account(QStringLiteral("bob"));
    bobID = bob.userID;
    signIn(a, ann, testSources(440, 0xff00ff00));
    signIn(b, bob, testSources(880, 0xff0000ff));
  }
  ~CallBench() {
    for (Device* d : {&a, &b}) {
      d->calls.reset();
      d->gateway.reset();
    }
    QThreadPool::globalInstance()->waitForDone();
  }

  localservice::CallState& calls() { return localservice::CallState::of(service.state()); }

  localservice::Account account(const QString& name) {
    return service.state().createAccount(name + QStringLiteral("@example.com"), QStringLiteral("secret1"), name);
  }

  void signIn(Device& d, const localservice::Account& who, MediaSources sources) {
    d.session = Session{who.userID, service.state().issueToken(who.userID, 5, localservice::TokenInfo::Kind::Im),
                        QString(), who.email};
    d.gateway = std::make_unique<ImGateway>(d.session, endpoints, ImGateway::Environment{});
    d.gateway->selfName = who.nickname;
    auto media = std::make_unique<WatchedMedia>(
        livekit_call_media::make(d.session, NetLine(http, systemClock(), endpoints), sources, true));
    d.media = media.get();
    CallSession::Parts parts;
    parts.line = call_ports::gatewayLine(*d.gateway);
    parts.host = std::make_unique<QuietHost>();
    parts.media = std::move(media);
    parts.followApplication = false;
    d.calls = std::make_unique<CallSession>(d.session, std::move(parts));
    Device* device = &d;
    QObject::connect(d.gateway.get(), &ImGateway::messages, d.gateway.get(), [device](const TextMessage& m) {
      if (m.serviceKind == QLatin1String("call")) device->calls->handleMessage(m, QString(), QStringLiteral("Peer"));
    });
    started(d.gateway->connect());
    spin([&d] { return d.gateway->alive(); });
  }

  static QCoro::Task<void> started(QCoro::Task<void> task) {
    try {
      co_await std::move(task);
    } catch (...) {
    }
  }

  static bool spin(const std::function<bool()>& done, int realMs = 20000) {
    QDeadlineTimer deadline(realMs);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
  }

  // One call: the ms from B's accept to each end's live phase (the ticket
  // and the room's join) and to its first audio of the peer (ICE, DTLS and
  // the first packet on top); false when the audio never came.
  struct Span {
    double liveA = -1, liveB = -1, atA = -1, atB = -1;
  };
  bool call(Span& span) {
    a.calls->invite(QStringLiteral("voice"), QString(), bobID, QStringLiteral("bob"));
    if (!spin([&] { return b.calls->phase() == CallPhase::incoming; })) return false;
    QElapsedTimer since;
    since.start();
    b.calls->accept();
    span = Span{};
    const bool heard = spin([&] {
      const double now = since.nsecsElapsed() / 1e6;
      if (span.liveA < 0 && a.calls->phase() == CallPhase::live) span.liveA = now;
      if (span.liveB < 0 && b.calls->phase() == CallPhase::live) span.liveB = now;
      if (span.atA < 0 && a.hearsPeer()) span.atA = now;
      if (span.atB < 0 && b.hearsPeer()) span.atB = now;
      return span.atA >= 0 && span.atB >= 0;
    });
    a.calls->hangup();
    spin([&] { return a.calls->phase() == CallPhase::idle && b.calls->phase() == CallPhase::idle; });
    return heard;
  }

  localservice::LocalService service;
  RoomServer server{calls().apiKey, calls().apiSecret};
  // The local service and its room server, once both listen.
  Endpoints endpoints{Endpoints::Config{}};
  // The real client, without routing domains: loopback is reached as addressed.
  ServerRoute route{ServerRoute::Setup{}, systemClock()};
  net_client::Recycling pool{systemClock()};
  net_client::RoutedClient http{pool, route, systemClock()};
  QString bobID;
  Device a, b;
};

void report(benchmark::State& state, const char* name, std::vector<double> spans) {
  if (spans.empty()) return;
  std::sort(spans.begin(), spans.end());
  state.counters[std::string(name) + "MedianMs"] = spans[spans.size() / 2];
  state.counters[std::string(name) + "WorstMs"] = spans.back();
}

void BM_AcceptToFirstAudio(benchmark::State& state) {
  CallBench bench;
  std::vector<double> atA, atB, liveA, liveB;
  for (auto _ : state) {
    CallBench::Span span;
    if (!bench.call(span)) {
      state.SkipWithError("a call was never heard");
      break;
    }
    atA.push_back(span.atA);
    atB.push_back(span.atB);
    liveA.push_back(span.liveA);
    liveB.push_back(span.liveB);
    state.SetIterationTime(std::max(span.atA, span.atB) / 1000.0);
  }
  report(state, "a", atA);
  report(state, "b", atB);
  report(state, "liveA", liveA);
  report(state, "liveB", liveB);
}
BENCHMARK(BM_AcceptToFirstAudio)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#pragma once

#include <memory>
#include <ostream>
#include <set>

#include <optional>

#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/host_events.h"
#include "core/im_gateway.h"
#include "core/local_store.h"
#include "core/shadow_inbox.h"
#include "core/net_client.h"
#include "kit/net_image_io.h"
#include "core/push_sync.h"
#include "fake_home_window.h"
#include "fake_secret_backend.h"
#include "held_client.h"
#include "test_line.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "family_stand_ins.h"
#include "fake_lock.h"
#include "test_support.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "channels/channel_records.h"
#include "core/chat_api.h"
#include "core/text_message.h"
#include "home/session/home_families.h"
#include "home/session/home_neighbours.h"
#include "moments/home_moments.h"
#include "threads/thread.h"

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace home_fixture {

// A plain text message of the given place in a thread.
inline TextMessage text(const QString& id, const QString& from, const QString& to, qint64 time, qint64 seq = 0,
                 const QString& body = QStringLiteral("hello")) {
  TextMessage m;
  m.id = id;
  m.sendID = from;
  m.recvID = to;
  m.sendTime = time;
  m.seq = seq;
  m.text = body;
  return m;
}


// A gateway socket that dials and never hears back, so a dial stays in
// flight until the gateway shuts it.
class SilentSocket : public GatewaySocket {
 public:
  explicit SilentSocket(int& opened, int& shut) : opened_(opened), shut_(shut) {}
  void open(const QUrl&) override { ++opened_; }
  bool sendBinary(const QByteArray&) override { return false; }
  void shut() override { ++shut_; }

 private:
  int& opened_;
  int& shut_;
};

class FakeCalls : public HomeCalls {
 public:
  explicit FakeCalls(int& left) : left_(left) {}
  bool available() const override { return present; }
  bool inCall() const override { return calling; }
  bool away() const override { return awayNow; }
  QString notice() const override { return lastNotice; }
  QCoro::Task<void> leave() override {
    ++left_;
    co_return;
  }
  void settleAwayCall(const ThreadOf&) override {
    if (onSettleAway) onSettleAway();
  }
  void callSignal(const TextMessage&, const QString&, const QString&) override {}
  QCoro::Task<void> placeCall(QString kind, QString, QString peerID, QString) override {
    placed << kind + QLatin1Char(':') + peerID;
    co_return;
  }
  void hostEvent(const QString& method, const QString& argument) override { hostEvents << method + "|" + argument; }
  bool calling = false;
  bool awayNow = false;  // the call runs on another device
  QString lastNotice;
  bool present = true;  // false: answers as no call engine does
  std::function<void()> onSettleAway;
  QStringList placed;  // "kind:peer", in order
  QStringList hostEvents;  // "method|argument", in order

 private:
  int& left_;
};

class FakeMoments : public HomeMoments {
 public:
  QCoro::Task<void> refreshBadge() override {
    ++refreshed;
    co_return;
  }
  void openUserMoments(const QString&, const QString&, const QString&) override {}
  int refreshed = 0;
};

// A channel client that is there; what a test asks of it beyond the joined
// set goes to the hooks it sets, and `role` is every channel's.
class FakeChannels : public HomeChannels {
 public:
  explicit FakeChannels(const std::set<QString>& joinedIDs) : joinedIDs_(joinedIDs) {}
  bool available() const override { return present; }
  bool joined(const QString& channelID) const override { return joinedIDs_.count(channelID) > 0; }
  void saveChannels() override { ++saves; }
  void refreshAnnounce() override {}
  QCoro::Task<void> syncChannels() override { co_return; }
  void stopViews() override {}
  void refreshViews(const QString&, bool) override {}
  void dropPreview(const QString&) override {}
  void announceMenu(const TextMessage& message, const MessagePeek& peek) override {
    if (onAnnounceMenu) onAnnounceMenu(message, peek);
  }
  void channelMenu(const TextMessage&, const MessagePeek&) override {}
  std::optional<QString> channelRole(const Thread&) const override { return role; }
  bool channelForwards(const Thread&) const override { return forwards; }
  QCoro::Task<void> toggleChannelMute(QString) override { co_return; }
  QCoro::Task<void> leaveChannelThread(QString) override { co_return; }
  void openAnnounce(bool, const QString&) override {
    if (onOpenAnnounce) onOpenAnnounce();
  }
  void openChannelRef(const QString& channelID) override {
    if (onOpenChannelRef) onOpenChannelRef(channelID);
  }
  void openChannelInvite(const QString& code) override {
    if (onOpenChannelInvite) onOpenChannelInvite(code);
  }
  QCoro::Task<void> postToChannel(QString key, QString text) override {
    if (onPost) onPost(key, text);
    co_return;
  }
  std::optional<ChannelInfo> channelSource(const TextMessage&) const override { return std::nullopt; }
  QCoro::Task<void> deleteChannelPosts(QString, QList<TextMessage>) override { co_return; }
  int saves = 0;
  bool present = true;  // false: answers as no channel client does
  std::optional<QString> role;
  bool forwards = true;  // every channel's forwarding switch
  std::function<void(const TextMessage&, const MessagePeek&)> onAnnounceMenu;
  std::function<void()> onOpenAnnounce;
  std::function<void(const QString& channelID)> onOpenChannelRef;
  std::function<void(const QString& code)> onOpenChannelInvite;
  std::function<void(const QString& key, const QString& text)> onPost;

 private:
  const std::set<QString>& joinedIDs_;
};

class FakeRail : public HomeRail {
 public:
  void attach(HomePageState* state) override { attached = state; }
  void detach(HomePageState* state) override {
    if (attached == state) attached = nullptr;
  }
  void refresh() override { ++refreshes; }
  HomePageState* attached = nullptr;
  int refreshes = 0;
};

class FakeDownloads : public HomeDownloads {
 public:
  void restore() override { ++restored; }
  DownloadCenter* center() override { return centre; }
  int restored = 0;
  DownloadCenter* centre = nullptr;  // a test's own, when it wants one
};

inline Session sessionOf(const QString& userID) {
  return Session{userID, QStringLiteral("im-token-") + userID, QStringLiteral("chat-") + userID,
                 userID.toLower() + QStringLiteral("@example.com")};
}

// A store in a fresh folder, the fake clock, a held HTTP client and fakes
// for every neighbour; `make` builds a hub on them.
class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pictures come through the test's client, as the context hands its own.
    net_image_io::install(NetLine(http, clock, endpoints));
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(keyring));
  }
  void TearDown() override {
    http.failAll();
    test_support::drainEvents();
    ASSERT_TRUE(test_support::spinUntil([this] { return boxes->drained().isFinished(); }));
    LocalStore::close();
    LocalStore::useSecretBackend(nullptr);
    net_image_io::install(std::nullopt);
  }

  // What a new run of the application finds: the same files, nothing in memory.
  void restart() {
    ASSERT_TRUE(test_support::spinUntil([this] { return boxes->drained().isFinished(); }));
    LocalStore::close();
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
  }

  // A hub on the local store: its start-up restores what was kept and goes
  // no further, and it never reloads (nothing here answers the service).
  HomeEnvironment environment() {
    HomeEnvironment env;
    env.timers = &clock;
    env.http = &routed.http;
    env.endpoints = &endpoints;
    env.gateway = [this](const Session& session) {
      ImGateway::Environment gw;
      gw.timers = &clock;
      gw.sockets = [this] { return std::make_unique<SilentSocket>(dials, shuts); };
      return std::make_unique<ImGateway>(session, endpoints, gw);
    };
    env.lockSlot = &lockSlot;
    env.lock = &lock;
    env.pushID = pushID;
    env.followSystemLifecycle = false;
    env.neighbours.channels = [this](const Session&) { return std::make_unique<FakeChannels>(joined); };
    env.neighbours.moments = [](MomentsCallbacks, const Session&, SocialApi&, NetLine) {
      return std::make_unique<FakeMoments>();
    };
    env.neighbours.calls = [this](ImGateway&, const Session&, NetLine, CallNative*) {
      return std::make_unique<FakeCalls>(callsLeft);
    };
    env.neighbours.downloads = &downloads;
    env.neighbours.rail = &rail;
    env.window = fakeWindow;
    env.boxes = boxes;
    env.inboxes = inboxes;
    env.host = &hostLine.events;
    env.callNative = callNative;
    env.media = media;
    env.hostKeepsPushState = hostKeepsPushState;
    quietStart(env);
    return env;
  }
  // The same with the session's own start-up and reload.
  // A test's own stand-ins over the fixture's quiet start-up and reload.
  HomeEnvironment environmentWith(FamilyFakes fakes) {
    HomeEnvironment env = environment();
    if (!fakes.start) fakes.start = env.fakes.start;
    if (!fakes.reloading) fakes.reloading = env.fakes.reloading;
    env.fakes = std::move(fakes);
    return env;
  }

  HomeEnvironment liveEnvironment() {
    HomeEnvironment env = environment();
    env.fakes.start = {};
    env.fakes.reloading = {};
    return env;
  }

  std::unique_ptr<HomePageState> make(const QString& userID, FamilyFakes fakes = {}) {
    HomeEnvironment env = environmentWith(std::move(fakes));
    return std::make_unique<HomePageState>(sessionOf(userID), QString(), false, std::move(env));
  }

  // Every save asked so far written to the store.
  bool saved() {
    test_support::drainEvents();  // the saves asked in this turn go to the writer
    if (!test_support::spinUntil([this] { return boxes->drained().isFinished(); })) return false;
    QFuture<bool> done = LocalStore::flushThreads();
    return test_support::spinUntil([&] { return done.isFinished(); }) && done.result();
  }

  // What a hub leaves behind for a late answer to touch: the requests
  // sent, the neighbours' counts and the stored settings. Taken once the
  // owner went and again after its answers landed, the two must agree.
  struct Trace {
    qsizetype requests = 0;
    int refreshes = 0, restored = 0, dials = 0, shuts = 0, callsLeft = 0;
    QMap<QString, std::optional<QString>> settings;
  };
  Trace trace() const {
    Trace t{http.held.size(), rail.refreshes, downloads.restored, dials, shuts, callsLeft, {}};
    for (const QString& key : LocalStore::keys()) t.settings.insert(key, LocalStore::getString(key));
    return t;
  }
  static void expectUntouched(const Trace& before, const Trace& after) {
    EXPECT_EQ(after.requests, before.requests) << "a request went out for an owner gone";
    EXPECT_EQ(after.refreshes, before.refreshes);
    EXPECT_EQ(after.restored, before.restored);
    EXPECT_EQ(after.dials, before.dials);
    EXPECT_EQ(after.shuts, before.shuts);
    EXPECT_EQ(after.callsLeft, before.callsLeft);
    EXPECT_EQ(after.settings.keys(), before.settings.keys());
    EXPECT_TRUE(after.settings == before.settings) << "a setting was written for an owner gone";
  }
  // Counts what the hub asks the window to show: toasts, and anything
  // asked of the fake window (notices, prompts, questions).
  void countShown(HomePageState& hub) {
    QObject::connect(&hub, &HomePageState::toastRequested, &shownGuard, [this] { ++shown; });
    fakeWindow->heard = [this](const QString&) { ++shown; };
  }

  // The writer of the thread boxes every home made here shares, as the
  // application's root hands one to each.
  std::shared_ptr<home_box::Writer> boxes = std::make_shared<home_box::Writer>();
  QTemporaryDir dir;
  std::shared_ptr<fake_secrets::Keyring> keyring = std::make_shared<fake_secrets::Keyring>();
  HeldClient http;
  FakeClock clock;
  // Where the service the tests talk to lives: the build's, until a test
  // points it at a service of its own.
  Endpoints endpoints{Endpoints::Config::built()};
  // The held client behind the routing layer the application's client has,
  // so a request whose owner goes ends at once, as in the application.
  test_line::Routed routed{http, clock, endpoints};
  // The other accounts' inboxes every home made here shares, as the
  // application's context hands them to each.
  std::shared_ptr<ShadowInbox> inboxes = [this] {
    ShadowInbox::Setup setup;
    setup.timers = &clock;
    setup.line = NetLine(http, clock, endpoints);
    return std::make_shared<ShadowInbox>(std::move(setup));
  }();
  std::function<void()> lockSlot;
  // What the host tells the hubs made here unasked, and its end to tell it.
  struct HostLine {
    HostLine() { engine::BinaryMessenger::connectPair(&app, &host); }
    engine::BinaryMessenger app;
    engine::BinaryMessenger host;
    engine::MethodChannel appMedia{&app, QStringLiteral("pavlor/media")};
    engine::MethodChannel hostMedia{&host, QStringLiteral("pavlor/media")};
    HostEvents events{&appMedia};
    // Has the host call `method`; true once the application answered.
    bool tell(const char* method, const engine::EncodableValue& arguments) {
      bool answered = false;
      hostMedia.invokeMethod(method, arguments, [&answered](engine::MethodResponse) { answered = true; });
      return test_support::spinUntil([&answered] { return answered; });
    }
  } hostLine;
  // The host's call side the hubs reach; none reaches no host.
  CallNative* callNative = nullptr;
  // The host's media channel the hubs reach; none reaches no host.
  platform_bridge_io::HostMedia media;
  // Whether the hubs' host keeps push settings worth asking about.
  bool hostKeepsPushState = false;
  // The app lock the hubs ask, and the push identity they register.
  test_support::FakeLock lock;
  QString pushID;
  std::set<QString> joined;
  FakeDownloads downloads;
  FakeRail rail;
  int dials = 0;
  int shuts = 0;
  int callsLeft = 0;
  QObject shownGuard;
  int shown = 0;
  // The window of every hub `environment()` makes.
  std::shared_ptr<FakeHomeWindow> fakeWindow = std::make_shared<FakeHomeWindow>();
};

}  // namespace home_fixture

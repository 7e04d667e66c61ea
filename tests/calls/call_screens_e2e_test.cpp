// Two accounts call each other from their home windows, for real: two home
// pages offscreen on the local service and its room server, each with the
// production call engine on test cameras (A green, B blue) and a host that
// grants both permissions. Each home stacks its own call stage.
#include <chrono>
#include <memory>
#include <set>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "app_ends.h"
#include "calls/call_native.h"
#include "call_state.h"
#include "calls/call_controls.h"
#include "calls/call_page.h"
#include "calls/call_stage.h"
#include "calls/livekit/livekit_call_media.h"
#include "conversation/conversation.h"
#include "core/call_signal.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "core/native_channels.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "fake_secret_backend.h"
#include "home/pages/home_call_stage.h"
#include "home/ports/opening.h"
#include "home/pages/home_page.h"
#include "home/pages/home_side_pages.h"
#include "home/session/account_calls.h"
#include "home/session/home_cache.h"
#include "home/session/threads_store.h"
#include "home_service_fixture.h"
#include "inbox_state.h"
#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "rtc/room_server.h"
#include "service_e2e.h"
#include "test_line.h"

namespace {

using namespace std::chrono_literals;

// GoogleTest tears a global environment down once, after the last test, so this wait covers tasks
// that any test of the program left on Qt's global thread pool. Without it such a task could still
// run while the process destroys its statics.
class ShutdownsFinish : public ::testing::Environment {
 public:
  void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }
};
// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the environment, so the pointer is kept only to give the call a place to stand and
// must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kShutdownsFinish =
    ::testing::AddGlobalTestEnvironment(new ShutdownsFinish);

// The host's end of the engine: both permissions granted, every other call
// taken and answered with nothing.
class GrantingHost {
 public:
  // The app's channels are built over one end of the messenger pair and the handlers over the
  // other, so a request from `CallNative` crosses the pair and is answered as a host would answer
  // it.
  GrantingHost() {
    engine::BinaryMessenger::connectPair(&app_, &host_);
    appEnds_ = std::make_unique<AppEnds>(&app_);
    call_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kCall);
    // Each method name is noted before it is answered, including those that get an empty answer,
    // so a test can check what the engine asked.
    call_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      asked << QString::fromStdString(call.method);
      if (call.method == "mediaStatus") {
        return result->success(engine::encodableMap({{"mic", QStringLiteral("granted")}, {"cam", QStringLiteral("granted")}}));
      }
      result->success();
    });
    media_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kMedia);
    media_->setMethodCallHandler(
        [](const engine::MethodCall&, engine::SharedMethodResult result) { result->notImplemented(); });
    native_ = std::make_unique<CallNative>(&appEnds_->channels);
    native_->listen();
  }
  // `native_` holds a pointer into the channels of `appEnds_`, so it goes first. Resetting both
  // here also takes the app's side down while the host's channels and both messengers still exist;
  // plain member order would destroy `media_` and `call_` before `appEnds_`.
  ~GrantingHost() {
    native_.reset();
    appEnds_.reset();
  }

  CallNative& native() { return *native_; }
  QStringList asked;

 private:
  engine::BinaryMessenger app_;
  engine::BinaryMessenger host_;
  std::unique_ptr<AppEnds> appEnds_;
  std::unique_ptr<engine::MethodChannel> call_;
  std::unique_ptr<engine::MethodChannel> media_;
  std::unique_ptr<CallNative> native_;
};

// The colour is written as alpha, red, green, blue: 0xff00ff00 is A's opaque green and 0xff0000ff
// B's opaque blue.
MediaSources testSources(int toneHz, quint32 colour) {
  MediaSources sources;
  sources.test = true;
  sources.testToneHz = toneHz;
  sources.testColour = colour;
  return sources;
}

// Each channel may differ by up to 59, since a picture that went through a video call does not
// keep its exact colours. Against pure blue, (20, 10, 230) differs by 20, 10 and 25 and matches,
// while (0, 0, 195) differs by 60 and does not.
bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60 &&
         std::abs(a.blue() - b.blue()) < 60;
}

// One account's window: a page stack holding its home page.
struct HomeWindow {
  // Only the window is owned here. The stack is its Qt child and the page sits on the stack, so
  // both raw pointers dangle once `window` is reset, and none of the methods below may be called
  // after that.
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  HomePage* page = nullptr;

  HomePageState& hub() const { return *page->state(); }
  // The cast is to a reference, so it throws std::bad_cast instead of giving null if the hub's
  // calls are not the `AccountCalls` that `open` installs.
  CallSession& calls() const { return dynamic_cast<AccountCalls&>(hub().calls()).session(); }
  CallPhase phase() const { return calls().phase(); }
  // Looked up afresh on each call because the stage comes and goes with a call; null means that
  // the page has none now.
  CallStage* stage() const { return page->findChild<CallStage*>(); }
  // Buttons are found by their visible text, so the labels passed in must match the language
  // shown. Null stands for both no stage and no such button.
  CallRoundButton* button(const QString& label) const {
    CallStage* s = stage();
    if (!s) return nullptr;
    for (CallRoundButton* b : s->overlay()->buttons()) {
      if (b->text() == label) return b;
    }
    return nullptr;
  }
  // The call records the thread with `peer` shows.
  int callRecords(const QString& peer) const {
    // Threads with a single person are keyed "u:" plus the user ID. A thread that is not there yet
    // counts as zero records, which lets a waiting loop poll this method.
    const Thread* t = hub().threads().find(QStringLiteral("u:") + peer);
    if (!t) return 0;
    int n = 0;
    for (const TextMessage& m : t->messages) {
      // Redundancy is judged against the whole thread, since whether a call message is shown can
      // depend on the others around it.
      if (m.serviceKind != QLatin1String("call") || call_signal::isHiddenCall(m) ||
          call_signal::isRedundantCall(m, t->messages)) {
        continue;
      }
      // The bool adds 1 for a message that parses as a call signal and 0 for one that does not.
      n += CallSignal::tryParse(m).has_value();
    }
    return n;
  }
};

class CallScreensE2E : public social_test::ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    // Moves the homes' clock to the wall time by the difference: a clock at 1,000 ms with the wall
    // at 5,000 ms advances by 4,000. From here on it moves only when the test drives it.
    clock.advance(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch() - clock.nowMs()));
    // The store opens in this test's temporary directory and the secrets go to a fake keyring, so
    // neither the user's own data nor another test's leaks in.
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(keyring));
    app_theme::appDeskScale().set(1.0);
    // Port 0 lets the system pick a free port, so the server's URL is read only after this call
    // has succeeded.
    ASSERT_NE(server.listen(0), 0);
    // The room server's URL has to reach both sides: the service through its call state, and the
    // clients through the endpoints rebuilt below.
    localservice::CallState::of(service.state()).roomServer = server.url();
    Endpoints::Config withRooms = endpoints.config();
    withRooms.livekit = server.url();
    endpoints = Endpoints(withRooms);
    ann = account(QStringLiteral("ann"));
    bob = account(QStringLiteral("bob"));
    auto& inbox = localservice::InboxState::of(service.state());
    // Friendship is stored once per side, so each account needs its own entry for the other.
    inbox.friends[ann.userID].append({bob.userID, QString(), 1});
    inbox.friends[bob.userID].append({ann.userID, QString(), 1});
    // B has written to A, so A's list holds their thread.
    ImGateway::TextOptions to;
    to.recvUserID = ann.userID;
    social_test::track(online(bob).sendText(QStringLiteral("call me"), to));
    open(a, ann, testSources(440, 0xff00ff00));
    open(b, bob, testSources(880, 0xff0000ff));
  }
  void TearDown() override {
    // Order matters here. The homes go first, while the service and the store they use still
    // exist; then the shared writer finishes its queue, and only after that is the store closed.
    for (HomeWindow* w : {&a, &b}) w->window.reset();
    test_support::drainEvents();
    ASSERT_TRUE(test_support::spinUntil([this] { return boxes->drained().isFinished(); }));
    // One jump of an hour runs out the timers still pending on the rooms' clock, so that waits on
    // them can end before the fixture is destroyed.
    rooms.advance(1h);
    ServiceE2E::TearDown();
    LocalStore::close();
    LocalStore::useSecretBackend(nullptr);
  }

  // Runs the event loop until `done`; the homes' clock moves by `step` a
  // turn. Media connects in real time, so a call waits with a still clock.
  bool drive(const std::function<bool()>& done, std::chrono::milliseconds step = 20ms) {
    return home_fixture::driveClock(clock, done, step);
  }

  void open(HomeWindow& w, const Session& who, MediaSources sources) {
    w.window = std::make_unique<QWidget>();
    w.window->resize(900, 700);
    w.stack = new PageStack(w.window.get());
    w.stack->setRoot(true);
    // No layout manages the stack, so it is given the window's 900 by 700 area by hand.
    w.stack->setGeometry(w.window->rect());
    HomeEnvironment env = home_fixture::serviceEnvironment(routed.http, endpoints, clock, lockSlot, joined, callsLeft,
                                                           downloads, rail);
    // Both homes share this writer and the one host, which is why `TearDown` drains the writer a
    // single time after both windows are gone.
    env.boxes = boxes;
    env.callNative = &host.native();
    // `sources` is captured by value because it is a parameter of `open` and the home keeps this
    // function. `this` stays valid, as `TearDown` destroys the homes before the fixture goes.
    env.neighbours.calls = [this, sources](ImGateway& gateway, const Session& account, NetLine line,
                                           CallNative* native) {
      return account_calls::make(gateway, account, line, native,
                                 livekit_call_media::make(account, roomLine.line, sources, true));
    };
    HomePages pages;
    home_side_pages::fill(pages);
    // Set after `fill`, so that this choice of stage is the one that stands.
    pages.callStage = home_call_stage::make;
    w.page = new HomePage(who, QString(), false, {}, std::move(env), std::move(pages));
    w.stack->replaceAll(w.page, {QStringLiteral("/home")});
    w.window->show();
    HomePageState& hub = w.hub();
    // A call needs the gateway's connection, so the window counts as open only once polling has
    // begun, the gateway is alive and the startup has stopped loading.
    ASSERT_TRUE(drive([&] { return hub.families().start().polling() && hub.gateway().alive() && !hub.startup().loading(); }));
    test_support::drainEvents();
  }

  // Samples every second pixel in both directions. A float of 112 by 178 gives 56 times 89, that
  // is 4,984 samples, so the test's bound of 500 asks for about a tenth of them to be blue.
  static int bluePixels(const QImage& shot, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2) {
      for (int x = area.left(); x <= area.right(); x += 2) n += near(shot.pixelColor(x, y), QColor(0, 0, 255));
    }
    return n;
  }

  GrantingHost host;
  // The room server takes the same key and secret as the service's call state, so that the tickets
  // the service signs are accepted when a client joins.
  localservice::rtc::RoomServer server{localservice::CallState::of(service.state()).apiKey,
                    localservice::CallState::of(service.state()).apiSecret};
  // The rooms' own timers never move: no keep-alive runs out meanwhile.
  FakeClock rooms;
  test_line::Real roomLine{rooms, endpoints};
  std::shared_ptr<home_box::Writer> boxes = std::make_shared<home_box::Writer>();
  QTemporaryDir dir;
  std::shared_ptr<fake_secrets::Keyring> keyring = std::make_shared<fake_secrets::Keyring>();
  std::function<void()> lockSlot;
  std::set<QString> joined;
  home_fixture::FakeDownloads downloads;
  home_fixture::FakeRail rail;
  int callsLeft = 0;
  Session ann;
  Session bob;
  // Declared last, so the windows would be destroyed before the members they use even if
  // `TearDown` had not reset them.
  HomeWindow a;
  HomeWindow b;
};

TEST_F(CallScreensE2E, TwoHomesCallAnswerFoldUnfoldAndHangUp) {
  // A calls B from their conversation.
  ASSERT_TRUE(drive([&] { return a.hub().threads().contains(QStringLiteral("u:") + bob.userID); }));
  // The conversation is built by opening its thread, so events are drained before it is looked up
  // in the page.
  a.hub().families().opening().openThread(QStringLiteral("u:") + bob.userID, false);
  test_support::drainEvents();
  auto* chat = a.page->findChild<Conversation*>();
  ASSERT_TRUE(chat && chat->inputs().onCall);
  chat->inputs().onCall(QStringLiteral("video"));
  ASSERT_TRUE(drive([&] { return a.phase() != CallPhase::idle && a.stage(); }, 0ms));
  EXPECT_TRUE(host.asked.contains(QStringLiteral("mediaStatus"))) << "the permissions are read before the call";
  // Phase and stage are waited for together, because the session can be ringing before the home
  // has put its stage up.
  ASSERT_TRUE(drive([&] { return b.phase() == CallPhase::incoming && b.stage(); }, 0ms));
  EXPECT_TRUE(b.stage()->isVisible());
  EXPECT_EQ(b.stage()->geometry(), b.page->rect()) << "the stage fills B's home page";
  EXPECT_EQ(b.stage()->overlay()->statusText(), QStringLiteral("邀请你视频通话"));
  ASSERT_TRUE(b.button(QStringLiteral("拒绝")));

  // B answers: both go live with each other's video.
  ASSERT_TRUE(b.button(QStringLiteral("接听")));
  b.button(QStringLiteral("接听"))->click();
  ASSERT_TRUE(drive([&] { return a.phase() == CallPhase::live && b.phase() == CallPhase::live; }, 0ms));
  // Being live does not yet mean that pictures arrive: the remote video track comes on its own, so
  // it gets a separate wait.
  ASSERT_TRUE(drive([&] { return a.calls().remoteVideo() && b.calls().remoteVideo(); }, 0ms));
  EXPECT_TRUE(a.stage()->overlay()->bigVideoShown());
  EXPECT_TRUE(b.stage()->overlay()->bigVideoShown());

  // A folds: the float over A's home shows B's blue picture and the clock.
  CallStage* stage = a.stage();
  stage->overlay()->foldButton()->click();
  EXPECT_TRUE(a.calls().fields().minimized);
  // Jumping to the animation's end applies its final value at once, so the checks on the card need
  // not wait for it to play in real time.
  QVariantAnimation* fold = stage->foldAnimation();
  fold->setCurrentTime(fold->duration());
  fold->stop();
  EXPECT_EQ(stage->cardRect().size(), QSizeF(112, 178));
  EXPECT_TRUE(stage->clockShown());
  // The card's coordinates are the stage's own but are used on a picture of the window. That works
  // because stage, page and stack all start at the window's top left corner.
  const QRect card = stage->cardRect().toAlignedRect();
  ASSERT_TRUE(drive([&] { return bluePixels(a.window->grab().toImage(), card) > 500; }, 0ms))
      << "B's video in the float over A's home";
  // A tap on the float unfolds it.
  stage->cardDown(card.center());
  stage->cardUp();
  EXPECT_FALSE(a.calls().fields().minimized);
  EXPECT_EQ(fold->direction(), QAbstractAnimation::Backward);
  // The animation now runs backward, so its end is time 0, not its duration.
  fold->setCurrentTime(0);
  fold->stop();

  // A hangs up: both stages go, and each thread shows one call record.
  CallRoundButton* hangup = a.button(QStringLiteral("挂断"));
  ASSERT_TRUE(hangup);
  hangup->click();
  ASSERT_TRUE(drive([&] { return a.phase() == CallPhase::idle && b.phase() == CallPhase::idle; }, 0ms));
  // From here the homes' clock moves by the default 20 ms a turn again, so timers on it can run,
  // unlike in the waits with a step of 0 ms.
  ASSERT_TRUE(drive([&] { return !a.stage() && !b.stage(); }));
  // The wait ends as soon as each side has a record; the exact checks after it would then catch a
  // second one.
  ASSERT_TRUE(drive([&] { return a.callRecords(bob.userID) >= 1 && b.callRecords(ann.userID) >= 1; }));
  EXPECT_EQ(a.callRecords(bob.userID), 1);
  EXPECT_EQ(b.callRecords(ann.userID), 1);
}

}  // namespace

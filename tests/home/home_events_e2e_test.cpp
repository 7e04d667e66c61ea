#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app_ends.h"
#include "core/local_store.h"
#include "core/native_channels.h"
#include "core/push_sync.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "fake_secret_backend.h"
#include "home/ports/unread.h"
#include "home/session/home_cache.h"
#include "home/families/home_events.h"
#include "home/families/home_startup.h"
#include "home/session/home_cache.h"
#include "home/families/home_staging.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "service_e2e.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/serial_queue.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using social_test::track;

// A's home state with every family of the session against the local
// service, B and C as scripted gateways, and a fake host counting badges.
class HomeE2E : public social_test::ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(keyring));
    engine::BinaryMessenger::connectPair(&app_, &host_);
    appEnds_ = std::make_unique<AppEnds>(&app_);
    media_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kMedia);
    media_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      if (call.method == "setBadge") badges.push_back(call.arguments.find("count")->asInteger());
      result->notImplemented();
    });
  }
  void TearDown() override {
    hub.reset();
    test_support::drainEvents();
    ASSERT_TRUE(test_support::spinUntil([this] { return boxes->drained().isFinished(); }));
    appEnds_.reset();
    ServiceE2E::TearDown();
    LocalStore::close();
    LocalStore::useSecretBackend(nullptr);
  }

  // Runs the event loop and the fake clock until `done` holds.
  bool drive(const std::function<bool()>& done, std::chrono::milliseconds step = 20ms) {
    QDeadlineTimer deadline(test_support::kRealWorkMs);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
      clock.advance(step);
    }
    return true;
  }

  void start(const Session& a) {
    HomeEnvironment env =
        home_fixture::serviceEnvironment(routed.http, endpoints, clock, lockSlot, joined, callsLeft, downloads, rail);
    env.media = appEnds_->media();
    env.boxes = boxes;
    hub = std::make_unique<HomePageState>(a, QString(), false, std::move(env));
    ASSERT_TRUE(drive([&] { return hub->families().start().polling(); }));
  }

  static ImGateway::TextOptions to(const QString& userID, const QString& kind = {}) {
    ImGateway::TextOptions o;
    o.recvUserID = userID;
    o.serviceKind = kind;
    return o;
  }
  TextMessage send(ImGateway& from, const QString& text, const ImGateway::TextOptions& options) {
    auto sent = track(from.sendText(text, options));
    EXPECT_TRUE(drive([&] { return sent->done; }));
    return sent->value.value_or(TextMessage{});
  }
  QStringList ids(const QString& key) {
    QStringList out;
    if (const Thread* t = hub->threads().find(key)) {
      for (const TextMessage& m : t->messages) out << m.id;
    }
    return out;
  }

  // The writer of the thread boxes every home made here shares, as the
  // application's root hands one to each.
  std::shared_ptr<home_box::Writer> boxes = std::make_shared<home_box::Writer>();
  QTemporaryDir dir;
  std::shared_ptr<fake_secrets::Keyring> keyring = std::make_shared<fake_secrets::Keyring>();
  engine::BinaryMessenger app_;
  engine::BinaryMessenger host_;
  std::unique_ptr<AppEnds> appEnds_;
  std::unique_ptr<engine::MethodChannel> media_;
  std::vector<qint64> badges;
  std::function<void()> lockSlot;
  std::set<QString> joined;
  home_fixture::FakeDownloads downloads;
  home_fixture::FakeRail rail;
  int callsLeft = 0;
  std::unique_ptr<HomePageState> hub;
};

TEST_F(HomeE2E, CarriersReachTheThreadWithoutCountingAndOnlyTheAuthorEdits) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  start(a);
  ImGateway& gb = online(b);
  ImGateway& gc = online(c);
  const QString keyB = QStringLiteral("u:") + b.userID;

  const TextMessage mine = send(hub->gateway(), QStringLiteral("mine"), to(b.userID));
  const TextMessage text = send(gb, QStringLiteral("before"), to(a.userID));
  ASSERT_TRUE(drive([&] { return ids(keyB).contains(text.id); }));
  const QString react = QStringLiteral(R"({"target":"%1","emoji":"👍"})").arg(mine.id);
  send(gb, react, to(a.userID, QStringLiteral("react")));
  const QString edit = QStringLiteral(R"({"target":"%1","text":"after"})").arg(text.id);
  send(gb, edit, to(a.userID, QStringLiteral("edit")));
  const QString hijack = QStringLiteral(R"({"target":"%1","text":"hijacked"})").arg(text.id);
  send(gc, hijack, to(a.userID, QStringLiteral("edit")));
  ASSERT_TRUE(drive([&] { return ids(keyB).size() == 4 && hub->threads().find(QStringLiteral("u:") + c.userID); }));

  // Pushed records carry no seq: the poll's pull numbers them.
  const Thread& t = *hub->threads().find(keyB);
  ASSERT_TRUE(drive([&] {
    return std::any_of(t.messages.cbegin(), t.messages.cend(), [&](const TextMessage& m) {
      return m.id == text.id && m.seq > 0;
    });
  }));
  EXPECT_EQ(ids(keyB).size(), 4);
  EXPECT_EQ(t.unread, 1) << "carriers do not count";
  QStringList shown;
  for (const TextMessage& m : t.shown()) shown << m.text;
  shown.sort();  // two messages may share a send time
  EXPECT_EQ(shown, (QStringList{"after", "mine"})) << "edited, carriers hidden, the stranger's edit ignored";
  // The badge may have been sent already, as the texts came; asking again
  // sends nothing new.
  hub->families().unread().queueBadge();
  ASSERT_TRUE(drive([&] { return !badges.empty() && badges.back() == 1; }));
  hub->families().unread().queueBadge();
  test_support::drainEvents();
  // What the start-up's cursor read sent before the texts came.
  while (!badges.empty() && badges.front() == 0) badges.erase(badges.begin());
  EXPECT_EQ(badges, std::vector<qint64>{1}) << "B's text only, sent once";
}

TEST_F(HomeE2E, ALinkDropCatchesUpOnceAndStagesEveryMessageOnce) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  start(a);
  ImGateway& gb = online(b);
  const QString keyB = QStringLiteral("u:") + b.userID;
  bool sawIndicator = false;
  QObject::connect(hub.get(), &HomePageState::changed, [&] { sawIndicator |= dynamic_cast<HomeStartup&>(hub->families().start()).syncing(); });

  // Cut: the pushes of the three messages wait behind the link.
  service.gateway().holdUser(a.userID, true);
  service.gateway().cutUser(a.userID, true);
  ASSERT_TRUE(drive([&] { return hub->families().start().linkDropped(); }));
  for (const char* body : {"one", "two", "three"}) send(gb, QString::fromUtf8(body), to(a.userID));
  service.gateway().cutUser(a.userID, false);
  hub->gateway().wake();
  ASSERT_TRUE(drive([&] { return ids(keyB).size() == 3 && !hub->startup().catchingUp(); }));
  EXPECT_TRUE(sawIndicator) << "the catch-up after a drop shows itself";

  // The held pushes arrive after the pull: nothing twice.
  service.gateway().holdUser(a.userID, false);
  int turns = 0;
  EXPECT_TRUE(drive([&] { return ++turns > 300; }));
  EXPECT_EQ(ids(keyB).size(), 3);
  EXPECT_EQ(hub->threads().find(keyB)->unread, 3);
}

}  // namespace

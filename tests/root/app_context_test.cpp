// The application's context from a start over a private profile: every
// part readied in the start order, each once the one before has ended,
// and each showing what it read from the preferences.
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QPixmapCache>
#include <QTemporaryDir>

#include "../core/fake_secret_backend.h"
#include "../core/run_task.h"
#include "../support/fake_desktop.h"
#include "../support/fake_picker.h"
#include "../support/test_support.h"
#include "calls/call_native.h"
#include "core/json_read.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "core/server_route.h"
#include "core/native_channels.h"
#include "core/net_client.h"
#include "core/platform_bridge_io.h"
#include "core/shadow_inbox.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "gates/app_lock.h"
#include "kit/app_theme.h"
#include "kit/chat_skin.h"
#include "kit/l10n.h"
#include "root/app_context.h"

namespace {

using Part = AppContext::Part;

// The start order: what each step readies and how a reader sees it ready
// over the preferences the fixture stored.
struct Step {
  Part part;
  const char* name;
  std::function<bool(const AppContext&, const engine::BinaryMessenger& app)> done;
};

std::vector<Step> startOrder() {
  return {
      {Part::channels, "toolkit binding and the host's unasked calls",
       [](const AppContext& c, const engine::BinaryMessenger& app) {
         return c.channels().inbox() && c.channels().inboxPull() &&
                c.media().channel() == c.channels().media() &&
                app.hasHandler(QString::fromLatin1(native_channels::kMedia));
       }},
      {Part::callChannel, "call channel handler",
       [](const AppContext&, const engine::BinaryMessenger& app) {
         return app.hasHandler(QString::fromLatin1(native_channels::kCall));
       }},
      {Part::ports, "doors to the desktop",
       [](const AppContext& c, const engine::BinaryMessenger&) {
         return c.urls().openWebAddress(QStringLiteral("https://example.org/"));
       }},
      {Part::imageCache, "decoded-image cache bounds",
       [](const AppContext&, const engine::BinaryMessenger&) { return QPixmapCache::cacheLimit() == 200 * 1024; }},
      {Part::preferences, "environment marker adopted",
       [](const AppContext& c, const engine::BinaryMessenger&) {
         return &c.preferences() == &LocalStore::store() && &c.secrets() == &LocalStore::secrets() &&
                LocalStore::getString(QStringLiteral("pavlor.env")) == QStringLiteral("test");
       }},
      {Part::ringtone, "stored ringtone",
       [](const AppContext& c, const engine::BinaryMessenger&) {
         return c.callNative().ringtone() == QStringLiteral("ring_luna");
       }},
      {Part::serverRoute, "server route and the context's own routed client",
       [](const AppContext& c, const engine::BinaryMessenger&) {
         auto* routed = dynamic_cast<net_client::RoutedClient*>(&c.http());
         return routed && dynamic_cast<net_client::Recycling*>(&routed->inner()) && &c.line().http() == routed;
       }},
      {Part::nativeEndpoints, "service address for native code",
       [](const AppContext&, const engine::BinaryMessenger&) {
         return !LocalStore::getString(QStringLiteral("pavlor.svc")).value_or(QString()).isEmpty();
       }},
      {Part::theme, "theme mode and interface scale",
       [](const AppContext& c, const engine::BinaryMessenger&) {
         return c.themeMode().value() == QvThemeMode::dark && c.deskScale().value() == 1.2;
       }},
      {Part::chatStyle, "chat style",
       [](const AppContext& c, const engine::BinaryMessenger&) {
         return c.chatStyle().value().bubble == QStringLiteral("green");
       }},
      {Part::language, "interface language",
       [](const AppContext&, const engine::BinaryMessenger&) {
         return l10n::qvLangChosen() && l10n::qvLang() == l10n::QvLang::ja;
       }},
      {Part::appLock, "app lock",
       [](const AppContext& c, const engine::BinaryMessenger&) {
         return c.lock().enabled() && c.lock().locked() && c.lock().passcodeSet();
       }},
      {Part::inboxes, "background inboxes, made stopped",
       [](const AppContext& c, const engine::BinaryMessenger&) {
         return c.inboxes() && c.inboxes()->generation() == 0 && c.inboxes()->activeEmail().isEmpty();
       }},
  };
}

class AppContextStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    LocalStore::close();
    ASSERT_TRUE(LocalStore::openAt(home.path()));
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(std::make_shared<fake_secrets::Keyring>()));
    engine::BinaryMessenger::connectPair(&hostEnd, &appEnd);
    hostCall = std::make_unique<engine::MethodChannel>(&hostEnd, native_channels::kCall);
    hostCall->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      if (call.method == "setRingtone") {
        const engine::EncodableValue* sound = call.arguments.find("sound");
        ringtones << (sound && sound->isString() ? sound->asQString() : QStringLiteral("?"));
      }
      result->success();
    });
    QPixmapCache::setCacheLimit(10240);

    // A profile last used by a build of another environment, so adopting
    // it waits for the keyring, with settings a start must read after that.
    LocalStore::setString(QStringLiteral("pavlor.env"), QStringLiteral("prod"));
    LocalStore::saveTheme(LocalStore::ThemeMode::dark);
    LocalStore::saveDeskScale(1.2);
    LocalStore::saveLang(l10n::QvLang::ja);
    LocalStore::saveRingSound(QStringLiteral("ring_luna"));
    PavlorStyle style;
    style.bubble = QStringLiteral("green");
    LocalStore::setString(QStringLiteral("pavlor.chat.style"), json_read::dumpQ(style.toJson()));
    LocalStore::setString(AppLock::kKey, QStringLiteral(R"({"digits":4,"salt":"c2FsdA==","hash":"x","after":60})"));
  }

  void TearDown() override {
    // The lock's questions to the host hear that nobody answers.
    test_support::drainEvents();
    app_theme::appThemeMode().set(QvThemeMode::system);
    app_theme::appDeskScale().set(1.05);
    chat_skin::pavlorStyle().set(PavlorStyle{});
    l10n::qvApplyLang(std::nullopt);
    LocalStore::close();
    LocalStore::useSecretBackend(nullptr);
  }

  QTemporaryDir home;
  engine::BinaryMessenger hostEnd;
  engine::BinaryMessenger appEnd;
  std::unique_ptr<engine::MethodChannel> hostCall;
  // The sounds the host was handed as the ringtone.
  QStringList ringtones;
};

TEST_F(AppContextStart, ReadiesEveryPartInTheStartOrder) {
  // A desktop of the test's, which the ports' step reaches.
  std::unique_ptr<AppContext> context =
      runTask(AppContext::start(&appEnd, {std::make_unique<test_support::FakeLauncher>()}));
  const std::vector<Step> steps = startOrder();
  ASSERT_EQ(context->ready().size(), qsizetype(steps.size()));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].name);
    EXPECT_EQ(context->ready()[qsizetype(i)], steps[i].part) << "step " << i + 1;
    EXPECT_TRUE(steps[i].done(*context, appEnd));
  }
  // Work still holding the media channel when the context goes meets no
  // host instead of a channel that went.
  const platform_bridge_io::HostMedia media = context->media();
  context.reset();
  EXPECT_EQ(media.channel(), nullptr);
}

// The context's endpoints are made from what it was given, and its line
// carries the same ones.
TEST_F(AppContextStart, NamesTheEndpointsItWasGiven) {
  AppContext::Desktop desktop;
  desktop.service = {QStringLiteral("https://svc.example.com/"), QStringLiteral("api.example.com"), QString()};
  std::unique_ptr<AppContext> context = runTask(AppContext::start(&appEnd, std::move(desktop)));
  const void* own = &context->endpoints();
  EXPECT_EQ(context->endpoints().host(), QStringLiteral("api.example.com"));
  EXPECT_EQ(&context->line().endpoints(), own);
  EXPECT_FALSE(context->route().hasDomains());
  EXPECT_EQ(LocalStore::getString(QStringLiteral("pavlor.svc")).value_or(QString()),
            QStringLiteral("https://svc.example.com/svc"));
}

// The channels and the picture cache stand before the start first waits;
// nothing that reads the preferences runs before they are adopted.
TEST_F(AppContextStart, ReadsNoPreferenceBeforeTheyAreAdopted) {
  QCoro::Task<std::unique_ptr<AppContext>> starting = AppContext::start(&appEnd);
  EXPECT_TRUE(appEnd.hasHandler(QString::fromLatin1(native_channels::kCall)));
  EXPECT_EQ(QPixmapCache::cacheLimit(), 200 * 1024);
  EXPECT_EQ(LocalStore::getString(QStringLiteral("pavlor.env")), QStringLiteral("prod"));
  EXPECT_EQ(app_theme::appThemeMode().value(), QvThemeMode::system);
  EXPECT_FALSE(l10n::qvLangChosen());

  std::unique_ptr<AppContext> context = runTask(std::move(starting));
  EXPECT_EQ(context->ready().size(), qsizetype(startOrder().size()));
  EXPECT_EQ(app_theme::appThemeMode().value(), QvThemeMode::dark);
  EXPECT_TRUE(context->lock().locked());
}

// A changed network reaches the context's own pools: its next request
// opens a new one.
TEST_F(AppContextStart, FreshConnectionsRecycleTheContextsOwnPool) {
  std::unique_ptr<AppContext> context = runTask(AppContext::start(&appEnd));
  auto& pool = dynamic_cast<net_client::Recycling&>(dynamic_cast<net_client::RoutedClient&>(context->http()).inner());
  const int before = pool.generation();
  context->freshConnections();
  EXPECT_EQ(pool.generation(), before + 1);
}

// Addresses and links leave through the desktop the context was given,
// and only web addresses do.
TEST_F(AppContextStart, OpensThroughTheDesktopItWasGiven) {
  auto desktop = std::make_unique<test_support::FakeLauncher>();
  test_support::FakeLauncher* launcher = desktop.get();
  std::unique_ptr<AppContext> context = runTask(AppContext::start(&appEnd, {std::move(desktop)}));
  const QString web = QStringLiteral("https://example.org/a");
  EXPECT_TRUE(context->urls().openWebAddress(web));
  context->links().openLink(web);
  for (const char* refused : {"file:///etc/hostname", "smb://files.example/x", "javascript:alert(1)"}) {
    EXPECT_FALSE(context->urls().openWebAddress(QString::fromLatin1(refused))) << refused;
    context->links().openLink(QString::fromLatin1(refused));
  }
  EXPECT_EQ(launcher->launched, QList<QUrl>(2, QUrl(web)));
}

// Files are chosen on the panel the context was given.
TEST_F(AppContextStart, PicksThroughThePickerItWasGiven) {
  auto picker = std::make_unique<test_support::FakePicker>();
  QStringList asked;
  picker->one = [&asked](QString kind) -> QCoro::Task<std::optional<PickedFile>> {
    asked << kind;
    co_return PickedFile{QStringLiteral("a.png"), QStringLiteral("image/png"), QByteArray("png")};
  };
  std::unique_ptr<AppContext> context = runTask(AppContext::start(&appEnd, {nullptr, std::move(picker)}));
  const std::optional<PickedFile> picked = runTask(context->files().pickOne(QStringLiteral("image/*")));
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->name, QStringLiteral("a.png"));
  EXPECT_EQ(asked, QStringList{QStringLiteral("image/*")});
}

// The host hears the stored ringtone once per start; a missing or unknown
// one is the fallback ring, not whatever this process last chose.
TEST_F(AppContextStart, HandsTheStoredRingtoneToTheHost) {
  const QList<std::pair<std::optional<QString>, QString>> rows = {
      {QStringLiteral("ring_kuma"), QStringLiteral("ring_kuma")},
      {std::nullopt, QStringLiteral("ring_atria")},
      {QStringLiteral("ring_nope"), QStringLiteral("ring_atria")},
      {QStringLiteral("msg_ceres"), QStringLiteral("ring_atria")},
  };
  for (const auto& [stored, expected] : rows) {
    const std::string label = stored.value_or(QStringLiteral("(none)")).toStdString();
    ringtones.clear();
    if (stored) {
      LocalStore::saveRingSound(*stored);
    } else {
      LocalStore::remove(QStringLiteral("pavlor.ring.sound"));
    }
    std::unique_ptr<AppContext> context = runTask(AppContext::start(&appEnd));
    test_support::drainEvents();
    EXPECT_EQ(ringtones, QStringList({expected})) << label;
    EXPECT_EQ(context->callNative().ringtone(), expected) << label;
  }
}

}  // namespace

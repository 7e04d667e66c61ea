// The application from its entry: the real start order, root and start
// screen on the offscreen platform, on the engine's view and messengers as
// the host hands them over, against the local service in-process, over a
// private profile (data, cache and config folders) and an in-memory
// keyring. Pictures of each step land in the build folder.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "../core/run_task.h"
#include "../core/fake_secret_backend.h"
#include "../support/test_support.h"
#include "core/account_standing.h"
#include "core/chat_api.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "core/platform_bridge_io.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "gates/account_guard.h"
#include "gates/app_lock.h"
#include "gates/lock_screen.h"
#include "gates/app_update.h"
#include "gates/auth_page.h"
#include "home/pages/home_page.h"
#include "home/session/home_page_state.h"
#include "gates/terms.h"
#include "gates/terms_layer.h"
#include "gates/update_views.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/qv_logo.h"
#include "local_service.h"
#include "media/download_center.h"
#include "media/inline_video.h"
#include "root/app_context.h"
#include "root/main.h"
#include "root/pavlor_app.h"
#include "root/qv_start.h"
#include "update_files.h"

using namespace std::chrono_literals;
using test_support::drainEvents;
using test_support::spinUntil;

namespace {

const QString kEmail = QStringLiteral("ann@example.com");
const QString kPassword = QStringLiteral("secret-1");

class AppStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      qputenv(name, home.filePath(QString::fromLatin1(name)).toUtf8());
    }
    // The store opens in the profile's data folder on first use.
    LocalStore::close();
    keyring = std::make_shared<fake_secrets::Keyring>();
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(keyring));
    ASSERT_NE(service.listen(0), 0);
    reached = {service.baseUrl(), QStringLiteral("127.0.0.1"), QStringLiteral("pavlor.example")};
  }

  void TearDown() override {
    quit();
    l10n::qvApplyLang(std::nullopt);
    QLocale::setDefault(QLocale::system());
    LocalStore::close();
    LocalStore::useSecretBackend(nullptr);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) qunsetenv(name);
  }

  // Starts the library as the host's entry does, with the service at
  // `reached`, in a window of phone shape.
  void launch() {
    engine = std::make_unique<engine::Engine>();
    // The host's side of the channels: it answers every call with nothing.
    for (const char* name : {"pavlor/media", "pavlor/inbox/pull"}) {
      host.push_back(std::make_unique<engine::MethodChannel>(engine->hostMessenger(), QString::fromLatin1(name)));
      host.back()->setMethodCallHandler(
          [](const engine::MethodCall&, engine::SharedMethodResult result) { result->success(); });
    }
    engine->view()->resize(480, 860);
    engine->view()->show();
    ASSERT_EQ(startPavlor(engine.get(), reached), 0);
  }

  // Ends the run: what a new run of the application would not find.
  void quit() {
    // Calls to the host still on their way get their answers.
    drainEvents();
    host.clear();
    engine.reset();
    drainEvents();
  }

  PavlorApp* root() const { return dynamic_cast<PavlorApp*>(engine->view()->rootWidget()); }

  // The visible widget of that type and name inside the window, or none.
  template <typename T = QWidget>
  T* shown(const QString& name) const {
    for (T* w : engine->view()->findChildren<T*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }

  AuthPage* signInPage() const { return dynamic_cast<AuthPage*>(shown(QStringLiteral("authPage"))); }

  // The sign-in page with its form up (the automatic sign-in has ended).
  bool formShown() const {
    AuthPage* page = signInPage();
    return page && !page->flow().booting() && !page->flow().busy();
  }

  void snap(const QString& step) const {
    // Layouts and rebuilds still queued land first.
    drainEvents();
    QDir().mkpath(QStringLiteral(PAVLOR_PICTURES));
    engine->view()->grab().save(QStringLiteral(PAVLOR_PICTURES "/app_start_%1.png").arg(step));
  }

  void type(const QString& field, const QString& text) {
    drainEvents();
    QLineEdit* edit = shown<QLineEdit>(field);
    ASSERT_TRUE(edit) << field.toStdString();
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  // Signing out asks first; the confirmation's action.
  void confirmSignOut() {
    const QString action = l10n::L(QStringLiteral("退出"));
    QAbstractButton* yes = nullptr;
    ASSERT_TRUE(spinUntil([&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        for (auto* b : top->findChildren<QAbstractButton*>()) {
          if (b->isVisible() && b->text() == action) yes = b;
        }
      }
      return yes != nullptr;
    }));
    QTest::mouseClick(yes, Qt::LeftButton);
  }
  void click(const QString& name) {
    drainEvents();
    QAbstractButton* button = shown<QAbstractButton>(name);
    ASSERT_TRUE(button) << name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // A saved account with a stored session and the remembered login.
  void seedAccount() {
    auto saving = LocalStore::saveAccount({kEmail, kPassword, QStringLiteral("1000000001"), {}, {}, 0});
    ASSERT_FALSE(runTask(std::move(saving)).has_value());
    runTask(LocalStore::saveSession(kEmail, QStringLiteral("chat"), QStringLiteral("im"), QStringLiteral("qv"),
                                    QStringLiteral("1000000001"), QDateTime::currentMSecsSinceEpoch()));
    ASSERT_FALSE(keyring->items.empty());
  }

  QTemporaryDir home;
  std::shared_ptr<fake_secrets::Keyring> keyring;
  localservice::LocalService service;
  // Where the next launch finds the service: the local one, once it listens.
  Endpoints::Config reached;
  std::vector<std::unique_ptr<engine::MethodChannel>> host;
  std::unique_ptr<engine::Engine> engine;
};

TEST_F(AppStart, FreshProfileShowsTheSplashThenTheSignInPage) {
  launch();
  ASSERT_TRUE(root());
  auto* start = dynamic_cast<QvStart*>(root()->currentPage());
  ASSERT_TRUE(start);
  EXPECT_FALSE(start->booted());
  EXPECT_TRUE(dynamic_cast<QvSplash*>(start->content()));
  snap(QStringLiteral("1_splash"));

  ASSERT_TRUE(spinUntil([&] { return formShown(); }));
  EXPECT_TRUE(start->booted());
  EXPECT_FALSE(shown(QStringLiteral("splash")));
  EXPECT_TRUE(shown<QLineEdit>(QStringLiteral("email")));
  snap(QStringLiteral("2_sign_in"));

  EXPECT_EQ(LocalStore::getString(QStringLiteral("pavlor.env")), QStringLiteral("test"));
  EXPECT_TRUE(keyring->items.empty());
}

TEST_F(AppStart, StoredSettingsHoldFromTheFirstFrameAndChangesApplyLive) {
  LocalStore::saveTheme(LocalStore::ThemeMode::dark);
  LocalStore::saveLang(l10n::QvLang::en);
  launch();
  const auto windowColour = [&] { return engine->view()->palette().color(QPalette::Window); };
  EXPECT_EQ(windowColour(), QColor::fromRgba(0xFF0F1623));
  EXPECT_EQ(l10n::qvLang(), l10n::QvLang::en);
  EXPECT_EQ(QLocale().language(), QLocale::English);
  ASSERT_TRUE(spinUntil([&] { return formShown(); }));
  snap(QStringLiteral("2_sign_in_dark_english"));

  app_theme::appThemeMode().set(QvThemeMode::light);
  l10n::qvApplyLang(l10n::QvLang::ja);
  // The old look lies over the window and fades away.
  QCoreApplication::processEvents();
  const auto fade = [&] { return engine->view()->findChild<QLabel*>(QStringLiteral("themeFade")); };
  ASSERT_TRUE(fade());
  EXPECT_LT(fade()->pixmap().toImage().pixelColor(2, 2).lightness(), 64);  // still dark
  ASSERT_TRUE(spinUntil([&] { return windowColour() == QColor::fromRgba(0xFFFFFFFF); }));
  EXPECT_TRUE(spinUntil([&] { return !fade(); }));
  EXPECT_EQ(QLocale().language(), QLocale::Japanese);
  snap(QStringLiteral("2_sign_in_light_japanese"));
}

// What the start does with the accounts of a profile, by the environment
// its preferences were last used in.
TEST_F(AppStart, SignsOutEverySavedAccountOfAnotherEnvironmentBeforeTheFirstFrame) {
  struct Row {
    std::optional<QString> marker;
    bool kept;
  };
  const Row rows[] = {{std::nullopt, true}, {QStringLiteral("test"), true}, {QStringLiteral("prod"), false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.marker.value_or(QStringLiteral("(none)")).toStdString());
    seedAccount();
    LocalStore::setString(QStringLiteral("pavlor.theme"), QStringLiteral("dark"));
    if (row.marker) {
      LocalStore::setString(QStringLiteral("pavlor.env"), *row.marker);
    } else {
      LocalStore::remove(QStringLiteral("pavlor.env"));
    }

    launch();
    // The moment the root is there, before it has drawn once.
    bool secretsAtRoot = false;
    ASSERT_TRUE(spinUntil([&] {
      if (!root()) return false;
      secretsAtRoot = !keyring->items.empty();
      return true;
    }));
    EXPECT_EQ(secretsAtRoot, row.kept);
    auto login = runTask(LocalStore::readLogin());
    EXPECT_EQ(login.has_value(), row.kept);
    EXPECT_EQ(runTask(LocalStore::readAccounts()).isEmpty(), !row.kept);
    EXPECT_EQ(runTask(LocalStore::readSession(kEmail)).has_value(), row.kept);
    EXPECT_EQ(LocalStore::getString(QStringLiteral("pavlor.env")), QStringLiteral("test"));
    // Settings are not account data.
    EXPECT_EQ(LocalStore::readTheme(), LocalStore::ThemeMode::dark);

    quit();
  }
}

// Where the splash leads, by what the update check learns.
TEST_F(AppStart, TheSplashGivesWayToTheForcedUpdatePageOnlyWhenTheCheckForcesIt) {
  struct Row {
    const char* what;
    QString version;
    QString min;  // the oldest version still allowed; "" for none
    bool reachable;
    bool forced;
  };
  const Row rows[] = {
      {"forced by the oldest allowed version", QStringLiteral("1.1.99"), QStringLiteral("1.1.99"), true, true},
      {"a newer patch alone does not force", QStringLiteral("1.1.99"), QString(), true, false},
      {"the check fails", QStringLiteral("99.0.0"), QStringLiteral("99.0.0"), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    localservice::UpdateFiles::of(service).announce(row.version, row.min,
                                                    service.baseUrl() + QStringLiteral("/download/Pavlor.deb"));
    // Nothing listens on the first port.
    reached = {row.reachable ? service.baseUrl() : QStringLiteral("http://127.0.0.1:1"), QStringLiteral("127.0.0.1"),
               QStringLiteral("pavlor.example")};
    launch();
    auto* start = dynamic_cast<QvStart*>(root()->currentPage());
    ASSERT_TRUE(start);
    ASSERT_TRUE(spinUntil([&] { return start->booted(); }));
    drainEvents();
    EXPECT_EQ(dynamic_cast<ForceUpdatePage*>(start->content()) != nullptr, row.forced);
    EXPECT_EQ(signInPage() != nullptr, !row.forced);
    if (row.forced) snap(QStringLiteral("3_forced_update"));
    quit();
  }
}

TEST_F(AppStart, SignUpAndSignInReachTheSignedInPageAndSignOutReturns) {
  launch();
  ASSERT_TRUE(spinUntil([&] { return formShown(); }));

  click(QStringLiteral("switch"));
  click(QStringLiteral("agree"));
  type(QStringLiteral("email"), kEmail);
  type(QStringLiteral("password"), kPassword);
  type(QStringLiteral("nickname"), QStringLiteral("Ann"));
  click(QStringLiteral("sendCode"));
  ASSERT_TRUE(spinUntil([&] { return !service.state().lastCode(kEmail).isEmpty(); }));
  type(QStringLiteral("code"), service.state().lastCode(kEmail));
  snap(QStringLiteral("4_sign_up"));
  click(QStringLiteral("submit"));
  ASSERT_TRUE(spinUntil([&] { return dynamic_cast<HomePage*>(root()->currentPage()); }))
      << (signInPage() ? signInPage()->flow().notice().toStdString() : std::string());
  const Session made = dynamic_cast<HomePage*>(root()->currentPage())->session();
  EXPECT_EQ(made.email, kEmail);
  // The account's home state came with its page and goes with it.
  QPointer<HomePageState> home = root()->currentPage()->findChild<HomePageState*>();
  ASSERT_TRUE(home);
  EXPECT_EQ(home->session(), made);
  EXPECT_TRUE(home->freshSignIn());
  // The window's rail follows the account shown in it.
  EXPECT_EQ(root()->rail().home(), home.data());
  drainEvents();
  EXPECT_FALSE(signInPage()) << "the whole page stack gave way";
  snap(QStringLiteral("5_signed_up"));

  // Signing out is on the settings tab.
  home->update([&] { home->ui().routes.setTab(2); });
  // The tab's log-out row.
  QWidget* out = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (out = shown<QWidget>(QStringLiteral("signOut"))) != nullptr; }));
  QTest::mouseClick(out, Qt::LeftButton);
  confirmSignOut();
  ASSERT_TRUE(spinUntil([&] { return formShown(); }));
  ASSERT_TRUE(spinUntil([&] { return !home; })) << "signing out removes the account's home state";
  EXPECT_FALSE(runTask(LocalStore::readLogin()).has_value());
  snap(QStringLiteral("6_signed_out"));

  click(QStringLiteral("agree"));
  type(QStringLiteral("email"), kEmail);
  type(QStringLiteral("password"), kPassword);
  click(QStringLiteral("submit"));
  ASSERT_TRUE(spinUntil([&] { return dynamic_cast<HomePage*>(root()->currentPage()); }))
      << (signInPage() ? signInPage()->flow().notice().toStdString() : std::string());
  EXPECT_EQ(dynamic_cast<HomePage*>(root()->currentPage())->session().userID, made.userID);
  EXPECT_EQ(root()->rail().home(), root()->currentPage()->findChild<HomePageState*>());
  snap(QStringLiteral("7_signed_in"));
}

// Inline videos get their players from the context, which hands its one
// judge to the home: a URL the download centre holds plays from its file.
TEST_F(AppStart, InlineVideosPlayTheDownloadCentresFiles) {
  service.state().createAccount(kEmail, kPassword, QStringLiteral("Ann"));
  launch();
  ASSERT_TRUE(spinUntil([&] { return formShown(); }));
  click(QStringLiteral("agree"));
  type(QStringLiteral("email"), kEmail);
  type(QStringLiteral("password"), kPassword);
  click(QStringLiteral("submit"));
  ASSERT_TRUE(spinUntil([&] { return dynamic_cast<HomePage*>(root()->currentPage()); }))
      << (signInPage() ? signInPage()->flow().notice().toStdString() : std::string());
  HomePageState* home = root()->currentPage()->findChild<HomePageState*>();
  ASSERT_TRUE(home);
  DownloadCenter* center = home->downloads().center();
  ASSERT_TRUE(center);

  ASSERT_EQ(home->inlineVideos(), &root()->context().inlineVideos());
  const VideoPlayerMakers& makers = home->inlineVideos()->makers();
  ASSERT_TRUE(makers.forPath && makers.forAddress && makers.cachedPath);
  const QString url = QStringLiteral("http://127.0.0.1:1/openim/openim/clip.mp4");
  EXPECT_EQ(makers.cachedPath(url), QString());
  runTask(center->keepLocal(url, QByteArray("not really a video"), QStringLiteral("clip.mp4"), {}, 18));
  const std::optional<QString> kept = center->cachedPath(url);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(makers.cachedPath(url), *kept);
  // The same object from another host.
  EXPECT_EQ(makers.cachedPath(QStringLiteral("https://cdn.example/openim/openim/clip.mp4?x=1")), *kept);
}

// A passcode set on the device locks the start; forgetting it signs every
// account out, empties the media cache and opens onto the sign-in page,
// through the root's own question and sign-out.
TEST_F(AppStart, ALockedStartOpensOntoTheSignInPageWhenThePasscodeIsForgotten) {
  seedAccount();
  LocalStore::setString(AppLock::kKey, QStringLiteral(R"({"digits":4,"salt":"AAAA","hash":"x"})"));
  QFile cached(platform_bridge_io::bridgeCacheDir() + QStringLiteral("/clip.mp4"));
  ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
  cached.write("seen before");
  cached.close();
  launch();
  drainEvents();
  QWidget* lockScreen = root()->lockLayer()->lockScreen();
  ASSERT_TRUE(lockScreen);
  EXPECT_TRUE(lockScreen->isVisible());
  snap(QStringLiteral("8_locked"));

  auto* forgot = lockScreen->findChild<QPushButton*>();
  ASSERT_TRUE(forgot);
  QTest::mouseClick(forgot, Qt::LeftButton);
  const QString signOutAll = l10n::L(QStringLiteral("全部退出"));
  QAbstractButton* confirm = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    for (auto* b : engine->view()->findChildren<QAbstractButton*>()) {
      if (b->isVisible() && b->text() == signOutAll) confirm = b;
    }
    return confirm != nullptr;
  }));
  snap(QStringLiteral("9_forgotten_passcode"));
  QTest::mouseClick(confirm, Qt::LeftButton);

  ASSERT_TRUE(spinUntil([&] { return !root()->context().lock().enabled() && !root()->lockLayer()->lockScreen(); }));
  ASSERT_TRUE(spinUntil([&] { return formShown(); }));
  EXPECT_TRUE(runTask(LocalStore::readAccounts()).isEmpty());
  EXPECT_FALSE(runTask(LocalStore::readSession(kEmail)).has_value());
  EXPECT_TRUE(keyring->items.empty());
  EXPECT_TRUE(spinUntil([&] { return !cached.exists(); }));
  // The terms were never accepted here, but no account is left to accept them.
  EXPECT_TRUE(spinUntil([&] { return !root()->termsLayer()->screen(); }));
  snap(QStringLiteral("10_unlocked_sign_in"));
}

}  // namespace

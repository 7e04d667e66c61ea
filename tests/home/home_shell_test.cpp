// The home window from the application's entry: signing in through the
// real sign-in page against the local service opens the home over the
// account's kept threads, in their order; what a leaving home had started
// touches nothing afterwards. Pictures of one and two panes in both
// appearances land in the build folder as home_shell_*.png.
#include <chrono>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "core/local_store.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "fake_secret_backend.h"
#include "gates/account_guard.h"
#include "gates/app_update.h"
#include "gates/auth_page.h"
#include "gates/terms.h"
#include "home/session/home_cache.h"
#include "home/views/home_layout_views.h"
#include "home/views/home_pane.h"
#include "home/pages/home_page.h"
#include "inbox_state.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "moments/moments_hub.h"
#include "moments_feed.h"
#include "root/main.h"
#include "root/pavlor_app.h"
#include "test_support.h"
#include "core/alive_guard.h"
#include "core/chat_api.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

using namespace std::chrono_literals;
using test_support::drainEvents;
using test_support::spinUntil;

namespace {

const QString kEmail = QStringLiteral("ann@example.com");
const QString kPassword = QStringLiteral("secret-1");

TextMessage said(const QString& from, qint64 at, const QString& text) {
  TextMessage m;
  m.id = QStringLiteral("m%1").arg(at);
  m.sendID = from;
  m.text = text;
  m.sendTime = at;
  m.seq = at / 1000;
  return m;
}

class HomeShell : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(profile.isValid());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
      qputenv(name, profile.filePath(QString::fromLatin1(name)).toUtf8());
    LocalStore::close();
    keyring = std::make_shared<fake_secrets::Keyring>();
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(keyring));
    ASSERT_NE(service.listen(0), 0);
    app_theme::appDeskScale().set(1.0);
  }
  void TearDown() override {
    drainEvents();
    host.clear();
    // The application's thread box writer goes with it, writing what it
    // still holds.
    engine.reset();
    drainEvents();
    app_theme::appThemeMode().set(QvThemeMode::system);
    LocalStore::close();
    LocalStore::useSecretBackend(nullptr);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) qunsetenv(name);
  }

  void launch(QSize size) {
    engine = std::make_unique<engine::Engine>();
    for (const char* name : {"pavlor/media", "pavlor/inbox/pull"}) {
      host.push_back(std::make_unique<engine::MethodChannel>(engine->hostMessenger(), QString::fromLatin1(name)));
      host.back()->setMethodCallHandler(
          [](const engine::MethodCall&, engine::SharedMethodResult result) { result->success(); });
    }
    engine->view()->resize(size);
    engine->view()->show();
    const Endpoints::Config local{service.baseUrl(), QStringLiteral("127.0.0.1"), QStringLiteral("pavlor.example")};
    ASSERT_EQ(startPavlor(engine.get(), local), 0);
  }
  PavlorApp* root() const { return dynamic_cast<PavlorApp*>(engine->view()->rootWidget()); }
  HomePage* home() const { return root() ? dynamic_cast<HomePage*>(root()->currentPage()) : nullptr; }
  template <typename T = QWidget>
  T* shown(const QString& name) const {
    for (T* w : engine->view()->findChildren<T*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
  bool formShown() const {
    auto* page = dynamic_cast<AuthPage*>(shown(QStringLiteral("authPage")));
    return page && !page->flow().booting() && !page->flow().busy();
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
    auto* button = shown<QAbstractButton>(name);
    ASSERT_TRUE(button) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  void signIn() {
    ASSERT_TRUE(spinUntil([&] { return formShown(); }));
    click(QStringLiteral("agree"));
    type(QStringLiteral("email"), kEmail);
    type(QStringLiteral("password"), kPassword);
    click(QStringLiteral("submit"));
    ASSERT_TRUE(spinUntil([&] { return home() && home()->state() && home()->state()->startup().booted(); }));
    drainEvents();
  }
  // The account's kept threads, as an earlier run left them.
  void seedBox(const QString& me) {
    LocalStore::store();  // opened in the profile's data folder, as the application will
    auto thread = [](const QString& id, bool group, const QString& title) {
      return home_box::Item{thread_order::key(id, group), Thread(id, group, title)};
    };
    std::vector<home_box::Item> items;
    items.push_back(thread(QStringLiteral("u_alice"), false, QStringLiteral("alice")));
    items.back().thread.messages = {said(QStringLiteral("u_alice"), 1'700'000'500'000, QStringLiteral("see you"))};
    items.push_back(thread(QStringLiteral("u_bob"), false, QStringLiteral("Bob")));
    items.back().thread.messages = {said(QStringLiteral("u_bob"), 1'700'000'500'000, QStringLiteral("ok!"))};
    items.push_back(thread(QStringLiteral("g_team"), true, QStringLiteral("Team")));
    items.back().thread.messages = {said(QStringLiteral("u_bob"), 1'700'000'900'000, QStringLiteral("standup"))};
    items.push_back(thread(QStringLiteral("u_zed"), false, QStringLiteral("Zed")));
    items.back().thread.messages = {said(QStringLiteral("u_zed"), 1'700'000'100'000, QStringLiteral("hi"))};
    items.back().thread.pinned = true;
    items.push_back(thread(QStringLiteral("u_gone"), false, QStringLiteral("Hidden")));
    items.back().thread.hidden = true;
    items.push_back(thread(me, false, QStringLiteral("old name")));
    items.back().thread.hidden = true;
    items.back().thread.dismissedAt = 1'700'000'000'000;
    home_box::Writer seeding;
    seeding.save(me, std::move(items), LocalStore::wipeToken());
    ASSERT_TRUE(spinUntil([&] { return seeding.drained().isFinished(); }));
  }
  void snap(const QString& name) const {
    drainEvents();
    // A switch of appearance fades the old look out over the window first.
    QWidget* window = engine->view()->window();
    ASSERT_TRUE(spinUntil([&] { return !window->findChild<QWidget*>(QStringLiteral("themeFade")); }));
    QDir().mkpath(QStringLiteral(PAVLOR_PICTURES));
    engine->view()->grab().save(QStringLiteral(PAVLOR_PICTURES "/home_shell_%1.png").arg(name));
  }

  QTemporaryDir profile;
  std::shared_ptr<fake_secrets::Keyring> keyring;
  localservice::LocalService service;
  std::vector<std::unique_ptr<engine::MethodChannel>> host;
  std::unique_ptr<engine::Engine> engine;
};

TEST_F(HomeShell, SigningInOpensTheHomeWithTheThreadsInOrder) {
  const QString me = service.state().createAccount(kEmail, kPassword, QStringLiteral("Ann")).userID;
  // The kept group is still joined: the reload keeps its thread.
  service.state().groups().create(QStringLiteral("g_team"), me, {}, 1).name = QStringLiteral("Team");
  seedBox(me);
  launch(QSize(1000, 700));
  signIn();
  ASSERT_TRUE(home());
  EXPECT_EQ(home()->session().userID, me);
  EXPECT_FALSE(shown(QStringLiteral("authPage"))) << "the home replaced the sign-in page";
  QStringList titles;
  for (const Thread* t : home()->sortedThreads()) titles << t->title;
  const QString news = l10n::L(QStringLiteral("官方公告"));
  // Pinned, then the newest activity, then capitals before small letters;
  // the announcements with no activity last; saved messages stay dismissed.
  EXPECT_EQ(titles, (QStringList{QStringLiteral("Zed"), QStringLiteral("Team"), QStringLiteral("Bob"),
                                  QStringLiteral("alice"), news}));
  EXPECT_TRUE(home()->layout()->plan().pane.split);
  EXPECT_EQ(home()->layout()->rightPane()->identity(), QStringLiteral("empty"));
  snap(QStringLiteral("two_panes_light"));
  app_theme::appThemeMode().set(QvThemeMode::dark);
  snap(QStringLiteral("two_panes_dark"));
  engine->view()->resize(480, 800);
  drainEvents();
  EXPECT_FALSE(home()->layout()->plan().pane.split);
  snap(QStringLiteral("one_pane_dark"));
  app_theme::appThemeMode().set(QvThemeMode::light);
  snap(QStringLiteral("one_pane_light"));

  // Undismissed, saved messages come back on the next build.
  HomePageState* hub = home()->state();
  hub->update([&] { hub->threads().edit(thread_order::key(me, false))->dismissedAt = 0; });
  ASSERT_TRUE(spinUntil([&] { return home()->sortedThreads().size() == 6; }));
}

TEST_F(HomeShell, TheAccountOwnsAFeedHubWhoseBadgeTheHomeShows) {
  auto& state = service.state();
  const QString me = state.createAccount(kEmail, kPassword, QStringLiteral("Ann")).userID;
  const QString bob = state.createAccount(QStringLiteral("bob@example.com"), kPassword, QStringLiteral("Bob")).userID;
  auto& inbox = localservice::InboxState::of(state);
  inbox.friends[me].append({bob, QString(), 1});
  inbox.friends[bob].append({me, QString(), 1});
  localservice::MomentsFeed& feed = localservice::MomentsFeed::of(state);
  localservice::FeedPost post;
  post.seq = feed.nextSeq++;
  post.id = QStringLiteral("m1");
  post.author = bob;
  post.text = QStringLiteral("hello");
  post.visibility = QStringLiteral("public");
  post.at = state.nowMs();
  feed.posts.append(post);

  launch(QSize(1000, 700));
  signIn();
  auto* hub = dynamic_cast<MomentsHub*>(&home()->state()->moments());
  ASSERT_TRUE(hub) << "the signed-in account has its own feed hub";
  EXPECT_EQ(hub->session().userID, me);
  // The first sync with the service asks for the badge.
  ASSERT_TRUE(spinUntil([&] { return hub->badgePosts() == 1; }));
  EXPECT_EQ(hub->badge().value().userID, bob);
  auto* pane = home()->findChild<Pane*>();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(spinUntil([&] { return pane->bar()->cell(3)->dotShown(); }));
  EXPECT_TRUE(pane->rail()->button(3)->dotShown());
}

TEST_F(HomeShell, ALeavingHomeRunsNothingItQueuedOrPushed) {
  const QString me = service.state().createAccount(kEmail, kPassword, QStringLiteral("Ann")).userID;
  launch(QSize(1000, 700));
  signIn();
  QPointer<HomePage> page = home();
  ASSERT_TRUE(page);
  bool ran = false;
  bool touched = false;
  bool answered = false;
  // An opener waiting on a pushed page, which checks its owner after the wait.
  [](QPointer<HomePage> owner, AliveToken alive, bool* touched, bool* answered) -> QCoro::Task<void> {
    auto pushing = AuthRoute::push(owner, new AuthRoute);
    const QString answer = co_await std::move(pushing);
    *answered = true;
    if (!alive || !owner || !owner->state()) co_return;
    *touched = true;
  }(page, page->state()->aliveToken(), &touched, &answered);
  page->postFrame([&] { ran = true; });
  // Sign-out ends where the sign-in page replaces every page.
  root()->showSignIn();
  EXPECT_FALSE(page->state());
  ASSERT_TRUE(spinUntil([&] { return answered; }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(page);
  drainEvents();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(touched);
  // The account is still remembered: the start sign-in brings a new home.
  ASSERT_TRUE(spinUntil([&] { return home() && home()->state(); }));
}

TEST_F(HomeShell, SignOutReturnsToSignInAndTheListWidthIsRemembered) {
  service.state().createAccount(kEmail, kPassword, QStringLiteral("Ann"));
  launch(QSize(1000, 700));
  signIn();
  SplitGrip* grip = home()->layout()->grip();
  // The grip moves in logical pixels at the chosen interface scale.
  const double scale = app_theme::appDeskScale().value();
  const double chosen = home()->layout()->listWidthNow() - 60 / scale;
  ASSERT_TRUE(grip->isVisible());
  const QPointF start = grip->mapToGlobal(QPointF(3, 300));
  auto send = [&](QEvent::Type type, QPointF at) {
    QMouseEvent e(type, grip->mapFromGlobal(at), at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &e);
    drainEvents();
  };
  send(QEvent::MouseButtonPress, start);
  send(QEvent::MouseMove, start + QPointF(-30, 0));
  send(QEvent::MouseMove, start + QPointF(-60, 0));
  EXPECT_FALSE(LocalStore::readListWidth());
  send(QEvent::MouseButtonRelease, start + QPointF(-60, 0));
  ASSERT_TRUE(LocalStore::readListWidth());
  EXPECT_NEAR(*LocalStore::readListWidth(), chosen, 1e-9);
  EXPECT_NEAR(home()->layout()->listWidthNow(), chosen, 1e-9);

  // Signing out is on the settings tab.
  home()->state()->update([&] { home()->state()->ui().routes.setTab(2); });
  // The tab's log-out row.
  QWidget* out = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (out = shown<QWidget>(QStringLiteral("signOut"))) != nullptr; }));
  QTest::mouseClick(out, Qt::LeftButton);
  confirmSignOut();
  ASSERT_TRUE(spinUntil([&] { return formShown(); }));
  EXPECT_FALSE(home());
  // The next sign-in reads the width back.
  signIn();
  ASSERT_TRUE(spinUntil([&] { return std::abs(home()->layout()->listWidthNow() - chosen) < 1e-9; }));
}

}  // namespace

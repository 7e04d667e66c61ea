// Standing, this device's record and the saved accounts end to end: the
// home state with every family of the session against the local service,
// a stand-in window that answers dialogs and replaces pages as the
// application does, and the background inboxes over real gateways, all on
// the fake clock.
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../core/run_task.h"
#include "core/endpoint_host_io.h"
#include "core/local_store.h"
#include "core/push_sync.h"
#include "core/shadow_inbox.h"
#include "core/thread_store.h"
#include "fake_secret_backend.h"
#include "gates/account_guard.h"
#include "home/ports/devices.h"
#include "home/ports/standing_rules.h"
#include "home/ports/opening.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/ports/accounts.h"
#include "home/ports/thread_menu.h"
#include "home/families/home_handover.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "service_e2e.h"
#include "kit/page_stack.h"
#include "social/social_pages_devices.h"
#include "core/account_standing.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/im_records.h"
#include "core/saved_accounts.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

namespace {

using namespace std::chrono_literals;
using l10n::L;
using social_test::track;

class AccountsE2E : public social_test::ServiceE2E {
 protected:
  // The guard the background inboxes ask.
  AccountGuardAnswers guard{NetLine(http, clock, endpoints)};
  void SetUp() override {
    ServiceE2E::SetUp();
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    LocalStore::useSecretBackend(std::make_unique<fake_secrets::FakeBackend>(keyring));
    ShadowInbox::Setup setup;
    setup.guard = &guard;
    setup.timers = &clock;
    setup.line = NetLine(http, clock, endpoints);
    setup.social = social_api::shadowInboxSocial(netLine);
    setup.gateways = [this](const Session& session) {
      ImGateway::Environment env;
      env.timers = &clock;
      env.timings.connectPause = 0ms;
      return std::make_unique<ImGateway>(session, endpoints, env);
    };
    inboxes = std::make_shared<ShadowInbox>(std::move(setup));
  }
  void TearDown() override {
    hub.reset();
    inboxes.reset();
    test_support::drainEvents();
    ASSERT_TRUE(test_support::spinUntil([this] { return boxes->drained().isFinished(); }));
    ServiceE2E::TearDown();
    LocalStore::close();
    LocalStore::useSecretBackend(nullptr);
  }

  bool drive(const std::function<bool()>& done, std::chrono::milliseconds step = 20ms) {
    QDeadlineTimer deadline(test_support::kRealWorkMs);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
      clock.advance(step);
    }
    return true;
  }
  // Lets `turns` rounds of the loop and the clock pass.
  void idle(int turns) {
    int n = 0;
    drive([&] { return ++n > turns; });
  }

  // An account on the service, saved on this device.
  SavedAccount saved(const QString& name) {
    const localservice::Account& a = service.state().createAccount(name + QStringLiteral("@example.com"),
                                                                   QStringLiteral("pw-") + name, name);
    SavedAccount account{a.email, a.password, a.userID, name, QString(), 0};
    EXPECT_FALSE(runTask(LocalStore::saveAccount(account)).has_value());
    return account;
  }
  Session signedIn(const SavedAccount& account) {
    return Session{account.userID,
                   service.state().issueToken(account.userID, 5, localservice::TokenInfo::Kind::Im), QString(),
                   account.email};
  }

  // What the application does for the home state: the notices and
  // confirmations answered at once and noted, page replacement a turn
  // later.
  std::shared_ptr<home_fixture::FakeHomeWindow> window() {
    auto w = std::make_shared<home_fixture::FakeHomeWindow>();
    w->onNotice = [this](QString title, QString text) -> QCoro::Task<void> {
      notices << title + QStringLiteral("|") + text;
      events << QStringLiteral("notice");
      if (hub) {
        linkAtNotice = hub->gateway().alive();
        pollAtNotice = hub->families().start().polling();
      }
      co_return;
    };
    w->onConfirm = [this](QString title, QString text, QString) -> QCoro::Task<bool> {
      confirms << title + QStringLiteral("|") + text;
      co_return true;
    };
    w->onOpenHome = [this](Session session, QString openKey, bool fresh) {
      QMetaObject::invokeMethod(
          &windowContext,
          [this, session, openKey, fresh] {
            events << QStringLiteral("home:") + session.email;
            open(session, fresh, openKey);
          },
          Qt::QueuedConnection);
    };
    w->onShowSignIn = [this] {
      QMetaObject::invokeMethod(
          &windowContext,
          [this] {
            events << QStringLiteral("signIn");
            hub.reset();
          },
          Qt::QueuedConnection);
    };
    return w;
  }

  void open(const Session& session, bool fresh = false, const QString& openKey = {}) {
    HomeEnvironment env =
        home_fixture::serviceEnvironment(routed.http, endpoints, clock, lockSlot, joined, callsLeft, downloads, rail);
    env.boxes = boxes;
    env.inboxes = inboxes;
    env.window = window();
    hub = std::make_unique<HomePageState>(session, openKey, fresh, std::move(env));
  }
  // A home shown and past its start-up, with the saved accounts as a
  // reload reads them.
  void start(const Session& session, bool fresh = false) {
    open(session, fresh);
    ASSERT_TRUE(drive([&] { return hub->families().start().polling() && hub->profile().deviceNoted(); }));
    hub->profile().setAccounts(runTask(LocalStore::readAccounts()));
  }
  bool startedAs(const QString& email) {
    return drive([&] {
      return hub && hub->session().email == email && hub->families().start().polling() && hub->profile().deviceNoted();
    });
  }
  QStringList savedEmails() {
    QStringList out;
    for (const SavedAccount& a : runTask(LocalStore::readAccounts())) out << a.email;
    return out;
  }
  // The registry as another client of the same account sees it.
  QList<LoginDevice> registryOf(const Session& session) {
    SocialApi other(netLine, session);
    auto read = track(other.readDevices());
    EXPECT_TRUE(drive([&] { return read->done; }));
    return read->value.value_or(QList<LoginDevice>{});
  }
  static bool lists(const QList<LoginDevice>& devices, const QString& id) {
    return std::any_of(devices.cbegin(), devices.cend(), [&](const LoginDevice& d) { return d.id == id; });
  }

  // The writer of the thread boxes every home made here shares, as the
  // application's root hands one to each.
  std::shared_ptr<home_box::Writer> boxes = std::make_shared<home_box::Writer>();
  QTemporaryDir dir;
  std::shared_ptr<fake_secrets::Keyring> keyring = std::make_shared<fake_secrets::Keyring>();
  std::function<void()> lockSlot;
  std::set<QString> joined;
  home_fixture::FakeDownloads downloads;
  home_fixture::FakeRail rail;
  int callsLeft = 0;
  QObject windowContext;
  // The background inboxes every home of the test shares.
  std::shared_ptr<ShadowInbox> inboxes;
  std::unique_ptr<HomePageState> hub;
  QStringList notices;
  QStringList confirms;
  QStringList events;
  std::optional<bool> linkAtNotice;
  bool pollAtNotice = true;
};

TEST_F(AccountsE2E, ABannedAccountIsToldAndSignedOutToTheSignInPage) {
  const SavedAccount amy = saved(QStringLiteral("amy"));
  start(signedIn(amy));
  ASSERT_TRUE(drive([&] { return hub->gateway().linkState.value() == LinkState::online; }));

  localservice::Standing banned;
  banned.status = QStringLiteral("banned");
  service.state().setStanding(amy.userID, banned);
  clock.advance(8s);  // the next poll tick
  ASSERT_TRUE(drive([&] { return events.contains(QStringLiteral("signIn")); }));
  EXPECT_EQ(events, (QStringList{"notice", "signIn"})) << "the notice first, then the sign-in page";
  ASSERT_EQ(notices.size(), 1);
  EXPECT_TRUE(notices[0].startsWith(L("账号异常") + QStringLiteral("|"))) << notices[0].toStdString();
  EXPECT_EQ(linkAtNotice, false) << "the gateway closed before the notice";
  EXPECT_FALSE(pollAtNotice) << "the poll stopped before the notice";
  EXPECT_FALSE(hub) << "no home page is left";
  EXPECT_TRUE(savedEmails().isEmpty());
}

TEST_F(AccountsE2E, AnOpenGroupThatIsLockedClosesOnceAndHoldsReachTheComposer) {
  const SavedAccount amy = saved(QStringLiteral("amy"));
  start(signedIn(amy));
  for (const char* id : {"g-locked", "g-frozen", "g-muted"}) {
    GroupRoom g;
    g.groupID = QString::fromUtf8(id);
    g.ownerUserID = QStringLiteral("someone");
    hub->groups().setRooms(hub->groups().rooms() + QList<GroupRoom>{g});
    hub->threads().insert(QStringLiteral("g:") + g.groupID, Thread(g.groupID, true, g.groupID));
  }
  hub->ui().activeKey = QStringLiteral("g:g-locked");
  service.state().groupHolds().insert(QStringLiteral("g-locked"), {QStringLiteral("locked"), {}});
  service.state().groupHolds().insert(QStringLiteral("g-frozen"), {QStringLiteral("frozen"), {}});
  service.state().groupHolds().insert(QStringLiteral("g-muted"), {QString(), {amy.userID}});

  for (int round = 0; round < 2; ++round) {
    auto check = track(hub->families().standingRules().checkStandingOf(true));
    ASSERT_TRUE(drive([&] { return check->done; }));
  }
  EXPECT_EQ(notices, QStringList{L("系统错误") + "|" + L("系统错误，请联系客服：%s", endpoint_host_io::supportAddress())})
      << "the conversation closes once, the notice shows once";
  EXPECT_FALSE(hub->ui().activeKey);
  EXPECT_EQ(hub->standing().groupHolds(),
            (QMap<QString, QString>{{"g-frozen", "frozen"}, {"g-locked", "locked"}}))
      << "a group without a hold is no held group";
  EXPECT_EQ(hub->standing().adminMuted().value("g-muted"), QSet<QString>{amy.userID});
  EXPECT_EQ(hub->families().standingRules().blockNote(*hub->threads().find("g:g-frozen")), L("这个群已被暂时封禁，暂时不能发言"));
  EXPECT_TRUE(hub) << "a held group ends no session";
}

TEST_F(AccountsE2E, APasswordResetAfterTheStateWasMadeSignsOutOneAtTheSameTimeDoesNot) {
  const SavedAccount amy = saved(QStringLiteral("amy"));
  start(signedIn(amy));
  const qint64 createdAt = hub->startup().createdAt();

  localservice::Standing reset;
  reset.reset = createdAt;
  service.state().setStanding(amy.userID, reset);
  const qsizetype mark = service.requestLog().size();
  ASSERT_TRUE(drive([&] { return requestsSince(mark, QStringLiteral("/svc/account/state")) >= 2; }));
  idle(20);
  EXPECT_TRUE(notices.isEmpty());
  ASSERT_TRUE(hub);

  reset.reset = createdAt + 1;
  service.state().setStanding(amy.userID, reset);
  ASSERT_TRUE(drive([&] { return events.contains(QStringLiteral("signIn")); }));
  EXPECT_EQ(notices, QStringList{L("密码已修改") + "|" + L("这个账号的密码已被修改，请用新密码重新登录。")});
}

TEST_F(AccountsE2E, ADeviceEndedElsewhereIsSignedOutAndAStaleListIsNot) {
  const SavedAccount amy = saved(QStringLiteral("amy"));
  start(signedIn(amy));
  const QString mine = *hub->profile().deviceId();
  const Session elsewhere = signedIn(amy);
  ASSERT_TRUE(lists(registryOf(elsewhere), mine));
  clock.advance(100s);  // no longer just joined

  // A list that crossed a write and misses this device: read again, the
  // device is there, and its entry is written anew instead.
  QList<LoginDevice> stale = hub->profile().devices();
  stale.removeIf([&](const LoginDevice& d) { return d.id == mine; });
  const qint64 before = registryOf(elsewhere).first().at;
  clock.advance(5s);
  auto kick = track(hub->families().standingRules().kicked(stale));
  ASSERT_TRUE(drive([&] { return kick->done; }));
  idle(20);
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_FALSE(hub->profile().wasKicked());
  const QList<LoginDevice> rewritten = registryOf(elsewhere);
  ASSERT_TRUE(lists(rewritten, mine));
  EXPECT_GT(rewritten.first().at, before) << "this device's entry was written again";

  // Ended from the other client: the next write finds it gone.
  SocialApi other(netLine, elsewhere);
  auto drop = track(other.dropDevices(QString(), mine));
  ASSERT_TRUE(drive([&] { return drop->done; }));
  hub->families().devices().touchDevice();
  ASSERT_TRUE(drive([&] { return events.contains(QStringLiteral("signIn")); }));
  EXPECT_EQ(notices, QStringList{L("已退出登录") + "|" + L("这个设备已在其他设备上被结束会话。")});
  EXPECT_TRUE(savedEmails().isEmpty());
}

// The other client of the account ends this device from its devices page:
// "结束", then both confirmations, and this home signs out at its next
// check of the registry, with nothing asked of the user but the notice.
TEST_F(AccountsE2E, EndingThisDeviceFromTheOtherClientsDevicesPageSignsThisHomeOut) {
  const SavedAccount amy = saved(QStringLiteral("amy"));
  start(signedIn(amy));
  hub->lifecycleChanged(Qt::ApplicationActive);
  const QString mine = *hub->profile().deviceId();
  const Session elsewhere = signedIn(amy);
  LoginDevice theirs;
  theirs.id = QStringLiteral("dev-other");
  theirs.name = QStringLiteral("pixel");
  theirs.platform = 2;
  theirs.at = clock.nowMs();
  auto noted = track(SocialApi(netLine, elsewhere).noteDevice(theirs, true));
  ASSERT_TRUE(drive([&] { return noted->done; }));
  clock.advance(100s);  // no longer just joined

  QWidget window;
  window.resize(480, 900);
  auto* stack = new PageStack(&window);
  stack->setRoot(true);
  stack->setGeometry(window.rect());
  stack->replaceAll(new QWidget, {QStringLiteral("/")});
  window.show();
  QPointer<DevicesPage> page = new DevicesPage({SocialApi(netLine, elsewhere), theirs.id, &clock});
  auto pushed = track(stack->push(page, {QStringLiteral("/devices")}));
  ASSERT_TRUE(drive([&] { return page && !page->loading(); }));
  auto* end = page->findChild<QAbstractButton*>(QStringLiteral("deviceEnd:") + mine);
  ASSERT_NE(end, nullptr);
  end->click();
  for (int i = 0; i < 2; ++i) {
    QAbstractButton* confirm = nullptr;
    ASSERT_TRUE(drive([&] {
      confirm = nullptr;
      for (auto* b : window.findChildren<QAbstractButton*>()) {
        if (b->text() == L("删除") && b->isVisible()) confirm = b;
      }
      return confirm != nullptr;
    }));
    confirm->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  ASSERT_TRUE(drive([&] {
    const QList<LoginDevice>& left = page->devices();
    return !left.isEmpty() && !lists(left, mine);
  }));
  EXPECT_TRUE(notices.isEmpty()) << "nothing is told before this device checks";

  // Its next check comes with the foreground's device touch.
  ASSERT_TRUE(drive([&] { return events.contains(QStringLiteral("signIn")); }, 1s));
  EXPECT_EQ(notices, QStringList{L("已退出登录") + "|" + L("这个设备已在其他设备上被结束会话。")});
  EXPECT_TRUE(savedEmails().isEmpty());
}

// Another device wrote back a copy it read before this device was listed,
// and its read-back puts the entry back two seconds later: the read that
// missed this device is not the end of its session, only a second read a
// few seconds later that agrees would be.
TEST_F(AccountsE2E, OneReadWithoutThisDeviceIsNoSignOut) {
  const SavedAccount amy = saved(QStringLiteral("amy"));
  start(signedIn(amy));
  const QString mine = *hub->profile().deviceId();
  clock.advance(100s);  // no longer just joined
  QString& ex = service.state().accountByUserID(amy.userID)->ex;
  const QString listed = ex;
  ProfileDoc copy = social_api::profileFromEx(ex);
  copy.devices.removeIf([&](const LoginDevice& d) { return d.id == mine; });
  ex = social_api::encodeProfile(copy);

  auto kick = track(hub->families().standingRules().kicked(copy.devices));
  const qint64 start = clock.monotonicMs();
  ASSERT_TRUE(drive([&] { return clock.monotonicMs() - start >= 2000; }));
  EXPECT_FALSE(kick->done) << "the second read is still to come";
  EXPECT_FALSE(hub->profile().wasKicked());
  ex = listed;
  ASSERT_TRUE(drive([&] { return kick->done; }));
  EXPECT_GE(clock.monotonicMs() - start, 5000);
  idle(20);
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_FALSE(hub->profile().wasKicked());
  EXPECT_TRUE(lists(registryOf(signedIn(amy)), mine));
}

TEST_F(AccountsE2E, FiveNewerDevicesPushThisOneOut) {
  const SavedAccount amy = saved(QStringLiteral("amy"));
  start(signedIn(amy));
  const QString mine = *hub->profile().deviceId();
  clock.advance(100s);
  SocialApi other(netLine, signedIn(amy));
  for (int i = 0; i < 5; ++i) {
    LoginDevice d;
    d.id = QStringLiteral("newer-%1").arg(i);
    d.name = QStringLiteral("Phone %1").arg(i);
    d.platform = 1;
    d.at = clock.nowMs() + i * 1000;
    auto note = track(other.noteDevice(d, true));
    ASSERT_TRUE(drive([&] { return note->done; }));
  }
  ASSERT_FALSE(lists(registryOf(signedIn(amy)), mine)) << "the registry keeps five";
  hub->families().devices().touchDevice();
  ASSERT_TRUE(drive([&] { return events.contains(QStringLiteral("signIn")); }));
  EXPECT_EQ(notices, QStringList{L("已退出登录") + "|" +
                                 L("这个账号最多同时登录 %s 台设备。有新设备登录，这台最早登录的设备已退出。", 5)});
}

TEST_F(AccountsE2E, SwitchingAndSigningOutAlwaysLeaveAPage) {
  const SavedAccount cat = saved(QStringLiteral("cat"));
  const SavedAccount bob = saved(QStringLiteral("bob"));
  const SavedAccount amy = saved(QStringLiteral("amy"));
  start(signedIn(amy));

  // Switch to Bob: his home, Amy watched in the background.
  auto switching = track(hub->families().accounts().switchAccount(bob, QString()));
  ASSERT_TRUE(startedAs(bob.email));
  // The background inbox starts after the new page does.
  EXPECT_TRUE(drive([&] { return inboxes->watching(amy.email); }, 0ms));
  EXPECT_EQ(runTask(LocalStore::readActive())->email, bob.email);
  hub->profile().setAccounts(runTask(LocalStore::readAccounts()));

  // The rail lists the others with their counts.
  QStringList rail;
  for (const RailAccount& r : hub->families().accounts().railAccounts()) rail << r.account.email;
  rail.sort();
  EXPECT_EQ(rail, (QStringList{amy.email, cat.email}));

  // Bob signs out: the window goes to the next saved account.
  auto leaving = track(hub->families().accounts().logout());
  ASSERT_TRUE(drive([&] { return hub && hub->session().email != bob.email; }));
  EXPECT_EQ(confirms, QStringList{L("退出登录") + "|" + L("退出「%s」后，会切到另一个已登录的账号。", bob.nickname)});
  const QString next = hub->session().email;
  ASSERT_TRUE(startedAs(next));
  EXPECT_FALSE(savedEmails().contains(bob.email));

  // The last other account's password changed meanwhile: its sign-in
  // fails and the sign-in page shows, never an empty window.
  const SavedAccount& last = next == amy.email ? cat : amy;
  service.state().accountByEmail(last.email)->password = QStringLiteral("changed");
  service.state().kickTokens(last.userID, 5);  // its background sign-in ends with it
  hub->profile().setAccounts(runTask(LocalStore::readAccounts()));
  auto out = track(hub->families().accounts().logout());
  ASSERT_TRUE(drive([&] { return events.contains(QStringLiteral("signIn")); }));
  EXPECT_FALSE(hub);
  EXPECT_EQ(savedEmails(), QStringList{last.email}) << "the next account stays, as the active one";
  EXPECT_EQ(runTask(LocalStore::readActive())->email, last.email);
}

TEST_F(AccountsE2E, SigningOutOfTheOnlyAccountLandsOnTheSignInPage) {
  const SavedAccount amy = saved(QStringLiteral("amy"));
  start(signedIn(amy));
  auto out = track(hub->families().accounts().logout());
  ASSERT_TRUE(drive([&] { return events.contains(QStringLiteral("signIn")); }));
  EXPECT_EQ(confirms, QStringList{L("退出登录") + "|" + L("退出「%s」后，会回到登录页。", amy.nickname)});
  EXPECT_EQ(events, QStringList{"signIn"});
  EXPECT_TRUE(savedEmails().isEmpty());
  EXPECT_EQ(LocalStore::deviceJoinedAt(amy.userID), 0);
}

// The service refuses the older token once a second sign-in on the same
// platform took over; the client only checks its standing, which is fine,
// and keeps the page.
TEST_F(AccountsE2E, ASecondSignInOnTheSamePlatformChecksTheStanding) {
  const SavedAccount amy = saved(QStringLiteral("amy"));
  start(signedIn(amy));
  ASSERT_TRUE(drive([&] { return hub->gateway().linkState.value() == LinkState::online; }));
  bool kicked = false;
  QObject::connect(&hub->gateway(), &ImGateway::kicked, [&] { kicked = true; });
  const qsizetype mark = service.requestLog().size();
  online(signedIn(amy));
  ASSERT_TRUE(drive([&] { return kicked; }));
  ASSERT_TRUE(drive([&] { return requestsSince(mark, QStringLiteral("/svc/account/state")) >= 1; }, 1ms));
  idle(200);
  EXPECT_TRUE(notices.isEmpty());
  ASSERT_TRUE(hub) << "the page stays";
  EXPECT_FALSE(hub->profile().wasKicked());
  EXPECT_NE(hub->gateway().linkState.value(), LinkState::online) << "the old token is refused: the link stays down";
}

// ------------------------------------------------------------ leaving keeps what changed last

enum class Leaving { quit, accountSwitch, forcedSignOut };

class LeavingE2E : public AccountsE2E, public ::testing::WithParamInterface<Leaving> {};

// A draft typed in the open chat, a pin, a mute and a hide, all in the
// last turn before the account's page goes; then the store is reopened as
// the next run finds it, with no turn in between for a late write.
TEST_P(LeavingE2E, TheReopenedStoreHoldsEveryChangeOfTheLastTurn) {
  const SavedAccount bob = saved(QStringLiteral("bob"));
  const SavedAccount amy = saved(QStringLiteral("amy"));
  start(signedIn(amy));
  for (const char* id : {"p1", "p2", "p3", "p4"}) {
    const QString peer = QString::fromUtf8(id);
    hub->threads().insert(QStringLiteral("u:") + peer, Thread(peer, false, peer));
  }
  hub->families().opening().openThread(QStringLiteral("u:p1"), false);
  idle(2);
  ASSERT_TRUE(drive([this] { return boxes->drained().isFinished(); }));

  const QString draft = QStringLiteral("see you at 8");
  hub->ui().composer.draft.setText(draft);
  home_handover::inputsFor(*hub, *hub->keys().active(), true).onDraftChanged(draft);
  auto pin = track(hub->families().threadMenu().threadAction(QStringLiteral("u:p2"), QStringLiteral("pin")));
  auto mute = track(hub->families().threadMenu().threadAction(QStringLiteral("u:p3"), QStringLiteral("mute")));
  auto hide = track(hub->families().threadMenu().threadAction(QStringLiteral("u:p4"), QStringLiteral("hide")));
  ASSERT_TRUE(pin->done && mute->done && hide->done) << "the menu's actions take no turn";

  switch (GetParam()) {
    case Leaving::quit:
      // What the application runs once its event loop has stopped.
      boxes->settleBeforeQuit();
      break;
    case Leaving::accountSwitch: {
      auto switching = track(hub->families().accounts().switchAccount(bob, QString()));
      ASSERT_TRUE(drive([&] { return events.contains(QStringLiteral("home:") + bob.email); }, 1ms));
      break;
    }
    case Leaving::forcedSignOut: {
      localservice::Standing reset;
      reset.reset = hub->startup().createdAt() + 1;  // the password changed elsewhere
      service.state().setStanding(amy.userID, reset);
      auto check = track(hub->families().standingRules().checkStandingOf(false));
      ASSERT_TRUE(drive([&] { return events.contains(QStringLiteral("home:") + bob.email); }, 1ms));
      ASSERT_EQ(notices.size(), 1);
      break;
    }
  }

  LocalStore::close();
  std::shared_ptr<json_read::Json> stored;
  {
    ThreadStore reopened(QDir(dir.path()).filePath(LocalStore::fileName()));
    stored = reopened.read(amy.userID).result();
  }
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  const json_read::Json& box = *stored;
  EXPECT_EQ(box["u:p1"]["draft"], draft.toStdString());
  EXPECT_EQ(box["u:p2"]["pinned"], true);
  EXPECT_EQ(box["u:p3"]["muted"], true);
  EXPECT_EQ(box["u:p4"]["hidden"], true);
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, LeavingE2E,
                         ::testing::Values(Leaving::quit, Leaving::accountSwitch, Leaving::forcedSignOut),
                         [](const ::testing::TestParamInfo<Leaving>& info) {
                           switch (info.param) {
                             case Leaving::quit:
                               return "Quit";
                             case Leaving::accountSwitch:
                               return "AccountSwitch";
                             case Leaving::forcedSignOut:
                               return "ForcedSignOut";
                           }
                           return "Unknown";
                         });

}  // namespace

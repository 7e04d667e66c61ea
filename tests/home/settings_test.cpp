// The settings: the sections' navigation and after-steps with fake
// neighbours, the tab's rows, and end to end against the local service
// the alert switches, the language with the mail language of every saved
// account, the scale, and the section pages in both layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>

#include "fake_picker.h"
#include "core/local_store.h"
#include "core/mail_lang.h"
#include "core/platform_bridge.h"
#include "core/push_sync.h"
#include "gates/app_update.h"
#include "gates/auth_page.h"
#include "gates/terms.h"
#include "gates/update_views.h"
#include "gates/version_page.h"
#include "home/views/home_layout_views.h"
#include "home/pages/home_page.h"
#include "home/ports/escaping.h"
#include "home/ports/settings_sections.h"
#include "home/session/profile_store.h"
#include "home/pages/settings_pages.h"
#include "home/views/settings_tab.h"
#include "fake_friends.h"
#include "home_fixture.h"
#include "home_service_fixture.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/chat_skin_page.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "media/crop_page.h"
#include "picture_probes.h"
#include "social/social_pages_devices.h"
#include "social/social_pages_privacy.h"
#include "social/social_pages_profile.h"
#include "core/chat_api.h"
#include "core/owner_scope.h"
#include "core/picked_file.h"
#include "core/saved_accounts.h"
#include "core/serial_queue.h"
#include "core/im_gateway.h"
#include "home/session/home_ui_state.h"
#include "home/session/startup_store.h"

namespace {

using namespace std::chrono_literals;
using home_fixture::FakeFriends;
using home_fixture::HomeTest;
using home_fixture::sessionOf;

// ---------------------------------------------------------------- sections

// A device record whose writes run what the test gives them.
class SyncBy : public home_fixture::QuietDevices {
 public:
  // The function is kept for the life of this object and called anew for each sync. If it is a
  // coroutine lambda, its captures live in run_ and not in the coroutine frame, so they last no
  // longer than this object.
  explicit SyncBy(std::function<QCoro::Task<void>()> run) : run_(std::move(run)) {}
  QCoro::Task<void> syncDevice() override { return run_(); }

 private:
  std::function<QCoro::Task<void>()> run_;
};

class SettingsFamily : public HomeTest {
 protected:
  // Builds a hub whose friends, reloading and devices families are replaced by ones that count or
  // delegate to this fixture. They capture the fixture by pointer, so the hub must not outlive the
  // test.
  std::unique_ptr<HomePageState> makeHub() {
    HomeEnvironment env = environment();
    env.fakes.friends = [this](HomePageState& hub) {
      return std::make_unique<FakeFriends>(hub, [this]() -> QCoro::Task<void> {
        ++friendSyncs;
        co_return;
      });
    };
    env.fakes.reloading = [this](HomePageState&) {
      // Both flags of a reload are dropped: the tests count how often a reload is asked for, not
      // of which kind.
      return std::make_unique<home_fixture::ReloadBy>([this](bool, bool) -> QCoro::Task<void> {
        ++reloads;
        co_return;
      });
    };
    env.fakes.devices = [this](HomePageState&) {
      // syncDevice is looked up when the sync runs, not when the hub is made, so a test may set it
      // before or after makeHub. Left unset, the sync ends at once; calling the empty
      // std::function would throw instead.
      return std::make_unique<SyncBy>([this] { return syncDevice ? syncDevice() : home_fixture::ended(); });
    };
    auto hub = std::make_unique<HomePageState>(sessionOf(QStringLiteral("me")), QString(), false, std::move(env));
    // Tab 2 is the settings tab, where the sections belong.
    hub->ui().routes.setTab(2);
    return hub;
  }
  // Notes the homes the window is asked to open.
  void noteOpenedHomes() {
    fakeWindow->onOpenHome = [this](Session s, QString, bool) { opened << s; };
  }
  std::function<QCoro::Task<void>()> syncDevice;  // this device's record written
  int reloads = 0;
  int friendSyncs = 0;
  QList<Session> opened;
};

// Follows two counters through a chain of sections. reloads goes 0, 1, 1, 2, 3 and stays at 3 for
// the changed address, while friendSyncs reaches 1 with the privacy section. Each expectation
// builds on the total before it, so a step added in the middle shifts all the later numbers.
TEST_F(SettingsFamily, ReplacedAndClosedSectionsRunTheirAfterSteps) {
  noteOpenedHomes();
  auto hub = makeHub();
  // A side page gives way to the section.
  hub->ui().routes.openSide(QStringLiteral("groups"));
  hub->families().settings().showSettings(QStringLiteral("privacy"));
  // Opening a section clears the side page but is not itself a reason to reload; the steps belong
  // to the section that is left.
  EXPECT_FALSE(hub->ui().routes.sidePage());
  EXPECT_EQ(reloads, 0);
  // The privacy section replaced: one reload and one friend sync for it.
  hub->families().settings().showSettings(QStringLiteral("language"));
  test_support::drainEvents();
  EXPECT_EQ(hub->ui().routes.settingsSection(), QStringLiteral("language"));
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(friendSyncs, 1);
  // Showing the same section again runs nothing.
  hub->families().settings().showSettings(QStringLiteral("language"));
  // The language section has no step of its own, so closing it leaves the count at 1.
  hub->families().settings().closeSettings();
  test_support::drainEvents();
  EXPECT_EQ(reloads, 1);
  EXPECT_FALSE(hub->ui().routes.settingsSection());

  // Security closed without a change reloads; with a new address a home
  // for it replaces this one, with nothing else run.
  hub->families().settings().showSettings(QStringLiteral("security"));
  // A null string is the result of a page that changed nothing. settingsClosed both ends the
  // section and hands its result to the step.
  hub->families().settings().settingsClosed(QString());
  EXPECT_EQ(reloads, 2);
  hub->families().settings().showSettings(QStringLiteral("security"));
  hub->families().settings().settingsClosed(QStringLiteral("me@example.com"));  // the same address
  EXPECT_EQ(reloads, 3);
  EXPECT_TRUE(opened.isEmpty());
  hub->families().settings().showSettings(QStringLiteral("security"));
  hub->families().settings().settingsClosed(QStringLiteral("new@example.com"));
  // Still 3: opening a home with the new address takes the place of the reload, rather than coming
  // on top of it.
  EXPECT_EQ(reloads, 3);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].email, QStringLiteral("new@example.com"));
  // Just the address differs in the new session. The user ID and both tokens are carried over, so
  // the new home needs no fresh sign-in to have them.
  EXPECT_EQ(opened[0].userID, hub->session().userID);
  EXPECT_EQ(opened[0].token, hub->session().token);
  EXPECT_EQ(opened[0].chatToken, hub->session().chatToken);
}

// One pane shows the section on the same route as two panes, over the
// list: nothing is pushed over the window, and each section's step runs
// when it closes with its result.
TEST_F(SettingsFamily, OnePaneOpensTheSectionOnItsRouteAndRunsTheStepWhenItCloses) {
  noteOpenedHomes();
  auto hub = makeHub();
  // Set before the first section opens, so every openSettings call in this test finds a window
  // with one pane.
  fakeWindow->split = false;
  hub->families().settings().openSettings(QStringLiteral("notifications"));
  // Privacy replaces notifications without a close in between. The totals of 1 checked below come
  // from privacy, so leaving notifications ran neither a reload nor a friend sync.
  hub->families().settings().openSettings(QStringLiteral("privacy"));
  test_support::drainEvents();
  // The fake window keeps a log of calls by name; a count of 0 shows that the route alone carries
  // the section.
  EXPECT_EQ(fakeWindow->count(QStringLiteral("pushSettings")), 0);
  EXPECT_EQ(hub->ui().routes.settingsSection(), QStringLiteral("privacy"));
  hub->families().settings().settingsClosed(QString());
  test_support::drainEvents();
  EXPECT_FALSE(hub->ui().routes.settingsSection());
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(friendSyncs, 1);
  hub->families().settings().openSettings(QStringLiteral("security"));
  test_support::drainEvents();
  // The result differs from the session's address, so the step opens a home instead of reloading,
  // just as it does with two panes.
  hub->families().settings().settingsClosed(QStringLiteral("moved@example.com"));
  test_support::drainEvents();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].email, QStringLiteral("moved@example.com"));
}

// Opening the devices section first writes this device's record and shows the page when that is
// done. The home can change during that wait, so the test runs it three times: undisturbed, with
// the device signed out, and with the hub destroyed.
TEST_F(SettingsFamily, DevicesWaitForTheRecordAndLeaveWhenTheHomeGoes) {
  noteOpenedHomes();
  int syncs = 0;
  bool kick = false;
  HomePageState* current = nullptr;
  // Captures the locals by reference and stays in the fixture's member, so the locals must last
  // until the final clock step. The count goes up before the wait and so tells how many syncs
  // started, not how many finished.
  syncDevice = [&]() -> QCoro::Task<void> {
    // The closure goes with the home: the frame keeps its own copies.
    ++syncs;
    // The hub pointer is copied before the wait, so setting current to null later does not reach a
    // sync already under way.
    HomePageState* h = current;
    const bool* k = &kick;
    co_await clock.sleep(1s);
    // kick is read after the wait, which lets the test decide the outcome while the sync hangs. In
    // the last run it is false, and the && stops before h, which by then points at a destroyed
    // hub.
    if (*k && h) h->profile().markKicked();
  };
  auto hub = makeHub();
  current = hub.get();
  // Without this device's ID nothing happens.
  hub->families().settings().openSettings(QStringLiteral("devices"));
  // The device ID is the precondition: without it openSettings returns before the record is
  // written, so the count stays 0.
  EXPECT_EQ(syncs, 0);
  hub->profile().setDeviceId(QStringLiteral("dev-1"));
  hub->families().settings().openSettings(QStringLiteral("devices"));
  // The record is still being written, held by the one second on the test clock, so the route must
  // be empty here. It is filled after the clock has moved and the events have run.
  EXPECT_FALSE(hub->ui().routes.settingsSection());
  clock.advance(1s);
  test_support::drainEvents();
  EXPECT_EQ(hub->ui().routes.settingsSection(), QStringLiteral("devices"));
  // Ended on this device meanwhile: nothing opens.
  hub->families().settings().closeSettings();
  // Set before the section is asked for but read when the second is over, so the sign-out falls
  // inside the wait.
  kick = true;
  hub->families().settings().openSettings(QStringLiteral("devices"));
  clock.advance(1s);
  test_support::drainEvents();
  EXPECT_FALSE(hub->ui().routes.settingsSection());
  // The home goes while the record is fetched: nothing is touched after
  // (the forced sign-out of before stands; it is never taken back).
  kick = false;
  hub->families().settings().openSettings(QStringLiteral("devices"));
  current = nullptr;
  // The hub is destroyed with a sync in flight. Moving the clock afterwards wakes whatever was
  // waiting, and that must find its owner gone and leave the routes alone.
  hub.reset();
  clock.advance(1s);
  test_support::drainEvents();
  // One start for each of the three openings made after the ID was set; the first opening, without
  // an ID, adds none.
  EXPECT_EQ(syncs, 3);
}

TEST_F(SettingsFamily, AlertSwitchesStoreAndOnlySoundsTellThePushService) {
  auto hub = makeHub();
  hub->startup().markBooted();
  hub->families().settings().setBanners(false);
  EXPECT_FALSE(LocalStore::readBanners());
  EXPECT_FALSE(hub->profile().notifyOn());
  // waiting looks for a held request by its path and gives null when there is none. This check has
  // to come before the sound is changed, because that leaves a request held under the same path.
  EXPECT_FALSE(http.waiting(QStringLiteral("/push/prefs")));
  hub->families().settings().setAlertSound(QStringLiteral("msg_io"));
  EXPECT_EQ(LocalStore::readAlertSound(), QStringLiteral("msg_io"));
  EXPECT_TRUE(http.waiting(QStringLiteral("/push/prefs")));
  // Just the store and the profile are checked for the ring sound. The request from the message
  // sound is still unanswered, so its path would be found waiting either way.
  hub->families().settings().setRingSound(QStringLiteral("ring_luna"));
  EXPECT_EQ(LocalStore::readRingSound(), QStringLiteral("ring_luna"));
  EXPECT_EQ(hub->profile().ringSound(), QStringLiteral("ring_luna"));
}

TEST_F(SettingsFamily, TheMailLanguageStopsWhenItsOwnerGoes) {
  auto owner = std::make_unique<OwnerScope>();
  bool done = false;
  // Starts as true, so that the false expected at the end must have been written by the coroutine.
  bool answer = true;
  // The scope is a parameter and is therefore copied into the coroutine frame. The captured locals
  // are reached through the lambda itself, which has to stay alive until the coroutine is done;
  // that is why it is a named local.
  auto run = [&](ScopeToken scope) -> QCoro::Task<void> {
    answer = co_await mail_lang::syncMailLang(NetLine(http, clock, endpoints), QStringLiteral("ann@example.com"),
                                              QStringLiteral("tok"), scope);
    done = true;
  };
  // The task starts running at once and stops at the request the test client holds, so the call
  // can be inspected on the next line without draining events.
  run(owner->token());
  HeldClient::Call* call = http.waiting(QStringLiteral("/user-lang"));
  ASSERT_TRUE(call);
  // The token travels as the second header. QList::value gives a default pair when the index is
  // out of range, so a missing header fails the comparison instead of asserting inside Qt.
  EXPECT_EQ(call->request.headers.value(1).second, QByteArray("tok"));
  // The owner goes while the request is held, and the server error arrives after that. An error is
  // what would call for another try, so this order puts the retry and the ended scope against each
  // other.
  owner.reset();
  HeldClient::answer(call, "{}", 500);
  test_support::drainEvents();
  // Gives a retry that waits on the clock its chance to go out before the requests are counted.
  clock.advance(1s);
  test_support::drainEvents();
  EXPECT_TRUE(done);
  EXPECT_FALSE(answer);
  EXPECT_EQ(http.held.size(), 1);  // no second try for a gone owner
}

// --------------------------------------------------------------------- tab

class SettingsTabView : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language is fixed because the expectations compare Chinese text, such as the language
    // row's subtitle and the privacy lines. Language and scale are global, so they are set before
    // the tab is built.
    l10n::qvApplyLang(l10n::QvLang::zh);
    app_theme::appDeskScale().set(1.0);
    tab = std::make_unique<SettingsTab>(otherUnread);
    tab->resize(380, 900);
  }
  void TearDown() override {
    // The tab goes first, so resetting the language afterwards finds no tab left to redraw.
    tab.reset();
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }
  static SavedAccount saved(const QString& name, int unread = 0) {
    return SavedAccount{name + QStringLiteral("@example.com"), QString(), name, name, QString(), unread};
  }
  SettingsTab::Inputs inputs(QList<SavedAccount> accounts) {
    SettingsTab::Inputs in;
    in.name = QStringLiteral("Me");
    in.userID = QStringLiteral("1234567890");
    in.email = QStringLiteral("me@example.com");
    in.accounts = std::move(accounts);
    // Stands for the hub's choice of which sections can be opened. An empty function means there
    // is no page, and the tab then leaves out the row.
    in.opener = [this](const QString& section) -> std::function<void()> {
      if (section != u"notifications" && section != u"language") return {};
      return [this, section] { taps << section; };
    };
    in.onAddAccount = [this] { taps << QStringLiteral("add"); };
    in.onSwitchAccount = [this](const SavedAccount& a) { taps << QStringLiteral("switch:") + a.email; };
    in.onLogout = [this] { taps << QStringLiteral("logout"); };
    return in;
  }
  void feed(SettingsTab::Inputs in) {
    // The events are drained before returning, so the rows a test reads next come from these
    // inputs. Fetch rows again after each feed instead of keeping pointers from before.
    tab->setInputs(std::move(in));
    test_support::drainEvents();
  }
  // The other accounts' live counts, as the background inboxes keep them.
  Notifier<QMap<QString, int>> otherUnread;
  // Declared after otherUnread and so destroyed before it, because the tab follows that notifier
  // for as long as it lives.
  std::unique_ptr<SettingsTab> tab;
  QStringList taps;
};

TEST_F(SettingsTabView, AccountsAddRowAndBadges) {
  // The one saved account has the same address as the signed-in user, so it is filtered out and no
  // account row remains.
  feed(inputs({saved(QStringLiteral("me"))}));
  EXPECT_TRUE(tab->accountRows().isEmpty());
  ASSERT_TRUE(tab->addAccountRow());
  tab->addAccountRow()->setFocus();
  QTest::keyClick(tab->addAccountRow(), Qt::Key_Return);
  EXPECT_EQ(taps, QStringList{QStringLiteral("add")});

  // Three in all: the two others, no add row; the background inbox's count
  // wins over the stored one, and 100 reads "99+".
  otherUnread.set({{QStringLiteral("bo@example.com"), 100}});
  // The signed-in account sits in the middle on purpose of the check: with "me" taken out, the
  // order bo, cy must remain, so rows[0] is bo and rows[1] is cy.
  feed(inputs({saved(QStringLiteral("bo"), 3), saved(QStringLiteral("me")), saved(QStringLiteral("cy"), 0)}));
  const QList<SettingsAccountRow*> rows = tab->accountRows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_FALSE(tab->addAccountRow());
  EXPECT_EQ(rows[0]->unread(), 100);
  EXPECT_EQ(settings_tab::badgeText(rows[0]->unread()), QStringLiteral("99+"));
  EXPECT_EQ(settings_tab::badgeText(99), QStringLiteral("99"));
  // cy has no entry in the live map, so its stored count of 0 is shown.
  EXPECT_EQ(rows[1]->unread(), 0);
  // The counts follow the background inboxes without a new build.
  otherUnread.set({});
  test_support::drainEvents();
  // The rows are asked for again, since the pointers in the earlier list need not survive the
  // change.
  ASSERT_EQ(tab->accountRows().size(), 2);
  EXPECT_EQ(tab->accountRows()[0]->unread(), 3);
  QTest::mouseClick(tab->accountRows()[1], Qt::LeftButton);
  EXPECT_EQ(taps.last(), QStringLiteral("switch:cy@example.com"));
}

TEST_F(SettingsTabView, RowsOfferedSelectedAndCopied) {
  SettingsTab::Inputs in = inputs({saved(QStringLiteral("me"))});
  feed(in);
  // Only the sections whose pages exist are offered.
  QStringList names;
  for (ZkRow* row : tab->rows()) names << row->objectName();
  // Compared as a whole list, so the order counts as well as the names, and a row without an
  // opener would fail the test.
  EXPECT_EQ(names, (QStringList{QStringLiteral("row:notifications"), QStringLiteral("row:language")}));
  EXPECT_FALSE(tab->row(QStringLiteral("notifications"))->options().selected);
  EXPECT_EQ(tab->row(QStringLiteral("language"))->options().subtitle, QStringLiteral("简体中文"));
  // feed took a copy, so the same inputs can be changed and fed again. The selection depends on
  // section alone: one row gains the mark and the other must stay without it.
  in.section = QStringLiteral("language");
  feed(in);
  EXPECT_TRUE(tab->row(QStringLiteral("language"))->options().selected);
  EXPECT_FALSE(tab->row(QStringLiteral("notifications"))->options().selected);
  // Rows take the focus and open on Enter.
  ZkRow* row = tab->row(QStringLiteral("notifications"));
  row->setFocus();
  QTest::keyClick(row, Qt::Key_Return);
  EXPECT_EQ(taps.last(), QStringLiteral("notifications"));
  QTest::keyClick(tab->logoutRow(), Qt::Key_Space);
  EXPECT_EQ(taps.last(), QStringLiteral("logout"));

  // An empty custom ID copies the user ID exactly.
  QApplication::clipboard()->clear();
  QTest::mouseClick(tab->idPill(), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1234567890"));

  // The privacy line's halves.
  const struct {
    const char* policy;
    bool searchable;
    const char* line;
  } cases[] = {{"open", true, "可被搜索 · 直接加我"},
               {"closed", false, "不可被搜索 · 拒绝申请"},
               {"", true, "可被搜索 · 需要同意"},
               {"verify", false, "不可被搜索 · 需要同意"}};
  // searchable decides the half before the dot and policy the half after it. "open" lets people
  // add directly, "closed" refuses requests, and an empty policy reads the same as "verify":
  // consent is needed.
  for (const auto& c : cases) {
    EXPECT_EQ(settings_tab::privacyLine(QString::fromUtf8(c.policy), c.searchable), QString::fromUtf8(c.line));
  }
}

// -------------------------------------------------- end to end, with views

class SettingsE2E : public home_fixture::HomeServiceTest {
 protected:
  void SetUp() override {
    HomeServiceTest::SetUp();
    // Moves the test clock forward by its distance from the system clock: at 1000 with the system
    // at 5000, it advances 4000. Sessions saved by these tests are stamped with system time, and a
    // clock left behind would place them in the future.
    clock.advance(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch() - clock.nowMs()));
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    root = std::make_unique<QvThemeRoot>(window.get());
    stack = new PageStack(window.get());
    stack->setRoot(true);
    // No layout ties the stack to the window, so its size is set by hand. A test that resizes the
    // window has to repeat this line, or the page keeps its old width.
    stack->setGeometry(window->rect());
  }
  void TearDown() override {
    // The order matters: the theme root goes while its window still exists, then the window takes
    // the stack and the pages with it. Once no view is left, the global scale and theme are put
    // back, so that the next test starts from the same values.
    root.reset();
    window.reset();
    test_support::drainEvents();
    app_theme::appDeskScale().set(1.0);
    app_theme::appThemeMode().set(QvThemeMode::light);
    app_theme::rebuildThemes();
    HomeServiceTest::TearDown();
  }
  // A's home page with every family, on the settings tab.
  void open(const Session& a) {
    HomeEnvironment env = environment();
    // The environment gets pointers to fixture members. The page that uses them dies with the
    // window in TearDown, before the members do.
    env.files = &files;
    env.terms = &terms;
    env.update = &update;
    HomePages pages;
    // Registers the section pages before the home page is built from the set; this is what lets
    // the routes show real pages here, unlike in SettingsFamily.
    settings_pages::install(pages);
    // From the next line on the page belongs to the stack. The member is a QPointer, so it turns
    // null by itself when the stack lets the page go.
    page = new HomePage(a, QString(), false, {}, std::move(env), pages);
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    // Waits for both start-up and a live gateway, so the request counts of a test begin after the
    // main traffic of signing in.
    ASSERT_TRUE(drive([&] { return page->state()->startup().booted() && page->state()->gateway().alive(); }));
    // The tab is switched inside update so that the page rebuilds, and the next line waits until a
    // row exists to be tapped.
    page->state()->update([&] { page->state()->ui().routes.setTab(2); });
    ASSERT_TRUE(drive([&] { return tab() && tab()->row(QStringLiteral("notifications")); }, 0ms));
  }
  SettingsTab* tab() { return page ? page->findChild<SettingsTab*>() : nullptr; }
  // Waits until a visible widget of type T is in the window and returns it, or null when none
  // appears in time. dynamic_cast also matches a base class, so shown<AccountPage> finds whichever
  // account section is open. With several matches the last one found is returned.
  template <typename T>
  T* shown() {
    T* found = nullptr;
    drive([&] {
      // Cleared on each round, so a page that has vanished since the last look is not returned.
      found = nullptr;
      for (QWidget* w : window->findChildren<QWidget*>()) {
        if (auto* t = dynamic_cast<T*>(w); t && t->isVisible()) found = t;
      }
      return found != nullptr;
    }, 0ms);
    test_support::drainEvents();
    return found;
  }
  // mark is an earlier length of the request log, so just the entries added after it are counted.
  int prefsPosts(qsizetype mark) { return requestsSince(mark, QStringLiteral("/svc/push/prefs")); }

  // What the user picks from the computer.
  test_support::FakePicker files;
  // What the version section reads.
  TermsGate terms{NetLine(http, clock, endpoints)};
  AppUpdate update{NetLine(http, clock, endpoints)};
  // The account's language mails, which outlive the language page.
  OwnerScope mails;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<QvThemeRoot> root;
  // Owned by the window as its child, so it is not deleted here.
  PageStack* stack = nullptr;
  QPointer<HomePage> page;
};

TEST_F(SettingsE2E, SpaceOnTheSoundSwitchStoresAndTellsThePushServiceOnce) {
  const Session a = account(QStringLiteral("amy"));
  open(a);
  tab()->row(QStringLiteral("notifications"))->options().onTap();
  NotificationsPage* notes = shown<NotificationsPage>();
  ASSERT_TRUE(notes);
  EXPECT_TRUE(tab()->row(QStringLiteral("notifications"))->options().selected);
  // Taken after the page is open and before the key is pressed, so the post caused by the switch
  // lies behind it.
  const qsizetype mark = service.requestLog().size();
  // Start-up may tell the service its preferences too: the switch's post
  // is the one that turns the sound off.
  auto soundOffPosts = [&](qsizetype from) {
    int n = 0;
    for (qsizetype i = from; i < service.requestLog().size(); ++i) {
      const auto& r = service.requestLog()[i];
      // Both the path and the body must match. && binds tighter than ?:, so an entry adds 1 when
      // the two hold together and 0 otherwise.
      n += r.path == u"/svc/push/prefs" && r.body.contains(R"("alerts":false)") ? 1 : 0;
    }
    return n;
  };

  ZkRow* alerts = notes->findChild<ZkRow*>(QStringLiteral("alerts"));
  alerts->setFocus();
  QTest::keyClick(alerts, Qt::Key_Space);
  EXPECT_EQ(LocalStore::getBool(QStringLiteral("pavlor.alerts")), std::optional<bool>(false));
  ASSERT_TRUE(drive([&] { return soundOffPosts(mark) == 1; }, 0ms));
  // The signature of what should have been sent: sound off, with the current message sound. The
  // cache keeps the last signature sent, so waiting for it shows that the post is settled before
  // the next mark is taken.
  const QString sent = PushSync::signature(false, {}, page->state()->profile().messageSound());
  ASSERT_TRUE(drive([&] { return page->state()->cache().pushPrefsSent().signature == sent; }, 0ms));
  const qsizetype after = service.requestLog().size();
  // The switch moved with the home state, and kept the keyboard's place.
  ASSERT_TRUE(drive([&] {
    // The row is looked up again because the page redraws when the home state changes, and the old
    // pointer may no longer be the row on screen. Focus is part of the condition: the redraw must
    // not take it from someone using the keyboard.
    ZkRow* again = notes->findChild<ZkRow*>(QStringLiteral("alerts"));
    return again && again->hasFocus() && !static_cast<SettingsMark*>(again->options().trailing)->on();
  }, 0ms));
  // Nothing changed: nothing is sent.
  page->state()->cache().syncPushPrefs();
  test_support::drainEvents();
  // The system-notification switch only stores.
  ZkRow* banners = notes->findChild<ZkRow*>(QStringLiteral("banners"));
  banners->setFocus();
  QTest::keyClick(banners, Qt::Key_Space);
  EXPECT_FALSE(LocalStore::readBanners());
  // A request sent after both, answered: what they sent has landed.
  EXPECT_TRUE(runTask(mail_lang::syncMailLang(NetLine(http, clock, endpoints), QStringLiteral("fence@example.com"))));
  test_support::drainEvents();
  // The two counts complete each other: no post of any kind after the first was settled, and
  // exactly one with the sound off since the switch was used.
  EXPECT_EQ(prefsPosts(after), 0);
  EXPECT_EQ(soundOffPosts(mark), 1);
}

TEST_F(SettingsE2E, ALanguageMailsEverySavedAccountWithItsOwnToken) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cyd"));
  // B's stored token is A's: the service refuses it, and C is still told.
  for (const auto& [s, token] : {std::pair{a, a.token}, std::pair{b, a.token}, std::pair{c, c.token}}) {
    ASSERT_FALSE(runTask(LocalStore::saveAccount(SavedAccount{s.email, QStringLiteral("secret1"), s.userID,
                                                               s.userID, QString(), 0})));
    // The token belongs to the session and not to the account record, which is how B can be stored
    // properly and still carry a token that is not its own.
    runTask(LocalStore::saveSession(s.email, QString(), token, QString(), s.userID, QDateTime::currentMSecsSinceEpoch()));
  }
  auto* languages = new LanguagePage(mails, NetLine(http, clock, endpoints));
  stack->replaceAll(languages, {QStringLiteral("/lang")});
  window->show();
  test_support::drainEvents();
  const qsizetype mark = service.requestLog().size();
  ZkRow* ja = languages->findChild<ZkRow*>(QStringLiteral("lang:ja"));
  ASSERT_TRUE(ja);
  ja->setFocus();
  QTest::keyClick(ja, Qt::Key_Return);
  EXPECT_EQ(l10n::qvLang(), l10n::QvLang::ja);
  EXPECT_EQ(LocalStore::getString(QStringLiteral("pavlor.lang")), std::optional<QString>(QStringLiteral("ja")));
  // Three requests are expected although the second is refused: a failure must not end the round
  // of accounts.
  ASSERT_TRUE(drive([&] { return requestsSince(mark, QStringLiteral("/svc/user-lang")) == 3; }, 0ms));
  QStringList order;
  for (qsizetype i = mark; i < service.requestLog().size(); ++i) {
    const auto& r = service.requestLog()[i];
    if (r.path == u"/svc/user-lang") order << QString::fromUtf8(r.header("token"));
  }
  // The tokens come in the order the accounts were saved. A's appears twice because it was also
  // stored for B, and C's in third place shows that the refusal did not stop the run.
  EXPECT_EQ(order, (QStringList{a.token, a.token, c.token}));
  EXPECT_EQ(service.state().mailLang(a.email), QStringLiteral("ja"));
  EXPECT_NE(service.state().mailLang(b.email), QStringLiteral("ja"));
  EXPECT_EQ(service.state().mailLang(c.email), QStringLiteral("ja"));
  // The page redrew in the new language; its rows keep their own names.
  ASSERT_TRUE(drive([&] { return languages->bar()->title() == l10n::L(QStringLiteral("语言")); }, 0ms));
  // If L had no translation and handed back its Chinese key, the comparison above would hold
  // without any change of language. This rules that out.
  EXPECT_NE(languages->bar()->title(), QStringLiteral("语言"));
  test_support::drainEvents();
  // Looked up by object name, which does not depend on the language, since the redraw may have
  // replaced the row.
  ja = languages->findChild<ZkRow*>(QStringLiteral("lang:ja"));
  ASSERT_TRUE(ja);
  EXPECT_EQ(ja->options().title, QStringLiteral("日本語"));
  EXPECT_TRUE(static_cast<SettingsRadioRow*>(ja)->on());
  EXPECT_TRUE(ja->hasFocus());
  // An address nobody uses takes a write without a token; one in use does not.
  EXPECT_TRUE(runTask(mail_lang::syncMailLang(NetLine(http, clock, endpoints), QStringLiteral("new@example.com"))));
  EXPECT_FALSE(runTask(mail_lang::syncMailLang(NetLine(http, clock, endpoints), b.email)));
  EXPECT_TRUE(runTask(mail_lang::syncMailLang(NetLine(http, clock, endpoints), b.email, b.token)));
}

TEST_F(SettingsE2E, ALaterLanguageCancelsTheMailsOfAnEarlierOneMidAwait) {
  QList<Session> saved;
  for (const QString& name : {QStringLiteral("amy"), QStringLiteral("bob"), QStringLiteral("cyd")}) {
    const Session s = account(name);
    ASSERT_FALSE(runTask(LocalStore::saveAccount(SavedAccount{s.email, QStringLiteral("secret1"), s.userID, s.userID,
                                                               QString(), 0})));
    runTask(LocalStore::saveSession(s.email, QString(), s.token, QString(), s.userID,
                                    QDateTime::currentMSecsSinceEpoch()));
    saved.append(s);
  }
  auto* languages = new LanguagePage(mails, NetLine(http, clock, endpoints));
  stack->replaceAll(languages, {QStringLiteral("/lang")});
  window->show();
  test_support::drainEvents();
  const qsizetype first = service.requestLog().size();
  languages->choose(static_cast<int>(l10n::QvLang::ja));
  // The first account's mail is on its way when the user changes his mind.
  ASSERT_TRUE(drive([&] { return requestsSince(first, QStringLiteral("/svc/user-lang")) == 1; }, 0ms));
  // Taken once the first Japanese mail has gone out, so that one is left out of the counts below.
  const qsizetype second = service.requestLog().size();
  languages->choose(static_cast<int>(l10n::QvLang::en));
  // The accounts are told in saved order, so when the last one has English, the round has come to
  // its end.
  ASSERT_TRUE(drive([&] { return service.state().mailLang(saved.last().email) == QStringLiteral("en"); }, 0ms));
  test_support::drainEvents();
  // Had the earlier round gone on, its mails for bob and cyd would be in here too, making 5
  // instead of 3.
  EXPECT_EQ(requestsSince(second, QStringLiteral("/svc/user-lang")), 3);
  QStringList order;
  for (qsizetype i = second; i < service.requestLog().size(); ++i) {
    const auto& r = service.requestLog()[i];
    if (r.path == u"/svc/user-lang") order << QString::fromUtf8(r.header("token"));
  }
  EXPECT_EQ(order, (QStringList{saved[0].token, saved[1].token, saved[2].token}));
  // The first account did get the Japanese mail. It must still end with English, so the later
  // choice also has to win where the earlier one had already been sent.
  for (const Session& s : saved) EXPECT_EQ(service.state().mailLang(s.email), QStringLiteral("en")) << s.email.toStdString();
  // Leaving the page leaves the mails of its last choice running.
  const qsizetype third = service.requestLog().size();
  languages->choose(static_cast<int>(l10n::QvLang::zhHant));
  // Replaces the page straight after the choice, before any event has run. The mails belong to the
  // fixture's scope and not to the page, so all three still go out.
  stack->replaceAll(new QWidget, {QStringLiteral("/other")});
  ASSERT_TRUE(drive([&] { return requestsSince(third, QStringLiteral("/svc/user-lang")) == 3; }, 0ms));
  EXPECT_EQ(service.state().mailLang(saved.last().email), QStringLiteral("zhHant"));
}

TEST_F(SettingsE2E, ThemeAndScaleApplyAtOnceAndAreStored) {
  test_support::FakePicker panel;
  auto* looks = new AppearancePage(panel);
  stack->replaceAll(looks, {QStringLiteral("/looks")});
  window->show();
  test_support::drainEvents();
  DeskScalePicker* picker = looks->scalePicker();
  ASSERT_TRUE(picker);
  QStringList labels;
  for (SettingsRadioRow* row : picker->rows()) labels << row->options().title;
  EXPECT_EQ(labels, (QStringList{QStringLiteral("100%"), QStringLiteral("105%（默认）"), QStringLiteral("110%"),
                                 QStringLiteral("120%"), QStringLiteral("130%")}));
  ZkRow* known = looks->findChild<ZkRow*>(QStringLiteral("theme:dark"));
  ASSERT_TRUE(known);
  // Measured at scale 1.0, which SetUp has set, so the expected height can be found by multiplying
  // by the new scale.
  const int before = known->sizeHint().height();
  picker->findChild<ZkRow*>(QStringLiteral("scale:1.2"))->options().onTap();
  // The tolerance of one pixel leaves room for rounding: a row of 52 should become 62.4, and 62
  // passes.
  EXPECT_NEAR(known->sizeHint().height(), before * 1.2, 1.0);
  EXPECT_EQ(LocalStore::readDeskScale(), 1.2);
  // Index 3 is the 120% row in the list of labels above. The size is checked first, so the index
  // cannot run past the end of a list caught in the middle of a rebuild.
  ASSERT_TRUE(drive([&] { return picker->rows().size() == 5 && picker->rows()[3]->on(); }, 0ms));
  // A scale that is none of the steps chooses no row.
  app_theme::appDeskScale().set(1.15);
  // 1.15 lies between the 110% and 120% steps. The size check is needed here as well: none_of is
  // true for an empty list, so a picker without rows would pass.
  ASSERT_TRUE(drive([&] {
    const QList<SettingsRadioRow*> rows = picker->rows();
    return rows.size() == 5 && std::none_of(rows.cbegin(), rows.cend(), [](SettingsRadioRow* r) { return r->on(); });
  }, 0ms));
  // The theme: Down from light moves to dark and chooses it.
  ZkRow* light = looks->findChild<ZkRow*>(QStringLiteral("theme:light"));
  light->setFocus();
  // Moving with the arrow key also chooses, as in a group of radio buttons; no Enter is needed.
  // The running mode and the stored one are checked separately, since the change has to reach
  // both.
  QTest::keyClick(light, Qt::Key_Down);
  EXPECT_EQ(app_theme::appThemeMode().value(), QvThemeMode::dark);
  EXPECT_EQ(LocalStore::readTheme(), LocalStore::ThemeMode::dark);
  // The wallpaper page goes on the stack holding the page, and its Escape
  // comes back to it.
  ZkRow* wallpaper = looks->findChild<ZkRow*>(QStringLiteral("wallpaper"));
  ASSERT_TRUE(wallpaper);
  wallpaper->options().onTap();
  test_support::drainEvents();
  ASSERT_NE(dynamic_cast<ChatWallpaperPage*>(stack->top()), nullptr);
  QTest::keyClick(stack->top(), Qt::Key_Escape);
  test_support::drainEvents();
  // The very same object is on top again: the page stayed on the stack beneath the wallpaper
  // instead of being built anew.
  EXPECT_EQ(stack->top(), looks);
}

TEST_F(SettingsE2E, SectionsBesideTheListAndOverItInOnePane) {
  const Session a = account(QStringLiteral("amy"));
  QList<Session> homes;
  // Set before the home is opened, so no opened home goes unnoticed. It writes to a local list,
  // which the test keeps to its end.
  fakeWindow->onOpenHome = [&](Session s, QString, bool) { homes << s; };
  open(a);
  // Two panes: the security section beside the list; a changed address
  // opens a home for it.
  tab()->row(QStringLiteral("security"))->options().onTap();
  AccountSecurityPage* security = shown<AccountSecurityPage>();
  ASSERT_TRUE(security);
  EXPECT_EQ(page->state()->ui().routes.settingsSection(), QStringLiteral("security"));
  // Ends the page with a result as a completed change of address would, without filling in its
  // forms.
  security->finish(QStringLiteral("amy2@example.com"));
  ASSERT_TRUE(drive([&] { return !homes.isEmpty(); }, 0ms));
  EXPECT_EQ(homes[0].email, QStringLiteral("amy2@example.com"));
  EXPECT_EQ(homes[0].userID, a.userID);
  EXPECT_FALSE(page->state()->ui().routes.settingsSection());

  // One pane: the version page on the home's right stack over the list,
  // nothing over the window; its arrow closes it.
  window->resize(420, 760);
  // The stack does not follow the window, and the home decides between one and two panes by its
  // own width, so both have to shrink.
  stack->setGeometry(window->rect());
  ASSERT_TRUE(drive([&] { return !page->twoPanes(); }, 0ms));
  test_support::drainEvents();
  tab()->row(QStringLiteral("version"))->options().onTap();
  auto* version = shown<VersionPage>();
  ASSERT_TRUE(version);
  // The home is still the top page, so the version page lies inside it and not above it on the
  // window's stack.
  EXPECT_EQ(stack->top(), page);
  EXPECT_EQ(page->state()->ui().routes.settingsSection(), QStringLiteral("version"));
  // Becomes null when the page is deleted, so the last wait can ask for both: an empty route and a
  // page really gone, not just hidden.
  QPointer<VersionPage> gone(version);
  auto* bar = version->findChild<ZkAppBar*>(QStringLiteral("bar"));
  ASSERT_TRUE(bar && bar->backButton());
  bar->backButton()->click();
  ASSERT_TRUE(drive([&] { return !page->state()->ui().routes.settingsSection() && !gone; }, 0ms));
}

// A red picture picked for the profile's avatar, on the crop page that
// comes next, ready to save.
CropPage* pickAvatar(test_support::FakePicker& picker, QWidget* window, EditProfilePage* profile,
                     const std::function<bool(std::function<bool()>)>& drive) {
  // The lambda captures nothing, so its coroutine does not depend on any closure staying alive.
  // The picture is made in memory and handed over as PNG bytes, without a file on disk.
  picker.one = [](QString) -> QCoro::Task<std::optional<PickedFile>> {
    QImage picture(96, 64, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer out(&png);
    // QImage can write to a buffer just when it is open for writing, and the format has to be
    // named because there is no file name to tell it from.
    out.open(QIODevice::WriteOnly);
    picture.save(&out, "PNG");
    co_return PickedFile{QStringLiteral("me.png"), QStringLiteral("image/png"), png};
  };
  QWidget* target = profile->findChild<QWidget*>(QStringLiteral("imagePick"));
  // The null is left for the caller to assert, since a helper that returns a value cannot use
  // ASSERT itself.
  if (!target) return nullptr;
  QTest::mouseClick(target, Qt::LeftButton);
  CropPage* crop = nullptr;
  drive([&] {
    crop = window->findChild<CropPage*>();
    // The page being there is not enough: its action is enabled later, and a save before that
    // would have no picture ready.
    return crop && crop->actionEnabled();
  });
  return crop;
}

TEST_F(SettingsE2E, AnAvatarPickedOnTheOwnProfileIsCutOnTheCropPageUploadedAndHoldsEscapeMeanwhile) {
  const Session a = account(QStringLiteral("amy"));
  open(a);
  page->state()->families().settings().openSettings(QStringLiteral("profile"));
  EditProfilePage* profile = shown<EditProfilePage>();
  ASSERT_TRUE(profile);
  CropPage* crop = pickAvatar(files, window.get(), profile, [this](std::function<bool()> done) { return drive(done); });
  ASSERT_TRUE(crop);
  // The upload held: Escape is taken but the section stays until the write
  // is done, and the next Escape closes it.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/object/initiate_form_data"); };
  // The task is kept in a local so that it lasts as long as the test. It cannot finish yet,
  // because the first request of the upload is held.
  auto saving = crop->save();
  ASSERT_TRUE(drive([&] { return http.count(QStringLiteral("/object/initiate_form_data")) == 1; }));
  ASSERT_TRUE(profile->busy());
  // True means the key was handled, so nothing else should act on it. The section staying open is
  // checked separately, since a handled Escape normally closes it.
  EXPECT_TRUE(page->state()->families().escaping().escape());
  test_support::drainEvents();
  EXPECT_EQ(page->state()->ui().routes.settingsSection(), QStringLiteral("profile"));
  EXPECT_EQ(shown<EditProfilePage>(), profile);
  // The hold is lifted before the held request is passed on, so a further request on this path
  // would not get stuck.
  http.hold = {};
  http.pass(http.last(QStringLiteral("/object/initiate_form_data")));
  ASSERT_TRUE(drive([&] { return profile->faceURL().startsWith(u"http") && !profile->busy(); }));
  // Reads the profile back from the service, so the new picture is shown to be stored there and
  // not just set on the page.
  EXPECT_EQ(runTask(SocialApi(netLine, a).myself()).faceURL, profile->faceURL());
  EXPECT_TRUE(page->state()->families().escaping().escape());
  ASSERT_TRUE(drive([&] { return !page->state()->ui().routes.settingsSection(); }, 0ms));
}

// One pane: the profile over the list holds the system's back while its
// upload runs, and the same back closes it once the write is done.
TEST_F(SettingsE2E, TheProfileOverTheListHoldsBackWhileUploadingAndLeavesAfter) {
  // Narrowed before the home opens, so it is in one pane from the start and does not switch while
  // the profile is shown.
  window->resize(420, 760);
  stack->setGeometry(window->rect());
  const Session a = account(QStringLiteral("amy"));
  open(a);
  ASSERT_TRUE(drive([&] { return !page->twoPanes(); }, 0ms));
  page->state()->families().settings().openSettings(QStringLiteral("profile"));
  // Guarded pointers, because both pages can be deleted while events run; the checks below test
  // them before reading through them.
  QPointer<EditProfilePage> profile = shown<EditProfilePage>();
  ASSERT_TRUE(profile);
  EXPECT_EQ(stack->top(), page);
  QPointer<CropPage> crop = pickAvatar(files, window.get(), profile, [this](std::function<bool()> done) { return drive(done); });
  ASSERT_TRUE(crop);
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/object/initiate_form_data"); };
  auto saving = crop->save();
  ASSERT_TRUE(drive([&] { return http.count(QStringLiteral("/object/initiate_form_data")) == 1; }));
  ASSERT_TRUE(drive([&] { return !crop; }, 0ms)) << "the crop page has gone";
  // The upload goes on after the crop page has closed, so it is the profile that stays busy and
  // has to hold back the leaving.
  ASSERT_TRUE(profile->busy());
  EXPECT_TRUE(page->back()) << "the back is taken";
  test_support::drainEvents();
  EXPECT_EQ(page->state()->ui().routes.settingsSection(), QStringLiteral("profile"));
  EXPECT_TRUE(profile && profile->isVisible());
  http.hold = {};
  http.pass(http.last(QStringLiteral("/object/initiate_form_data")));
  ASSERT_TRUE(drive([&] { return profile && profile->faceURL().startsWith(u"http") && !profile->busy(); }));
  // The same call as before now closes the section; what changed in between is that the write has
  // ended.
  EXPECT_TRUE(page->back());
  ASSERT_TRUE(drive([&] { return !page->state()->ui().routes.settingsSection(); }, 0ms));
}

TEST_F(SettingsE2E, TheAccountSectionsOpenBesideTheListOrPushedAndReloadAfter) {
  const Session a = account(QStringLiteral("amy"));
  open(a);
  // The devices section does not open without this device's ID, so its tap below would do nothing
  // if it came earlier.
  ASSERT_TRUE(drive([&] { return page->state()->profile().deviceId().has_value(); }, 0ms));
  // Two panes: each section beside the list, the one before giving way.
  // The profile opens from the card at the top, the others from rows.
  page->state()->families().settings().openSettings(QStringLiteral("profile"));
  ASSERT_TRUE(shown<EditProfilePage>());
  EXPECT_EQ(page->state()->ui().routes.settingsSection(), QStringLiteral("profile"));
  tab()->row(QStringLiteral("devices"))->options().onTap();
  DevicesPage* devices = shown<DevicesPage>();
  ASSERT_TRUE(devices);
  EXPECT_EQ(page->state()->ui().routes.settingsSection(), QStringLiteral("devices"));
  // The page is shown before its list has arrived, so an empty list means something just once
  // loading is over.
  ASSERT_TRUE(drive([&] { return !devices->loading(); }, 0ms));
  EXPECT_FALSE(devices->devices().isEmpty());
  tab()->row(QStringLiteral("privacy"))->options().onTap();
  PrivacyPage* privacy = shown<PrivacyPage>();
  ASSERT_TRUE(privacy);
  // Closed by its arrow: the home reloads and syncs its friends.
  qsizetype mark = service.requestLog().size();
  privacy->bar()->backButton()->click();
  ASSERT_TRUE(drive([&] { return !page->state()->ui().routes.settingsSection(); }, 0ms));
  // The friend list request is the mark of the friend sync, which belongs to privacy; more than
  // one is allowed, since the reload may ask for it as well.
  ASSERT_TRUE(drive([&] { return requestsSince(mark, QStringLiteral("/api/friend/get_friend_list")) > 0; }));

  // One pane: over the list on the home's right stack, and reloaded after.
  window->resize(420, 760);
  stack->setGeometry(window->rect());
  ASSERT_TRUE(drive([&] { return !page->twoPanes(); }, 0ms));
  test_support::drainEvents();
  for (const char* section : {"profile", "devices", "privacy"}) {
    // Names the section in any failure message, as the checks are the same in all three rounds.
    SCOPED_TRACE(section);
    page->state()->families().settings().openSettings(QString::fromUtf8(section));
    AccountPage* over = shown<AccountPage>();
    ASSERT_TRUE(over);
    EXPECT_EQ(stack->top(), page);
    EXPECT_EQ(page->state()->ui().routes.settingsSection(), QString::fromUtf8(section));
    // Taken again in each round and before the page is closed, so requests from an earlier section
    // cannot count for this one.
    mark = service.requestLog().size();
    over->bar()->backButton()->click();
    ASSERT_TRUE(drive([&] { return !page->state()->ui().routes.settingsSection(); }, 0ms));
    // Asking for user details is the sign of a reload that all three sections share, so one check
    // serves the whole loop.
    ASSERT_TRUE(drive([&] { return requestsSince(mark, QStringLiteral("/api/user/get_users_info")) > 0; }));
  }
}

// The list of settings and the open page side by side, both in the
// appearance asked and both drawn.
template <typename Page>
void expectShowsIn(QWidget* window, QWidget* list, const QImage& shot, bool dark) {
  Page* shown = window->findChild<Page*>();
  // ASSERT leaves this helper but not the test that called it, so the next picture is still taken
  // when one fails.
  ASSERT_TRUE(shown && shown->isVisible() && list && list->isVisible());
  for (QWidget* part : {static_cast<QWidget*>(shown), list}) {
    const QRect where = picture_probes::rectIn(window, part);
    ASSERT_GT(where.width(), 100);
    // The most frequent colour in a part is its background, which must be dark or light as asked
    // for in both the page and the list.
    EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(shot, where)), dark);
    // Counts pixels close to the text colour, white on dark and black on light. A part with the
    // right background but nothing drawn on it fails here.
    EXPECT_GT(picture_probes::countNear(shot, where, dark ? QColor(Qt::white) : QColor(Qt::black), 90), 100);
  }
  // QRect::right is left + width - 1, so a list at 0 with a width of 300 ends at 299 and a page
  // starting at 300 passes. An overlap would not.
  EXPECT_LE(picture_probes::rectIn(window, list).right(), picture_probes::rectIn(window, shown).left());
}

TEST_F(SettingsE2E, Pictures) {
  const QString dir = QStringLiteral(PAVLOR_PICTURES);
  QDir().mkpath(dir);
  const Session a = account(QStringLiteral("amy"));
  ASSERT_FALSE(runTask(LocalStore::saveAccount(SavedAccount{a.email, QStringLiteral("secret1"), a.userID, QStringLiteral("amy"), QString(), 0})));
  // A second account with 120 unread, more than the 99 a badge spells out in digits. Both are
  // saved before the home opens, so that the tab has them to show.
  ASSERT_FALSE(runTask(LocalStore::saveAccount(SavedAccount{QStringLiteral("bo@example.com"), QStringLiteral("x"), QStringLiteral("42"), QStringLiteral("Bo"), QString(), 120})));
  open(a);
  page->state()->update([&] {
    page->state()->profile().setMyNick(QStringLiteral("Amy"));
    page->state()->profile().setMyBio(QStringLiteral("在路上，也在想下一站。"));
  });
  tab()->row(QStringLiteral("appearance"))->options().onTap();
  ASSERT_TRUE(shown<AppearancePage>());
  ASSERT_TRUE(drive([&] { return !page->layout()->rightPane()->animating(); }, 0ms));
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    app_theme::rebuildThemes();
    // Drained twice, so that work queued during the first round, such as a repaint after the theme
    // change, is also done before the window is grabbed.
    test_support::drainEvents();
    test_support::drainEvents();
    const QImage shot = window->grab().toImage();
    EXPECT_TRUE(shot.save(dir + (dark ? QStringLiteral("/settings_appearance_dark.png")
                                      : QStringLiteral("/settings_appearance_light.png"))));
    expectShowsIn<AppearancePage>(window.get(), tab(), shot, dark);
  }
  tab()->row(QStringLiteral("notifications"))->options().onTap();
  ASSERT_TRUE(shown<NotificationsPage>());
  // The pane's change eases in: the picture is of where it ends.
  ASSERT_TRUE(drive([&] { return !page->layout()->rightPane()->animating(); }, 0ms));
  // The loop above ended in dark, so the first round here also tests the way back to light with a
  // page already open.
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    app_theme::rebuildThemes();
    test_support::drainEvents();
    test_support::drainEvents();
    const QImage shot = window->grab().toImage();
    EXPECT_TRUE(shot.save(dir + (dark ? QStringLiteral("/settings_notifications_dark.png")
                                      : QStringLiteral("/settings_notifications_light.png"))));
    expectShowsIn<NotificationsPage>(window.get(), tab(), shot, dark);
  }
}


}  // namespace

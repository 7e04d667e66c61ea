// The cover rail: its coalesced notifications, the home it is bound to,
// its record of the root navigator's routes, the home's answers to it, and
// its views in a frame that is told of a wide right inset, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include "channels/announce.h"
#include "core/im_records.h"
#include "home/views/cover_rail.h"
#include "fake_navigation.h"
#include "account_fakes.h"
#include "home/ports/escaping.h"
#include "home_fixture.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "media/voice_playback.h"
#include "root/pavlor_app.h"
#include "core/saved_accounts.h"
#include "home/session/home_families.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

using home_fixture::HomeTest;
using home_fixture::NotedOpening;
using home_fixture::text;

namespace {

// Counts how often the rail announces a change while act runs. Notifications are queued rather
// than sent inside refresh(), so the count is complete only once the event loop has been drained.
int countChanges(QvRail& rail, const std::function<void()>& act) {
  int heard = 0;
  QObject::connect(&rail, &QvRail::changed, &rail, [&heard] { ++heard; });
  act();
  test_support::drainEvents();
  // The lambda writes to a local, and the rail outlives this call, so the connection has to go
  // before the return. A null slot drops every connection from changed whose receiver is the rail
  // itself.
  QObject::disconnect(&rail, &QvRail::changed, &rail, nullptr);
  return heard;
}

// ------------------------------------------------------------ state

TEST(QvRailState, ManyRefreshesInOneTurnNotifyOnce) {
  QvRail rail;
  EXPECT_EQ(countChanges(rail, [&] {
              // Ten calls with no event loop turn between them have to merge: 10 refreshes, 1
              // notification.
              for (int i = 0; i < 10; ++i) rail.refresh();
            }),
            1);
  // The next turn's refresh is heard again.
  EXPECT_EQ(countChanges(rail, [&] { rail.refresh(); }), 1);
}

TEST(QvRailState, RoutesFollowTheNavigator) {
  QWidget window;
  auto* stack = new PageStack(&window);
  stack->setRoot(true);
  auto* before = new QWidget;
  // Done before setNavigator on purpose: the rail learns routes from the stack's notices and does
  // not read back what was there already.
  stack->replaceAll(before, {QStringLiteral("/start")});
  // Declared after the window, so it is destroyed first, while the stack it watches still exists.
  QvRail rail;
  rail.setNavigator(stack);
  // A route pushed before the rail watched was never seen.
  EXPECT_FALSE(rail.pageAbove(stack->routeOf(before)));

  auto* home = new QWidget;
  stack->replaceAll(home, {QStringLiteral("/home")});
  // Kept for the whole test as the fixed bottom route; the checks for a page above and the last
  // check after toRoot compare against it.
  const PageRouteRef homeRoute = stack->routeOf(home);
  ASSERT_EQ(rail.routes().size(), 1);

  // Only a dialog above: not a page.
  auto* dialog = new QWidget(&window);
  stack->addOverlay(dialog);
  EXPECT_FALSE(rail.pageAbove(homeRoute));
  // The overlay leaves the stack before the widget is deleted, so the stack is not left holding a
  // dead dialog.
  stack->dropOverlay(dialog);
  delete dialog;

  auto* page = new QWidget;
  stack->show(page, {QStringLiteral("/page")});
  // The record is now home, page: home has a page above it, while the topmost route has none.
  EXPECT_TRUE(rail.pageAbove(homeRoute));
  EXPECT_FALSE(rail.pageAbove(stack->routeOf(page)));

  // A replaced route takes the old one's place; one the rail never saw
  // is appended.
  auto* other = new QWidget;
  // The list keeps its length of 2 and index 1 changes from page to other, so a replacement is not
  // a removal followed by a push at some other place.
  stack->replace(page, other, {QStringLiteral("/other")});
  ASSERT_EQ(rail.routes().size(), 2);
  EXPECT_EQ(rail.routes().at(1)->page(), other);
  // Never put on the stack, so the rail has no entry to swap for it and the new route has to go to
  // the end.
  QWidget stranger;
  auto* appended = new QWidget;
  stack->replace(&stranger, appended, {QStringLiteral("/appended")});
  ASSERT_EQ(rail.routes().size(), 3);
  EXPECT_EQ(rail.routes().last()->page(), appended);

  // Pops and removals drop them; toRoot leaves the first.
  EXPECT_TRUE(rail.canGoBack());
  // From home, other, appended the pop takes appended, leaving 2; toRoot then takes other, leaving
  // home alone and nothing to go back to.
  stack->pop();
  EXPECT_EQ(rail.routes().size(), 2);
  rail.toRoot();
  EXPECT_EQ(rail.routes().size(), 1);
  EXPECT_EQ(rail.routes().first(), homeRoute);
  EXPECT_FALSE(rail.canGoBack());
  test_support::drainEvents();
}

// ------------------------------------------------------------ home side

class CoverRailHome : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // The tests compare Chinese titles, so the language is fixed here instead of being taken from
    // the machine.
    l10n::qvApplyLang(l10n::QvLang::zh);
  }
  void TearDown() override {
    // The language is set through a free function and would outlast this fixture, so the choice is
    // cleared before the base tears down.
    l10n::qvApplyLang(std::nullopt);
    HomeTest::TearDown();
  }
  // The session belongs to "me", so a thread with the id "me" is the account's chat with itself.
  // The fakes are moved in, so each home gets its own set.
  std::unique_ptr<HomePageState> hub(FamilyFakes fakes = {}) {
    HomeEnvironment env = environmentWith(std::move(fakes));
    return std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                           std::move(env));
  }
  // Puts a one-to-one or group thread into the home's store. A time of 0 leaves it without
  // messages and so without activity. The reference points into the store; callers finish changing
  // one thread before they add the next.
  static Thread& add(HomePageState& h, const QString& id, qint64 time, int unread = 0, bool group = false) {
    Thread& t = h.threads().insert(thread_order::key(id, group), Thread(id, group, id));
    if (time > 0) t.messages << text(QStringLiteral("m-") + id, id, QStringLiteral("me"), time, 1);
    t.unread = unread;
    return t;
  }
};

// Covers an account change in which the new home is built before the old one is destroyed. Both
// homes name the same rail in their environment, and the rail is declared first so that it
// outlives them.
TEST_F(CoverRailHome, ANewHomeStaysBoundWhenTheOldOneGoes) {
  QvRail rail;
  HomeEnvironment env = environment();
  env.neighbours.rail = &rail;
  auto old = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("a")), QString(), false, env);
  EXPECT_EQ(rail.home(), old.get());
  auto next = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("b")), QString(), false, env);
  // The leaving home may unbind the rail only if it is still the one bound; clearing it regardless
  // would leave the rail without a home while next is alive.
  old.reset();
  EXPECT_EQ(rail.home(), next.get());
  next.reset();
  EXPECT_EQ(rail.home(), nullptr);
}

// Eight plain chats compete with special ones for six places. The ones to be left out get times
// that would put them on top if their filter failed, save for the one with no activity at all.
TEST_F(CoverRailHome, RecentsAreTheSixNewestShownChats) {
  auto h = hub();
  // The time and the unread count both follow the number: p8 has time 8000 and 8 unread.
  for (int i = 1; i <= 8; ++i) add(*h, QStringLiteral("p%1").arg(i), 1000 * i, i);
  add(*h, QStringLiteral("hidden"), 99'000).hidden = true;
  add(*h, QStringLiteral("quiet"), 0);  // no message, no activity
  add(*h, QStringLiteral("ch-0123456789ab"), 98'000);  // a channel not joined
  Thread& based = add(*h, QStringLiteral("based"), 0);
  based.baseTime = 7'500;  // no shown message, but an activity time
  Thread& saved = add(*h, QStringLiteral("me"), 97'000);
  Thread& gone = add(*h, QStringLiteral("gone"), 96'000);
  // The spaces around the title are deliberate: the rail has to show it trimmed.
  gone.title = QStringLiteral("  该账号已注销 ");
  (void)saved;
  // The chat page is pushed and its key made active, so exactly one of the recents should be
  // marked open.
  h->ui().routes.pushChat();
  h->ui().activeKey = QStringLiteral("u:gone");

  const QList<QvRailChat> recents = h->families().rail().railRecents();
  QStringList keys;
  for (const QvRailChat& c : recents) keys << c.key;
  // By time: me 97000, gone 96000, p8 8000, based 7500, p7 7000, p6 6000. The base time places
  // based between p8 and p7, and p5 at 5000 is the seventh and falls off.
  EXPECT_EQ(keys, (QStringList{"u:me", "u:gone", "u:p8", "u:based", "u:p7", "u:p6"}));
  // The chat with oneself is shown under the saved-items title with a folder icon, not under its
  // id.
  EXPECT_EQ(recents[0].title, QStringLiteral("收藏夹"));
  EXPECT_EQ(recents[0].icon, QStringLiteral("folder"));
  EXPECT_EQ(recents[1].title, QStringLiteral("该账号已注销"));
  EXPECT_TRUE(recents[1].open);
  EXPECT_FALSE(recents[2].open);
  EXPECT_EQ(recents[2].unread, 8);
}

// The announcements open as such where there is a channel client, else as
// the chat they are.
TEST_F(CoverRailHome, TheAnnouncementThreadReadsAndOpensAsSuch) {
  // Both cases run the same steps with a fresh home and a fresh log, so nothing opened in the
  // first pass can satisfy the second.
  for (const bool channels : {true, false}) {
    QStringList opened;
    FamilyFakes fakes;
    fakes.opening = NotedOpening::maker([&](const QString& key, bool) { opened << key; });
    HomeEnvironment env = environmentWith(std::move(fakes));
    auto h = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                             std::move(env));
    auto& fake = dynamic_cast<home_fixture::FakeChannels&>(h->channelApi());
    // Set after the home is built, so the rail has to ask for the channel client when the chat is
    // opened, not remember an earlier answer.
    fake.present = channels;
    fake.onOpenAnnounce = [&] { opened << QStringLiteral("announcements"); };
    add(*h, im_records::kAnnounceID, 5000);
    const QList<QvRailChat> recents = h->families().rail().railRecents();
    ASSERT_EQ(recents.size(), 1);
    EXPECT_EQ(recents[0].title, QStringLiteral("官方公告"));
    EXPECT_EQ(recents[0].icon, QStringLiteral("campaign"));
    h->families().rail().railOpenChat(recents[0].key);
    // One entry either way: the announcements page must not open together with the plain chat. The
    // streamed flag tells which pass failed.
    EXPECT_EQ(opened, QStringList{channels ? QStringLiteral("announcements") : recents[0].key}) << channels;
  }
}

// Distinct counts make each total show which chats went in: 3 + 5 = 8, with the muted 7 and the
// hidden 11 left out.
TEST_F(CoverRailHome, ChatsUnreadLeavesOutMutedHiddenAndTheCoveringChat) {
  auto h = hub();
  add(*h, QStringLiteral("a"), 1000, 3);
  add(*h, QStringLiteral("b"), 1000, 5);
  add(*h, QStringLiteral("muted"), 1000, 7).muted = true;
  add(*h, QStringLiteral("hidden"), 1000, 11).hidden = true;
  EXPECT_EQ(h->families().rail().railChatsUnread(), 8);
  h->ui().activeKey = QStringLiteral("u:b");
  // Open beside the list, it still counts; covering the list, it does not.
  EXPECT_EQ(h->families().rail().railChatsUnread(), 8);
  h->ui().routes.pushChat();
  // With b covering the list its 5 are taken as being read: 8 - 5 = 3.
  EXPECT_EQ(h->families().rail().railChatsUnread(), 3);
}

TEST_F(CoverRailHome, OpeningAChatGoesToTheRootFirst) {
  int roots = 0;
  QStringList opened;
  fakeWindow->onToRoot = [&] { ++roots; };
  FamilyFakes fakes;
  fakes.opening = NotedOpening::maker([&](const QString& key, bool keepTab) {
    // The suffix makes the second argument visible in the log, so the plain "u:a" expected below
    // also proves that keepTab was false.
    opened << key + (keepTab ? QStringLiteral("+keep") : QString());
  });
  auto h = hub(std::move(fakes));
  add(*h, QStringLiteral("a"), 1000);
  // Tab, groups layer, side page and return target are all moved off their defaults, so that a
  // route changed by the rail would show in the checks at the end.
  h->ui().routes.setTab(1);
  h->ui().routes.openGroupsLayer(false);
  h->ui().routes.openSide(QStringLiteral("groups"));
  h->ui().routes.setReturnTo(QStringLiteral("groups"));

  // An unknown key only returns to the first route.
  h->families().rail().railOpenChat(QStringLiteral("u:nobody"));
  EXPECT_EQ(roots, 1);
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(fakeWindow->count(QStringLiteral("showList.keepChat")), 0);

  // A known one asks the window for the list first; the rail itself
  // changes no route.
  h->families().rail().railOpenChat(QStringLiteral("u:a"));
  // The counter runs on from the unknown key: one return to the root for each call, 2 in all,
  // while only the known key reached the opener.
  EXPECT_EQ(roots, 2);
  EXPECT_EQ(opened, QStringList{QStringLiteral("u:a")});
  EXPECT_EQ(fakeWindow->count(QStringLiteral("showList.keepChat")), 1);
  EXPECT_EQ(h->ui().routes.tab(), 1);
  EXPECT_TRUE(h->ui().routes.groupsLayer());
  EXPECT_TRUE(h->ui().routes.sidePage());
}

// The rail's buttons ask the window and change no route themselves; the
// home page's steps are the navigation tests'.
TEST_F(CoverRailHome, ItsButtonsAskTheWindowAndOnlyReadTheRoutes) {
  QStringList heard;
  FamilyFakes fakes;
  fakeWindow->onToRoot = [&] { heard << QStringLiteral("root"); };
  // The moments page is opened through the glue, so its hook writes to the same log as the
  // window's returns to the root and their order can be compared.
  fakes.glue = home_fixture::standIn<home_fixture::FakeGlue>(
      [&](home_fixture::FakeGlue& g) { g.whenOpenMoments = [&] { heard << QStringLiteral("moments"); }; });
  auto h = hub(std::move(fakes));
  EXPECT_FALSE(h->families().rail().railCanGoBack());
  h->ui().routes.openGroupsLayer(false);
  h->ui().routes.pushChat();
  h->ui().routes.setTab(2);
  EXPECT_TRUE(h->families().rail().railCanGoBack());
  h->families().rail().railBack();
  h->families().rail().railAllChats();
  h->families().rail().railMoments();
  // The root has to be reached before moments opens. The back and showList requests are not in
  // this log; the fake window counts them.
  EXPECT_EQ(heard, (QStringList{"root", "root", "moments"}));
  EXPECT_EQ(fakeWindow->count(QStringLiteral("back")), 1);
  EXPECT_EQ(fakeWindow->count(QStringLiteral("showList")), 1);
  // The fake window only notes requests, so the chat, the groups layer and the tab stay as set
  // unless the rail touched them.
  EXPECT_TRUE(h->ui().routes.chatShown());
  EXPECT_TRUE(h->ui().routes.groupsLayer());
  EXPECT_EQ(h->ui().routes.tab(), 2);
  EXPECT_EQ(h->families().rail().railMomentsUnread(), 0);
}

// ------------------------------------------------------------ views

QString shotDir() {
  // PAVLOR_SHOTS names the folder for the pictures; unset or empty, they go to pavlor_shots in the
  // temporary folder. The folder is created here because saving an image does not create it.
  const QString dir = QDir::tempPath() + QStringLiteral("/pavlor_shots");
  const QString wanted = qEnvironmentVariable("PAVLOR_SHOTS");
  QDir().mkpath(wanted.isEmpty() ? dir : wanted);
  return wanted.isEmpty() ? dir : wanted;
}

// A 420 × 900 window whose frame is told of a 44 px right inset, the
// root navigator inside it and the window's rail watching it.
class CoverRailViews : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
    // Fixed at 1 so that the pixel figures in the tests hold whatever scale was set before.
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    window->resize(420, 900);
    new QvThemeRoot(window.get());
    stack = new PageStack;
    stack->setRoot(true);
    // The rail has to watch before the first page is put in, or the sign-in route would be missing
    // from its record.
    railState.setNavigator(stack);
    stack->replaceAll(new QWidget, {QStringLiteral("/sign-in")});
    frame = new QvSafeFrame(stack, railState, window.get());
    // Stands in for the platform's insets, which an offscreen window does not have. Only the right
    // one is wide enough to call for the rail.
    frame->setSafeSource([] {
      QvSafeFrame::SafeArea area;
      area.right = 44;
      area.top = 20;
      area.bottom = 16;
      return area;
    });
    frame->setGeometry(window->rect());
    window->show();
    test_support::drainEvents();
  }
  void TearDown() override {
    // The home goes first, while the window and the rail it is attached to still exist. Theme and
    // language are shared by the process and are put back before the base tears down.
    home.reset();
    window.reset();
    test_support::drainEvents();
    app_theme::appThemeMode().set(QvThemeMode::light);
    app_theme::rebuildThemes();
    l10n::qvApplyLang(std::nullopt);
    HomeTest::TearDown();
  }

  CoverRail* rail() const { return frame->rail(); }

  // A home attached to the rail with `others` other saved accounts and
  // what its buttons were asked.
  void attachHome(int others) {
    FamilyFakes fakes;
    // The hooks run long after this function returns, so others is captured by value; this is
    // captured for the log, which lives as long as the fixture.
    fakes.accounts = home_fixture::standIn<home_fixture::FakeAccounts>([this, others](home_fixture::FakeAccounts& f) {
      f.whenRailAccounts = [others] {
        QList<RailAccount> out;
        for (int i = 0; i < others; ++i) {
          SavedAccount a;
          a.email = QStringLiteral("other%1@example.com").arg(i);
          a.nickname = QStringLiteral("Other %1").arg(i);
          out << RailAccount{a, 100};
        }
        return out;
      };
      f.whenRailSwitchAccount = [this](const SavedAccount& a) { heard << QStringLiteral("switch:") + a.email; };
    });
    fakes.rail = home_fixture::standIn<home_fixture::FakeRailSource>([this](home_fixture::FakeRailSource& r) {
      // One past the largest count shown in full, so the badge has to read "99+".
      r.whenChatsUnread = [] { return 100; };
      r.whenAllChats = [this] { heard << QStringLiteral("all"); };
    });
    home = make(QStringLiteral("me"), std::move(fakes));
    railState.attach(home.get());
    // The rail's change notice is queued; without this drain the quick buttons would still be
    // those of a rail without a home.
    test_support::drainEvents();
  }

  static void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    test_support::drainEvents();
  }

  void shoot(const QString& name) {
    // Menus ease in; the picture waits until they stand.
    QTest::qWait(400);
    test_support::drainEvents();
    window->grab().save(shotDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
  }

  // The window's rail, outliving the frame that shows it.
  QvRail railState;
  // Declared after railState, so it is destroyed before the rail that its frame refers to.
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  QvSafeFrame* frame = nullptr;
  std::unique_ptr<HomePageState> home;
  QStringList heard;
};

TEST_F(CoverRailViews, OnTheSignInPageOnlyBackShowsAndFollowsTheStack) {
  ASSERT_NE(rail(), nullptr);
  EXPECT_GE(frame->chrome().rail, 52);
  // The rail takes its width from the page instead of lying over it: at 52 or more, the stack gets
  // at most 368 of the 420.
  EXPECT_EQ(stack->width(), 420 - int(frame->chrome().rail));
  // Quick buttons come from an attached home, and none is attached here; back depends only on the
  // stack.
  EXPECT_TRUE(rail()->quickButtons().isEmpty());
  EXPECT_FALSE(rail()->backButton()->enabledToTap());
  // Disabled: no press feedback, no focus.
  QTest::mousePress(rail()->backButton(), Qt::LeftButton, Qt::NoModifier, QPoint(22, 22));
  EXPECT_FALSE(rail()->backButton()->isPressed());
  QTest::mouseRelease(rail()->backButton(), Qt::LeftButton, Qt::NoModifier, QPoint(22, 22));
  shoot(QStringLiteral("rail_sign_in_light"));

  stack->show(new QWidget, {QStringLiteral("/reset")});
  test_support::drainEvents();
  GlassCircle* back = rail()->backButton();
  ASSERT_TRUE(back->enabledToTap());
  QTest::mousePress(back, Qt::LeftButton, Qt::NoModifier, QPoint(22, 22));
  EXPECT_TRUE(back->isPressed());
  QTest::mouseRelease(back, Qt::LeftButton, Qt::NoModifier, QPoint(22, 22));
  test_support::drainEvents();
  // The release completes the tap and pops /reset, so the sign-in page is alone again and back
  // turns itself off.
  EXPECT_EQ(stack->pageCount(), 1);
  EXPECT_FALSE(rail()->backButton()->enabledToTap());
}

TEST_F(CoverRailViews, OneOtherAccountSwitchesAtOnce) {
  attachHome(1);
  const QList<GlassCircle*> quick = rail()->quickButtons();
  ASSERT_EQ(quick.size(), 3);
  // With a single other account the button shows that account's face, since a tap can mean only
  // one thing.
  EXPECT_NE(quick[2]->findChild<QWidget*>(QStringLiteral("railSwitchFace")), nullptr);
  // The keyboard reaches it too.
  quick[2]->setFocus();
  QTest::keyClick(quick[2], Qt::Key_Space);
  test_support::drainEvents();
  EXPECT_EQ(heard, QStringList{QStringLiteral("switch:other0@example.com")});
  EXPECT_EQ(stack->pageCount(), 1);  // no menu in between
  shoot(QStringLiteral("rail_home_light"));
}

TEST_F(CoverRailViews, TwoOtherAccountsOpenTheMenu) {
  attachHome(2);
  const QList<GlassCircle*> quick = rail()->quickButtons();
  ASSERT_EQ(quick.size(), 3);
  // With two there is no single face to show, so the button opens a choice instead of switching.
  EXPECT_EQ(quick[2]->findChild<QWidget*>(QStringLiteral("railSwitchFace")), nullptr);
  click(quick[2]);
  auto* row = window->findChild<QWidget*>(QStringLiteral("railAccount:other1@example.com"));
  ASSERT_NE(row, nullptr);
  // Opening the menu must not switch by itself; only the tap on a row does.
  EXPECT_TRUE(heard.isEmpty());
  shoot(QStringLiteral("rail_accounts_menu_light"));
  click(row);
  EXPECT_EQ(heard, QStringList{QStringLiteral("switch:other1@example.com")});
}

TEST_F(CoverRailViews, ANewAccountsRecentMenuSaysSoAboveAllChats) {
  // The window already stands in the light theme from SetUp, so the themes are rebuilt after the
  // mode changes. TearDown sets light again.
  app_theme::appThemeMode().set(QvThemeMode::dark);
  app_theme::rebuildThemes();
  attachHome(0);
  const QList<GlassCircle*> quick = rail()->quickButtons();
  ASSERT_EQ(quick.size(), 2);  // no switch without other accounts
  // 100 unread read "99+".
  auto* pill = quick[1]->findChild<QvRailCount*>(QStringLiteral("railCount"));
  ASSERT_NE(pill, nullptr);
  EXPECT_EQ(QvRailCount::text(100), QStringLiteral("99+"));
  EXPECT_EQ(QvRailCount::text(99), QStringLiteral("99"));
  EXPECT_EQ(quick[0]->findChild<QvRailCount*>(QStringLiteral("railCount")), nullptr);

  click(quick[1]);
  QWidget* empty = window->findChild<QWidget*>(QStringLiteral("railEmpty"));
  QWidget* all = window->findChild<QWidget*>(QStringLiteral("railAllChats"));
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(all, nullptr);
  // Positions are taken in window coordinates because the two widgets need not share a parent; the
  // smaller y is the higher one.
  EXPECT_LT(empty->mapTo(window.get(), QPoint()).y(), all->mapTo(window.get(), QPoint()).y());
  shoot(QStringLiteral("rail_recents_menu_dark"));
  click(all);
  EXPECT_EQ(heard, QStringList{QStringLiteral("all")});
  // The menu closed (it eases out first).
  EXPECT_TRUE(test_support::spinUntil([&] { return !window->findChild<QWidget*>(QStringLiteral("railAllChats")); }));
}

}  // namespace

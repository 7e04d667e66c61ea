// Where notification targets and links lead, in A's home window against the
// local service: the host's "openThread" with a group link, the deep link
// of a user, the pending target of start-up, other saved accounts' stored
// threads, the later history pulls of a chat opened from an alert, and the
// link recognisers.
#include <gtest/gtest.h>

#include <QStringList>

#include "conversation/composer_field.h"
#include "core/json_read.h"
#include "core/local_store.h"
#include "fake_host.h"
#include "home/families/add_friend_flow.h"
#include "home/families/home_history.h"
#include "home/families/home_startup.h"
#include "home/families/home_accounts.h"
#include "home/families/home_open.h"
#include "home/families/home_side.h"
#include "home/pages/add_friend_page.h"
#include "home/ports/events.h"
#include "home/session/home_cache.h"
#include "home/pages/home_side_pages.h"
#include "home/ports/targets.h"
#include "home/session/profile_store.h"
#include "home_window_fixture.h"
#include "inbox_state.h"
#include "kit/l10n.h"
#include "kit/zk_text_field.h"
#include "run_task.h"
#include "social/invite_api.h"
#include "social/social_api.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/saved_accounts.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "home/session/home_ui_state.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;
using l10n::L;

// Start-up held until the fake clock has moved by 1 ms.
QCoro::Task<void> heldBoot(FakeClock* clock, std::function<QCoro::Task<void>()> boot) {
  co_await clock->sleep(1ms);
  // The callable is held by value in this coroutine's frame, so it is still there when the sleep
  // ends. The real boot begins only at this call; until then the home has its parts but has not
  // booted.
  auto booting = boot();
  co_await std::move(booting);
}

class HeldStartup : public HomeStartup {
 public:
  HeldStartup(HomePageState& hub, FakeClock& clock) : HomeStartup(hub), clock_(clock) {}
  // The qualified name calls the base's boot. An unqualified boot() inside the lambda would
  // dispatch back to this override and sleep again without end.
  QCoro::Task<void> boot() override { return heldBoot(&clock_, [this] { return HomeStartup::boot(); }); }

 private:
  FakeClock& clock_;
};

// The history pulls, counted.
class CountedPulls : public HomeHistory {
 public:
  CountedPulls(HomePageState& hub, int& pulls) : HomeHistory(hub), pulls_(pulls) {}
  QCoro::Task<void> pullHistory(bool quiet) override {
    // Counted when the pull is asked for, before the base's task is made, so a pull that later
    // fails or finds nothing still counts.
    ++pulls_;
    return HomeHistory::pullHistory(quiet);
  }

 private:
  int& pulls_;
};

// The accounts family, but a switch to another account is only noted
// ("email|key").
class NotedSwitch : public HomeAccounts {
 public:
  NotedSwitch(HomePageState& hub, QStringList& switched) : HomeAccounts(hub), switched_(switched) {}
  // The task finishes at once without touching the hub, so A's home stays up after a noted switch
  // and a test can go on sending it targets.
  QCoro::Task<void> switchAccount(SavedAccount account, QString openKey) override {
    switched_ << account.email + u'|' + openKey;
    co_return;
  }

 private:
  QStringList& switched_;
};

// The real opening of threads, with an ear a test may put on it.
class HeardOpening : public HomeOpen {
 public:
  using HomeOpen::HomeOpen;
  using HomeOpen::openThread;
  // The ear hears the key before the real opening runs, so an opening that changes nothing is
  // noted too. The using-declaration above keeps the base's other overloads callable, since this
  // override would otherwise hide them.
  void openThread(const QString& key, bool keepTab) override {
    if (heard) heard(key);
    HomeOpen::openThread(key, keepTab);
  }
  std::function<void(const QString& key)> heard;
};

// The real side pages, whose add-friend page a test may take over.
class HeldAddFriend : public HomeSide {
 public:
  using HomeSide::HomeSide;
  // A page taken over replaces the real one: with `held` set, the base is not called, so neither
  // the side page nor its lookup starts from here.
  void addFriend(const QString& id) override {
    if (held) return held(id);
    HomeSide::addFriend(id);
  }
  std::function<void(const QString& id)> held;
};

// The entries in `fakes` are factories that run when a home is built, so they must be in place
// before open() or make(). `opening` and `side` are plain pointers into parts the home owns: null
// until a home exists, gone with it, and pointed at the new parts when a test builds a second
// home.
class AlertTargets : public home_fixture::HomeWindowE2E {
 protected:
  void SetUp() override {
    HomeWindowE2E::SetUp();
    fakes.accounts = [this](HomePageState& hub) { return std::make_unique<NotedSwitch>(hub, switched); };
    moreEnvironment = [this](HomeEnvironment& env) {
      env.host = &host.events();
      env.media = host.media();
    };
  }
  AlertTargets() {
    fakes.opening = [this](HomePageState& hub) {
      // The plain pointer is taken before the unique_ptr is handed to the hub, which owns the
      // object from then on.
      auto made = std::make_unique<HeardOpening>(hub);
      opening = made.get();
      return made;
    };
    fakes.side = [this](HomePageState& hub) {
      auto made = std::make_unique<HeldAddFriend>(hub);
      side = made.get();
      return made;
    };
  }
  // A's home page made, its start-up held until the clock moves.
  void make(const Session& a) {
    HomeEnvironment env =
        home_fixture::serviceEnvironment(routed.http, endpoints, clock, lockSlot, joined, callsLeft, downloads, rail);
    env.fakes = fakes;
    // Only the environment's copy of the fakes gets the held start-up; the fixture's own `fakes`
    // stays as it was.
    env.fakes.start = [this](HomePageState& hub) { return std::make_unique<HeldStartup>(hub, clock); };
    env.host = &host.events();
    env.media = host.media();
    HomePages pages;
    home_side_pages::fill(pages);
    page = new HomePage(a, QString(), false, {}, std::move(env), std::move(pages));
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    QObject::connect(page->state(), &HomePageState::toastRequested, [this](const QString& t) { toasts << t; });
  }
  // Records what the families hand on to the pages and families built
  // elsewhere, and answers the join question with `joinAnswer`.
  void record() {
    // The page's own window answers what the fake leaves unscripted.
    auto fake = std::make_shared<home_fixture::FakeHomeWindow>();
    // Needs a home already built, and must be called again for each new one, because the scripts
    // below hang on that home's own window, side pages and channels. setWindow returns the window
    // it replaces, which becomes the fallback.
    fake->fallback = hub().setWindow(fake);
    fakeWindow = fake;
    // The question is noted before it is answered, so `asked` also counts the declined ones. A
    // refusal returns without calling sheet.join(); a yes waits for the join to finish before it
    // reports true.
    fakeWindow->onJoinSheet = [this](JoinSheet sheet) -> QCoro::Task<bool> {
      asked << sheet.title + u'|' + sheet.subtitle + u'|' + sheet.action;
      if (!joinAnswer) co_return false;
      co_await sheet.join();
      co_return true;
    };
    side->held = [this](const QString& id) { added << id; };
    fakeWindow->onOpenStickerPack = [this](const QString& packID, const QString& name) {
      // A sticker link carries a pack's name and no ID, so the ID handed on has to be empty.
      EXPECT_EQ(packID, QString());
      packs << name;
    };
    // The cast is to a reference, so a home built with other channels throws std::bad_cast here
    // instead of leaving the lists below silently empty.
    auto& channelClient = dynamic_cast<home_fixture::FakeChannels&>(hub().channelApi());
    channelClient.onOpenChannelInvite = [this](const QString& code) { channelCodes << code; };
    channelClient.onOpenChannelRef = [this](const QString& id) { channels << id; };
    // The push guide and the announcements share the list with the channels, so one comparison
    // checks all three and their order. The brackets keep these entries apart from channel IDs.
    fakeWindow->onOpenPushGuide = [this] { channels << QStringLiteral("(push guide)"); };
    channelClient.onOpenAnnounce = [this] { channels << QStringLiteral("(announcements)"); };
  }
  bool wait(const std::function<bool()>& done) { return drive(done, 0ms); }
  localservice::InboxState& inbox() { return localservice::InboxState::of(service.state()); }

  FakeHost host;
  std::shared_ptr<home_fixture::FakeHomeWindow> fakeWindow;
  bool joinAnswer = false;
  HeardOpening* opening = nullptr;
  HeldAddFriend* side = nullptr;
  QStringList asked, added, packs, channelCodes, channels, switched;
};

TEST_F(AlertTargets, AGroupLinkFromTheHostAsksOnceWithinFiveSecondsAndJoinsWhenConfirmed) {
  const Session a = account(QStringLiteral("amy"));
  const Session o = account(QStringLiteral("olga"));
  const Session b = account(QStringLiteral("bob"));
  const GroupRoom room = runTask(SocialApi(netLine, o).createGroup({b.userID}, QStringLiteral("team")));
  const QString code = runTask(InviteApi(netLine, o).groupMode(room.groupID, true)).code;
  open(a);
  record();
  const QString link = QStringLiteral("link:https://pavlor.example/?group=") + code;
  // Position in the service's log after the set-up requests; the counts below look only at what
  // came later.
  const qsizetype mark = service.requestLog().size();
  const auto infos = [&] { return since(mark, QStringLiteral("/svc/group/public/info")).size(); };

  host.open(link);
  ASSERT_TRUE(wait([&] { return asked.size() == 1; }));
  EXPECT_EQ(infos(), 1);
  // Title, subtitle and action joined by bars. The two members are olga, who made the group, and
  // bob, whom she put in it; amy is only being asked and is not counted.
  EXPECT_EQ(asked[0], QStringLiteral("team|") + L(QStringLiteral("公开群")) + QStringLiteral(" · ") +
                          L(QStringLiteral("%s 位成员"), QStringLiteral("2")) + u'|' + L(QStringLiteral("加入群聊")));
  EXPECT_FALSE(hub().ui().activeKey) << "declined: nothing opens";

  // The same link again inside 5 s is the same wish.
  clock.advance(4900ms);
  host.open(link);
  test_support::drainEvents();
  EXPECT_EQ(infos(), 1);

  // This makes 5.1 s since the first opening but only 0.2 s since the repeat. The link is asked
  // about again, so the ignored repeat did not start the five seconds anew.
  clock.advance(200ms);
  joinAnswer = true;
  host.open(link);
  ASSERT_TRUE(wait([&] { return hub().ui().activeKey == QStringLiteral("g:") + room.groupID; }));
  EXPECT_EQ(infos(), 2);
  EXPECT_EQ(asked.size(), 2);
  EXPECT_EQ(since(mark, QStringLiteral("/svc/group/public/join")).size(), 1);
  // Asked as amy, so the service itself confirms her membership and not just the home's own state.
  EXPECT_TRUE(runTask(InviteApi(netLine, a).groupPublicInfo(code)).joined);
  // The keyboard is in the joined group's composer.
  EXPECT_TRUE(drive([&] { return qobject_cast<ComposerField*>(window->focusWidget()) != nullptr; }, 0ms));
}

TEST_F(AlertTargets, DeepLinksOfTheBuildsSchemeOpenAddingTheFriendLookedUpAtLaunchAndLater) {
  const Session a = account(QStringLiteral("amy"));
  const qsizetype mark = service.requestLog().size();
  // Looks for the ID in the bodies of the lookups sent, so a lookup made for the other link does
  // not pass for this one.
  const auto lookedUp = [&](const std::string& id) {
    for (const auto& r : since(mark, QStringLiteral("/svc/alias/lookup")))
      if (r.json().value("q", std::string()) == id) return true;
    return false;
  };
  // The filled field alone would not do, since it can show the ID before any answer is in. The
  // flow must also be idle again and the service must have seen that very ID.
  const auto shows = [&](const QString& id) {
    auto* side = find<AddFriendPage>();
    return side && side->idField()->text() == id && !side->flow().busy() && lookedUp(id.toStdString());
  };
  // The link that launched the program waits in the host until the home asks.
  host.kept = QStringLiteral("link:pavlor://open?u=123");
  open(a);
  ASSERT_TRUE(wait([&] { return shows(QStringLiteral("123")); }));
  EXPECT_EQ(hub().ui().routes.sidePage(), QStringLiteral("addFriend"));
  EXPECT_EQ(host.named("takeAlert").size(), 1);

  host.open(QStringLiteral("link:pavlor://open?u=456"));
  ASSERT_TRUE(wait([&] { return shows(QStringLiteral("456")); }));
  // The later link arrives as an event from the host, so the home has no reason to ask for a kept
  // one again: the count stays at the one from start-up.
  EXPECT_EQ(host.named("takeAlert").size(), 1);
}

TEST_F(AlertTargets, OfTwoTargetsDuringStartUpOnlyTheSecondOpensOnceTheThreadsStand) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  const Session other = account(QStringLiteral("olga"));
  make(a);
  record();
  // Gives the home olga's saved account, which the account target below names by its email.
  hub().profile().setAccounts({SavedAccount{other.email, {}, other.userID, {}, {}, 0}});
  // Were the home already booted, the targets would open straight away and the rest would prove
  // nothing about waiting.
  ASSERT_FALSE(hub().startup().booted());
  QStringList opened;
  opening->heard = [&opened](const QString& key) { opened << key; };
  hub().families().events().openFromAlert(QStringLiteral("u:") + b.userID);
  // There is room for one waiting target, pendingOpen, so cat's key overwrites bob's.
  hub().families().events().openFromAlert(QStringLiteral("u:") + c.userID);
  // An account target needs no local state: it neither waits nor takes
  // the waiting one's place.
  hub().families().events().openFromAlert(QStringLiteral("account:") + other.email + QStringLiteral("|applies"));
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(hub().ui().pendingOpen, QStringLiteral("u:") + c.userID);
  clock.advance(1ms);
  ASSERT_TRUE(wait([&] { return hub().ui().activeKey == QStringLiteral("u:") + c.userID && !switched.isEmpty(); }));
  // Gives a late opening of bob's chat the chance to show up before the list is compared.
  test_support::drainEvents();
  EXPECT_EQ(opened, QStringList{QStringLiteral("u:") + c.userID});
  EXPECT_EQ(switched, QStringList{other.email + QStringLiteral("|applies")});
}

TEST_F(AlertTargets, TargetsReachOtherAccountsChannelsAndChatsMadeOnDemand) {
  const Session a = account(QStringLiteral("amy"));
  const Session other = account(QStringLiteral("olga"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  // Only olga's stored threads hold the group G9.
  LocalStore::saveThreads(other.userID, json_read::Json{{"g:G9", home_box::threadJson(Thread(QStringLiteral("G9"), true,
                                                                                               QStringLiteral("nine")))}});
  // Waits for the write to finish, so olga's threads are in the store before a target goes looking
  // for G9 there.
  ASSERT_TRUE(LocalStore::flushThreads().result());
  open(a);
  record();
  hub().profile().setAccounts({SavedAccount{a.email, {}, a.userID, {}, {}, 0},
                              SavedAccount{other.email, {}, other.userID, {}, {}, 0}});
  Targets& h = hub().families().targets();

  h.openTarget(QStringLiteral("account:") + other.email + QStringLiteral("|applies"));
  ASSERT_TRUE(wait([&] { return switched.size() == 1; }));
  EXPECT_EQ(switched[0], other.email + QStringLiteral("|applies"));

  // A group nobody holds opens nothing; one another account holds switches to it.
  h.openTarget(QStringLiteral("g:G0"));
  // Sent after G0 on purpose: once the switch for G9 is noted and the events are drained, a switch
  // wrongly made for G0 would stand in the list as an extra entry.
  h.openTarget(QStringLiteral("g:G9"));
  ASSERT_TRUE(wait([&] { return switched.size() == 2; }));
  test_support::drainEvents();
  EXPECT_EQ(switched, (QStringList{other.email + QStringLiteral("|applies"), other.email + QStringLiteral("|g:G9")}));
  EXPECT_FALSE(hub().ui().activeKey);

  // A stranger with no chat gets one, titled as the friends family names him.
  const QString bobKey = QStringLiteral("u:") + b.userID;
  h.openTarget(bobKey);
  ASSERT_TRUE(wait([&] { return hub().ui().activeKey == bobKey; }));
  ASSERT_TRUE(hub().threads().find(bobKey));
  // The title is compared with what the hub's keys give for bob, so the check holds whatever name
  // that is.
  EXPECT_EQ(hub().threads().find(bobKey)->title, hub().keys().friendTitle(b.userID));
  EXPECT_EQ(hub().ui().routes.tab(), 0);

  // A pair of IDs with mine first names the other one.
  h.openTarget(a.userID + u'_' + c.userID);
  ASSERT_TRUE(wait([&] { return hub().ui().activeKey == QStringLiteral("u:") + c.userID; }));

  // The `u:` prefix does not make this a person: an ID beginning with `ch-` goes to the channels.
  // All three targets are handed on within the call, which is why the list is compared without
  // waiting.
  h.openTarget(QStringLiteral("u:ch-0123456789ab"));
  h.openTarget(QStringLiteral("keepalive"));
  h.openTarget(QStringLiteral("a:pavlor-official"));
  EXPECT_EQ(channels, (QStringList{QStringLiteral("ch-0123456789ab"), QStringLiteral("(push guide)"),
                                   QStringLiteral("(announcements)")}));
  // None of the three took the place of cat's chat.
  EXPECT_EQ(hub().ui().activeKey, QStringLiteral("u:") + c.userID);

  h.openTarget(QStringLiteral("applies"));
  EXPECT_EQ(hub().ui().routes.tab(), 1);
  EXPECT_EQ(hub().ui().routes.sidePage(), QStringLiteral("applies"));
  test_support::drainEvents();
  const auto cleared = host.named("clearAlerts");
  // Any matching call will do, because the chats opened earlier may have cleared alerts of their
  // own.
  EXPECT_TRUE(std::any_of(cleared.cbegin(), cleared.cend(),
                          [](const FakeHost::Call& call) { return call.text("thread") == u"applies"; }));
  EXPECT_EQ(switched.size(), 2);
}

TEST_F(AlertTargets, AChatOpenedFromAnAlertPullsHistoryAtTwoAndSixSecondsOnlyWhileShown) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  int pulls = 0;
  // Set before open(), since the history family is made together with the home.
  fakes.history = [&pulls](HomePageState& hub) { return std::make_unique<CountedPulls>(hub, pulls); };
  open(a);
  hub().families().start().stopPolling();  // the poll pulls history too
  // Drops the pulls made while the home started.
  pulls = 0;
  for (const Session& s : {b, c}) {
    Thread t(s.userID, false, s.email);
    t.messages << home_fixture::text(QStringLiteral("m-") + s.userID, s.userID, a.userID, clock.nowMs(), 1);
    hub().threads().insert(QStringLiteral("u:") + s.userID, std::move(t));
  }
  const QString bobKey = QStringLiteral("u:") + b.userID;

  hub().families().targets().openTarget(bobKey);
  // Checked without waiting: the thread is already in the store, so the target opens it within the
  // call. In the test above bob had no chat yet and the opening had to be waited for.
  ASSERT_EQ(hub().ui().activeKey, bobKey);
  test_support::drainEvents();
  // 1990 ms brings no pull, 10 ms more makes 2000 and the first one, and another 4000 makes 6000
  // and the second. Events are drained between the steps so that the wait for the next pull is in
  // place before the clock moves on.
  clock.advance(1990ms);
  EXPECT_EQ(pulls, 0);
  clock.advance(10ms);
  EXPECT_EQ(pulls, 1);
  test_support::drainEvents();
  clock.advance(4000ms);
  EXPECT_EQ(pulls, 2);
  test_support::drainEvents();

  // Left for another chat before the first re-check: nothing more.
  hub().families().targets().openTarget(bobKey);
  clock.advance(1000ms);
  // Cat's chat is opened directly and not through a target, so it brings no pulls of its own. The
  // clock then reaches 7 s after bob's opening, past both of his marks, and the count is still the
  // 2 from before.
  hub().families().opening().openThread(QStringLiteral("u:") + c.userID, false);
  clock.advance(6000ms);
  test_support::drainEvents();
  EXPECT_EQ(pulls, 2);
}

TEST_F(AlertTargets, LinksGoToTheirRecognisersAndNothingElseAsksTheService) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  inbox().cards.insert(QStringLiteral("card-abcdef-123"), b.userID);
  open(a);
  record();
  const QString overlong = QString(33, u'A');
  const QString huge = QStringLiteral("https://pavlor.example/?group=") + QString(64 * 1024, u'A');
  // What each link must lead to; an empty column means nothing of that kind may happen. The known
  // card, for example, puts bob's ID in `added` and leaves the rest empty, while a foreign host, a
  // script or an overlong code leaves every column empty. The toast is kept as its l10n key and
  // translated when compared.
  const struct {
    QString link;
    QStringList packs, channelCodes, added;
    QString toast;
  } cases[] = {
      {QStringLiteral("https://pavlor.example/?stickers=cats_1"), {QStringLiteral("cats_1")}, {}, {}, {}},
      {QStringLiteral("pavlor-test://x?join=ABCDEFGHIJ12"), {}, {QStringLiteral("ABCDEFGHIJ12")}, {}, {}},
      {QStringLiteral("https://www.pavlor.example/?channel=ch-0123456789ab"), {}, {}, {}, QStringLiteral("该邀请已过期")},
      {QStringLiteral("pavlor:u:u42"), {}, {}, {QStringLiteral("u42")}, {}},
      {QStringLiteral("https://pavlor.example/c/card-abcdef-123"), {}, {}, {b.userID}, {}},
      {QStringLiteral("https://PAVLOR.example/?c=card-gone-0000"), {}, {}, {}, QStringLiteral("这张名片已失效")},
      {QStringLiteral("https://evil.example/?group=ABCDEFGHIJ12"), {}, {}, {}, {}},
      {QStringLiteral("javascript:alert('?group=ABCDEFGHIJ12')"), {}, {}, {}, {}},
      {QStringLiteral("https://pavlor.example/?group=") + overlong, {}, {}, {}, {}},
      {huge, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters, or the 64 KB link would fill the log of a failure.
    SCOPED_TRACE(c.link.left(80).toStdString());
    packs.clear();
    channelCodes.clear();
    added.clear();
    toasts.clear();
    const qsizetype mark = service.requestLog().size();
    const auto lookups = [&] {
      qsizetype n = 0;
      for (const char* path : {"/svc/group/public/info", "/svc/card/resolve", "/svc/alias/lookup"})
        n += since(mark, QString::fromLatin1(path)).size();
      return n;
    };
    hub().families().targets().openTarget(QStringLiteral("link:") + c.link);
    // True where something visible is due, so there is an event to wait for. The other links have
    // only their silence to show, checked once the events are drained.
    const bool asks = !c.added.isEmpty() || !c.toast.isEmpty();
    if (asks) ASSERT_TRUE(wait([&] { return !added.isEmpty() || !toasts.isEmpty(); }));
    test_support::drainEvents();
    EXPECT_EQ(packs, c.packs);
    EXPECT_EQ(channelCodes, c.channelCodes);
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(toasts, c.toast.isEmpty() ? QStringList{} : QStringList{L(c.toast)});
    // Only the two card links cost a request, one each. The channel link ends in a toast as well,
    // yet uses none of these three paths.
    EXPECT_EQ(lookups(), c.link.contains(u"card-") ? 1 : 0);
  }
  EXPECT_TRUE(asked.isEmpty()) << "no group link was among them";
}

}  // namespace

namespace {

TEST_F(AlertTargets, AHomeLeftWhileALinkWaitsTouchesNothingAfter) {
  const Session a = account(QStringLiteral("amy"));
  const Session o = account(QStringLiteral("olga"));
  const Session b = account(QStringLiteral("bob"));
  inbox().cards.insert(QStringLiteral("card-abcdef-123"), b.userID);
  const GroupRoom room = runTask(SocialApi(netLine, o).createGroup({b.userID}, QStringLiteral("team")));
  const QString code = runTask(InviteApi(netLine, o).groupMode(room.groupID, true)).code;
  const auto leave = [&] {
    // Replacing the page may only schedule its deletion; flushDeletes() carries it out, so the
    // home is really gone before the test goes on.
    stack->replaceAll(new QWidget, {QStringLiteral("/elsewhere")});
    flushDeletes();
  };
  const qsizetype mark = service.requestLog().size();

  // Gone while the card's owner is asked for.
  open(a);
  record();
  hub().families().targets().openTarget(QStringLiteral("link:https://pavlor.example/c/card-abcdef-123"));
  leave();
  // The reply comes to nobody (or the request ended with its owner).
  test_support::spinUntil([&] { return !since(mark, QStringLiteral("/svc/card/resolve")).isEmpty(); }, 5000);
  // Lets a reply that is still on its way arrive, so that a handler outliving its home would show
  // itself in `added`.
  test_support::drainEvents();
  EXPECT_TRUE(added.isEmpty());

  // Gone while the join question is open: confirming afterwards joins nothing.
  open(a);
  record();
  fakeWindow->onConfirmPlain = [this](QString, QString, QString) -> QCoro::Task<bool> {
    asked << QStringLiteral("join?");
    co_await clock.sleep(10s);
    co_return true;
  };
  hub().families().targets().openTarget(QStringLiteral("link:https://pavlor.example/?group=") + code);
  ASSERT_TRUE(wait([&] { return !asked.isEmpty(); }));
  leave();
  clock.advance(10s);
  test_support::drainEvents();
  // Counted from the mark at the top, so it covers both homes of this test.
  EXPECT_TRUE(since(mark, QStringLiteral("/svc/group/public/join")).isEmpty());
  EXPECT_TRUE(toasts.isEmpty());
}

}  // namespace

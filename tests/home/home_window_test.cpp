// The window port: the home page is the window its state asks and hands
// on only what the window holding it does; without a window every
// question is dismissed; and a state (or page) that goes while one of its
// questions is open runs nothing once the question is answered.
#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <memory>
#include <type_traits>

#include <QFuture>
#include <QPromise>
#include <QWidget>

#include "home/ports/group_notices.h"
#include "home/ports/side_pages.h"
#include "home/ports/accounts.h"
#include "home/ports/moderation.h"
#include "home/pages/home_page.h"
#include "home/pages/home_page_window.h"
#include "home/ports/settings_sections.h"
#include "home_fixture.h"
#include "kit/app_theme.h"
#include "kit/message_menu.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "social/info_pages_notice.h"
#include "social/info_pages_settings.h"
#include "home/session/home_window.h"
#include "media/media_opening.h"
#include "social/group_room.h"
#include "threads/thread.h"

static_assert(std::is_base_of_v<HomeWindow, HomePageWindow> && !std::is_abstract_v<HomePageWindow>,
              "the home page answers every call of the window port");
// A call added to the port as pure virtual and left out of either class stops the build here.
static_assert(!std::is_abstract_v<NoHomeWindow>, "a state shown in no window has a window all the same");

namespace {

using namespace std::chrono_literals;
using home_fixture::HomeTest;

template <typename T>
T answerOf(QCoro::Task<T> task) {
  // Runs a nested event loop until the task ends, so it suits only questions that get answered
  // without the test's help; one still open would block here for good.
  return QCoro::waitFor(task);
}

// A question's answer once it comes.
struct Answer {
  // Kept apart from the answer because a dismissed question also leaves `yes` false; only this
  // tells "answered no" from "not answered yet".
  bool done = false;
  bool yes = false;
};
// Both parameters are taken by value so that they live in the coroutine's frame: the caller drops
// the returned task, and the answer must outlast a test that leaves early.
QCoro::Task<void> noteAnswer(QCoro::Task<bool> asking, std::shared_ptr<Answer> out) {
  out->yes = co_await std::move(asking);
  // Set last, so whoever waits for `done` reads a settled `yes`.
  out->done = true;
}

TEST(NoWindow, DismissesEveryQuestionAndMakesNoPage) {
  NoHomeWindow none;
  EXPECT_FALSE(answerOf(none.confirm({}, {}, {})));
  EXPECT_FALSE(answerOf(none.confirmPlain({}, {}, {})));
  EXPECT_FALSE(answerOf(none.confirmTwice({}, {}, {})));
  // Real entries are offered here, so an empty answer means dismissed and not that there was
  // nothing to choose.
  EXPECT_TRUE(answerOf(none.menu({{QStringLiteral("delete"), QStringLiteral("Delete")}}, QRect())).isEmpty());
  EXPECT_TRUE(answerOf(none.choose({}, {}, {{QStringLiteral("chat"), QStringLiteral("Chat")}})).isEmpty());
  EXPECT_FALSE(answerOf(none.askDelete(QStringLiteral("for everyone"), {}, std::nullopt)));
  EXPECT_FALSE(answerOf(none.pickMuteSeconds(QRect())));
  EXPECT_FALSE(answerOf(none.reportReason({})));
  ForwardPick pick;
  pick.targets = {Thread(QStringLiteral("bob"), false, QStringLiteral("Bob"))};
  EXPECT_TRUE(answerOf(none.pickForward(pick)).isEmpty());
  EXPECT_FALSE(none.messageMenuAt(MessagePeek{})) << "no menu is shown, so none is built";
  EXPECT_FALSE(none.hasPage(QStringLiteral("info")));
  EXPECT_FALSE(answerOf(none.pushPage(QStringLiteral("addFriend"), {})));
  EXPECT_FALSE(answerOf(none.pushSettings(QStringLiteral("security"))));
  EXPECT_FALSE(none.openMediaPage(MediaOpening{}));
  EXPECT_FALSE(answerOf(none.signInAnother()));
}

// ---------------------------------------------------------------- the page

class WindowPort : public HomeTest {
 protected:
  void SetUp() override {
    // The scale is pinned before any widget is made, so the layout does not depend on what was set
    // earlier.
    HomeTest::SetUp();
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    // The window is the stack's Qt parent and deletes it; the raw pointer is dead once the window
    // is reset.
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
  }
  void TearDown() override {
    // The window goes first: its pages were built over the base fixture's environment and must be
    // destroyed while that still stands.
    window.reset();
    HomeTest::TearDown();
  }
  // A page over the fixture's environment: the fake window is the one
  // that holds the page.
  HomePage* open(HomePages pages = {}) {
    HomeEnvironment env = environment();
    auto* page = new HomePage(home_fixture::sessionOf(QStringLiteral("me")), QString(), false, {}, std::move(env),
                              std::move(pages));
    // The stack holds the page from here on, so the returned pointer is good only until the stack
    // is replaced or the window goes.
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    test_support::drainEvents();
    return page;
  }
  QList<ZkRoute*> openRoutes() const {
    QList<ZkRoute*> out;
    for (ZkRoute* r : window->findChildren<ZkRoute*>()) {
      // A popped route can still be a child of the window, so being found is not enough to count
      // as open.
      if (!r->popped()) out << r;
    }
    return out;
  }

  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
};

TEST_F(WindowPort, ThePageIsTheWindowItsStateAsksAndHandsOnOnlyWhatItsHolderDoes) {
  HomePages pages;
  // One kind is given and another left out, so the two `hasPage` answers below can only come from
  // this list.
  pages.pageKinds = {QStringLiteral("info")};
  HomePage* page = open(std::move(pages));
  HomeWindow& port = page->state()->window();
  ASSERT_NE(dynamic_cast<HomePageWindow*>(&port), nullptr);
  // The page answers from what it makes.
  EXPECT_TRUE(port.hasPage(QStringLiteral("info")));
  EXPECT_FALSE(port.hasPage(QStringLiteral("addFriend")));
  // Its questions show over it and are not the holder's.
  auto asked = std::make_shared<Answer>();
  // Started without waiting, since the test itself has to close the route; waiting here would
  // never return.
  noteAnswer(port.confirm(QStringLiteral("Q"), QStringLiteral("?"), QStringLiteral("OK")), asked);
  test_support::drainEvents();
  ASSERT_EQ(openRoutes().size(), 1);
  EXPECT_TRUE(fakeWindow->calls.isEmpty());
  // Popping the route without choosing anything must come back as a no.
  openRoutes().first()->pop();
  ASSERT_TRUE(test_support::spinUntil([&] { return asked->done; }));
  EXPECT_FALSE(asked->yes);
  // Handing the window on is the holder's.
  port.toRoot();
  port.openHome(home_fixture::sessionOf(QStringLiteral("you")), QString(), false);
  port.showSignIn();
  EXPECT_EQ(fakeWindow->calls,
            (QStringList{QStringLiteral("toRoot"), QStringLiteral("openHome"), QStringLiteral("showSignIn")}));

  // A state made without a page asks no window.
  auto headless = make(QStringLiteral("solo"));
  HomeEnvironment none = environment();
  none.window = nullptr;
  auto bare = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("bare")), QString(), false,
                                              std::move(none));
  EXPECT_NE(dynamic_cast<NoHomeWindow*>(&bare->window()), nullptr);
  EXPECT_EQ(&headless->window(), fakeWindow.get());
}

TEST_F(WindowPort, TheNoticeAndPeriodPagesGoOverTheWindowAndTheNoticesPicturesOpenThroughItsOpener) {
  HomePage* page = open();
  HomeWindow& port = page->state()->window();
  GroupRoom room;
  room.groupID = QStringLiteral("g1");
  room.notificationBy = QStringLiteral("bob");
  // Two pictures of different sizes, so that opening the second can't be mistaken for the first.
  room.noticeImages = {NoticeImage{QStringLiteral("https://i/1"), 640, 480},
                       NoticeImage{QStringLiteral("https://i/2"), 320, 200}};
  std::optional<MediaOpening> viewed;
  GroupNoticeOpening notice{.api = page->state()->social(), .group = room};
  notice.nameOf = [](const QString& userID) { return userID == u"bob" ? QStringLiteral("Bob") : QString(); };
  notice.view = [&](const MediaOpening& o) { viewed = o; };
  port.openGroupNotice(std::move(notice));
  test_support::drainEvents();
  auto* shown = qobject_cast<GroupNoticePage*>(stack->top());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->group().groupID, QStringLiteral("g1"));
  // Index 1 asks for the second picture: the opener gets both items with `start` at 1, so the
  // viewer can move back to the first.
  shown->view(1);
  ASSERT_TRUE(viewed);
  ASSERT_EQ(viewed->items.size(), 2);
  EXPECT_EQ(viewed->start, 1);
  EXPECT_EQ(viewed->items[1].mediaURL, QStringLiteral("https://i/2"));
  ASSERT_TRUE(viewed->nameOf);
  // The name lookup travels with the opening, so the viewer names people as the notice does.
  EXPECT_EQ(viewed->nameOf(QStringLiteral("bob")), QStringLiteral("Bob"));
  EXPECT_FALSE(viewed->file);

  AutoDeleteOpening period;
  period.days = 7;
  period.canEdit = true;
  period.note = QStringLiteral("shared");
  port.openAutoDelete(std::move(period));
  test_support::drainEvents();
  // The period page now lies on top of the notice page, which was not closed.
  auto* days = qobject_cast<AutoDeletePage*>(stack->top());
  ASSERT_NE(days, nullptr);
  EXPECT_EQ(days->days(), 7);
  EXPECT_EQ(days->noteShown(), QStringLiteral("shared"));
}

TEST_F(WindowPort, APageGoneWithItsSignOutQuestionOpenEndsTheQuestionAndNothingFollows) {
  HomePage* page = open();
  page->state()->families().accounts().logout();
  test_support::drainEvents();
  ASSERT_EQ(openRoutes().size(), 1) << "the page asks first";

  stack->replaceAll(new QWidget, {QStringLiteral("/elsewhere")});
  // Taken after the page was replaced, so only what runs later can differ from it.
  const Trace before = trace();
  test_support::drainEvents();
  // Work put off by the clock comes due within this jump and would show in the trace.
  clock.advance(30s);
  test_support::drainEvents();
  EXPECT_TRUE(openRoutes().isEmpty()) << "the question ended with its page";
  expectUntouched(before, trace());
  EXPECT_TRUE(fakeWindow->calls.isEmpty()) << "nothing handed the window on";
}

// ---------------------------------------------------------------- the state gone

// Every question waits on the gate, then answers yes: confirmed, the
// first entry, a reason, a page's result, a new account.
void holdEveryQuestion(home_fixture::FakeHomeWindow& w, std::shared_ptr<QPromise<void>> gate) {
  auto held = [gate]() -> QCoro::Task<void> {
    // The future is held in a local because a lambda's captures live in the lambda object, not in
    // the coroutine's frame. Nothing captured is read after the wait, and the handlers below keep
    // to the same rule.
    auto future = gate->future();
    co_await future;
  };
  const auto yes = [held](QString, QString, QString) -> QCoro::Task<bool> {
    co_await held();
    co_return true;
  };
  w.onConfirm = yes;
  w.onConfirmPlain = yes;
  w.onConfirmTwice = yes;
  w.onReportReason = [held](QString) -> QCoro::Task<std::optional<QString>> {
    co_await held();
    co_return QStringLiteral("spam");
  };
  w.onPushPage = [held](QString, QString) -> QCoro::Task<std::optional<std::any>> {
    co_await held();
    co_return std::any(true);
  };
  w.onPushSettings = [held](QString) -> QCoro::Task<std::optional<QString>> {
    co_await held();
    co_return QStringLiteral("moved@example.com");
  };
  w.onSignInAnother = [held]() -> QCoro::Task<std::optional<Session>> {
    co_await held();
    co_return home_fixture::sessionOf(QStringLiteral("two"));
  };
}

using StateGone = HomeTest;

TEST_F(StateGone, WhileItsQuestionIsOpenNothingRunsOnceItIsAnswered) {
  GroupRoom room;
  room.groupID = QStringLiteral("g1");
  // The session's own user owns the group, and the member to remove is someone else.
  room.ownerUserID = QStringLiteral("me");
  GroupMember member;
  member.userID = QStringLiteral("bob");
  const TextMessage spam = home_fixture::text(QStringLiteral("x1"), QStringLiteral("bob"), QStringLiteral("g1"), 1000);
  struct Case {
    const char* name;
    std::function<void(HomePageState&)> start;
    // The one call the fake window should record, by name, both while the question is open and
    // after its answer.
    QString asked;
  };
  const QList<Case> cases{
      {"signing out", [](HomePageState& h) { h.families().accounts().logout(); }, QStringLiteral("confirm")},
      {"adding an account", [](HomePageState& h) { h.families().accounts().addAccount(); },
       QStringLiteral("signInAnother")},
      {"removing a member", [&](HomePageState& h) { h.families().moderation().kickMember(room, member); },
       QStringLiteral("confirmTwice")},
      {"reporting a message", [&](HomePageState& h) { h.families().moderation().reportMessage(room.groupID, spam); }, QStringLiteral("reportReason")},
      // Side pages and sections lie on the home's own stacks in either
      // layout; the own profile is still pushed over the window.
      {"the own profile pushed", [](HomePageState& h) { h.families().settings().openMyProfile(); },
       QStringLiteral("pushSettings")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A promise finishes only once, so each case needs its own gate.
    auto gate = std::make_shared<QPromise<void>>();
    gate->start();
    // Replaced before `environment()` is called, which hands this window to the state. A new fake
    // starts with no calls, and the fixture keeps it alive after the state has gone.
    fakeWindow = std::make_shared<home_fixture::FakeHomeWindow>();
    holdEveryQuestion(*fakeWindow, gate);
    HomeEnvironment env = environment();
    auto hub = std::make_unique<HomePageState>(home_fixture::sessionOf(QStringLiteral("me")), QString(), false,
                                               std::move(env));
    c.start(*hub);
    test_support::drainEvents();
    // Proves the question is open and waiting on the gate; without that, destroying the state next
    // would test nothing.
    ASSERT_EQ(fakeWindow->calls, QStringList{c.asked});

    hub.reset();
    // Taken between the state's end and the answer, so what the destruction itself does is not
    // counted.
    const Trace before = trace();
    // The question is now answered yes, the answer that would carry on to the sign-out, removal or
    // report if the state were still there.
    gate->finish();
    test_support::drainEvents();
    clock.advance(30s);
    test_support::drainEvents();
    expectUntouched(before, trace());
    EXPECT_EQ(fakeWindow->calls, QStringList{c.asked}) << "the window heard nothing more";
  }
}

}  // namespace

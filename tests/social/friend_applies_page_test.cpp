// The friend requests page against the local service, amy and bob with
// their own clients: what each side lists, answering with its spinner and
// its at-once result, the refusal's question, the 8 s refresh on the fake
// clock, one load after those asked meanwhile, and the page closed while
// a read is out. Then the page as the home opens it.
#include <any>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QCheckBox>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/shared_task.h"
#include "home/pages/home_page.h"
#include "home/pages/home_side_pages.h"
#include "home/ports/side_pages.h"
#include "home/ports/targets.h"
#include "home/session/home_families.h"
#include "home/session/people_store.h"
#include "home/views/friend_list.h"
#include "home_window_fixture.h"
#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "kit/zk_overlays_parts.h"
#include "service_e2e.h"
#include "social/refuse_dialog.h"
#include "social/social_pages_applies.h"

namespace {

using namespace std::chrono_literals;
using namespace social_test;

// Empty when there is no such text, when it is hidden and when it has no words, so an empty result
// can't tell these apart. isVisibleTo(page) looks no higher than the page, so a page covered by
// another one still reports its texts.
QString shownText(QWidget* page, const char* name) {
  auto* text = page->findChild<overlay_parts::ZkText*>(QString::fromLatin1(name));
  return text && text->isVisibleTo(page) ? text->text() : QString();
}

// A dialog that was answered can remain a child of the window for a while. Skipping the popped
// ones lets a test open a second question and get that one, not the first.
RefuseDialog* refuseDialog(QWidget* window) {
  for (RefuseDialog* d : window->findChildren<RefuseDialog*>()) {
    if (!d->popped()) return d;
  }
  return nullptr;
}

// amy is `a` and bob is `b`, each with a session on the same service. open() gives a page whose
// answers come to answerOn(), which either records them on the service or holds them for the test
// to settle through `answers`. Reads are steered through `http`, and the page's refresh moves only
// when a test advances `clock`. Rows are rebuilt as states change, so the helpers look them up by
// key each time instead of keeping pointers.
class FriendAppliesTest : public ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    ZkToastHost::install(window.get(), clock);
    window->resize(480, 900);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    stack->replaceAll(new QWidget, {QStringLiteral("/")});
    window->show();
    a = account(QStringLiteral("amy"));
    b = account(QStringLiteral("bob"));
    // Only bob gets a custom ID and a face, so amy's page has both to show while bob's page has
    // neither for amy.
    runTask(SocialApi(netLine, b).setCustomID(QStringLiteral("bob2024")));
    runTask(SocialApi(netLine, b).updateProfile(std::nullopt, std::nullopt, {.faceURL = kFace}));
  }
  void TearDown() override {
    // Answers that a test left held are ended as "not recorded", so no coroutine is still waiting
    // on them when the window goes. Those taken out with takeFirst() have been settled by their
    // test.
    for (const auto& held : answers) held->succeed(false);
    window.reset();
    test_support::drainEvents();
    ServiceE2E::TearDown();
  }
  static bool wait(const std::function<bool()>& done) { return test_support::spinUntil(done, 20000); }
  void gone() {
    // deleteLater() takes effect only when an event loop gets to it. Sending these events by hand
    // deletes a closed page at once, so a QPointer to it can be checked on the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test_support::drainEvents();
  }

  // The answer given to the page: recorded on the service unless `refuse`
  // says it is not; held until the test settles it when `holdAnswers`.
  static QCoro::Task<bool> answerOn(FriendAppliesTest* t, Session me, FriendRequest r, bool accept, bool block) {
    // A static function with parameters by value, because a coroutine copies its parameters into
    // its frame, while a lambda's captures would go with the lambda. The line is copied too, so
    // the requests below don't reach back into the fixture after a wait.
    const NetLine line = t->netLine;
    // Counted before anything else, so held and failing answers are in it as well.
    ++t->answerCalls;
    if (t->holdAnswers) {
      // Shared by the list and by this coroutine, so the test can take it out of the list and
      // settle it while the coroutine waits on it.
      auto held = std::make_shared<async_detail::Outcome<bool>>();
      t->answers << held;
      const bool given = co_await async_detail::OutcomeWaiter<bool, false>(held);
      co_return given;
    }
    if (!t->recordAnswers) co_return false;
    // The block follows the answer, and the result is given only after both. Once the row shows
    // its new label, the blacklist can therefore be read without a wait.
    co_await SocialApi(line, me).respondToRequest(r, accept);
    if (block) co_await SocialApi(line, me).block(r.fromUserID);
    co_return true;
  }
  FriendAppliesPage* open(const Session& me) {
    FriendAppliesPage::Inputs in{SocialApi(netLine, me), me.userID,
                                 [this, me](FriendRequest r, bool accept, bool block, bool quiet) {
                                   // Answers that come from the page itself are never quiet ones.
                                   EXPECT_FALSE(quiet);
                                   return answerOn(this, me, std::move(r), accept, block);
                                 },
                                 &clock};
    auto* page = new FriendAppliesPage(std::move(in));
    stack->push(page, {QStringLiteral("/applies")});
    // Waits until the first load is over, however it ended: a failed one stops loading as well,
    // which the test of a failed first load depends on.
    EXPECT_TRUE(wait([page] { return !page->loading(); }));
    test_support::drainEvents();
    return page;
  }
  static QStringList rows(FriendAppliesPage* page) {
    QStringList out;
    for (ApplyRow* row : page->findChildren<ApplyRow*>()) out << row->name();
    return out;
  }
  // Null once the page has no row for the request. The key holds no status, so the same request
  // finds its row before and after an answer.
  static ApplyRow* row(FriendAppliesPage* page, const FriendRequest& r) {
    return page->findChild<ApplyRow*>(QStringLiteral("apply:") + FriendAppliesPage::keyOf(r));
  }
  // Null when the row is missing as well as when the button is. A check that a button is gone
  // should therefore stand beside one that the row is still there.
  static QAbstractButton* button(FriendAppliesPage* page, const FriendRequest& r, const char* name) {
    ApplyRow* at = row(page, r);
    return at ? at->findChild<QAbstractButton*>(QString::fromLatin1(name)) : nullptr;
  }
  int reads() const { return http.count(QStringLiteral("/friend/get_friend_apply_list")); }
  FriendRequest only(FriendAppliesPage* page) const {
    // On an empty list the check fails, but value(0) still gives a default request, so the test
    // goes on instead of reading past the end.
    EXPECT_EQ(page->requests().size(), 1);
    return page->requests().value(0);
  }

  const QString kFace = QStringLiteral("https://faces.example/bob.png");
  Session a, b;
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  // May change between two answers: it is looked at when an answer is asked for, and those already
  // held stay held.
  bool holdAnswers = false;
  bool recordAnswers = true;
  int answerCalls = 0;
  // In the order they were asked, so takeFirst() settles the oldest.
  QList<std::shared_ptr<async_detail::Outcome<bool>>> answers;
};

TEST_F(FriendAppliesTest, BothSidesListTheRequestAndAnAcceptShowsAtOnceThenOnTheAskersNextTick) {
  runTask(SocialApi(netLine, b).addFriend(a.userID, QStringLiteral("我是 bob")));
  FriendAppliesPage* mine = open(a);
  EXPECT_TRUE(mine->findChild<AppliesTabs*>()->isVisible());
  const FriendRequest asked = only(mine);
  EXPECT_EQ(mine->faces().value(b.userID), kFace);
  // amy has set no face, so her ID must be missing from the map, not there with an empty address.
  EXPECT_FALSE(mine->faces().contains(a.userID));
  ApplyRow* r = row(mine, asked);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name(), QStringLiteral("bob"));
  // Pending: the ID and the greeting, no label, and the two buttons.
  EXPECT_EQ(r->lines(), (QStringList{QStringLiteral("ID bob2024"), QStringLiteral("我是 bob")}));
  EXPECT_TRUE(button(mine, asked, "applyRefuse"));
  ASSERT_TRUE(button(mine, asked, "applyAccept"));
  // The request is one that came in, so the tab for those amy sent has to be empty and say so.
  mine->selectTab(1);
  EXPECT_EQ(shownText(mine, "appliesEmpty"), QStringLiteral("还没有添加记录"));
  mine->selectTab(0);

  // bob's own page, on another stack entry of the same window.
  FriendAppliesPage* theirs = open(b);
  theirs->selectTab(1);
  const FriendRequest sent = only(theirs);
  ASSERT_TRUE(row(theirs, sent));
  EXPECT_EQ(row(theirs, sent)->name(), QStringLiteral("amy"));
  EXPECT_EQ(row(theirs, sent)->lines().last(), QStringLiteral("等待验证"));
  EXPECT_FALSE(button(theirs, sent, "applyAccept"));

  // The reload after the answer waits; the row tells the result already.
  http.hold = [](const net_client::HttpRequest& q) { return q.url.path().endsWith(u"get_friend_apply_list"); };
  button(mine, asked, "applyAccept")->click();
  // The new list is held back, so this label can only come from the page's own knowledge of the
  // answer. Waiting for the read to return would leave the row unchanged here.
  ASSERT_TRUE(wait([&] { return row(mine, asked) && row(mine, asked)->lines().last() == u"已同意"; }));
  EXPECT_FALSE(button(mine, asked, "applyAccept"));
  const int heldRead = http.last(QStringLiteral("get_friend_apply_list"));
  // Tells that a read was really sent. Without this a negative index would be used on `sent` in
  // the next line.
  ASSERT_GE(heldRead, 0);
  EXPECT_TRUE(http.sent[heldRead].pending());
  // Lifted before the held read is passed, so that the later reads of both pages go straight
  // through.
  http.hold = {};
  http.pass(heldRead);

  // bob learns it at his page's next tick, not before.
  clock.advance(FriendAppliesPage::kRefresh - 100ms);
  test_support::drainEvents();
  EXPECT_EQ(row(theirs, sent)->lines().last(), QStringLiteral("等待验证"));
  clock.advance(100ms);
  // The one who asked sees "对方已同意" where the one who answered sees "已同意", so the two labels can't
  // be mixed up.
  ASSERT_TRUE(wait([&] { return row(theirs, sent) && row(theirs, sent)->lines().last() == u"对方已同意"; }));
}

TEST_F(FriendAppliesTest, TwoPressesAnswerOnceWithASpinnerAndARefusedAnswerKeepsTheButtons) {
  runTask(SocialApi(netLine, b).addFriend(a.userID, QString()));
  FriendAppliesPage* page = open(a);
  const FriendRequest asked = only(page);
  // Kept for comparison: after an answer that was not recorded, the row has to look exactly like
  // this again.
  const QStringList pending = row(page, asked)->lines();
  holdAnswers = true;
  // Two presses before the first has started anything.
  QAbstractButton* accept = button(page, asked, "applyAccept");
  accept->click();
  accept->click();
  test_support::drainEvents();
  EXPECT_EQ(answerCalls, 1);
  EXPECT_TRUE(page->answering(asked));
  // The spinner takes the place of both buttons and keeps its size of 24 by 24.
  QWidget* busy = row(page, asked)->findChild<QWidget*>(QStringLiteral("applyBusy"));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->size(), QSize(24, 24));
  EXPECT_FALSE(button(page, asked, "applyAccept"));
  // A second press, as the page's own call, gives no second answer.
  page->answer(asked, true);
  test_support::drainEvents();
  EXPECT_EQ(answerCalls, 1);

  // Not recorded: the spinner goes and the buttons come back.
  answers.takeFirst()->succeed(false);
  // Asks for both, since the button returns with the rebuilt row and not necessarily at the moment
  // the answering ends.
  ASSERT_TRUE(wait([&] { return !page->answering(asked) && button(page, asked, "applyAccept"); }));
  EXPECT_EQ(row(page, asked)->lines(), pending);

  // A failing answer frees the row as well, and its failure is passed on.
  auto failing = track(page->answer(asked, true));
  // Checked without running events: answer() must have reached the callback before it returned its
  // task.
  ASSERT_EQ(answers.size(), 1);
  answers.takeFirst()->fail(std::make_exception_ptr(ChatApiException(QStringLiteral("请求失败"))));
  ASSERT_TRUE(wait([&] { return failing->done; }));
  // The page clears its own state and still lets the exception through, so whoever called answer()
  // learns of the failure.
  EXPECT_TRUE(failing->refusal());
  EXPECT_FALSE(page->answering(asked));
  // The double click made one and this failing answer the second; the direct call during the first
  // added none.
  EXPECT_EQ(answerCalls, 2);
}

TEST_F(FriendAppliesTest, ADismissedRefusalKeepsTheButtonsAndRefusingWithBlockBlocks) {
  runTask(SocialApi(netLine, b).addFriend(a.userID, QString()));
  FriendAppliesPage* page = open(a);
  const FriendRequest asked = only(page);
  // The first question is cancelled. Nothing may reach the callback then, and the request stays
  // open with its buttons.
  button(page, asked, "applyRefuse")->click();
  ASSERT_TRUE(wait([&] { return refuseDialog(window.get()) != nullptr; }));
  refuseDialog(window.get())->cancelButton()->click();
  gone();
  EXPECT_EQ(answerCalls, 0);
  EXPECT_TRUE(button(page, asked, "applyAccept"));

  // The same button is pressed again after gone(), so the question found below is a new one, with
  // its box not yet ticked by this test.
  button(page, asked, "applyRefuse")->click();
  ASSERT_TRUE(wait([&] { return refuseDialog(window.get()) != nullptr; }));
  refuseDialog(window.get())->blockBox()->setChecked(true);
  refuseDialog(window.get())->refuseButton()->click();
  ASSERT_TRUE(wait([&] { return row(page, asked) && row(page, asked)->lines().last() == u"已拒绝"; }));
  EXPECT_EQ(answerCalls, 1);
  QStringList blocked;
  for (const Person& p : runTask(SocialApi(netLine, a).blacklist())) blocked << p.userID;
  // Read from the service, so it proves that the ticked box went through the page to the callback
  // as `block`.
  EXPECT_EQ(blocked, QStringList{b.userID});
}

TEST_F(FriendAppliesTest, AFailedFirstLoadShowsOnlyItsTextUntilTheNextTickAndEmptyTabsSaySo) {
  int refusals = 1;
  // Returning nothing lets a request go on to the service. Only the first read of the list is
  // answered here, and every other request passes.
  http.answer = [&refusals](const net_client::HttpRequest& q) -> std::optional<net_client::HttpResponse> {
    if (!q.url.path().endsWith(u"get_friend_apply_list") || refusals == 0) return std::nullopt;
    --refusals;
    // A failure within a successful HTTP reply: the code in the body decides. Its message is
    // empty, so the page has to use its general text "请求失败".
    return net_client::HttpResponse{200, R"({"errCode":1001,"errMsg":""})"};
  };
  FriendAppliesPage* page = open(a);
  ASSERT_TRUE(page->error());
  EXPECT_EQ(shownText(page, "appliesError"), QStringLiteral("请求失败"));
  // After a failed first load nothing is known of either list. Showing the tabs or "nobody has
  // added you" would state something the page can't tell.
  EXPECT_FALSE(page->findChild<AppliesTabs*>()->isVisible());
  EXPECT_TRUE(shownText(page, "appliesEmpty").isEmpty());
  // There is no press to try again; the regular refresh is what recovers the page, and a good load
  // removes the error.
  clock.advance(FriendAppliesPage::kRefresh);
  ASSERT_TRUE(wait([&] { return !page->error(); }));
  test_support::drainEvents();
  EXPECT_TRUE(page->findChild<AppliesTabs*>()->isVisible());
  EXPECT_EQ(shownText(page, "appliesEmpty"), QStringLiteral("还没有人加你"));
  page->selectTab(1);
  EXPECT_EQ(shownText(page, "appliesEmpty"), QStringLiteral("还没有添加记录"));
}

TEST_F(FriendAppliesTest, FacesThatCannotBeReadLeaveTheRequestsOwnAndAFailureKeepsTheList) {
  runTask(SocialApi(netLine, b).addFriend(a.userID, QString()));
  FriendAppliesPage* page = open(a);
  ASSERT_EQ(page->requests().size(), 1);
  // Here the page has a list already. This failure is a bad gateway with a body that is no JSON,
  // and it must set the error without throwing away the one request shown.
  http.answer = [](const net_client::HttpRequest& q) -> std::optional<net_client::HttpResponse> {
    if (q.url.path().endsWith(u"get_friend_apply_list")) return net_client::HttpResponse{502, "<html/>"};
    return std::nullopt;
  };
  clock.advance(FriendAppliesPage::kRefresh);
  ASSERT_TRUE(wait([&] { return page->error().has_value(); }));
  EXPECT_EQ(page->requests().size(), 1);

  // Takes the place of the rule above, so the list can be read again while the lookup of the
  // people's data fails.
  http.answer = [](const net_client::HttpRequest& q) -> std::optional<net_client::HttpResponse> {
    if (q.url.path().endsWith(u"get_users_info")) return net_client::HttpResponse{200, R"({"errCode":1001})"};
    return std::nullopt;
  };
  clock.advance(FriendAppliesPage::kRefresh);
  ASSERT_TRUE(wait([&] { return !page->error(); }));
  // bob does have a face, so an empty map shows that faces from an earlier load are not carried
  // over. The load still counts as good: the error is gone and the request is there.
  EXPECT_TRUE(page->faces().isEmpty());
  EXPECT_EQ(page->requests().size(), 1);
}

TEST_F(FriendAppliesTest, LoadsAskedDuringAHeldOneMakeOneMoreAndAClosedPageChangesNothing) {
  FriendAppliesPage* page = open(a);
  http.hold = [](const net_client::HttpRequest& q) { return q.url.path().endsWith(u"get_friend_apply_list"); };
  // The load made by open() is in the count already, so the checks are relative to it.
  const int before = reads();
  // The first call sends a read, and the other two only note that another is wanted. When the held
  // read returns, one more follows for both, which makes two reads for three calls.
  page->load();
  page->load();
  page->load();
  test_support::drainEvents();
  ASSERT_EQ(reads(), before + 1);
  http.hold = {};
  http.pass(http.last(QStringLiteral("get_friend_apply_list")));
  ASSERT_TRUE(wait([&] { return reads() == before + 2; }));
  // Waits the full 200 ms, since a third read would come a little later and the count alone could
  // be right too early.
  test_support::spinUntil([] { return false; }, 200);
  EXPECT_EQ(reads(), before + 2);

  // Closed while a read is held: its answer finds nothing to change, and
  // the timer goes with the page.
  runTask(SocialApi(netLine, b).addFriend(a.userID, QString()));
  // The hold is put back for the second half, as it was lifted above to let the follow-up read
  // through.
  http.hold = [](const net_client::HttpRequest& q) { return q.url.path().endsWith(u"get_friend_apply_list"); };
  QPointer<FriendAppliesPage> shown(page);
  page->load();
  test_support::drainEvents();
  const int held = http.last(QStringLiteral("get_friend_apply_list"));
  ASSERT_TRUE(http.sent[held].pending());
  stack->close(page);
  gone();
  EXPECT_FALSE(shown);
  // Lifted before the release, so that a read wrongly sent by the dead page would reach the
  // service and not just hang.
  http.hold = {};
  http.pass(held);
  test_support::spinUntil([] { return false; }, 300);
  const int after = reads();
  // Three refreshes of 8 s fit into 30 s, so a timer that had outlived the page would show in the
  // count.
  clock.advance(30s);
  test_support::drainEvents();
  EXPECT_EQ(reads(), after);
}

TEST_F(FriendAppliesTest, APageClosedDuringAnAnswerOrItsQuestionAsksNothingMore) {
  runTask(SocialApi(netLine, b).addFriend(a.userID, QString()));
  FriendAppliesPage* page = open(a);
  const FriendRequest asked = only(page);
  holdAnswers = true;
  // The task is held by the test and not by the page, so it can still be seen to end after the
  // page is deleted.
  auto answering = track(page->answer(asked, true));
  ASSERT_EQ(answers.size(), 1);
  stack->close(page);
  gone();
  const int before = reads();
  // The answer counts as recorded, after which an open page would read its list again. With the
  // page gone it must only finish, and the two refresh periods that follow bring no read either.
  answers.takeFirst()->succeed(true);
  ASSERT_TRUE(wait([&] { return answering->done; }));
  clock.advance(FriendAppliesPage::kRefresh * 2);
  test_support::drainEvents();
  EXPECT_EQ(reads(), before);

  // Nor does an answer that fails once the page went.
  page = open(a);
  auto failing = track(page->answer(only(page), true));
  ASSERT_EQ(answers.size(), 1);
  stack->close(page);
  gone();
  answers.takeFirst()->fail(std::make_exception_ptr(ChatApiException(QStringLiteral("请求失败"))));
  ASSERT_TRUE(wait([&] { return failing->done; }));
  // From here an answer would be recorded at once. If the closed question gave one by mistake, the
  // count at the end would be three.
  holdAnswers = false;

  page = open(a);
  // A refusal asks its question before it calls the callback, so the page goes while the dialog is
  // up. The task still has to end, or its caller would wait for good.
  auto refusing = track(page->answer(only(page), false));
  ASSERT_TRUE(wait([&] { return refuseDialog(window.get()) != nullptr; }));
  stack->close(page);
  gone();
  ASSERT_TRUE(wait([&] { return refusing->done; }));
  EXPECT_EQ(answerCalls, 2);
}

TEST_F(FriendAppliesTest, ANameAndGreetingFromOthersStayPlainAndWithinFourLines) {
  // Others choose these texts, so tags must be shown as the letters they are and not be taken as
  // formatting.
  runTask(SocialApi(netLine, b).updateProfile(std::nullopt, QStringLiteral("<b>x</b>")));
  // Far too long for a row, with a line break and a tag at its very end, so both the number of
  // lines and the cut have to hold.
  runTask(SocialApi(netLine, b).addFriend(a.userID, QString(2000, u'长') + QStringLiteral("\n<img src=x>")));
  FriendAppliesPage* page = open(a);
  const FriendRequest asked = only(page);
  ApplyRow* r = row(page, asked);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name(), QStringLiteral("<b>x</b>"));
  const QStringList shown = r->shownLines();
  EXPECT_EQ(shown.size(), ApplyRow::kMostLines);
  EXPECT_TRUE(shown.last().endsWith(QStringLiteral("…")));
  // Comes to 122: four lines of 18 make 72, and the fixed parts add 50. However long the greeting,
  // the row must not grow past it.
  EXPECT_LE(r->height(), 4 * 18 + 22 + 2 + 24 + 2);

  // A status text the page does not know reads as still waiting, both ways.
  FriendRequest odd = asked;
  // 7 is neither an acceptance nor the -1 of a refusal. An unknown status has to read as
  // undecided, for it must not claim an answer that nobody gave.
  odd.handleResult = 7;
  EXPECT_EQ(FriendAppliesPage::statusLabel(odd, true), QStringLiteral("待同意"));
  EXPECT_EQ(FriendAppliesPage::statusLabel(odd, false), QStringLiteral("等待验证"));
  // Built from the two people and the time, without the status. A row thus keeps its key when it
  // is answered, and a later request between the same two gets another.
  EXPECT_EQ(FriendAppliesPage::keyOf(odd), odd.fromUserID + u'|' + odd.toUserID + u'|' + QString::number(odd.createTime));
}

// ----------------------------------------------------- as the home opens it

class FriendAppliesHome : public home_fixture::HomeWindowE2E {
 protected:
  // Null while the page is still loading, so waiting for it also waits for its first list.
  FriendAppliesPage* shown() {
    for (auto* found : window->findChildren<FriendAppliesPage*>()) {
      if (found->isVisible() && !found->loading()) return found;
    }
    return nullptr;
  }
};

TEST_F(FriendAppliesHome, TheEntryOpensItBesideTheNoticeOverTheListAndARefusalWithBlockBlocks) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  runTask(SocialApi(netLine, b).addFriend(a.userID, QStringLiteral("hi")));
  open(a);
  HomePageState& h = hub();
  // The home has to know of the request by itself before the page is opened, so this wait is on
  // its store and not on anything shown.
  ASSERT_TRUE(drive([&] { return h.people().incomingRequests().size() == 1; }, 0ms));
  h.update([&] { h.ui().routes.setTab(1); });
  FriendList* list = nullptr;
  ASSERT_TRUE(drive([&] { return (list = window->findChild<FriendList*>()) != nullptr; }, 0ms));
  test_support::drainEvents();
  EntryTile* entry = nullptr;
  // Found by its title, so the test doesn't depend on the place of the entry among the others.
  for (EntryTile* tile : list->entries()) {
    if (tile->inputs().title == u"新的朋友") entry = tile;
  }
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->isVisible());
  QTest::mouseClick(entry, Qt::LeftButton);
  ASSERT_TRUE(drive([&] { return shown() != nullptr; }, 0ms));
  // The click goes through the home's routes, which name the page, so the home's state and the
  // visible page are checked together.
  EXPECT_EQ(h.ui().routes.sidePage(), std::optional<QString>(QStringLiteral("applies")));
  EXPECT_EQ(shown()->requests().size(), 1);

  // One pane: the notice's target opens it over the list, on the home's
  // right stack.
  h.families().side().closeSide();
  window->resize(420, 760);
  // The stack doesn't follow the window by itself here; without this the home would keep its old
  // width and go on showing two panes.
  stack->setGeometry(window->rect());
  ASSERT_TRUE(drive([&] { return !page->twoPanes(); }, 0ms));
  h.families().targets().openTarget(QStringLiteral("applies"));
  ASSERT_TRUE(drive([&] { return h.ui().routes.sidePage() == QStringLiteral("applies") && shown(); }, 0ms));
  // The home page is still on top of the outer stack, so the requests page was opened inside the
  // home and not pushed over it.
  EXPECT_EQ(stack->top(), page);
  FriendAppliesPage* pushed = shown();
  const FriendRequest asked = pushed->requests().value(0);
  auto* refuse = pushed->findChild<ApplyRow*>(QStringLiteral("apply:") + FriendAppliesPage::keyOf(asked))
                     ->findChild<QAbstractButton*>(QStringLiteral("applyRefuse"));
  ASSERT_TRUE(refuse);
  refuse->click();
  RefuseDialog* dialog = nullptr;
  ASSERT_TRUE(drive([&] { return (dialog = refuseDialog(window.get())) != nullptr; }, 0ms));
  dialog->blockBox()->setChecked(true);
  dialog->refuseButton()->click();
  // The home's own store has to learn of the block. The service is asked after it, so both sides
  // are known to agree.
  ASSERT_TRUE(drive([&] { return h.people().blockedPeers().contains(b.userID); }, 0ms));
  QStringList blocked;
  for (const Person& p : runTask(SocialApi(netLine, a).blacklist())) blocked << p.userID;
  EXPECT_EQ(blocked, QStringList{b.userID});
  // -1 is the status of a refused request. It is read from the page's list, so the page must have
  // taken in the result and stayed open.
  ASSERT_TRUE(drive([&] { return shown() && shown()->requests().value(0).handleResult == -1; }, 0ms));
}

}  // namespace

// A person's moments page against the local service, with an author, a
// friend and a stranger: what each sees of the author's page as the
// author's settings change, where a post being published shows, and the
// page of a deleted account.
#include <memory>

#include <QToolButton>

#include <gtest/gtest.h>

#include "../core/run_task.h"
#include "core/endpoints.h"
#include "inbox_state.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_label.h"
#include "local_service.h"
#include "moments/moment_feed_view.h"
#include "moments/moments_hub.h"
#include "moments/moments_page.h"
#include "moments_feed.h"
#include "social/social_api.h"
#include "test_line.h"
#include "test_support.h"
#include "test_line.h"

namespace {

// Milliseconds in a day, 86,400,000. The LL keeps the arithmetic in 64 bits, as 25 days would
// already overflow a 32-bit int.
constexpr qint64 kDay = 24LL * 3600 * 1000;

// Runs the service inside the test process with three accounts: ann and bob are friends, cat is
// nobody's friend. Posts go in through postMany(), each viewer gets a hub from hubOf(), and open()
// shows a person's page as that hub's user sees it.
class UserMomentsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare Chinese wording, so the language is fixed here; TearDown() lifts the
    // choice again because it holds for the whole process.
    l10n::qvApplyLang(l10n::QvLang::zh);
    // Port 0 asks the system for a free one. The base address is known only after this, which is
    // why endpoints is filled in on the next line.
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    ann = account(QStringLiteral("ann"));
    bob = account(QStringLiteral("bob"));
    cat = account(QStringLiteral("cat"));
    auto& inbox = localservice::InboxState::of(service.state());
    // Friendship is two separate entries, one in each person's list, so both are written.
    inbox.friends[ann.userID].append({bob.userID, QString(), 1});
    inbox.friends[bob.userID].append({ann.userID, QString(), 1});
    window = std::make_unique<QWidget>();
    window->resize(420, 900);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    // A blank bottom page, so a stack with no moments page on it counts one page.
    stack->replaceAll(new QWidget, {QStringLiteral("/")});
    window->show();
  }
  void TearDown() override {
    // The order follows who refers to whom: pages use a hub and a hub uses a SocialApi, so the
    // window goes first, then the hubs, then the SocialApis. Draining in between lets deletions
    // and replies still queued by the pages run while the hubs are alive.
    window.reset();
    test_support::drainEvents();
    hubs.clear();
    socials.clear();
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }
  // Makes the account and its token directly in the service's state, with no sign-in request, and
  // returns them as a Session to send requests under.
  Session account(const QString& name) {
    auto& state = service.state();
    const localservice::Account& a = state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }
  // The returned reference stays good when more hubs are added, because the vectors hold pointers
  // and growing them does not move the hubs. The name is captured by value since the callback
  // outlives this call.
  MomentsHub& hubOf(const Session& who, const QString& name) {
    socials.push_back(std::make_unique<SocialApi>(test_line::real(endpoints), who));
    MomentsCallbacks home;
    home.me = [name] { return std::make_pair(QString(), name); };
    hubs.push_back(std::make_unique<MomentsHub>(home, who, *socials.back(), net.line));
    return *hubs.back();
  }
  // `n` public posts of `who`, the newest `daysApart` days after the next.
  void postMany(const Session& who, int n, int daysApart) {
    auto& feed = localservice::MomentsFeed::of(service.state());
    // Counts down so that the oldest post is created first and "post 0" last.
    for (int i = n - 1; i >= 0; --i) {
      runTask(MomentsApi(who, net.line).create(json_read::Json{{"text", QStringLiteral("post %1").arg(i).toStdString()}}));
      // runTask() has waited for the creation, so last() is the post just made, and its time is
      // moved back. With daysApart 1, i = 2 becomes two days and one second old, i = 0 one second
      // old.
      feed.posts.last().at = service.state().nowMs() - qint64(i) * daysApart * kDay - 1000;
    }
  }
  // No name is passed, so a title the tests read does not come from the opener. A load that never
  // ends fails the check but still returns the page.
  UserMomentsPage* open(MomentsHub& hub, const Session& whose, bool waitLoaded = true) {
    auto* page = new UserMomentsPage(hub, whose.userID, QString(), QString(), QString(), false);
    stack->show(page);
    if (waitLoaded) EXPECT_TRUE(test_support::spinUntil([&] { return !page->list().loading(); }));
    test_support::drainEvents();
    return page;
  }

  localservice::LocalService service;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // Built from endpoints, so it has to be declared after it: members are constructed in the order
  // of declaration.
  test_line::Real net{systemClock(), endpoints};
  Session ann, bob, cat;
  std::vector<std::unique_ptr<SocialApi>> socials;
  std::vector<std::unique_ptr<MomentsHub>> hubs;
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
};

TEST_F(UserMomentsE2E, StrangerRangeAndBlockAsTheAuthorSetsThem) {
  // Twelve posts, from one second to eleven days old, go past both the ten a stranger may see and
  // the three-day range.
  postMany(ann, 12, 1);
  MomentsHub& annHub = hubOf(ann, QStringLiteral("ann"));
  MomentsHub& bobHub = hubOf(bob, QStringLiteral("bob"));
  MomentsHub& catHub = hubOf(cat, QStringLiteral("cat"));

  UserMomentsPage* stranger = open(catHub, ann);
  EXPECT_LE(stranger->list().posts().size(), 10);
  EXPECT_EQ(stranger->footer(), QStringLiteral("非朋友最多显示最近十条朋友圈"));
  EXPECT_EQ(stranger->title(), QStringLiteral("ann"));
  EXPECT_FALSE(stranger->camera()) << "no camera on another's page";

  // Runs to its end before bob's page opens, so that page is asked for under the new range. Posts
  // 0, 1 and 2 are at most two days and one second old; post 3, at three days and one second,
  // falls outside, hence the limit of 3 below.
  runTask(annHub.setPrefs(json_read::Json{{"range", "3d"}}));
  UserMomentsPage* friendPage = open(bobHub, ann);
  EXPECT_EQ(friendPage->footer(), QStringLiteral("朋友仅展示最近三天的朋友圈"));
  ASSERT_FALSE(friendPage->list().posts().isEmpty());
  EXPECT_LE(friendPage->list().posts().size(), 3) << "only the last three days";
  // The footer belongs under the last post, so the remaining pages are fetched one by one until
  // the cursor is empty.
  while (!friendPage->list().cursor().isEmpty()) {
    friendPage->list().more();
    test_support::spinUntil([&] { return !friendPage->list().loadingMore(); });
  }
  test_support::drainEvents();
  EXPECT_EQ(friendPage->view()->footerText()->text(), friendPage->footer()) << "the footer under the last post";

  // Bob is still in ann's friend list, so it is the block that must empty the page. A new page is
  // opened because the earlier one was loaded before the change.
  runTask(annHub.setPrefs(json_read::Json{{"blockAdd", bob.userID.toStdString()}}));
  UserMomentsPage* blocked = open(bobHub, ann);
  EXPECT_TRUE(blocked->list().posts().isEmpty());
  EXPECT_TRUE(blocked->view()->footerText()->text().startsWith(QStringLiteral("没有可以看的朋友圈")));
}

TEST_F(UserMomentsE2E, APublishedPostGoesFirstOnTheOwnPageOnly) {
  postMany(ann, 2, 1);
  postMany(bob, 1, 1);
  MomentsHub& annHub = hubOf(ann, QStringLiteral("ann"));
  // Both pages hang on ann's hub, so a post she publishes could reach either one; only her own may
  // show it.
  UserMomentsPage* bobsPage = open(annHub, bob);
  UserMomentsPage* own = open(annHub, ann);
  EXPECT_EQ(own->title(), QStringLiteral("我的朋友圈"));
  ASSERT_TRUE(own->menuButton());
  // An empty handler will do, as the test looks at the camera and never taps it.
  own->setOnCompose([] {});
  EXPECT_FALSE(own->camera()->isHidden());
  EXPECT_EQ(own->footer(), QString());

  auto entry = std::make_shared<MomentDraft>(systemClock());
  entry->text = QStringLiteral("fresh");
  annHub.publish(entry);
  test_support::drainEvents();
  // The draft stands as a pending card on the own page before the published post is waited for.
  EXPECT_EQ(own->pendingCards().size(), 1);
  EXPECT_TRUE(bobsPage->pendingCards().isEmpty());
  // Tests for an empty list before reading index 0, and holds only once the new post is first.
  // After that the pending card must be gone and the count be 2 + 1 = 3, so the post is not shown
  // twice.
  ASSERT_TRUE(test_support::spinUntil([&] { return !own->list().posts().isEmpty() && own->list().posts()[0].text == u"fresh"; }));
  test_support::drainEvents();
  EXPECT_TRUE(own->pendingCards().isEmpty());
  EXPECT_EQ(own->list().posts().size(), 3);
  ASSERT_EQ(bobsPage->list().posts().size(), 1);
  EXPECT_NE(bobsPage->list().posts()[0].text, QStringLiteral("fresh"));
}

TEST_F(UserMomentsE2E, DeletedAccountPageIsTitledSo) {
  // The post is made while the account still stands; the deletion is set afterwards.
  postMany(cat, 1, 1);
  // The service names a deleted account so from then on.
  localservice::Standing gone;
  gone.status = QStringLiteral("deleted");
  service.state().setStanding(cat.userID, gone);
  // The test writes this nickname itself and open() passes no name, so the title can only match if
  // the page takes it from the service.
  service.state().accountByUserID(cat.userID)->nickname = QStringLiteral("该账号已注销");
  MomentsHub& bobHub = hubOf(bob, QStringLiteral("bob"));
  UserMomentsPage* page = open(bobHub, cat);
  EXPECT_EQ(page->title(), QStringLiteral("该账号已注销"));
}

TEST_F(UserMomentsE2E, LeftWhileItsFirstPageIsOnTheWay) {
  MomentsHub& bobHub = hubOf(bob, QStringLiteral("bob"));
  // No event runs between asking and leaving, so the answer is still on its way.
  auto* page = new UserMomentsPage(bobHub, ann.userID, QString(), QString(), QString(), false);
  stack->show(page);
  // Proves the request is still open when the page is popped; without it the test could pass with
  // nothing left to arrive late.
  ASSERT_TRUE(page->list().loading());
  stack->pop();
  test_support::drainEvents();
  // The condition never holds, so this simply runs events for 200 ms, time for the answer to come
  // in after its page has left. The bottom page alone must remain.
  test_support::spinUntil([] { return false; }, 200);
  EXPECT_EQ(stack->pageCount(), 1);
}

}  // namespace

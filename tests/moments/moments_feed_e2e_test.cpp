// The friends' feed end to end against the local service with two friends,
// Ann and Bob: Bob's cached feed while the service holds the first page,
// paging to the end, the new-post dot cleared on opening, a post deleted
// from its own page, the inbox's unread count cleared at once, and Ann's
// new cover as Bob reads it.
#include <memory>

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "../core/run_task.h"
#include "../kit/stepped_driver.h"
#include "../social/social_support.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "inbox_state.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_label.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "local_service.h"
#include "moments/moment_cover.h"
#include "moments/moment_feed_view.h"
#include "moments/moment_media.h"
#include "moments/moment_pages.h"
#include "moments/moments_hub.h"
#include "moments/moments_page.h"
#include "moments_feed.h"
#include "social/social_api.h"
#include "test_line.h"
#include "test_support.h"

using namespace social_test;
using l10n::L;

namespace {

// Settles before and after moving the driver, so that both the work queued earlier and the work
// the step itself sets off have run when this returns.
void step() {
  social_test::settle();
  SteppedDriver::instance().step(400);
  social_test::settle();
}

// One service, two befriended accounts and a shown window with a page stack. The hubs and their
// SocialApi objects are kept here, not in the tests, because pages go on using them until TearDown
// removes the window.
class FeedE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    SteppedDriver::instance();
    l10n::qvApplyLang(l10n::QvLang::zh);
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    ASSERT_TRUE(dir.isValid());
    // A fresh directory for each test, so no cached feed from another test can turn up in the
    // first page.
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    http.forward = true;
    ann = account(QStringLiteral("ann"));
    bob = account(QStringLiteral("bob"));
    auto& inbox = localservice::InboxState::of(service.state());
    inbox.friends[ann.userID].append({bob.userID, QString(), 1});
    inbox.friends[bob.userID].append({ann.userID, QString(), 1});
    window = std::make_unique<QWidget>();
    window->resize(420, 800);
    stack = new PageStack(window.get());
    stack->resize(420, 800);
    // The window has to be shown: visibleButton asks isVisible(), which is false for every child
    // of a hidden window.
    window->show();
  }
  void TearDown() override {
    // With the hold lifted first, requests sent from here on are not caught again.
    http.hold = nullptr;
    // The size is read anew each turn, since passing one request may let its caller send another.
    for (int i = 0; i < http.sent.size(); ++i)
      if (http.sent[i].pending()) http.pass(i);
    test_support::drainEvents();
    // The order matters: the pages work on the hubs and each hub on its SocialApi, so the window
    // goes first, then the hubs, then the SocialApi objects. The store closes only after the last
    // queued work has run, as that work may still use it.
    window.reset();
    hubs.clear();
    socials.clear();
    step();
    test_support::drainEvents();
    LocalStore::close();
    l10n::qvApplyLang(std::nullopt);
  }
  // Works on the service's state directly, so it adds nothing to the requests the tests count.
  Session account(const QString& name) {
    auto& state = service.state();
    const localservice::Account& a =
        state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }
  // Builds a hub for one account together with the SocialApi it refers to. The vectors hold
  // pointers, so the returned reference stays good when a second hub is added, until TearDown
  // clears them.
  MomentsHub& hubOf(const Session& who, const QString& name) {
    socials.push_back(std::make_unique<SocialApi>(NetLine(http, systemClock(), endpoints), who));
    MomentsCallbacks home;
    home.me = [name] { return std::make_pair(QString(), name); };
    hubs.push_back(std::make_unique<MomentsHub>(home, who, *socials.back(), net.line));
    return *hubs.back();
  }
  // Goes straight through the API and not through a hub, so no hub hears of the post until it asks
  // the service.
  Moment publish(const Session& who, const QString& text) {
    return runTask(MomentsApi(who, net.line).create(Json{{"text", text.toStdString()}}));
  }
  // Counts requests once they are sent, held ones included.
  int sentTo(const QString& pathEnd) const { return http.count(pathEnd); }
  // Null when no visible button has the label; a hidden one with the same text is passed over.
  QAbstractButton* visibleButton(const QString& label) const {
    for (auto* b : window->findChildren<QAbstractButton*>())
      if (b->text() == label && b->isVisible()) return b;
    return nullptr;
  }
  // A popped route may still be among the window's children, so its rows are skipped. Gives the
  // first match, or null.
  ZkMenuAction* menuRow(const QString& label) const {
    for (auto* r : window->findChildren<ZkRoute*>())
      if (!r->popped())
        for (auto* row : r->findChildren<ZkMenuAction*>())
          if (row->text() == label) return row;
    return nullptr;
  }

  localservice::LocalService service;
  QTemporaryDir dir;
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, systemClock(), endpoints};
  Session ann, bob;
  // Members are destroyed in reverse order, so the window, the hubs and the SocialApi objects
  // would go in the order TearDown uses.
  std::vector<std::unique_ptr<SocialApi>> socials;
  std::vector<std::unique_ptr<MomentsHub>> hubs;
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
};

TEST_F(FeedE2E, TheCacheShowsWhileTheFirstPageIsHeldThenPagesRunToTheEnd) {
  // Thirteen posts make two pages, 10 and then 3.
  for (int i = 0; i < 13; ++i) publish(ann, QStringLiteral("ann %1").arg(i));
  MomentsHub& hub = hubOf(bob, QStringLiteral("bob"));
  // The service has no post called "old", so seeing it in the list proves that it came from the
  // cache.
  hub.saveCache({Moment::from(Json{{"id", "old"}, {"text", "from last time"}, {"author", {{"userID", "x"}}}})});
  runTask(hub.refreshBadge());
  EXPECT_EQ(hub.badgePosts(), 13) << "the tab's dot";

  // Only the feed is held; the request that marks the posts as seen still goes through. The test
  // is on the path alone, so a cursor in the query makes no difference.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QLatin1String("/moments/feed")); };
  auto* feed = new MomentsPage(hub, QString(), true);
  stack->show(feed);
  // Checked before the event loop is turned, so the zero is the hub's own and not the service's
  // answer.
  EXPECT_EQ(hub.badgePosts(), 0) << "opening the feed clears the dot at once";
  ASSERT_TRUE(test_support::spinUntil([&] { return feed->list().posts().size() == 1; }, 20000));
  EXPECT_EQ(feed->list().posts().first().id, QStringLiteral("old")) << "the cache while the page is held";
  ASSERT_TRUE(test_support::spinUntil([&] { return sentTo(QStringLiteral("/moments/seen")) == 1; }, 20000));

  http.hold = nullptr;
  // Lets the held first page go; its 10 posts then replace the cached one.
  for (int i = 0; i < http.sent.size(); ++i)
    if (http.sent[i].pending() && http.sent[i].path().endsWith(QStringLiteral("/moments/feed"))) http.pass(i);
  ASSERT_TRUE(test_support::spinUntil([&] { return feed->list().posts().size() == 10; }, 20000));
  // Newest first: the posts run from "ann 0" to "ann 12".
  EXPECT_EQ(feed->list().posts().first().text, QStringLiteral("ann 12"));
  EXPECT_EQ(QCoro::waitFor(hub.readCache()).size(), 10) << "the first page is the new cache";
  ASSERT_TRUE(test_support::spinUntil([&] { return hub.badgePosts() == 0 && !feed->list().loading(); }, 20000));

  // Scrolling to the end asks once for the rest; the end text follows.
  MomentFeedView* view = feed->view();
  // Scrolls again on every turn, because the maximum moves as posts are laid out and a single jump
  // could stop short of the end.
  ASSERT_TRUE(test_support::spinUntil(
      [&] {
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        return feed->list().posts().size() == 13 && !feed->list().loadingMore();
      },
      20000));
  // One request for the first 10 and one for the other 3: the repeated scrolling asked for no
  // more.
  EXPECT_EQ(sentTo(QStringLiteral("/moments/feed")), 2);
  EXPECT_TRUE(feed->list().cursor().isEmpty());
  EXPECT_EQ(view->footerText()->text(), QStringLiteral("没有更多了"));
}

TEST_F(FeedE2E, APostDeletedOnItsPageClosesItAndLeavesTheFeed) {
  const Moment mine = publish(bob, QStringLiteral("to be deleted"));
  publish(ann, QStringLiteral("stays"));
  MomentsHub& hub = hubOf(bob, QStringLiteral("bob"));
  auto* feed = new MomentsPage(hub, QString(), true);
  stack->show(feed);
  ASSERT_TRUE(test_support::spinUntil([&] { return feed->list().posts().size() == 2; }, 20000));
  step();
  auto* detail = new MomentDetailPage(hub, mine.id, mine);
  stack->show(detail);
  step();
  // The button is hidden until the page can offer its menu, so the test waits for it before
  // opening the menu.
  ASSERT_TRUE(test_support::spinUntil([&] { return !detail->moreButton()->isHidden(); }, 20000));
  // The task runs on through the choice and the confirmation, so it is tracked here and awaited
  // only after both clicks.
  auto menu = track(detail->menu());
  step();
  ZkMenuAction* remove = menuRow(L(QStringLiteral("删除")));
  ASSERT_NE(remove, nullptr);
  QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
  step();
  // The confirmation has the same label as the menu row, so it is looked up after the step, among
  // the visible buttons.
  QAbstractButton* confirm = visibleButton(L(QStringLiteral("删除")));
  ASSERT_NE(confirm, nullptr);
  QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->rect().center());
  ASSERT_TRUE(test_support::spinUntil(
      [&] {
        // Steps the driver on every turn, so that closing the confirmation and the page can run to
        // its end.
        step();
        return menu->done;
      },
      20000));
  EXPECT_EQ(stack->top(), feed) << "the post's page closed itself";
  // The hub tells its lists from the event loop, after the page closed.
  ASSERT_TRUE(test_support::spinUntil([&] { return feed->list().posts().size() == 1; }, 20000));
  EXPECT_EQ(feed->list().posts().first().text, QStringLiteral("stays"));
  EXPECT_EQ(localservice::MomentsFeed::of(service.state()).find(mine.id), nullptr) << "gone on the service";
}

TEST_F(FeedE2E, OpeningTheInboxClearsItsCountAtOnceAndTellsTheServiceOnce) {
  const Moment post = publish(ann, QStringLiteral("like me"));
  // One like and one comment from Bob make the two unread notices expected below.
  runTask(MomentsApi(bob, net.line).like(post.id, true));
  runTask(MomentsApi(bob, net.line).comment(post.id, QStringLiteral("nice")));
  MomentsHub& hub = hubOf(ann, QStringLiteral("ann"));
  runTask(hub.refreshBadge());
  ASSERT_EQ(hub.badgeUnread(), 2) << "the tab's and the rail's count";

  // The service's marking is held: the count clears without waiting.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QLatin1String("/inbox/read")); };
  auto* inbox = new MomentsInboxPage(hub);
  stack->show(inbox);
  ASSERT_TRUE(test_support::spinUntil([&] { return inbox->rows().size() == 2; }, 20000));
  EXPECT_EQ(hub.badgeUnread(), 0);
  // This count gives the loop below its meaning: without a matching request the loop would check
  // nothing and pass.
  EXPECT_EQ(sentTo(QStringLiteral("/inbox/read")), 1);
  for (const auto& sent : http.sent)
    if (sent.path().endsWith(QStringLiteral("/inbox/read"))) EXPECT_TRUE(sent.pending()) << "not waited for";

  // A reload with everything read tells the service nothing more.
  http.hold = nullptr;
  for (int i = 0; i < http.sent.size(); ++i)
    if (http.sent[i].pending()) http.pass(i);
  // The reload must wait until the service has marked the notices; before that it could bring them
  // back unread and give cause for a second request.
  ASSERT_TRUE(test_support::spinUntil(
      [&] {
        const auto& notices = localservice::MomentsFeed::of(service.state()).notices;
        return std::all_of(notices.begin(), notices.end(), [](const auto& n) { return n.read; });
      },
      20000));
  auto again = track(inbox->inbox().load());
  ASSERT_TRUE(test_support::spinUntil([&] { return again->done; }, 20000));
  // Still the one request from opening the page, though the list has been loaded twice.
  EXPECT_EQ(sentTo(QStringLiteral("/inbox/read")), 1);
}

TEST_F(FeedE2E, AnnChangesHerCoverAndBobSeesItOnHerPage) {
  MomentsHub& annHub = hubOf(ann, QStringLiteral("ann"));
  // The callback writes here by reference, so the string has to outlive the cover's upload.
  QString saved;
  auto* cover = new MomentCover(annHub, ann.userID, QStringLiteral("ann"), QString(), QString(), QString(),
                                [&](const QString& url) { saved = url; });
  stack->show(cover);
  step();
  QImage picture(900, 400, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  PickedFile file;
  // The buffer writes into file.bytes, so after the save the picked file holds a real PNG, as if
  // read from disk.
  QBuffer buffer(&file.bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  // The call shows the crop page and waits for its answer, so it is tracked while the test plays
  // the user's part.
  auto using_ = track(cover->useFile(file, std::nullopt));
  step();
  auto* crop = qobject_cast<MomentCoverCropPage*>(stack->top());
  ASSERT_NE(crop, nullptr);
  // The picture is not there as soon as the page opens, so the click waits until there is
  // something to crop.
  ASSERT_TRUE(test_support::spinUntil([&] { return crop->image().has_value(); }, 20000));
  crop->useButton()->click();
  ASSERT_TRUE(test_support::spinUntil(
      [&] {
        step();
        return using_->done;
      },
      20000));
  // Has to come first: with an empty address the comparison with the service's setting could pass
  // on two empty strings.
  ASSERT_FALSE(saved.isEmpty());
  EXPECT_FALSE(cover->busy());
  EXPECT_EQ(localservice::MomentsFeed::of(service.state()).prefs.value(ann.userID).cover, saved);
  EXPECT_TRUE(saved.endsWith(QLatin1String(".png"))) << "a PNG cover goes up as one";

  // Bob's own request, so the address is the one the service stored and not one kept on Ann's
  // side.
  const MomentPage annsPage = runTask(MomentsApi(bob, net.line).user(ann.userID, QString()));
  EXPECT_EQ(annsPage.profile.cover, saved);
  MomentsHub& bobHub = hubOf(bob, QStringLiteral("bob"));
  // Ann's ID on Bob's hub: the cover belongs to someone else, so mine() is false, and the callback
  // for a changed cover does nothing.
  auto* seen = new MomentCover(bobHub, ann.userID, QStringLiteral("ann"), QString(), annsPage.profile.cover,
                               QString(), [](const QString&) {});
  stack->show(seen);
  step();
  EXPECT_NE(seen->findChild<MomentPicture*>(), nullptr) << "the picture in place of the gradient";
  EXPECT_FALSE(seen->mine());
}

}  // namespace

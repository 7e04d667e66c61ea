// The friends' feed on screen against a stand-in HTTP client: cards made
// only for posts in view, the place read kept when a post is put first,
// the footer's states, the banner and the bell following the badge, and
// the page closed while its requests are held.
#include <functional>
#include <memory>

#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QDir>
#include <QAbstractButton>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "../social/social_support.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "moments/moment_card.h"
#include "moments/moment_cover.h"
#include "moments/moment_feed_parts.h"
#include "moments/moment_feed_view.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "test_line.h"
#include "test_support.h"
#include <QApplication>
#include <QPointer>
#include <QSlider>
#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QTest>
#include "moments/moment_pages.h"
#include "moments/moments_hub.h"
#include "moments/moments_page.h"
#include "social/social_api.h"

using namespace social_test;

namespace {

// Runs the moments pages against a fake HTTP client that holds each request until the test answers
// it, so loading, failing and closing too early can be staged step by step. The fixture builds a
// hub on a temporary store, opens the feed as a tab and answers requests by the end of their path.
// The tests then read widget state, scroll positions and the list of sent requests, and rarely
// pixels. Pages must be gone before the hub, and settle has to run after each action for queued
// work to show its effect.
Json post(int i) {
  return Json{{"id", QStringLiteral("p%1").arg(i).toStdString()},
              {"text", QStringLiteral("post %1").arg(i).toStdString()},
              {"author", {{"userID", "b"}, {"nickname", "Bob"}}}};
}

// The end is left out: posts(0, 200) gives p0 to p199.
Json posts(int from, int to) {
  Json out = Json::array();
  for (int i = from; i < to; ++i) out.push_back(post(i));
  return out;
}

// An empty cursor says that this is the last page; any other text says that more follow.
QByteArray page(const Json& items, const char* cursor) { return ok(Json{{"items", items}, {"cursor", cursor}}); }

// Holds one feed page at most; tests of other pages own those themselves and must let go of them
// before TearDown drops the hub.
class FeedPage : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    endpoints = Endpoints({QStringLiteral("http://feed.test"), QStringLiteral("feed.test"), QString()});
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    // No callbacks are given, so a test that needs one makes its own hub before it opens a page.
    hub = std::make_unique<MomentsHub>(MomentsCallbacks{}, session, social, net.line);
  }
  void TearDown() override {
    // The page goes while its requests are still held, and the answers below then arrive for a
    // closed page. Each test of an open feed thus also covers that case.
    shown.reset();
    settle();
    // Answering one request may send the next (seen, then the badge).
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < http.sent.size(); ++i) {
        if (http.sent[i].pending()) http.reply(i, ok());
      }
      settle();
    }
    hub.reset();
    settle();
    LocalStore::close();
    l10n::qvApplyLang(std::nullopt);
  }

  // Opens the feed as a tab at a fixed size, which bounds how many cards fit. Settling lets the
  // first request go out but leaves it unanswered.
  MomentsPage& open() {
    shown = std::make_unique<MomentsPage>(*hub, QString(), true);
    shown->resize(420, 800);
    shown->show();
    settle();
    return *shown;
  }
  // Searches from the newest request back, so a refresh or retry is found before the first load.
  // Gives -1 if no feed was asked for.
  int lastFeed() const {
    for (int i = static_cast<int>(http.sent.size()) - 1; i >= 0; --i)
      if (http.sent[i].path().endsWith(QStringLiteral("/feed"))) return i;
    return -1;
  }
  // The index is used unchecked, so a feed request must have been sent before. It takes the newest
  // one without looking whether it is still pending.
  void answerFeed(const QByteArray& body) {
    http.reply(lastFeed(), body);
    settle();
  }
  // Asks for the badge and answers with the given unread count. Badge requests the page sent
  // itself and that are still pending get the same answer, so no older count can come in later.
  void badge(int unread) {
    // Keeps the refresh alive until its answer has been handled.
    auto refreshing = track(hub->refreshBadge());
    for (int i = 0; i < http.sent.size(); ++i)
      if (http.sent[i].pending() && http.sent[i].path().endsWith(QStringLiteral("/badge")))
        http.reply(i, ok(Json{{"posts", 0}, {"unread", unread}}));
    settle();
  }

  // Destruction runs from the last member up: the page, the hub, then what the hub was built on.
  QTemporaryDir dir;
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, systemClock(), endpoints};
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  SocialApi social{NetLine(http, systemClock(), endpoints), session};
  std::unique_ptr<MomentsHub> hub;
  std::unique_ptr<MomentsPage> shown;
};

TEST_F(FeedPage, CardsExistOnlyForPostsInView) {
  MomentsPage& feed = open();
  // The cursor promises more pages. That matters for the count of requests at the end, which would
  // prove nothing if the feed were complete.
  answerFeed(page(posts(0, 200), "c1"));
  MomentFeedView* view = feed.view();
  const int made = view->cards().size();
  EXPECT_GT(made, 0);
  // Far below the 200 posts listed, so a card per post would fail.
  EXPECT_LT(made, 20);
  // Jumps a hundred posts down in one step. The place of p100 must be known although no card was
  // ever made for it.
  view->verticalScrollBar()->setValue(view->postTop(QStringLiteral("p100")));
  settle();
  EXPECT_TRUE(view->cards().contains(QStringLiteral("p100")));
  EXPECT_FALSE(view->cards().contains(QStringLiteral("p0")));
  EXPECT_LT(view->cards().size(), 20);
  // Far from the end: no next page yet.
  int feeds = 0;
  for (const auto& s : http.sent) feeds += s.path().endsWith(QStringLiteral("/feed")) ? 1 : 0;
  // Only the first load was sent, though the scroll moved halfway down the list.
  EXPECT_EQ(feeds, 1);
}

// The cards a screen above and below are made between frames and kept off
// screen: scrolling shows those very cards, and those left far behind go.
TEST_F(FeedPage, CardsMadeAheadAreTheOnesScrolledIn) {
  MomentsPage& feed = open();
  answerFeed(page(posts(0, 60), ""));
  MomentFeedView* view = feed.view();
  const QRect screen = view->viewport()->rect();
  // Each idle turn has a time budget, so on a busy machine the first card
  // made ahead may come some turns later.
  ASSERT_TRUE(test_support::spinUntil([&] { return !view->readyCards().isEmpty(); }));
  // The two sets are told apart by geometry: shown cards touch the viewport, ready ones lie wholly
  // outside it.
  for (MomentCard* c : view->cards()) EXPECT_TRUE(c->geometry().intersects(screen));
  for (MomentCard* c : view->readyCards()) EXPECT_FALSE(c->geometry().intersects(screen));
  // Finds the ready card nearest below the screen: cards above are skipped, and of the rest the
  // smallest y wins.
  QString next;
  for (auto it = view->readyCards().cbegin(); it != view->readyCards().cend(); ++it) {
    if (it.value()->y() < screen.height()) continue;
    if (next.isEmpty() || it.value()->y() < view->readyCards().value(next)->y()) next = it.key();
  }
  ASSERT_FALSE(next.isEmpty()) << "a card below the screen is ready";
  // The pointer turns null if the card is deleted, so it can tell a reused card from a new one
  // made for the same post.
  const QPointer<MomentCard> made = view->readyCards().value(next);
  view->verticalScrollBar()->setValue(view->postTop(next));
  settle();
  ASSERT_FALSE(made.isNull());
  EXPECT_EQ(view->cards().value(next), made.data()) << "shown, not made again";
  // Fifty posts down, p0 is well out of reach and must be in neither set.
  view->verticalScrollBar()->setValue(view->postTop(QStringLiteral("p50")));
  settle();
  EXPECT_FALSE(view->cards().contains(QStringLiteral("p0")) || view->readyCards().contains(QStringLiteral("p0")));
  EXPECT_LT(view->cards().size() + view->readyCards().size(), 30);
}

TEST_F(FeedPage, APostPutFirstLeavesTheReaderWhereTheyWere) {
  MomentsPage& feed = open();
  answerFeed(page(posts(0, 50), ""));
  MomentFeedView* view = feed.view();
  // Seven pixels into p20 and not at its top, so a view that merely snapped to the start of a post
  // would be caught.
  const int read = view->postTop(QStringLiteral("p20")) + 7;
  view->verticalScrollBar()->setValue(read);
  settle();
  const int onScreen = view->cards().value(QStringLiteral("p20"))->y();
  hub->updated(Moment::from(post(99)));  // not listed: nothing moves
  // A copy under a new id, since the list tells posts apart by id.
  Json fresh = post(99);
  fresh["id"] = "new";
  feed.list().apply(MomentChange::createdOf(Moment::from(fresh)));
  settle();
  ASSERT_TRUE(view->cards().contains(QStringLiteral("p20")));
  // The new post's height goes in above p20, so the scroll position has to grow by as much for the
  // card's y to stay.
  EXPECT_EQ(view->cards().value(QStringLiteral("p20"))->y(), onScreen);
  EXPECT_EQ(feed.list().posts().first().id, QStringLiteral("new"));
}

TEST_F(FeedPage, PostsOnTheirWayShowAboveThePosts) {
  MomentsPage& feed = open();
  answerFeed(page(posts(0, 3), ""));
  const int firstTop = feed.view()->postTop(QStringLiteral("p0"));
  // Publish and discard are given the same shared draft, which is how the pending post is named
  // again.
  auto draft = std::make_shared<MomentDraft>(systemClock());
  draft->text = QStringLiteral("on its way");
  hub->publish(draft);
  settle();
  ASSERT_EQ(feed.pendingCards().size(), 1);
  EXPECT_GT(feed.view()->postTop(QStringLiteral("p0")), firstTop) << "the pending card takes room above the posts";
  hub->discard(draft);
  settle();
  EXPECT_TRUE(feed.pendingCards().isEmpty());
  // The exact old position must return, so the pending card leaves no gap behind.
  EXPECT_EQ(feed.view()->postTop(QStringLiteral("p0")), firstTop);
}

// Walks one page through its footer states in turn: loading, failed, empty, more to come, and the
// end. Each step starts from the state left by the one before, so their order matters.
TEST_F(FeedPage, TheFooterStates) {
  MomentsPage& feed = open();
  MomentFeedView* view = feed.view();
  EXPECT_TRUE(view->footerRing()->isVisible()) << "the first page is on its way";
  answerFeed(R"({"errCode":1400,"errMsg":"QvMomentBusy"})");
  EXPECT_FALSE(view->footerRing()->isVisible());
  EXPECT_FALSE(view->footerText()->text().isEmpty());
  EXPECT_FALSE(view->retryButton()->isHidden());
  // The retry sends a new feed request, and answerFeed picks that one because it is the newest.
  view->retryButton()->click();
  answerFeed(page(Json::array(), ""));
  EXPECT_EQ(view->footerText()->text(),
            QStringLiteral("朋友们发的朋友圈会出现在这里。点右上角的相机发第一条，也可以只发文字。"));
  EXPECT_TRUE(view->retryButton()->isHidden());
  auto again = track(feed.list().refresh());
  // Two posts with a cursor: the ring stays because a further page is still to come.
  answerFeed(page(posts(0, 2), "c1"));
  EXPECT_TRUE(view->footerRing()->isVisible()) << "more pages remain";
  EXPECT_TRUE(view->footerText()->text().isEmpty());
  auto last = track(feed.list().refresh());
  // The same two posts without a cursor now mean the end of the list.
  answerFeed(page(posts(0, 2), ""));
  EXPECT_FALSE(view->footerRing()->isVisible());
  EXPECT_EQ(view->footerText()->text(), QStringLiteral("没有更多了"));
}

// Each list pulled past its top asks for its first page again, once, with
// the ring over its top until the answer; what it shows stays meanwhile.
TEST_F(FeedPage, ListsPulledPastTheirTopRefreshOnce) {
  // One row per page with a list. `make` builds the page only when its turn comes and returns it
  // with its pull, and `first` answers both the first load and the refresh.
  struct Case {
    const char* name;
    const char* path;
    std::function<std::pair<QWidget*, MomentPull*>()> make;
    QByteArray first;
  };
  // Owns the inbox and the detail page, while the feed is owned by the fixture. The lambdas below
  // refer to it, so it is declared before them.
  std::unique_ptr<QWidget> kept;
  const Json item{{"id", "p1"}, {"text", "a"}, {"author", {{"userID", "me"}}}, {"canInteract", true}};
  const Case cases[] = {
      {"the feed", "/feed",
       [&] {
         MomentsPage& feed = open();
         return std::pair<QWidget*, MomentPull*>{&feed, feed.view()->pull()};
       },
       page(posts(0, 3), "")},
      {"the inbox", "/inbox",
       [&] {
         auto* inbox = new MomentsInboxPage(*hub);
         kept.reset(inbox);
         return std::pair<QWidget*, MomentPull*>{inbox, inbox->pull()};
       },
       ok(Json{{"items", Json::array({Json{{"kind", "like"}, {"postID", "p1"}, {"read", true}}})}, {"cursor", ""}})},
      {"a post", "/post/p1",
       [&] {
         auto* detail = new MomentDetailPage(*hub, QStringLiteral("p1"), std::nullopt);
         kept.reset(detail);
         return std::pair<QWidget*, MomentPull*>{detail, detail->pull()};
       },
       ok(item)},
  };
  for (const Case& c : cases) {
    auto [shownPage, pull] = c.make();
    shownPage->resize(420, 800);
    shownPage->show();
    settle();
    // Counts answered and held requests alike, so the first load gives 1 and a refresh makes it 2.
    const auto asked = [&] {
      int n = 0;
      for (const auto& sent : http.sent) n += sent.path().endsWith(QLatin1String(c.path)) ? 1 : 0;
      return n;
    };
    // Answers only the newest request that is still pending. After the refresh that is the second
    // one, as the first was answered already.
    const auto answerLast = [&](const QByteArray& body) {
      for (int i = static_cast<int>(http.sent.size()) - 1; i >= 0; --i)
        if (http.sent[i].path().endsWith(QLatin1String(c.path)) && http.sent[i].pending()) {
          http.reply(i, body);
          break;
        }
      settle();
    };
    answerLast(c.first);
    ASSERT_EQ(asked(), 1) << c.name;
    // Pulls add up: the first half asks for nothing, and the second reaches kFire and sends the
    // request.
    pull->pull(MomentPull::kFire / 2);
    EXPECT_EQ(asked(), 1) << c.name << ": not pulled far enough";
    pull->pull(MomentPull::kFire / 2);
    settle();
    EXPECT_EQ(asked(), 2) << c.name;
    EXPECT_TRUE(pull->refreshing()) << c.name;
    EXPECT_TRUE(pull->ring()->isVisible()) << c.name;
    // Twice the needed distance, but the refresh is still running, so no third request may follow.
    pull->pull(MomentPull::kFire * 2);
    settle();
    EXPECT_EQ(asked(), 2) << c.name << ": one refresh at a time";
    answerLast(c.first);
    EXPECT_FALSE(pull->refreshing()) << c.name;
    EXPECT_FALSE(pull->ring()->isVisible()) << c.name;
    // Only one of the two holds the page of this round; clearing both leaves none open for the
    // next.
    kept.reset();
    shown.reset();
    settle();
  }
  // A refresh with posts on screen keeps them and sets no loading state.
  MomentsPage& feed = open();
  answerFeed(page(posts(0, 3), ""));
  feed.view()->pull()->pull(MomentPull::kFire);
  settle();
  EXPECT_FALSE(feed.list().loading());
  EXPECT_EQ(feed.list().posts().size(), 3);
  // Closed while the pulled page is held: the answer finds nothing.
  shown.reset();
  settle();
  answerFeed(page(posts(0, 3), ""));
  auto* inbox = new MomentsInboxPage(*hub);
  kept.reset(inbox);
  inbox->show();
  settle();
  // Takes the newest request to be the inbox's first load, since the inbox was just opened.
  http.reply(static_cast<int>(http.sent.size()) - 1, ok(Json{{"items", Json::array()}, {"cursor", ""}}));
  settle();
  inbox->pull()->pull(MomentPull::kFire);
  settle();
  // Closes the inbox with its pulled refresh held. The answer then comes for a page that is gone,
  // and the test passes if nothing breaks.
  kept.reset();
  settle();
  http.reply(static_cast<int>(http.sent.size()) - 1, ok(Json{{"items", Json::array()}, {"cursor", ""}}));
  settle();
}

TEST_F(FeedPage, AnInboxAvatarOpensThePersonAndRowsShowTheirParts) {
  QStringList opened;
  MomentsCallbacks home;
  home.openPerson = [&](QObject*, const QString& userID) { opened << userID; };
  // Replaces the fixture's hub while no page is open, so no page is left on the old one.
  hub = std::make_unique<MomentsHub>(home, session, social, net.line);
  // Lives on the stack and so ends with the test body, before TearDown drops the hub.
  MomentsInboxPage inbox(*hub);
  inbox.resize(420, 800);
  inbox.show();
  settle();
  EXPECT_TRUE(inbox.ring()->isVisible()) << "the first page is on its way";
  Json items = Json::array();
  for (const char* who : {"b", "c"})
    items.push_back(Json{{"kind", "like"}, {"postID", "p1"}, {"from", {{"userID", who}, {"nickname", who}}}});
  for (int i = 0; i < http.sent.size(); ++i)
    if (http.sent[i].path().endsWith(QStringLiteral("/inbox"))) http.reply(i, ok(Json{{"items", items}, {"cursor", "n"}}));
  settle();
  EXPECT_FALSE(inbox.ring()->isVisible());
  ASSERT_EQ(inbox.rows().size(), 3) << "two notices and the paging row";
  EXPECT_NE(inbox.rows().last()->findChild<MomentRing*>(), nullptr);
  QWidget* row = inbox.rows()[1];
  // A point 36 pixels from the row's left edge and at half its height, which lies on the avatar.
  const QPoint face = row->mapTo(&inbox, QPoint(16 + 20, row->height() / 2));
  int details = 0;
  // childAt gives the widget that really lies on top at that point, so a cover laid over the
  // avatar would take the click and fail the test.
  QTest::mouseClick(inbox.childAt(face), Qt::LeftButton);
  settle();
  EXPECT_EQ(opened, QStringList{QStringLiteral("c")}) << "the avatar opens the person, not the post";
  // The row behind the avatar opens the post. A request for a post would show that the click went
  // through to it as well.
  for (const auto& sent : http.sent) details += sent.path().contains(QStringLiteral("/post/")) ? 1 : 0;
  EXPECT_EQ(details, 0);
}

TEST_F(FeedPage, TheBannerAndTheBellFollowTheUnreadCount) {
  MomentsPage& feed = open();
  EXPECT_TRUE(feed.banner()->isHidden());
  EXPECT_TRUE(feed.bell()->text().isEmpty());
  EXPECT_FALSE(feed.camera()->isHidden()) << "the camera starts the composer";
  // One unread notice is enough for both: the banner carries the sentence, the bell only the
  // number.
  badge(1);
  EXPECT_FALSE(feed.banner()->isHidden());
  EXPECT_EQ(feed.banner()->text(), QStringLiteral("1 条新消息"));
  EXPECT_EQ(feed.bell()->text(), QStringLiteral("1"));
  // Back at zero both must clear again, so this checks that the page follows the count down as
  // well as up.
  badge(0);
  EXPECT_TRUE(feed.banner()->isHidden());
  EXPECT_TRUE(feed.bell()->text().isEmpty());
  // With a composer the camera shows beside the bell and starts it.
  int composed = 0;
  feed.setOnCompose([&] { ++composed; });
  settle();
  ASSERT_TRUE(feed.camera()->isVisible());
  // Being to the right is not enough; the next check makes sure that the two buttons don't
  // overlap.
  EXPECT_GT(feed.camera()->x(), feed.bell()->x());
  EXPECT_FALSE(feed.camera()->geometry().intersects(feed.bell()->geometry()));
  feed.camera()->click();
  EXPECT_EQ(composed, 1);
}

TEST_F(FeedPage, OpeningTellsTheServiceAndShowsTheCache) {
  QList<Moment> cached;
  for (const Json& p : posts(0, 20)) cached.append(Moment::from(p));
  // Saved before the page opens, since the page reads the cache on opening.
  hub->saveCache(cached);
  MomentsPage& feed = open();
  // The cache is parsed on a worker; the first page is still held.
  EXPECT_TRUE(QTest::qWaitFor([&] { return feed.list().posts().size() == 20; }, 30000))
      << "the cache shows while the first page is held";
  bool seen = false;
  for (const auto& s : http.sent) seen = seen || s.path().endsWith(QStringLiteral("/seen"));
  EXPECT_TRUE(seen);
  shown.reset();  // closed while the page and the badge are held
  settle();
}

TEST_F(FeedPage, TheFeedAsATabOpensOnItsCover) {
  MomentsPage& feed = open();
  answerFeed(page(posts(0, 3), ""));
  const QImage shot = feed.grab().toImage();
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
  QDir().mkpath(out);
  shot.save(out + QStringLiteral("/moments_feed_tab.png"));
  // No bar above: the cover starts at the top, shaded under the title row
  // and light blue below the shade, deep blue at the bottom right.
  EXPECT_EQ(feed.view()->y(), 0);
  // The middle of the top edge, inside the shade. The light sample at y 80 lies below it.
  const QColor shaded = shot.pixelColor(shot.width() / 2, 4);
  const QColor light = shot.pixelColor(4, 80);
  EXPECT_GT(light.blue(), 200);
  EXPECT_GT(light.green(), 150);
  EXPECT_LT(shaded.green(), light.green() - 40) << "40 % black at the top";
  // Blue stays high across the gradient while green falls, so green is what tells its light end
  // from its deep end.
  const QColor deep = shot.pixelColor(shot.width() - 4, 240);
  EXPECT_GT(deep.blue(), 200);
  EXPECT_LT(deep.green(), light.green());
  // The first card stands below the cover with its frame.
  ASSERT_TRUE(feed.view()->cards().contains(QStringLiteral("p0")));
}

// The bar follows canInteract, while the menu button needs only a post. Without a post both stay
// hidden.
TEST_F(FeedPage, TheDetailPageShowsItsBarAndMenuOnlyWithAPost) {
  struct Case {
    const char* name;
    bool canInteract;
    bool bar;
  };
  const Case cases[] = {{"takes comments", true, true}, {"takes none", false, false}};
  for (const Case& c : cases) {
    Json p = post(1);
    p["canInteract"] = c.canInteract;
    MomentDetailPage detail(*hub, QStringLiteral("p1"), Moment::from(p));
    detail.resize(420, 800);
    detail.show();
    settle();
    EXPECT_NE(detail.card(), nullptr) << c.name;
    EXPECT_EQ(!detail.commentBar()->isHidden(), c.bar) << c.name;
    EXPECT_FALSE(detail.moreButton()->isHidden()) << c.name;
  }
  // Opened by id alone, as nothing but the service can supply the post. Its request stays held, so
  // there is no card yet.
  MomentDetailPage fromNotice(*hub, QStringLiteral("p1"), std::nullopt);
  fromNotice.show();
  settle();
  EXPECT_EQ(fromNotice.card(), nullptr);
  EXPECT_TRUE(fromNotice.moreButton()->isHidden());
  EXPECT_TRUE(fromNotice.commentBar()->isHidden());
  // The hub tells open pages of a removed post, so the message appears without any answer from the
  // service.
  hub->removed(QStringLiteral("p1"));
  settle();
  EXPECT_EQ(fromNotice.message()->text(), QStringLiteral("这条朋友圈已经删除"));
}

TEST_F(FeedPage, TheInboxListsItsNotices) {
  MomentsInboxPage inbox(*hub);
  inbox.resize(420, 800);
  inbox.show();
  settle();
  // Ends up at the newest inbox request and stays -1 if none was sent, which the check below turns
  // into a clear failure.
  int at = -1;
  for (int i = 0; i < http.sent.size(); ++i)
    if (http.sent[i].path().endsWith(QStringLiteral("/inbox"))) at = i;
  ASSERT_GE(at, 0);
  Json items = Json::array();
  for (const char* kind : {"like", "reply", "mention", "poke"})
    items.push_back(Json{{"kind", kind}, {"text", "x"}, {"postID", "p1"}, {"from", {{"userID", "b"}, {"nickname", "Bob"}}},
                         {"read", std::string(kind) != "like"}, {"postText", "the post"}, {"postGone", std::string(kind) == "poke"}});
  // With an empty cursor there is no paging row, so four notices give exactly four rows.
  http.reply(at, ok(Json{{"items", items}, {"cursor", ""}}));
  settle();
  ASSERT_EQ(inbox.rows().size(), 4);
  EXPECT_TRUE(inbox.message()->isHidden());
  const QImage shot = inbox.grab().toImage();
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
  QDir().mkpath(out);
  shot.save(out + QStringLiteral("/moments_inbox.png"));
  // The unread like is on the selected colour, the read reply is not.
  QWidget* like = inbox.rows()[0];
  QWidget* reply = inbox.rows()[1];
  // Three pixels below the row's top edge, where the sample meets the row's background and not its
  // text. The point is mapped to the inbox because the picture is of the whole page.
  const QPoint inLike = like->mapTo(&inbox, QPoint(like->width() / 2, 3));
  const QPoint inReply = reply->mapTo(&inbox, QPoint(reply->width() / 2, 3));
  EXPECT_NE(shot.pixelColor(inLike), shot.pixelColor(inReply));
}

// Nothing is compared here. The pages go while their requests are held, and TearDown answers those
// later, which must not touch the deleted pages.
TEST_F(FeedPage, PagesClosedWhileTheirRequestIsHeld) {
  auto detail = std::make_unique<MomentDetailPage>(*hub, QStringLiteral("p1"), std::nullopt);
  auto inbox = std::make_unique<MomentsInboxPage>(*hub);
  settle();
  detail.reset();
  inbox.reset();
  settle();
}

TEST_F(FeedPage, AnotherPersonsCoverTakesNoTap) {
  int saved = 0;
  MomentCover theirs(*hub, QStringLiteral("b"), QStringLiteral("Bob"), QString(), QString(), QString(),
                     [&](const QString&) { ++saved; });
  // The height follows from the width, so the cover has the size its layout would give it.
  theirs.resize(420, theirs.heightForWidth(420));
  theirs.show();
  settle();
  EXPECT_FALSE(theirs.mine());
  QTest::mouseClick(&theirs, Qt::LeftButton, {}, theirs.coverRect().center());
  settle();
  int routes = 0;
  // Looks through all widgets of the application, so a menu opened in any window would be counted.
  for (QWidget* w : QApplication::allWidgets()) routes += qobject_cast<ZkRoute*>(w) ? 1 : 0;
  EXPECT_EQ(routes, 0) << "no menu opened";
  EXPECT_EQ(saved, 0);
  // The id equals the session's own, and that alone makes the cover the user's.
  MomentCover own(*hub, QStringLiteral("me"), QStringLiteral("Me"), QString(), QString(), QString(), {});
  EXPECT_TRUE(own.mine());
}

TEST_F(FeedPage, BackFromTheCropPageChangesNothing) {
  PageStack stack;
  stack.resize(420, 800);
  int saved = 0;
  // The counter goes up when a new cover is saved, so it must stay at 0 if the user turns back.
  auto* cover = new MomentCover(*hub, QStringLiteral("me"), QStringLiteral("Me"), QString(), QString(), QString(),
                                [&](const QString&) { ++saved; });
  stack.show(cover);
  // PageStack's own show takes a page and hides the one of QWidget, hence the qualified call.
  stack.QWidget::show();
  settle();
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::green);
  PickedFile file;
  // The buffer writes straight into the file's bytes, so the picture must be saved before the file
  // is handed over.
  QBuffer buffer(&file.bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  // The call does not finish here: it opens the crop page and waits for its outcome. The handle
  // shows later whether it ended.
  auto using_ = track(cover->useFile(file, std::nullopt));
  settle();
  auto* crop = qobject_cast<MomentCoverCropPage*>(stack.top());
  ASSERT_NE(crop, nullptr);
  ASSERT_TRUE(test_support::spinUntil([&] { return crop->image().has_value(); }));
  EXPECT_TRUE(crop->useButton()->isEnabled());
  // Leaving the crop page must end the waiting call too. Otherwise the cover would stay busy for
  // good.
  stack.pop();
  settle();
  EXPECT_TRUE(using_->done);
  EXPECT_FALSE(cover->busy());
  EXPECT_EQ(saved, 0);
  EXPECT_TRUE(http.sent.isEmpty() || !http.sent.last().path().endsWith(QStringLiteral("/prefs")));
}

TEST_F(FeedPage, ACoverLeftWhileItsUploadIsHeld) {
  auto stack = std::make_unique<PageStack>();
  stack->resize(420, 800);
  int saved = 0;
  // The cover is deleted together with the stack, and a guarded pointer does not dangle after
  // that.
  QPointer<MomentCover> cover = new MomentCover(*hub, QStringLiteral("me"), QStringLiteral("Me"), QString(), QString(),
                                                QString(), [&](const QString&) { ++saved; });
  stack->show(cover);
  stack->QWidget::show();
  settle();
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::green);
  PickedFile file;
  QBuffer buffer(&file.bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  auto using_ = track(cover->useFile(file, std::nullopt));
  settle();
  auto* crop = qobject_cast<MomentCoverCropPage*>(stack->top());
  ASSERT_NE(crop, nullptr);
  ASSERT_TRUE(test_support::spinUntil([&] { return crop->image().has_value(); }));
  // Taken before the click, because the upload may be sent only some turns of the event loop
  // later.
  const int before = static_cast<int>(http.sent.size());
  crop->useButton()->click();
  ASSERT_TRUE(test_support::spinUntil([&] { return http.sent.size() > before; }));
  EXPECT_TRUE(cover->busy());
  EXPECT_TRUE(cover->busyRing()->isVisible()) << "the spinner turns over the veil";
  EXPECT_TRUE(http.sent.last().path().contains(QStringLiteral("/object/"))) << "the upload is held";
  // Deletes the cover while its own call still waits for the upload.
  stack.reset();
  settle();
  // The answer reports success, which makes this the harder case: the call must end without saving
  // for a cover that is gone.
  for (int i = 0; i < http.sent.size(); ++i)
    if (http.sent[i].pending()) http.reply(i, ok(Json{{"url", "http://store/c.png"}}));
  settle();
  EXPECT_TRUE(using_->done);
  EXPECT_EQ(saved, 0);
}

TEST_F(FeedPage, ACropPageOfNoPictureSaysSo) {
  // These bytes can't be decoded, so the page must come to an error and keep its button off, as
  // there is nothing to use.
  MomentCoverCropPage crop(QByteArray("not a picture"), QStringLiteral("Me"), QString());
  crop.resize(420, 800);
  crop.show();
  ASSERT_TRUE(test_support::spinUntil([&] { return crop.error().has_value(); }));
  EXPECT_EQ(*crop.error(), QStringLiteral("这张图片打不开"));
  EXPECT_FALSE(crop.useButton()->isEnabled());
  // Left while decoding: nothing is held after.
  auto early = std::make_unique<MomentCoverCropPage>(QByteArray("x"), QStringLiteral("Me"), QString());
  early.reset();
  settle();
}

TEST_F(FeedPage, TheCropPageFramesByDragAndZoom) {
  // Much wider than high, so with the frame's height filled there is picture left over at the
  // sides to move.
  QImage picture(800, 300, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  MomentCoverCropPage crop(bytes, QStringLiteral("Me"), QString());
  crop.resize(420, 800);
  crop.show();
  ASSERT_TRUE(test_support::spinUntil([&] { return crop.image().has_value(); }));
  // Asks for 500 pixels to the right, more than the picture has to spare. The offset must stop
  // between 0 and 500, at the picture's edge.
  crop.gesture({500, 0}, 1, {});
  EXPECT_GT(crop.offset().x(), 0) << "a wider picture moves sideways";
  EXPECT_LT(crop.offset().x(), 500) << "but never uncovers the frame";
  // Ctrl and the wheel zoom around the pointer: the picture's point under
  // it stays under it.
  crop.gesture({}, 1, {});
  const QRectF box = crop.frameRect();
  // Off the frame's centre on purpose: a zoom around the centre would need no shift, while one
  // around this point has to change the offset.
  const QPointF at = box.topLeft() + QPointF(100, 60);
  const QPointF before = crop.offset();
  // 240 is two notches of a common wheel, at 120 each. The event is built by hand so that it
  // carries the Ctrl key.
  QWheelEvent wheel(at, crop.mapToGlobal(at), {}, {0, 240}, Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(&crop, &wheel);
  EXPECT_GT(crop.zoom(), 1);
  EXPECT_NE(crop.offset(), before);
  EXPECT_TRUE(crop.nameRow()->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the preview's row takes no input";
  // Out of range: 9 is held to the largest zoom, 4.
  crop.setZoom(9);
  EXPECT_DOUBLE_EQ(crop.zoom(), 4);
  // The slider counts in hundredths, so 100 stands for a zoom of 1, and moving it must drive the
  // zoom back from 4.
  crop.slider()->setValue(100);
  EXPECT_DOUBLE_EQ(crop.zoom(), 1);
}

}  // namespace

// A list of the feed against a stand-in HTTP client that holds every reply
// until the test gives it: the cache shown until the first page, the hub's
// changes, paging without duplicates or extra requests, and the states the
// empty list shows.
#include <memory>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "../social/social_support.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "kit/l10n.h"
#include "moments/moment_list.h"
#include "moments/moments_hub.h"
#include "social/social_api.h"
#include "test_line.h"

using namespace social_test;

namespace {

// Every post is written by user "b", so a list limited to the user "me" has a reason to refuse it.
Json post(const QString& id, const QString& text = QStringLiteral("t")) {
  return Json{{"id", id.toStdString()}, {"text", text.toStdString()}, {"author", {{"userID", "b"}, {"nickname", "Bob"}}}};
}

// The range is half open: posts(1, 5) gives p1, p2, p3 and p4.
Json posts(int from, int to) {
  Json out = Json::array();
  for (int i = from; i < to; ++i) out.push_back(post(QStringLiteral("p%1").arg(i)));
  return out;
}

// An empty cursor marks the last page. Each page carries the same profile cover, which a test
// reads back through the list.
QByteArray page(const Json& items, const QString& cursor) {
  return ok(Json{{"items", items}, {"cursor", cursor.toStdString()}, {"profile", {{"cover", "http://c/x.png"}}}});
}

// The error sits in the body, and the reply is given no HTTP status of its own.
QByteArray refusal() { return R"({"errCode":1400,"errMsg":"QvMomentBusy"})"; }

QStringList ids(const QList<Moment>& list) {
  QStringList out;
  for (const Moment& p : list) out.append(p.id);
  return out;
}

class Feed : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    endpoints = Endpoints({QStringLiteral("http://feed.test"), QStringLiteral("feed.test"), QString()});
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    hub = std::make_unique<MomentsHub>(MomentsCallbacks{}, session, social, net.line);
    list = makeList();
    list->start();
  }
  // The list goes first, so the answers given below find no list to change. Held requests are then
  // answered so that nothing is left waiting when the hub goes, and the store closes after the
  // hub. The loop reads the size on each turn, so a request sent meanwhile is answered too.
  void TearDown() override {
    list.reset();
    settle();
    for (int i = 0; i < http.sent.size(); ++i) {
      if (http.sent[i].pending()) http.reply(i, ok());
    }
    settle();
    hub.reset();
    settle();
    LocalStore::close();
    l10n::qvApplyLang(std::nullopt);
  }

  // The empty Accepts sets no limit on whose posts the list takes. The list keeps a reference to
  // the hub, so it must be destroyed before it.
  std::unique_ptr<MomentList> makeList() {
    return std::make_unique<MomentList>(
        *hub, [](MomentsApi& api, QString cursor) { return api.feed(std::move(cursor)); }, MomentList::Accepts{}, true);
  }

  // Counts requests sent, whether answered or still held.
  int feedRequests() const {
    int n = 0;
    for (const auto& s : http.sent) n += s.path().endsWith(QStringLiteral("/feed")) ? 1 : 0;
    return n;
  }

  // Answers the last request with a page.
  void answer(const Json& items, const QString& cursor) {
    // Picks the request by position, so the one meant must be the newest sent. Settling lets the
    // waiting coroutine take in the page before the caller checks anything.
    http.reply(static_cast<int>(http.sent.size()) - 1, page(items, cursor));
    settle();
  }

  // Members are destroyed in reverse order, so the list goes before the hub, and both before the
  // client and the store's directory.
  QTemporaryDir dir;
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, systemClock(), endpoints};
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  SocialApi social{NetLine(http, systemClock(), endpoints), session};
  std::unique_ptr<MomentsHub> hub;
  std::unique_ptr<MomentList> list;
};

TEST_F(Feed, CachedPostsShowAtOnceAndTheFirstPageReplacesThem) {
  // These ids, p100 to p119, share none with the page below, so a merge instead of a replacement
  // would show.
  QList<Moment> cached;
  for (const Json& p : posts(100, 120)) cached.append(Moment::from(p));
  hub->saveCache(cached);

  // The request is sent first and held, so the restore happens while the first page is still
  // awaited.
  auto loading = track(list->refresh());
  list->restore(QCoro::waitFor(hub->readCache()));
  EXPECT_EQ(list->posts().size(), 20);
  EXPECT_FALSE(list->loading());

  answer(posts(0, 3), QStringLiteral("c1"));
  EXPECT_EQ(ids(list->posts()), (QStringList{"p0", "p1", "p2"}));
  EXPECT_EQ(list->profile()->cover, QStringLiteral("http://c/x.png"));
  // The first page is what the cache now holds.
  EXPECT_EQ(QCoro::waitFor(hub->readCache()).size(), 3);
}

TEST_F(Feed, AFirstPageBeforeTheCacheLeavesTheCacheUnread) {
  hub->saveCache({Moment::from(post("old"))});
  auto loading = track(list->refresh());
  // Read before the answer, because the first page overwrites the stored cache. Read afterwards it
  // would hold p0 and p1, and the restore below would prove nothing.
  const QList<Json> cached = QCoro::waitFor(hub->readCache());
  answer(posts(0, 2), QString());
  list->restore(cached);
  EXPECT_EQ(ids(list->posts()), (QStringList{"p0", "p1"}));

  // Nor does an empty page let a late cache in.
  auto empty = makeList();
  // Being empty is therefore not what lets a cache in; a first page having arrived is what shuts
  // it out.
  auto again = track(empty->refresh());
  answer(Json::array(), QString());
  empty->restore(cached);
  EXPECT_TRUE(empty->posts().isEmpty());
}

TEST_F(Feed, ChangesFromTheHub) {
  auto loading = track(list->refresh());
  answer(posts(0, 3), QString());
  struct Case {
    const char* name;
    MomentChange change;
    QStringList after;
  };
  // The cases share one list and build on each other: "n" from the first stays in front to the
  // end, and p0, removed in the fifth, is missing from the sixth.
  const Case cases[] = {
      {"created, not listed, goes first", MomentChange::createdOf(Moment::from(post("n"))), {"n", "p0", "p1", "p2"}},
      {"created, already listed", MomentChange::createdOf(Moment::from(post("p1"))), {"n", "p0", "p1", "p2"}},
      {"updated stays in place", MomentChange::updatedOf(Moment::from(post("p1", "new"))), {"n", "p0", "p1", "p2"}},
      {"updated, not listed", MomentChange::updatedOf(Moment::from(post("zz"))), {"n", "p0", "p1", "p2"}},
      {"removed", MomentChange::removedOf("p0"), {"n", "p1", "p2"}},
      {"removed, not listed", MomentChange::removedOf("zz"), {"n", "p1", "p2"}},
  };
  for (const Case& c : cases) {
    list->apply(c.change);
    EXPECT_EQ(ids(list->posts()), c.after) << c.name;
  }
  // After p0 is removed, p1 stands at index 1. The ids alone could not show that the update
  // replaced its content.
  EXPECT_EQ(list->posts()[1].text, QStringLiteral("new"));

  // Through the hub's stream, and not once the list stopped following it.
  hub->removed(QStringLiteral("p1"));
  // The hub delivers changes after the call returns, so without settling the list would still hold
  // p1.
  settle();
  EXPECT_EQ(ids(list->posts()), (QStringList{"n", "p2"}));
  list->stop();
  hub->removed(QStringLiteral("p2"));
  settle();
  EXPECT_EQ(ids(list->posts()), (QStringList{"n", "p2"}));
}

TEST_F(Feed, ACreatedPostALimitedListRefusesIsNotAdded) {
  MomentList own(
      *hub, [](MomentsApi& api, QString cursor) { return api.user(QStringLiteral("me"), std::move(cursor)); },
      [](const Moment& p) { return p.author.userID == u"me"; });
  // Its author is "b", which the predicate above turns down.
  Moment others = Moment::from(post("x"));
  own.apply(MomentChange::createdOf(others));
  EXPECT_TRUE(own.posts().isEmpty());
}

TEST_F(Feed, PagingNearTheEndOnlyAndOneRequestAtATime) {
  list->nearEnd(0);
  EXPECT_EQ(feedRequests(), 0) << "no next page before the first one";
  auto loading = track(list->refresh());
  EXPECT_EQ(feedRequests(), 1);
  answer(posts(0, 3), QStringLiteral("c1"));

  list->nearEnd(700);
  EXPECT_EQ(feedRequests(), 1) << "still far from the end";
  // The distance 700 asks for nothing and 599 does, so the limit lies between them. A negative
  // distance counts as near, and the two later calls add no request while this one is held.
  list->nearEnd(599);
  list->nearEnd(100);
  list->nearEnd(-20);
  EXPECT_EQ(feedRequests(), 2);
  EXPECT_TRUE(list->loadingMore());
  EXPECT_EQ(http.sent.last().request.url.query(), QStringLiteral("cursor=c1"));

  // The feed moved: the page repeats two posts and itself.
  Json repeated = posts(1, 5);
  // The page now holds p1, p2, p3, p4 and p4 again. Only p3 and the first p4 are new, so
  // duplicates are dropped both against the list and within the page.
  repeated.push_back(post("p4"));
  answer(repeated, QStringLiteral("c1"));
  EXPECT_EQ(ids(list->posts()), (QStringList{"p0", "p1", "p2", "p3", "p4"}));
  EXPECT_FALSE(list->loadingMore());

  // A cursor that never changes asks again only when scrolled again.
  settle();
  EXPECT_EQ(feedRequests(), 2);
  list->nearEnd(10);
  EXPECT_EQ(feedRequests(), 3);
  answer(Json::array(), QString());
  list->nearEnd(0);
  EXPECT_EQ(feedRequests(), 3) << "no next page after the last";
}

TEST_F(Feed, AFailedNextPageIsReportedAndKeepsThePosts) {
  auto loading = track(list->refresh());
  answer(posts(0, 2), QStringLiteral("c1"));
  QStringList told;
  QObject::connect(list.get(), &MomentList::moreFailed, [&](const QString& m) { told.append(m); });
  list->nearEnd(0);
  http.reply(static_cast<int>(http.sent.size()) - 1, refusal());
  settle();
  EXPECT_EQ(told.size(), 1);
  // value(0) gives an empty string when nothing was told, so a failed count above does not turn
  // into a crash here.
  EXPECT_FALSE(told.value(0).isEmpty());
  EXPECT_EQ(list->posts().size(), 2);
  EXPECT_FALSE(list->loadingMore());
  EXPECT_FALSE(list->error()) << "the error is the first page's only";
}

TEST_F(Feed, EmptyAndErrorStates) {
  // Nothing has been requested yet: a started list counts as loading until its first answer or a
  // restored cache.
  EXPECT_TRUE(list->loading());
  auto failing = track(list->refresh());
  http.reply(0, refusal());
  settle();
  EXPECT_FALSE(list->loading());
  ASSERT_TRUE(list->error());
  EXPECT_TRUE(list->posts().isEmpty());

  // Retrying: a refresh never shows the loading state again.
  auto retry = track(list->refresh());
  EXPECT_FALSE(list->loading());
  answer(Json::array(), QString());
  // A successful empty page clears the error, which is what tells "no posts" apart from "could not
  // load".
  EXPECT_FALSE(list->error());
  EXPECT_TRUE(list->posts().isEmpty());

  // A failed refresh with posts shown keeps them.
  auto second = track(list->refresh());
  answer(posts(0, 2), QString());
  auto third = track(list->refresh());
  http.reply(static_cast<int>(http.sent.size()) - 1, refusal());
  settle();
  EXPECT_EQ(list->posts().size(), 2);
  // Unlike a failed next page, a failed refresh sets the error even with posts on show.
  EXPECT_TRUE(list->error());
}

TEST_F(Feed, AListClosedWhileItsPagesAreHeld) {
  auto first = track(list->refresh());
  answer(posts(0, 2), QStringLiteral("c1"));
  auto loadingFirst = track(list->refresh());
  // The cursor of the first page still holds during a refresh, so a refresh and a next page are in
  // flight together when the list goes.
  list->nearEnd(0);
  ASSERT_EQ(feedRequests(), 3);
  list.reset();
  settle();
  for (int i = 0; i < http.sent.size(); ++i) {
    // The late page has a single post, so if it were cached the count below would be 1 instead of
    // 2.
    if (http.sent[i].pending()) http.reply(i, page(posts(5, 6), QString()));
  }
  settle();
  // Whoever awaits the refresh is still released, and without an error.
  EXPECT_TRUE(loadingFirst->done);
  EXPECT_FALSE(loadingFirst->error);
  EXPECT_EQ(QCoro::waitFor(hub->readCache()).size(), 2) << "a page that came after the list went is not cached";
}

}  // namespace

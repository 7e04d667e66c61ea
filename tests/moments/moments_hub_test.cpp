// The account's feed hub against a stand-in HTTP client that holds every
// reply until the test gives it: the single-flight badge refresh, clearing
// new posts, the change stream's timing, the naming of people and the
// feed cache.
#include <memory>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "../social/social_support.h"
#include "core/endpoints.h"
#include "core/local_store.h"
#include "kit/l10n.h"
#include "moments/moments_hub.h"
#include "social/social_api.h"
#include "test_line.h"

using namespace social_test;

namespace {

// The home state's answers, read each time the hub asks.
struct StubHome {
  QString ownFace = QStringLiteral("me.png");
  QString ownName = QStringLiteral("Me");
  QHash<QString, QString> titles;

  // The lambdas capture this object, so it must outlive the hub that holds them. Changing a field
  // between two calls changes the next answer.
  MomentsCallbacks callbacks() {
    MomentsCallbacks out;
    out.nameOf = [this](const QString& userID, const QString& nickname) {
      // A title wins, then the trimmed nickname, then the user ID: " Sam " becomes "Sam", and a
      // nickname of blanks alone gives the ID.
      if (titles.contains(userID)) return titles.value(userID);
      return nickname.trimmed().isEmpty() ? userID : nickname.trimmed();
    };
    out.me = [this] { return std::make_pair(ownFace, ownName); };
    return out;
  }
};

// Person and face are fixed, so badgeReply(2, 5) has to read back as MomentBadge{2, "b", "bf",
// "Bob", 5}.
QByteArray badgeReply(int posts, int unread) {
  return ok(Json{{"posts", posts}, {"userID", "b"}, {"faceURL", "bf"}, {"nickname", "Bob"}, {"unread", unread}});
}

QByteArray refusal() { return R"({"errCode":1400,"errMsg":"QvMomentBusy"})"; }

class Hub : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    endpoints = Endpoints({QStringLiteral("http://feed.test"), QStringLiteral("feed.test"), QString()});
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    hub = std::make_unique<MomentsHub>(home.callbacks(), session, social, net.line);
  }
  // Held requests are answered while the hub is alive, so its coroutines can finish before it
  // goes. A test that has already destroyed the hub passes through here too, since resetting an
  // empty pointer does nothing.
  void TearDown() override {
    for (int i = 0; i < http.sent.size(); ++i) {
      if (http.sent[i].pending()) http.reply(i, ok());
    }
    settle();
    hub.reset();
    settle();
    LocalStore::close();
    l10n::qvApplyLang(std::nullopt);
  }

  QTemporaryDir dir;
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, systemClock(), endpoints};
  // Declared before the hub, so it is destroyed after it and the captured pointer in the callbacks
  // stays valid.
  StubHome home;
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  // Has its own line over the same fake client, so its requests and the hub's share one numbering
  // in http.sent.
  SocialApi social{NetLine(http, systemClock(), endpoints), session};
  std::unique_ptr<MomentsHub> hub;
};

TEST_F(Hub, BadgeRefreshIsSingleFlight) {
  int told = 0;
  QObject::connect(hub.get(), &HomeMoments::badgeChanged, [&] { ++told; });
  auto first = track(hub->refreshBadge());
  // Called while request 0 is held: it returns at once and sends nothing, so the badge may still
  // be the old one when it ends.
  auto second = track(hub->refreshBadge());
  EXPECT_TRUE(second->done) << "a second caller does not wait for the running refresh";
  EXPECT_FALSE(first->done);
  EXPECT_EQ(http.count(QStringLiteral("/moments/badge")), 1);

  http.reply(0, badgeReply(2, 5));
  settle();
  ASSERT_TRUE(first->value);
  EXPECT_EQ(hub->badge().value(), (MomentBadge{2, "b", "bf", "Bob", 5}));
  EXPECT_EQ(told, 1) << "the home repaints on the new badge";
  EXPECT_EQ(hub->badgeUnread(), 5);
  EXPECT_EQ(hub->badgePosts(), 2);

  // A refusal keeps the badge and frees the next refresh.
  auto refused = track(hub->refreshBadge());
  http.reply(1, refusal());
  settle();
  // A refused refresh ends normally for its caller; the only trace is that the badge did not
  // change.
  EXPECT_TRUE(refused->value);
  EXPECT_EQ(hub->badge().value().posts, 2);
  // If the refusal left the refresh marked as running, this call would return without sending and
  // the count would stay at 2.
  auto again = track(hub->refreshBadge());
  EXPECT_EQ(http.count(QStringLiteral("/moments/badge")), 3);
  http.reply(2, badgeReply(0, 1));
  settle();
  EXPECT_EQ(hub->badge().value().unread, 1);
}

TEST_F(Hub, BadgeRefreshCancelledByTheOwnerPropagatesAndTouchesNothing) {
  auto running = track(hub->refreshBadge());
  // Disposing ends the request but leaves the object alive, so the badge can still be read below.
  hub->dispose();
  settle();
  EXPECT_TRUE(running->cancelled());
  EXPECT_EQ(hub->badge().value(), MomentBadge());
}

// The account goes while the hub's own requests and a post's are held:
// every awaiter ends as cancelled at once, and the answers that come later
// reach nothing (the sanitizers watch the hub's freed members).
TEST_F(Hub, TheHubGoneMidRequestEndsEveryRequestAndLateAnswersTouchNothing) {
  QList<MomentChange> heard;
  QObject::connect(hub.get(), &MomentsHub::change, [&](const MomentChange& c) { heard << c; });
  auto badge = track(hub->refreshBadge());
  auto reading = track(hub->prefs(true));
  auto saving = track(hub->setPrefs(Json{{"cover", "http://feed.test/c.png"}}));
  auto seen = track(hub->clearNewPosts());
  // The test keeps its own share of the draft, so the draft outlives the hub.
  auto post = std::make_shared<MomentDraft>(systemClock());
  post->text = QStringLiteral("hello");
  hub->publish(post);
  settle();
  // Four requests from the tracked calls and one from the post. All must be out before the hub
  // goes, or the test would cover fewer of them.
  ASSERT_EQ(http.sent.size(), 5);

  hub.reset();
  settle();
  // Checked before any answer is given, so it is the hub's going that ends the waits.
  EXPECT_TRUE(badge->done && reading->done && saving->done && seen->done);
  EXPECT_TRUE(badge->cancelled());
  EXPECT_TRUE(reading->cancelled());
  EXPECT_TRUE(saving->cancelled());
  EXPECT_TRUE(seen->cancelled());
  for (int i = 0; i < http.sent.size(); ++i) {
    // The body would pass for a new post or a badge of 3, so anything still listening would have
    // something to act on. Requests no longer pending are skipped.
    if (http.sent[i].pending()) http.reply(i, ok(Json{{"id", "late"}, {"posts", 3}}));
  }
  settle();
  EXPECT_TRUE(heard.isEmpty());
}

TEST_F(Hub, ClearingNewPostsKeepsTheInboxCount) {
  auto refresh = track(hub->refreshBadge());
  http.reply(0, badgeReply(4, 3));
  settle();

  // The posts part is emptied locally first, then "/seen" is sent, and the badge is asked for only
  // after that succeeds. Requests are therefore numbered 0 badge, 1 seen, 2 badge.
  auto cleared = track(hub->clearNewPosts());
  EXPECT_EQ(hub->badge().value(), (MomentBadge{0, "", "", "", 3})) << "before any answer";
  ASSERT_EQ(http.last(QStringLiteral("/moments/seen")), 1);
  http.reply(1, ok());
  settle();
  ASSERT_EQ(http.count(QStringLiteral("/moments/badge")), 2) << "refreshed once the feed was marked seen";
  http.reply(2, badgeReply(0, 3));
  settle();
  EXPECT_TRUE(cleared->value);

  // The service refusing "/seen" stops there: no refresh brings the count back.
  auto refresh2 = track(hub->refreshBadge());
  http.reply(3, badgeReply(6, 3));
  settle();
  auto refused = track(hub->clearNewPosts());
  // The fifth request is the second "/seen". Its refusal is not passed to the caller, and the
  // badge count stays at 3, from requests 0, 2 and 3.
  http.reply(4, refusal());
  settle();
  EXPECT_TRUE(refused->value);
  EXPECT_EQ(http.count(QStringLiteral("/moments/badge")), 3);
  EXPECT_EQ(hub->badge().value(), (MomentBadge{0, "", "", "", 3}));

  // The counterpart of clearNewPosts: it drops the unread count, and does so at once, with no
  // settling needed.
  hub->clearUnread();
  EXPECT_EQ(hub->badge().value().unread, 0);
}

TEST_F(Hub, ChangesArriveAfterTheCallInOrderAndNeverAfterDispose) {
  QList<MomentChange> heard;
  QObject::connect(hub.get(), &MomentsHub::change, [&](const MomentChange& c) { heard << c; });
  Moment post;
  post.id = QStringLiteral("p1");
  hub->updated(post);
  hub->removed(QStringLiteral("p2"));
  EXPECT_TRUE(heard.isEmpty()) << "not inside the emitting call";
  settle();
  ASSERT_EQ(heard.size(), 2);
  EXPECT_EQ(heard[0], MomentChange::updatedOf(post));
  EXPECT_EQ(heard[1], MomentChange::removedOf(QStringLiteral("p2")));

  QList<MomentChange> late;
  QObject::connect(hub.get(), &MomentsHub::change, [&](const MomentChange& c) { late << c; });
  EXPECT_TRUE(late.isEmpty()) << "nothing is replayed";

  // This change is still queued when the hub is disposed, so it is dropped along with the one
  // announced afterwards. Both listeners stay as they were.
  hub->updated(post);
  hub->dispose();
  hub->removed(QStringLiteral("p3"));
  settle();
  EXPECT_EQ(heard.size(), 2);
  EXPECT_TRUE(late.isEmpty());
}

TEST_F(Hub, SettingsCacheFillsOnceAndSurvivesAFailure) {
  auto first = track(hub->prefs());
  http.reply(0, ok(Json{{"range", "3d"}}));
  settle();
  ASSERT_TRUE(first->value);
  // Answered from the first reply, so it is done without settling and no second request goes out.
  auto cached = track(hub->prefs());
  EXPECT_TRUE(cached->done);
  EXPECT_EQ(http.sent.size(), 1);

  auto failed = track(hub->setPrefs(Json{{"range", "1m"}}));
  http.reply(1, refusal());
  settle();
  // Unlike the badge refresh, a refused save reaches the caller. The range "1m" must not enter the
  // cache on the way.
  ASSERT_TRUE(failed->refusal());
  // Passing true asks the service even though the cache is filled. A body that is not JSON, with
  // status 502, also reaches the caller as a refusal.
  auto forced = track(hub->prefs(true));
  http.reply(2, R"(<html>502</html>)", 502);
  settle();
  ASSERT_TRUE(forced->refusal());
  auto still = track(hub->prefs());
  ASSERT_TRUE(still->value);
  // Still the value of the first reply: neither the refused "1m" nor the failed reload replaced or
  // emptied it.
  EXPECT_EQ(still->value->range, QStringLiteral("3d"));
}

TEST_F(Hub, NamesAndFacesOfTheFeedsPeople) {
  home.titles.insert(QStringLiteral("f"), QStringLiteral("Friend title"));
  struct Case {
    const char* name;
    MomentPerson person;
    QString ownName;
    const char* shown;
  };
  // The fields of a person are ID, nickname, face and the gone flag. In the second case the person
  // carries no such wording, so the text shown comes from the language set in SetUp.
  const Case cases[] = {
      {"a friend's title before the feed's nickname", {"f", "nick"}, "Me", "Friend title"},
      {"gone beats a friend title", {"f", "nick", "", true}, "Me", "该账号已注销"},
      {"the deleted-account name", {"x", "该账号已注销"}, "Me", "该账号已注销"},
      {"a stranger's trimmed nickname", {"s", " Sam "}, "Me", "Sam"},
      {"the user's own name", {"me", "old"}, "Me", "Me"},
      {"the user without a nickname: the user ID from `me`", {"me", ""}, "me", "me"},
  };
  for (const Case& c : cases) {
    // Set for each case, since the hub asks for the user's name anew; the last case needs "me" in
    // place of "Me".
    home.ownName = c.ownName;
    EXPECT_EQ(hub->name(c.person), QString::fromUtf8(c.shown)) << c.name;
  }
  EXPECT_EQ(hub->face({"me", "", "old.png"}), QStringLiteral("me.png")) << "own face follows `me`";
  // With no face of their own from the home state, the user gets the one the feed sent.
  home.ownFace.clear();
  EXPECT_EQ(hub->face({"me", "", "old.png"}), QStringLiteral("old.png"));
  EXPECT_EQ(hub->face({"f", "", "f.png"}), QStringLiteral("f.png"));
}

TEST_F(Hub, FeedCacheKeepsTheFirstFiftyAcrossAReopen) {
  QList<Moment> posts;
  for (int i = 0; i < 80; ++i) {
    Moment m;
    m.id = QString::number(i);
    // A nested value, so the comparison below also covers the video's way through JSON and back.
    m.video = MomentVideo{QStringLiteral("v"), QString(), 3, 0, 0};
    posts << m;
  }
  hub->saveCache(posts);
  // Closing and reopening makes the read depend on what was written to the directory.
  LocalStore::close();
  ASSERT_TRUE(LocalStore::openAt(dir.path()));
  QList<Json> read = QCoro::waitFor(hub->readCache());
  ASSERT_EQ(read.size(), 50);
  EXPECT_EQ(Moment::from(read.first()), posts.first());
  // Of ids 0 to 79 the first fifty are kept, so the last one read is 49.
  EXPECT_EQ(Moment::from(read.last()), posts[49]);

  // Saving no posts overwrites the old cache with an empty array, so the fifty do not come back.
  hub->saveCache({});
  EXPECT_TRUE(QCoro::waitFor(hub->readCache()).isEmpty());
  EXPECT_EQ(LocalStore::readMomentsFeed(QStringLiteral("me")), Json::array());
}

TEST_F(Hub, UnreadableCacheReadsAsItsObjectsOrNothing) {
  struct Case {
    const char* stored;
    int objects;
  };
  // The text must parse to an array, and only its objects count: of 1, "x", {a}, null and {b} two
  // remain, while a lone object outside an array gives none.
  const Case cases[] = {{"not json", 0}, {R"({"id":"1"})", 0}, {R"([1,"x",{"id":"a"},null,{"id":"b"}])", 2}, {"", 0}};
  for (const Case& c : cases) {
    // Writes under the key for user "me" directly, since saveCache could not produce such text.
    LocalStore::store().setString(QStringLiteral("moments_feed_me"), QString::fromUtf8(c.stored));
    EXPECT_EQ(QCoro::waitFor(hub->readCache()).size(), c.objects) << c.stored;
  }
}

}  // namespace

// The feed client end to end against the local service: every operation
// once with what it hands the transport, the query and path encoding, the
// envelope's faults, a reply held past its time limit and an owner that
// goes while a request is out.
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "../core/run_task.h"
#include "../social/social_support.h"
#include "core/endpoints.h"
#include "core/friendly_error.h"
#include "inbox_state.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "moments/moments_hub.h"
#include "social/social_api.h"
#include "moments_feed.h"
#include "test_line.h"
#include "test_support.h"
#include "test_line.h"

using namespace std::chrono_literals;
using namespace social_test;

namespace {

// The wording expected when a failure brings no usable text of its own: an ID refused before
// sending, a body that does not parse as an envelope, or an errCode without errMsg.
const QString kGeneric = QStringLiteral("朋友圈暂时打不开，请稍后再试");

// Passes every request on to the local service and notes its time limit.
class NotingHttp : public FakeHttp {
 public:
  // Grows by one entry per send, in call order, so last() is the limit given to the newest
  // request.
  QList<std::chrono::milliseconds> timeouts;
  QCoro::Task<net_client::HttpResponse> send(net_client::HttpRequest request,
                                             std::chrono::milliseconds timeout) override {
    // This override is a plain function, not a coroutine: the limit is noted when send is called,
    // not when the task is awaited, and the base's task is passed back as it is.
    timeouts << timeout;
    return FakeHttp::send(std::move(request), timeout);
  }
};

// Runs the task to its end and turns a ChatApiException into a value. Success gives nullopt and
// drops the result; an exception of another type passes through and fails the test.
template <typename T>
std::optional<ChatApiException> refusalOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const ChatApiException& e) {
    return e;
  }
  return std::nullopt;
}

class FeedClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts are Chinese, so the language is pinned here and released again in
    // TearDown.
    l10n::qvApplyLang(l10n::QvLang::zh);
    // Port 0 lets the system pick a free one, so baseUrl() is read only after listening. The
    // address is assigned into the existing endpoints object because line was already built from
    // that object while it was empty.
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    http.forward = true;
  }
  void TearDown() override {
    // Runs what is still queued while the service, the client and the pinned language are all in
    // place; the members go only after TearDown returns.
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }

  // Creates the account and its token directly in the service's state, so no sign-in request gets
  // into http.sent and last() stays about the operation under test.
  Session account(const QString& name) {
    auto& state = service.state();
    const localservice::Account& a = state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }
  // Each user has a list of their own, so the friendship is written from both sides.
  void befriend(const Session& a, const Session& b) {
    auto& inbox = localservice::InboxState::of(service.state());
    inbox.friends[a.userID].append({b.userID, QString(), 1});
    inbox.friends[b.userID].append({a.userID, QString(), 1});
  }
  // Needs at least one request sent. The reference points into http.sent, so use it before the
  // next request, which may move the entries.
  const FakeHttp::Sent& last() const { return http.sent.last(); }
  // FullyEncoded keeps the percent escapes as they went out; a decoded form would hide the
  // difference between a/b and a%2Fb.
  QString lastUrl() const { return last().request.url.toString(QUrl::FullyEncoded); }
  // Answers every request to `method` `path` with `body` and `status`.
  void replace(const QByteArray& method, const QString& path, QByteArray body, int status = 200) {
    // The handler runs long after this call has returned, so it holds its own copies of body and
    // status.
    service.router().add(method, path, [body, status](const localservice::Request&) {
      localservice::Reply r;
      r.status = status;
      r.body = body;
      return r;
    });
  }

  localservice::LocalService service;
  NotingHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // Declared after http and endpoints because its initializer uses both; it is also destroyed
  // before them.
  NetLine line{http, systemClock(), endpoints};
};

// One continuous story, not separate checks: Ann's post is liked, unliked, commented on and
// reported by Bob, and the later counts of posts and notices follow from those steps. Moving or
// adding a step can change the numbers further down.
TEST_F(FeedClient, EveryOperationOnce) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  befriend(ann, bob);
  MomentsApi mine(ann, line);
  MomentsApi theirs(bob, line);
  const QString root = service.baseUrl() + QStringLiteral("/moments");

  Json body = Json::object();
  body["clientID"] = "d1";
  body["text"] = "hello";
  body["images"] = Json::array({{{"url", "i1"}, {"w", 1}, {"h", 2}}});
  body["video"] = nullptr;
  body["link"] = nullptr;
  body["visibility"] = "public";
  body["users"] = Json::array();
  body["tags"] = Json::array();
  body["mentions"] = Json::array({json_read::utf8(bob.userID)});
  const Moment made = runTask(mine.create(body));
  // Creating a post gets 30 seconds; the feed and the like below get 15.
  EXPECT_EQ(http.timeouts.last(), 30s);
  EXPECT_FALSE(made.id.isEmpty());
  EXPECT_TRUE(made.mine);
  EXPECT_EQ(made.images, (QList<MomentImage>{{"i1", 1, 2}}));
  const net_client::Headers& headers = last().request.headers;
  ASSERT_EQ(headers.size(), 3);
  EXPECT_EQ(headers[0], qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  EXPECT_EQ(headers[1].first, "operationID");
  // toLongLong gives 0 for text that is not a number, so the bound also proves that the header is
  // numeric.
  EXPECT_GT(headers[1].second.toLongLong(), 1'600'000'000'000'000LL);
  EXPECT_EQ(headers[2], qMakePair(QByteArray("token"), ann.token.toUtf8()));

  const MomentPage feed = runTask(theirs.feed(QString()));
  EXPECT_EQ(lastUrl(), root + QStringLiteral("/feed"));
  EXPECT_EQ(last().request.method, "GET");
  // The operationID differs from request to request, so the expected list borrows it from the
  // request itself. value(1) gives an empty pair when the entry is absent, which makes a short
  // list fail the comparison instead of reading out of range.
  EXPECT_EQ(last().request.headers, (net_client::Headers{{"Content-Type", "application/json"},
                                                         last().request.headers.value(1),
                                                         {"token", bob.token.toUtf8()}}))
      << "a GET sends the same three headers";
  EXPECT_EQ(http.timeouts.last(), 15s);
  ASSERT_EQ(feed.items.size(), 1);
  EXPECT_EQ(feed.items[0].id, made.id);
  EXPECT_TRUE(feed.items[0].canInteract);

  EXPECT_EQ(runTask(theirs.user(ann.userID, QString())).items.size(), 1);
  EXPECT_EQ(runTask(theirs.post(made.id)).text, QStringLiteral("hello"));
  EXPECT_TRUE(runTask(theirs.like(made.id, true)).liked);
  EXPECT_EQ(lastUrl(), root + QStringLiteral("/post/") + made.id + QStringLiteral("/like"));
  EXPECT_EQ(http.timeouts.last(), 15s);
  // The flag picks the path: true posts to /like, false to /unlike, and both answer with the post
  // as it now stands.
  EXPECT_FALSE(runTask(theirs.like(made.id, false)).liked);
  EXPECT_EQ(lastUrl(), root + QStringLiteral("/post/") + made.id + QStringLiteral("/unlike"));

  const Moment commented = runTask(theirs.comment(made.id, QStringLiteral("nice")));
  // A comment that answers nobody still sends replyTo, as an empty string.
  EXPECT_EQ(last().body(), (Json{{"text", "nice"}, {"replyTo", ""}}));
  ASSERT_EQ(commented.comments.size(), 1);
  // Ann answers Bob's comment by its ID, and the service fills in whom the reply is to, which is
  // why Bob's ID is expected below.
  const Moment answered = runTask(mine.comment(made.id, QStringLiteral("thanks"), commented.comments[0].id));
  ASSERT_EQ(answered.comments.size(), 2);
  ASSERT_TRUE(answered.comments[1].reply);
  EXPECT_EQ(answered.comments[1].reply->userID, bob.userID);
  const std::optional<Moment> afterDelete = runTask(theirs.deleteComment(commented.comments[0].id));
  ASSERT_TRUE(afterDelete);
  // Two comments less the deleted one: Ann's answer stays although the comment it replied to is
  // gone.
  EXPECT_EQ(afterDelete->comments.size(), 1);

  runTask(theirs.report(QString(), made.id, QStringLiteral("spam")));
  // An empty first argument reports the post itself, and commentID is still sent, empty. Comparing
  // the dumped text pins the order of the fields as well as their values.
  EXPECT_EQ(json_read::dump(last().body()),
            R"({"postID":")" + made.id.toStdString() + R"(","commentID":"","reason":"spam"})");

  // The count is still 1 although Bob has already fetched the feed; it is seen() that brings it to
  // 0.
  EXPECT_EQ(runTask(theirs.badge()).posts, 1);
  runTask(theirs.seen());
  EXPECT_EQ(runTask(theirs.badge()).posts, 0);

  const auto [cursor, notices] = runTask(mine.inbox(QString()));
  EXPECT_EQ(cursor, QString());
  QStringList kinds;
  for (const MomentNotice& n : notices) kinds << n.kind;
  // The later notice comes first. Both are still listed although Bob has since taken back the like
  // and deleted the comment.
  EXPECT_EQ(kinds, (QStringList{"comment", "like"}));
  // Loading the inbox above marked nothing as read, so both notices still count until readInbox().
  EXPECT_EQ(runTask(mine.badge()).unread, 2);
  runTask(mine.readInbox());
  EXPECT_EQ(runTask(mine.badge()).unread, 0);

  EXPECT_EQ(runTask(mine.prefs()).range, QStringLiteral("all"));
  Json change = Json::object();
  change["range"] = "3d";
  EXPECT_EQ(runTask(mine.setPrefs(change)).range, QStringLiteral("3d"));

  EXPECT_TRUE(runTask(mine.tags()).isEmpty());
  // An empty ID makes a new tag. Saving and deleting both answer with the whole list of tags,
  // hence one entry here and none after the delete.
  const QList<MomentTag> tags = runTask(mine.saveTag(QString(), {bob.userID}, QStringLiteral("close")));
  ASSERT_EQ(tags.size(), 1);
  EXPECT_EQ(tags[0].members.value(0).userID, bob.userID);
  EXPECT_TRUE(runTask(mine.deleteTag(tags[0].id)).isEmpty());

  const QString page = QStringLiteral("https://x.test/a b?c=d&e#f");
  // The service looks links up by the exact address. The space, ?, & and # in this one would cut
  // or split an unencoded query, and the lookup would then miss.
  localservice::MomentsFeed::of(service.state()).links.insert(page, Json{{"url", json_read::utf8(page)}, {"title", "T"}});
  const std::optional<MomentLink> link = runTask(mine.link(page));
  ASSERT_TRUE(link) << "the URL reached the service whole";
  EXPECT_EQ(link->title, QStringLiteral("T"));
  // A page the service has no preview for is an empty result, not a refusal, so runTask does not
  // throw here.
  EXPECT_FALSE(runTask(mine.link(QStringLiteral("https://unknown.test"))));

  EXPECT_EQ(runTask(theirs.thumbs(ann.userID)), QStringList{"i1"});

  // Left to the end because the steps above need the post. The delete is a POST whose body is an
  // empty object, not an absent one.
  runTask(mine.deletePost(made.id));
  EXPECT_EQ(last().request.method, "POST");
  EXPECT_EQ(last().body(), Json::object());
  EXPECT_EQ(refusalOf(theirs.post(made.id))->message, QStringLiteral("这条朋友圈已经看不到了"));
}

TEST_F(FeedClient, QueriesAndPathSegmentsAreEncoded) {
  const Session ann = account(QStringLiteral("ann"));
  MomentsApi api(ann, line);
  const QString root = service.baseUrl() + QStringLiteral("/moments");
  runTask(api.feed(QStringLiteral("abc")));
  EXPECT_EQ(lastUrl(), root + QStringLiteral("/feed?cursor=abc"));
  runTask(api.inbox(QStringLiteral("a&b=c")));
  // Left bare, a&b=c would read as cursor a plus a second parameter b.
  EXPECT_EQ(lastUrl(), root + QStringLiteral("/inbox?cursor=a%26b%3Dc"));
  // Only the URL matters here, so a refusal for this user is caught and dropped.
  refusalOf(api.user(QStringLiteral("a b"), QString()));
  EXPECT_EQ(lastUrl(), root + QStringLiteral("/user/a%20b"));

  // IDs from replies and notices reach one encoded segment, or nothing.
  struct Case {
    const char* id;
    const char* path;  // null: refused before sending
  };
  // A slash, ? or # inside an ID must not end the segment, so each is escaped. The percent sign is
  // escaped too: %2e%2e goes out as %252e%252e and decodes once to the literal text, not to two
  // dots. Escaping cannot help with "." and "..", which URL handling may resolve as path steps,
  // and an empty ID would leave an empty segment, so these three are refused.
  const Case cases[] = {
      {"a/b", "/post/a%2Fb/like"},         {"a?token=x", "/post/a%3Ftoken%3Dx/like"},
      {"a#b", "/post/a%23b/like"},         {"../../svc/x", "/post/..%2F..%2Fsvc%2Fx/like"},
      {"%2e%2e", "/post/%252e%252e/like"}, {"", nullptr},
      {".", nullptr},                      {"..", nullptr},
  };
  for (const Case& c : cases) {
    const int before = static_cast<int>(http.sent.size());
    const std::optional<ChatApiException> e = refusalOf(api.like(QString::fromUtf8(c.id), true));
    ASSERT_TRUE(e) << c.id;
    if (!c.path) {
      // An unchanged count proves that the refusal came before the transport was reached.
      EXPECT_EQ(http.sent.size(), before) << c.id;
      EXPECT_EQ(e->message, kGeneric) << c.id;
      continue;
    }
    EXPECT_EQ(lastUrl(), root + QString::fromUtf8(c.path)) << c.id;
    // The service read the whole ID as one post's: unknown, not another path.
    EXPECT_EQ(e->message, QStringLiteral("这条朋友圈已经看不到了")) << c.id;
  }
  // The same rule for other calls that take an ID: each is refused, and after all three the count
  // of requests has not moved.
  for (const char* id : {"", ".."}) {
    const int before = static_cast<int>(http.sent.size());
    EXPECT_TRUE(refusalOf(api.deleteComment(QString::fromUtf8(id))));
    EXPECT_TRUE(refusalOf(api.deleteTag(QString::fromUtf8(id))));
    EXPECT_TRUE(refusalOf(api.thumbs(QString::fromUtf8(id))));
    EXPECT_EQ(http.sent.size(), before);
  }
}

// Success is read from errCode in the body, not from the HTTP status: errCode 0 with status 500
// still gives a badge, while status 200 without a usable envelope is a failure.
TEST_F(FeedClient, EnvelopeDecidesWhateverTheStatus) {
  const Session ann = account(QStringLiteral("ann"));
  MomentsApi api(ann, line);
  struct Case {
    const char* name;
    QByteArray body;
    int status;
    std::optional<qint64> posts;  // success and the badge's count
    QString message;              // else the failure's text
  };
  const QString deep = QString(200, u'[') + QString(200, u']');
  // In the successes, errCode may be the text "0", and a data that is a list reads as having no
  // fields, so posts falls back to 0. In the failures, an errMsg is worded by friendly_error,
  // while a body that cannot be read as an object, or a refusal without text, gets the generic
  // line.
  const Case cases[] = {
      {"an HTML 502", "<html><body>Bad gateway</body></html>", 502, std::nullopt, kGeneric},
      {"errCode as text", R"({"errCode":"0","data":{"posts":3}})", 200, 3, {}},
      {"success with status 500", R"({"errCode":0,"data":{"posts":4}})", 500, 4, {}},
      {"data a list", R"({"errCode":0,"data":[]})", 200, 0, {}},
      {"no errCode", R"({"errMsg":"x"})", 200, std::nullopt, friendly_error::friendlyError(QStringLiteral("x"))},
      {"a known refusal", R"({"errCode":1,"errMsg":"QvMomentBusy"})", 200, std::nullopt,
       QStringLiteral("操作太频繁，请稍后再试")},
      {"a refusal without text", R"({"errCode":1})", 200, std::nullopt, kGeneric},
      {"a list", R"([{"errCode":0}])", 200, std::nullopt, kGeneric},
      {"nested past the parser's depth", deep.toUtf8(), 200, std::nullopt, kGeneric},
      {"not UTF-8", "{\"errCode\":0,\"data\":{\"nickname\":\"\xff\"}}", 200, std::nullopt, kGeneric},
  };
  for (const Case& c : cases) {
    replace("GET", QStringLiteral("/moments/badge"), c.body, c.status);
    try {
      const MomentBadge badge = runTask(api.badge());
      // Reaching this line means the call succeeded, so a case that expects a failure stops here;
      // the catch below does the reverse.
      ASSERT_TRUE(c.posts) << c.name;
      EXPECT_EQ(badge.posts, *c.posts) << c.name;
    } catch (const ChatApiException& e) {
      ASSERT_FALSE(c.posts) << c.name;
      EXPECT_EQ(e.message, c.message) << c.name;
      // Even the refusal that carries errCode 1 arrives with code 0 and no serverText: in these
      // cases the message alone tells what happened.
      EXPECT_EQ(e.code, 0) << c.name;
      EXPECT_EQ(e.serverText, QString()) << c.name;
    }
  }

  // An answer over the cap is the transport's failure, worded, never parsed.
  replace("GET", QStringLiteral("/moments/badge"), QByteArray(net_client::kAnswerCap + 1, ' '));
  const std::optional<ChatApiException> big = refusalOf(api.badge());
  ASSERT_TRUE(big);
  EXPECT_FALSE(big->message.isEmpty());

  // Missing fields read as defaults; a deleted comment answers a post only
  // when the service names one.
  replace("GET", QStringLiteral("/moments/post/{id}"), R"({"errCode":0,"data":{}})");
  EXPECT_EQ(runTask(api.post(QStringLiteral("p"))).id, QString());
  // Three ways of naming no post: no id, a null id and no data at all. Each is a successful delete
  // with an empty result, not a failure.
  for (const char* reply : {R"({"errCode":0,"data":{}})", R"({"errCode":0,"data":{"id":null}})", R"({"errCode":0})"}) {
    replace("POST", QStringLiteral("/moments/comment/{id}/delete"), reply);
    EXPECT_FALSE(runTask(api.deleteComment(QStringLiteral("c")))) << reply;
  }
  replace("POST", QStringLiteral("/moments/comment/{id}/delete"), R"({"errCode":0,"data":{"id":"p1"}})");
  EXPECT_EQ(runTask(api.deleteComment(QStringLiteral("c")))->id, QStringLiteral("p1"));
}

// A server that takes connections and never answers.
class Silent : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    // The system picks the port, so the address further down is built only after this call.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      // Takes connections until none is pending, when nextPendingConnection() gives null.
      while (QTcpSocket* s = server.nextPendingConnection()) {
        held << s;
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
          // The blank line ends a request's head. The data is read and dropped, and nothing is
          // written back.
          if (s->readAll().contains("\r\n\r\n")) ++asked;
        });
      }
    });
    endpoints = Endpoints({QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()), QStringLiteral("127.0.0.1"),
                          QString()});
  }
  void TearDown() override {
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }

  FakeClock clock;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // The real client: the answer's time limit runs on the fake clock.
  test_line::Real net{clock, endpoints};
  QTcpServer server;
  // The sockets are children of server, which deletes them; this list only keeps count of them.
  QList<QTcpSocket*> held;
  // Requests whose head arrived: the client is connected and waits for
  // the answer, so only the answer's time limit is left to run.
  int asked = 0;
};

TEST_F(Silent, HeldReplyTimesOutOnTheFakeClock) {
  MomentsApi api(Session{QStringLiteral("u"), QStringLiteral("t")}, net.line);
  // track starts the call and returns at once, so the test can move the clock while the call is
  // still out.
  auto ended = track(api.badge());
  ASSERT_TRUE(test_support::spinUntil([&] { return asked == 1; }));
  // One millisecond short of the 15 second limit: 14999 + 1 = 15000. Settling before the check
  // gives a timer that fires too early the chance to show itself.
  clock.advance(14999ms);
  settle();
  EXPECT_FALSE(ended->done);
  clock.advance(1ms);
  ASSERT_TRUE(test_support::spinUntil([&] { return ended->done; }));
  const std::optional<ChatApiException> e = ended->refusal();
  ASSERT_TRUE(e);
  const QString worded = friendly_error::friendlyError(QStringLiteral("Request timed out after 15000 ms"));
  // friendlyError may have no wording for this text and return an empty string; the general
  // network message is then expected.
  EXPECT_EQ(e->message, worded.isEmpty() ? QStringLiteral("网络异常，请检查") : worded);
  EXPECT_EQ(e->kind, friendly_error::ErrorKind::timeout);
}

TEST_F(Silent, HubRemovedWhileARequestIsHeld) {
  const Session session{QStringLiteral("u"), QStringLiteral("t")};
  SocialApi social(net.line, session);
  // The hub is given a reference to social, so social is declared first and outlives it.
  auto hub = std::make_unique<MomentsHub>(MomentsCallbacks{}, session, social, net.line);
  auto badge = track(hub->refreshBadge());
  auto prefs = track(hub->prefs());
  auto cleared = track(hub->clearNewPosts());
  // None of the three calls gets an answer, so each needs a connection of its own. Waiting for all
  // of them makes sure the hub goes while they are out, not before they start.
  ASSERT_TRUE(test_support::spinUntil([&] { return held.size() >= 3; }));
  hub.reset();
  // All three must end, since a caller left waiting for good would be a hang. For clearNewPosts
  // only the end is checked, not how it ended.
  ASSERT_TRUE(test_support::spinUntil([&] { return badge->done && prefs->done && cleared->done; }));
  EXPECT_TRUE(badge->cancelled());
  EXPECT_TRUE(prefs->cancelled());
  // Nothing is left waiting on the clock for the requests that went.
  clock.advance(60s);
  settle();
}

}  // namespace

// The social client's transport against a stand-in HTTP client that holds
// every reply until the test gives it: the envelope rules, the time-out on
// the fake clock, shared reads, one own-profile write at a time per
// account, and owners that leave while a request is out.
#include <chrono>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "core/friendly_error.h"
#include "kit/l10n.h"
#include "social/invite_api.h"
#include "social/social_api.h"
#include "social/social_client_state.h"
#include "social_support.h"
#include "test_line.h"

using namespace std::chrono_literals;
using namespace social_test;

namespace {

// Gives each test its own held HTTP client, fake clock and service address. A test starts a call
// with track(), answers the logged request by its place in http.sent, then calls settle() so the
// waiting coroutine resumes before anything is checked.
class Transport : public ::testing::Test {
 protected:
  // The expected messages are Chinese, so the language is fixed here. The address is set after
  // `line` was built, yet the tests expect line.endpoints() to give svc.test, so this must assign
  // to the existing member and not put another object in its place.
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    endpoints = Endpoints({QStringLiteral("http://svc.test"), QStringLiteral("svc.test"), QStringLiteral("pavlor.example")});
  }
  void TearDown() override {
    // Whatever is still held ends, so no coroutine is left suspended.
    for (int i = 0; i < http.sent.size(); ++i) {
      if (http.sent[i].pending()) http.reply(i, ok());
    }
    // Runs the coroutines just answered while the client, clock and line they use still exist; the
    // fixture's members are destroyed right after TearDown.
    settle();
    l10n::qvApplyLang(std::nullopt);
  }

  // Without a token the user gets "tok-" plus the ID, so two users differ in token as well.
  // Passing one gives the same user a second login, as the shared-read test needs.
  static Session session(const QString& userID, const QString& token = QString()) {
    return Session{userID, token.isEmpty() ? QStringLiteral("tok-") + userID : token, QString(), QString()};
  }

  FakeHttp http;
  FakeClock clock;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // Built from the three members above, so it has to stay below them: members are initialised in
  // the order they are declared. `line` is taken from it and comes last for the same reason.
  test_line::Routed routed{http, clock, endpoints};
  NetLine line = routed.line;
};

// Success depends on errCode being 0, as a number or as text, and not on the HTTP status: a 500
// with errCode 0 still yields its data. A body that is not a JSON object, or has no errCode, is a
// refusal with code 0.
TEST_F(Transport, EnvelopeRules) {
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    // Set means the call must succeed with exactly this map; nullopt means it must be refused, and
    // the three fields below are compared instead. Data that is not a map, such as [1], or that is
    // absent, comes out as an empty map.
    std::optional<Json> data;  // success and its map
    int code = 0;
    QString serverText;
    QString message;  // empty: not checked
  };
  const QString unreadable = QStringLiteral("服务器返回了无法解析的内容");
  const Case cases[] = {
      {"text 0 with a list as data", 200, R"({"errCode":"0","data":[1]})", Json::object()},
      {"no data at all", 200, R"({"errCode":0})", Json::object()},
      {"no errCode", 200, R"({"errMsg":"x"})", std::nullopt, 0, "x", friendly_error::friendlyError("x")},
      {"code as text", 200, R"({"errCode":"1404","errMsg":"MsgAlreadyRevoke"})", std::nullopt, 1404,
       "MsgAlreadyRevoke", "这条消息已经撤回了"},
      {"error without a name", 200, R"({"errCode":1001,"errMsg":""})", std::nullopt, 1001, "", "请求失败"},
      {"null", 200, "null", std::nullopt, 0, "", unreadable},
      {"a list", 200, "[{\"errCode\":0}]", std::nullopt, 0, "", unreadable},
      {"an HTML page", 502, "<html><body>Bad gateway</body></html>", std::nullopt, 0, "", unreadable},
      {"HTTP 500 with errCode 0", 500, R"({"errCode":0,"data":{"a":1}})", Json{{"a", 1}}},
  };
  SocialApi api(line, session(QStringLiteral("env")));
  for (const Case& c : cases) {
    // The task runs at once up to its wait for the reply, so its request is already the newest
    // entry in http.sent on the next line, before any settle().
    auto ended = track(api.send(line.endpoints().im(QStringLiteral("/user/x")), Json::object(), QStringLiteral("t")));
    http.reply(static_cast<int>(http.sent.size()) - 1, c.body, c.status);
    settle();
    ASSERT_TRUE(ended->done) << c.name;
    if (c.data) {
      ASSERT_TRUE(ended->value) << c.name;
      EXPECT_EQ(*ended->value, *c.data) << c.name;
      continue;
    }
    // refusal() is empty for any exception other than ChatApiException, so the check below also
    // fails if another type of error escapes.
    const std::optional<ChatApiException> e = ended->refusal();
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->code, c.code) << c.name;
    EXPECT_EQ(e->serverText, c.serverText) << c.name;
    if (!c.message.isEmpty()) EXPECT_EQ(e->message, c.message) << c.name;
  }

  // A request that gets no HTTP reply at all ends as the same exception type as a server refusal.
  // It has code 0, and its message names the full address and the transport's own reason.
  auto refused = track(api.send(line.endpoints().im(QStringLiteral("/user/x")), Json::object(), QStringLiteral("t")));
  http.fail(static_cast<int>(http.sent.size()) - 1, QStringLiteral("Connection refused"));
  settle();
  ASSERT_TRUE(refused->refusal());
  EXPECT_EQ(refused->refusal()->message, QStringLiteral("连不上 http://svc.test/api/user/x（Connection refused）"));
  EXPECT_EQ(refused->refusal()->code, 0);
}

TEST_F(Transport, RequestCarriesTheHeadersAndTheBodyInOrder) {
  SocialApi api(line, session(QStringLiteral("hdr")));
  // "z" goes in before "a" on purpose: the body must keep insertion order, which a map sorted by
  // key would not.
  Json body = Json::object();
  body["z"] = 1;
  body["a"] = Json::array({"é"});
  auto ended = track(api.send(line.endpoints().call(QStringLiteral("/alias")), body, QStringLiteral("tok")));
  ASSERT_EQ(http.sent.size(), 1);
  const net_client::HttpRequest& r = http.sent[0].request;
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url.toString(), QStringLiteral("http://svc.test/svc/alias"));
  ASSERT_EQ(r.headers.size(), 3);
  EXPECT_EQ(r.headers[0], qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  EXPECT_EQ(r.headers[1].first, "operationID");
  // toLongLong() gives 0 for text that is not a number, so this bound also proves that the header
  // is numeric.
  EXPECT_GT(r.headers[1].second.toLongLong(), 1'600'000'000'000'000LL);
  EXPECT_EQ(r.headers[2], qMakePair(QByteArray("token"), QByteArray("tok")));
  EXPECT_EQ(r.body, QByteArray(R"({"z":1,"a":["é"]})"));
  http.reply(0, ok());
  settle();
  EXPECT_TRUE(ended->value);
}

// Nobody answers the request, so only the clock can end it. At 19999 ms the call must still be
// waiting, and one more millisecond reaches the 20000 ms limit. The time is fake, so the test does
// not really wait.
TEST_F(Transport, StalledReplyFailsAfterTwentySecondsOfFakeTime) {
  SocialApi api(line, session(QStringLiteral("slow")));
  auto ended = track(api.send(line.endpoints().im(QStringLiteral("/user/x")), Json::object(), QStringLiteral("t")));
  clock.advance(19999ms);
  settle();
  EXPECT_FALSE(ended->done);
  clock.advance(1ms);
  settle();
  ASSERT_TRUE(ended->refusal());
  // A time-out is worded like a refused connection, with the elapsed limit as the reason in
  // brackets.
  EXPECT_EQ(ended->refusal()->message,
            QStringLiteral("连不上 http://svc.test/api/user/x（Request timed out after 20000 ms）"));
}

TEST_F(Transport, IdenticalReadsInFlightShareOneRequest) {
  const QUrl friends = line.endpoints().im(QStringLiteral("/friend/get_friend_list"));
  const Json page = {{"userID", "sh"}, {"pagination", {{"pageNumber", 1}, {"showNumber", 200}}}};
  // Reads are shared only between callers with the same client state. Three of the callers below
  // are given this one; otherClient is given none, so its read goes out separately even though its
  // user, token and page are the same.
  auto client = std::make_shared<SocialClientState>();
  SocialApi home(line, session(QStringLiteral("sh")), {}, client);
  SocialApi background(line, session(QStringLiteral("sh")), {}, client);
  SocialApi otherToken(line, session(QStringLiteral("sh"), QStringLiteral("tok-2")), {}, client);
  SocialApi otherClient(line, session(QStringLiteral("sh")));

  auto first = track(home.data(friends, page, home.session().token));
  auto joined = track(background.data(friends, page, background.session().token));
  auto apart = track(otherToken.data(friends, page, otherToken.session().token));
  auto elsewhere = track(otherClient.data(friends, page, otherClient.session().token));
  // Four calls, three requests: entry 0 serves both `first` and `joined`, entry 1 has the other
  // token, and entry 2 belongs to the other client. The replies below rely on this order.
  ASSERT_EQ(http.sent.size(), 3) << "another client sends its own";
  http.reply(0, ok({{"friendsInfo", nullptr}, {"total", 7}}));
  http.reply(1, ok());
  http.reply(2, ok());
  settle();
  ASSERT_TRUE(first->value && joined->value && apart->value && elsewhere->value);
  EXPECT_EQ((*first->value)["total"], 7);
  EXPECT_EQ(*first->value, *joined->value);

  // Nothing is kept once the read has ended; a refusal reaches everyone.
  auto later = track(home.data(friends, page, home.session().token));
  auto laterJoined = track(background.data(friends, page, background.session().token));
  // One more request for two more readers: the finished read was not reused, but the two new ones
  // joined each other.
  ASSERT_EQ(http.sent.size(), 4);
  http.reply(3, Json{{"errCode", 1001}, {"errMsg", "ArgsError"}});
  settle();
  ASSERT_TRUE(later->refusal() && laterJoined->refusal());
  EXPECT_EQ(later->refusal()->code, 1001);
  EXPECT_EQ(laterJoined->refusal()->code, 1001);

  // Writes are never shared.
  const QUrl add = line.endpoints().im(QStringLiteral("/friend/add_friend"));
  auto one = track(home.data(add, page, home.session().token));
  auto two = track(home.data(add, page, home.session().token));
  // Two identical writes add two requests, 4 + 2 = 6. Both stay unanswered until TearDown ends
  // them.
  EXPECT_EQ(http.sent.size(), 6);
}

TEST_F(Transport, FindingPeopleAsksNoMoreThanItNeeds) {
  SocialApi api(line, session(QStringLiteral("me1")));
  // The handler below captures this by reference, so assigning to it between searches changes what
  // the next lookup answers.
  QByteArray lookup = ok({{"userID", ""}, {"customID", ""}});
  const Json devices = Json::array({{{"id", "d1"}, {"at", 5}, {"ip", "1.2.3.4"}, {"country", "Japan"}}});
  http.answer = [&](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    const QString path = r.url.path();
    Json body = json_read::parse(r.body.toStdString());
    if (path.endsWith(QLatin1String("/alias/lookup"))) return net_client::HttpResponse{200, lookup};
    if (path.endsWith(QLatin1String("/alias/of"))) return net_client::HttpResponse{200, ok({{"map", {{"u7", "seven"}}}})};
    Json users = Json::array();
    // Returns one user for each ID asked for, echoing the ID, so any ID counts as existing. The
    // devices travel inside `ex`, which is itself JSON held as text.
    for (const Json& id : body["userIDs"]) {
      users.push_back({{"userID", id}, {"nickname", "N"}, {"ex", Json{{"devices", devices}}.dump()}});
    }
    return net_client::HttpResponse{200, ok({{"usersInfo", users}})};
  };
  // Runs one search to its end on an emptied log, so the indexes and counts after it refer to that
  // search alone.
  const auto found = [&](const QString& text) {
    http.sent.clear();
    auto ended = track(api.findUser(text));
    settle();
    return ended;
  };

  // Blank input is a success without a user, not an error, and it sends nothing.
  EXPECT_FALSE(found(QStringLiteral("   "))->value->has_value());
  EXPECT_TRUE(http.sent.isEmpty());

  // The lookup names nobody: the record under the input, then its custom ID.
  auto plain = found(QStringLiteral(" u7 "));
  ASSERT_TRUE(plain->value && plain->value->has_value());
  EXPECT_EQ((*plain->value)->customID, QStringLiteral("seven"));
  // Entry 0 is the lookup and entry 1 the user read. The input " u7 " arrives here trimmed to
  // "u7".
  EXPECT_EQ(http.sent[1].body()["userIDs"], Json::array({"u7"}));
  EXPECT_EQ(http.count(QStringLiteral("/alias/of")), 1);
  // Another user's devices keep no address.
  EXPECT_EQ((*plain->value)->devices.value(0).ip, QString());
  EXPECT_EQ((*plain->value)->devices.value(0).country, QString());

  // A custom ID the lookup knows: its answer names the user and the ID.
  lookup = ok({{"userID", "u8"}, {"customID", "eight"}});
  auto custom = found(QStringLiteral("eight"));
  ASSERT_TRUE(custom->value && custom->value->has_value());
  EXPECT_EQ((*custom->value)->userID, QStringLiteral("u8"));
  EXPECT_EQ((*custom->value)->customID, QStringLiteral("eight"));
  // The lookup already supplied the custom ID, so the extra request for it is saved.
  EXPECT_EQ(http.count(QStringLiteral("/alias/of")), 0);

  // Mine keep theirs.
  lookup = ok({{"userID", "me1"}, {"customID", ""}});
  auto mine = found(QStringLiteral("me1"));
  ASSERT_TRUE(mine->value && mine->value->has_value());
  // The session belongs to me1, so this record is the caller's own and the address seen above as
  // blank for u7 is kept.
  EXPECT_EQ((*mine->value)->devices.value(0).ip, QStringLiteral("1.2.3.4"));

  // A failing lookup stops a custom ID, not a number.
  lookup = QByteArray(R"({"errCode":500,"errMsg":"ServerInternalError"})");
  // The -1 default makes the comparison fail plainly if the search was not refused, where reading
  // an empty optional would be undefined.
  EXPECT_EQ(found(QStringLiteral("someone"))->refusal().value_or(ChatApiException(QString(), -1)).code, 500);
  auto digits = found(QStringLiteral("12345"));
  ASSERT_TRUE(digits->value);
  // With the lookup failing, "someone" is refused with the lookup's code 500, while "12345" still
  // goes on to the user read as an ID.
  EXPECT_EQ(http.sent[1].body()["userIDs"], Json::array({"12345"}));

  http.sent.clear();
  // " a" and "a" are the same ID once trimmed and the empty one is dropped, so three inputs become
  // one request for ["a"]. No lookup comes first: the user read is entry 0.
  auto many = track(api.findUsers({QStringLiteral(" a"), QStringLiteral("a"), QString()}));
  settle();
  ASSERT_TRUE(many->value);
  EXPECT_EQ(many->value->size(), 1);
  EXPECT_EQ(http.count(QStringLiteral("/user/get_users_info")), 1);
  EXPECT_EQ(http.sent[0].body()["userIDs"], Json::array({"a"}));
}

// Checks that a profile update merges into the stored record: fields that are passed replace the
// old ones and the rest survive.
TEST_F(Transport, AProfileWriteKeepsWhatItIsNotGivenAndRaisesLastSeen) {
  const Json stored = {{"bio", "old"}, {"addPolicy", "open"}, {"groupInvite", "ask"}, {"dropped", {"d"}}, {"lastSeen", 100}};
  Json me = {{"userID", "pw1"}, {"nickname", "N"}, {"faceURL", "f.png"}, {"ex", stored.dump()}};
  http.answer = [&](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    // A write replaces `me`, so the read that follows returns what was just written. Without this
    // the read-back would see the old profile and the count of one write below could not be relied
    // on.
    if (r.url.path().endsWith(QLatin1String("/user/update_user_info"))) me = json_read::parse(r.body.toStdString())["userInfo"];
    if (!r.url.path().endsWith(QLatin1String("/user/get_users_info"))) return net_client::HttpResponse{200, ok()};
    return net_client::HttpResponse{200, ok({{"usersInfo", {me}}})};
  };
  SocialApi api(line, session(QStringLiteral("pw1")));
  LoginDevice mac;
  mac.id = QStringLiteral("m1");
  mac.name = QStringLiteral("Mac");
  // Later than the stored lastSeen of 100, so this device's time is what lifts lastSeen to 5000 in
  // the expected record.
  mac.at = 5000;
  auto written = track(api.updateProfile(QStringLiteral(" new "), QStringLiteral(" Nina "),
                                         {.devices = QList<LoginDevice>{mac}, .findable = false}));
  settle();
  ASSERT_TRUE(written->value);
  EXPECT_EQ(http.count(QStringLiteral("/user/update_user_info")), 1) << "read back, it holds";
  const Json info = http.sent[http.last(QStringLiteral("/user/update_user_info"))].body()["userInfo"];
  // `ex` is compared as text, so the order of its keys matters too. Bio and nickname are trimmed,
  // findable and devices come from the call, and addPolicy, groupInvite, dropped and faceURL come
  // from the stored record.
  EXPECT_EQ(info, (Json{{"userID", "pw1"},
                        {"nickname", "Nina"},
                        {"faceURL", "f.png"},
                        {"ex", R"({"bio":"new","findable":false,"addPolicy":"open","groupInvite":"ask","dropped":["d"],)"
                               R"("devices":[{"id":"m1","name":"Mac","platform":0,"at":5000,"code":"00M1"}],"lastSeen":5000})"}}));
}

TEST_F(Transport, ListReadsStopAfterAHundredPages) {
  // A server that answers every page in full, each page unlike the one
  // before (the same few people, with a text that moves on).
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    const Json body = json_read::parse(r.body.toStdString());
    if (!body.contains("pagination")) return net_client::HttpResponse{200, ok()};
    const int page = body["pagination"]["pageNumber"];
    // Each answer holds exactly as many items as were asked for, so a reader never sees the short
    // page that would mark the end of the list.
    const int size = body["pagination"]["showNumber"];
    const bool blacks = r.url.path().endsWith(QLatin1String("/get_black_list"));
    Json items = Json::array();
    for (int i = 0; i < size; ++i) {
      // The IDs repeat as u0, u1, u2 on every page while the text holds the page number. No page
      // equals the one before, so only the page limit is left to stop the read.
      const std::string id = "u" + std::to_string(i % 3);
      if (blacks) {
        items.push_back({{"blackUserInfo", {{"userID", id}}}, {"ex", std::to_string(page)}});
      } else {
        items.push_back({{"fromUserID", id}, {"toUserID", "lister"}, {"reqMsg", std::to_string(page)}});
      }
    }
    return net_client::HttpResponse{200, ok({{blacks ? "blacks" : "FriendRequests", items}})};
  };
  const struct {
    const char* path;
    std::function<QCoro::Task<void>(SocialApi)> read;
  } lists[] = {
      {"/friend/get_black_list", [](SocialApi api) -> QCoro::Task<void> { co_await api.blacklist(); }},
      {"/friend/get_friend_apply_list", [](SocialApi api) -> QCoro::Task<void> { co_await api.incomingRequests(); }},
  };
  for (const auto& list : lists) {
    http.sent.clear();
    auto read = track(list.read(SocialApi(line, session(QStringLiteral("lister")))));
    // Every answer is given at once: only the posted resumptions are run.
    for (int turn = 0; turn < 10'000 && !read->done; ++turn) settle();
    // The loop above also gives up after 10,000 turns, so a read without an end fails here instead
    // of hanging the test.
    ASSERT_TRUE(read->done) << list.path;
    EXPECT_FALSE(read->error) << list.path;
    EXPECT_EQ(http.count(QString::fromLatin1(list.path)), social_api::kMaxPages) << list.path;
  }
}

// Answers every request at once the way a quiet service would, keeping
// the profiles and group settings written through it, except the first
// request on `held`, which waits for the test.
std::function<std::optional<net_client::HttpResponse>(const net_client::HttpRequest&)> quietService(QString held) {
  // Both are shared pointers because the handler is kept in a copyable std::function and its
  // captures are const: copies then share one state, and it can still be changed.
  auto holding = std::make_shared<bool>(false);
  auto kept = std::make_shared<std::map<std::string, Json>>();
  return [held, holding, kept](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    const QString path = r.url.path();
    if (!*holding && path.endsWith(held)) {
      *holding = true;
      // No answer leaves the entry pending in FakeHttp. It also returns before the writes are
      // stored, so a held write does not change `kept`, even when the test replies to it later.
      return std::nullopt;
    }
    Json body = json_read::parse(r.body.toStdString());
    Json data = Json::object();
    if (path.endsWith(QLatin1String("/user/update_user_info"))) {
      (*kept)["u:" + body["userInfo"]["userID"].get<std::string>()] = body["userInfo"];
    } else if (path.endsWith(QLatin1String("/group/set_group_info"))) {
      (*kept)["g:" + body["groupInfoForSet"]["groupID"].get<std::string>()] = body["groupInfoForSet"];
    } else if (path.endsWith(QLatin1String("/user/get_users_info"))) {
      const std::string id = body["userIDs"][0];
      const auto found = kept->find("u:" + id);
      // A profile not yet written reads as nickname "N" with an empty `ex`, that is, with no
      // settings stored.
      data["usersInfo"] = Json::array({found != kept->end() ? found->second
                                                            : Json{{"userID", id}, {"nickname", "N"}, {"ex", ""}}});
    } else if (path.endsWith(QLatin1String("/group/get_groups_info"))) {
      const std::string id = body["groupIDs"][0];
      Json group = {{"groupID", id}, {"groupName", "G"}, {"ex", ""}};
      // Lays the written fields over the default group, so fields that a write left out still read
      // as their defaults.
      if (const auto found = kept->find("g:" + id); found != kept->end()) group.update(found->second);
      data["groupInfos"] = Json::array({group});
    } else if (path.endsWith(QLatin1String("/alias/lookup"))) {
      data = {{"userID", ""}, {"customID", ""}};
    }
    return net_client::HttpResponse{200, ok(data)};
  };
}

// Each flow is stopped at one chosen request, its owner is destroyed, and the answer then arrives
// late. The task must end as cancelled before that answer, and the answer must not set off the
// flow's remaining requests.
TEST_F(Transport, AnOwnerLeavingMidRequestHearsNothingMoreAndNothingFollows) {
  struct Flow {
    const char* name;
    QString held;
    std::function<QCoro::Task<void>(SocialApi)> run;
  };
  // These lambdas are coroutines, so their captures live in the lambda object and not in the
  // coroutine frame. The array therefore has to outlive every run started from it. The api is
  // taken by value, which puts it in the frame.
  const Flow flows[] = {
      {"findUser", "/alias/lookup", [](SocialApi api) -> QCoro::Task<void> { co_await api.findUser("u2"); }},
      {"friends", "/friend/get_friend_list", [](SocialApi api) -> QCoro::Task<void> { co_await api.friends(); }},
      {"addFriend", "/user/get_users_info",
       [](SocialApi api) -> QCoro::Task<void> { co_await api.addFriend("u2", "hi"); }},
      {"respondToRequest", "/friend/add_friend_response",
       [](SocialApi api) -> QCoro::Task<void> {
         FriendRequest r;
         r.fromUserID = "u2";
         co_await api.respondToRequest(r, true);
       }},
      {"block", "/friend/add_black", [](SocialApi api) -> QCoro::Task<void> { co_await api.block("u2"); }},
      {"updateProfile's read", "/user/get_users_info",
       [](SocialApi api) -> QCoro::Task<void> { co_await api.updateProfile(QStringLiteral("bio"), QStringLiteral("N")); }},
      {"inviteToGroup", "/group/invite_user_to_group",
       [](SocialApi api) -> QCoro::Task<void> { co_await api.inviteToGroup("g1", {"u2"}); }},
      {"acceptGroupInvite", "/group/invite_accept",
       [](SocialApi api) -> QCoro::Task<void> { co_await api.acceptGroupInvite("g1", "u2"); }},
      {"ticket", "/invite/ticket",
       [this](SocialApi api) -> QCoro::Task<void> {
         // Given the api's own scope, so that the invite call ends with the same owner as the flow
         // around it.
         InviteApi invites(line, api.session(), api.scope());
         co_await invites.ticket("g1", "group", "u:u2");
       }},
      {"ticketAccept", "/invite/ticket/accept",
       [this](SocialApi api) -> QCoro::Task<void> {
         InviteApi invites(line, api.session(), api.scope());
         co_await invites.ticketAccept("t1");
       }},
      {"groupPublicJoin", "/group/public/join",
       [this](SocialApi api) -> QCoro::Task<void> {
         InviteApi invites(line, api.session(), api.scope());
         co_await invites.groupPublicJoin("c1");
       }},
  };
  int round = 0;
  for (const Flow& flow : flows) {
    http.sent.clear();
    http.answer = quietService(flow.held);
    auto scope = std::make_unique<OwnerScope>();
    // A fresh user each round keeps one flow's account, with any write still queued for it, from
    // affecting the next.
    SocialApi api(line, session(QStringLiteral("leaver%1").arg(++round)), scope->token());
    auto ended = track(flow.run(api));
    settle();
    const int held = http.last(flow.held);
    ASSERT_GE(held, 0) << flow.name;
    // Proves that the flow really stopped at the chosen request; otherwise the cancellation checks
    // below would test nothing.
    ASSERT_TRUE(http.sent[held].pending()) << flow.name;
    scope.reset();
    settle();
    EXPECT_TRUE(ended->cancelled()) << flow.name;
    const qsizetype before = http.sent.size();
    // The late answer.
    http.sent[held].reply->succeed(*quietService(QStringLiteral("-"))(http.sent[held].request));
    settle();
    EXPECT_EQ(http.sent.size(), before) << flow.name;
  }
}

// Writes to one account's profile go one at a time, each as a read, a write and a read-back. A
// write already sent keeps its turn after its owner has gone, since the service may still apply
// it.
TEST_F(Transport, AWriteLeftByItsOwnerStillHoldsTheAccountsQueue) {
  http.answer = quietService(QStringLiteral("/user/update_user_info"));
  auto scope = std::make_unique<OwnerScope>();
  SocialApi staying(line, session(QStringLiteral("q1")));
  // The same account under a shorter-lived owner, so both compete for one queue.
  SocialApi leaving = staying.scopedTo(scope->token());
  auto first = track(leaving.updateProfile(QStringLiteral("one"), QStringLiteral("N")));
  settle();
  const int write = http.last(QStringLiteral("/user/update_user_info"));
  ASSERT_GE(write, 0);
  // The time is already set although the write has no answer yet.
  EXPECT_GT(leaving.profileWrittenAt(), 0);
  scope.reset();
  settle();
  EXPECT_TRUE(first->cancelled());

  auto second = track(staying.updateProfile(QStringLiteral("two"), QStringLiteral("N")));
  settle();
  EXPECT_EQ(http.count(QStringLiteral("/user/get_users_info")), 1) << "the next read waits for the write";
  http.reply(write, ok());
  settle();
  // One read by the first update, then the second's read and read-back: 1 + 2 = 3. The first one's
  // read-back would have made it 4.
  EXPECT_EQ(http.count(QStringLiteral("/user/get_users_info")), 3) << "its read and its read-back, none for the left one";
  ASSERT_TRUE(second->value);
  const Json info = http.sent[http.last(QStringLiteral("/user/update_user_info"))].body()["userInfo"];
  // The held write was not stored by the service, so the second update starts from an empty `ex`,
  // and everything but the bio is a default.
  EXPECT_EQ(info["ex"], R"({"bio":"two","findable":true,"addPolicy":"verify","groupInvite":"open"})");
}

TEST_F(Transport, AGroupWriteLeftByItsOwnerStillHoldsTheGroupsQueue) {
  http.answer = quietService(QStringLiteral("/group/set_group_info"));
  auto scope = std::make_unique<OwnerScope>();
  SocialApi staying(line, session(QStringLiteral("q2")));
  SocialApi leaving = staying.scopedTo(scope->token());
  // Builds the edit passed to saveGroupPrefs. The face is captured by value because the edit is
  // used after this lambda's argument is gone.
  const auto named = [](QString face) {
    return [face](const GroupRoom& room) { return room.copyWith({.faceURL = face}); };
  };
  auto first = track(leaving.saveGroupPrefs(QStringLiteral("g9"), named(QStringLiteral("one"))));
  settle();
  const int write = http.last(QStringLiteral("/group/set_group_info"));
  ASSERT_GE(write, 0);
  scope.reset();
  settle();
  EXPECT_TRUE(http.sent[write].pending()) << "the sent write is not aborted with its owner";

  auto second = track(staying.saveGroupPrefs(QStringLiteral("g9"), named(QStringLiteral("two"))));
  settle();
  // Only the first save's read so far. The second must not read yet, or it would start from
  // settings that the pending write may be about to change.
  EXPECT_EQ(http.count(QStringLiteral("/group/get_groups_info")), 1) << "the next read waits for the write";
  http.reply(write, ok());
  settle();
  // Counted as for profiles: one read before the held write, then two by the second save once the
  // reply frees the queue.
  EXPECT_EQ(http.count(QStringLiteral("/group/get_groups_info")), 3) << "its read and its read-back, none for the left one";
  EXPECT_TRUE(second->value);
}

}  // namespace

// The announcement list read from the service's answer, in the reader's
// language, and turned into the thread's messages.
#include <gtest/gtest.h>

#include "../core/run_task.h"
#include "channels/announce.h"
#include "core/endpoints.h"
#include "core/text_message.h"
#include "kit/l10n.h"
#include "social_support.h"
#include "test_support.h"

using json_read::Json;

namespace {

// Lets a test start a load and go on while it is pending. The task is taken by value so that it
// lives in the coroutine's frame across the wait; the flag must outlive it.
QCoro::Task<void> noteFallback(QCoro::Task<AnnounceLoad> loading, bool* fellBack) {
  const AnnounceLoad load = co_await std::move(loading);
  *fellBack = load.fallback;
}

class Announce : public ::testing::Test {
 protected:
  // The language is global to the process. Setting it makes the chosen texts and the sender's name
  // predictable, and TearDown takes the choice back for other tests.
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override { l10n::qvApplyLang(std::nullopt); }
  // Goes straight to the parsing of a status and a body, without any network.
  static AnnounceLoad read(const char* body, int status = 200) { return AnnounceApi::read(status, QByteArray(body)); }
  FakeClock clock;
};

// The server error carries a perfectly usable list, so there the status alone must cause the
// fallback. In the last case an ID of spaces, a blank text and a number as text all count as
// missing.
TEST_F(Announce, AnswersThatHoldNoListFallBackToTheWelcome) {
  struct Case {
    const char* name;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"server error", 500, R"({"posts":[{"id":"a","text":"x"}]})"},
      {"html page", 200, "<html><body>maintenance</body></html>"},
      {"a list, not an object", 200, R"([{"id":"a","text":"x"}])"},
      {"no posts", 200, R"({"posts":[]})"},
      {"posts not a list", 200, R"({"posts":{"id":"a"}})"},
      {"data a list of nothing usable", 200, R"({"data":[1,"two",null]})"},
      {"entries without ID and text", 200, R"({"posts":[{"id":"  ","texts":{"zh":" ","en":3}},{"image":"https://x/y.png"}]})"},
  };
  for (const Case& c : cases) {
    const AnnounceLoad load = read(c.body, c.status);
    EXPECT_TRUE(load.fallback) << c.name;
    EXPECT_EQ(load.posts, AnnounceApi::fallback()) << c.name;
  }
  const AnnouncePost welcome = AnnounceApi::fallback().value(0);
  EXPECT_EQ(welcome.id, QStringLiteral("welcome"));
  EXPECT_EQ(welcome.time, 1792854000000);
  EXPECT_TRUE(welcome.image.isEmpty());
}

// In the first case both keys hold a list, and the expected "a" shows that "posts" wins over
// "data".
TEST_F(Announce, EachShapeOfTheListIsRead) {
  struct Case {
    const char* name;
    const char* body;
  };
  const Case cases[] = {
      {"posts", R"({"posts":[{"id":"a","text":"x"}],"data":[{"id":"b","text":"y"}]})"},
      {"data as a list", R"({"data":[{"id":"a","text":"x"}]})"},
      {"data holding posts", R"({"data":{"posts":[{"id":"a","text":"x"}]}})"},
  };
  for (const Case& c : cases) {
    const AnnounceLoad load = read(c.body);
    EXPECT_FALSE(load.fallback) << c.name;
    ASSERT_EQ(load.posts.size(), 1) << c.name;
    EXPECT_EQ(load.posts[0].id, QStringLiteral("a")) << c.name;
    EXPECT_EQ(load.posts[0].text, QStringLiteral("x")) << c.name;
  }
}

TEST_F(Announce, EntriesAreReadFieldByField) {
  const AnnounceLoad load = read(R"j({"posts":[
      7,
      {"text":"first"},
      {"id":" k ","text":"keyed","url":"https://cdn.test/a.png","images":[{"width":"640","height":480}],"time":"1700000000000"},
      {"texts":{"zh":"second"},"image":"https://cdn.test/b.png","url":"https://cdn.test/c.png","images":[{"width":"wide"}]},
      {"text":"odd picture","image":"file:///etc/passwd","images":[3],"time":"yesterday"},
      {"text":"javascript","url":"javascript:alert(1)"}
  ]})j");
  ASSERT_FALSE(load.fallback);
  // Six entries go in and five come out: the bare 7 is skipped, while bad pictures, sizes or times
  // do not cost an entry its place.
  ASSERT_EQ(load.posts.size(), 5);
  const AnnouncePost& first = load.posts[0];
  // An entry without an ID is named after the number accepted before it. This one is second in the
  // array but first to be accepted, hence p0.
  EXPECT_EQ(first.id, QStringLiteral("p0"));
  const AnnouncePost& keyed = load.posts[1];
  EXPECT_EQ(keyed.id, QStringLiteral("k"));
  // There is no "image" here, so "url" supplies the picture. The next post has both, and its
  // "image" is preferred.
  EXPECT_EQ(keyed.image, QStringLiteral("https://cdn.test/a.png"));
  // Numbers written as strings are read too, for the size as for the time, and the ID has lost its
  // surrounding spaces.
  EXPECT_EQ(keyed.width, 640);
  EXPECT_EQ(keyed.height, 480);
  EXPECT_EQ(keyed.time, 1700000000000);
  const AnnouncePost& second = load.posts[2];
  EXPECT_EQ(second.id, QStringLiteral("p2")) << "counted among those accepted so far";
  EXPECT_EQ(second.text, QStringLiteral("second"));
  EXPECT_EQ(second.image, QStringLiteral("https://cdn.test/b.png"));
  // A width that is no number and a height that is absent both end as 0.
  EXPECT_EQ(second.width, 0);
  EXPECT_EQ(second.height, 0);
  EXPECT_TRUE(load.posts[3].image.isEmpty()) << "only web pictures are loaded";
  EXPECT_EQ(load.posts[3].time, 0);
  EXPECT_TRUE(load.posts[4].image.isEmpty());
}

TEST_F(Announce, TheTextFollowsTheReadersLanguage) {
  const Json all = json_read::parse(R"({"texts":{"en":"EN","zh":"ZH","zhHant":"HANT","ja":"JA"},"text":"plain"})");
  // The blank "en" and the numeric "zh" count as missing, so readers of either language get the
  // zhHant text, trimmed. The Japanese text is not reached before it.
  const Json some = json_read::parse(R"({"texts":{"en":"  ","zh":7,"zhHant":" HANT ","ja":"JA"}})");
  const Json jaOnly = json_read::parse(R"({"texts":{"ja":"JA"}})");
  // With no entry in "texts" the plain "text" is shown, and its spaces stay as they are.
  const Json none = json_read::parse(R"({"texts":{},"text":" plain "})");
  struct Case {
    l10n::QvLang lang;
    // A reference, so what it names must outlive the loop. The parsed "{}" in the last case does,
    // because brace initialization of an aggregate extends a temporary's life to that of the
    // array.
    const Json& entry;
    const char* shown;
  };
  const Case cases[] = {
      {l10n::QvLang::en, all, "EN"},        {l10n::QvLang::zh, all, "ZH"},
      {l10n::QvLang::zhHant, all, "HANT"},  {l10n::QvLang::ja, all, "JA"},
      {l10n::QvLang::en, some, "HANT"},     {l10n::QvLang::ja, some, "JA"},
      {l10n::QvLang::zh, some, "HANT"},     {l10n::QvLang::en, jaOnly, "JA"},
      {l10n::QvLang::en, none, " plain "},  {l10n::QvLang::zh, json_read::parse("{}"), ""},
  };
  for (const Case& c : cases) {
    l10n::qvApplyLang(c.lang);
    EXPECT_EQ(announce::pickAnnounceText(c.entry), QString::fromUtf8(c.shown))
        << l10n::qvLangName(c.lang).toStdString() << " " << json_read::dump(c.entry);
  }
}

// The input is deliberately out of order, with timeless posts between the dated ones.
TEST_F(Announce, MessagesRunOldestFirstAndTimelessOnesLeadByPosition) {
  QList<AnnouncePost> posts;
  posts.append({QStringLiteral("new"), QStringLiteral("n"), QStringLiteral("https://cdn.test/n.png"), 10, 20, 3000});
  posts.append({QStringLiteral("u1"), QStringLiteral("a"), QString(), 0, 0, 0});
  posts.append({QStringLiteral("ann:old"), QStringLiteral("o"), QString(), 0, 0, 2000});
  posts.append({QStringLiteral("u2"), QStringLiteral("b"), QString(), 0, 0, 0});
  const QList<TextMessage> messages = AnnounceApi::toMessages(posts);
  ASSERT_EQ(messages.size(), 4);
  const QStringList ids{messages[0].id, messages[1].id, messages[2].id, messages[3].id};
  // The "ann:" prefix is added only where it is missing, so "ann:old" does not get it twice.
  EXPECT_EQ(ids, (QStringList{"ann:u1", "ann:u2", "ann:old", "ann:new"}));
  EXPECT_EQ(messages[0].seq, 1);
  // The position counts within the result: u2 is fourth in the input but second here. A dated post
  // uses its time as seq instead, as the 2000 below shows.
  EXPECT_EQ(messages[1].seq, 2);
  EXPECT_EQ(messages[1].sendTime, 2);
  EXPECT_EQ(messages[2].seq, 2000);
  const TextMessage& newest = messages[3];
  EXPECT_EQ(newest.sendTime, 3000);
  EXPECT_EQ(newest.sendID, QStringLiteral("pavlor-official"));
  EXPECT_EQ(newest.mediaKind, QStringLiteral("image"));
  EXPECT_EQ(newest.mediaURL, QStringLiteral("https://cdn.test/n.png"));
  EXPECT_EQ(newest.mediaWidth, 10);
  EXPECT_EQ(newest.mediaHeight, 20);
  EXPECT_EQ(newest.senderName, QStringLiteral("官方公告"));
  EXPECT_FALSE(newest.isRead);
  // A post without a picture must not be marked as an image message.
  EXPECT_TRUE(messages[0].mediaKind.isEmpty());
}

TEST_F(Announce, TheListIsOnePlainGetThatFallsBackWhenTheNetworkFails) {
  social_test::FakeHttp http;
  // The list goes to the service the line names.
  const Endpoints elsewhere({QStringLiteral("https://elsewhere.example"), QStringLiteral("elsewhere.example"),
                                    QString(), QString()});
  const NetLine line(http, clock, elsewhere);
  // With an answer set, the request is replied to by itself, so the load can simply be run to its
  // end.
  http.answer = [](const net_client::HttpRequest&) -> std::optional<net_client::HttpResponse> {
    return net_client::HttpResponse{200, R"({"posts":[{"id":"a","text":"x","time":5}]})"};
  };
  const AnnounceLoad got = runTask(AnnounceApi(line).load());
  ASSERT_EQ(http.sent.size(), 1);
  EXPECT_EQ(http.sent[0].request.method, "GET");
  EXPECT_EQ(http.sent[0].request.url, QUrl(QStringLiteral("https://elsewhere.example/svc/announce")));
  EXPECT_TRUE(http.sent[0].request.headers.isEmpty()) << "no token goes with the public list";
  EXPECT_FALSE(got.fallback);
  EXPECT_EQ(got.posts.value(0).time, 5);

  // Without an answer the request stays open until the test fails it. Running the load to its end
  // here would never return.
  http.answer = {};
  http.sent.clear();
  bool failedOver = false;
  // The AnnounceApi temporary is gone at the end of this statement, while its load is still
  // waiting for the network.
  QCoro::Task<void> waiting = noteFallback(AnnounceApi(line).load(), &failedOver);
  test_support::drainEvents();
  ASSERT_EQ(http.sent.size(), 1);
  http.fail(0, QStringLiteral("unreachable"));
  // The failure only reaches the waiting coroutines once events run. The flag then shows that the
  // load returned the fallback instead of throwing.
  test_support::drainEvents();
  EXPECT_TRUE(failedOver);
}

}  // namespace

// The pieces of the message search: what the service's reply gives, the
// hit a loaded message makes, and the marked line of a hit.
#include <gtest/gtest.h>

#include "../core/run_task.h"
#include "core/endpoints.h"
#include "kit/l10n.h"
#include "social/chat_search.h"
#include "social/message_hit.h"
#include "social_support.h"

namespace {

using namespace social_test;

// Checks the message search in three steps: what a service reply parses into, what a loaded
// message turns into, and how the text of a hit is shortened and marked. The ServiceSearch fixture
// plants a canned reply in a fake HTTP client, runs one search to its end and then lets the test
// read both the request sent and the result. The remaining tests need no fixture and call the
// parsing, conversion and marking functions directly. Loaded messages come from one builder with
// fixed id c1 and seq 4, which the conversion test expects back in its hits.
TextMessage message(const QString& text, const QString& kind = {}, const QString& fileName = {}) {
  TextMessage m;
  m.id = QStringLiteral("c1");
  m.seq = 4;
  m.sendID = QStringLiteral("u1");
  m.sendTime = 1'700'000'000'000;
  m.text = text;
  m.mediaKind = kind;
  m.mediaName = fileName;
  return m;
}

class ServiceSearch : public ::testing::Test {
 protected:
  // The language is process-wide, so it is set for each test and handed back as nullopt in
  // TearDown, rather than left on zh for whatever runs next.
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override { l10n::qvApplyLang(std::nullopt); }
  // Every call replaces the canned answer but http.sent keeps growing, so the first search of a
  // test is sent[0] and the second sent[1]. The query is fixed to "Abc".
  MessageSearch::Found find(const Json& data, qint64 before = 0, const QString& conversationID = {}) {
    // The reply data is captured by copy because the lambda stays in http.answer after this call's
    // reference has ended.
    http.answer = [data](const net_client::HttpRequest&) -> std::optional<net_client::HttpResponse> {
      return net_client::HttpResponse{200, ok(data)};
    };
    const Session s{QStringLiteral("u1"), QStringLiteral("tok"), QString(), QString()};
    return runTask(MessageSearch(NetLine(http, systemClock(), endpoints), s).find(QStringLiteral("Abc"), before, conversationID));
  }

  FakeHttp http;
  const Endpoints endpoints{{QStringLiteral("http://svc.test"), QStringLiteral("svc.test"), QStringLiteral("pavlor.example")}};
};

TEST_F(ServiceSearch, TheRequestCarriesOnlyWhatIsSetAndOddRepliesGiveWhatTheyCan) {
  find(Json::object());
  ASSERT_EQ(http.sent.size(), 1);
  EXPECT_EQ(http.sent[0].request.url.host(), QStringLiteral("svc.test"));
  EXPECT_TRUE(http.sent[0].path().endsWith(u"/svc/msg/search"));
  // Comparing the dumped text rather than single keys also proves that an empty conversationID and
  // a before of 0 are left out, and that the query keeps its capital.
  EXPECT_EQ(http.sent[0].body().dump(), R"({"q":"Abc"})");
  find(Json::object(), 1'700'000'000'000, QStringLiteral("sg_g1"));
  EXPECT_EQ(http.sent[1].body().dump(), R"({"q":"Abc","conversationID":"sg_g1","before":1700000000000})");

  struct Case {
    const char* name;
    const char* data;
    int hits;
    bool more;
  };
  // Only a JSON true counts as more; the text "true" reads as false. A hits value of the wrong
  // shape gives no hits yet leaves more readable. Of the four items 1, "x", null and an object
  // only the object is kept, and even an empty object counts as a hit.
  const Case cases[] = {
      {"hits not a list", R"({"hits":{"a":1},"more":true})", 0, true},
      {"items not objects are skipped", R"({"hits":[1,"x",null,{"clientMsgID":"m1"}]})", 1, false},
      {"more as text", R"({"hits":[],"more":"true"})", 0, false},
      {"no more", R"({"hits":[{}]})", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageSearch::Found found = find(Json::parse(c.data));
    EXPECT_EQ(found.hits.size(), c.hits);
    EXPECT_EQ(found.more, c.more);
  }
}

TEST(MessageHits, WhatAReplyItemReadsAndHowItLists) {
  // Without a kind the hit is text. A fraction or a word where a whole number belongs reads as 0,
  // while the numeric string "12" below is accepted as 12.
  const MessageHit bare = MessageHit::fromJson(Json::parse(R"({"text":"hello","seq":1.5,"sendTime":"x"})"));
  EXPECT_EQ(bare.kind, QStringLiteral("text"));
  EXPECT_EQ(bare.line(), QStringLiteral("hello"));
  EXPECT_EQ(bare.seq, 0);
  EXPECT_EQ(bare.sendTime, 0);
  const MessageHit parsed =
      MessageHit::fromJson(Json::parse(R"({"seq":"12","kind":"file","text":"report.pdf","groupID":"g"})"));
  EXPECT_EQ(parsed.seq, 12);
  EXPECT_EQ(parsed.line(), l10n::L(QStringLiteral("[文件] %s"), QStringLiteral("report.pdf")));
  const MessageHit picture = MessageHit::fromJson(Json::parse(R"({"kind":"image"})"));
  // The label and the text are joined by a space even when the text is empty, so a bare picture
  // ends in one.
  EXPECT_EQ(picture.line(), l10n::L(QStringLiteral("[图片]")) + QLatin1Char(' '));
}

TEST(LocalHits, EveryMediaKindButFilesAndVideosListsAsAPictureAndABlankFileTakesItsName) {
  struct Case {
    const char* name;
    TextMessage m;
    QString kind;
    QString text;
  };
  // The text of the message is kept as it is, even when empty, except for a file: spaces and a
  // newline count as blank there and give way to a.pdf, while "see" wins over the file name.
  const Case cases[] = {
      {"plain", message(QStringLiteral("hi")), QStringLiteral("text"), QStringLiteral("hi")},
      {"voice note", message(QString(), QStringLiteral("voice")), QStringLiteral("image"), QString()},
      {"sticker", message(QStringLiteral("[贴纸]"), QStringLiteral("sticker")), QStringLiteral("image"),
       QStringLiteral("[贴纸]")},
      {"video", message(QString(), QStringLiteral("video")), QStringLiteral("video"), QString()},
      {"file of blank text", message(QStringLiteral("  \n"), QStringLiteral("file"), QStringLiteral("a.pdf")),
       QStringLiteral("file"), QStringLiteral("a.pdf")},
      {"file with text", message(QStringLiteral("see"), QStringLiteral("file"), QStringLiteral("a.pdf")),
       QStringLiteral("file"), QStringLiteral("see")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageHit hit = chat_search::hitOf(c.m, QStringLiteral("si_u1_u2"));
    EXPECT_EQ(hit.kind, c.kind);
    EXPECT_EQ(hit.text, c.text);
    EXPECT_EQ(hit.conversationID, QStringLiteral("si_u1_u2"));
    EXPECT_EQ(hit.clientMsgID, QStringLiteral("c1"));
    EXPECT_EQ(hit.seq, 4);
  }
  // A pin notice never matches, whatever it says.
  TextMessage pin = message(QStringLiteral("pinned hi"));
  // The text does contain "hi", so it is serviceKind alone that makes the answer false.
  pin.serviceKind = QStringLiteral("pin");
  EXPECT_FALSE(chat_search::messageSays(pin, QStringLiteral("hi")));
}

TEST(MarkedLines, BreaksBecomeSpacesAndAFarMatchKeepsEightBefore) {
  // Each break character becomes its own space, so \r\n leaves two and the length is unchanged.
  // That is why "two" is still marked at offset 4 with length 3.
  const chat_search::MarkedLine broken =
      chat_search::markedLine(QStringLiteral("one\ntwo\r\nthree abc"), QStringLiteral("two"));
  EXPECT_EQ(broken.text, QStringLiteral("one two  three abc"));
  EXPECT_EQ(broken.marks, (QList<std::pair<int, int>>{{4, 3}}));
  EXPECT_EQ(chat_search::markedLine(QStringLiteral("a\nb"), QString()).text, QStringLiteral("a b"));

  const QString line = QStringLiteral("0123456789abcdefghijQUERY tail");
  // The match starts at 20, so the cut falls at 20 - 8 = 12 and an ellipsis takes the place of
  // what went. The mark counts within the shortened text, where QUERY starts at 9. Matching
  // ignores case.
  const chat_search::MarkedLine far = chat_search::markedLine(line, QStringLiteral("query"));
  EXPECT_EQ(far.text, QStringLiteral("…") + line.mid(12));
  ASSERT_EQ(far.marks.size(), 1);
  EXPECT_EQ(far.text.mid(far.marks[0].first, far.marks[0].second), QStringLiteral("QUERY"));
  // Here the match starts at 12 and the line stays whole, without an ellipsis.
  const QString near = QStringLiteral("0123456789abQUERY");
  EXPECT_EQ(chat_search::markedLine(near, QStringLiteral("query")).text, near);
}

}  // namespace

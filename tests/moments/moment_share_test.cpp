// The card a shared post travels as: its exact bytes, the lenient reading
// of peers' cards, the flattened and cut text, and the labels per kind.
#include <functional>

#include <gtest/gtest.h>

#include "core/json_read.h"
#include "kit/graphemes.h"
#include "kit/l10n.h"
#include "kit/moment_card.h"
#include "moments/moment_share.h"

namespace {

// Checks the card that a shared post travels as, from both ends: what toCard and
// momentShareMessage write, and what MomentShare::from makes of a card it is handed. Most tests
// build a Moment with post(), turn it into a TextMessage and read the card back, so an expectation
// on a field covers the writer and the reader together. The fixture holds the interface language
// at English during a test, which tells labels stored in fixed Chinese from lines translated for
// display.
class Share : public ::testing::Test {
 protected:
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::en); }
  void TearDown() override { l10n::qvApplyLang(std::nullopt); }
};

// The nickname has blanks on both sides, so an expected name of "Ann" also proves the trimming.
// Pictures, video and link are left unset; a test adds the one it is about.
Moment post(const QString& text) {
  Moment m;
  m.id = QStringLiteral("p1");
  m.author = {QStringLiteral("a"), QStringLiteral("  Ann "), QStringLiteral("http://face/a"), false};
  m.text = text;
  m.at = 1700000000000;
  return m;
}

// Face first, then name. Both halves are strings, so swapping them would compile and show up only
// in the own-post test.
const std::pair<QString, QString> kMe{QStringLiteral("http://face/me"), QStringLiteral("Me")};

// One flag is two code points, which take four UTF-16 units: flag(120) has a size() of 480 but
// counts as 120 characters. A cut made by units would therefore land far too early.
QString flag(int n) {
  QString out;
  for (int i = 0; i < n; ++i) out += QString::fromUtf8("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3");  // a flag: two code points
  return out;
}

TEST_F(Share, CardIsCompactWithTheKeysInOrder) {
  MomentShare s{QStringLiteral("p1"), QStringLiteral("a"), QStringLiteral("Ann"), QStringLiteral("f"),
                QStringLiteral("hi \"x\""), QStringLiteral("t"), QStringLiteral("image"), 3};
  // The comparison is on the raw string, not on parsed JSON, so key order, the missing blanks and
  // the escaped quotes all count.
  EXPECT_EQ(s.toCard(), QStringLiteral(R"({"type":"moment","postID":"p1","userID":"a","name":"Ann","face":"f",)"
                                       R"("text":"hi \"x\"","thumb":"t","media":"image","count":3})"));
  EXPECT_EQ(MomentShare::from(s.toCard()), s);
}

TEST_F(Share, FromReadsPeersCardsLeniently) {
  struct Case {
    const char* card;
    std::function<bool(const std::optional<MomentShare>&)> holds;
  };
  const auto none = [](const std::optional<MomentShare>& s) { return !s.has_value(); };
  // Besides the type, the user ID is the one field a card must have: absent, empty or null rejects
  // it, while a number is taken as its digits. The rest falls back, with an unreadable count
  // giving 0 and a missing media giving "text". Markup in the text comes through unchanged.
  const Case cases[] = {
      {"", none},
      {"not json", none},
      {R"(["moment"])", none},
      {R"({"type":"channel","userID":"a"})", none},
      {R"({"type":"moment"})", none},
      {R"({"type":"moment","userID":""})", none},
      {R"({"type":"moment","userID":null})", none},
      {R"({"type":"moment","userID":12345})", [](auto& s) { return s && s->userID == QStringLiteral("12345"); }},
      {R"({"type":"moment","userID":"a","count":"3"})", [](auto& s) { return s && s->count == 3; }},
      {R"({"type":"moment","userID":"a","count":"x"})", [](auto& s) { return s && s->count == 0; }},
      {R"({"type":"moment","userID":"a"})",
       [](auto& s) { return s && s->media == QStringLiteral("text") && s->postID.isEmpty() && s->count == 0; }},
      {R"({"type":"moment","userID":"a","text":"<b>x</b>","media":"video"})",
       [](auto& s) { return s && s->text == QStringLiteral("<b>x</b>") && s->media == QStringLiteral("video"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    EXPECT_TRUE(c.holds(MomentShare::from(QString::fromUtf8(c.card))));
  }
}

TEST_F(Share, TextIsFlattenedAndCutByCharacters) {
  // A run of line breaks and blanks becomes one blank, and the trailing tab is dropped.
  EXPECT_EQ(moment_share::flatText(QStringLiteral("hello\n\n    world\t")), QStringLiteral("hello world"));
  // 120 characters is the limit and still passes whole. One more cuts the text to 120 and adds the
  // ellipsis on top, so the cut result counts 121.
  EXPECT_EQ(moment_share::flatText(flag(120)), flag(120));
  EXPECT_EQ(moment_share::flatText(flag(121)), flag(120) + QStringLiteral("…"));
  EXPECT_EQ(graphemes::count(moment_share::flatText(flag(121))), 121);
}

TEST_F(Share, MessageCarriesTheSnapshotAndTheSourceLabel) {
  Moment video = post(QString());
  video.video = MomentVideo{QStringLiteral("http://v.mp4"), QStringLiteral("http://cover"), 3, 720, 1280};
  const TextMessage m = momentShareMessage(QStringLiteral("me"), kMe, video);
  EXPECT_EQ(m.id, QStringLiteral("moment-p1-share"));
  // The message is attributed to the post's author "a" and dated with the post's own time,
  // although "me" is the one sharing it.
  EXPECT_EQ(m.sendID, QStringLiteral("a"));
  EXPECT_EQ(m.sendTime, video.at);
  EXPECT_EQ(m.senderName, QStringLiteral("Ann"));
  // Stored untranslated although the interface is in English.
  EXPECT_EQ(m.text, QStringLiteral("[朋友圈] Ann：[视频]"));
  const auto share = MomentShare::from(m.card);
  ASSERT_TRUE(share);
  EXPECT_EQ(share->media, QStringLiteral("video"));
  // The count is of pictures, so a video gives 0. The card's text also stays empty: the video
  // label stands in the message text alone.
  EXPECT_EQ(share->count, 0);
  EXPECT_EQ(share->text, QString());
  EXPECT_EQ(share->thumb, QStringLiteral("http://cover"));
  EXPECT_EQ(share->face, QStringLiteral("http://face/a"));
}

TEST_F(Share, KindsGiveMediaCountThumbAndLine) {
  struct Case {
    const char* name;
    std::function<void(Moment&)> make;
    QString media, text, thumb, label;
    qint64 count;
  };
  // Each case starts from a post without text. A link's title serves as the card's text; without a
  // title the label falls back to the address, while the card's text stays empty.
  const Case cases[] = {
      {"pictures without text",
       [](Moment& m) { m.images = {{QStringLiteral("http://1"), 1, 1}, {QStringLiteral("http://2"), 1, 1}}; },
       QStringLiteral("image"), QString(), QStringLiteral("http://1"), QStringLiteral("[朋友圈] Ann：[图片]"), 2},
      {"link with a title",
       [](Moment& m) { m.link = MomentLink{QStringLiteral("http://l"), QStringLiteral("T"), QStringLiteral("http://i"), {}}; },
       QStringLiteral("link"), QStringLiteral("T"), QStringLiteral("http://i"), QStringLiteral("[朋友圈] Ann：T"), 0},
      {"link without a title",
       [](Moment& m) { m.link = MomentLink{QStringLiteral("http://l"), {}, {}, {}}; },
       QStringLiteral("link"), QString(), QString(), QStringLiteral("[朋友圈] Ann：http://l"), 0},
      {"text alone", [](Moment& m) { m.text = QStringLiteral(" a\n b "); },
       QStringLiteral("text"), QStringLiteral("a b"), QString(), QStringLiteral("[朋友圈] Ann：a b"), 0},
      {"empty", [](Moment&) {}, QStringLiteral("text"), QString(), QString(), QStringLiteral("[朋友圈] Ann："), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Moment m = post(QString());
    c.make(m);
    const TextMessage message = momentShareMessage(QStringLiteral("me"), kMe, m);
    const auto share = MomentShare::from(message.card);
    ASSERT_TRUE(share);
    EXPECT_EQ(share->media, c.media);
    EXPECT_EQ(share->text, c.text);
    EXPECT_EQ(share->thumb, c.thumb);
    EXPECT_EQ(share->count, c.count);
    EXPECT_EQ(message.text, c.label);
  }
}

TEST_F(Share, OwnPostTakesOwnNameAndFaceAndBlankNicknameTheID) {
  Moment own = post(QStringLiteral("x"));
  // The author now equals the first argument of momentShareMessage, which makes name and face come
  // from kMe instead of from the post.
  own.author.userID = QStringLiteral("me");
  auto share = MomentShare::from(momentShareMessage(QStringLiteral("me"), kMe, own).card);
  ASSERT_TRUE(share);
  EXPECT_EQ(share->name, QStringLiteral("Me"));
  EXPECT_EQ(share->face, QStringLiteral("http://face/me"));

  Moment blank = post(QStringLiteral("x"));
  // Trimmed, this nickname is empty, so the author's ID "a" takes its place as the name.
  blank.author.nickname = QStringLiteral("   ");
  share = MomentShare::from(momentShareMessage(QStringLiteral("me"), kMe, blank).card);
  ASSERT_TRUE(share);
  EXPECT_EQ(share->name, QStringLiteral("a"));
}

TEST_F(Share, PreviewLineIsTranslatedAndOnlyForCards) {
  MomentShare s;
  s.userID = QStringLiteral("a");
  s.name = QStringLiteral("Ann");
  s.media = QStringLiteral("video");
  EXPECT_EQ(momentShareLine(s), l10n::L(QStringLiteral("[朋友圈] %s：%s"), QStringLiteral("Ann"),
                                        l10n::L(QStringLiteral("[视频]"))));
  // In English the displayed line must differ from the Chinese one that momentShareMessage stores
  // in the text.
  EXPECT_NE(momentShareLine(s), QStringLiteral("[朋友圈] Ann：[视频]"));
  TextMessage m;
  m.text = QStringLiteral("plain");
  EXPECT_EQ(momentShareLine(m), std::nullopt);
  // This card has no user ID, so MomentShare::from rejects it and the message gets no line, just
  // like one without a card.
  m.card = QStringLiteral(R"({"type":"moment"})");
  EXPECT_EQ(momentShareLine(m), std::nullopt);
  m.card = s.toCard();
  EXPECT_EQ(momentShareLine(m), momentShareLine(s));
}

}  // namespace

// Sticker and pack records read leniently, written in their fixed order,
// and the pack links.
#include <optional>

#include <gtest/gtest.h>

#include <QSet>

#include "core/endpoints.h"
#include "kit/l10n.h"
#include "stickers/sticker_api.h"

using json_read::Json;

namespace {

// Feeds well-formed, odd and broken JSON to the sticker and pack readers and checks what they
// keep, replace by a default or refuse, and what they write back. A refused record comes back as
// an empty optional, so most tables pair an input with a yes or no. A sticker falls as a whole
// when its key, format or thumbnail is bad, while a pack survives with the faulty parts dropped as
// long as its id holds. The last tests cover text instead of records: pack links on the service's
// hosts and Telegram set links.
const char* const kKey = "openim/sticker/sp-0123456789ab/a.webp";

// The pack argument is a default for records that don't name a pack; one they do name wins.
std::optional<Sticker> stickerFrom(const char* text, const QString& pack = QString()) {
  return Sticker::fromJson(json_read::parse(text), pack);
}

class StickerRecords : public ::testing::Test {
 protected:
  // Labels and shown titles depend on the interface language, so it is fixed before the body runs.
  // Tests that switch it in between needn't restore it, because TearDown lifts the setting.
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override { l10n::qvApplyLang(std::nullopt); }

  // The service the records' addresses are built for.
  const Endpoints service{{QStringLiteral("https://api.pavlor.example"), QStringLiteral("api.pavlor.example"),
                                  QStringLiteral("pavlor.example")}};
};

// A side is read as a whole number and held between 1 and 1024: 0 becomes 1 and 5000 becomes 1024.
// Digits in quotes count, 300.7 loses its fraction, and null, a word or a missing field gives 512.
TEST_F(StickerRecords, SidesAreClampedIntegersWithADefault) {
  const struct {
    const char* w;
    int want;
  } cases[] = {{"0", 1}, {"5000", 1024}, {"\"300\"", 300}, {"300.7", 300}, {"null", 512}, {"\"wide\"", 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    // The value is spliced in raw, so the quotes written in a case end up in the JSON and make the
    // difference between a text and a number.
    const std::string text = std::string(R"({"key":")") + kKey + R"(","w":)" + c.w + "}";
    const std::optional<Sticker> s = Sticker::fromJson(json_read::parse(text));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->w, c.want);
    EXPECT_EQ(s->h, 512);  // absent
  }
}

// The key must start with openim/sticker/ and a pack id in lower case. A format that is absent or
// null means webp, and png is refused. An empty thumbnail counts as none, but a malformed one
// rejects the sticker instead of being dropped.
TEST_F(StickerRecords, IdentityFormatAndThumbnailDecideWhetherItIsASticker) {
  const struct {
    const char* json;
    bool read;
    const char* fmt;
  } cases[] = {
      {R"({"key":"openim/sticker/sp-0123456789ab/a.webp"})", true, "webp"},
      {R"({"key":"openim/sticker/sp-0123456789ab/a.tgs","fmt":"tgs"})", true, "tgs"},
      {R"({"key":"openim/sticker/sp-0123456789ab/a.webp","fmt":null})", true, "webp"},
      {R"({"key":"openim/sticker/sp-0123456789ab/a.png","fmt":"png"})", false, ""},
      {R"({"key":"openim/sticker/sp-0123456789ab/a.webp","thumb":""})", true, "webp"},
      {R"({"key":"openim/sticker/sp-0123456789ab/a.webp","thumb":"https://x.example/t.webp"})", false, ""},
      {R"({"key":"openim/sticker/sp-0123456789ab/a.webp","thumb":"openim/sticker/sp-0123456789AB/t.webp"})", false, ""},
      {R"({"key":"openim/sticker/sp-0123456789AB/a.webp"})", false, ""},
      {R"({"key":"sticker/sp-0123456789ab/a.webp"})", false, ""},
      {R"(["openim/sticker/sp-0123456789ab/a.webp"])", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const std::optional<Sticker> s = stickerFrom(c.json);
    ASSERT_EQ(s.has_value(), c.read);
    if (s) EXPECT_EQ(s->fmt, QLatin1String(c.fmt));
  }
  // The picture's name: 1 to 80 characters of its own set.
  const auto named = [](const std::string& name) {
    // The name is appended to a valid folder, so the name alone decides the result. A slash isn't
    // in the set, which keeps a key from reaching into a deeper folder.
    return Sticker::fromJson(Json{{"key", "openim/sticker/sp-0123456789ab/" + name}}).has_value();
  };
  EXPECT_TRUE(named(std::string(80, 'a')));
  EXPECT_TRUE(named("A-z_0.9"));
  EXPECT_FALSE(named(std::string(81, 'a')));
  EXPECT_FALSE(named(""));
  EXPECT_FALSE(named("a b"));
  EXPECT_FALSE(named("a/b"));
}

TEST_F(StickerRecords, FlagsPackDefaultEqualityAndAddresses) {
  const std::optional<Sticker> text = stickerFrom(R"({"key":"openim/sticker/sp-0123456789ab/a.webp","anim":"true"})");
  ASSERT_TRUE(text);
  // A flag is taken from a JSON boolean alone; the text "true" leaves it off, unlike the sides,
  // which do accept numbers in quotes.
  EXPECT_FALSE(text->anim);
  EXPECT_EQ(text->pack, QString());

  const std::optional<Sticker> inPack =
      stickerFrom(R"({"key":"openim/sticker/sp-0123456789ab/a.webp","anim":true,"emoji":"😀"})", "sp-0123456789ab");
  // Shares its key with the sticker above but differs in pack, emoji and thumbnail, so the
  // equality checks below show that those three are ignored.
  const std::optional<Sticker> other = stickerFrom(
      R"({"key":"openim/sticker/sp-0123456789ab/a.webp","pack":"sp-aaaaaaaaaaaa","emoji":"😡",
          "thumb":"openim/sticker/sp-0123456789ab/t.webp"})",
      "sp-0123456789ab");
  ASSERT_TRUE(inPack && other);
  EXPECT_TRUE(inPack->anim);
  EXPECT_EQ(inPack->pack, QStringLiteral("sp-0123456789ab"));
  EXPECT_EQ(other->pack, QStringLiteral("sp-aaaaaaaaaaaa"));
  // Only the key counts.
  EXPECT_EQ(*inPack, *other);
  // Equal stickers must hash alike, or the set on the next line could keep both.
  EXPECT_EQ(qHash(*inPack), qHash(*other));
  EXPECT_EQ(QSet<Sticker>({*inPack, *other}).size(), 1);

  const QString origin = service.objectOrigin();
  EXPECT_FALSE(inPack->hasThumb());
  // The address is the origin, then /openim/, then the whole key. The key itself begins with
  // openim, which is why that word stands there twice.
  EXPECT_EQ(inPack->url(service), origin + QStringLiteral("/openim/openim/sticker/sp-0123456789ab/a.webp"));
  // Without a thumbnail the picture's own address is used, so callers needn't ask hasThumb first.
  EXPECT_EQ(inPack->thumbUrl(service), inPack->url(service));
  EXPECT_TRUE(other->hasThumb());
  EXPECT_EQ(other->thumbUrl(service), origin + QStringLiteral("/openim/openim/sticker/sp-0123456789ab/t.webp"));
}

// label() is for the reader's screen and follows the interface language. fallback() keeps its
// Chinese wording in English too, and puts 🙂 where a sticker has no emoji.
TEST_F(StickerRecords, LabelFallbackAndCards) {
  Sticker bare = *stickerFrom(R"({"key":"openim/sticker/sp-0123456789ab/a.webp"})");
  Sticker smile = bare;
  smile.emoji = QStringLiteral("😀");
  EXPECT_EQ(bare.label(), QStringLiteral("[表情]"));
  EXPECT_EQ(smile.label(), QStringLiteral("[表情] 😀"));
  EXPECT_EQ(bare.fallback(), QStringLiteral("[表情] 🙂"));
  EXPECT_EQ(smile.fallback(), QStringLiteral("[表情] 😀"));
  l10n::qvApplyLang(l10n::QvLang::en);
  EXPECT_NE(bare.label(), QStringLiteral("[表情]"));  // translated
  EXPECT_EQ(smile.fallback(), QStringLiteral("[表情] 😀"));  // never

  // The card's own type must be "sticker"; the word inside a note doesn't count. After that the
  // record rules for key, format and thumbnail apply, and cut-off or empty text gives no sticker.
  const struct {
    const char* card;
    bool read;
  } cards[] = {
      {R"({"type":"sticker","key":"openim/sticker/sp-0123456789ab/a.webp"})", true},
      {R"({"type":"image","key":"openim/sticker/sp-0123456789ab/a.webp","note":"sticker"})", false},
      {R"({"type":"image","key":"openim/sticker/sp-0123456789ab/a.webp","note":"\"sticker\""})", false},
      {R"({"type":"sticker","key":"openim/sticker/sp-0123456789ab/../a.webp/x"})", false},
      {R"({"type":"sticker","key":"openim/sticker/sp-0123456789ab/a.webp","fmt":"gif"})", false},
      {R"({"type":"sticker","key":"openim/sticker/sp-0123456789ab/a.webp","thumb":"https://x/t"})", false},
      {R"({"type":"sticker",)", false},
      {"", false},
  };
  for (const auto& c : cards) {
    SCOPED_TRACE(c.card);
    const std::optional<Sticker> s = Sticker::fromCard(QString::fromUtf8(c.card));
    EXPECT_EQ(s.has_value(), c.read);
    if (s) EXPECT_EQ(s->pack, QString());
  }
  // The emoji is compared on its own because equality looks at the key and wouldn't notice its
  // loss on the way through the card.
  EXPECT_EQ(Sticker::fromCard(smile.toCard())->emoji, smile.emoji);
}

// An id is "sp-" and exactly twelve characters without capitals: eleven, thirteen, another prefix
// or an upper-case ending refuse the pack.
TEST_F(StickerRecords, PacksNeedTheirIDAndSkipWhatIsRejected) {
  const struct {
    const char* id;
    bool read;
  } ids[] = {{"sp-0123456789ab", true}, {"sp-0123456789AB", false}, {"sp-0123456789a", false},
             {"sp-0123456789abc", false}, {"xp-0123456789ab", false}, {"", false}};
  for (const auto& c : ids) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(StickerPack::fromJson(Json{{"id", c.id}}).has_value(), c.read);
  }
  EXPECT_FALSE(StickerPack::fromJson(Json::array()));

  // One record with many faults, to show that each costs just its own field. The bad cover and the
  // textual credit come out empty, "12" becomes 12, 3.9 becomes 3 and the title 7 becomes "7". Of
  // the four stickers, "bad" and 5 are skipped. The preview is an object instead of a list and
  // reads as empty.
  const std::optional<StickerPack> p = StickerPack::fromJson(json_read::parse(R"({
      "id":"sp-0123456789ab","titles":{"en":"Cats","ja":7},"count":"12","ver":3.9,
      "cover":{"key":"https://x/c.webp"},"credit":"by someone",
      "stickers":[{"key":"openim/sticker/sp-0123456789ab/1.webp"},{"key":"bad"},5,
                  {"key":"openim/sticker/sp-0123456789ab/2.webp","pack":"sp-ffffffffffff"}],
      "preview":{"key":"openim/sticker/sp-0123456789ab/1.webp"}})"));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->cover);
  EXPECT_EQ(p->credit.name, QString());
  EXPECT_EQ(p->count, 12);
  EXPECT_EQ(p->ver, 3);
  EXPECT_EQ(p->source, QStringLiteral("user"));
  ASSERT_EQ(p->titles.size(), 2);
  EXPECT_EQ(p->titles[1], (std::pair{QStringLiteral("ja"), QStringLiteral("7")}));
  ASSERT_EQ(p->stickers.size(), 2);
  // The first sticker names no pack and takes the id of the pack around it; the second keeps the
  // one it names.
  EXPECT_EQ(p->stickers[0].pack, QStringLiteral("sp-0123456789ab"));
  EXPECT_EQ(p->stickers[1].pack, QStringLiteral("sp-ffffffffffff"));
  EXPECT_TRUE(p->preview.isEmpty());
}

// There are three answers: yes, no, and not stated. Text and the number 1 count as not stated, so
// a loose value can't pass for a real yes.
TEST_F(StickerRecords, InstalledIsKnownOnlyFromABoolean) {
  const struct {
    const char* json;
    std::optional<bool> want;
  } cases[] = {
      {R"({"id":"sp-0123456789ab"})", std::nullopt},
      {R"({"id":"sp-0123456789ab","installed":"true"})", std::nullopt},
      {R"({"id":"sp-0123456789ab","installed":1})", std::nullopt},
      {R"({"id":"sp-0123456789ab","installed":true})", true},
      {R"({"id":"sp-0123456789ab","installed":false})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(StickerPack::fromJson(json_read::parse(c.json))->installed, c.want);
  }
  const StickerPack p = *StickerPack::fromJson(json_read::parse(R"({"id":"sp-0123456789ab","title":"T"})"));
  // Sets the installed state on a copy and carries the other fields over, as the title shows.
  const StickerPack on = p.copyWith(true);
  EXPECT_EQ(on.installed, true);
  EXPECT_EQ(on.title, p.title);
}

// The translation for the current language comes first, then the plain title. Japanese has an
// empty entry and Chinese has none, and both end at 猫.
TEST_F(StickerRecords, ShownTitleFollowsTheInterfaceLanguage) {
  StickerPack p = *StickerPack::fromJson(
      json_read::parse(R"({"id":"sp-0123456789ab","name":"cats","title":"猫","titles":{"ja":"","en":"Cats","zhHant":"貓"}})"));
  const struct {
    l10n::QvLang lang;
    const char* want;
  } cases[] = {{l10n::QvLang::en, "Cats"}, {l10n::QvLang::zhHant, "貓"}, {l10n::QvLang::ja, "猫"}, {l10n::QvLang::zh, "猫"}};
  for (const auto& c : cases) {
    l10n::qvApplyLang(c.lang);
    EXPECT_EQ(p.shownTitle(), QString::fromUtf8(c.want)) << c.want;
  }
  l10n::qvApplyLang(l10n::QvLang::ja);
  // With the title gone too, the pack's name is the last resort.
  p.title.clear();
  EXPECT_EQ(p.shownTitle(), QStringLiteral("cats"));
  // The link carries the pack's name, not its id.
  EXPECT_EQ(p.link(service), QStringLiteral("https://pavlor.example/?stickers=cats"));
  EXPECT_FALSE(p.fromTelegram());
  p.source = QStringLiteral("tg");
  EXPECT_TRUE(p.fromTelegram());
}

TEST_F(StickerRecords, PacksAreWrittenByteForByteInTheirOrder) {
  // Serves as both input and expected output, so its fields must stand in the order the writer
  // uses; moving one here fails the test even though the JSON means the same.
  const char* const full = R"({"id":"sp-0123456789ab","name":"cats","title":"Cats","titles":{"en":"Cats","zh":"猫"},)"
                           R"("official":true,"source":"tg","mine":false,"count":1,"anim":true,)"
                           R"("cover":{"id":"c","pack":"sp-0123456789ab","key":"openim/sticker/sp-0123456789ab/c.webp",)"
                           R"("thumb":"","fmt":"webp","anim":false,"w":512,"h":512,"emoji":""},)"
                           R"("credit":{"name":"Ann","license":"CC-BY","url":"https://a.example"},"installs":40,"ver":7,)"
                           R"("stickers":[{"id":"1","pack":"sp-0123456789ab","key":"openim/sticker/sp-0123456789ab/1.tgs",)"
                           R"("thumb":"openim/sticker/sp-0123456789ab/1.webp","fmt":"tgs","anim":true,"w":512,"h":512,)"
                           R"("emoji":"😀"}],"tg":"CatSet"})";
  // Read-only fields are left out, so the written text is the input without them.
  Json input = json_read::parse(full);
  input["removed"] = true;
  input["gone"] = true;
  input["installed"] = true;
  input["preview"] = input["stickers"];
  const std::optional<StickerPack> p = StickerPack::fromJson(input);
  ASSERT_TRUE(p);
  EXPECT_EQ(json_read::dump(p->toJson()), full);

  // Missing fields are written with their defaults, while an absent cover and an empty tg are left
  // out altogether. The thumb of a sticker is different: the text above shows it written even when
  // empty.
  const char* const bare = R"({"id":"sp-0123456789ab","name":"","title":"","titles":{},"official":false,)"
                           R"("source":"user","mine":true,"count":0,"anim":false,)"
                           R"("credit":{"name":"","license":"","url":""},"installs":0,"ver":0,"stickers":[]})";
  const std::optional<StickerPack> b = StickerPack::fromJson(json_read::parse(R"({"id":"sp-0123456789ab","mine":true,"tg":""})"));
  ASSERT_TRUE(b);
  EXPECT_EQ(json_read::dump(b->toJson()), bare);
  // Reading the written text and writing it again must change nothing, so defaults don't drift
  // over repeated saves.
  EXPECT_EQ(json_read::dump(StickerPack::fromJson(b->toJson())->toJson()), bare);
}

// The number 5 becomes the text "5", the unknown key x is dropped, and the output order is fixed
// whatever the input order. A value that isn't an object gives an empty credit.
TEST_F(StickerRecords, CreditsReadAndWriteTheirThreeKeys) {
  EXPECT_EQ(json_read::dump(StickerCredit::from(json_read::parse(R"({"url":5,"name":"Ann","x":1})")).toJson()),
            R"({"name":"Ann","license":"","url":"5"})");
  EXPECT_EQ(StickerCredit::from(Json::array()).name, QString());
}

// The host must match as a whole, in either case, so sub.pavlor.example is refused although it
// ends in a known host. The path doesn't matter and outer spaces are trimmed. Two characters are
// too short for a name, 65 too long, and a hyphen isn't allowed. The pavlor-test scheme is
// accepted with whatever host follows it.
TEST_F(StickerRecords, PackLinksOnlyOnTheServiceHostsAndTheTestScheme) {
  const std::pair<QString, std::optional<QString>> cases[] = {
      {"https://pavlor.example/?stickers=ab", std::nullopt},
      {"https://pavlor.example/?stickers=abc1_", "abc1_"},
      {"  https://pavlor.example/any/path?stickers=cats  ", "cats"},
      {"http://www.pavlor.example/?stickers=cats", "cats"},
      {"https://API.pavlor.example/?stickers=cats", "cats"},
      {"https://elsewhere.example/?stickers=cats", std::nullopt},
      {"https://sub.pavlor.example/?stickers=cats", std::nullopt},
      {"ftp://pavlor.example/?stickers=cats", std::nullopt},
      {"pavlor-test://anything/at/all?stickers=cats", "cats"},
      {"pavlor://x?stickers=cats", std::nullopt},
      {"https://pavlor.example/?stickers=" + QString(65, QLatin1Char('a')), std::nullopt},
      {"https://pavlor.example/?stickers=a-b-c", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sticker_api::qvStickerLink(service, text), want) << text.toStdString();
  EXPECT_EQ(sticker_api::qvStickerLinkOf(service, QStringLiteral("cats_1")), QStringLiteral("https://pavlor.example/?stickers=cats_1"));
}

// The link may sit in the middle of other text and in either case. Web links need the host,
// addstickers or addemoji, and a name that doesn't begin with a hyphen. The tg form needs a set
// parameter, which may follow others.
TEST_F(StickerRecords, TelegramSetLinksAnywhereInTheText) {
  const std::pair<const char*, bool> cases[] = {
      {"https://t.me/addstickers/Cats", true},
      {"HTTPS://T.ME/ADDSTICKERS/CATS", true},
      {"look at this telegram.me/addemoji/Party_1 !", true},
      {"tg://addstickers?set=Cats", true},
      {"TG://ADDEMOJI?foo=1&set=Cats", true},
      {"https://t.me/addstickers/", false},
      {"https://t.me/addstickers/-", false},
      {"https://t.me/joinchat/Cats", false},
      {"tg://addstickers?name=Cats", false},
      {"addstickers/Cats", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sticker_api::looksLikeTelegramSet(QString::fromUtf8(text)), want) << text;
}

}  // namespace

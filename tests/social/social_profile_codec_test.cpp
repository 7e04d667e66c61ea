// The profile document in the "ex" of every user record, the records read
// from the IM API, and the public IDs in links and QR texts.
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "channels/channel_api.h"
#include "core/endpoints.h"
#include "kit/l10n.h"
#include "social/device_label.h"
#include "social/qv_id.h"
#include "social/social_api.h"
#include "social/stranger.h"
#include "stickers/sticker_api.h"

using json_read::Json;

namespace {

// The fixture fixes the language before each test, because the filled-in device name and the ID
// error text are compared as literal Chinese strings. TearDown passes no language at all, also
// after a test that switched to English midway.
class InChinese : public ::testing::Test {
 protected:
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override { l10n::qvApplyLang(std::nullopt); }
};

using ProfileCodec = InChinese;

// The code is derived from the ID the same way the codec fills a missing one, so a device that
// went through text and back can compare equal. Fields not set here keep their defaults, which the
// writer leaves out.
LoginDevice device(const QString& id, qint64 at) {
  LoginDevice d;
  d.id = id;
  d.name = QStringLiteral("Mac");
  d.platform = 5;
  d.at = at;
  d.code = device_label::deviceCodeOf(id);
  return d;
}

TEST_F(ProfileCodec, ReadingTakesWhatItCanAndDefaultsTheRest) {
  struct Case {
    const char* ex;
    std::function<void(ProfileDoc&)> expect;  // changes from the defaults
  };
  // Text that is not a JSON object becomes the bio as a whole, so "[1,2]" is a bio and not a list.
  // Inside an object a value of the wrong type or an unknown word leaves the default: the string
  // "false" does not turn findable off, and "OPEN" is no policy. In reads only positive whole
  // numbers survive, "12" included, while 0, 2.0 and -3 are dropped.
  const Case cases[] = {
      {"  hello ", [](ProfileDoc& d) { d.bio = "hello"; }},
      {"{broken", [](ProfileDoc& d) { d.bio = "{broken"; }},
      {"[1,2]", [](ProfileDoc& d) { d.bio = "[1,2]"; }},
      {R"({"findable":"false"})", [](ProfileDoc&) {}},
      {R"({"findable":false,"bio":"  hi "})", [](ProfileDoc& d) { d.findable = false;
         d.bio = "hi"; }},
      {R"({"addPolicy":"OPEN","groupInvite":"closed"})", [](ProfileDoc& d) { d.groupInvite = "closed"; }},
      {R"({"addPolicy":"closed","groupInvite":"open "})", [](ProfileDoc& d) { d.addPolicy = "closed"; }},
      {R"({"reads":{"g1":"12","g2":0,"g3":"abc","g4":2.0,"g5":-3}})", [](ProfileDoc& d) { d.reads = {{"g1", 12}}; }},
      {R"({"dropped":[" a","a",7,""],"wiped":"a","blocked":[null,"b"]})",
       [](ProfileDoc& d) { d.dropped = {"a", "7"};
         // Lists are trimmed and freed of repeats and empty entries, so " a", "a", 7 and "" leave
         // "a" and "7". A bare string is not taken for a list, which is why wiped stays empty, and
         // null in blocked is skipped.
         d.blocked = {"b"}; }},
      {R"({"lastSeen":"1700"})", [](ProfileDoc& d) { d.lastSeen = 1700; }},
      // Devices: empty and repeated IDs and non-objects skipped; a missing
      // name and code filled; lastSeen raised to the latest activity.
      {R"({"lastSeen":5,"devices":[{"id":" dev-ab12 ","at":"900","platform":5},{"id":"dev-ab12","at":1},
          {"id":""},7,{"id":"x","name":" iMac ","at":40,"ip":" 1.2.3.4 ","first":"3","code":" zz "}]})",
       [](ProfileDoc& d) {
         // The first entry with an ID wins: the second "dev-ab12" with time 1 is skipped and 900
         // stays. The code comes from the last four letters or digits of the trimmed ID, in
         // capitals.
         LoginDevice a;
         a.id = "dev-ab12";
         a.name = "设备";
         a.platform = 5;
         a.at = 900;
         a.code = "AB12";
         // A code that is given is only trimmed, neither derived from the ID nor put in capitals,
         // so " zz " reads as "zz". An address found in a document is still read, although the
         // writer leaves it out.
         LoginDevice b;
         b.id = "x";
         b.name = "iMac";
         b.at = 40;
         b.ip = "1.2.3.4";
         b.first = 3;
         b.code = "zz";
         d.devices = {a, b};
         // The stored 5 is older than both devices, so the larger of 900 and 40 replaces it.
         d.lastSeen = 900;
       }},
  };
  for (const Case& c : cases) {
    ProfileDoc expected;
    c.expect(expected);
    // Whole documents are compared, so a field that changes without being named in the case fails
    // too. The raw text is printed to tell the cases apart.
    EXPECT_EQ(social_api::profileFromEx(QString::fromUtf8(c.ex)), expected) << c.ex;
  }
}

TEST_F(ProfileCodec, WritingIsCompactInFixedOrderWithOptionalKeysOnlyWhenSet) {
  ProfileDoc bare;
  bare.bio = "  hi  ";
  bare.addPolicy = "sometimes";
  bare.groupInvite = "ask";
  // Writing also normalises: the bio is trimmed and the unknown policy "sometimes" goes out as
  // "verify", while "ask" is a known word and stays. Empty lists, empty reads and a zero lastSeen
  // produce no key.
  EXPECT_EQ(social_api::encodeProfile(bare), R"({"bio":"hi","findable":true,"addPolicy":"verify","groupInvite":"ask"})");

  ProfileDoc full;
  full.addPolicy = "open";
  full.bio = "你好";
  full.findable = false;
  full.dropped = {"d"};
  full.wiped = {"w"};
  full.reads = {{"g", 3}};
  LoginDevice plain = device("dev-1", 10);
  plain.code.clear();  // derived when written
  // A one-letter ID shows the padding of the code: "r" gives "000R".
  LoginDevice rich = device("r", 20);
  rich.ip = "1.1.1.1";
  rich.country = "Japan";
  rich.os = "macOS 14";
  rich.ver = "2.0";
  rich.first = 5;
  rich.alias = "Desk";
  full.devices = {plain, rich};
  full.blocked = {"b"};
  full.lastSeen = 99;
  const QString text = social_api::encodeProfile(full);
  // The text is compared character by character, so the order of the keys is part of what is
  // checked. The first device has no os, ver, first or alias key because those fields are unset.
  EXPECT_EQ(text,
            R"({"bio":"你好","findable":false,"addPolicy":"open","groupInvite":"open","dropped":["d"],"wiped":["w"],)"
            R"("reads":{"g":3},"devices":[{"id":"dev-1","name":"Mac","platform":5,"at":10,"code":"DEV1"},)"
            R"({"id":"r","name":"Mac","platform":5,"at":20,"os":"macOS 14",)"
            R"("code":"000R","ver":"2.0","first":5,"alias":"Desk"}],"blocked":["b"],"lastSeen":99})");
  // Anyone may read the document: where a device was is never written.
  plain.code = "DEV1";
  // The expected document must lose what the text does not carry, so address and country are
  // cleared before the round trip is compared. lastSeen stays 99, being later than the latest
  // device activity, 20.
  rich.ip.clear();
  rich.country.clear();
  full.devices = {plain, rich};
  EXPECT_EQ(social_api::profileFromEx(text), full);
}

TEST(DeviceLabel, CodeIsTheLastFourLettersOrDigits) {
  // Other characters are removed before the last four are taken, so "ab-c" counts as three and is
  // padded on the left to "0ABC". The accented letter does not count either, which leaves "0000".
  const std::pair<const char*, const char*> cases[] = {
      {"mac-ab12-cd34", "CD34"}, {"a1", "00A1"}, {"", "0000"}, {"--é--", "0000"}, {"xyz", "0XYZ"},
      {"ab-c", "0ABC"},          {"12345678", "5678"}, {"--", "0000"}};
  for (const auto& [id, code] : cases) EXPECT_EQ(device_label::deviceCodeOf(QString::fromUtf8(id)), code) << id;
}

using People = InChinese;

TEST_F(People, TitleAndPublicID) {
  struct Case {
    const char* remark;
    const char* nickname;
    const char* customID;
    const char* title;
  };
  // The remark comes first, with the nickname in brackets unless both are equal after trimming.
  // Without a remark the nickname is the title, then the custom ID, and at last the user ID "42".
  const Case cases[] = {
      {"Bo", "Bob", "", "Bo(Bob)"},  {" Bob ", "Bob", "", "Bob"},  {"", " Bob ", "", "Bob"},
      {"", "", " bobby ", "bobby"}, {"", "", "", "42"},            {"", "该账号已注销", "", "该账号已注销"},
  };
  for (const Case& c : cases) {
    Person p = Person::defaultFor("42");
    p.remark = QString::fromUtf8(c.remark);
    p.nickname = QString::fromUtf8(c.nickname);
    p.customID = QString::fromUtf8(c.customID);
    EXPECT_EQ(p.title(), QString::fromUtf8(c.title)) << c.remark << "/" << c.nickname;
  }
  // The nickname of a closed account is one fixed Chinese text, which is translated only when
  // shown. The language is switched here because in Chinese the translation could not be told from
  // the original.
  l10n::qvApplyLang(l10n::QvLang::en);
  EXPECT_EQ(social_api::shownNickname(QStringLiteral(" 该账号已注销 ")), l10n::L(QStringLiteral("该账号已注销")));
  // Without this check the line above would also pass if the translation handed the Chinese text
  // back unchanged.
  EXPECT_NE(social_api::shownNickname(QStringLiteral("该账号已注销")), QStringLiteral("该账号已注销"));

  EXPECT_EQ(qv_id::qvPublicId(QStringLiteral(" x "), QStringLiteral("1")), QStringLiteral("x"));
  EXPECT_EQ(qv_id::qvPublicId(QString(), QStringLiteral("1")), QStringLiteral("1"));
}

TEST_F(People, CustomIDCheck) {
  // An empty or blank text is fine because having no custom ID is allowed. Otherwise the trimmed
  // text counts: " ab12 " passes with four characters, while the 17 letters up to "q" are one too
  // many.
  const std::pair<const char*, bool> cases[] = {{"ab", false}, {"", true},       {"   ", true}, {"abcd", true},
                                                {" ab12 ", true}, {"abcdefghijklmnopq", false}, {"ab_cd", false}};
  for (const auto& [text, fine] : cases) {
    const std::optional<QString> error = qv_id::qvCustomIdError(QString::fromUtf8(text));
    EXPECT_EQ(!error.has_value(), fine) << text;
    // Length and forbidden characters share a single message, so "ab" and "ab_cd" give the same
    // text.
    if (error) EXPECT_EQ(*error, QStringLiteral("自定义 ID 只能用 4 到 16 位英文或数字"));
  }
}

class Links : public ::testing::Test {
 protected:
  // The service whose links are read.
  const Endpoints service{{QStringLiteral("https://api.pavlor.example"), QStringLiteral("api.pavlor.example"),
                                  QStringLiteral("pavlor.example")}};
  // Another deployment: its hosts are the own ones, the first one's are not.
  const Endpoints other{{QStringLiteral("https://a.example"), QStringLiteral("a.example"), QStringLiteral("a.example")}};
};

TEST_F(Links, UserIDsFromQrTextsAndLinks) {
  const QString letters33(33, QLatin1Char('a'));
  const std::pair<QString, std::optional<QString>> cases[] = {
      {"pavlor:u: 42 ", "42"},
      {"  pavlor:u:42", "42"},
      {"pavlor:u:", std::nullopt},
      {"pavlor:u:   ", std::nullopt},
      {"https://pavlor.example/?u=42", "42"},
      {"http://WWW.Pavlor.example/x?u=%2042", "42"},
      {"https://api.pavlor.example/?u=abc9", "abc9"},
      {"https://pavlor.example/?u=" + letters33, std::nullopt},
      {"https://pavlor.example/?u=4-2", std::nullopt},
      {"https://elsewhere.example/?u=42", std::nullopt},
      {"pavlor-test://open?u=42", "42"},
      {"pavlor-test://other?u=42", std::nullopt},
      {"pavlor://open?u=123", "123"},
      {"PAVLOR://open?u=123", "123"},
      {"pavlorx://open?u=123", std::nullopt},
      {"https://pavlor.example/u/42", "42"},
      {"https://my.pavlor.app/u/42/more", "42"},
      {"https://elsewhere.example/u/42", std::nullopt},
      {"/u/42", "42"},
      {"https://pavlor.example/u", std::nullopt},
      {"hello", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(qv_id::qvQrUserID(service, text), id) << text.toStdString();
}

TEST_F(Links, CardCodesFromLinks) {
  const QString code12 = QStringLiteral("abcDEF123_-x");
  // In a path the code must be the last part: 11 characters are too few and a trailing "/x" spoils
  // the link. The test scheme accepts the code only as a query value, whatever its host.
  const std::pair<QString, std::optional<QString>> cases[] = {
      {"https://pavlor.example/c/" + code12.left(11), std::nullopt},
      {"https://pavlor.example/c/" + code12, code12},
      {" https://www.pavlor.example/c/" + code12 + " ", code12},
      {"https://pavlor.example/c/" + code12 + "/x", std::nullopt},
      {"https://pavlor.example/?c=" + code12, code12},
      {"pavlor-test://anything?c=" + code12, code12},
      {"pavlor-test://anything/c/" + code12, std::nullopt},
      {"https://elsewhere.example/c/" + code12, std::nullopt},
      {"https://pavlor.example/?c=" + QString(33, QLatin1Char('a')), std::nullopt},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(qv_id::qvCardCode(service, text), code) << text.toStdString();
  // The links written use the third string of the endpoints as their host. The ID is trimmed first
  // and then encoded, so only the inner space turns into "%20".
  const Endpoints endpoints({QStringLiteral("https://api.pavlor.example"), QStringLiteral("api.pavlor.example"),
                                    QStringLiteral("pavlor.example")});
  EXPECT_EQ(qv_id::qvUserLink(endpoints, QStringLiteral(" a b ")), QStringLiteral("https://pavlor.example/?u=a%20b"));
}

TEST_F(Links, InvitationAndStickerLinks) {
  using Invite = std::optional<std::pair<QString, QString>>;
  const QString code = QStringLiteral("Ab_-123456");
  // The pair holds the code and the kind of invitation. An unusable join value does not end the
  // search, so "join=short" is passed over for the valid group code behind it. The channel form
  // yields no code, only the kind "expired", and its ID must be in small letters.
  const std::pair<QString, Invite> invites[] = {
      {"https://pavlor.example/?join=" + code, Invite{{code, "channel"}}},
      {" http://WWW.pavlor.example/any/path?group=" + code + " ", Invite{{code, "group"}}},
      {"https://api.pavlor.example/?join=short&group=" + code, Invite{{code, "group"}}},
      {"https://pavlor.example/?channel=ch-0123456789ab", Invite{{"", "expired"}}},
      {"https://pavlor.example/?channel=ch-0123456789AB", std::nullopt},
      {"pavlor-test://x?group=" + code, Invite{{code, "group"}}},
      {"pavlor://x?join=" + code, Invite{{code, "channel"}}},
      {"https://elsewhere.example/?group=" + code, std::nullopt},
      {"ftp://pavlor.example/?group=" + code, std::nullopt},
      {"https://pavlor.example/?group=" + QString(33, QLatin1Char('a')), std::nullopt},
      {"group=" + code, std::nullopt},
  };
  for (const auto& [text, want] : invites) EXPECT_EQ(channel_api::qvInviteLink(service, text), want) << text.toStdString();

  // Unlike invitations, sticker links are not read from the "pavlor" scheme, only from the test
  // scheme and the hosts of the service. Pack names may hold an underscore but no hyphen, and two
  // letters are too short.
  const std::pair<QString, std::optional<QString>> packs[] = {
      {"https://pavlor.example/?stickers=cats_1", "cats_1"},
      {"pavlor-test://any/where?stickers=abc", "abc"},
      {"pavlor://x?stickers=abc", std::nullopt},
      {"https://pavlor.example/?stickers=ab", std::nullopt},
      {"https://pavlor.example/?stickers=a-b-c", std::nullopt},
      {"https://evil.example/?stickers=cats", std::nullopt},
  };
  for (const auto& [text, want] : packs) EXPECT_EQ(sticker_api::qvStickerLink(service, text), want) << text.toStdString();
}

TEST_F(Links, ReadOnTheHostsOfTheServiceTheyAreGiven) {
  const QString code = QStringLiteral("Ab_-123456");
  const QString card = QStringLiteral("abcDEF123_-x");
  struct Read {
    QString text;
    // This points at a member of the fixture, which outlives the table.
    const Endpoints* on;
    bool own;
  };
  const Read cases[] = {
      {"https://a.example/?u=42", &other, true},
      {"https://a.example/?u=42", &service, false},
      {"https://pavlor.example/?u=42", &other, false},
      {"https://a.example/?c=" + card, &other, true},
      {"https://pavlor.example/?c=" + card, &other, false},
      {"https://a.example/?group=" + code, &other, true},
      {"https://pavlor.example/?group=" + code, &other, false},
      {"https://a.example/?stickers=cats", &other, true},
      {"https://pavlor.example/?stickers=cats", &other, false},
  };
  for (const auto& [text, on, own] : cases) {
    // One reader that finds something is enough for a link to count as read, so each case marked
    // false requires all four readers to refuse it.
    const bool read = qv_id::qvQrUserID(*on, text) || qv_id::qvCardCode(*on, text) ||
                      channel_api::qvInviteLink(*on, text) || sticker_api::qvStickerLink(*on, text);
    EXPECT_EQ(read, own) << text.toStdString() << (on == &other ? " on a.example" : " on pavlor.example");
  }
}

TEST(FriendRequests, ReadLeniently) {
  // The first request has numbers written as strings and only the general faceURL, and its "ex" is
  // JSON inside a JSON string. The bare 3 is no object and is skipped, which leaves two requests.
  const Json incoming = Json::parse(R"({"FriendRequests":[
      {"fromUserID":"1","toUserID":"2","faceURL":"f","handleResult":"-1","createTime":"17","ex":"{\"dm\":1}"},
      3,
      {"fromUserID":"4","fromFaceURL":"","faceURL":"ignored","reqMsg":" hi ","handleResult":1.5}]})");
  const QList<FriendRequest> list = social_api::friendRequestsFrom(incoming);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].fromFaceURL, QStringLiteral("f"));
  EXPECT_EQ(list[0].handleResult, -1);
  EXPECT_EQ(list[0].createTime, 17);
  EXPECT_TRUE(list[0].fromChat());
  // A fromFaceURL that is present but empty still wins over faceURL; the fallback is only for a
  // missing key.
  EXPECT_EQ(list[1].fromFaceURL, QString());
  EXPECT_EQ(list[1].reqMsg, QStringLiteral(" hi "));
  // 1.5 is no whole number, so the result falls back to 0 instead of being rounded.
  EXPECT_EQ(list[1].handleResult, 0);
  EXPECT_EQ(list[1].title(), QStringLiteral("4"));

  // The own list uses the other case, and only when the first is no list.
  const Json own = Json::parse(R"({"FriendRequests":null,"friendRequests":[{"fromUserID":"9"}]})");
  EXPECT_EQ(social_api::friendRequestsFrom(own).size(), 1);

  // Only the number 1 or true marks a request as coming from a chat; the string "1" and the number
  // 2 do not. Text that is no JSON simply counts as unmarked.
  const std::pair<const char*, bool> exs[] = {{R"({"dm":1})", true},   {R"( {"dm":true})", true}, {R"({"dm":"1"})", false},
                                              {R"({"dm":2})", false}, {"dm", false},              {"", false}};
  for (const auto& [ex, dm] : exs) EXPECT_EQ(stranger::isDmRequestEx(QString::fromUtf8(ex)), dm) << ex;
}

}  // namespace

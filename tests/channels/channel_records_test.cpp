// The channel records read leniently, written in their fixed order, and the
// identifiers, cards and links peers hand us.
#include <gtest/gtest.h>

#include "channels/channel_api.h"
#include "channels/channel_pages.h"
#include "core/endpoints.h"
#include "kit/l10n.h"

using json_read::Json;

namespace {

// Feeds small JSON texts and hand-built records through the channel value types and compares the
// results exactly. Reading is expected to forgive wrong types by falling back to defaults, while
// writing must keep a fixed key order, and records that are written are read back and compared
// with the original. The later tests cover the strings built around these records: cards, quote
// ids, invite links and label lines. Everything runs in memory, and each test gets a fresh
// fixture, so their order does not matter.
class ChannelRecords : public ::testing::Test {
 protected:
  // The expected titles and labels are Chinese, so the language is forced here and released in
  // TearDown, as it is shared by the process.
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override { l10n::qvApplyLang(std::nullopt); }
  // The service the records' links are built for.
  const Endpoints service{{QStringLiteral("https://api.pavlor.test"), QStringLiteral("api.pavlor.test"),
                                  QStringLiteral("pavlor.test")}};
  // Expected links are built from the service's own page address, so they follow the endpoints
  // above and are not spelled out in each test.
  QString joinLink(const QString& code) const { return service.page(QStringLiteral("/")) + "?join=" + code; }
};

// An empty object shows the defaults: forwarding and reactions start allowed, the other flags
// start off, the numbers are 0, and a missing name gives the generic title.
TEST_F(ChannelRecords, InfoReadsEachFieldByItsRule) {
  const ChannelInfo empty = ChannelInfo::fromJson(Json::object());
  EXPECT_TRUE(empty.id.isEmpty() && empty.name.isEmpty());
  EXPECT_TRUE(empty.forward && empty.react);
  EXPECT_FALSE(empty.isPublic || empty.muted || empty.banned);
  EXPECT_EQ(empty.subs + empty.seq + empty.ver + empty.pin + empty.at + empty.read + empty.unread + empty.joinedAt, 0);
  EXPECT_EQ(empty.title(), QStringLiteral("频道"));
  EXPECT_EQ(empty.link(service), QString());
  EXPECT_FALSE(empty.joined());

  struct Case {
    const char* json;
    bool isPublic, forward;
    qint64 subs;
  };
  // Flags accept just JSON true and false: "true" and 1 leave public at its default false, and
  // "false" and null leave forward at its default true. Numbers are more lenient: "12" reads as
  // 12, 3.9 and -2.7 are cut towards zero to 3 and -2, and "x" gives 0.
  const Case cases[] = {
      {R"({"public":"true","forward":"false","subs":"12"})", false, true, 12},
      {R"({"public":true,"forward":false,"subs":3.9})", true, false, 3},
      {R"({"public":1,"forward":null,"subs":"x"})", false, true, 0},
      {R"({"subs":-2.7})", false, true, -2},
  };
  for (const Case& c : cases) {
    const ChannelInfo info = ChannelInfo::fromJson(json_read::parse(c.json));
    EXPECT_EQ(info.isPublic, c.isPublic) << c.json;
    EXPECT_EQ(info.forward, c.forward) << c.json;
    EXPECT_EQ(info.subs, c.subs) << c.json;
  }

  const ChannelInfo named = ChannelInfo::fromJson(
      json_read::parse(R"({"id":"ch-0123456789ab","name":"  News ","role":"owner","public":true,"invite":"abcdefghij"})"));
  // The name was sent with spaces around it; title() trims them.
  EXPECT_EQ(named.title(), QStringLiteral("News"));
  EXPECT_TRUE(named.mine() && named.joined());
  EXPECT_EQ(named.link(service), joinLink("abcdefghij"));
  // The copy keeps its invite code, so the empty link shows that the public flag decides whether a
  // link is given.
  ChannelInfo privateOne = named;
  privateOne.isPublic = false;
  EXPECT_EQ(privateOne.link(service), QString());
}

TEST_F(ChannelRecords, InfoWritesTheTableOrderAndReadsBackEqual) {
  ChannelInfo info = ChannelInfo::fromJson(json_read::parse(
      R"({"id":"ch-0123456789ab","name":"N","subs":4,"role":"sub","ver":9,"pinText":"hi","extra":1})"));
  // The comparison below relies on Json keeping keys in the order they were inserted; a type that
  // sorts its keys would fail it.
  const Json plain = info.toJson();
  std::vector<std::string> keys;
  for (auto it = plain.begin(); it != plain.end(); ++it) keys.push_back(it.key());
  // Fields missing from the input, such as about and face, are still written with their defaults,
  // while the unknown "extra" is dropped. The invite, joinedAt and banned keys are left out as
  // long as they are unset.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "about", "face", "public", "forward", "react", "subs", "seq",
                                            "ver", "pin", "pinText", "pinKind", "at", "role", "muted", "read",
                                            "unread"}));
  EXPECT_EQ(ChannelInfo::fromJson(plain), info);

  info.invite = QStringLiteral("code123456");
  info.joinedAt = 77;
  info.banned = true;
  const Json full = info.toJson();
  EXPECT_EQ(full["invite"], "code123456");
  EXPECT_EQ(full["joinedAt"], 77);
  EXPECT_EQ(full["banned"], true);
  // The three optional keys now appear beside the 18 standing ones, making 21.
  EXPECT_EQ(full.size(), plain.size() + 3);
  EXPECT_EQ(ChannelInfo::fromJson(full), info);

  // Fields that are omitted or nullopt keep their old value, so subs stays 4 and the invite
  // survives.
  const ChannelInfo changed = info.copyWith({.muted = true, .read = 5, .subs = std::nullopt, .unread = 2});
  EXPECT_TRUE(changed.muted);
  EXPECT_EQ(changed.read, 5);
  EXPECT_EQ(changed.unread, 2);
  EXPECT_EQ(changed.subs, 4);
  EXPECT_EQ(changed.invite, info.invite);
}

// A post without an id is named "p" plus its sequence number, here p7, and one without a kind
// counts as text.
TEST_F(ChannelRecords, PostsFillTheirDefaultsAndDropOddReactions) {
  const ChannelPost bare =
      ChannelPost::fromJson(json_read::parse(R"({"seq":7,"text":"hi","media":{"url":"http://x/a.png","w":3}})"));
  EXPECT_EQ(bare.id, QStringLiteral("p7"));
  EXPECT_EQ(bare.kind, QStringLiteral("text"));
  // The argument becomes the sender. The post does carry a media object, but its kind is text, so
  // the message takes neither the address nor the width 3.
  const TextMessage text = bare.toMessage(QStringLiteral("ch-0123456789ab"));
  EXPECT_EQ(text.id, QStringLiteral("p7"));
  EXPECT_EQ(text.sendID, QStringLiteral("ch-0123456789ab"));
  EXPECT_TRUE(text.mediaKind.isEmpty() && text.mediaURL.isEmpty());
  EXPECT_EQ(text.mediaWidth, 0);
  EXPECT_EQ(text.seq, 7);

  const ChannelPost media = ChannelPost::fromJson(json_read::parse(
      R"({"seq":"3","id":"c1","kind":"image","at":1700,"text":"cap","edited":1,"views":9,"my":"👍","ver":4,)"
      R"("reacts":{"👍":2,"😀":0,"❤":"x","🔥":"3"},)"
      R"("media":{"url":"http://x/a.png","name":"a.png","size":10,"secs":0,"w":30,"h":20},)"
      R"("album":{"id":"al","idx":1,"cnt":2}})"));
  // Of the four reactions, the zero count and the unreadable "x" are dropped; 2 stays and "3" is
  // read as a number.
  EXPECT_EQ(media.reacts, (QMap<QString, qint64>{{"👍", 2}, {"🔥", 3}}));
  const TextMessage m = media.toMessage(QStringLiteral("me"));
  EXPECT_EQ(m.mediaKind, QStringLiteral("image"));
  EXPECT_EQ(m.mediaURL, QStringLiteral("http://x/a.png"));
  EXPECT_EQ(m.mediaWidth, 30);
  EXPECT_EQ(m.mediaHeight, 20);
  EXPECT_EQ(m.mediaAlbumID, QStringLiteral("al"));
  EXPECT_EQ(m.mediaAlbumCount, 2);
  EXPECT_EQ(m.sendTime, 1700);
  EXPECT_EQ(m.text, QStringLiteral("cap"));

  // Media, album and reactions count only as objects.
  const ChannelPost odd =
      ChannelPost::fromJson(json_read::parse(R"({"kind":"file","media":[1],"album":"x","reacts":["👍"]})"));
  EXPECT_TRUE(odd.url.isEmpty() && odd.albumID.isEmpty() && odd.reacts.isEmpty());
}

// Stray entries are skipped one by one without spoiling the reply: 7 and "x" leave one channel,
// and the bare 2 leaves two posts.
TEST_F(ChannelRecords, SyncRepliesSkipWhatIsNoRecord) {
  const ChannelSync sync = ChannelSync::fromJson(json_read::parse(
      R"({"channels":[{"id":"ch-0123456789ab","role":"sub"},7,"x"],)"
      R"("posts":{"ch-0123456789ab":[{"seq":1},2,{"seq":2}],"ch-aaaaaaaaaaaa":"none"},)"
      R"("resets":["ch-0123456789ab"],"gone":["ch-bbbbbbbbbbbb"]})"));
  EXPECT_TRUE(sync.listed);
  ASSERT_EQ(sync.channels.size(), 1);
  EXPECT_EQ(sync.posts.value("ch-0123456789ab").size(), 2);
  // A value that is no array still leaves an entry for its channel, holding an empty list.
  EXPECT_TRUE(sync.posts.contains("ch-aaaaaaaaaaaa"));
  EXPECT_TRUE(sync.posts.value("ch-aaaaaaaaaaaa").isEmpty());
  EXPECT_EQ(sync.resets, (QSet<QString>{"ch-0123456789ab"}));
  EXPECT_EQ(sync.gone, (QStringList{"ch-bbbbbbbbbbbb"}));

  // The listed flag tells a reply without a channel list from one whose list is empty. A missing
  // key, null or an object counts as no list, whereas [] counts as a list.
  for (const char* silent : {R"({})", R"({"channels":null})", R"({"channels":{}})"}) {
    EXPECT_FALSE(ChannelSync::fromJson(json_read::parse(silent)).listed) << silent;
  }
  EXPECT_TRUE(ChannelSync::fromJson(json_read::parse(R"({"channels":[]})")).listed);

  const ChannelSubscriber person =
      ChannelSubscriber::fromJson(json_read::parse(R"({"userID":"u1","nickname":"N","face":"f","at":"5"})"));
  EXPECT_EQ(person, (ChannelSubscriber{"u1", "N", "f", 5}));
}

TEST_F(ChannelRecords, CardsReadOnlyChannelCardsAndWriteTheirOrder) {
  // The entries fail in turn for empty text, broken JSON, no type, a foreign type, capital letters
  // in the id, an id that is too short, and an array in place of an object.
  const char* nothing[] = {
      "",
      "not json",
      R"({"channelID":"ch-0123456789ab"})",
      R"({"type":"group","channelID":"ch-0123456789ab"})",
      R"({"type":"channel","channelID":"ch-0123456789AB"})",
      R"({"type":"channel","channelID":"ch-0123"})",
      R"(["channel"])",
  };
  for (const char* text : nothing) EXPECT_FALSE(ChannelCard::from(QString::fromUtf8(text))) << text;

  ChannelInfo info;
  info.id = QStringLiteral("ch-0123456789ab");
  info.name = QStringLiteral(" ");
  info.subs = 3;
  info.invite = QStringLiteral("abcdefghij");
  info.about = QString(130, u'a');

  info.isPublic = true;
  // A public channel's card carries the invite code and discards the ticket even though one was
  // passed. The blank name is replaced by the generic title, and the 130 letters of about are cut
  // to 120 plus an ellipsis.
  const ChannelCard open = ChannelCard::of(info, QStringLiteral("ticket-1"));
  EXPECT_TRUE(open.ticket.isEmpty());
  EXPECT_EQ(open.code, QStringLiteral("abcdefghij"));
  EXPECT_EQ(open.name, QStringLiteral("频道"));
  EXPECT_EQ(open.about, QString(120, u'a') + QStringLiteral("…"));
  // Comparing the whole text pins the key order as well as the values, with no ticket key present.
  EXPECT_EQ(open.toCard(), QStringLiteral(R"({"type":"channel","channelID":"ch-0123456789ab","name":"频道","face":"",)"
                                          R"("subs":3,"public":true,"code":"abcdefghij","about":")") +
                               open.about + QStringLiteral("\"}"));
  // The stored about is already 121 characters long, so reading it back must cut it to the same
  // text and not add a second ellipsis.
  EXPECT_EQ(ChannelCard::from(open.toCard()), open);
  EXPECT_EQ(open.fallback(service), QStringLiteral("[公开频道] 频道\n") + joinLink("abcdefghij"));
  EXPECT_FALSE(open.legacy());

  info.isPublic = false;
  info.about.clear();
  // The private card drops the code, although the info still has one, and takes the ticket. An
  // empty about is not written at all.
  const ChannelCard closed = ChannelCard::of(info, QStringLiteral("ticket-1"));
  EXPECT_TRUE(closed.code.isEmpty());
  EXPECT_EQ(closed.toCard(), QStringLiteral(R"({"type":"channel","channelID":"ch-0123456789ab","name":"频道","face":"",)"
                                            R"("subs":3,"public":false,"ticket":"ticket-1"})"));
  EXPECT_EQ(closed.fallback(service), QStringLiteral("[私有频道邀请] 频道，请升级 Pavlor 后查看"));
  EXPECT_EQ(closed.link(service), QString());
  // A card is legacy when it holds nothing to join with: a private one without a ticket, or,
  // below, a public one without a code.
  EXPECT_TRUE(ChannelCard::of(info).legacy());

  ChannelCard noCode = open;
  noCode.code.clear();
  EXPECT_TRUE(noCode.legacy());
  // With no code the link part is empty, but the line break after the name remains.
  EXPECT_EQ(noCode.fallback(service), QStringLiteral("[公开频道] 频道\n"));

  // A peer's long about text is cut as ours would be.
  const std::optional<ChannelCard> peer = ChannelCard::from(
      QStringLiteral(R"({"type":"channel","channelID":"ch-0123456789ab","subs":"2","public":1,"about":")") +
      QString(5000, u'x') + QStringLiteral("\"}"));
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->about.size(), 121);
  EXPECT_EQ(peer->subs, 2);
  // The peer sent 1, and as with the channel record just true itself makes a card public.
  EXPECT_FALSE(peer->isPublic);
}

TEST_F(ChannelRecords, QuoteIDsHaveThreePartsAroundAChannel) {
  EXPECT_EQ(channel_api::channelQuoteID("ch-0123456789ab", 12), QStringLiteral("chp:ch-0123456789ab:12"));
  using Quote = std::optional<std::pair<QString, qint64>>;
  // A sequence that is no number reads as 0 and the quote is still accepted. A fourth part, a
  // missing third part, another prefix or capitals in the channel id make it no quote at all.
  const std::pair<const char*, Quote> cases[] = {
      {"chp:ch-0123456789ab:12", std::pair{QStringLiteral("ch-0123456789ab"), qint64(12)}},
      {"chp:ch-0123456789ab:x", std::pair{QStringLiteral("ch-0123456789ab"), qint64(0)}},
      {"chp:ch-0123456789ab:1:2", std::nullopt},
      {"chp:ch-0123456789AB:1", std::nullopt},
      {"ann:ch-0123456789ab:1", std::nullopt},
      {"chp:ch-0123456789ab", std::nullopt},
  };
  for (const auto& [text, quote] : cases) EXPECT_EQ(channel_api::channelQuoteOf(text), quote) << text;
}

TEST_F(ChannelRecords, InviteLinksAndPastedInvitations) {
  using Link = std::optional<std::pair<QString, QString>>;
  // The pair holds the code first and the kind of link second.
  const Link channel = std::pair{QStringLiteral("abcdefghij"), QStringLiteral("channel")};
  // Both http and https pass, on the bare, www and api hosts, and so does the app's own scheme
  // with any other host, here x. When join and group are both present, join wins. The older
  // channel= form is recognised but gives an empty code marked "expired". A foreign host, ftp, a
  // nine-character code or a "$" in the code gives nothing.
  const std::pair<QString, Link> links[] = {
      {joinLink("abcdefghij"), channel},
      {"https://www.pavlor.test/?join=abcdefghij", channel},
      {"http://api.pavlor.test/?group=abcdefghij&join=abcdefghij", channel},
      {"https://pavlor.test/?group=abcdefghij", std::pair{QStringLiteral("abcdefghij"), QStringLiteral("group")}},
      {"pavlor-test://x/?join=abcdefghij", channel},
      {"https://pavlor.test/?channel=ch-0123456789ab", std::pair{QString(), QStringLiteral("expired")}},
      {"ftp://pavlor.test/?join=abcdefghij", std::nullopt},
      {"https://other.test/?join=abcdefghij", std::nullopt},
      {"https://pavlor.test/?join=abcdefghi", std::nullopt},
      {"https://pavlor.test/?join=abc$efghij", std::nullopt},
  };
  for (const auto& [text, link] : links) EXPECT_EQ(channel_api::qvInviteLink(service, text), link) << text.toStdString();
  EXPECT_EQ(channel_api::qvChannelLinkOf(service, "abcdefghij"), joinLink("abcdefghij"));

  const QString link = joinLink("abcdefghij");
  // Blank lines and outer spaces are ignored, and one line starting with a bracketed label may
  // stand before the link. The kind comes from the link, so a group label above a join link still
  // gives a channel. A further line, a heading without a label or an expired link is refused.
  const std::pair<QString, Link> pasted[] = {
      {link, channel},
      {"\n  " + link + "  \n\n", channel},
      {"[Public channel] News\n" + link, channel},
      {"[公开频道] News\n\n" + link, channel},
      {"[公開グループ] Team\n" + link, channel},
      {"[公开频道] a\nb\n" + link, std::nullopt},
      {"News\n" + link, std::nullopt},
      {"https://pavlor.test/?channel=ch-0123456789ab", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, result] : pasted) EXPECT_EQ(channel_api::pastedInvite(service, text), result) << text.toStdString();
}

// Zero subscribers has a sentence of its own; other counts are put into the line as a number.
TEST_F(ChannelRecords, KindAndSubscriberLines) {
  EXPECT_EQ(channel_pages::channelKindLabel(true), QStringLiteral("公开频道"));
  EXPECT_EQ(channel_pages::channelKindLabel(false), QStringLiteral("私有频道"));
  EXPECT_EQ(channel_pages::channelSubsLine(0), QStringLiteral("还没有订阅者"));
  EXPECT_EQ(channel_pages::channelSubsLine(12), QStringLiteral("12 位订阅者"));
}

}  // namespace

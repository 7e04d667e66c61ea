/*
 * Pins down how a message record behaves as a value: the label shown for it, copies with some
 * fields replaced, and the JSON form it is stored in and read back from. A fully filled record
 * goes through the copy and the store, so that a lost field shows up as an inequality.
 * Hand-written JSON then shows which odd values are accepted and which fall back to a default. The
 * last test covers the map of mentions, which keeps insertion order and drops entries without a
 * name.
 */
#include <gtest/gtest.h>

#include "codec_fixture.h"
#include "core/message_payload.h"
#include "core/proto_min.h"
#include "core/text_message.h"

using codec_fixture::SourceLanguage;
using json_read::Json;
using l10n::L;

namespace {

// The text is blank but not empty, so the label has to trim it before deciding that there is no
// caption; otherwise the media cases would give a blank label.
TextMessage mediaMessage(const QString& kind, const QString& name, qint64 seconds = 0) {
  TextMessage m;
  m.text = " \n \n";
  m.mediaKind = kind;
  m.mediaName = name;
  m.mediaSeconds = seconds;
  return m;
}

// A record with every field set to something other than its default.
TextMessage fullMessage() {
  // A field added to the record has to be set here as well, or the copy and round-trip tests
  // cannot tell whether it gets lost.
  TextMessage m;
  m.id = "m1";
  m.sendID = "u1";
  m.recvID = "u2";
  m.text = "caption";
  m.sendTime = 1700000000123;
  m.groupID = "g1";
  m.quoteName = "Bo";
  m.quoteText = "q";
  m.quoteMsgID = "m0";
  m.seq = 12;
  m.isRead = true;
  m.serviceKind = "edit";
  m.mediaKind = "image";
  m.mediaURL = "http://o/1";
  m.mediaName = "a.png";
  m.mediaSize = 1024;
  m.mediaSeconds = 3;
  m.mediaWidth = 640;
  m.mediaHeight = 480;
  m.mediaAlbumID = "a1";
  m.mediaAlbumIndex = 1;
  m.mediaAlbumCount = 2;
  m.senderName = "Ann";
  m.localStatus = "failed";
  // Not part of the stored form, which is why the round-trip test resets it before comparing.
  m.localBytes = QByteArray("png");
  m.mentions = {{"u3", "Cy"}, {"AtAllTag", "all"}};
  m.card = R"({"type":"sticker"})";
  return m;
}

// Keys come out in the object's own order, and comparing the lists is sensitive to it, so the test
// below fixes the order of the written keys as well as their names.
QStringList keysOf(const Json& o) {
  QStringList out;
  for (auto it = o.begin(); it != o.end(); ++it) out.append(QString::fromStdString(it.key()));
  return out;
}

}  // namespace

using MessageRecord = SourceLanguage;

// Text wins over media, and media is named by its kind. A text is trimmed and put on one line, so
// "  two\nlines " gives "two lines", yet a blank text without any media comes back untouched.
TEST_F(MessageRecord, MediaLabel) {
  TextMessage textOnly;
  textOnly.text = "  two\nlines ";
  TextMessage serviceOnly;
  serviceOnly.serviceKind = "react";
  TextMessage untrimmed;
  untrimmed.text = "  ";
  TextMessage captioned = mediaMessage("image", "a.gif");
  captioned.text = "look";
  struct Case {
    const char* what;
    TextMessage message;
    QString label;
  };
  // A picture becomes a GIF by its file name, whatever the case of the ending. A voice message
  // shows its length only when it is above zero, so 0 leaves the number out and 7 adds it.
  const Case cases[] = {
      {"text first", textOnly, "two lines"},
      {"caption wins over media", captioned, "look"},
      {"gif by name", mediaMessage("image", "Photo.GIF"), L("[GIF动图]")},
      {"picture", mediaMessage("image", "photo.png"), L("[图片]")},
      {"video", mediaMessage("video", "x.mov"), L("[视频]")},
      {"voice without duration", mediaMessage("voice", "", 0), "[语音]"},
      {"voice", mediaMessage("voice", "", 7), QString::fromUtf8("[语音] 7\u2033")},
      {"file", mediaMessage("file", "a.pdf"), "[文件] a.pdf"},
      {"file without name", mediaMessage("file", ""), L("[文件]")},
      {"service with empty text", serviceOnly, ""},
      {"blank text without media is kept", untrimmed, "  "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message.mediaLabel(), c.label) << c.what;
  EXPECT_TRUE(mediaMessage("file", "").isMedia());
  EXPECT_FALSE(textOnly.isMedia());
  EXPECT_TRUE(serviceOnly.isService());
}

// An option left out keeps the field, while an option given with an empty or zero value overwrites
// it. That is how a status or an album is cleared on a copy.
TEST_F(MessageRecord, CopyWith) {
  const TextMessage m = fullMessage();
  EXPECT_EQ(m.copyWith(), m);
  EXPECT_EQ(m.copyWith({}).localBytes, QByteArray("png"));

  // localBytes is optional, so QByteArray() here means present but empty. That differs from having
  // no bytes and from leaving the option out, which keeps "png".
  const TextMessage sent = m.copyWith({.text = "new", .sendTime = 5, .localStatus = "", .localBytes = QByteArray()});
  TextMessage expected = m;
  expected.text = "new";
  expected.sendTime = 5;
  expected.localStatus = "";
  expected.localBytes = QByteArray();
  EXPECT_EQ(sent, expected);

  const TextMessage uploaded = m.copyWith({.serviceKind = "", .mediaKind = "video", .mediaURL = "u", .mediaName = "n", .mediaSize = 1,
                                           .mediaSeconds = 2, .mediaWidth = 3, .mediaHeight = 4,
                                           .mediaAlbumID = "", .mediaAlbumIndex = 0, .mediaAlbumCount = 0,
                                           .senderName = "S"});
  EXPECT_EQ(uploaded.mediaKind, "video");
  EXPECT_EQ(uploaded.mediaHeight, 4);
  EXPECT_EQ(uploaded.mediaAlbumID, "");
  EXPECT_EQ(uploaded.senderName, "S");
  EXPECT_EQ(uploaded.serviceKind, "");
  // Identity and the other fixed fields come along unchanged.
  EXPECT_EQ(uploaded.id, m.id);
  EXPECT_EQ(uploaded.mentions, m.mentions);
  EXPECT_EQ(uploaded.card, m.card);
  EXPECT_EQ(uploaded.seq, m.seq);
}

// The two records together show which keys are conditional: card, width, height, the album keys,
// localStatus and at are missing from the bare record, while the rest are written even when empty
// or zero.
TEST_F(MessageRecord, StoredFormKeys) {
  EXPECT_EQ(keysOf(fullMessage().toJson()),
            (QStringList{"id", "sendID", "recvID", "groupID", "text", "time", "quoteName", "quoteText", "quoteMsgID",
                         "seq", "isRead", "serviceKind", "card", "mediaKind", "mediaURL", "mediaName", "mediaSize",
                         "mediaSeconds", "mediaWidth", "mediaHeight", "albumId", "albumIndex", "albumCount",
                         "senderName", "localStatus", "at"}));
  TextMessage bare;
  bare.mediaAlbumIndex = 3;  // without an album ID it is not written
  EXPECT_EQ(json_read::dump(bare.toJson()),
            R"({"id":"","sendID":"","recvID":"","groupID":"","text":"","time":0,"quoteName":"","quoteText":"",)"
            R"("quoteMsgID":"","seq":0,"isRead":false,"serviceKind":"","mediaKind":"","mediaURL":"","mediaName":"",)"
            R"("mediaSize":0,"mediaSeconds":0,"senderName":""})");
  // Mentions are written in insertion order; sorted keys would put "AtAllTag" before "u3".
  EXPECT_EQ(json_read::dump(fullMessage().toJson()["at"]), R"({"u3":"Cy","AtAllTag":"all"})");
}

TEST_F(MessageRecord, StoredFormRoundTrip) {
  TextMessage m = fullMessage();
  TextMessage back = TextMessage::fromJson(json_read::parse(json_read::dump(m.toJson())));
  m.localBytes.reset();
  EXPECT_EQ(back, m);

  // A message stored as pending reads back as failed, whereas "failed" above and "sent" in the
  // lenient test come back unchanged.
  m.localStatus = "pending";
  EXPECT_EQ(TextMessage::fromJson(m.toJson()).localStatus, "failed");

  // A record as the codec builds it survives the store.
  proto_min::TextRecord r;
  r.clientMsgID = "m9";
  r.sendID = "u1";
  r.recvID = "u2";
  r.senderNickname = "Ann";
  r.sendTime = 77;
  r.text = "hi";
  r.mentions = {{"u2", "Bo"}};
  r.quoteName = "Bo";
  r.card = R"({"type":"groupNotice"})";
  const QByteArray list = codec_fixture::lengthField(1, proto_min::encodeTextMessage(r));
  // The encoded message is field 1 of a list, the list is field 2 of its parent, and that parent
  // is field 1 again: the nesting that decodePushedText() unwraps.
  const auto decoded = proto_min::decodePushedText(codec_fixture::lengthField(1, codec_fixture::lengthField(2, list)));
  ASSERT_EQ(decoded.size(), 1);
  EXPECT_EQ(TextMessage::fromJson(decoded[0].toJson()), decoded[0]);
}

TEST_F(MessageRecord, LenientStoredReading) {
  const TextMessage m = TextMessage::fromJson(json_read::parse(
      R"({"id":7,"text":null,"time":"1700000000000","seq":2.0,"isRead":"true","mediaWidth":"640","mediaHeight":480,)"
      R"("mediaSize":"1024","mediaSeconds":"x","albumId":"a","albumIndex":"2","albumCount":3,"localStatus":"sent",)"
      R"("at":{"u1":" Ann ","":"x","u2":" ","u3":null}})"));
  EXPECT_EQ(m.id, "7");
  EXPECT_EQ(m.text, "");
  EXPECT_EQ(m.sendTime, 1700000000000);
  EXPECT_EQ(m.seq, 0);  // "2.0" is not an integer
  EXPECT_FALSE(m.isRead);
  // Width accepts a JSON number but not a string, so "640" gives 0 next to a height of 480. The
  // time, the size and the album index do accept digits in a string.
  EXPECT_EQ(m.mediaWidth, 0);
  EXPECT_EQ(m.mediaHeight, 480);
  EXPECT_EQ(m.mediaSize, 1024);
  EXPECT_EQ(m.mediaSeconds, 0);
  EXPECT_EQ(m.mediaAlbumIndex, 2);
  EXPECT_EQ(m.mediaAlbumCount, 3);
  EXPECT_EQ(m.localStatus, "sent");
  // Names are trimmed, and entries with an empty key, a blank name or null are dropped, which
  // leaves one of the four.
  EXPECT_EQ(m.mentions, (Mentions{{"u1", "Ann"}}));
  EXPECT_FALSE(m.localBytes.has_value());

  // JSON that is no object gives a default record instead of an error.
  EXPECT_EQ(TextMessage::fromJson(json_read::parse("[1,2]")), TextMessage());
  EXPECT_EQ(TextMessage::fromJson(json_read::parse("{}")).localStatus, "");
}

TEST(MentionMap, KeepsNamedEntriesInOrder) {
  using text_message::mentionMap;
  EXPECT_EQ(mentionMap(json_read::parse(R"({"u1":" Ann ","":"x","u2":"  ","u3":null})")), (Mentions{{"u1", "Ann"}}));
  // The order is that of the JSON text, z before a, and a number is taken as its text.
  EXPECT_EQ(mentionMap(json_read::parse(R"({"z":"Z","a":"A","n":5})")), (Mentions{{"z", "Z"}, {"a", "A"}, {"n", "5"}}));
  EXPECT_TRUE(mentionMap(json_read::parse(R"(["u1","Ann"])")).isEmpty());
  EXPECT_TRUE(mentionMap(json_read::parse(R"("u1")")).isEmpty());
  EXPECT_TRUE(mentionMap(Json()).isEmpty());

  Mentions m{{"a", "1"}, {"b", "2"}};
  // Inserting a key that exists replaces its value and keeps its place, so the keys stay a, b.
  m.insert("a", "3");
  EXPECT_EQ(m.keys(), (QStringList{"a", "b"}));
  EXPECT_EQ(m.value("a"), "3");
  EXPECT_TRUE(m.contains("b"));
  EXPECT_FALSE(m.contains("c"));
}

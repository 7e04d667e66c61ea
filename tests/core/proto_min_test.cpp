/*
 * Pins the wire bytes of the protobuf writer, the bounds and error texts of the reader, and the
 * message codec built on both. Encoded text and media records are taken apart field by field, then
 * payloads built with `pushOf` go through three decoders that each pick their own records:
 * messages, revoked message IDs and notice types. Records come from the encoders, from `recordOf`
 * for compact cases, or from `serverNotice` for the full server form. Field numbers, field order
 * and JSON key order are compared exactly, so a change in any of them shows up here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "codec_fixture.h"
#include "core/json_read.h"
#include "core/proto_min.h"

using namespace codec_fixture;
using namespace proto_min;
using l10n::L;

namespace {

// Takes ints because values above 127, such as 0xFF, would be a narrowing error in a braced list
// where `char` is signed; the cast keeps the low eight bits.
QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

// The message of the format error `run` throws; "" when it throws none.
QString formatError(const std::function<void()>& run) {
  try {
    run();
  } catch (const FormatError& e) {
    // Catches FormatError alone; another exception type escapes and fails the test. An expected ""
    // in a case table therefore means that the read must succeed.
    return e.message();
  }
  return {};
}

// The base record that tests vary: u2 writes to u1 and no group is set. The sender sorts after the
// receiver, which makes the ordering inside the conversation ID visible.
TextRecord directText(const QString& text) {
  TextRecord r;
  r.clientMsgID = "m1";
  r.senderNickname = "Ann";
  r.recvID = "u1";
  r.sendID = "u2";
  r.sendTime = 1700000000123;
  r.text = text;
  return r;
}

// The offline-push information of a record, by sub-field.
QList<Field> pushInfoOf(const QByteArray& record) {
  const auto info = only(fieldsOf(record), 20);
  // A record without push information gives an empty list instead of failing on `first()`, so
  // callers can query records that are meant to have none.
  return info.isEmpty() ? QList<Field>() : fieldsOf(info.first().bytes);
}

QString pushDescOf(const QByteArray& record) {
  // `value(0)` yields a default Field when the list is empty, so a missing description reads as ""
  // and not as an index out of range.
  return QString::fromUtf8(only(pushInfoOf(record), 2).value(0).bytes);
}

// Option entries as name and value.
QList<std::pair<QByteArray, std::uint64_t>> optionsOf(const QByteArray& record) {
  QList<std::pair<QByteArray, std::uint64_t>> out;
  // A map travels as repeated field 19, one nested message per entry with the key in 1 and the
  // value in 2. The list keeps wire order, so comparisons also pin the order of the options.
  for (const Field& entry : only(fieldsOf(record), 19)) {
    const auto parts = fieldsOf(entry.bytes);
    out.append({only(parts, 1).value(0).bytes, only(parts, 2).value(0).varint});
  }
  return out;
}

// A notice record whole as the real server pushes it: its IDs, times,
// options map and offline push text around the content {"detail": tips}.
QByteArray serverNotice(const char* sendID, const char* recvID, const char* groupID, qint64 contentType,
                        const std::string& tips, qint64 seq) {
  ProtoWriter w;
  w.writeString(1, QString::fromLatin1(sendID));
  w.writeString(2, QString::fromLatin1(recvID));
  w.writeString(3, QString::fromLatin1(groupID));
  w.writeString(4, QStringLiteral("7c1b0b6a3b1e4f0d9a2c5e8f1d3b6a90"));
  w.writeString(5, QStringLiteral("e5d0c2b7a9f14e3c8b6d1a0f2c4e7b93"));
  // Tests the first character of the ID, so the pointer must not be null: "" gives session type 1,
  // and "3001" gives 3.
  w.writeInt(9, *groupID ? 3 : 1);
  w.writeInt(10, 200);
  w.writeInt(11, contentType);
  // `tips` is itself JSON text and goes in as a string value, so its quotes are escaped. A reader
  // has to parse the content once to get `detail` and then parse `detail` again.
  w.writeUtf8(12, json_read::Json{{"detail", tips}}.dump());
  // A `seq` of 0 leaves the field out altogether, since the writer omits zero integers.
  w.writeInt(14, seq);
  w.writeInt(15, 1800000000000);
  w.writeInt(16, 1800000000000);
  for (const char* key : {"isNotNotification", "isSendMsg", "history", "persistent", "offlinePush", "unreadCount",
                          "conversationUpdate", "senderSync", "notPrivate", "senderConversationUpdate",
                          "reactionFromCache"}) {
    ProtoWriter entry;
    entry.writeString(1, QString::fromLatin1(key));
    // The view compares the characters; comparing two `const char*` would compare addresses. Just
    // `senderSync` is true, and the other entries carry an explicit 0.
    entry.writeBool(2, QByteArrayView(key) == "senderSync");
    w.writeBytes(19, entry.toBytes());
  }
  ProtoWriter push;
  push.writeString(1, QStringLiteral("create group title"));
  push.writeString(2, QStringLiteral("create group desc"));
  push.writeString(3, QStringLiteral("create group ext"));
  w.writeBytes(20, push.toBytes());
  return w.toBytes();
}

}  // namespace

TEST(ProtoWriter, OmitsEmptyValuesAndWritesVarints) {
  struct Case {
    const char* what;
    std::function<void(ProtoWriter&)> write;
    QByteArray expected;
  };
  // A key is the field number times 8 plus the wire type: field 21 with type 2 is 170, written low
  // seven bits first as 0xAA 0x01. In the same way 300 = 2 * 128 + 44 becomes 0xAC 0x02. A false
  // bool is written while a zero int is not, because an option set to false must differ from one
  // left out.
  const Case cases[] = {
      {"zero int", [](ProtoWriter& w) { w.writeInt(1, 0); }, {}},
      {"empty string", [](ProtoWriter& w) { w.writeString(1, ""); }, {}},
      {"empty bytes", [](ProtoWriter& w) { w.writeBytes(1, QByteArray()); }, {}},
      {"false is written", [](ProtoWriter& w) { w.writeBool(2, false); }, bytes({16, 0})},
      {"true", [](ProtoWriter& w) { w.writeBool(5, true); }, bytes({40, 1})},
      {"300", [](ProtoWriter& w) { w.writeInt(1, 300); }, bytes({0x08, 0xAC, 0x02})},
      {"127 in one byte", [](ProtoWriter& w) { w.writeInt(1, 127); }, bytes({0x08, 0x7F})},
      {"128", [](ProtoWriter& w) { w.writeInt(1, 128); }, bytes({0x08, 0x80, 0x01})},
      {"field 21 key", [](ProtoWriter& w) { w.writeString(21, "a"); }, bytes({0xAA, 0x01, 1, 'a'})},
      {"utf-8 string", [](ProtoWriter& w) { w.writeString(1, "é"); }, bytes({0x0A, 2, 0xC3, 0xA9})},
  };
  for (const auto& c : cases) {
    ProtoWriter w;
    c.write(w);
    EXPECT_EQ(w.toBytes(), c.expected) << c.what;
  }
}


using ProtoCodec = SourceLanguage;

TEST_F(ProtoCodec, ReaderBoundsAndWireTypes) {
  // Ten bytes is the longest varint; the value wraps in 64 bits.
  const QByteArray tenBytes = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  // Nine bytes of seven bits fill 63 bits, and the tenth supplies the last one, so this input
  // reads as 64 set bits.
  ProtoReader ten(tenBytes);
  EXPECT_EQ(ten.readVarint(), ~std::uint64_t{0});
  EXPECT_TRUE(ten.atEnd());

  struct Case {
    const char* what;
    QByteArray data;
    std::function<void(ProtoReader&)> read;
    QString error;
  };
  const QByteArray eleven = bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
  // The same ten continuation bytes give two errors: with an eleventh byte after them the varint
  // is too long, and with nothing after them it is cut off. Reading from empty data also counts as
  // cut off.
  const Case cases[] = {
      {"eleven bytes", eleven, [](ProtoReader& r) { r.readVarint(); }, "varint 过长"},
      {"ten continuation bytes then the end", eleven.left(10), [](ProtoReader& r) { r.readVarint(); },
       "varint 被截断"},
      {"cut varint", bytes({0x80}), [](ProtoReader& r) { r.readVarint(); }, "varint 被截断"},
      {"empty", {}, [](ProtoReader& r) { r.readVarint(); }, "varint 被截断"},
      {"length past the end", bytes({3, 'a', 'b'}), [](ProtoReader& r) { r.readLengthDelimited(); },
       "字段被截断"},
      // A length near 2^64 must not wrap around the bounds check.
      {"huge length", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'a'}),
       [](ProtoReader& r) { r.readLengthDelimited(); }, "字段被截断"},
      {"wire type 3", {}, [](ProtoReader& r) { r.skip(3); }, "不支持的 protobuf 类型 3"},
      {"wire type 7", {}, [](ProtoReader& r) { r.skip(7); }, "不支持的 protobuf 类型 7"},
      {"exact length", bytes({2, 'a', 'b'}), [](ProtoReader& r) { r.readLengthDelimited(); }, ""},
  };
  for (const auto& c : cases) {
    ProtoReader reader(c.data);
    EXPECT_EQ(formatError([&] { c.read(reader); }), c.error) << c.what;
  }

  const QByteArray twenty(20, 'x');
  ProtoReader fixed(twenty);
  // Wire type 1 takes eight bytes and type 5 takes four, so the position goes 8, 12, 20. The
  // fourth skip starts at the end with nothing left and must not throw.
  fixed.skip(1);
  EXPECT_EQ(fixed.position(), 8u);
  fixed.skip(5);
  EXPECT_EQ(fixed.position(), 12u);
  fixed.skip(1);
  fixed.skip(1);
  EXPECT_TRUE(fixed.atEnd());  // past the end ends a loop, never reads
}

TEST_F(ProtoCodec, TextRecordLayout) {
  TextRecord r = directText("hi");
  // The middle mention has no ID and is dropped, so three mentions give two entries in field 21.
  // Those entries carry IDs, not names.
  r.mentions = {{"u1", "Bo"}, {"", "nobody"}, {"AtAllTag", "all"}};
  const QByteArray record = encodeTextMessage(r);
  const auto fields = fieldsOf(record);
  // The group ID is empty and so left out; two mention keys follow the push.
  EXPECT_EQ(numbersOf(fields), (QList<int>{1, 2, 4, 6, 7, 9, 10, 11, 12, 15, 16, 20, 21, 21}));
  EXPECT_EQ(only(fields, 6)[0].varint, 5u);
  EXPECT_EQ(only(fields, 9)[0].varint, 1u);
  EXPECT_EQ(only(fields, 10)[0].varint, 100u);
  EXPECT_EQ(only(fields, 11)[0].varint, 101u);
  EXPECT_EQ(only(fields, 15)[0].varint, 1700000000123u);
  EXPECT_EQ(only(fields, 16)[0].varint, 1700000000123u);
  EXPECT_EQ(only(fields, 21)[0].bytes, "u1");
  EXPECT_EQ(only(fields, 21)[1].bytes, "AtAllTag");

  const auto info = pushInfoOf(record);
  EXPECT_EQ(numbersOf(info), (QList<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(only(info, 1)[0].bytes, "Ann");
  EXPECT_EQ(only(info, 2)[0].bytes, "hi");
  // The thread names the sender, whereas the conversation ID lists both parties in sorted order,
  // u1 before u2, whoever writes.
  EXPECT_EQ(only(info, 3)[0].bytes, R"({"thread":"u:u2","conversationID":"si_u1_u2"})");
  EXPECT_EQ(only(info, 4)[0].bytes, "default");
  EXPECT_EQ(only(info, 5)[0].varint, 1u);

  // A zero send time leaves both time fields out.
  r.sendTime = 0;
  EXPECT_TRUE(only(fieldsOf(encodeTextMessage(r)), 15).isEmpty());
  EXPECT_TRUE(only(fieldsOf(encodeTextMessage(r)), 16).isEmpty());
}

TEST_F(ProtoCodec, PushExtensionKeys) {
  struct Case {
    const char* what;
    QString sendID, recvID, groupID, face;
    QByteArray ext;
  };
  // A group ID decides the form even when a receiver is set too. A face URL is repeated under
  // three keys, and without one those keys are absent rather than empty.
  const Case cases[] = {
      {"direct", "u2", "u1", "", "", R"({"thread":"u:u2","conversationID":"si_u1_u2"})"},
      {"direct, sender sorts first", "a", "b", "", "", R"({"thread":"u:a","conversationID":"si_a_b"})"},
      {"group", "u2", "", "g9", "", R"({"thread":"g:g9","conversationID":"sg_g9"})"},
      {"group with a receiver", "u2", "u1", "g9", "", R"({"thread":"g:g9","conversationID":"sg_g9"})"},
      {"face", "u2", "u1", "", "http://f/a.png",
       R"({"thread":"u:u2","conversationID":"si_u1_u2","faceURL":"http://f/a.png","largeIcon":"http://f/a.png","image":"http://f/a.png"})"},
  };
  for (const auto& c : cases) {
    TextRecord r = directText("x");
    r.sendID = c.sendID;
    r.recvID = c.recvID;
    r.groupID = c.groupID;
    r.faceURL = c.face;
    EXPECT_EQ(only(pushInfoOf(encodeTextMessage(r)), 3).value(0).bytes, c.ext) << c.what;
  }
}

TEST_F(ProtoCodec, PushTitleAndDescription) {
  // The limit counts UTF-16 units after trimming, and the ellipsis comes on top: 81 units of text
  // become 80 plus the mark.
  const QString a80(80, 'a');
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  struct Case {
    const char* what;
    QString text;
    QString desc;
  };
  // For the pair at the cut, 79 letters leave one unit free but the emoji needs two, so it goes
  // out whole. With 78 letters it fills units 79 and 80 exactly and stays. Trimming comes before
  // the line feeds are replaced, so a trailing one leaves no space behind.
  const Case cases[] = {
      {"80 units stay whole", a80, a80},
      {"81 units are cut", a80 + "b", a80 + QChar(0x2026)},
      {"trimmed, then line feeds become spaces", "  one\ntwo \n", "one two"},
      {"blank", " \n ", L("发来一条消息")},
      // A cut that would halve a character keeps it out whole instead.
      {"surrogate pair at the cut", QString(79, 'a') + emoji + "zz", QString(79, 'a') + QChar(0x2026)},
      {"surrogate pair before the cut", QString(78, 'a') + emoji + "zz", QString(78, 'a') + emoji + QChar(0x2026)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pushDescOf(encodeTextMessage(directText(c.text))), c.desc) << c.what;
  }

  // A name made of spaces counts as missing, and a fixed title takes its place.
  TextRecord blankName = directText("x");
  blankName.senderNickname = "  ";
  EXPECT_EQ(only(pushInfoOf(encodeTextMessage(blankName)), 1).value(0).bytes, "Pavlor");
}

TEST_F(ProtoCodec, SignalAndCallOptions) {
  TextRecord typing = directText("Ann");
  typing.contentType = 113;
  typing.onlineOnly = true;
  // Set so that the test can show that an online-only record drops its mentions along with the
  // push information.
  typing.mentions = {{"u1", "Bo"}};
  const QByteArray record = encodeTextMessage(typing);
  // The order matters, because the comparison is between lists. These options are sent as explicit
  // zeros.
  const QList<std::pair<QByteArray, std::uint64_t>> seven = {
      {"history", 0}, {"persistent", 0}, {"unreadCount", 0}, {"offlinePush", 0},
      {"conversationUpdate", 0}, {"senderSync", 0}, {"senderConversationUpdate", 0}};
  EXPECT_EQ(optionsOf(record), seven);
  EXPECT_TRUE(only(fieldsOf(record), 20).isEmpty());
  EXPECT_TRUE(only(fieldsOf(record), 21).isEmpty());
  EXPECT_EQ(only(fieldsOf(record), 11)[0].varint, 113u);
  // An option entry's false is written out: key 16, value 0.
  EXPECT_EQ(only(fieldsOf(record), 19)[0].bytes, lengthField(1, "history") + bytes({16, 0}));

  struct Case {
    const char* what;
    QString text;
    bool push;
    QString desc;
  };
  // An invite pushes, with `kind` choosing the text. A cancel, or text that does not parse as
  // JSON, goes out with `offlinePush` off and no push information, and the failed parse must not
  // throw.
  const Case cases[] = {
      {"video invite", R"({"v":1,"action":"invite","kind":"video"})", true, L("邀请你视频通话")},
      {"voice invite", R"({"action":"invite","kind":"audio"})", true, L("邀请你语音通话")},
      {"cancel", R"({"action":"cancel","kind":"video"})", false, ""},
      {"not JSON", "invite", false, ""},
  };
  for (const auto& c : cases) {
    TextRecord call = directText(c.text);
    call.serviceKind = "call";
    call.mentions = {{"u1", "Bo"}};
    const QByteArray bytes = encodeTextMessage(call);
    EXPECT_TRUE(only(fieldsOf(bytes), 21).isEmpty()) << c.what;
    if (c.push) {
      // A call that pushes carries no option entries at all, not even `offlinePush` set to 1.
      EXPECT_TRUE(optionsOf(bytes).isEmpty()) << c.what;
      EXPECT_EQ(pushDescOf(bytes), c.desc) << c.what;
    } else {
      EXPECT_EQ(optionsOf(bytes), (QList<std::pair<QByteArray, std::uint64_t>>{{"offlinePush", 0}})) << c.what;
      EXPECT_TRUE(only(fieldsOf(bytes), 20).isEmpty()) << c.what;
    }
  }
}

TEST_F(ProtoCodec, MediaRecordLayout) {
  struct Case {
    QString kind, caption;
    std::uint64_t contentType;
    QString desc;
  };
  // An unknown kind falls back to the file type, 105, and its label. A caption of one space is
  // blank after trimming, so the label is used; a real caption is trimmed and replaces the label.
  const Case cases[] = {
      {"image", "", 102, L("图片")},  {"voice", "", 103, L("语音")},
      {"video", " ", 104, L("视频")}, {"file", "", 105, L("文件")},
      {"other", "", 105, L("文件")},  {"image", " look\nhere ", 102, "look here"},
  };
  for (const auto& c : cases) {
    MediaRecord m;
    m.kind = c.kind;
    m.caption = c.caption;
    m.clientMsgID = "m2";
    m.sendID = "u2";
    m.groupID = "g1";
    m.sessionType = 3;
    m.url = "http://o/x";
    m.name = "x.bin";
    m.sendTime = 5;
    const QByteArray record = encodeMediaMessage(m);
    const auto fields = fieldsOf(record);
    // The receiver is unset, so field 2 is missing, while the group ID adds field 3. The push
    // extension then takes the group form.
    EXPECT_EQ(numbersOf(fields), (QList<int>{1, 3, 4, 6, 9, 10, 11, 12, 15, 16, 20})) << c.kind.toStdString();
    EXPECT_EQ(only(fields, 9)[0].varint, 3u);
    EXPECT_EQ(only(fields, 11)[0].varint, c.contentType);
    EXPECT_EQ(pushDescOf(record), c.desc) << c.kind.toStdString();
    EXPECT_EQ(only(pushInfoOf(record), 3)[0].bytes, R"({"thread":"g:g1","conversationID":"sg_g1"})");
  }
}

TEST_F(ProtoCodec, ContainerOrderAndEntries) {
  const QByteArray a = recordOf({"u1", "u2", "", "m-a", "Ann", 101, "first", 10});
  const QByteArray b = recordOf({"u1", "u2", "", "m-b", "Ann", 101, "second", 11});
  // Reduces a payload to message IDs in the order the decoder returns them, so one comparison
  // checks both selection and order.
  auto ids = [](const QByteArray& payload) {
    QStringList out;
    for (const auto& m : decodePushedText(payload)) out.append(m.id);
    return out;
  };
  EXPECT_EQ(ids(pushOf({{1, a}, {2, b}})), (QStringList{"m-a", "m-b"}));
  EXPECT_EQ(ids(pushOf({{2, a}, {1, b}})), (QStringList{"m-a", "m-b"}));  // byte order, not field order

  // The last value of an entry counts; an entry without one gives nothing;
  // unknown fields of every wire type are skipped.
  const QByteArray twoValues =
      lengthField(1, lengthField(2, lengthField(1, a)) + lengthField(2, lengthField(1, b)));
  // The entry holds two values, one with record a and one with record b. The second replaces the
  // first instead of being merged with it.
  EXPECT_EQ(ids(twoValues), (QStringList{"m-b"}));
  EXPECT_TRUE(ids(lengthField(1, lengthField(1, "key"))).isEmpty());
  // Keys 0x18, 0x21 and 0x2D are fields 3, 4 and 5 with wire types 0, 1 and 5, followed by one,
  // eight and four bytes. A wrong skip length would shift everything after it, so the noise is
  // placed at the payload, entry and value levels.
  const QByteArray noise = bytes({0x18, 0x05}) + bytes({0x21, 1, 2, 3, 4, 5, 6, 7, 8}) + bytes({0x2D, 1, 2, 3, 4});
  EXPECT_EQ(ids(noise + pushOf({{1, a}}) + noise), (QStringList{"m-a"}));
  EXPECT_EQ(ids(lengthField(1, noise + lengthField(2, noise + lengthField(1, a) + noise))), (QStringList{"m-a"}));

  // One malformed record spoils the whole call.
  const QByteArray bad = pushOf({{1, a}}) + lengthField(1, lengthField(2, bytes({0x0A, 0x05, 'x'})));
  // The bad record announces five bytes and has one. The call throws although record a before it
  // is intact, so callers get no partial result.
  EXPECT_EQ(formatError([&] { decodePushedText(bad); }), "字段被截断");
  // 0x0B is field 1 with wire type 3, and it fails even at the outermost level after a good entry.
  EXPECT_EQ(formatError([&] { decodePushedText(pushOf({{1, a}}) + bytes({0x0B})); }), "不支持的 protobuf 类型 3");
}

TEST_F(ProtoCodec, RoundTripThroughThePush) {
  // The line feed must survive in the message text, although the push description made from the
  // same text turns it into a space.
  TextRecord r = directText("hello\nthere");
  r.quoteMsgID = "q1";
  r.quoteName = "Bo";
  r.quoteText = "earlier";
  r.mentions = {{"u1", "Bo"}};
  r.serviceKind = "react";
  r.card = R"({"type":"sticker","id":"s1"})";
  r.forwardId = "f1";
  const auto messages = decodePushedText(pushOf({{1, encodeTextMessage(r)}}));
  ASSERT_EQ(messages.size(), 1);
  const TextMessage& m = messages[0];
  EXPECT_EQ(m.id, "m1");
  EXPECT_EQ(m.sendID, "u2");
  EXPECT_EQ(m.recvID, "u1");
  EXPECT_EQ(m.text, "hello\nthere");
  EXPECT_EQ(m.sendTime, 1700000000123);
  EXPECT_EQ(m.serviceKind, "react");
  EXPECT_EQ(m.quoteName, "Bo");
  EXPECT_EQ(m.quoteText, "earlier");
  EXPECT_EQ(m.quoteMsgID, "q1");
  EXPECT_EQ(m.mentions, (Mentions{{"u1", "Bo"}}));
  EXPECT_EQ(m.card, R"({"type":"sticker","id":"s1"})");
  EXPECT_EQ(m.senderName, "Ann");
  // The encoder writes no field 14, so a message that has not been through a server reads back
  // with sequence 0.
  EXPECT_EQ(m.seq, 0);
  EXPECT_FALSE(m.isRead);

  MediaRecord v;
  v.kind = "video";
  v.clientMsgID = "m3";
  v.sendID = "u2";
  v.recvID = "u1";
  v.url = "http://o/v";
  v.name = "clip.mov";
  v.size = 2048;
  v.seconds = 12;
  v.width = 640;
  v.height = 360;
  // Padded to show that the caption is trimmed before it is sent: the receiver's text is "look".
  v.caption = " look ";
  v.albumID = "a1";
  v.albumIndex = 2;
  v.albumCount = 3;
  v.sendTime = 9;
  const auto media = decodePushedText(pushOf({{1, encodeMediaMessage(v)}}));
  ASSERT_EQ(media.size(), 1);
  EXPECT_EQ(media[0].mediaKind, "video");
  EXPECT_EQ(media[0].mediaName, "mov");  // the receiver sees the extension only
  EXPECT_EQ(media[0].mediaURL, "http://o/v");
  EXPECT_EQ(media[0].text, "look");
  EXPECT_EQ(media[0].mediaSize, 2048);
  EXPECT_EQ(media[0].mediaSeconds, 12);
  EXPECT_EQ(media[0].mediaWidth, 640);
  EXPECT_EQ(media[0].mediaHeight, 360);
  EXPECT_EQ(media[0].mediaAlbumID, "a1");
  EXPECT_EQ(media[0].mediaAlbumIndex, 2);
  EXPECT_EQ(media[0].mediaAlbumCount, 3);
}

// The byte 0xFF is never valid in UTF-8. The literal is split right after it because a hex escape
// would otherwise swallow the following b as another digit.
TEST_F(ProtoCodec, MalformedUtf8IsReplacedNotFatal) {
  // Identifiers travel as texts here, so only the content is malformed.
  const QByteArray record = recordOf({"u1", "u2", "", "m-1", "Ann", 101, "{\"content\":\"a\xFF" "b\"}", 1});
  const auto messages = decodePushedText(pushOf({{1, record}}));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].text, QStringLiteral("a") + QChar(0xFFFD) + "b");
}

TEST_F(ProtoCodec, SignalsRevokesAndNotices) {
  // Has no message ID, so the decoder makes one from the sender: "typing-u7". The presence record
  // below has its own ID and keeps it.
  const QByteArray typing = recordOf({"u7", "u1", "", "", "Ann", 113, R"({"content":"Ann"})", 1});
  const QByteArray presence = recordOf({"u7", "u1", "", "t-1", "Ann", 113, R"({"content":"Ann","presence":"here"})", 1});
  // With an empty sender there is nobody to attribute the signal to, and the decoder drops it
  // although the record has an ID.
  const QByteArray anonymous = recordOf({"", "u1", "", "t-2", "Ann", 113, R"({"content":"Ann"})", 1});
  // With empty content, the record's own ID names the revoked message.
  const QByteArray revoke = recordOf({"u7", "u1", "", "m-1", "", 2101, "", 1});
  // Has neither an ID nor readable content, so it must add nothing to the revoked list, not even
  // an empty string.
  const QByteArray noID = recordOf({"u7", "u1", "", "", "", 2101, "x", 1});
  // The real server's form: a fresh ID of its own, the revoked one in the tip.
  const QByteArray tip = recordOf(
      {"u7", "u1", "", "srv-1", "", 2101, R"({"detail":"{\"revokerUserID\":\"u7\",\"clientMsgID\":\"m-2\"}"})", 1});
  const QByteArray created = recordOf(
      {"u7", "g1", "g1", "n-1", "", 1501, R"({"detail":"{\"opUser\":{\"nickname\":\"Ann\"}}"})", 1});
  const QByteArray payload = pushOf({{1, typing}, {1, presence}, {1, anonymous}, {2, revoke},
                                     {2, noID}, {2, tip}, {1, created}});

  const auto messages = decodePushedText(payload);
  // Of seven records, typing, presence and the group creation become messages. The anonymous
  // signal is dropped, and the three revokes are left to their own decoder.
  ASSERT_EQ(messages.size(), 3);
  EXPECT_EQ(messages[0].id, "typing-u7");
  EXPECT_EQ(messages[0].serviceKind, "typing");
  EXPECT_EQ(messages[0].text, "Ann");
  EXPECT_EQ(messages[0].senderName, "");
  EXPECT_EQ(messages[1].id, "t-1");
  EXPECT_EQ(messages[1].serviceKind, "presence");
  EXPECT_EQ(messages[1].text, "here");
  EXPECT_EQ(messages[2].serviceKind, "created");
  // The second ID comes from inside the tip. Returning "srv-1", the ID of the notice itself, would
  // match no message the user has.
  EXPECT_EQ(decodeRevokedClientMsgIDs(payload), (QStringList{"m-1", "m-2"}));
  EXPECT_EQ(decodePushedNotices(payload), (QList<qint64>{1501}));

  struct Range {
    qint64 type;
    bool notice;
  };
  // Probes the edges of the accepted bands: 1199 is out and 1200 in, 1399 in and 1400 out, 1799
  // in, 2299 in and 2300 out. An ordinary text, 101, is no notice.
  const Range ranges[] = {{1199, false}, {1200, true}, {1399, true}, {1400, false}, {1499, false},
                          {1501, true},  {1600, false}, {1700, true}, {1799, true},  {2200, true},
                          {2299, true},  {2300, false}, {101, false}};
  for (const auto& r : ranges) {
    const auto got = decodePushedNotices(pushOf({{1, recordOf({"u", "", "", "", "", r.type, "", 0})}}));
    EXPECT_EQ(got, r.notice ? QList<qint64>{r.type} : QList<qint64>{}) << r.type;
  }
  // Duplicates are kept; reading a record stops at its first content type,
  // so what follows it is neither read nor an error there.
  QByteArray twice = recordOf({"", "", "", "", "", 1203, "", 0});
  // The repeated field holds 52 + 10 * 128 = 1332, which lies in an accepted band too. Had the
  // notice decoder taken the last value, the test would see 1332 instead of 1203.
  twice += bytes({0x58, 0xB4, 0x0A}) + bytes({0x0B});  // field 11 again, then wire type 3
  const QByteArray both = pushOf({{1, twice}, {2, twice}});
  EXPECT_EQ(decodePushedNotices(both), (QList<qint64>{1203, 1203}));
  // The message decoder reads the same records further and so meets the bad wire type, while the
  // notice decoder stopped before it.
  EXPECT_EQ(formatError([&] { decodePushedText(both); }), "不支持的 protobuf 类型 3");
}

TEST_F(ProtoCodec, NoticesInTheServersFormAreRead) {
  const std::string group =
      R"({"groupID":"3001","groupName":"Team","notification":"","introduction":"","faceURL":"","ownerUserID":"u1",)"
      R"("createTime":1800000000000,"memberCount":3,"ex":"","status":0,"creatorUserID":"u1","groupType":2,)"
      R"("needVerification":0,"lookMemberInfo":0,"applyMemberFriend":0,"notificationUpdateTime":0,"notificationUserID":""})";
  // Joins the JSON by hand without escaping, so IDs and names passed in must not contain quotes or
  // backslashes.
  const auto member = [](const char* userID, const char* nickname, int role, int source) {
    return std::string(R"({"groupID":"3001","userID":")") + userID + R"(","roleLevel":)" + std::to_string(role) +
           R"(,"joinTime":1800000000000,"nickname":")" + nickname +
           R"(","faceURL":"","appMangerLevel":0,"joinSource":)" + std::to_string(source) +
           R"(,"operatorUserID":"u1","ex":"","muteEndTime":0,"inviterUserID":"u1"})";
  };
  const std::string ann = member("u1", "Ann", 100, 2);
  const std::string created = R"({"group":)" + group + R"(,"opUser":)" + ann + R"(,"memberList":[)" + ann +
                              R"(],"operationTime":1800000000000,"groupOwnerUser":)" + ann +
                              R"(,"groupMemberVersion":0,"groupMemberVersionID":""})";
  const std::string invited = R"({"group":)" + group + R"(,"opUser":)" + ann + R"(,"invitedUserList":[)" +
                              member("u2", "Bo", 20, 2) +
                              R"(],"operationTime":1800000000000,"groupMemberVersion":0,"groupMemberVersionID":"",)"
                              R"("inviterUser":)" + ann + "}";
  const std::string entered = R"({"group":)" + group + R"(,"entrantUser":)" + member("u3", "Cy", 20, 3) +
                              R"(,"operationTime":1800000000000,"groupMemberVersion":0,"groupMemberVersionID":""})";
  const std::string revoked =
      R"({"revokerUserID":"u1","clientMsgID":"m-9","revokeTime":1800000000000,"sesstionType":3,"seq":4,)"
      R"("conversationID":"sg_3001","isAdminRevoke":false})";
  const std::string request =
      R"({"fromUserID":"u2","fromNickname":"Bo","fromFaceURL":"","toUserID":"u1","toNickname":"Ann","toFaceURL":"",)"
      R"("handleResult":0,"reqMsg":"hi","createTime":1800000000000,"handlerUserID":"","handleMsg":"","handleTime":0,"ex":""})";
  const std::string applied = R"({"fromToUserID":{"fromUserID":"u2","toUserID":"u1"},"request":)" + request + "}";
  const std::string read =
      R"({"markAsReadUserID":"u2","conversationID":"si_u1_u2","seqs":[3],"hasReadSeq":3})";

  // Mixes both container fields and both seq forms, so the results have to follow payload order
  // and not depend on which field a record arrived in.
  const QByteArray payload = pushOf({{1, serverNotice("u1", "3001", "3001", 1501, created, 1)},
                                     {2, serverNotice("u1", "3001", "3001", 1509, invited, 0)},
                                     {1, serverNotice("u3", "3001", "3001", 1510, entered, 2)},
                                     {2, serverNotice("u1", "3001", "3001", 2101, revoked, 0)},
                                     {2, serverNotice("u2", "u1", "", 1203, applied, 0)},
                                     {2, serverNotice("u2", "u1", "", 2200, read, 0)}});
  const QList<TextMessage> lines = decodePushedText(payload);
  // Creation, invitation and entry become lines of text. The revoke, the request and the read
  // receipt give no line, though the first is found by the revoke decoder and the other two by the
  // notice decoder.
  ASSERT_EQ(lines.size(), 3);
  // The names come from the nested content, `opUser` and `groupName`; the record itself carries
  // just IDs.
  EXPECT_EQ(lines[0].text, "Ann 创建了群组「Team」");
  EXPECT_EQ(lines[0].serviceKind, "created");
  EXPECT_EQ(lines[1].text, "Ann 邀请 Bo 加入了群组");
  EXPECT_EQ(lines[2].text, "Cy 加入了群组");
  EXPECT_EQ(lines[2].sendTime, 1800000000000);
  EXPECT_EQ(decodeRevokedClientMsgIDs(payload), QStringList{"m-9"});
  // Type 2101 is missing because revokes are reported by ID through the other decoder and do not
  // count as notices here.
  EXPECT_EQ(decodePushedNotices(payload), (QList<qint64>{1501, 1509, 1510, 1203, 2200}));
}

/*
 * Pins the form of chat messages in both directions. Outgoing content structs are written as JSON
 * and compared as whole strings, so key order and left-out keys count. Incoming payloads go
 * through received(), which wraps each in the same envelope, or straight into the signal and group
 * notice functions, and the tests check first whether a record or line results at all. Group
 * notice lines, cards and the texts derived from them are covered last. The expected lines are
 * Chinese, and the one test that switches the language does so after its other checks.
 */
#include <gtest/gtest.h>

#include <QStringEncoder>

#include "codec_fixture.h"
#include "core/group_notice.h"
#include "core/message_payload.h"
#include "core/proto_min.h"

using namespace message_payload;
using codec_fixture::SourceLanguage;
using l10n::L;

namespace {

// Everything but the type, payload, read flag and sequence number is fixed, so a difference
// between two results comes from those four. An empty optional means that the payload makes no
// record.
std::optional<TextMessage> received(qint64 type, const QString& payload, bool isRead = false, qint64 seq = 0) {
  ReceivedFields f;
  f.clientMsgID = "c1";
  f.contentType = type;
  f.groupID = "g1";
  f.payload = payload;
  f.sendID = "u1";
  f.sendTime = 42;
  f.senderNickname = "Ann";
  f.isRead = isRead;
  f.seq = seq;
  return messageFromPayload(f);
}

// The four numbers differ from one another, so a width written as a height or a size as a duration
// shows up in the expected text. Caption, quote and album fields stay at their defaults.
MediaContent media(const QString& kind, const QString& name) {
  MediaContent c;
  c.kind = kind;
  c.clientMsgID = "m1";
  c.url = "http://o/1";
  c.name = name;
  c.size = 10;
  c.seconds = 3;
  c.width = 4;
  c.height = 5;
  return c;
}

TextMessage withCard(const QString& text, const QString& card) {
  TextMessage m;
  m.text = text;
  m.card = card;
  return m;
}

}  // namespace

using MessagePayload = SourceLanguage;

// TEST_F takes the suite name from its fixture class, so the alias above lists these tests as
// MessagePayload while they run on SourceLanguage.
TEST_F(MessagePayload, TextPayloadKeys) {
  TextContent c;
  c.text = "hi";
  EXPECT_EQ(textPayload(c), R"({"content":"hi"})");
  // The content key is written even when the text is empty, whereas the optional keys appear only
  // if they are set.
  c.text = "";
  EXPECT_EQ(textPayload(c), R"({"content":""})");

  c.text = "hi";
  c.presence = "here";
  c.quoteText = "qt";
  c.quoteName = "qn";
  c.quoteMsgID = "qm";
  c.mentions = {{"u2", "Bo"}, {"AtAllTag", "all"}};
  c.serviceKind = "edit";
  // The card is held as text but goes out as a nested object, not as a quoted string.
  c.card = R"({"type":"channel","channelID":"c9"})";
  c.forwardId = "f1";
  EXPECT_EQ(textPayload(c),
            R"({"content":"hi","presence":"here","quoteText":"qt","quoteName":"qn","quoteMsgID":"qm",)"
            R"("mentions":{"u2":"Bo","AtAllTag":"all"},"service":"edit","card":{"type":"channel","channelID":"c9"},"fwd":"f1"})");

  // Unknown kinds and cards that are no JSON object stay home.
  c = {};
  c.text = "x";
  c.serviceKind = "typing";
  c.card = "not json";
  EXPECT_EQ(textPayload(c), R"({"content":"x"})");
  // This is valid JSON, but an array, so parsing successfully is not enough for a card to be sent.
  c.card = "[1]";
  EXPECT_EQ(textPayload(c), R"({"content":"x"})");
}

TEST_F(MessagePayload, TextsAreWrittenAsTheJsonLibraryWritesThem) {
  // The rows cover characters that need a backslash, control characters at both ends of their
  // range, sequences of two to four UTF-8 bytes, and broken surrogates. In the last row a quote
  // separates the two halves of a pair, so neither may be joined to the other, and one more high
  // half ends the text.
  const QString tricky[] = {
      QStringLiteral("quote \" backslash \\ slash /"),
      QStringLiteral("\b\f\n\r\t") + QChar(0x01) + QChar(0x1F) + QChar(0x7F),
      QString::fromUtf8("中文 \xF0\x9F\x98\x80 é"),
      QString(QChar(0xD83D)) + QStringLiteral("\"") + QChar(0xDE00) + QStringLiteral("end") + QChar(0xD83D),
  };
  // A lone surrogate goes out as U+FFFD, as the original's UTF-8 encoder did.
  auto utf8Of = [](const QString& text) {
    // Without Stateless the encoder would hold back a high surrogate at the end of the text and
    // wait for its partner in a later call, so the replacement bytes would be missing from the
    // expectation.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  };
  EXPECT_EQ(utf8Of(QString(QChar(0xD83D))), "\xEF\xBF\xBD");
  for (const QString& text : tricky) {
    TextContent c;
    c.text = text;
    // The same text serves as key and as value, so both places are checked for escaping.
    c.mentions = {{text, text}};
    json_read::Json expected = json_read::Json::object();
    expected["content"] = utf8Of(text);
    expected["mentions"] = json_read::Json::object();
    expected["mentions"][utf8Of(text)] = utf8Of(text);
    EXPECT_EQ(textPayload(c), json_read::dump(expected)) << text.toStdString();

    // One writer takes the UTF-16 text directly, the other gets bytes that are already encoded.
    // Equal output means that the length prefix counts UTF-8 bytes, not characters, and that lone
    // surrogates are replaced in the same way.
    proto_min::ProtoWriter direct;
    direct.writeString(1, text);
    proto_min::ProtoWriter viaBytes;
    viaBytes.writeUtf8(1, utf8Of(text));
    EXPECT_EQ(direct.toBytes(), viaBytes.toBytes());
  }
  // Lengths on both sides of a one-byte length prefix.
  for (qsizetype n : {1, 42, 43, 127, 128, 300, 20000}) {
    const QString text(n, QLatin1Char('a'));
    proto_min::ProtoWriter direct;
    direct.writeString(3, text);
    proto_min::ProtoWriter viaBytes;
    viaBytes.writeBytes(3, text.toUtf8());
    EXPECT_EQ(direct.toBytes(), viaBytes.toBytes()) << n;
  }
}

TEST_F(MessagePayload, MediaPayloadKeys) {
  struct Case {
    MediaContent content;
    const char* json;
  };
  // The caption is trimmed and then written twice, as "caption" and as "text", so a reader that
  // knows either key finds it.
  MediaContent captioned = media("file", "notes");
  captioned.caption = "  see this ";
  captioned.quoteName = "qn";
  captioned.albumID = "a1";
  captioned.albumIndex = 1;
  captioned.albumCount = 2;
  captioned.forwardId = "f1";
  // The index 4 has no album ID to belong to, so no album key may appear, and the caption of a
  // voice message is left out too.
  MediaContent emptyAlbum = media("voice", "v.m4a");
  emptyAlbum.albumIndex = 4;
  emptyAlbum.caption = "voice carries none";
  // The image type is the name's extension with its case kept, "JPG", or "image" if there is none;
  // the video without an extension becomes "mp4". An image repeats the same picture in all three
  // slots. A video has no snapshot address, yet its width and height go into the snapshot fields.
  const Case cases[] = {
      {media("image", "photo.JPG"),
       R"({"sourcePath":"","sourcePicture":{"uuid":"m1","type":"JPG","size":10,"width":4,"height":5,"url":"http://o/1"},)"
       R"("bigPicture":{"uuid":"m1","type":"JPG","size":10,"width":4,"height":5,"url":"http://o/1"},)"
       R"("snapshotPicture":{"uuid":"m1","type":"JPG","size":10,"width":4,"height":5,"url":"http://o/1"}})"},
      {media("image", "noext"),
       R"({"sourcePath":"","sourcePicture":{"uuid":"m1","type":"image","size":10,"width":4,"height":5,"url":"http://o/1"},)"
       R"("bigPicture":{"uuid":"m1","type":"image","size":10,"width":4,"height":5,"url":"http://o/1"},)"
       R"("snapshotPicture":{"uuid":"m1","type":"image","size":10,"width":4,"height":5,"url":"http://o/1"}})"},
      {emptyAlbum, R"({"uuid":"m1","soundPath":"","sourceUrl":"http://o/1","dataSize":10,"duration":3})"},
      {media("video", "clip"),
       R"({"videoPath":"","videoUUID":"m1","videoUrl":"http://o/1","videoType":"mp4","videoSize":10,"duration":3,)"
       R"("snapshotPath":"","snapshotUUID":"","snapshotSize":0,"snapshotUrl":"","snapshotWidth":4,"snapshotHeight":5})"},
      {captioned,
       R"({"filePath":"","uuid":"m1","sourceUrl":"http://o/1","fileName":"notes","fileSize":10,"caption":"see this",)"
       R"("text":"see this","quoteName":"qn","albumId":"a1","albumIndex":1,"albumCount":2,"fwd":"f1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(mediaPayload(c.content), c.json) << c.json;
  // A kind that is not known is sent as a file.
  EXPECT_EQ(mediaContentType("sticker"), kFile);
}

TEST_F(MessagePayload, TextRecords) {
  // A payload that is not JSON is itself the text of the message.
  auto plain = received(kText, "just words", true, 7);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->text, "just words");
  EXPECT_EQ(plain->serviceKind, "");
  EXPECT_TRUE(plain->mentions.isEmpty());
  EXPECT_TRUE(plain->isRead);
  EXPECT_EQ(plain->seq, 7);
  EXPECT_EQ(plain->senderName, "Ann");

  // With an empty content no record is made, even if a service key stands beside it.
  EXPECT_FALSE(received(kText, R"({"content":"","service":"react"})"));
  EXPECT_FALSE(received(kText, ""));
  // A service kind that text messages do not carry is dropped while the text stays, as on the
  // sending side.
  EXPECT_EQ(received(kText, R"({"content":"x","service":"typing"})")->serviceKind, "");
  EXPECT_EQ(received(kText, R"({"content":"x","service":"pin"})")->serviceKind, "pin");
  // An object without a text content is shown as it came.
  EXPECT_EQ(received(kText, R"({"content":5})")->text, R"({"content":5})");

  // Fields are cleaned on the way in: the number 1 becomes the text "1", " Bo " is trimmed, and
  // the mention of u3 goes because its name is empty. The card comes back as compact text.
  auto full = received(kText, R"({"content":"x","quoteName":1,"mentions":{"u2":" Bo ","u3":""},)"
                              R"("card":{"type":"groupNotice","images":[]},"presence":"here","fwd":"f"})");
  EXPECT_EQ(full->quoteName, "1");
  EXPECT_EQ(full->mentions, (Mentions{{"u2", "Bo"}}));
  EXPECT_EQ(full->card, R"({"type":"groupNotice","images":[]})");
  // Only a nested object counts as a card; a string that contains one does not.
  EXPECT_EQ(received(kText, R"({"content":"x","card":"{}"})")->card, "");

  // Nesting no real payload has is no JSON to us: writing it back out would
  // recurse once per level.
  const QString deep = R"({"content":"x","card":{"a":)" + QString(100000, '[') + QString(100000, ']') + "}}";
  // The payload is not dropped but shown as it came, like any other text that is not JSON.
  EXPECT_EQ(received(kText, deep)->text, deep);
  // The unclosed brackets are inside a string, one run of them after an escaped quote, so they are
  // plain characters and the payload must still parse.
  const QString brackets = R"({"content":"x","quoteName":"[[[[{{{{\"[[[[","card":{"a":[[{"b":[]}]]}})";
  EXPECT_EQ(received(kText, brackets)->quoteName, "[[[[{{{{\"[[[[");
}

TEST_F(MessagePayload, MediaRecords) {
  struct Case {
    const char* what;
    qint64 type;
    const char* payload;
    bool record;
    QString url, name;
    qint64 size, seconds, width, height;
  };
  // An image can take its address from one slot and its measures from another: the first row uses
  // the address of bigPicture with the size, width and height of sourcePicture, and the type gif
  // makes the name "clip.gif". Images, voice and video need some address, while a file makes a
  // record without one. A voice length of 3.9 is cut to 3, and the size "2048" is read as a
  // number.
  const Case cases[] = {
      {"image falls back to the big picture", kImage,
       R"({"sourcePicture":{"url":"","size":9,"width":3,"height":2,"type":"gif"},"bigPicture":{"url":"http://b"}})", true,
       "http://b", "clip.gif", 9, 0, 3, 2},
      {"image with the snapshot only", kImage, R"({"sourcePicture":5,"snapshotPicture":{"url":"http://s"}})", true,
       "http://s", "", 0, 0, 0, 0},
      {"image without any URL", kImage, R"({"sourcePicture":{"url":""},"bigPicture":{},"snapshotPicture":{"url":""}})",
       false},
      {"voice with a fractional duration and a text size", kVoice,
       R"({"sourceUrl":"http://v","dataSize":"2048","duration":3.9})", true, "http://v", "", 2048, 3, 0, 0},
      {"voice without a URL", kVoice, R"({"dataSize":1})", false},
      {"video falls back to the snapshot", kVideo,
       R"({"videoUrl":"","snapshotUrl":"http://s","videoType":"mov","videoSize":5,"duration":2,"snapshotWidth":6,"snapshotHeight":7})",
       true, "http://s", "mov", 5, 2, 6, 7},
      {"file without a URL", kFile, R"({"fileName":"a.pdf"})", true, "", "a.pdf", 0, 0, 0, 0},
      {"file with the other keys", kFile, R"({"url":"http://f","name":"b","size":10})", true, "http://f", "b", 10, 0, 0,
       0},
      {"file size wins over size", kFile, R"({"fileSize":3,"size":10})", true, "", "", 3, 0, 0, 0},
      {"unknown type", 106, R"({"url":"http://f"})", false},
      {"not an object", kFile, R"(["x"])", false},
  };
  for (const auto& c : cases) {
    auto m = received(c.type, c.payload);
    // This has to be a fatal check, because the lines below dereference m. Rows that expect no
    // record leave the loop right after it, so their unset fields are never compared.
    ASSERT_EQ(m.has_value(), c.record) << c.what;
    if (!m) continue;
    EXPECT_EQ(m->mediaURL, c.url) << c.what;
    EXPECT_EQ(m->mediaName, c.name) << c.what;
    EXPECT_EQ(m->mediaSize, c.size) << c.what;
    EXPECT_EQ(m->mediaSeconds, c.seconds) << c.what;
    EXPECT_EQ(m->mediaWidth, c.width) << c.what;
    EXPECT_EQ(m->mediaHeight, c.height) << c.what;
    EXPECT_EQ(m->serviceKind, "") << c.what;
  }

  struct Album {
    const char* payload;
    qint64 index;
    QString caption;
  };
  // The album index follows a stricter rule than the voice length: the text "2" is accepted, but
  // the real 2.0 reads as 0. A caption wins over "text", and a null caption counts as absent, so
  // "text" steps in.
  const Album albums[] = {
      {R"({"sourceUrl":"http://f","albumIndex":2.0})", 0, ""},
      {R"({"sourceUrl":"http://f","albumIndex":"2","text":"t"})", 2, "t"},
      {R"({"sourceUrl":"http://f","albumIndex":2,"caption":"c","text":"t"})", 2, "c"},
      {R"({"sourceUrl":"http://f","caption":null,"text":"t"})", 0, "t"},
  };
  for (const auto& a : albums) {
    auto m = received(kFile, a.payload);
    EXPECT_EQ(m->mediaAlbumIndex, a.index) << a.payload;
    EXPECT_EQ(m->text, a.caption) << a.payload;
  }
}

TEST_F(MessagePayload, SignalRecords) {
  ReceivedFields f;
  f.contentType = kSignal;
  f.sendID = "u7";
  f.recvID = "u1";
  f.senderNickname = "Ann";
  // A signal makes a record even from text that is not JSON. It then counts as typing, with the
  // sender's nickname as text. As the message ID is empty, the record's ID is built from the
  // sender, so repeated signals of one user share it.
  f.payload = "not json";
  TextMessage typing = signalFromPayload(f);
  EXPECT_EQ(typing.id, "typing-u7");
  EXPECT_EQ(typing.serviceKind, "typing");
  EXPECT_EQ(typing.text, "Ann");
  // A presence that is not text is ignored, which leaves a typing signal.
  f.payload = R"({"presence":7})";
  EXPECT_EQ(signalFromPayload(f).serviceKind, "typing");
  f.clientMsgID = "t-1";
  // With a presence text the record changes kind and shows that text in place of the name. The ID
  // that came with the message is now used as it is.
  f.payload = R"({"content":"Ann","presence":"left"})";
  TextMessage presence = signalFromPayload(f);
  EXPECT_EQ(presence.id, "t-1");
  EXPECT_EQ(presence.serviceKind, "presence");
  EXPECT_EQ(presence.text, "left");
}

TEST_F(MessagePayload, GroupNoticeLines) {
  struct Case {
    const char* what;
    qint64 type;
    const char* payload;
    std::optional<QString> line;
  };
  const QString created = "Ann 创建了群组「Team」\n群成员：Ann、Bo";
  // The detail may be an object or JSON text inside a string, and both forms appear here. A blank
  // nickname falls back to the user ID, and a person with neither is left out. If nobody remains
  // to be named, there is no line. A detail that does not parse ends the matter, even with usable
  // keys beside it.
  const Case cases[] = {
      {"invited by nobody known", 1509,
       R"({"detail":"{\"invitedUserList\":[{\"nickname\":\"Ann\"},{\"nickname\":\" \",\"userID\":\"Bo\"},{}]}"})",
       "有人 邀请 Ann、Bo 加入了群组"},
      {"nobody invited", 1509, R"({"detail":{"opUser":{"nickname":"Ann"},"invitedUserList":[]}})", std::nullopt},
      {"entered, by user ID", 1510, R"({"entrantUser":{"nickname":" ","userID":"u5"}})", "u5 加入了群组"},
      {"entered by nobody", 1510, R"({"entrantUser":{}})", std::nullopt},
      {"detail that is not JSON", 1509, R"({"detail":"oops","opUser":{"nickname":"Ann"},"invitedUserList":[{"nickname":"Bo"}]})",
       std::nullopt},
      {"no notice keys", 1510, R"({"other":1})", std::nullopt},
      {"created", 1501,
       R"({"detail":"{\"opUser\":{\"nickname\":\"Ann\"},\"group\":{\"groupName\":\" Team \"},\"memberList\":[{\"nickname\":\"Ann\"},{\"userID\":\"Bo\"}]}"})",
       created},
      {"other type", 1502, R"({"opUser":{"nickname":"Ann"}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(group_notice::groupNoticeText(c.type, c.payload), c.line) << c.what;

  // A notice record is never read, whatever the input says.
  auto m = received(1510, R"({"entrantUser":{"nickname":"Bo"}})", true, 9);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->serviceKind, "invite");
  EXPECT_FALSE(m->isRead);
  EXPECT_EQ(m->seq, 9);
  // The envelope names Ann as the sender, but a notice carries no sender name.
  EXPECT_EQ(m->senderName, "");
  // An operator without a name still makes a record here, whereas an invitation with nobody
  // invited makes none.
  EXPECT_EQ(received(1501, R"({"opUser":{}})")->serviceKind, "created");
  EXPECT_FALSE(received(1509, R"({"invitedUserList":[]})"));

  // Fillers are translated when the line is made; the template is not.
  l10n::qvApplyLang(l10n::QvLang::en);
  // The new language stays in force to the end of the test, so the checks above, which expect
  // Chinese fillers, have to run before the switch.
  EXPECT_EQ(group_notice::groupNoticeText(1509, R"({"invitedUserList":[{"nickname":"Ann"}]})"),
            L("有人") + " 邀请 Ann 加入了群组");
  EXPECT_EQ(group_notice::groupCreatedLine("", "", {}), L("有人") + " 创建了" + L("群组"));
}

TEST_F(MessagePayload, GroupCreatedLineAndHint) {
  using group_notice::groupCreatedLine;
  // Names are trimmed, blanks dropped and repeats removed, so four entries become Ann and Bo. A
  // blank group name leaves out the brackets as well.
  EXPECT_EQ(groupCreatedLine("Ann", " ", {"Ann", " ", "Bo", " Bo "}), "Ann 创建了群组\n群成员：Ann、Bo");
  // When the creator is the only member, the line of members is left out.
  EXPECT_EQ(groupCreatedLine(" Ann ", "T", {"Ann"}), "Ann 创建了群组「T」");
  // The first bracketed name is taken, and trimmed. A blank one gives no hint.
  EXPECT_EQ(group_notice::groupNameHint("x 群组「 Team 」 y 群组「B」"), "Team");
  EXPECT_EQ(group_notice::groupNameHint("群组「」"), std::nullopt);
  EXPECT_EQ(group_notice::groupNameHint("群组「 」"), std::nullopt);
}

TEST_F(MessagePayload, GroupNoticeCards) {
  using namespace group_notice;
  EXPECT_EQ(groupNoticeCard("", {}), R"({"type":"groupNotice"})");
  // The picture's fields are given as height, address, width, so 480 comes first here but ends up
  // as "h".
  const QString card = groupNoticeCard("[2 张图片，点开群公告查看]", {{480, "https://i/1", 640}});
  EXPECT_EQ(card, R"({"type":"groupNotice","images":[{"url":"https://i/1","w":640,"h":480}],"hint":"[2 张图片，点开群公告查看]"})");

  const TextMessage notice = withCard("@所有人\nBring snacks\n[2 张图片，点开群公告查看]", card);
  // The last line goes because it equals the hint stored in the card. The body also loses the
  // leading mention of everyone, which the shown text keeps.
  EXPECT_EQ(groupNoticeShownText(notice), "@所有人\nBring snacks");
  EXPECT_EQ(groupNoticeBody(notice), "Bring snacks");
  EXPECT_EQ(groupNoticePictures(notice), (QList<Picture>{{480, "https://i/1", 640}}));

  const QString mixed = R"({"type":"groupNotice","images":[{"url":"ftp://x","w":1,"h":1},{"url":"https://y","w":"640","h":480},"z"]})";
  // The ftp address and the bare "z" are skipped without giving up the rest, and the width "640"
  // is read as a number.
  EXPECT_EQ(groupNoticePictures(withCard("@所有人", mixed)), (QList<Picture>{{480, "https://y", 640}}));
  // With the mention removed nothing is left, so a placeholder stands for the picture. The next
  // case has no picture either, and there the mention itself is kept so that the body is not
  // empty.
  EXPECT_EQ(groupNoticeBody(withCard("@所有人", mixed)), L("[图片]"));
  EXPECT_EQ(groupNoticeBody(withCard("@所有人\n  ", R"({"type":"groupNotice"})")), "@所有人");
  EXPECT_EQ(groupNoticeBody(withCard(" plain ", R"({"type":"groupNotice"})")), "plain");

  struct NotACard {
    const char* what;
    TextMessage message;
  };
  TextMessage mediaMessage = withCard("@所有人\nx", card);
  mediaMessage.mediaKind = "image";
  TextMessage serviceMessage = withCard("@所有人\nx", card);
  serviceMessage.serviceKind = "notice";
  // The first two messages carry a valid card, so it must be their own media or service kind that
  // rules them out. The third has the word groupNotice in another field, which a plain text search
  // would take for the type.
  const NotACard others[] = {
      {"media", mediaMessage},
      {"service", serviceMessage},
      {"another card", withCard("x", R"({"type":"sticker","note":"groupNotice"})")},
      {"broken card", withCard("x", R"({"type":"groupNotice")")},
      {"no card", withCard("x", "")},
  };
  for (const auto& o : others) {
    EXPECT_EQ(groupNoticeBody(o.message), std::nullopt) << o.what;
    EXPECT_TRUE(groupNoticePictures(o.message).isEmpty()) << o.what;
    // For a message that is no notice the text comes back unchanged, so a caller may use this
    // function without checking the kind first.
    EXPECT_EQ(groupNoticeShownText(o.message), o.message.text) << o.what;
  }
}

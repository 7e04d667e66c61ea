/*
 * Turns outgoing messages into protocol-buffer bytes and picks the needed fields out of pushed
 * ones. The encoders have message_payload build the content, write the common head around it, then
 * append push details or options; each nested message is built in a writer of its own first, since
 * its length must stand before it. The decoders share forEachRecord(), which hands every record to
 * a callback as a slice of the payload, and what they keep is turned into values of its own there.
 * A FormatError passes through them all, so a malformed payload gives no partial list.
 */
#include "core/proto_min.h"

#include <cstring>
#include <optional>

#include <QStringDecoder>
#include <QStringEncoder>
#include <utility>

#include "core/json_out.h"
#include "core/message_payload.h"
#include "kit/l10n.h"

using json_read::field;
using json_read::Json;
using l10n::L;

namespace proto_min {

// message_ is declared before what_ and so is set first; what_ has to be made from the member, as
// the parameter has been moved from by then.
FormatError::FormatError(QString message) : message_(std::move(message)), what_(message_.toStdString()) {}

// ---- writer ----

void ProtoWriter::varint(std::uint64_t value) {
  // Seven bits go into each byte, the lowest first, and 0x80 marks that more follow: 300 becomes
  // AC 02.
  while (value > 127) {
    buffer_.append(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  buffer_.append(static_cast<char>(value));
}

void ProtoWriter::key(int field, int wireType) {
  // The low three bits hold the wire type and the rest the field number: field 20 with type 2
  // gives 162, written as A2 01.
  varint((static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint64_t>(wireType));
}

namespace {

// Must count exactly the bytes varint() would write: one up to 127, two up to 16383, and so on.
// writeString() places its text by this number.
int varintSize(std::uint64_t value) {
  int size = 1;
  while (value > 127) {
    value >>= 7;
    ++size;
  }
  return size;
}

}  // namespace

// Encodes the text straight into the buffer behind room for its longest
// possible length, then closes the gap once the length is known.
void ProtoWriter::writeString(int field, const QString& text) {
  if (text.isEmpty()) return;
  key(field, 2);
  QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
  // An upper bound, not the final length. Fifty Latin letters reserve at least 150 bytes and so a
  // two-byte prefix, yet they encode to 50 bytes, whose prefix is one byte; the text then has to
  // move down by one.
  const qsizetype room = encoder.requiredSpace(text.size());
  const int roomPrefix = varintSize(static_cast<std::uint64_t>(room));
  const qsizetype start = buffer_.size();
  buffer_.resize(start + roomPrefix + room);
  char* const body = buffer_.data() + start + roomPrefix;
  const qsizetype length = encoder.appendToBuffer(body, text) - body;
  const int prefix = varintSize(static_cast<std::uint64_t>(length));
  // The old and new places overlap, hence memmove and not memcpy.
  if (prefix < roomPrefix) std::memmove(body - (roomPrefix - prefix), body, static_cast<std::size_t>(length));
  char* out = buffer_.data() + start;
  auto value = static_cast<std::uint64_t>(length);
  // The loop of varint() again, but writing in place: varint() appends, and the prefix belongs in
  // front of text that is already there.
  while (value > 127) {
    *out++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *out = static_cast<char>(value);
  // Cuts off the reserved bytes that the text did not use, so that the next field follows
  // directly.
  buffer_.resize(start + prefix + length);
}

void ProtoWriter::writeUtf8(int field, std::string_view text) {
  writeBytes(field, QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

// The length is written ahead of the bytes, so a nested message must be complete before it comes
// here. An empty one leaves no trace, not even its key.
void ProtoWriter::writeBytes(int field, QByteArrayView bytes) {
  if (bytes.isEmpty()) return;
  key(field, 2);
  varint(static_cast<std::uint64_t>(bytes.size()));
  buffer_.append(bytes);
}

void ProtoWriter::writeInt(int field, qint64 value) {
  if (value == 0) return;
  key(field, 0);
  varint(static_cast<std::uint64_t>(value));
}

void ProtoWriter::writeBool(int field, bool value) {
  key(field, 0);
  varint(value ? 1 : 0);
}

// ---- reader ----

std::uint64_t ProtoReader::readVarint() {
  std::uint64_t value = 0;
  for (int index = 0;; ++index) {
    // Also catches a position that a fixed-width skip moved past the end.
    if (position_ >= data_.size()) throw FormatError(L(QStringLiteral("varint 被截断")));
    // Ten bytes carry 64 bits, so index stays within 0 to 9 and the shift below within 63; a
    // larger shift would be undefined.
    if (index == 10) throw FormatError(L(QStringLiteral("varint 过长")));
    const std::uint8_t byte = data_[position_++];
    // Bits beyond 64 wrap away, as 64-bit arithmetic does.
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
    if (byte < 0x80) return value;
  }
}

ProtoReader::Bytes ProtoReader::readLengthDelimited() {
  const std::uint64_t length = readVarint();
  // The length is compared with the bytes left and not added to position_, where a huge value
  // could wrap round and pass. With 3 bytes left, a length of 5 throws and a length of 3 is taken.
  if (position_ > data_.size() || length > data_.size() - position_) {
    throw FormatError(L(QStringLiteral("字段被截断")));
  }
  Bytes out = data_.subspan(position_, static_cast<std::size_t>(length));
  position_ += static_cast<std::size_t>(length);
  return out;
}

// Passes over one value whose key has just been read. Unknown fields go this way, so a record may
// carry more than this client knows. Any wire type other than these four throws, as there is no
// telling here where its value would end.
void ProtoReader::skip(int wireType) {
  switch (wireType) {
    case 0:
      readVarint();
      return;
    case 1:
      position_ += 8;
      return;
    case 2:
      readLengthDelimited();
      return;
    case 5:
      position_ += 4;
      return;
    default:
      throw FormatError(L(QStringLiteral("不支持的 protobuf 类型 %s"), wireType));
  }
}

namespace {

constexpr int kWireVarint = 0;
constexpr int kWireLength = 2;

// ---- encoders ----

// Trimmed, one line, at most 80 UTF-16 units and an ellipsis. A cut never
// splits a surrogate pair: half a character would reach the receiver as a
// replacement sign.
QString pushDesc(const QString& text) {
  QString line = text.trimmed();
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  constexpr qsizetype kMax = 80;
  if (line.size() <= kMax) return line;
  qsizetype cut = kMax;
  // With a high surrogate at index 79 and its low half at 80, the cut moves to 79 and the whole
  // character is dropped. Index 80 exists, since shorter lines returned above.
  if (line.at(cut - 1).isHighSurrogate() && line.at(cut).isLowSurrogate()) --cut;
  return line.left(cut) + QChar(0x2026);
}

// The smaller ID goes first, so both sides of a direct chat arrive at the same name: "u9" writing
// to "u2" and "u2" writing to "u9" both give "si_u2_u9". The comparison is by text, which puts
// "u10" before "u9".
QString conversationID(const QString& groupID, const QString& sendID, const QString& recvID) {
  if (!groupID.isEmpty()) return QStringLiteral("sg_") + groupID;
  const bool inOrder = !(recvID < sendID);
  return QStringLiteral("si_") + (inOrder ? sendID : recvID) + QLatin1Char('_') + (inOrder ? recvID : sendID);
}

// The thread key the receiver keeps this chat under.
QString threadKey(const QString& groupID, const QString& sendID, const QString& recvID) {
  if (!groupID.isEmpty()) return QStringLiteral("g:") + groupID;
  // The receiver knows a direct chat by the other side, which is the sender of this record; hence
  // sendID and not recvID.
  return recvID.isEmpty() ? QString() : QStringLiteral("u:") + sendID;
}

// Holds references only, so the strings of the message record must outlive it. Three of its IDs
// share one type: a wrong order in the braces compiles without a word.
struct PushTarget {
  const QString& nickname;
  const QString& groupID;
  const QString& sendID;
  const QString& recvID;
  const QString& faceURL;
};

void writeOfflinePush(ProtoWriter& w, const PushTarget& t, const QString& description) {
  ProtoWriter info;
  const QString title = t.nickname.trimmed();
  // writeString() leaves out empty texts, so the fallbacks here and below are what keeps the title
  // and the description present in every push.
  info.writeString(1, title.isEmpty() ? QStringLiteral("Pavlor") : title);
  const QString desc = description.trimmed();
  info.writeString(2, desc.isEmpty() ? L(QStringLiteral("发来一条消息")) : desc);
  JsonOut ext;
  ext.open();
  ext.text("thread", threadKey(t.groupID, t.sendID, t.recvID));
  ext.text("conversationID", conversationID(t.groupID, t.sendID, t.recvID));
  if (!t.faceURL.isEmpty()) {
    ext.text("faceURL", t.faceURL);
    ext.text("largeIcon", t.faceURL);
    ext.text("image", t.faceURL);
  }
  ext.close();
  info.writeUtf8(3, ext.take());
  info.writeString(4, QStringLiteral("default"));
  info.writeBool(5, true);
  w.writeBytes(20, info.toBytes());
}

// One entry of a name-to-flag map: each call appends another field 19 with the name in 1 and the
// flag in 2. writeBool() also writes false, so a switched-off option is stated and not merely
// absent.
void writeOption(ProtoWriter& w, const char* name, bool value) {
  ProtoWriter entry;
  entry.writeUtf8(1, name);
  entry.writeBool(2, value);
  w.writeBytes(19, entry.toBytes());
}

// Borrows everything, the content included: the payload string must live until writeHead()
// returns. The members are filled by position, so the order of the IDs matters.
struct Head {
  const QString& sendID;
  const QString& recvID;
  const QString& groupID;
  const QString& clientMsgID;
  const QString& senderNickname;
  int sessionType;
  qint64 contentType;
  std::string_view content;
  qint64 sendTime;
};

// Fields 1 to 16, shared by every record this client sends.
void writeHead(ProtoWriter& w, const Head& h) {
  w.writeString(1, h.sendID);
  w.writeString(2, h.recvID);
  w.writeString(3, h.groupID);
  w.writeString(4, h.clientMsgID);
  w.writeInt(6, 5);  // sender platform
  w.writeString(7, h.senderNickname);
  w.writeInt(9, h.sessionType);
  w.writeInt(10, 100);
  w.writeInt(11, h.contentType);
  w.writeUtf8(12, h.content);
  // Both fields carry the same time; readRecord() takes it back from 15.
  w.writeInt(15, h.sendTime);
  w.writeInt(16, h.sendTime);
}

// ---- decoders ----

using Bytes = ProtoReader::Bytes;

// Makes a copy, so the text may outlive the payload. Bytes that are not valid UTF-8 become
// replacement signs instead of raising an error.
QString utf8Text(Bytes bytes) {
  return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Calls `onRecord` with every message record of a pushed payload: the two
// maps of the container, each entry's last value, each list's records.
template <typename OnRecord>
void forEachRecord(QByteArrayView payload, OnRecord&& onRecord) {
  ProtoReader top(payload);
  while (!top.atEnd()) {
    const std::uint64_t key = top.readVarint();
    const std::uint64_t field = key >> 3;
    const int wire = static_cast<int>(key & 7);
    // The wire type is tested along with the number: a field 1 that is no length-delimited value
    // is passed over, not read as a map entry.
    if ((field != 1 && field != 2) || wire != kWireLength) {
      top.skip(wire);
      continue;
    }
    ProtoReader entry(top.readLengthDelimited());
    std::optional<Bytes> list;
    while (!entry.atEnd()) {
      const std::uint64_t k = entry.readVarint();
      if ((k >> 3) == 2 && (k & 7) == kWireLength) {
        // Only remembered here and walked after the entry ends, because a later value replaces an
        // earlier one.
        list = entry.readLengthDelimited();
      } else {
        entry.skip(static_cast<int>(k & 7));
      }
    }
    if (!list) continue;
    ProtoReader records(*list);
    while (!records.atEnd()) {
      const std::uint64_t k = records.readVarint();
      if ((k >> 3) == 1 && (k & 7) == kWireLength) {
        onRecord(records.readLengthDelimited());
      } else {
        records.skip(static_cast<int>(k & 7));
      }
    }
  }
}

// The fields read back from a record, as slices until they are needed.
struct WireRecord {
  // Slices of the pushed payload, valid only as long as it is. A field the record lacks stays
  // empty.
  Bytes sendID, recvID, groupID, clientMsgID, senderNickname, content;
  qint64 contentType = 0;
  qint64 sendTime = 0;
};

WireRecord readRecord(Bytes bytes) {
  WireRecord r;
  ProtoReader reader(bytes);
  while (!reader.atEnd()) {
    const std::uint64_t key = reader.readVarint();
    const std::uint64_t field = key >> 3;
    const int wire = static_cast<int>(key & 7);
    // The wire type decides first, so a known number with an unexpected type is ignored rather
    // than misread. Should a field come twice, the last one counts.
    if (wire == kWireLength) {
      const Bytes value = reader.readLengthDelimited();
      switch (field) {
        case 1: r.sendID = value; break;
        case 2: r.recvID = value; break;
        case 3: r.groupID = value; break;
        case 4: r.clientMsgID = value; break;
        case 7: r.senderNickname = value; break;
        case 12: r.content = value; break;
        default: break;
      }
    } else if (wire == kWireVarint) {
      // Read before the number is looked at, since the reader must get past the value in any case.
      const auto value = static_cast<qint64>(reader.readVarint());
      if (field == 11) r.contentType = value;
      if (field == 15) r.sendTime = value;
    } else {
      reader.skip(wire);
    }
  }
  return r;
}

// `wellFormed` tells whether the content needed no replacement signs.
message_payload::ReceivedFields receivedFields(const WireRecord& r, bool* wellFormed = nullptr) {
  message_payload::ReceivedFields f;
  f.clientMsgID = utf8Text(r.clientMsgID);
  f.contentType = r.contentType;
  f.groupID = utf8Text(r.groupID);
  if (wellFormed) {
    // decode() does its work only when its result becomes a QString, so hasError() has to be asked
    // after the assignment.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    f.payload = decoder.decode(QByteArrayView(reinterpret_cast<const char*>(r.content.data()),
                                              static_cast<qsizetype>(r.content.size())));
    *wellFormed = !decoder.hasError();
  } else {
    f.payload = utf8Text(r.content);
  }
  f.recvID = utf8Text(r.recvID);
  f.sendID = utf8Text(r.sendID);
  f.sendTime = r.sendTime;
  f.senderNickname = utf8Text(r.senderNickname);
  return f;
}

// The real server pushes a revoke as a notification under a fresh ID of
// its own and names the revoked message in the tip inside "detail".
QString revokedIDInTip(Bytes content) {
  if (content.empty()) return {};
  const Json root = message_payload::parseContent(utf8Text(content));
  const Json& detail = field(root, "detail");
  // The tip comes either as JSON text inside "detail" or as an object standing there directly;
  // only the text needs a second parse.
  const Json tip =
      detail.is_string() ? message_payload::parseContent(std::string_view(detail.get_ref<const std::string&>())) : detail;
  return json_read::textForm(field(tip, "clientMsgID"));
}

// Both ends of each range belong to it: 1399 is a notice type, 1400 is not.
bool isNoticeType(qint64 type) {
  return (type >= 1200 && type <= 1399) || (type >= 1500 && type <= 1599) || (type >= 1700 && type <= 1799) ||
         (type >= 2200 && type <= 2299);
}

}  // namespace

QByteArray encodeTextMessage(const TextRecord& r) {
  message_payload::TextContent content;
  content.text = r.text;
  content.presence = r.presence;
  content.quoteText = r.quoteText;
  content.quoteName = r.quoteName;
  content.quoteMsgID = r.quoteMsgID;
  content.mentions = r.mentions;
  content.serviceKind = r.serviceKind;
  content.card = r.card;
  content.forwardId = r.forwardId;
  // Kept in a local, because the head takes only a view of it.
  const std::string payload = message_payload::textPayload(content);

  ProtoWriter w;
  writeHead(w, {r.sendID, r.recvID, r.groupID, r.clientMsgID, r.senderNickname, r.sessionType, r.contentType,
                payload, r.sendTime});
  const PushTarget target{r.senderNickname, r.groupID, r.sendID, r.recvID, r.faceURL};

  // Tested before the service kind, so an online-only record never gets push details or mentions,
  // not even one of kind "call".
  if (r.onlineOnly) {
    // Typing and presence: nothing stored, counted, pushed or synced.
    for (const char* name : {"history", "persistent", "unreadCount", "offlinePush", "conversationUpdate",
                             "senderSync", "senderConversationUpdate"}) {
      writeOption(w, name, false);
    }
    return w.toBytes();
  }

  if (r.serviceKind == u"call") {
    // Only an invitation rings the peer's device; the other call signals
    // must not raise offline pushes.
    const Json signal = message_payload::parseContent(r.text);
    const Json& action = field(signal, "action");
    // Text that is no JSON object, or has no "action" string, counts as another signal and gets no
    // push. The type is checked before get_ref(), which raises on a mismatch.
    if (signal.is_object() && action.is_string() && action.get_ref<const std::string&>() == "invite") {
      const Json& kind = field(signal, "kind");
      // Any other kind, a missing one included, is announced as a voice call.
      const bool video = kind.is_string() && kind.get_ref<const std::string&>() == "video";
      writeOfflinePush(w, target, video ? L(QStringLiteral("邀请你视频通话")) : L(QStringLiteral("邀请你语音通话")));
    } else {
      writeOption(w, "offlinePush", false);
    }
    return w.toBytes();
  }

  writeOfflinePush(w, target, pushDesc(r.text));
  // Field 21 repeats, once for each mentioned user. Online-only records and calls have returned
  // above and carry none.
  for (const QString& userID : r.mentions.keys()) w.writeString(21, userID);
  return w.toBytes();
}

QByteArray encodeMediaMessage(const MediaRecord& r) {
  message_payload::MediaContent content;
  content.kind = r.kind;
  content.clientMsgID = r.clientMsgID;
  content.url = r.url;
  content.name = r.name;
  content.size = r.size;
  content.seconds = r.seconds;
  content.width = r.width;
  content.height = r.height;
  content.caption = r.caption;
  content.quoteName = r.quoteName;
  content.quoteText = r.quoteText;
  content.quoteMsgID = r.quoteMsgID;
  content.albumID = r.albumID;
  content.albumIndex = r.albumIndex;
  content.albumCount = r.albumCount;
  content.forwardId = r.forwardId;
  const std::string payload = message_payload::mediaPayload(content);
  // Derived from the kind, since a media record has no content type of its own; it also picks the
  // description below.
  const qint64 contentType = message_payload::mediaContentType(r.kind);

  ProtoWriter w;
  writeHead(w, {r.sendID, r.recvID, r.groupID, r.clientMsgID, r.senderNickname, r.sessionType, contentType, payload,
                r.sendTime});
  QString description;
  // A caption goes before the word for the kind, but one of mere spaces does not count. "File"
  // stands for every type not named here.
  if (!r.caption.trimmed().isEmpty()) {
    description = pushDesc(r.caption);
  } else if (contentType == message_payload::kImage) {
    description = L(QStringLiteral("图片"));
  } else if (contentType == message_payload::kVoice) {
    description = L(QStringLiteral("语音"));
  } else if (contentType == message_payload::kVideo) {
    description = L(QStringLiteral("视频"));
  } else {
    description = L(QStringLiteral("文件"));
  }
  writeOfflinePush(w, {r.senderNickname, r.groupID, r.sendID, r.recvID, r.faceURL}, description);
  return w.toBytes();
}

QList<TextMessage> decodePushedText(QByteArrayView payload) {
  QList<TextMessage> out;
  forEachRecord(payload, [&out](Bytes bytes) {
    const WireRecord r = readRecord(bytes);
    // A revoke is never a message of its own.
    if (r.contentType == message_payload::kRevoke) return;
    // Must come before the test for empty content, as a signal counts without any; it needs only a
    // sender.
    if (r.contentType == message_payload::kSignal) {
      if (!r.sendID.empty()) out.append(message_payload::signalFromPayload(receivedFields(r)));
      return;
    }
    if (r.content.empty()) return;
    bool wellFormed = false;
    const message_payload::ReceivedFields fields = receivedFields(r, &wellFormed);
    std::optional<std::string_view> raw;
    // The raw bytes go along only when they decoded without loss, so they and the decoded text
    // always say the same.
    if (wellFormed) raw = std::string_view(reinterpret_cast<const char*>(r.content.data()), r.content.size());
    if (auto m = message_payload::messageFromPayload(fields, raw)) out.append(std::move(*m));
  });
  return out;
}

QStringList decodeRevokedClientMsgIDs(QByteArrayView payload) {
  QStringList out;
  forEachRecord(payload, [&out](Bytes bytes) {
    const WireRecord r = readRecord(bytes);
    if (r.contentType != message_payload::kRevoke) return;
    QString id = revokedIDInTip(r.content);
    // A tip without a usable ID falls back to the record's own; when that is empty too, the record
    // adds nothing.
    if (id.isEmpty()) id = utf8Text(r.clientMsgID);
    if (!id.isEmpty()) out.append(std::move(id));
  });
  return out;
}

QList<qint64> decodePushedNotices(QByteArrayView payload) {
  QList<qint64> out;
  forEachRecord(payload, [&out](Bytes bytes) {
    // Needs one field only, so it goes without readRecord() and stops at the first content type it
    // meets.
    ProtoReader reader(bytes);
    while (!reader.atEnd()) {
      const std::uint64_t key = reader.readVarint();
      const int wire = static_cast<int>(key & 7);
      if ((key >> 3) == 11 && wire == kWireVarint) {
        const auto type = static_cast<qint64>(reader.readVarint());
        if (isNoticeType(type)) out.append(type);
        // Ends this record only; forEachRecord() goes on with the next.
        return;
      }
      reader.skip(wire);
    }
  });
  return out;
}

}  // namespace proto_min

/*
 * Writes message content as JSON and turns received records back into TextMessage values. Outgoing
 * content is written key by key, and optional keys are left out when empty. On the way in, group
 * notices are taken first, then text, then media, which passes through a MediaDescription before
 * it fills the message; signals have their own entry. Each path that yields a message ends in
 * message_reading::classify, which has to come after the id, service kind and text are set, since
 * the reading is made from those.
 */
#include "core/message_payload.h"

#include "core/group_notice.h"
#include "core/json_out.h"
#include "core/message_reading.h"

using json_read::field;
using json_read::Json;
using json_read::textForm;

namespace message_payload {
namespace {

constexpr int kMaxContentDepth = 64;

// A value counts as absent when missing or null.
bool present(const Json& value) { return !value.is_null() && !value.is_discarded(); }

// The part of a media name after its last "."; the kind when there is none.
QString extensionOf(const QString& name, const QString& fallback) {
  // "a.tar.gz" gives "gz", and a name ending in a dot gives an empty extension rather than the
  // fallback.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? fallback : name.mid(dot + 1);
}

void putIfNotEmpty(JsonOut& o, std::string_view key, const QString& value) {
  if (!value.isEmpty()) o.text(key, value);
}

// Only a card that is a JSON object travels, nested as that object.
std::optional<Json> cardValue(const QString& card) {
  if (card.isEmpty()) return std::nullopt;
  Json value = parseContent(card);
  if (!value.is_object()) return std::nullopt;
  return value;
}

void picture(JsonOut& o, const MediaContent& c, const QString& type) {
  o.open();
  o.text("uuid", c.clientMsgID);
  o.text("type", type);
  o.number("size", c.size);
  o.number("width", c.width);
  o.number("height", c.height);
  o.text("url", c.url);
  o.close();
}

// What mediaFrom gathers before it is moved into the message; fields a type has no key for keep
// their zero or empty defaults.
struct MediaDescription {
  QString kind;
  QString url;
  QString name;
  qint64 size = 0;
  qint64 seconds = 0;
  qint64 width = 0;
  qint64 height = 0;
  QString caption;
};

// The second key is read also when the first is there but holds an empty text.
QString firstNonEmpty(const Json& o, const char* key, const char* fallbackKey) {
  QString value = textForm(field(o, key));
  return value.isEmpty() ? textForm(field(o, fallbackKey)) : value;
}

std::optional<MediaDescription> mediaFrom(qint64 contentType, const Json& o) {
  using json_read::intOrTruncated;
  MediaDescription d;
  // A "caption" that is there wins even when empty: with caption "" and text "a" the result is "".
  // Only a missing or null one falls back to "text".
  if (present(field(o, "caption"))) {
    d.caption = textForm(field(o, "caption"));
  } else {
    d.caption = textForm(field(o, "text"));
  }
  switch (contentType) {
    case kImage: {
      // Size and dimensions come from sourcePicture alone, even when the URL has to be taken from
      // one of the other two pictures.
      const Json& source = field(o, "sourcePicture");
      d.url = textForm(field(source, "url"));
      if (d.url.isEmpty()) d.url = textForm(field(field(o, "bigPicture"), "url"));
      if (d.url.isEmpty()) d.url = textForm(field(field(o, "snapshotPicture"), "url"));
      d.size = intOrTruncated(field(source, "size"));
      d.width = intOrTruncated(field(source, "width"));
      d.height = intOrTruncated(field(source, "height"));
      const Json& type = field(source, "type");
      // get_ref raises on a value of another type, so is_string has to come first. An image
      // payload carries no file name; this one stands in so that extensionOf would find "gif"
      // again.
      if (type.is_string() && type.get_ref<const std::string&>() == "gif") d.name = QStringLiteral("clip.gif");
      d.kind = QStringLiteral("image");
      return d;
    }
    case kVoice:
      d.url = textForm(field(o, "sourceUrl"));
      d.size = intOrTruncated(field(o, "dataSize"));
      d.seconds = intOrTruncated(field(o, "duration"));
      d.kind = QStringLiteral("voice");
      return d;
    case kVideo:
      d.url = firstNonEmpty(o, "videoUrl", "snapshotUrl");
      // The name is only the type here: a video sent as "a.mov" is written with videoType "mov"
      // and reads back named "mov".
      d.name = textForm(field(o, "videoType"));
      d.size = intOrTruncated(field(o, "videoSize"));
      d.seconds = intOrTruncated(field(o, "duration"));
      d.width = intOrTruncated(field(o, "snapshotWidth"));
      d.height = intOrTruncated(field(o, "snapshotHeight"));
      d.kind = QStringLiteral("video");
      return d;
    case kFile:
      d.url = firstNonEmpty(o, "sourceUrl", "url");
      d.name = firstNonEmpty(o, "fileName", "name");
      // Presence decides, not the value: a fileSize of 0 stays 0 and "size" is not looked at.
      d.size = intOrTruncated(present(field(o, "fileSize")) ? field(o, "fileSize") : field(o, "size"));
      d.kind = QStringLiteral("file");
      return d;
    default:
      return std::nullopt;
  }
}

// Fills only what every kind of record shares. The sequence, read flag and sender name are left to
// the caller, as notices and signals do not take all of them.
TextMessage baseRecord(const ReceivedFields& f) {
  TextMessage m;
  m.id = f.clientMsgID;
  m.sendID = f.sendID;
  m.recvID = f.recvID;
  m.groupID = f.groupID;
  m.sendTime = f.sendTime;
  return m;
}

}  // namespace

Json parseContent(std::string_view utf8) {
  // The depth is checked on the raw bytes, before a tree is built. The discarded value fails
  // is_object, so callers handle it like any content that is not an object.
  if (json_read::nestsTooDeep(utf8, kMaxContentDepth)) return Json(Json::value_t::discarded);
  return json_read::parse(utf8);
}

// The temporary std::string lives until the full expression ends, which covers the parse; the view
// must not be kept beyond it.
Json parseContent(const QString& text) { return parseContent(std::string_view(text.toStdString())); }

// "created", "invite", "typing" and "presence" are missing on purpose of the reading side: they
// are set from the content type below, so a text payload naming one of them gets no service kind.
bool isKnownService(const QString& kind) {
  static const QStringList known = {
      QStringLiteral("create"), QStringLiteral("notice"), QStringLiteral("wipe"),
      QStringLiteral("react"),  QStringLiteral("edit"),   QStringLiteral("pin"),
      QStringLiteral("hide"),   QStringLiteral("ttl"),    QStringLiteral("call"),
      QStringLiteral("group_invite"), QStringLiteral("group_join"),
  };
  return known.contains(kind);
}

std::string textPayload(const TextContent& c) {
  JsonOut o;
  o.open();
  // Written even when empty, since the reader takes the payload as structured only if "content" is
  // a string.
  o.text("content", c.text);
  putIfNotEmpty(o, "presence", c.presence);
  putIfNotEmpty(o, "quoteText", c.quoteText);
  putIfNotEmpty(o, "quoteName", c.quoteName);
  putIfNotEmpty(o, "quoteMsgID", c.quoteMsgID);
  if (!c.mentions.isEmpty()) {
    o.key("mentions");
    o.open();
    for (const auto& [userID, name] : c.mentions) {
      o.keyText(userID);
      o.string(name);
    }
    o.close();
  }
  // An unknown kind is left out, and the message then travels as ordinary text.
  if (isKnownService(c.serviceKind)) o.text("service", c.serviceKind);
  // raw puts the text in unescaped, so the card is parsed and dumped first to make sure it is one
  // complete object.
  if (auto card = cardValue(c.card)) o.raw("card", json_read::dump(*card));
  putIfNotEmpty(o, "fwd", c.forwardId);
  o.close();
  return o.take();
}

qint64 mediaContentType(const QString& kind) {
  if (kind == u"image") return kImage;
  if (kind == u"voice") return kVoice;
  if (kind == u"video") return kVideo;
  return kFile;
}

std::string mediaPayload(const MediaContent& c) {
  const QString caption = c.caption.trimmed();
  JsonOut o;
  o.open();
  switch (mediaContentType(c.kind)) {
    case kImage: {
      const QString type = extensionOf(c.name, c.kind);
      o.text("sourcePath", {});
      // MediaContent has one URL and one size, so all three pictures describe the same upload.
      for (const char* key : {"sourcePicture", "bigPicture", "snapshotPicture"}) {
        o.key(key);
        picture(o, c, type);
      }
      putIfNotEmpty(o, "caption", caption);
      break;
    }
    // Voice has no caption key; a caption given for it is not sent.
    case kVoice:
      o.text("uuid", c.clientMsgID);
      o.text("soundPath", {});
      o.text("sourceUrl", c.url);
      o.number("dataSize", c.size);
      o.number("duration", c.seconds);
      break;
    case kVideo:
      o.text("videoPath", {});
      o.text("videoUUID", c.clientMsgID);
      o.text("videoUrl", c.url);
      o.text("videoType", extensionOf(c.name, QStringLiteral("mp4")));
      o.number("videoSize", c.size);
      o.number("duration", c.seconds);
      o.text("snapshotPath", {});
      o.text("snapshotUUID", {});
      o.number("snapshotSize", 0);
      o.text("snapshotUrl", {});
      // No snapshot picture is sent, yet its width and height carry the video's own, because
      // mediaFrom reads the video's dimensions from these keys.
      o.number("snapshotWidth", c.width);
      o.number("snapshotHeight", c.height);
      putIfNotEmpty(o, "caption", caption);
      break;
    default:
      o.text("filePath", {});
      o.text("uuid", c.clientMsgID);
      o.text("sourceUrl", c.url);
      o.text("fileName", c.name);
      o.number("fileSize", c.size);
      // The caption goes under both keys; mediaFrom takes "caption" and needs "text" only when
      // that is absent.
      putIfNotEmpty(o, "caption", caption);
      putIfNotEmpty(o, "text", caption);
      break;
  }
  putIfNotEmpty(o, "quoteName", c.quoteName);
  putIfNotEmpty(o, "quoteText", c.quoteText);
  putIfNotEmpty(o, "quoteMsgID", c.quoteMsgID);
  // The three album keys travel together or not at all; an index without an albumID is dropped.
  if (!c.albumID.isEmpty()) {
    o.text("albumId", c.albumID);
    o.number("albumIndex", c.albumIndex);
    o.number("albumCount", c.albumCount);
  }
  putIfNotEmpty(o, "fwd", c.forwardId);
  o.close();
  return o.take();
}

std::optional<TextMessage> messageFromPayload(const ReceivedFields& f) { return messageFromPayload(f, {}); }

std::optional<TextMessage> messageFromPayload(const ReceivedFields& f, std::optional<std::string_view> payloadUtf8) {
  // Notices are settled before any parsing here, as groupNoticeText works from f.payload itself
  // and payloadUtf8 is not used for them.
  if (f.contentType == group_notice::kGroupCreated || f.contentType == group_notice::kMembersInvited ||
      f.contentType == group_notice::kMemberEntered) {
    std::optional<QString> line = group_notice::groupNoticeText(f.contentType, f.payload);
    if (!line || line->isEmpty()) return std::nullopt;
    TextMessage m = baseRecord(f);
    m.text = std::move(*line);
    m.seq = f.seq;
    // Members invited and a member entering both become "invite".
    m.serviceKind = f.contentType == group_notice::kGroupCreated ? QStringLiteral("created") : QStringLiteral("invite");
    message_reading::classify(m);
    return m;
  }

  // The references taken by field below point into this tree, so it has to stay alive until the
  // message is filled.
  const Json root = payloadUtf8 ? parseContent(*payloadUtf8) : parseContent(f.payload);
  const bool isObject = root.is_object();

  if (f.contentType == kText) {
    TextMessage m = baseRecord(f);
    const Json& content = field(root, "content");
    if (isObject && content.is_string()) {
      m.text = QString::fromStdString(content.get_ref<const std::string&>());
      const QString service = textForm(field(root, "service"));
      // A kind outside the list is ignored, and the content shows as plain text.
      if (isKnownService(service)) m.serviceKind = service;
      m.quoteName = textForm(field(root, "quoteName"));
      m.quoteText = textForm(field(root, "quoteText"));
      m.quoteMsgID = textForm(field(root, "quoteMsgID"));
      m.mentions = text_message::mentionMap(field(root, "mentions"));
      const Json& card = field(root, "card");
      if (card.is_object()) m.card = json_read::dumpQ(card);
    } else {
      // Content that is not the expected JSON is shown as it came: the payload hello becomes the
      // text "hello", with no quote, mentions or card.
      m.text = f.payload;
    }
    if (m.text.isEmpty()) return std::nullopt;
    m.seq = f.seq;
    m.isRead = f.isRead;
    m.senderName = f.senderNickname;
    message_reading::classify(m);
    return m;
  }

  if (!isObject) return std::nullopt;
  std::optional<MediaDescription> d = mediaFrom(f.contentType, root);
  if (!d) return std::nullopt;
  // A file may stand without a URL, while a picture, voice or video without one yields no message.
  // The kind is tested here because it is moved away below.
  if (d->url.isEmpty() && d->kind != u"file") return std::nullopt;
  TextMessage m = baseRecord(f);
  m.text = std::move(d->caption);
  m.mediaKind = std::move(d->kind);
  m.mediaURL = std::move(d->url);
  m.mediaName = std::move(d->name);
  m.mediaSize = d->size;
  m.mediaSeconds = d->seconds;
  m.mediaWidth = d->width;
  m.mediaHeight = d->height;
  m.quoteName = textForm(field(root, "quoteName"));
  m.quoteText = textForm(field(root, "quoteText"));
  m.quoteMsgID = textForm(field(root, "quoteMsgID"));
  m.mediaAlbumID = textForm(field(root, "albumId"));
  m.mediaAlbumIndex = json_read::intOrParsed(field(root, "albumIndex"));
  m.mediaAlbumCount = json_read::intOrParsed(field(root, "albumCount"));
  m.senderName = f.senderNickname;
  m.seq = f.seq;
  m.isRead = f.isRead;
  message_reading::classify(m);
  return m;
}

TextMessage signalFromPayload(const ReceivedFields& f) {
  QString presence;
  const Json root = parseContent(f.payload);
  const Json& word = field(root, "presence");
  // A payload without a text "presence" leaves this empty, which makes the signal a typing one
  // that carries the nickname.
  if (word.is_string()) presence = QString::fromStdString(word.get_ref<const std::string&>());
  TextMessage m = baseRecord(f);
  // One id per sender: signals from "u1" that bring no id all become "typing-u1".
  if (m.id.isEmpty()) m.id = QStringLiteral("typing-") + f.sendID;
  m.text = presence.isEmpty() ? f.senderNickname : presence;
  m.serviceKind = presence.isEmpty() ? QStringLiteral("typing") : QStringLiteral("presence");
  message_reading::classify(m);
  return m;
}

}  // namespace message_payload

/*
 * Implements the message record, its ordered mention list and the check that a held reading still
 * fits its record. A record enters through fromJson, which fills the fields and then has
 * message_reading classify it; toJson writes the same keys back, without the reading or the local
 * bytes. Changes go through copyWith, which classifies again when the text or service kind is
 * given. Key names and their handling must stay matched between toJson and fromJson, or stored
 * threads lose fields.
 */
#include "core/text_message.h"

#include "core/message_reading.h"
#include "kit/l10n.h"

using json_read::Json;
using l10n::L;

// Goes through insert, so a repeated ID does not make a second entry: (7, Ann), (8, Bob), (7, Eve)
// gives 7 as Eve, then 8 as Bob.
Mentions::Mentions(std::initializer_list<Entry> entries) {
  for (const auto& [userID, name] : entries) insert(userID, name);
}

void Mentions::insert(const QString& userID, const QString& name) {
  for (auto& entry : entries_) {
    if (entry.first == userID) {
      entry.second = name;
      return;
    }
  }
  entries_.append({userID, name});
}

bool Mentions::contains(const QString& userID) const {
  for (const auto& entry : entries_) {
    if (entry.first == userID) return true;
  }
  return false;
}

// An unknown user gives a null string, which isEmpty cannot tell from a stored empty name; ask
// contains when that matters.
QString Mentions::value(const QString& userID) const {
  for (const auto& entry : entries_) {
    if (entry.first == userID) return entry.second;
  }
  return {};
}

QStringList Mentions::keys() const {
  QStringList out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.append(entry.first);
  return out;
}

HeldReading::HeldReading(std::shared_ptr<const message_reading::Reading> reading, const QString& id,
                         const QString& serviceKind, const QString& text)
    : reading_(std::move(reading)), id_(id), serviceKind_(serviceKind), text_(text) {}

// Returns a pointer that HeldReading keeps owning, so it must not outlive the last holder of the
// reading.
const message_reading::Reading* HeldReading::readingOf(const QString& id, const QString& serviceKind,
                                                       const QString& text) const {
  const auto same = [](const QString& a, const QString& b) {
    // Same buffer and same length means equal text with no characters compared. Separate buffers
    // may still hold equal text, for instance after loading it twice, so the full comparison
    // follows.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
  };
  if (!reading_ || !same(text_, text) || !same(serviceKind_, serviceKind) || !same(id_, id)) return nullptr;
  return reading_.get();
}

// Text wins over the media kind, so a captioned image shows its caption. Each newline becomes one
// space to keep the preview on one line, and text that is blank after trimming falls through to
// the label for the kind.
QString TextMessage::mediaLabel() const {
  QString line = text;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  line = line.trimmed();
  if (!line.isEmpty()) return line;
  if (mediaKind == u"image") {
    // Lower-casing the name first lets "A.GIF" count as a GIF too.
    return mediaName.toLower().endsWith(u".gif") ? L(QStringLiteral("[GIF动图]")) : L(QStringLiteral("[图片]"));
  }
  if (mediaKind == u"video") return L(QStringLiteral("[视频]"));
  if (mediaKind == u"voice") {
    // A length below 1 counts as unknown and leaves the placeholder empty; the trim in the next
    // line then drops the space before it. A length of 5 gives 5 followed by the double-prime
    // sign.
    const QString seconds = mediaSeconds < 1 ? QString() : QString::number(mediaSeconds) + QChar(0x2033);
    return L(QStringLiteral("[语音] %s"), seconds).trimmed();
  }
  if (mediaKind == u"file") {
    return mediaName.isEmpty() ? L(QStringLiteral("[文件]")) : L(QStringLiteral("[文件] %s"), mediaName);
  }
  // Reached for a kind not listed above or for no kind at all; the text is blank here and goes
  // back as it was.
  return text;
}

// A given but empty value does overwrite the field; only an absent optional keeps the old one. A
// new field in Changes needs its own line here, or it is silently ignored.
TextMessage TextMessage::copyWith(const Changes& c) const {
  TextMessage m = *this;
  if (c.text) m.text = *c.text;
  if (c.sendTime) m.sendTime = *c.sendTime;
  if (c.serviceKind) m.serviceKind = *c.serviceKind;
  if (c.mediaKind) m.mediaKind = *c.mediaKind;
  if (c.mediaURL) m.mediaURL = *c.mediaURL;
  if (c.mediaName) m.mediaName = *c.mediaName;
  if (c.mediaSize) m.mediaSize = *c.mediaSize;
  if (c.mediaSeconds) m.mediaSeconds = *c.mediaSeconds;
  if (c.mediaWidth) m.mediaWidth = *c.mediaWidth;
  if (c.mediaHeight) m.mediaHeight = *c.mediaHeight;
  if (c.mediaAlbumID) m.mediaAlbumID = *c.mediaAlbumID;
  if (c.mediaAlbumIndex) m.mediaAlbumIndex = *c.mediaAlbumIndex;
  if (c.mediaAlbumCount) m.mediaAlbumCount = *c.mediaAlbumCount;
  if (c.senderName) m.senderName = *c.senderName;
  if (c.localStatus) m.localStatus = *c.localStatus;
  if (c.localBytes) m.localBytes = *c.localBytes;
  // The copy still holds the reading made from the old text, so it must be read again after the
  // fields are set. A record that was never read stays unread, and a copy that changes, say, only
  // the time shares the existing reading.
  if (m.reading.get() && (c.text || c.serviceKind)) message_reading::classify(m);
  return m;
}

Json TextMessage::toJson() const {
  using json_read::utf8;
  Json o = Json::object();
  o["id"] = utf8(id);
  o["sendID"] = utf8(sendID);
  o["recvID"] = utf8(recvID);
  o["groupID"] = utf8(groupID);
  o["text"] = utf8(text);
  o["time"] = sendTime;
  o["quoteName"] = utf8(quoteName);
  o["quoteText"] = utf8(quoteText);
  o["quoteMsgID"] = utf8(quoteMsgID);
  o["seq"] = seq;
  o["isRead"] = isRead;
  o["serviceKind"] = utf8(serviceKind);
  // Fields written under a condition are left out at their default, which keeps the stored form
  // short; the reader must therefore accept their absence.
  if (!card.isEmpty()) o["card"] = utf8(card);
  o["mediaKind"] = utf8(mediaKind);
  o["mediaURL"] = utf8(mediaURL);
  o["mediaName"] = utf8(mediaName);
  o["mediaSize"] = mediaSize;
  o["mediaSeconds"] = mediaSeconds;
  if (mediaWidth > 0) o["mediaWidth"] = mediaWidth;
  if (mediaHeight > 0) o["mediaHeight"] = mediaHeight;
  // The album ID decides for all three keys: without it, the index and count are not stored even
  // when they are set.
  if (!mediaAlbumID.isEmpty()) {
    o["albumId"] = utf8(mediaAlbumID);
    o["albumIndex"] = mediaAlbumIndex;
    o["albumCount"] = mediaAlbumCount;
  }
  o["senderName"] = utf8(senderName);
  if (!localStatus.isEmpty()) o["localStatus"] = utf8(localStatus);
  if (!mentions.isEmpty()) {
    Json at = Json::object();
    for (const auto& [userID, name] : mentions) at[utf8(userID)] = utf8(name);
    o["at"] = std::move(at);
  }
  return o;
}

TextMessage TextMessage::fromJson(const Json& o) {
  using json_read::field;
  using json_read::intOrParsed;
  using json_read::textForm;
  TextMessage m;
  m.id = textForm(field(o, "id"));
  m.sendID = textForm(field(o, "sendID"));
  m.recvID = textForm(field(o, "recvID"));
  m.groupID = textForm(field(o, "groupID"));
  m.text = textForm(field(o, "text"));
  m.sendTime = intOrParsed(field(o, "time"));
  m.quoteName = textForm(field(o, "quoteName"));
  m.quoteText = textForm(field(o, "quoteText"));
  m.quoteMsgID = textForm(field(o, "quoteMsgID"));
  m.seq = intOrParsed(field(o, "seq"));
  m.isRead = json_read::trueOnly(field(o, "isRead"));
  m.serviceKind = textForm(field(o, "serviceKind"));
  m.card = textForm(field(o, "card"));
  m.mediaKind = textForm(field(o, "mediaKind"));
  m.mediaURL = textForm(field(o, "mediaURL"));
  m.mediaName = textForm(field(o, "mediaName"));
  m.mediaSize = intOrParsed(field(o, "mediaSize"));
  m.mediaSeconds = intOrParsed(field(o, "mediaSeconds"));
  m.mediaWidth = json_read::intOnly(field(o, "mediaWidth"));
  m.mediaHeight = json_read::intOnly(field(o, "mediaHeight"));
  m.mediaAlbumID = textForm(field(o, "albumId"));
  m.mediaAlbumIndex = intOrParsed(field(o, "albumIndex"));
  m.mediaAlbumCount = intOrParsed(field(o, "albumCount"));
  m.senderName = textForm(field(o, "senderName"));
  // A send under way when the thread was saved was never acknowledged.
  m.localStatus = textForm(field(o, "localStatus"));
  if (m.localStatus == u"pending") m.localStatus = QStringLiteral("failed");
  m.mentions = text_message::mentionMap(field(o, "at"));
  // Must come last, since the reading depends on the ID, service kind and text set above.
  message_reading::classify(m);
  return m;
}

namespace text_message {

Mentions mentionMap(const Json& value) {
  Mentions out;
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const QString key = QString::fromStdString(it.key());
    const QString name = json_read::textForm(it.value()).trimmed();
    // The name was trimmed before this test, so a name made of spaces is dropped as well. The key
    // is tested as it stands.
    if (key.isEmpty() || name.isEmpty()) continue;
    out.insert(key, name);
  }
  return out;
}

}  // namespace text_message

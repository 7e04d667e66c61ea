/*
 * Turns the channel service's JSON replies into value records, and one of them, ChannelInfo, back
 * into JSON. Readers fill each record key by key under the lenient rules of the header, so a
 * malformed reply yields defaults or skipped elements. ChannelSync and ChannelPage hand their
 * nested lists to the readers of single records. ChannelInfo::toJson writes the keys that fromJson
 * reads, and equality compares that output, so a new field has to go into both to be stored and
 * compared. A ChannelPost can also be turned into a TextMessage.
 */
#include "channels/channel_records.h"

#include "channels/channel_api.h"
#include "core/message_reading.h"
#include "kit/l10n.h"

using json_read::Json;

namespace channel_records {

qint64 integer(const Json& value) { return json_read::intOrTruncated(value); }

QList<ChannelPost> postsOf(const Json& list) {
  QList<ChannelPost> out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    if (item.is_object()) out.append(ChannelPost::fromJson(item));
  }
  return out;
}

QList<ChannelSubscriber> peopleOf(const Json& list) {
  QList<ChannelSubscriber> out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    if (item.is_object()) out.append(ChannelSubscriber::fromJson(item));
  }
  return out;
}

}  // namespace channel_records

namespace {

using channel_records::integer;

qint64 intOf(const Json& map, const char* key) { return integer(json_read::field(map, key)); }
bool trueOf(const Json& map, const char* key) { return json_read::trueOnly(json_read::field(map, key)); }
// Only a JSON false switches the flag off. A missing key, null, 0 or the text "false" all read as
// true, which keeps a permission on when the service leaves it out.
bool notFalseOf(const Json& map, const char* key) {
  const Json& value = json_read::field(map, key);
  return !(value.is_boolean() && !value.get<bool>());
}

}  // namespace

ChannelInfo ChannelInfo::fromJson(const Json& map) {
  ChannelInfo out;
  // The defaults returned here are not all off: forward and react stay true.
  if (!map.is_object()) return out;
  out.id = json_read::textOf(map, "id");
  out.name = json_read::textOf(map, "name");
  out.about = json_read::textOf(map, "about");
  out.face = json_read::textOf(map, "face");
  out.isPublic = trueOf(map, "public");
  out.forward = notFalseOf(map, "forward");
  out.react = notFalseOf(map, "react");
  out.subs = intOf(map, "subs");
  out.seq = intOf(map, "seq");
  out.ver = intOf(map, "ver");
  out.pin = intOf(map, "pin");
  out.pinText = json_read::textOf(map, "pinText");
  out.pinKind = json_read::textOf(map, "pinKind");
  out.at = intOf(map, "at");
  out.role = json_read::textOf(map, "role");
  out.muted = trueOf(map, "muted");
  out.read = intOf(map, "read");
  out.unread = intOf(map, "unread");
  out.invite = json_read::textOf(map, "invite");
  out.joinedAt = intOf(map, "joinedAt");
  out.banned = trueOf(map, "banned");
  return out;
}

Json ChannelInfo::toJson() const {
  using json_read::utf8;
  Json out = Json::object();
  out["id"] = utf8(id);
  out["name"] = utf8(name);
  out["about"] = utf8(about);
  out["face"] = utf8(face);
  out["public"] = isPublic;
  out["forward"] = forward;
  out["react"] = react;
  out["subs"] = subs;
  out["seq"] = seq;
  out["ver"] = ver;
  out["pin"] = pin;
  out["pinText"] = utf8(pinText);
  out["pinKind"] = utf8(pinKind);
  out["at"] = at;
  out["role"] = utf8(role);
  out["muted"] = muted;
  out["read"] = read;
  out["unread"] = unread;
  // The three optional keys may be left out because fromJson reads their absence as the same
  // default: "", 0 and false.
  if (!invite.isEmpty()) out["invite"] = utf8(invite);
  if (joinedAt > 0) out["joinedAt"] = joinedAt;
  if (banned) out["banned"] = true;
  return out;
}

bool ChannelInfo::mine() const { return role == QLatin1String("owner"); }

bool ChannelInfo::joined() const { return role == QLatin1String("owner") || role == QLatin1String("sub"); }

QString ChannelInfo::title() const {
  const QString trimmed = name.trimmed();
  return trimmed.isEmpty() ? l10n::L(QStringLiteral("频道")) : trimmed;
}

QString ChannelInfo::link(const Endpoints& endpoints) const {
  return isPublic && !invite.isEmpty() ? channel_api::qvChannelLinkOf(endpoints, invite) : QString();
}

ChannelInfo ChannelInfo::copyWith(const Changes& changes) const {
  // The tests ask whether a change was given, not what it holds, so an unread of 0 or a muted of
  // false is applied too.
  ChannelInfo out = *this;
  if (changes.muted) out.muted = *changes.muted;
  if (changes.read) out.read = *changes.read;
  if (changes.subs) out.subs = *changes.subs;
  if (changes.unread) out.unread = *changes.unread;
  return out;
}

// Comparing stored forms ignores what toJson leaves out: a joinedAt of -5 equals one of 0, since
// neither is written.
bool ChannelInfo::operator==(const ChannelInfo& other) const { return toJson() == other.toJson(); }

ChannelPost ChannelPost::fromJson(const Json& map) {
  ChannelPost out;
  if (!map.is_object()) return out;
  out.seq = intOf(map, "seq");
  out.id = json_read::textOf(map, "id");
  // Needs seq, so seq is read first: 42 without an id gives "p42", and a post with neither gives
  // "p0".
  if (out.id.isEmpty()) out.id = QStringLiteral("p") + QString::number(out.seq);
  out.gone = trueOf(map, "gone");
  out.at = intOf(map, "at");
  const QString kind = json_read::textOf(map, "kind");
  // An empty kind must not overwrite the default "text", or toMessage would take the post for
  // media.
  if (!kind.isEmpty()) out.kind = kind;
  out.text = json_read::textOf(map, "text");
  out.edited = intOf(map, "edited");
  const Json& reacts = json_read::field(map, "reacts");
  // The object test guards key(), which a JSON iterator offers for objects alone.
  for (auto it = reacts.begin(); reacts.is_object() && it != reacts.end(); ++it) {
    const qint64 count = integer(it.value());
    // Counts are truncated before the test, so 0.9 becomes 0 and its reaction is dropped.
    if (count >= 1) out.reacts.insert(QString::fromStdString(it.key()), count);
  }
  out.my = json_read::textOf(map, "my");
  const Json& media = json_read::field(map, "media");
  out.url = json_read::textOf(media, "url");
  out.name = json_read::textOf(media, "name");
  out.size = intOf(media, "size");
  out.secs = intOf(media, "secs");
  out.w = intOf(media, "w");
  out.h = intOf(media, "h");
  const Json& album = json_read::field(map, "album");
  out.albumID = json_read::textOf(album, "id");
  out.albumIndex = intOf(album, "idx");
  out.albumCount = intOf(album, "cnt");
  out.views = intOf(map, "views");
  return out;
}

// Carries over neither gone, edited, reacts, my nor views; a caller that needs those has to keep
// the post.
TextMessage ChannelPost::toMessage(const QString& senderID) const {
  TextMessage m;
  m.id = id;
  m.sendID = senderID;
  m.text = text;
  m.sendTime = at;
  m.seq = seq;
  if (kind != QLatin1String("text")) {
    m.mediaKind = kind;
    m.mediaURL = url;
    m.mediaName = name;
    m.mediaSize = size;
    m.mediaSeconds = secs;
    m.mediaWidth = w;
    m.mediaHeight = h;
    m.mediaAlbumID = albumID;
    m.mediaAlbumIndex = albumIndex;
    m.mediaAlbumCount = albumCount;
  }
  // Runs last, so that it sees the text and the media fields already filled in.
  message_reading::classify(m);
  return m;
}

ChannelSync ChannelSync::fromJson(const Json& map) {
  ChannelSync out;
  const Json& channels = json_read::field(map, "channels");
  // An empty array still counts as listed and means no channels, while a missing one says nothing;
  // the size of the list alone could not tell them apart.
  out.listed = channels.is_array();
  if (out.listed) {
    for (const Json& item : channels) {
      if (item.is_object()) out.channels.append(ChannelInfo::fromJson(item));
    }
  }
  const Json& posts = json_read::field(map, "posts");
  for (auto it = posts.begin(); posts.is_object() && it != posts.end(); ++it) {
    // A value that is not a list still gets an entry, with no posts, so the presence of a key does
    // not promise any.
    out.posts.insert(QString::fromStdString(it.key()), channel_records::postsOf(it.value()));
  }
  const Json& resets = json_read::field(map, "resets");
  if (resets.is_array()) {
    for (const Json& id : resets) out.resets.insert(json_read::textForm(id));
  }
  const Json& gone = json_read::field(map, "gone");
  if (gone.is_array()) {
    // Unlike resets, which is a set, this list keeps the order sent and any duplicates.
    for (const Json& id : gone) out.gone.append(json_read::textForm(id));
  }
  return out;
}

ChannelPage ChannelPage::fromJson(const Json& map) {
  return ChannelPage{channel_records::postsOf(json_read::field(map, "posts"))};
}

ChannelSubscriber ChannelSubscriber::fromJson(const Json& map) {
  return ChannelSubscriber{json_read::textOf(map, "userID"), json_read::textOf(map, "nickname"),
                           json_read::textOf(map, "face"), intOf(map, "at")};
}

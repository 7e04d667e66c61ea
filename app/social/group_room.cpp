/*
 * Translates group and member records between the service's JSON and the app's values, and answers
 * questions about them such as who sees an ID. A group's own settings travel as JSON text in "ex":
 * groupExtra parses it, groupFrom joins the result with the plain fields, and encodeGroupExtra
 * writes it back. Keys not known here are carried in GroupRoom::extra, so saving a setting does
 * not erase them. The reading side gives every policy, mode and period a fallback, so odd input
 * yields a usable record instead of an error.
 */
#include "social/group_room.h"

#include <algorithm>
#include <numeric>

#include <QHash>

#include "core/read_times.h"
#include "kit/l10n.h"
#include "social/mute_time.h"
#include "social/qv_id.h"

using json_read::Json;

namespace {

using json_read::textOf;

qint64 intOf(const Json& object, const char* key) { return json_read::intOrParsed(json_read::field(object, key)); }

// The extension keys this client reads; every other key is kept as it is.
constexpr const char* kKnownKeys[] = {"color",     "privacy",    "staff", "invite", "pins", "pinID",
                                      "pinText",   "pinName",    "reactions", "autoDelete", "edits", "kick",
                                      "mute",      "clear",      "noticeImages", "seenTop", "seenCap"};

// A key that matches is held back from GroupRoom::extra. That matters for "staff" and
// "noticeImages", which are written only in some cases: carried along as unknown, an old value
// would survive after the setting was cleared.
bool isKnownKey(const std::string& key) {
  return std::any_of(std::begin(kKnownKeys), std::end(kKnownKeys), [&key](const char* k) { return key == k; });
}

QString keptOr(const QString& value, const char* kept, const char* fallback) {
  return value == QLatin1String(kept) ? value : QString::fromLatin1(fallback);
}

// Folds two stored keys into one mode: "hidden" with staff "name" becomes "staff", "hideId" with
// staff "id" becomes "hideIdStaff". Missing or unknown privacy counts as "open". encodeGroupExtra
// does the reverse and must stay in step.
QString privacyMode(const QString& privacy, const QString& staff) {
  if (privacy == QLatin1String("hidden")) {
    if (staff == QLatin1String("name")) return QStringLiteral("staff");
    if (staff == QLatin1String("id")) return QStringLiteral("staffId");
    return privacy;
  }
  if (privacy == QLatin1String("hideId")) {
    return staff == QLatin1String("id") ? QStringLiteral("hideIdStaff") : privacy;
  }
  return QStringLiteral("open");
}

template <typename T>
void take(T& field, const std::optional<T>& value) {
  // An absent value means no change, while a present but empty one does overwrite, which is how a
  // text or list is cleared.
  if (value) field = *value;
}

}  // namespace

// ------------------------------------------------------------ NoticeImage

QList<NoticeImage> NoticeImage::listFrom(const Json& value) {
  QList<NoticeImage> out;
  if (!value.is_array()) return out;
  for (const Json& item : value) {
    // The limit counts accepted pictures, so entries skipped below do not use up a place.
    if (out.size() >= kMax) break;
    if (!item.is_object()) continue;
    const QString url = textOf(item, "url");
    // Only web addresses: "httpx:" or "http-foo:" is no picture to fetch.
    if (!url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
      continue;
    }
    out << NoticeImage{url, intOf(item, "w"), intOf(item, "h")};
  }
  return out;
}

Json NoticeImage::toJson() const {
  Json out = Json::object();
  out["url"] = json_read::utf8(url);
  out["w"] = w;
  out["h"] = h;
  return out;
}

// ------------------------------------------------------------ GroupRoom

QString GroupRoom::title() const {
  const QString t = name.trimmed();
  return t.isEmpty() ? groupID : t;
}

bool GroupRoom::hidesOtherMembers() const { return memberPrivacy == QLatin1String("hidden") || showsStaffOnly(); }

bool GroupRoom::showsStaffOnly() const {
  return memberPrivacy == QLatin1String("staff") || memberPrivacy == QLatin1String("staffId");
}

bool GroupRoom::membersCanAddFriend() const { return memberPrivacy == QLatin1String("open"); }

// With a cap of 50, a group of 50 still shows its readers and one of 51 does not; 0 lifts the
// limit, and a negative cap hides them at any size.
bool GroupRoom::showsReaders() const { return seenCap == 0 || (seenCap > 0 && memberCount <= seenCap); }

bool GroupRoom::hasNotice() const { return !notification.trimmed().isEmpty() || !noticeImages.isEmpty(); }

bool GroupRoom::showsIdOf(const QString& userID, bool memberIsStaff) const {
  if (memberPrivacy == QLatin1String("open")) return true;
  if (memberPrivacy == QLatin1String("staffId") || memberPrivacy == QLatin1String("hideIdStaff")) {
    // The owner is also recognised by ID, so the answer holds even when the caller did not count
    // him as staff.
    return memberIsStaff || userID == ownerUserID;
  }
  return false;
}

GroupRoom GroupRoom::copyWith(const GroupRoomChange& c) const {
  // Starts from a full copy, so the fields without a line below, such as groupID, memberCount and
  // extra, pass through as they are. A new field in the change needs its own line here or it has
  // no effect.
  GroupRoom out = *this;
  take(out.name, c.name);
  take(out.introduction, c.introduction);
  take(out.notification, c.notification);
  take(out.notificationAt, c.notificationAt);
  take(out.notificationBy, c.notificationBy);
  take(out.noticeImages, c.noticeImages);
  take(out.status, c.status);
  take(out.faceURL, c.faceURL);
  take(out.colorIndex, c.colorIndex);
  take(out.memberPrivacy, c.memberPrivacy);
  take(out.invitePolicy, c.invitePolicy);
  take(out.pins, c.pins);
  take(out.allowReactions, c.allowReactions);
  take(out.autoDeleteDays, c.autoDeleteDays);
  take(out.allowEdits, c.allowEdits);
  take(out.kickPolicy, c.kickPolicy);
  take(out.mutePolicy, c.mutePolicy);
  take(out.clearPolicy, c.clearPolicy);
  take(out.isPublic, c.isPublic);
  take(out.seenTop, c.seenTop);
  take(out.seenCap, c.seenCap);
  return out;
}

// ------------------------------------------------------------ GroupMember

QString GroupMember::publicID() const { return qv_id::qvPublicId(customID, userID); }

QString GroupMember::title() const {
  const QString t = nickname.trimmed();
  return t.isEmpty() ? publicID() : t;
}

QString GroupMember::muteLabel(std::optional<qint64> nowMs) const { return mute_time::muteStatus(muteEndMs(), nowMs); }

qint64 GroupMember::muteEndMs() const {
  if (muteEndTime < 1) return 0;
  // Accepts seconds or milliseconds and tells them apart by size: 1'700'000'000 is below the limit
  // and becomes 1'700'000'000'000, which itself would be returned unchanged. Zero and negative
  // values have already become 0, no mute.
  return muteEndTime < 1'000'000'000'000LL ? muteEndTime * 1000 : muteEndTime;
}

QString GroupMember::roleLabel() const {
  if (roleLevel >= 100) return l10n::L(QStringLiteral("群主"));
  if (roleLevel < 60) return l10n::L(QStringLiteral("成员"));
  return l10n::L(QStringLiteral("管理员"));
}

// ------------------------------------------------------------ codec

namespace social_api {

QList<std::pair<QString, QString>> rolesOf(const QList<GroupMember>& members, const QString& ownerUserID) {
  QList<std::pair<QString, QString>> out;
  bool ownerListed = false;
  for (const GroupMember& m : members) {
    // The owner is recognised by the group's owner ID and not by level, so he gets the owner's
    // word even if his member record carries a lower level.
    const bool owner = !ownerUserID.isEmpty() && m.userID == ownerUserID;
    if (!owner && !m.isStaff()) continue;
    if (owner) {
      // A second record of the owner is dropped, so he appears once, at the place of the first.
      if (ownerListed) continue;
      ownerListed = true;
      out.append({m.userID, l10n::L(QStringLiteral("群主"))});
      continue;
    }
    out.append({m.userID, m.roleLabel()});
  }
  // The member list may not contain the owner; he is then added at the end so that his role is
  // still known.
  if (!ownerListed && !ownerUserID.isEmpty()) out.append({ownerUserID, l10n::L(QStringLiteral("群主"))});
  return out;
}

QSet<QString> mutedIn(const QList<GroupMember>& members, qint64 nowMs) {
  QSet<QString> out;
  for (const GroupMember& m : members) {
    if (m.isMuted(nowMs)) out.insert(m.userID);
  }
  return out;
}

qint64 asMillis(const Json& value) {
  const qint64 t = json_read::intOrParsed(value);
  // Takes a time in seconds or milliseconds: 1'700'000'000 is multiplied by 1000,
  // 1'700'000'000'000 is kept. Zero and negative values pass through, so callers can still see
  // that no time is set.
  return t >= 1 && t < 100'000'000'000LL ? t * 1000 : t;
}

qint64 autoDeleteDays(const Json& value) {
  const qint64 days = json_read::intOrParsed(value);
  // Periods outside the four supported ones read as 0, off, so a stored 3 does not turn deletion
  // on.
  return days == 1 || days == 7 || days == 15 || days == 30 ? days : 0;
}

QList<GroupPin> pinsFrom(const Json& map) {
  QList<GroupPin> out;
  const Json& pins = json_read::field(map, "pins");
  // An array decides alone, even an empty one; the single-pin keys further down are read only when
  // "pins" is not an array.
  if (pins.is_array()) {
    for (const Json& item : pins) {
      if (!item.is_object()) continue;
      GroupPin pin{textOf(item, "id"), textOf(item, "text"), textOf(item, "name"), intOf(item, "seq")};
      if (pin.id.isEmpty()) continue;
      // The first of several entries with one ID wins. Unique IDs matter because the pins page
      // finds its rows by them.
      if (std::any_of(out.begin(), out.end(), [&pin](const GroupPin& p) { return p.id == pin.id; })) continue;
      out << pin;
    }
    return pinsInChatOrder(out);
  }
  const QString id = textOf(map, "pinID");
  // The single-pin form has no sequence number; 0 marks it as unknown.
  if (!id.isEmpty()) out << GroupPin{id, textOf(map, "pinText"), textOf(map, "pinName"), 0};
  return out;
}

QList<GroupPin> pinsInChatOrder(const QList<GroupPin>& pins, const QList<TextMessage>& messages) {
  if (pins.size() < 2) return pins;
  QHash<QString, qint64> seqOf;
  QHash<QString, qint64> timeOf;
  for (const TextMessage& m : messages) {
    // The first message with an ID supplies both number and time, so the two maps hold the same
    // keys.
    if (m.id.isEmpty() || seqOf.contains(m.id)) continue;
    seqOf.insert(m.id, m.seq);
    timeOf.insert(m.id, m.sendTime);
  }
  QList<qint64> seqs;
  QList<qint64> times;
  for (const GroupPin& p : pins) {
    // The number stored with the pin is preferred; only without one is it looked up among the
    // given messages, and 0 remains when neither knows it.
    seqs << (p.seq >= 1 ? p.seq : seqOf.value(p.id, 0));
    times << timeOf.value(p.id, 0);
  }
  // Positions are sorted rather than pins, so that pins, seqs and times stay aligned under one
  // index.
  QList<int> order(pins.size());
  std::iota(order.begin(), order.end(), 0);
  // Strict weak order on (seq, time) with the unknowns last; equal pins keep
  // the given order through the stable sort.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const qint64 sa = seqs[a], sb = seqs[b], ta = times[a], tb = times[b];
    if (sa > 0 && sb > 0 && sa != sb) return sa < sb;
    if (ta > 0 && tb > 0 && ta != tb) return ta < tb;
    if (sa != sb) {
      if (sa == 0) return false;
      if (sb == 0) return true;
      return sa < sb;
    }
    if (ta != tb) {
      if (ta == 0) return false;
      if (tb == 0) return true;
      return ta < tb;
    }
    return false;
  });
  QList<GroupPin> out;
  for (int i : order) out << pins[i];
  return out;
}

GroupExtra groupExtra(const QString& text) {
  GroupExtra out;
  // Text that does not begin like an object is not parsed at all, and the caller gets the default
  // settings with no raw document.
  if (!text.trimmed().startsWith(QLatin1Char('{'))) return out;
  const Json doc = json_read::parse(text);
  if (!doc.is_object()) return out;
  // The whole document is kept because groupFrom still has to read the notice pictures, the reader
  // limits and the unknown keys from it.
  out.raw = doc;
  out.memberPrivacy = privacyMode(textOf(doc, "privacy"), textOf(doc, "staff"));
  const QString invite = textOf(doc, "invite");
  out.invitePolicy =
      invite == QLatin1String("owner") || invite == QLatin1String("all") ? invite : QStringLiteral("admin");
  // Each policy recognises just its non-default word. Removing and clearing fall back to "owner",
  // muting to "admin", so a missing or misspelt value gives the default of that policy.
  out.kickPolicy = keptOr(textOf(doc, "kick"), "admin", "owner");
  out.mutePolicy = keptOr(textOf(doc, "mute"), "owner", "admin");
  out.clearPolicy = keptOr(textOf(doc, "clear"), "admin", "owner");
  const Json& color = json_read::field(doc, "color");
  std::int64_t parsed = 0;
  if (color.is_number_integer()) {
    out.colorIndex = color.get<std::int64_t>();
  } else if (json_read::parseInteger(json_read::textFormUtf8(color), parsed)) {
    out.colorIndex = parsed;
  }
  out.pins = pinsFrom(doc);
  out.autoDeleteDays = autoDeleteDays(json_read::field(doc, "autoDelete"));
  const Json& reactions = json_read::field(doc, "reactions");
  // Only a real JSON false switches reactions off. A missing key, null or the text "false" leaves
  // them on, and edits below follow the same rule.
  out.allowReactions = !(reactions.is_boolean() && !reactions.get<bool>());
  const Json& edits = json_read::field(doc, "edits");
  out.allowEdits = !(edits.is_boolean() && !edits.get<bool>());
  return out;
}

GroupRoom groupFrom(const Json& map) {
  GroupRoom room;
  room.groupID = textOf(map, "groupID");
  room.name = textOf(map, "groupName");
  room.memberCount = intOf(map, "memberCount");
  room.ownerUserID = textOf(map, "ownerUserID");
  room.introduction = textOf(map, "introduction").trimmed();
  room.notification = textOf(map, "notification").trimmed();
  room.notificationAt = asMillis(json_read::field(map, "notificationUpdateTime"));
  room.notificationBy = textOf(map, "notificationUserID");
  room.status = intOf(map, "status");
  // A removed photo is stored as a blank: the server keeps an empty one.
  room.faceURL = textOf(map, "faceURL").trimmed();

  const GroupExtra extra = groupExtra(textOf(map, "ex"));
  room.noticeImages = NoticeImage::listFrom(json_read::field(extra.raw, "noticeImages"));
  room.seenTop = read_times::seenTopOf(json_read::field(extra.raw, "seenTop"));
  room.seenCap = read_times::seenCapOf(json_read::field(extra.raw, "seenCap"));
  room.extra = Json::object();
  for (auto it = extra.raw.begin(); it != extra.raw.end(); ++it) {
    // Known keys are left out because they live on as fields of the room; encodeGroupExtra starts
    // from this remainder and adds them again.
    if (!isKnownKey(it.key())) room.extra[it.key()] = it.value();
  }
  room.colorIndex = extra.colorIndex;
  room.memberPrivacy = extra.memberPrivacy;
  room.invitePolicy = extra.invitePolicy;
  room.pins = extra.pins;
  room.allowReactions = extra.allowReactions;
  room.autoDeleteDays = extra.autoDeleteDays;
  room.allowEdits = extra.allowEdits;
  room.kickPolicy = extra.kickPolicy;
  room.mutePolicy = extra.mutePolicy;
  room.clearPolicy = extra.clearPolicy;
  // The map is not asked about this, so a freshly read group starts as not public, and copyWith is
  // the way to set it.
  room.isPublic = false;
  return room;
}

GroupMember memberFrom(const Json& map) {
  GroupMember m;
  m.userID = textOf(map, "userID");
  m.nickname = textOf(map, "nickname");
  m.faceURL = textOf(map, "faceURL");
  const Json& role = json_read::field(map, "roleLevel");
  std::int64_t parsed = 0;
  if (role.is_number_integer()) {
    // An integer is taken directly and other values through their text form; if that fails too,
    // the member keeps the default level.
    m.roleLevel = role.get<std::int64_t>();
  } else if (json_read::parseInteger(json_read::textFormUtf8(role), parsed)) {
    m.roleLevel = parsed;
  }
  // Stored in the unit it came in; muteEndMs does the conversion, so time comparisons should go
  // through that.
  m.muteEndTime = intOf(map, "muteEndTime");
  return m;
}

QString encodeGroupExtra(const GroupRoom& room) {
  // The unknown keys go in first, so the settings written below win if a name should occur in
  // both.
  Json out = room.extra.is_object() ? room.extra : Json::object();
  out["color"] = room.colorIndex;
  const QString& mode = room.memberPrivacy;
  QString privacy = mode;
  // The mode is split into the two stored keys again: "staffId" is written as privacy "hidden"
  // with staff "id", which privacyMode reads back as "staffId". Modes without a staff part write
  // no "staff" key.
  if (room.showsStaffOnly()) {
    privacy = QStringLiteral("hidden");
  } else if (mode == QLatin1String("hideIdStaff")) {
    privacy = QStringLiteral("hideId");
  }
  out["privacy"] = json_read::utf8(privacy);
  if (mode == QLatin1String("staff")) {
    out["staff"] = "name";
  } else if (mode == QLatin1String("staffId") || mode == QLatin1String("hideIdStaff")) {
    out["staff"] = "id";
  }
  out["invite"] = json_read::utf8(room.invitePolicy);
  Json pins = Json::array();
  for (const GroupPin& p : room.pins) {
    Json pin = Json::object();
    pin["id"] = json_read::utf8(p.id);
    pin["text"] = json_read::utf8(p.text);
    pin["name"] = json_read::utf8(p.name);
    pin["seq"] = p.seq;
    pins.push_back(std::move(pin));
  }
  // Written even when empty, so that pinsFrom sees an array and takes the group as having no pins.
  // The single-pin keys are not written back.
  out["pins"] = std::move(pins);
  out["reactions"] = room.allowReactions;
  out["autoDelete"] = room.autoDeleteDays;
  out["edits"] = room.allowEdits;
  out["kick"] = json_read::utf8(room.kickPolicy);
  out["mute"] = json_read::utf8(room.mutePolicy);
  out["clear"] = json_read::utf8(room.clearPolicy);
  out["seenTop"] = room.seenTop;
  out["seenCap"] = room.seenCap;
  // Without pictures the key is left out, and listFrom reads a missing value as an empty list, so
  // removing the last picture survives a round trip.
  if (!room.noticeImages.isEmpty()) {
    Json images = Json::array();
    for (const NoticeImage& image : room.noticeImages) images.push_back(image.toJson());
    out["noticeImages"] = std::move(images);
  }
  return json_read::dumpQ(out);
}

}  // namespace social_api

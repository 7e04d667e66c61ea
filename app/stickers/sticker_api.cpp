/*
 * Turns the JSON of stickers and packs into value types and back, and builds and recognises the
 * links that name a pack. Reading is lenient with loose fields, which fall back to defaults or to
 * their text form, but strict with identity: a pack ID, object key or format that fails its check
 * rejects the record. A pack reads its cover, stickers and preview through the sticker reader and
 * hands down its own ID as their default pack. The list readers skip what is rejected, so one bad
 * entry does not cost the others.
 */
#include "stickers/sticker_api.h"

#include <algorithm>
#include <cstdint>

#include <QRegularExpression>
#include <QUrl>

#include "core/endpoints.h"
#include "core/link_read.h"
#include "kit/l10n.h"

namespace {

using json_read::Json;

// The identity checks are written out rather than regular expressions:
// stored shelves are decoded on a worker thread, and one expression object
// must not be used by two threads at once.

bool isPackID(QStringView text) {
  // "sp-" and 12 lower-case hex digits make the 15 characters: "sp-0123456789ab" passes,
  // "sp-0123456789AB" does not.
  if (text.size() != 15 || !text.startsWith(u"sp-")) return false;
  return std::all_of(text.begin() + 3, text.end(), [](QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
  });
}

// "openim/sticker/" + a pack ID + "/" + 1 to 80 of [A-Za-z0-9._-].
bool isObjectKey(QStringView text) {
  constexpr QStringView prefix = u"openim/sticker/";
  if (!text.startsWith(prefix)) return false;
  text = text.mid(prefix.size());
  // The prefix is gone by now. 15 characters of pack ID, a slash and at least one of the name make
  // 17; this size test has to come first, or text[15] could lie past the end.
  if (text.size() < 17 || !isPackID(text.left(15)) || text[15] != u'/') return false;
  const QStringView name = text.mid(16);
  if (name.isEmpty() || name.size() > 80) return false;
  return std::all_of(name.begin(), name.end(), [](QChar c) {
    // The set has no slash, so the name is a single path segment and a deeper path is rejected.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' ||
           c == u'-';
  });
}

// Absent or null keep the default; anything else in its text form.
QString textOr(const Json& object, const char* key, const QString& fallback) {
  const Json& value = json_read::field(object, key);
  return value.is_null() ? fallback : json_read::textForm(value);
}

int side(const Json& object, const char* key) {
  // The clamp works on 64 bits before the cast, so a huge number cannot wrap round in an int: an
  // absent side gives 512, 0 gives 1 and 5000 gives 1024.
  return static_cast<int>(std::clamp<qint64>(sticker_api::intOr(json_read::field(object, key), 512), 1, 1024));
}

}  // namespace

// `pack` is a default for records that name no pack; one named in the record wins. Neither it nor
// the ID is checked here, while the key, thumbnail and format decide whether the sticker exists at
// all.
std::optional<Sticker> Sticker::fromJson(const Json& json, const QString& pack) {
  if (!json.is_object()) return std::nullopt;
  Sticker s;
  s.id = textOr(json, "id", QString());
  s.pack = textOr(json, "pack", pack);
  s.key = textOr(json, "key", QString());
  if (!isObjectKey(s.key)) return std::nullopt;
  s.thumb = textOr(json, "thumb", QString());
  // An empty thumbnail is fine, as thumbUrl() then uses the key. A malformed one rejects the whole
  // sticker instead of being dropped.
  if (!s.thumb.isEmpty() && !isObjectKey(s.thumb)) return std::nullopt;
  s.fmt = textOr(json, "fmt", QStringLiteral("webp"));
  if (s.fmt != u"webp" && s.fmt != u"tgs") return std::nullopt;
  s.anim = json_read::trueOnly(json_read::field(json, "anim"));
  s.w = side(json, "w");
  s.h = side(json, "h");
  s.emoji = textOr(json, "emoji", QString());
  return s;
}

// Writes empty fields too. fromJson() accepts the result again, since an empty thumbnail passes
// its check.
Json Sticker::toJson() const {
  Json out = Json::object();
  out["id"] = json_read::utf8(id);
  out["pack"] = json_read::utf8(pack);
  out["key"] = json_read::utf8(key);
  out["thumb"] = json_read::utf8(thumb);
  out["fmt"] = json_read::utf8(fmt);
  out["anim"] = anim;
  out["w"] = w;
  out["h"] = h;
  out["emoji"] = json_read::utf8(emoji);
  return out;
}

QString Sticker::toCard() const {
  Json card = Json::object();
  card["type"] = "sticker";
  // items() keeps a reference to its object, so the record needs a named local that outlives the
  // loop. The record has no "type" field that could overwrite the one set above.
  const Json body = toJson();
  for (const auto& [k, v] : body.items()) card[k] = v;
  return json_read::dumpQ(card);
}

std::optional<Sticker> Sticker::fromCard(const QString& card) {
  // A cheap text search spares a full parse of text that is no sticker card. It is just a filter,
  // as the word may stand anywhere in the JSON; the parsed type decides.
  if (card.isEmpty() || !card.contains(QStringLiteral("\"sticker\""))) return std::nullopt;
  const Json json = json_read::parse(card);
  if (!json.is_object() || json_read::textOf(json, "type") != u"sticker") return std::nullopt;
  const Json& type = json_read::field(json, "type");
  if (!type.is_string()) return std::nullopt;
  // With no default pack passed, a card that names none yields a sticker with an empty pack.
  return fromJson(json);
}

QString Sticker::fallback() const {
  // Unlike label(), this puts 🙂 in place of a missing emoji.
  return l10n::storeL(QStringLiteral("[表情] %s"), emoji.isEmpty() ? QStringLiteral("🙂") : emoji).trimmed();
}

// Without an emoji the pattern ends in a space, which trimmed() takes off: "[表情] " becomes "[表情]".
QString Sticker::label() const { return l10n::L(QStringLiteral("[表情] %s"), emoji).trimmed(); }

QString Sticker::url(const Endpoints& endpoints) const { return endpoints.objectUrl(key); }

QString Sticker::thumbUrl(const Endpoints& endpoints) const {
  return endpoints.objectUrl(thumb.isEmpty() ? key : thumb);
}

StickerCredit StickerCredit::from(const Json& json) {
  StickerCredit credit;
  if (!json.is_object()) return credit;
  credit.name = textOr(json, "name", QString());
  credit.license = textOr(json, "license", QString());
  credit.url = textOr(json, "url", QString());
  return credit;
}

Json StickerCredit::toJson() const {
  Json out = Json::object();
  out["name"] = json_read::utf8(name);
  out["license"] = json_read::utf8(license);
  out["url"] = json_read::utf8(url);
  return out;
}

// The ID is the one field that can reject a pack. A bad cover leaves the cover unset, and bad
// stickers are left out of their lists.
std::optional<StickerPack> StickerPack::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  StickerPack p;
  p.id = textOr(json, "id", QString());
  if (!isPackID(p.id)) return std::nullopt;
  p.name = textOr(json, "name", QString());
  p.title = textOr(json, "title", QString());
  const Json& titles = json_read::field(json, "titles");
  if (titles.is_object()) {
    for (const auto& [code, value] : titles.items()) p.titles.append({json_read::qstr(code), json_read::textForm(value)});
  }
  p.official = json_read::trueOnly(json_read::field(json, "official"));
  p.source = textOr(json, "source", QStringLiteral("user"));
  p.mine = json_read::trueOnly(json_read::field(json, "mine"));
  // Taken from the record, not counted from the lists read below, so it can differ from their size
  // when entries are absent or skipped.
  p.count = sticker_api::intOr(json_read::field(json, "count"));
  p.anim = json_read::trueOnly(json_read::field(json, "anim"));
  p.cover = Sticker::fromJson(json_read::field(json, "cover"), p.id);
  p.credit = StickerCredit::from(json_read::field(json, "credit"));
  p.installs = sticker_api::intOr(json_read::field(json, "installs"));
  p.ver = sticker_api::intOr(json_read::field(json, "ver"));
  p.removed = json_read::trueOnly(json_read::field(json, "removed"));
  p.gone = json_read::trueOnly(json_read::field(json, "gone"));
  const Json& installed = json_read::field(json, "installed");
  // Three states are kept apart: yes, no and not told. Anything but a boolean leaves the field
  // unset, not false.
  if (installed.is_boolean()) p.installed = installed.get<bool>();
  p.stickers = sticker_api::stickersFrom(json_read::field(json, "stickers"), p.id);
  p.preview = sticker_api::stickersFrom(json_read::field(json, "preview"), p.id);
  p.tg = textOr(json, "tg", QString());
  return p;
}

Json StickerPack::toJson() const {
  Json out = Json::object();
  out["id"] = json_read::utf8(id);
  out["name"] = json_read::utf8(name);
  out["title"] = json_read::utf8(title);
  Json shown = Json::object();
  for (const auto& [code, value] : titles) shown[json_read::utf8(code)] = json_read::utf8(value);
  out["titles"] = std::move(shown);
  out["official"] = official;
  out["source"] = json_read::utf8(source);
  out["mine"] = mine;
  out["count"] = count;
  out["anim"] = anim;
  // Left out when unset; fromJson() reads the missing field back as no cover.
  if (cover) out["cover"] = cover->toJson();
  out["credit"] = credit.toJson();
  out["installs"] = installs;
  out["ver"] = ver;
  Json list = Json::array();
  for (const Sticker& s : stickers) list.push_back(s.toJson());
  out["stickers"] = std::move(list);
  if (!tg.isEmpty()) out["tg"] = json_read::utf8(tg);
  return out;
}

StickerPack StickerPack::copyWith(bool installedNow) const {
  StickerPack copy = *this;
  copy.installed = installedNow;
  return copy;
}

QString StickerPack::shownTitle() const {
  QString code;
  switch (l10n::qvLang()) {
    case l10n::QvLang::en: code = QStringLiteral("en"); break;
    case l10n::QvLang::zh: code = QStringLiteral("zh"); break;
    case l10n::QvLang::zhHant: code = QStringLiteral("zhHant"); break;
    case l10n::QvLang::ja: code = QStringLiteral("ja"); break;
  }
  // An empty title counts as absent. In Japanese, with {"en": "Cats", "ja": ""} and the plain
  // title "Neko", the loop finds nothing and "Neko" is shown.
  for (const auto& [lang, text] : titles) {
    if (lang == code && !text.isEmpty()) return text;
  }
  return title.isEmpty() ? name : title;
}

QString StickerPack::link(const Endpoints& endpoints) const {
  return sticker_api::qvStickerLinkOf(endpoints, name);
}

namespace sticker_api {

std::optional<QString> qvStickerLink(const Endpoints& endpoints, const QString& text) {
  // Anchoring makes the whole name match, not just a part of it. The expression is shared by all
  // calls, so the rule at the top of the file holds here too: one thread at a time.
  static const QRegularExpression namePattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_]{3,64}")));
  const std::optional<QUrl> url = link_read::parsed(text);
  if (!url) return std::nullopt;
  // Only the test scheme among the app's own: a pack link never travels
  // under the desktop's deep-link scheme.
  const bool web = link_read::isWebScheme(url->scheme()) && link_read::isWebHost(url->host(), endpoints);
  if (!web && url->scheme().compare(QLatin1String("pavlor-test"), Qt::CaseInsensitive) != 0) return std::nullopt;
  const QString name = link_read::queryValue(*url, QStringLiteral("stickers"));
  if (!namePattern.match(name).hasMatch()) return std::nullopt;
  return name;
}

QString qvStickerLinkOf(const Endpoints& endpoints, const QString& name) {
  // The name is appended without percent-encoding; the characters qvStickerLink() accepts need
  // none.
  return endpoints.page(QStringLiteral("/")) + QStringLiteral("?stickers=") + name;
}

bool looksLikeTelegramSet(const QString& text) {
  static const QRegularExpression pattern(
      QStringLiteral(R"((?:t\.me|telegram\.me)/(?:addstickers|addemoji)/[A-Za-z0-9_]|tg://(?:addstickers|addemoji)\?(?:\S*?&)?set=)"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern.match(text).hasMatch();
}

qint64 intOr(const Json& value, qint64 fallback) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // d != d holds for NaN alone. Casting a double outside the 64-bit range is undefined, so the
    // limits sit just inside it, near 9.22e18. What passes is cut towards zero: 2.9 gives 2, -2.9
    // gives -2.
    if (d != d || d > 9.2e18 || d < -9.2e18) return fallback;
    return static_cast<std::int64_t>(d);
  }
  if (value.is_null()) return fallback;
  std::int64_t out = 0;
  return json_read::parseInteger(json_read::textFormUtf8(value), out) ? out : fallback;
}

QList<Sticker> stickersFrom(const Json& json, const QString& pack) {
  QList<Sticker> out;
  if (!json.is_array()) return out;
  out.reserve(static_cast<qsizetype>(json.size()));
  for (const Json& entry : json) {
    if (std::optional<Sticker> s = Sticker::fromJson(entry, pack)) out.append(std::move(*s));
  }
  return out;
}

QList<StickerPack> packsFrom(const Json& json) {
  QList<StickerPack> out;
  if (!json.is_array()) return out;
  for (const Json& entry : json) {
    if (std::optional<StickerPack> p = StickerPack::fromJson(entry)) out.append(std::move(*p));
  }
  return out;
}

}  // namespace sticker_api

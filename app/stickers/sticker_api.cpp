#include "stickers/sticker_api.h"

#include <algorithm>
#include <cstdint>

#include <QRegularExpression>
#include <QUrl>

#include "core/link_read.h"
#include "kit/l10n.h"

namespace {

using json_read::Json;

const QRegularExpression& objectKeyPattern() {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("openim/sticker/sp-[0-9a-f]{12}/[A-Za-z0-9._-]{1,80}")));
  return pattern;
}

// Absent or null keep the default; anything else in its text form.
QString textOr(const Json& object, const char* key, const QString& fallback) {
  const Json& value = json_read::field(object, key);
  return value.is_null() ? fallback : json_read::textForm(value);
}

// Integers as they are, other numbers truncated, text parsed; else the fallback.
std::int64_t intOr(const Json& value, std::int64_t fallback) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d != d || d > 9.2e18 || d < -9.2e18) return fallback;
    return static_cast<std::int64_t>(d);
  }
  if (value.is_null()) return fallback;
  std::int64_t out = 0;
  return json_read::parseInteger(json_read::textFormUtf8(value), out) ? out : fallback;
}

int side(const Json& object, const char* key) {
  return static_cast<int>(std::clamp<std::int64_t>(intOr(json_read::field(object, key), 512), 1, 1024));
}

}  // namespace

std::optional<Sticker> Sticker::fromJson(const Json& json, const QString& pack) {
  if (!json.is_object()) return std::nullopt;
  Sticker s;
  s.id = textOr(json, "id", QString());
  s.pack = textOr(json, "pack", pack);
  s.key = textOr(json, "key", QString());
  if (!objectKeyPattern().match(s.key).hasMatch()) return std::nullopt;
  s.thumb = textOr(json, "thumb", QString());
  if (!s.thumb.isEmpty() && !objectKeyPattern().match(s.thumb).hasMatch()) return std::nullopt;
  s.fmt = textOr(json, "fmt", QStringLiteral("webp"));
  if (s.fmt != u"webp" && s.fmt != u"tgs") return std::nullopt;
  s.anim = json_read::trueOnly(json_read::field(json, "anim"));
  s.w = side(json, "w");
  s.h = side(json, "h");
  s.emoji = textOr(json, "emoji", QString());
  return s;
}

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
  const Json body = toJson();
  for (const auto& [k, v] : body.items()) card[k] = v;
  return json_read::dumpQ(card);
}

std::optional<Sticker> Sticker::fromCard(const QString& card) {
  if (card.isEmpty() || !card.contains(QStringLiteral("\"sticker\""))) return std::nullopt;
  const Json json = json_read::parse(card);
  if (!json.is_object() || json_read::textOf(json, "type") != u"sticker") return std::nullopt;
  const Json& type = json_read::field(json, "type");
  if (!type.is_string()) return std::nullopt;
  return fromJson(json);
}

QString Sticker::fallback() const {
  return l10n::storeL(QStringLiteral("[表情] %s"), emoji.isEmpty() ? QStringLiteral("🙂") : emoji).trimmed();
}

QString Sticker::label() const { return l10n::L(QStringLiteral("[表情] %s"), emoji).trimmed(); }

namespace sticker_api {

std::optional<QString> qvStickerLink(const QString& text) {
  static const QRegularExpression namePattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_]{3,64}")));
  const std::optional<QUrl> url = link_read::parsed(text);
  if (!url || !link_read::isOwnLink(*url)) return std::nullopt;
  const QString name = link_read::queryValue(*url, QStringLiteral("stickers"));
  if (!namePattern.match(name).hasMatch()) return std::nullopt;
  return name;
}

}  // namespace sticker_api

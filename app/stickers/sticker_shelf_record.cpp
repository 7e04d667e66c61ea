/*
 * Converts a shelf record to JSON text and back. Both directions have to use the same member
 * names, or what one run saves reads empty in the next.
 */
#include "stickers/sticker_shelf_record.h"

using json_read::Json;

std::optional<StickerShelfRecord> StickerShelfRecord::decode(const QString& text) {
  const Json json = json_read::parse(text);
  if (!json.is_object()) return std::nullopt;
  StickerShelfRecord record;
  // A missing version reads as -1, the value a shelf has before its first merge.
  record.ver = sticker_api::intOr(json_read::field(json, "ver"), -1);
  record.packs = sticker_api::packsFrom(json_read::field(json, "packs"));
  record.favs = sticker_api::stickersFrom(json_read::field(json, "favs"));
  record.recent = sticker_api::stickersFrom(json_read::field(json, "recent"));
  return record;
}

QString StickerShelfRecord::encode() const {
  Json out = Json::object();
  out["ver"] = ver;
  Json list = Json::array();
  for (const StickerPack& pack : packs) list.push_back(pack.toJson());
  out["packs"] = std::move(list);
  // The array was moved into `out`, so `list` needs a fresh one before it is filled again.
  list = Json::array();
  for (const Sticker& s : favs) list.push_back(s.toJson());
  out["favs"] = std::move(list);
  list = Json::array();
  for (const Sticker& s : recent) list.push_back(s.toJson());
  out["recent"] = std::move(list);
  return json_read::dumpQ(out);
}

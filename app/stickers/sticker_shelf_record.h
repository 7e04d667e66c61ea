#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "stickers/sticker_api.h"

// What a shelf keeps on the device between runs: the installed packs with
// their stickers, so the panel fills without a fetch, the favourites and
// the recents. Plain values, so the shelf encodes and decodes them on a
// worker thread.
struct StickerShelfRecord {
  qint64 ver = -1;
  QList<StickerPack> packs;
  QList<Sticker> favs;
  QList<Sticker> recent;

  // None when the text is not a JSON object; entries the readers reject
  // are skipped, a member of the wrong kind reads empty.
  static std::optional<StickerShelfRecord> decode(const QString& text);
  // JSON text with "ver", "packs", "favs", "recent" in this order.
  QString encode() const;
};

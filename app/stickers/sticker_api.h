#pragma once

#include <optional>

#include <QString>
#include <QHash>

#include "core/json_read.h"

// One sticker as the sticker service describes it; the same record rides
// in a chat message as its card. Equal when the picture's object key is.
struct Sticker {
  QString id;
  QString pack;
  QString key;
  QString thumb;
  QString fmt = QStringLiteral("webp");
  bool anim = false;
  int w = 512;
  int h = 512;
  QString emoji;

  // None when `json` is no object or lacks a valid key, thumbnail or format.
  static std::optional<Sticker> fromJson(const json_read::Json& json, const QString& pack = QString());
  json_read::Json toJson() const;
  // The card a sticker message carries: "type" first, then the record.
  QString toCard() const;
  static std::optional<Sticker> fromCard(const QString& card);
  // What a sticker message carries as its text: never translated.
  QString fallback() const;
  // The one line lists, previews and quotes show, in the current language.
  QString label() const;

  bool operator==(const Sticker& other) const { return key == other.key; }
};

inline size_t qHash(const Sticker& sticker, size_t seed = 0) { return qHash(sticker.key, seed); }

// The sticker service's client and its records.
namespace sticker_api {

// The pack name a pack link carries ("?stickers=" on the service's hosts or
// a link of the app's schemes), else none.
std::optional<QString> qvStickerLink(const QString& text);

}  // namespace sticker_api

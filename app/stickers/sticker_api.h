#pragma once

#include <optional>
#include <utility>

#include <QHash>
#include <QList>
#include <QString>

#include "core/endpoints.h"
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

  // Where the picture is downloaded from; the thumbnail's falls back to it.
  QString url(const Endpoints& endpoints) const;
  QString thumbUrl(const Endpoints& endpoints) const;
  bool hasThumb() const { return !thumb.isEmpty(); }

  bool operator==(const Sticker& other) const { return key == other.key; }
};

inline size_t qHash(const Sticker& sticker, size_t seed = 0) { return qHash(sticker.key, seed); }

// Who drew a pack's artwork and under which licence.
struct StickerCredit {
  QString name;
  QString license;
  QString url;

  // The empty credit when `json` is no object.
  static StickerCredit from(const json_read::Json& json);
  json_read::Json toJson() const;
};

// A pack of stickers. `installed` is known only when the service said so
// with a boolean; the shelf marks the packs it holds.
struct StickerPack {
  QString id;
  QString name;
  QString title;
  // Titles by language code ("en", "zh", "zhHant", "ja") in the order read.
  QList<std::pair<QString, QString>> titles;
  bool official = false;
  QString source = QStringLiteral("user");
  bool mine = false;
  qint64 count = 0;
  bool anim = false;
  std::optional<Sticker> cover;
  StickerCredit credit;
  qint64 installs = 0;
  qint64 ver = 0;
  bool removed = false;
  bool gone = false;
  std::optional<bool> installed;
  QList<Sticker> stickers;
  QList<Sticker> preview;
  QString tg;

  // None when `json` is no object or its ID is not a pack ID.
  static std::optional<StickerPack> fromJson(const json_read::Json& json);
  // What the shelf stores: without `removed`, `gone`, `installed` and
  // `preview`, which only matter while the service's answer is fresh.
  json_read::Json toJson() const;
  StickerPack copyWith(bool installedNow) const;

  bool fromTelegram() const { return source == u"tg"; }
  // The title in the interface language, else the plain title, else the
  // link name.
  QString shownTitle() const;
  QString link(const Endpoints& endpoints) const;
};

// The sticker service's client and its records.
namespace sticker_api {

// The pack name a pack link carries ("?stickers=" on the service's three
// web hosts, or a "pavlor-test" link), else none.
std::optional<QString> qvStickerLink(const Endpoints& endpoints, const QString& text);

// The web site's link of a pack.
QString qvStickerLinkOf(const Endpoints& endpoints, const QString& name);

// Whether the text holds a Telegram sticker-set or emoji-set link
// anywhere; only a hint for what to paste into an import field.
bool looksLikeTelegramSet(const QString& text);

// The lenient integer rule of the sticker records: integers as they are,
// other numbers truncated, anything else parsed from its text, else
// `fallback`.
qint64 intOr(const json_read::Json& value, qint64 fallback = 0);

// Each entry of a list read as a sticker of `pack`, rejected ones skipped;
// empty when `json` is no list.
QList<Sticker> stickersFrom(const json_read::Json& json, const QString& pack = QString());
// Each entry of a list read as a pack, rejected ones skipped.
QList<StickerPack> packsFrom(const json_read::Json& json);

}  // namespace sticker_api

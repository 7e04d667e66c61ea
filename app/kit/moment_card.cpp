/*
 * Turns a shared post into the JSON text a message carries and back, and makes its one-line label.
 * Reading is strict about what identifies the card and lenient about the rest, so callers get
 * either a share with an author or nothing. The label for a message goes through the same reader.
 */
#include "kit/moment_card.h"

#include "core/json_read.h"
#include "kit/l10n.h"

using l10n::L;

QString MomentShare::toCard() const {
  json_read::Json card = json_read::Json::object();
  card["type"] = "moment";
  card["postID"] = json_read::utf8(postID);
  card["userID"] = json_read::utf8(userID);
  card["name"] = json_read::utf8(name);
  card["face"] = json_read::utf8(face);
  card["text"] = json_read::utf8(text);
  card["thumb"] = json_read::utf8(thumb);
  card["media"] = json_read::utf8(media);
  card["count"] = count;
  return json_read::dumpQ(card);
}

std::optional<MomentShare> MomentShare::from(const QString& card) {
  if (card.isEmpty()) return std::nullopt;
  const json_read::Json value = json_read::parse(card);
  if (!value.is_object()) return std::nullopt;
  if (json_read::textOf(value, "type") != QLatin1String("moment")) return std::nullopt;
  MomentShare share;
  // The author is the one required field. A share written by toCard with an empty userID is
  // therefore not read back.
  share.userID = json_read::textOf(value, "userID");
  if (share.userID.isEmpty()) return std::nullopt;
  share.postID = json_read::textOf(value, "postID");
  share.name = json_read::textOf(value, "name");
  share.face = json_read::textOf(value, "face");
  share.text = json_read::textOf(value, "text");
  share.thumb = json_read::textOf(value, "thumb");
  const json_read::Json& media = json_read::field(value, "media");
  // A null `media` counts as a text post; other values are taken in their text form, without a
  // check against the known kinds.
  share.media = media.is_null() ? QStringLiteral("text") : json_read::textForm(media);
  share.count = json_read::intOrParsed(json_read::field(value, "count"));
  return share;
}

QString momentShareLine(const MomentShare& share) {
  QString text = share.text;
  // The kind of media matters only when the post has no words; a link or text post without words
  // leaves the part after the colon empty.
  if (text.isEmpty()) {
    if (share.media == QLatin1String("video")) text = L(QStringLiteral("[视频]"));
    else if (share.media == QLatin1String("image")) text = L(QStringLiteral("[图片]"));
  }
  return L(QStringLiteral("[朋友圈] %s：%s"), share.name, text);
}

std::optional<QString> momentShareLine(const TextMessage& message) {
  if (message.card.isEmpty()) return std::nullopt;
  if (const auto share = MomentShare::from(message.card)) return momentShareLine(*share);
  return std::nullopt;
}

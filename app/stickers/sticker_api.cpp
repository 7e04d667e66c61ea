#include "stickers/sticker_api.h"

#include <QRegularExpression>
#include <QUrl>

#include "core/link_read.h"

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

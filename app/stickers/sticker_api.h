#pragma once

#include <optional>

#include <QString>

// The sticker service's client and its records.
namespace sticker_api {

// The pack name a pack link carries ("?stickers=" on the service's hosts or
// a link of the app's schemes), else none.
std::optional<QString> qvStickerLink(const QString& text);

}  // namespace sticker_api

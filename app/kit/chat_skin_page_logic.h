#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include "core/picked_file.h"
#include "kit/chat_skin.h"

// The rules behind the chat skin views that need no display: where the
// swatches and wallpaper tiles go, and how a picked picture becomes the
// kept wallpaper file.
namespace chat_skin_page_logic {

// The side of a bubble-tone swatch, and the width each one claims when
// they all stand in one line.
inline constexpr double kSwatch = 36;
inline constexpr double kSwatchSlot = 40;
inline constexpr double kSwatchSpacing = 10;

struct SwatchLayout {
  QList<QPointF> at;  // top-left of each swatch
  double height = 0;
};
// `count` swatches over `width`: one line spread evenly when every swatch
// gets its slot, else wrapped rows with 10 between swatches and lines.
SwatchLayout swatchLayout(double width, int count);

inline constexpr double kTileGap = 10;
inline constexpr double kTileAspect = 0.62;  // width to height

struct TileGrid {
  int columns = 3;
  QSizeF tile;
  double height = 0;
  QPointF at(int index) const;
};
// The wallpaper grid: width / 130 columns, clamped to 3..6.
int gridColumns(double width);
TileGrid tileGrid(double width, int count);

// The style differs from the default in any field.
bool differsFromDefault(const PavlorStyle& style);

// The file extension a picked picture is kept with, from its name.
QString pictureExtension(const QString& name);
// The folder, its own separator and the name; "" when either is empty.
QString wallpaperPath(const QString& folder, const QString& name);

// The largest picture the gallery picker hands over, and the quality it
// re-encodes a larger one at.
inline constexpr int kPictureMax = 2400;
inline constexpr int kPictureQuality = 90;
// The bytes of a picked picture as they are kept: unchanged when they
// decode within 2400 x 2400, scaled down (upright) and re-encoded as
// `extension` at quality 90 when larger; none when they are no picture.
// A picked file held only on disk is read from its path. Runs off the UI
// thread.
std::optional<QByteArray> keptPicture(const PickedFile& picked, const QString& extension);

}  // namespace chat_skin_page_logic

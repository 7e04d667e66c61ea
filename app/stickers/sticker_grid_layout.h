#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "stickers/sticker_api.h"

class StickerShelf;

// The sticker grid as a model: its sections, their sizes and where the
// grid and the tab strip scroll to, apart from any widget.
namespace sticker_grid {

inline constexpr double kHeader = 34, kTail = 12, kTab = 44, kSide = 6, kFollowSlack = 8;

struct Section {
  enum class Icon { none, clock, star };
  QString key;  // "recent", "favs" or the pack ID
  QString title;
  QList<Sticker> stickers;
  Icon icon = Icon::none;
  std::optional<Sticker> cover;
  QString packID;
};

struct Metrics {
  int columns = 5;
  double cell = 72;
};
// max(4, floor((w - 12) / 84)) columns of square cells filling the width.
Metrics metricsFor(double width);

// Recents (one row of `columns`), favourites, then packs with stickers.
QList<Section> sections(const QList<Sticker>& recent, const QList<Sticker>& favs, const QList<StickerPack>& packs,
                        int columns);
QList<Section> sections(const StickerShelf& shelf, int columns);

double heightOf(const Section& section, const Metrics& m);
// Everything, with the gap after the last section.
double totalHeight(const QList<Section>& list, const Metrics& m);
// Where a section starts; the total height when no section has the key.
double offsetOf(const QList<Section>& list, const QString& key, const Metrics& m);
// The section standing at the top for a scroll offset; "" without any.
QString sectionAt(const QList<Section>& list, double offset, const Metrics& m);
// The strip offset that centres tab `index`, clamped; none for -1.
std::optional<double> tabOffset(int index, double viewport, double maxOffset);
int indexOf(const QList<Section>& list, const QString& key);

}  // namespace sticker_grid

/*
 * Cuts the sticker grid into titled sections and works out, as plain arithmetic on a Metrics and a
 * section list, how tall each is and where it starts. metricsFor turns a width into columns and
 * cell size, and sections builds the list. heightOf is the measure that totalHeight, offsetOf and
 * sectionAt all add up, so scrolling to a key and reading the key back agree as long as they get
 * the same Metrics.
 */
#include "stickers/sticker_grid_layout.h"

#include <algorithm>
#include <cmath>

#include "kit/l10n.h"
#include "stickers/sticker_shelf.h"

using l10n::L;

namespace sticker_grid {

Metrics metricsFor(double width) {
  Metrics m;
  // A width of 400 gives floor(388 / 84) = 4 columns of 97; below four columns' room the cells
  // shrink instead.
  m.columns = std::max(4, static_cast<int>(std::floor((width - 2 * kSide) / 84)));
  m.cell = std::max(0.0, width - 2 * kSide) / m.columns;
  return m;
}

QList<Section> sections(const QList<Sticker>& recent, const QList<Sticker>& favs, const QList<StickerPack>& packs,
                        int columns) {
  QList<Section> out;
  if (!recent.isEmpty()) {
    out << Section{QStringLiteral("recent"), L(QStringLiteral("最近使用")), recent.mid(0, columns), Section::Icon::clock,
                   std::nullopt, QString()};
  }
  if (!favs.isEmpty()) {
    out << Section{QStringLiteral("favs"), L(QStringLiteral("收藏")), favs, Section::Icon::star, std::nullopt, QString()};
  }
  for (const StickerPack& p : packs) {
    if (p.stickers.isEmpty()) continue;
    out << Section{p.id, p.shownTitle(), p.stickers, Section::Icon::none, p.cover, p.id};
  }
  return out;
}

QList<Section> sections(const StickerShelf& shelf, int columns) {
  return sections(shelf.recent(), shelf.favs(), shelf.packs(), columns);
}

double heightOf(const Section& section, const Metrics& m) {
  // Rounds up: 11 stickers in 5 columns take 3 rows.
  const auto rows = (section.stickers.size() + m.columns - 1) / m.columns;
  return kHeader + static_cast<double>(rows) * m.cell;
}

double totalHeight(const QList<Section>& list, const Metrics& m) {
  double sum = 0;
  for (const Section& s : list) sum += heightOf(s, m);
  return sum + kTail;
}

double offsetOf(const QList<Section>& list, const QString& key, const Metrics& m) {
  double sum = 0;
  for (const Section& s : list) {
    if (s.key == key) return sum;
    sum += heightOf(s, m);
  }
  return sum + kTail;
}

QString sectionAt(const QList<Section>& list, double offset, const Metrics& m) {
  QString current;
  double start = 0;
  for (const Section& s : list) {
    // A section already counts as current 8 units before its top reaches the offset.
    if (start > offset + kFollowSlack) break;
    current = s.key;
    start += heightOf(s, m);
  }
  return current;
}

std::optional<double> tabOffset(int index, double viewport, double maxOffset) {
  if (index < 0) return std::nullopt;
  // Tab 5 in a viewport of 300 gives 220 - 150 + 22 = 92.
  return std::clamp(index * kTab - viewport / 2 + kTab / 2, 0.0, std::max(0.0, maxOffset));
}

int indexOf(const QList<Section>& list, const QString& key) {
  for (int i = 0; i < list.size(); ++i) {
    if (list[i].key == key) return i;
  }
  return -1;
}

}  // namespace sticker_grid

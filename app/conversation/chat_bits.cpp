/*
 * Stateless helpers that turn names, counts and widths into the text and numbers the chat views
 * paint.
 */
#include "conversation/chat_bits.h"

#include <algorithm>

#include "kit/l10n.h"

using l10n::L;

namespace chat_bits {

QStringList typingShown(const QStringList& names) {
  QStringList out;
  for (const QString& name : names.mid(0, 3)) {
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty()) out << trimmed;
  }
  return out;
}

QString typingJoined(const QStringList& shown) { return shown.join(L(QStringLiteral("和"))); }

QString typingTail(int dots) {
  return L(QStringLiteral("正在输入%s")).replace(QStringLiteral("%s"), QString(std::clamp(dots, 1, 3), u'.'));
}

int nextDots(int dots) { return dots >= 3 ? 1 : dots + 1; }

bool typingFades(double namesWidth, double room) { return namesWidth > room + 0.5; }

QString badgeText(int count) {
  if (count <= 0) return {};
  return count < 100 ? QString::number(count) : QStringLiteral("99+");
}

int meterSegments(int count) { return std::clamp(count, 1, 6); }

// Scales a longer list onto six segments, rounding down: index 7 of 12 gives 7 * 6 / 12 = 3. Up to
// six pins the index passes through unclamped.
int meterLit(int count, int index) {
  if (count <= 6) return index;
  return std::clamp(index * 6 / count, 0, 5);
}

ThumbsPlan thumbsPlan(int pictures) {
  // Five pictures give 3 shown and 2 more; a negative count gives 0 and 0.
  const int shown = std::clamp(pictures, 0, 3);
  return {shown, pictures > 3 ? pictures - 3 : 0};
}

QString bannerFaceName(const QString& title, const QString& faceName) {
  return faceName.trimmed().isEmpty() ? title : faceName;
}

}  // namespace chat_bits

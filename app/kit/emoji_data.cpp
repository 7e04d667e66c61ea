/*
 * Splits a string into runs along grapheme clusters, so a joined sequence is not cut between two
 * fonts. emojiSpans gets one verdict per cluster from anyEmoji, gathers neighbours with the same
 * verdict in a buffer, and flushes it as one run when the verdict changes. The same isEmojiRune
 * test decides whether splitting is needed at all and which style a cluster gets.
 */
#include "kit/emoji_data.h"

#include <QTextBoundaryFinder>

namespace emoji_data {

QString emojiFamily() { return QStringLiteral("Apple Color Emoji"); }

const QStringList& emojiFamilies() {
  static const QStringList families{QStringLiteral("Apple Color Emoji"), QStringLiteral("Noto Color Emoji"),
                                    QStringLiteral("Segoe UI Emoji")};
  return families;
}

const QStringList& textFamilies() {
  static const QStringList families{QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC"),
                                    QStringLiteral("Noto Color Emoji")};
  return families;
}

bool isEmojiRune(char32_t cp) {
  if (cp >= 0x1F000) return true;
  if ((cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0x2300 && cp <= 0x23FF)) return true;
  // The zero-width joiner (200D) and the combining keycap (20E3) count by themselves, as do the
  // variation selectors below.
  switch (cp) {
    case 0x00A9: case 0x00AE: case 0x200D: case 0x20E3:
    case 0x3030: case 0x303D: case 0x3297: case 0x3299:
      return true;
    default:
      break;
  }
  return cp >= 0xFE00 && cp <= 0xFE0F;
}

namespace {

// Walks code points, joining a high surrogate with a following low one; a
// lone surrogate counts as its own value.
bool anyEmoji(QStringView text) {
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    char32_t cp = text[i].unicode();
    if (QChar::isHighSurrogate(cp) && i + 1 < n && text[i + 1].isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    if (isEmojiRune(cp)) return true;
  }
  return false;
}

}  // namespace

bool hasEmoji(const QString& text) { return anyEmoji(text); }

ZkTextStyle emojiGlyphStyle(const ZkTextStyle& style) {
  ZkTextStyle s;
  s.color = style.color;
  s.size = style.size;
  s.weight = style.weight;
  s.height = style.height;
  s.underline = style.underline;
  s.decorationColor = style.decorationColor;
  s.emoji = true;
  return s;
}

ZkRuns emojiSpans(const QString& text, const ZkTextStyle& style) {
  if (!hasEmoji(text)) return {ZkRun{text, style}};
  ZkRuns out;
  const ZkTextStyle glyph = emojiGlyphStyle(style);
  QString buffer;
  bool bufferEmoji = false;
  auto flush = [&] {
    if (buffer.isEmpty()) return;
    out.append(ZkRun{buffer, bufferEmoji ? glyph : style});
    buffer.clear();
  };
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (start < text.size()) {
    finder.setPosition(start);
    qsizetype end = finder.toNextBoundary();
    // The finder returns -1 when it has no further boundary; taking the rest of the text then
    // guarantees that the loop advances.
    if (end <= start) end = text.size();
    const QStringView cluster = QStringView(text).mid(start, end - start);
    // One emoji code point claims the whole cluster: the keycap 1 + FE0F + 20E3 becomes emoji
    // although the digit alone is not.
    const bool kind = anyEmoji(cluster);
    // Must run before bufferEmoji changes, since flush picks the finished run's style from it.
    if (!buffer.isEmpty() && kind != bufferEmoji) flush();
    bufferEmoji = kind;
    buffer.append(cluster);
    start = end;
  }
  flush();
  return out;
}

}  // namespace emoji_data

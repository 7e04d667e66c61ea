#pragma once

#include <QString>
#include <QStringList>

#include "kit/stamped_text.h"

// Cuts text into runs so emoji are drawn with a colour emoji font while the
// rest keeps the surrounding font.
namespace emoji_data {

// The colour emoji family and the families tried after it, in order.
QString emojiFamily();
const QStringList& emojiFamilies();
// The text families: Latin first, then CJK, then emoji for what is left.
const QStringList& textFamilies();

// A code point counted as emoji.
bool isEmojiRune(char32_t cp);
// True when any code point of the text (surrogate pairs joined) is emoji.
bool hasEmoji(const QString& text);
// The runs covering the text in order: clusters of emoji in the emoji
// style, everything else in `style`.
ZkRuns emojiSpans(const QString& text, const ZkTextStyle& style);
// The style of emoji runs: the given style's colour, size, weight, line
// height and decoration, in the emoji font.
ZkTextStyle emojiGlyphStyle(const ZkTextStyle& style);

}  // namespace emoji_data

#pragma once

#include <optional>

#include <QString>

// User-perceived characters: a flag or a joined family counts as one, so a
// limit never splits what the reader sees as one sign.
namespace graphemes {

qsizetype count(const QString& text);
// The first `n` characters; the whole text when it has no more.
QString left(const QString& text, qsizetype n);

// Where an insertion leaves the text and its caret.
struct Inserted {
  QString text;
  qsizetype caret = 0;
};

// `insert` put over the range between `start` and `end` (UTF-16 positions,
// either order) when the two texts together stay within `max` characters;
// none otherwise. A negative end (no selection) inserts at the end.
std::optional<Inserted> insertWithin(const QString& text, qsizetype start, qsizetype end, const QString& insert,
                                     qsizetype max);

}  // namespace graphemes

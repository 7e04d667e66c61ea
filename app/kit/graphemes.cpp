/*
 * Measures, cuts and edits text by grapheme cluster, while the positions passed in and out stay
 * UTF-16 offsets. The counting and the cutting walk the text with the same boundary loop, so a
 * prefix of `n` characters ends just where the count reaches `n`. An insertion is checked against
 * the limit first and builds its result only when it fits.
 */
#include "kit/graphemes.h"

#include <algorithm>

#include <QTextBoundaryFinder>

namespace graphemes {

namespace {
// The UTF-16 length of the first `n` characters, -1 when there are fewer.
qsizetype prefixLength(const QString& text, qsizetype n) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype at = 0;
  for (qsizetype i = 0; i < n; ++i) {
    if (at >= text.size()) return -1;
    const qsizetype next = finder.toNextBoundary();
    // The finder answers -1 when no boundary is left; jumping to the end keeps the loop from
    // running forever.
    at = next <= at ? text.size() : next;
  }
  return at;
}
}  // namespace

qsizetype count(const QString& text) {
  if (text.isEmpty()) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype n = 0;
  qsizetype at = 0;
  while (at < text.size()) {
    const qsizetype next = finder.toNextBoundary();
    at = next <= at ? text.size() : next;
    ++n;
  }
  return n;
}

QString left(const QString& text, qsizetype n) {
  if (n <= 0) return QString();
  const qsizetype length = prefixLength(text, n);
  return length < 0 ? text : text.left(length);
}

std::optional<Inserted> insertWithin(const QString& text, qsizetype start, qsizetype end, const QString& insert,
                                     qsizetype max) {
  if (count(text) + count(insert) > max) return std::nullopt;
  // One negative end discards both, so nothing is replaced.
  if (start < 0 || end < 0) start = end = text.size();
  qsizetype from = std::clamp<qsizetype>(std::min(start, end), 0, text.size());
  qsizetype to = std::clamp<qsizetype>(std::max(start, end), 0, text.size());
  Inserted out;
  out.text = text.left(from) + insert + text.mid(to);
  out.caret = from + insert.size();
  return out;
}

}  // namespace graphemes

/*
 * Matches names after an "@", both to rewrite finished text and to suggest members while typing.
 * MentionBook buckets its keys by first character, so near() and resolve() look at one short list
 * per "@". The free functions serve the suggestion panel: token() finds the query at the caret,
 * matches() ranks the pool with fold() and fuzzyRank(), and moved() and scrollFor() handle the
 * highlight and the scroll offset.
 */
#include "conversation/mention_book.h"

#include <algorithm>

#include <QTextBoundaryFinder>

MentionBook::MentionBook(const QString& myID, const QString& myName, const QList<Mention>& members)
    : members_(members) {
  // The order of adding decides ties: of two equal keys the one added first is found first, so a
  // member's label comes before that member's name, and my own name comes last.
  for (const Mention& m : members) {
    add(m.label, m.userID, m.name);
    add(m.name, m.userID, m.name);
  }
  add(myName, myID, myName);
}

const MentionBook& MentionBook::empty() {
  static const MentionBook book;
  return book;
}

void MentionBook::add(const QString& key, const QString& userID, const QString& nick) {
  const QString k = key.trimmed();
  const QString n = nick.trimmed();
  // An entry without a key, an ID or a nick is dropped without notice, so k.front() below has a
  // character to read.
  if (k.isEmpty() || userID.isEmpty() || n.isEmpty()) return;
  QList<Entry>& list = byFirst_[k.front()];
  for (const Entry& e : list) {
    // The same key may stand for several users, but a user gets a key once; a repeated add keeps
    // the first nick.
    if (e.key == k && e.userID == userID) return;
  }
  list.append({k, n, userID});
  // Kept sorted on every add, so a book filled entry by entry resolves the
  // same as one built whole.
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.key.size() > b.key.size(); });
}

QList<MentionBook::Entry> MentionBook::near(const QString& text) const {
  QList<Entry> out;
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('@')) continue;
    out += byFirst_.value(text[i + 1]);
  }
  return out;
}

std::pair<QHash<QString, QString>, QString> MentionBook::resolve(const QString& text) const {
  QHash<QString, QString> ids;
  if (!text.contains(QLatin1Char('@'))) return {ids, text};
  QString out;
  out.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype at = text.indexOf(QLatin1Char('@'), i);
    if (at < 0) {
      out += QStringView(text).mid(i);
      break;
    }
    out += QStringView(text).mid(i, at - i);
    const Entry* hit = nullptr;
    if (at + 1 < text.size()) {
      const auto list = byFirst_.constFind(text[at + 1]);
      if (list != byFirst_.constEnd()) {
        for (const Entry& e : *list) {
          // Keys are sorted longest first, so the first hit is the longest. With "Ann" and "Ann
          // Lee" in the book, "@Ann Lee" resolves to the second.
          if (QStringView(text).mid(at + 1).startsWith(e.key)) {
            hit = &e;
            break;
          }
        }
      }
    }
    if (!hit) {
      out += QLatin1Char('@');
      // An "@" without a match is copied as it is, and the scan goes on right after it, so a
      // following "@" still gets its chance.
      i = at + 1;
      continue;
    }
    out += QLatin1Char('@') + hit->nick;
    ids.insert(hit->userID, hit->nick);
    // The jump uses the length of the key found in the input, not of the nick written out, as the
    // two can differ.
    i = at + 1 + hit->key.size();
  }
  return {ids, out};
}

namespace mention_book {

// Searches back from the character before the caret. For "hi @bo" with the caret at 6 it gives
// start 3 and query "bo"; white space between the "@" and the caret, or a query above kMaxQuery,
// gives none.
std::optional<Token> token(const QString& text, int selStart, int selEnd) {
  if (selStart != selEnd) return std::nullopt;
  const int c = selStart;
  if (c <= 0 || c > text.size()) return std::nullopt;
  const qsizetype start = text.lastIndexOf(QLatin1Char('@'), c - 1);
  if (start < 0) return std::nullopt;
  const QString query = text.mid(start + 1, c - start - 1);
  if (query.size() > kMaxQuery) return std::nullopt;
  for (const QChar ch : query) {
    if (ch.isSpace()) return std::nullopt;
  }
  return Token{static_cast<int>(start), query};
}

QString fold(const QString& text) {
  QString out;
  const QString lower = text.toLower();
  out.reserve(lower.size());
  for (const QChar ch : lower) {
    if (ch.isSpace() || ch == QLatin1Char('-') || ch == QLatin1Char('_') || ch == QChar(0x00B7) ||
        ch == QLatin1Char('.')) {
      continue;
    }
    out += ch;
  }
  return out;
}

namespace {

// Splits by what a reader sees as one character, so that surrogate pairs and combining marks are
// not matched by halves.
QStringList graphemes(const QString& text) {
  QStringList out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype from = 0;
  while (finder.toNextBoundary() >= 0) {
    const qsizetype to = finder.position();
    if (to > from) out << text.mid(from, to - from);
    from = to;
  }
  return out;
}

}  // namespace

// For the candidate "Mary Ann", folded to "maryann", the query "mar" ranks 0, "ann" ranks 1, "mn"
// ranks 2 and "nm" ranks -1, because no "m" follows the first "n".
int fuzzyRank(const QString& foldedQuery, const QString& candidate) {
  if (foldedQuery.isEmpty()) return 0;
  const QString c = fold(candidate);
  if (c.startsWith(foldedQuery)) return 0;
  if (c.contains(foldedQuery)) return 1;
  qsizetype at = 0;
  for (const QString& g : graphemes(foldedQuery)) {
    const qsizetype found = c.indexOf(g, at);
    if (found < 0) return -1;
    at = found + g.size();
  }
  return 2;
}

QList<Mention> matches(const QString& query, const QList<Mention>& pool, const QList<TextMessage>& messages) {
  const QString q = fold(query);
  // The latest send time per sender, leaving out service messages; a member who did not speak
  // counts as 0 and sorts after those who did.
  QHash<QString, qint64> spoke;
  for (const TextMessage& m : messages) {
    if (!m.serviceKind.isEmpty()) continue;
    qint64& at = spoke[m.sendID];
    at = std::max(at, m.sendTime);
  }
  struct Ranked {
    // Points into pool, which must stay unchanged until the result has been copied out.
    const Mention* m;
    int rank;
    bool everyone;
    qint64 spoke;
  };
  QList<Ranked> ranked;
  for (const Mention& m : pool) {
    const bool everyone = m.userID == kEveryoneID;
    const QStringList names = everyone ? QStringList{m.label, QStringLiteral("所有人"), QStringLiteral("all"),
                                                     QStringLiteral("everyone"), QStringLiteral("全員")}
                                       : QStringList{m.label, m.name, m.userID};
    int best = -1;
    for (const QString& n : names) {
      const int r = fuzzyRank(q, n);
      if (r >= 0 && (best < 0 || r < best)) best = r;
    }
    if (best < 0) continue;
    ranked.append({&m, best, everyone, spoke.value(m.userID, 0)});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.everyone != b.everyone) return a.everyone;
    if (a.spoke != b.spoke) return a.spoke > b.spoke;
    return a.m->label < b.m->label;
  });
  QList<Mention> out;
  for (const Ranked& r : ranked) {
    if (out.size() >= kMaxMatches) break;
    out.append(*r.m);
  }
  return out;
}

int moved(int index, int delta, int count) {
  if (count <= 0) return 0;
  // The remainder takes the sign of the dividend, so moving up from row 0 of 5 gives -1, which is
  // wrapped to 4.
  const int next = (index + delta) % count;
  return next < 0 ? next + count : next;
}

// Scrolls by the least that shows the whole row. With rows of 52 in a viewport of 286, row 6 at
// offset 0 ends at 364 and needs offset 78; going back to row 1 then gives 52.
double scrollFor(int index, double offset, double viewport) {
  const double top = index * kRowHeight;
  if (top < offset) return top;
  if (top + kRowHeight > offset + viewport) return top + kRowHeight - viewport;
  return offset;
}

}  // namespace mention_book

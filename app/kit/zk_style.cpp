/*
 * Supplies the kit's colours, fonts and bubble shapes, and turns message text into styled runs.
 * The theme colours are chosen from the theme passed in, so nothing here needs resetting when it
 * changes. For text, mentions are first located as ranges, `mentionSpans()` turns those into runs
 * with emoji split out, and `linkSpans()` divides runs that are still plain around the links it
 * finds. Ranges are half-open offsets in UTF-16 code units and belong to the exact string they
 * were computed from.
 */
#include "kit/zk_style.h"

#include <algorithm>

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include "kit/emoji_data.h"
#include "kit/l10n.h"

namespace {
QColor c(quint32 argb) { return QColor::fromRgba(argb); }
// The dark value comes first. Both are 0xAARRGGBB, so 0x14FFFFFF is white at about 8% opacity.
QColor pair(const QvTheme& t, quint32 dark, quint32 light) { return c(t.dark ? dark : light); }
}  // namespace

QLinearGradient ZkTone::gradient(const QRectF& rect) const {
  QLinearGradient g(rect.topLeft(), rect.bottomRight());
  g.setColorAt(0, from);
  g.setColorAt(1, to);
  return g;
}

const ZkTone ZkTone::blue{c(0xFF39A4FD), c(0xFF1766F4)};
const ZkTone ZkTone::indigo{c(0xFF7E93FF), c(0xFF4C61F0)};
const ZkTone ZkTone::orange{c(0xFFFFC25E), c(0xFFFF7B5A)};
const ZkTone ZkTone::grey{c(0xFFA9B3C2), c(0xFF6E7A8C)};
const ZkTone ZkTone::pink{c(0xFFFF8FB1), c(0xFFF2557F)};
const ZkTone ZkTone::red{c(0xFFFF7B6B), c(0xFFEC3F62)};
const ZkTone ZkTone::teal{c(0xFF3ADBB8), c(0xFF1FA3C8)};
const ZkTone ZkTone::green{c(0xFF63DC8E), c(0xFF1FAE80)};

QColor Zk::line(const QvTheme& t) { return pair(t, 0x14FFFFFF, 0xFFE4E9F0); }
QColor Zk::surface(const QvTheme& t) { return pair(t, 0xFF0F1623, 0xFFFFFFFF); }
QColor Zk::sub(const QvTheme& t) { return pair(t, 0xFF8696AD, 0xFF687588); }
QColor Zk::ink(const QvTheme& t) { return pair(t, 0xFFEEF3FA, 0xFF15202D); }
QColor Zk::theirs(const QvTheme& t) { return pair(t, 0xFF1A2537, 0xFFFFFFFF); }
QColor Zk::mine(const QvTheme& t) {
  // A valid colour from the bubble skin wins in both the dark and the light theme.
  if (t.bubbleSkin.mine && t.bubbleSkin.mine->isValid()) return *t.bubbleSkin.mine;
  return pair(t, 0xFF1F5BCE, 0xFFDDEDFF);
}
QColor Zk::accent(const QvTheme& t) { return pair(t, 0xFF5CB2FF, 0xFF1A7FFB); }
QColor Zk::accentMine(const QvTheme& t) { return pair(t, 0xFFD3E8FF, 0xFF1A7FFB); }
QColor Zk::field(const QvTheme& t) { return pair(t, 0xFF1C2739, 0xFFEEF2F7); }
QColor Zk::faint(const QvTheme& t) { return pair(t, 0xFF54647C, 0xFFB2BCCA); }
QColor Zk::page(const QvTheme& t) { return pair(t, 0xFF0F1623, 0xFFF1F4F9); }
QColor Zk::card(const QvTheme& t) { return pair(t, 0xFF172235, 0xFFFFFFFF); }
QColor Zk::hover(const QvTheme& t) { return pair(t, 0xFF1A2639, 0xFFF0F4F9); }
// Mostly transparent, unlike `hover()`, so whatever lies under it stays visible.
QColor Zk::hoverWash(const QvTheme& t) { return pair(t, 0x12FFFFFF, 0x0D15202D); }
QColor Zk::pick(const QvTheme& t) { return pair(t, 0xFF1F5BCE, 0xFFE5F0FF); }

QLinearGradient Zk::brandGradient(const QRectF& rect) {
  QLinearGradient g(rect.topLeft(), rect.bottomRight());
  g.setColorAt(0, c(0xFF39A4FD));
  g.setColorAt(0.5, c(0xFF1A7FFB));
  g.setColorAt(1, c(0xFF0B45EA));
  return g;
}

const std::array<QColor, 7>& Zk::avatarColors() {
  static const std::array<QColor, 7> colors{c(0xFFE17076), c(0xFFFAA774), c(0xFFA695E7), c(0xFF7BC862),
                                            c(0xFF6EC9CB), c(0xFF65AADD), c(0xFFEE7AAE)};
  return colors;
}

int Zk::avatarColorIndex(const QString& name) {
  int index = 0;
  // The 7 must match the size of `avatarColors()`, which is indexed with the result. Reducing at
  // each step keeps the sum small without changing the remainder: "AB" gives 65 % 7 = 2, then (2 +
  // 66) % 7 = 5. An empty name gives 0.
  for (QChar ch : name) index = (index + ch.unicode()) % 7;
  return index;
}

QColor Zk::avatarColor(const QString& name) { return avatarColors()[avatarColorIndex(name)]; }

QString Zk::initial(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("?");
  // Cutting at a grapheme boundary keeps a joined emoji or a letter with combining marks whole,
  // where taking the first `QChar` could split it.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
  qsizetype end = finder.toNextBoundary();
  if (end <= 0) end = trimmed.size();
  return trimmed.left(end).toUpper();
}

namespace zk_style {

QFont font(double size, int weight) {
  ZkTextStyle s;
  s.size = size;
  s.weight = weight;
  return s.font();
}

ZkTextStyle textStyle(QColor color, double size, int weight, double height) {
  ZkTextStyle s;
  s.color = color;
  s.size = size;
  s.weight = weight;
  s.height = height;
  return s;
}

QPainterPath cornersPath(const QRectF& r, const Corners& k) {
  // Half the shorter side is the largest radius at which neighbouring arcs do not overlap: a 40 ×
  // 20 rectangle limits a radius of 18 to 10.
  const double cap = std::min(r.width(), r.height()) / 2;
  const double tl = std::min(k.topLeft, cap), tr = std::min(k.topRight, cap);
  const double br = std::min(k.bottomRight, cap), bl = std::min(k.bottomLeft, cap);
  QPainterPath path;
  path.moveTo(r.left() + tl, r.top());
  path.lineTo(r.right() - tr, r.top());
  // Qt measures angles anticlockwise from three o'clock, so the negative sweeps trace the outline
  // clockwise. Each arc starts where the line before it ended; a radius of 0 leaves a square
  // corner.
  path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
  path.lineTo(r.right(), r.bottom() - br);
  path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
  path.lineTo(r.left() + bl, r.bottom());
  path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  path.lineTo(r.left(), r.top() + tl);
  path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

Corners zkBubbleRadius(bool mine, std::optional<double> round, std::optional<double> tail) {
  const double r = round ? *round : chat_skin::pavlorStyle().value().corners;
  // The tail corner is never rounder than the others: with `round` 16 and `tail` 20 it becomes 16.
  // Arguments left unset fall back to the chat style and the bubble metrics.
  const double t = std::min(tail ? *tail : zk_metrics::bubble.tail, r);
  return mine ? Corners{r, r, t, r} : Corners{r, r, r, t};
}

QColor bubbleSelectionColor(const QvTheme& t, bool mine) {
  // In the dark theme the default fill of one's own bubbles is blue, so the wash there is white;
  // in the light theme both sides share one blue.
  if (t.dark) return c(mine ? 0x66FFFFFF : 0x665CB2FF);
  return c(0x551A7FFB);
}

QColor linkColor(const QvTheme& t, bool mine) {
  if (t.dark) return c(mine ? 0xFFE0EEFF : 0xFF5CB2FF);
  return c(0xFF1666D6);
}

QColor mentionColor(const QvTheme& t, bool mine) {
  if (t.dark) return c(mine ? 0xFFD3E8FF : 0xFF5CB2FF);
  return c(0xFF1A7FFB);
}

bool isDeletedName(const QString& name) {
  const QString t = name.trimmed();
  if (t.isEmpty()) return false;
  const QString source = QStringLiteral("该账号已注销");
  // The name may arrive in the source language or already translated, so both forms are compared.
  // A blank name does not count as deleted.
  return t == source || t == l10n::L(source);
}

int avatarPixels(double radius, double devicePixelRatio) {
  // The diameter in device pixels is rounded up to one of three sizes, so nearby radii share the
  // same one: radius 20 at ratio 2 is 80 and gives 128, radius 40 gives 160 and so 256. Anything
  // above 256 gets 512.
  const double d = 2 * radius * devicePixelRatio;
  if (d <= 128) return 128;
  if (d <= 256) return 256;
  return 512;
}

namespace {

// The whitespace of the pattern's "\s", spelled out: the expression engine
// here only knows ASCII blanks under "\s", while the rule means every
// Unicode space, line and paragraph separator and the byte-order mark.
#define ZK_SPACE u"\\t\\n\\x0B\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"

// The alternatives are a URL with its scheme, a numeric host and a named host, the last two with
// optional port and path. A path runs on to the next blank, quote or angle bracket, so it can
// swallow the punctuation that closes a sentence; `findLinks()` trims that. The expression is
// built once, on first use.
const QRegularExpression& linkPattern() {
  static const QRegularExpression pattern(
      QString::fromUtf16(u"(https?://[^" ZK_SPACE u"<>\"]+)"
                         u"|(\\b(?:\\d{1,3}\\.){3}\\d{1,3}(?::\\d{2,5})?(?:/[^" ZK_SPACE u"<>\"]*)?)"
                         u"|(\\b(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\\.)+[a-zA-Z]{2,24}\\b"
                         u"(?::\\d{2,5})?(?:/[^" ZK_SPACE u"<>\"]*)?)"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern;
}
#undef ZK_SPACE

bool trailingPunctuation(QChar ch) {
  static const QString set = QString::fromUtf16(u".,;:!?)]}>'\"。，；：！？）】」』");
  return set.contains(ch);
}

}  // namespace

QList<FoundLink> findLinks(const QString& text) {
  QList<FoundLink> out;
  auto it = linkPattern().globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    const int start = static_cast<int>(m.capturedStart());
    // Trimming goes one character at a time, so a match ending in "/x)." is cut back to "/x".
    int end = static_cast<int>(m.capturedEnd());
    while (end > start && trailingPunctuation(text[end - 1])) --end;
    if (end - start < 4) continue;
    out.append({start, end, text.mid(start, end - start)});
  }
  return out;
}

QString linkTarget(const QString& link) {
  if (link.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
      link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
    return link;
  }
  static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}"));
  // Only the start is anchored, so a port or path may follow. Numeric hosts get http, named hosts
  // https.
  if (ipv4.match(link).hasMatch()) return QStringLiteral("http://") + link;
  return QStringLiteral("https://") + link;
}

ZkRuns linkSpans(const ZkRuns& spans, const std::function<ZkTextStyle(const ZkTextStyle&)>& styleFor) {
  ZkRuns out;
  out.reserve(spans.size());
  for (const ZkRun& run : spans) {
    // Runs that are not plain, and empty ones, pass through untouched.
    if (!run.isPlain() || run.text.isEmpty()) {
      out.append(run);
      continue;
    }
    const QList<FoundLink> links = findLinks(run.text);
    if (links.isEmpty()) {
      out.append(run);
      continue;
    }
    int pos = 0;
    for (const FoundLink& l : links) {
      // Text between links keeps the run's own style. A link at [5, 12) in 20 characters gives
      // three runs, [0, 5), [5, 12) and [12, 20); a link at the very start adds no empty run
      // before it.
      if (l.start > pos) out.append(ZkRun{run.text.mid(pos, l.start - pos), run.style});
      ZkRun link{l.text, styleFor(run.style)};
      link.link = linkTarget(l.text);
      out.append(link);
      pos = l.end;
    }
    if (pos < run.text.size()) out.append(ZkRun{run.text.mid(pos), run.style});
  }
  return out;
}

QList<Range> mentionRanges(const QString& text, const QStringList& names) {
  QList<Range> out;
  if (!text.contains(QLatin1Char('@'))) return out;
  QStringList candidates;
  for (const QString& n : names)
    if (!n.trimmed().isEmpty()) candidates.append(n);
  if (candidates.isEmpty()) return out;
  // Longest first, so with both "Ann" and "Anna" known, "@Anna" is not cut short to "@Ann". Names
  // of equal length keep the caller's order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const QString& a, const QString& b) { return a.size() > b.size(); });
  qsizetype p = text.indexOf(QLatin1Char('@'));
  while (p >= 0) {
    const QStringView rest = QStringView(text).mid(p + 1);
    const QString* hit = nullptr;
    for (const QString& cand : candidates) {
      if (rest.startsWith(cand)) {
        hit = &cand;
        break;
      }
    }
    if (hit) {
      // The range includes the "@": in "hi @Ann!" it is 3 to 7.
      const qsizetype end = p + 1 + hit->size();
      out.append({static_cast<int>(p), static_cast<int>(end)});
      // The search resumes behind the whole name, so an "@" inside a name does not open a second
      // mention.
      p = end < text.size() ? text.indexOf(QLatin1Char('@'), end) : -1;
    } else {
      p = text.indexOf(QLatin1Char('@'), p + 1);
    }
  }
  return out;
}

MentionDisplay mentionDisplay(const QString& text, const QList<QPair<QString, QString>>& entries,
                              const std::function<QString(const QString&)>& nameOf) {
  MentionDisplay d;
  if (!text.contains(QLatin1Char('@')) || entries.isEmpty()) {
    d.text = text;
    return d;
  }
  QList<QPair<QString, QString>> candidates;
  for (const auto& e : entries)
    if (!e.second.trimmed().isEmpty()) candidates.append(e);
  // The same longest-first rule as in `mentionRanges()`, applied to the name as it is written in
  // the text.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  qsizetype pos = 0;
  QString out;
  while (pos < text.size()) {
    const qsizetype at = text.indexOf(QLatin1Char('@'), pos);
    if (at < 0) {
      out += QStringView(text).mid(pos);
      break;
    }
    out += QStringView(text).mid(pos, at - pos);
    const QStringView rest = QStringView(text).mid(at + 1);
    const QPair<QString, QString>* hit = nullptr;
    for (const auto& cand : candidates) {
      if (rest.startsWith(cand.second)) {
        hit = &cand;
        break;
      }
    }
    if (!hit) {
      // An "@" that no known name follows is copied as ordinary text, and the scan moves on by one
      // character.
      out += QLatin1Char('@');
      pos = at + 1;
      continue;
    }
    QString shown = nameOf ? nameOf(hit->first).trimmed() : QString();
    // Without a lookup function, or when it gives a blank name, the name written in the text
    // stays.
    if (shown.isEmpty()) shown = hit->second;
    // Offsets are taken in the new text, because the shown name may differ in length: "hi @Bob"
    // with Bob now shown as Robert becomes "hi @Robert" with range 3 to 10.
    const int start = static_cast<int>(out.size());
    out += QLatin1Char('@') + shown;
    d.ranges.append({start, static_cast<int>(out.size())});
    // One id is added for each range, in the same order; `mentionSpans()` pairs the two lists by
    // index.
    d.ids.append(hit->first);
    // Moves on by the length of the written name, not of the one shown, since `pos` counts in the
    // source text.
    pos = at + 1 + hit->second.size();
  }
  d.text = out;
  return d;
}

ZkRuns mentionSpans(const QString& text, const QList<Range>& ranges, const ZkTextStyle& base,
                    const ZkTextStyle& mentionStyle, const QStringList& ids, bool tappable) {
  if (ranges.isEmpty()) return emoji_data::emojiSpans(text, base);
  ZkRuns out;
  int pos = 0;
  for (int i = 0; i < ranges.size(); ++i) {
    // The ranges must be in ascending order and must not overlap, since `pos` jumps to the end of
    // each one and the text between them is emitted only once.
    const Range& r = ranges[i];
    if (pos < r.first) out += emoji_data::emojiSpans(text.mid(pos, r.first - pos), base);
    pos = r.second;
    ZkRuns mention = emoji_data::emojiSpans(text.mid(r.first, r.second - r.first), mentionStyle);
    // The id list may be shorter than the ranges; a mention without an id is styled but cannot be
    // tapped.
    const QString id = i < ids.size() ? ids[i] : QString();
    if (tappable && !id.isEmpty()) {
      // An emoji in a name can split one mention into several runs, so each run carries the id.
      for (ZkRun& m : mention) {
        m.mention = true;
        m.mentionId = id;
      }
    }
    out += mention;
  }
  if (pos < text.size()) out += emoji_data::emojiSpans(text.mid(pos), base);
  return out;
}

}  // namespace zk_style

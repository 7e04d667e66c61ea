/*
 * Lays out styled runs as one wrapped paragraph and works out where a small trailing box goes
 * after it. The constructor joins the run texts into one string, so format ranges, caret positions
 * and runAt() share one numbering. layout() and maxIntrinsicWidth() go through ensureLayout(),
 * which stores the text layout, the width it was made for and the resulting geometry. Painting and
 * hit testing only read that state, so layout() has to come first: before it, paint() draws
 * nothing, indexAt() gives -1 and caretAt() a null point.
 */
#include "kit/stamped_text.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include <QPainter>
#include <QTextCharFormat>

#include "kit/emoji_data.h"

namespace {

QFont makeFont(const ZkTextStyle& style) {
  QFont f;
  f.setFamilies(style.emoji ? emoji_data::emojiFamilies() : emoji_data::textFamilies());
  // Whole sizes as pixels; fractional ones through points at 96 dpi.
  if (style.size == std::floor(style.size)) {
    // setPixelSize() takes only positive whole numbers, so a size of 0 becomes 1.
    f.setPixelSize(std::max(1, static_cast<int>(style.size)));
  } else {
    // At 96 dpi a pixel is three quarters of a point: 15.5 pixels become 11.625 points.
    f.setPointSizeF(style.size * 0.75);
  }
  f.setWeight(static_cast<QFont::Weight>(std::clamp(style.weight, 100, 900)));
  if (style.letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

}  // namespace

QFont ZkTextStyle::font() const {
  // Fonts are resolved once per distinct look: building and matching a
  // font is the dearest part of laying a short message out.
  struct Key {
    // The key holds the style fields that makeFont() reads. Styles that differ only in colour,
    // line height or underline share one font; a further field read by makeFont() must be added
    // here and to the hash.
    double size;
    int weight;
    bool emoji;
    double spacing;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return qHashMulti(0, k.size, k.weight, k.emoji, k.spacing); }
  };
  // One cache per thread needs no lock. Entries are never removed.
  static thread_local std::unordered_map<Key, QFont, KeyHash> fonts;
  const Key key{size, weight, emoji, letterSpacing};
  auto it = fonts.find(key);
  if (it == fonts.end()) it = fonts.emplace(key, makeFont(*this)).first;
  return it->second;
}

// One finished layout. ensureLayout() fills a new one and swaps it in whole, so a copied
// StampedText that shares the old one keeps a valid result.
struct StampedText::Laid {
  QTextLayout layout;
  QSizeF size;
  double lastEnd = 0;
};

namespace {

// NaN counts as unbounded here too, which is why arrange() tests for it separately.
bool unbounded(double w) { return !std::isfinite(w) || w >= 1e7; }

}  // namespace

StampedText::StampedText(ZkRuns runs, QSizeF stamp) : runs_(std::move(runs)), stamp_(stamp) {
  for (const ZkRun& r : runs_) plain_ += r.text;
}

// Pure arithmetic, no text layout. With a limit of 200, a body of 180 by 20, a stamp of 40 by 12
// and the text ending at 100, the stamp would end at 150: it fits, the size is 180 by 20 and the
// stamp stands at (140, 7). With the text ending at 170 it would end at 220, so it gets its own
// line: 180 by 32, stamp at (140, 19).
StampedText::Geometry StampedText::arrange(double maxWidth, QSizeF body, QSizeF stamp, double lastEnd) {
  Geometry g;
  g.body = body;
  g.lastEnd = lastEnd;
  const double x = lastEnd + kGap + stamp.width();
  // A width that is not a number never fits.
  const bool fits = !std::isnan(maxWidth) && (unbounded(maxWidth) || x <= maxWidth);
  g.stampInline = fits;
  double width = std::max(body.width(), fits ? x : stamp.width());
  double height = fits ? std::max(body.height(), stamp.height()) : body.height() + stamp.height();
  if (!unbounded(maxWidth) && !std::isnan(maxWidth)) width = std::min(width, std::max(0.0, maxWidth));
  g.size = QSizeF(width, height);
  // The stamp's bottom stays one pixel above the paragraph's, unless the stamp is as tall as the
  // paragraph; then it starts at 0.
  g.stampAt = QPointF(width - stamp.width(), std::max(0.0, height - stamp.height() - 1));
  return g;
}

void StampedText::ensureLayout(double maxWidth) {
  if (laid_ && laidWidth_ == maxWidth) return;
  // A paragraph laid out without a limit that fits the new one wraps the
  // same way: only the stamp's arrangement changes.
  if (laid_ && unbounded(laidWidth_) && !unbounded(maxWidth) && laid_->size.width() <= maxWidth) {
    laidWidth_ = maxWidth;
    geometry_ = arrange(maxWidth, laid_->size, stamp_, laid_->lastEnd);
    return;
  }
  auto laid = std::make_shared<Laid>();
  QString shown = plain_;
  // A hard break must break the line; the layout only honours the Unicode
  // line separator, which keeps every index in place.
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  laid->layout.setText(shown);
  QList<QTextLayout::FormatRange> formats;
  formats.reserve(runs_.size());
  double lineBox = 0;
  int at = 0;
  QFont base;
  for (const ZkRun& r : runs_) {
    // An empty run gets no format range. `at` stays 0 until the first run with text, whose font
    // becomes the base font.
    if (r.text.isEmpty()) continue;
    QTextCharFormat f;
    const QFont font = r.style.font();
    if (at == 0) base = font;
    f.setFont(font, QTextCharFormat::FontPropertiesAll);
    f.setForeground(r.style.color);
    if (r.style.underline) {
      f.setFontUnderline(true);
      f.setUnderlineColor(r.style.decorationColor.isValid() ? r.style.decorationColor : r.style.color);
    }
    formats.append({at, static_cast<int>(r.text.size()), f});
    at += static_cast<int>(r.text.size());
    // The tallest height asked for by a run with text applies to every line of the paragraph.
    if (r.style.height > 0) lineBox = std::max(lineBox, r.style.height * r.style.size);
  }
  if (runs_.isEmpty()) base = ZkTextStyle().font();
  else if (at == 0) base = runs_.first().style.font();
  laid->layout.setFont(base);
  laid->layout.setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(false);
  laid->layout.setTextOption(option);
  laid->layout.setCacheEnabled(true);
  // No run with text asked for a height, so the first run's own counts, even when that run is
  // empty.
  if (lineBox == 0 && !runs_.isEmpty() && runs_.first().style.height > 0) {
    lineBox = runs_.first().style.height * runs_.first().style.size;
  }

  const double width = unbounded(maxWidth) ? 1e7 : std::max(0.0, maxWidth);
  double y = 0;
  double widest = 0;
  laid->layout.beginLayout();
  for (;;) {
    QTextLine line = laid->layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const double box = std::max(lineBox, line.height());
    line.setPosition(QPointF(0, y + (box - line.height()) / 2));
    y += box;
    widest = std::max(widest, line.naturalTextWidth());
  }
  laid->layout.endLayout();
  if (laid->layout.lineCount() == 0) y = lineBox;
  // Rounding up leaves room for a fractional width, but must not pass the limit.
  widest = std::min(std::ceil(widest), width);
  laid->size = QSizeF(widest, std::ceil(y));

  // The caret after the last character says where the text ends; a text
  // ending in a line break ends at the start of an empty last line.
  const int end = static_cast<int>(plain_.size());
  if (laid->layout.lineCount() > 0) {
    QTextLine last = laid->layout.lineForTextPosition(end);
    if (!last.isValid()) last = laid->layout.lineAt(laid->layout.lineCount() - 1);
    laid->lastEnd = last.cursorToX(end);
  }
  laid_ = std::move(laid);
  laidWidth_ = maxWidth;
  geometry_ = arrange(maxWidth, laid_->size, stamp_, laid_->lastEnd);
}

const StampedText::Geometry& StampedText::layout(double maxWidth) {
  ensureLayout(maxWidth);
  return geometry_;
}

double StampedText::maxIntrinsicWidth() {
  // Worked out once, as no method changes the runs or the stamp. The unlimited layout replaces the
  // current one, so the earlier width is laid out again afterwards; -1 means there was none.
  if (intrinsic_ < 0) {
    const double keep = laidWidth_;
    ensureLayout(std::numeric_limits<double>::infinity());
    intrinsic_ = geometry_.size.width();
    if (keep >= 0 && keep != laidWidth_) ensureLayout(keep);
  }
  return intrinsic_;
}

void StampedText::paint(QPainter& p, QPointF origin, int selStart, int selEnd, const QColor& selection) const {
  if (!laid_) return;
  QList<QTextLayout::FormatRange> selections;
  if (selEnd > selStart && selection.isValid()) {
    QTextCharFormat f;
    f.setBackground(selection);
    selections.append({selStart, selEnd - selStart, f});
  }
  laid_->layout.draw(&p, origin, selections);
}

int StampedText::indexAt(QPointF pos, bool nearest) const {
  if (!laid_) return -1;
  const QTextLayout& l = laid_->layout;
  const int n = l.lineCount();
  if (n == 0) return nearest ? 0 : -1;
  if (!nearest && (pos.y() < 0 || pos.y() > laid_->size.height() || pos.x() < 0)) return -1;
  for (int i = 0; i < n; ++i) {
    const QTextLine line = l.lineAt(i);
    // A line owns the space down to the top of the next one, and the last line all that lies
    // below, so a drag under the text still finds a caret.
    const double bottom = (i + 1 < n) ? l.lineAt(i + 1).y() : std::numeric_limits<double>::max();
    if (pos.y() < bottom || i + 1 == n) {
      if (nearest) return line.xToCursor(pos.x(), QTextLine::CursorBetweenCharacters);
      if (pos.x() > line.naturalTextWidth()) return -1;
      const int idx = line.xToCursor(pos.x(), QTextLine::CursorOnCharacter);
      // An index at the line's end means that no character of this line is under the point.
      return idx < line.textStart() + line.textLength() ? idx : -1;
    }
  }
  return -1;
}

QPointF StampedText::caretAt(int index) const {
  if (!laid_ || laid_->layout.lineCount() == 0) return {};
  QTextLine line = laid_->layout.lineForTextPosition(index);
  if (!line.isValid()) line = laid_->layout.lineAt(laid_->layout.lineCount() - 1);
  return QPointF(line.cursorToX(index), line.y() + line.height() / 2);
}

// Runs of 3, 0 and 4 characters hold the indexes 0 to 2, none, and 3 to 6. Index 3 therefore
// passes the empty run and gives run 2, while 7 gives -1.
int StampedText::runAt(int index) const {
  if (index < 0) return -1;
  int at = 0;
  for (int i = 0; i < runs_.size(); ++i) {
    const int len = static_cast<int>(runs_[i].text.size());
    if (index < at + len) return i;
    at += len;
  }
  return -1;
}

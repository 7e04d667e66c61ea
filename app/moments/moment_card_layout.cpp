/*
 * Turns one post into the rectangles and shaped texts a card is painted from, without touching a
 * widget. inputsOf flattens a post into plain Inputs, layout runs a y cursor down the column
 * beside the avatar and places each block that is present, and the two caches key the result on
 * those Inputs plus the width. Paragraph does the wrapping, cutting and hit testing for the texts;
 * foldText adds the fold toggle on top of it. The last functions build the menu entries and a copy
 * of a post with one comment taken out.
 */
#include "moments/moment_card_layout.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QHash>
#include <QQueue>
#include <QPainter>
#include <QTextLayout>

#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "moments/moment_media_layout.h"

using l10n::L;

namespace moment_card {

namespace {

const zk_metrics::MomentCard& kCard = zk_metrics::momentCard;
const QChar kEllipsis(0x2026);

// A bounded memory of laid-out cards: past its size the oldest entry goes,
// one at a time. Emptied all at once it would free hundreds of shaped
// texts in one go, long enough to miss frames.
template <typename T>
class Remembered {
 public:
  explicit Remembered(qsizetype capacity) : capacity_(capacity) {}
  // The pointer reaches into the hash, so it holds only until the next insert. A hit does not
  // renew an entry: age counts from insertion, not from last use.
  const T* find(const QString& key) const {
    const auto it = values_.constFind(key);
    return it == values_.cend() ? nullptr : &*it;
  }
  void insert(const QString& key, T value) {
    // Queueing a key twice would let its first turn in the queue evict the value while the second
    // still waits, so values_ and order_ must hold the same keys, once each.
    if (values_.contains(key)) return;
    values_.insert(key, std::move(value));
    order_.enqueue(key);
    while (order_.size() > capacity_) values_.remove(order_.dequeue());
  }

 private:
  qsizetype capacity_;
  QHash<QString, T> values_;
  QQueue<QString> order_;
};

// A text layout is one paragraph: a typed line break must become the line
// separator to break there. Same length, so positions carry over.
std::shared_ptr<QTextLayout> laidOut(QString text, const QFont& font) {
  text.replace(u'\n', QChar::LineSeparator);
  return std::make_shared<QTextLayout>(text, font);
}

QFont nameFont(double size) { return zk_style::font(size, kCard.nameWeight); }

// `height` is a multiple of the font size, not pixels: size 15 with height 1.4 gives lines of 21.
Paragraph::Style lineStyle(double size, double height) { return {zk_style::font(size), size * height, 0, 0}; }

// Lays `text` out into `layout`, at most `maxLines` lines when above 0;
// true when more would follow.
bool wrap(QTextLayout& layout, double width, double lineHeight, double indent, int maxLines, QSizeF& size) {
  QTextOption option;
  // Breaks at words where it can and inside one where it must, so a long link still stays within
  // the width.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0;
  double widest = 0;
  int n = 0;
  bool more = false;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // Reached only once maxLines lines are placed and another one exists. Text that fills the
    // limit exactly ends at the invalid line above and does not count as cut.
    if (maxLines > 0 && n == maxLines) {
      // Only to learn there is more: the line is dropped below.
      more = true;
      line.setLineWidth(width);
      line.setPosition(QPointF(0, y));
      break;
    }
    // Only the first line is indented, and it loses that much of its width.
    const double x = n == 0 ? indent : 0;
    line.setLineWidth(std::max(1.0, width - x));
    // Centres the font's own line in the fixed line height: a 17 high line in 21 starts 2 lower.
    line.setPosition(QPointF(x, y + (lineHeight - line.height()) / 2));
    widest = std::max(widest, x + line.naturalTextWidth());
    y += lineHeight;
    ++n;
  }
  layout.endLayout();
  // The height counts placed lines only, so the extra probe line adds nothing to it.
  size = QSizeF(std::min(widest, width), y);
  return more;
}

// Names and links in the accent, which is the same in either theme; the
// rest takes the painter's pen.
QList<QTextLayout::FormatRange> rangeFormats(const QList<Paragraph::Range>& ranges, const QFont& font) {
  QList<QTextLayout::FormatRange> out;
  for (const Paragraph::Range& r : ranges) {
    // Empty ranges occur: a name may be blank, and cutting collapses ranges that lay wholly in the
    // hidden part.
    if (r.end <= r.start) continue;
    QTextLayout::FormatRange f;
    f.start = r.start;
    f.length = r.end - r.start;
    f.format.setForeground(Zk::brand());
    if (r.bold) {
      QFont heavy = font;
      heavy.setWeight(static_cast<QFont::Weight>(kCard.nameWeight));
      f.format.setFont(heavy);
    }
    out.append(f);
  }
  return out;
}

}  // namespace

const QRegularExpression& linkPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("https?://[^\\s，。！？、；：“”（）《》【】]+"), QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

// Positions are QString indices, end exclusive, which is the form Paragraph::Range takes them in.
QList<Link> links(const QString& text) {
  QList<Link> out;
  auto it = linkPattern().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out.append({static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedEnd()), m.captured()});
  }
  return out;
}

// ------------------------------------------------------------ Paragraph

Paragraph::Paragraph(QString text, const Style& style, QList<Range> ranges, double width)
    : shown_(std::move(text)), ranges_(std::move(ranges)), lineHeight_(style.lineHeight) {
  layout_ = laidOut(shown_, style.font);
  layout_->setFormats(rangeFormats(ranges_, style.font));
  cut_ = wrap(*layout_, width, lineHeight_, style.firstIndent, style.maxLines, size_);
  // Uncut text is finished here; the rest rebuilds the last visible line and lays the whole out a
  // second time.
  if (!cut_) return;
  // Cut at the last line shown, which ends in an ellipsis that fits.
  const QTextLine last = layout_->lineAt(style.maxLines - 1);
  // shown_ still has its typed line breaks, because laidOut swapped them in its own copy of the
  // same length; a line's start in the layout is therefore valid in shown_ too.
  const int start = last.textStart();
  QString rest = shown_.mid(start);
  // The last line stops at a typed break, or words of the next paragraph would be pulled up into
  // it.
  const qsizetype breakAt = rest.indexOf(u'\n');
  if (breakAt >= 0) rest.truncate(breakAt);
  const QFontMetricsF fm(style.font);
  // The indent takes room from the last line only when that is also the first.
  const double room = std::max(1.0, width - (style.maxLines == 1 ? style.firstIndent : 0));
  // The ellipsis goes on before eliding, so a remainder that fits whole still ends in one, while a
  // longer remainder gets it from the eliding itself.
  QString ending = fm.elidedText(rest + kEllipsis, Qt::ElideRight, room);
  if (!ending.endsWith(kEllipsis)) ending = fm.elidedText(rest, Qt::ElideRight, room - fm.horizontalAdvance(kEllipsis)) + kEllipsis;
  // Text already ending in an ellipsis would now show two, so "ab……" becomes "ab…".
  if (ending.size() > 1 && ending.at(ending.size() - 2) == kEllipsis) ending.chop(1);
  shown_ = shown_.left(start) + ending;
  // Keeps ranges off the closing ellipsis. With 40 characters shown, a range 30 to 60 becomes 30
  // to 39, and one at 50 to 60 shrinks to the empty 39 to 39, which is neither coloured nor hit.
  for (Range& r : ranges_) {
    r.end = std::min(r.end, static_cast<int>(shown_.size()) - 1);
    r.start = std::min(r.start, r.end);
  }
  layout_ = laidOut(shown_, style.font);
  layout_->setFormats(rangeFormats(ranges_, style.font));
  // The result is ignored on purpose: cut_ has to stay true although the shortened text now fits.
  // size_ is measured anew.
  wrap(*layout_, width, lineHeight_, style.firstIndent, style.maxLines, size_);
}

// The layout can hold one more line than is shown, the probe line from wrap, so the height
// decides: 126 at a line height of 21 is 6 lines even if the layout has 7. Painting and hit
// testing both stop at this count.
int Paragraph::lineCount() const { return layout_ ? std::min(layout_->lineCount(), static_cast<int>(std::round(size_.height() / std::max(1.0, lineHeight_)))) : 0; }

// Rows are tested by the full line height, so there are no dead strips between lines. The span
// starts at line.x(), which leaves the first line's indent uncovered.
bool Paragraph::covers(QPointF local) const {
  if (!layout_) return false;
  for (int i = 0; i < lineCount(); ++i) {
    const QTextLine line = layout_->lineAt(i);
    const double top = i * lineHeight_;
    if (local.y() >= top && local.y() < top + lineHeight_)
      return local.x() >= line.x() && local.x() <= line.x() + line.naturalTextWidth();
  }
  return false;
}

QString Paragraph::keyAt(QPointF local) const {
  if (!covers(local)) return QString();
  // covers() has already confined y to a shown row, so the index is valid: y 30 at a line height
  // of 21 is row 1.
  const int row = static_cast<int>(local.y() / lineHeight_);
  const QTextLine line = layout_->lineAt(row);
  // Asks for the character under the point, not the nearest gap between two; otherwise the right
  // half of a name's last letter would fall outside its range.
  const int at = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
  for (const Range& r : ranges_)
    if (at >= r.start && at < r.end) return r.key;
  return QString();
}

// `at` is the paragraph's top left; each line adds the position wrap gave it. The pen colours only
// text outside the ranges, which bring their own foreground.
void Paragraph::paint(QPainter& p, QPointF at, const QColor& ink) const {
  if (!layout_) return;
  p.save();
  p.setPen(ink);
  for (int i = 0; i < lineCount(); ++i) layout_->lineAt(i).draw(&p, at);
  p.restore();
}

// ------------------------------------------------------------ the text

Folded foldText(const QString& text, bool fold, bool expanded, double width) {
  // With fold set, the text is first laid out at the fold limit to learn whether it overflows.
  // That result is kept if the text fits or is still closed; an opened long text is laid out again
  // without a limit. Without fold there is no measuring, hence no toggle.
  Folded out;
  QList<Paragraph::Range> ranges;
  for (const Link& link : links(text)) ranges.append({link.start, link.end, link.text, false});
  Paragraph::Style style = lineStyle(kCard.textSize, kCard.textLineHeight);
  if (fold) {
    style.maxLines = kCard.foldLines;
    Paragraph measured(text, style, ranges, width);
    out.overflows = measured.cut();
    if (!expanded || !out.overflows) out.text = measured;
  }
  // Still the default Paragraph, so nothing above was kept. Blank text does not confuse this test:
  // a constructed Paragraph has a layout even for an empty string.
  if (out.text.isEmpty()) {
    style.maxLines = 0;
    out.text = Paragraph(text, style, ranges, width);
  }
  out.height = out.text.size().height();
  if (out.overflows) {
    out.toggle = expanded ? L(QStringLiteral("收起")) : L(QStringLiteral("全文"));
    const QFontMetricsF fm(zk_style::font(kCard.toggleSize, kCard.toggleWeight));
    out.toggleRect = QRectF(0, out.height + 2, fm.horizontalAdvance(out.toggle) + 4, kCard.toggleSize * kCard.textLineHeight);
    // The toggle counts towards the height, so the blocks below start under it.
    out.height = out.toggleRect.bottom();
  }
  return out;
}

// ------------------------------------------------------------ the card

Inputs inputsOf(const Moment& post, const std::function<QString(const MomentPerson&)>& nameOf, bool detail,
                QString time, bool expanded) {
  // pending, failed, error and localCount are left at their defaults, so the result describes a
  // post already sent; a caller with one on its way sets them itself.
  Inputs in;
  auto person = [&nameOf](const MomentPerson& p) { return Inputs::Person{p.userID, nameOf(p)}; };
  in.author = person(post.author);
  // Text of nothing but spaces becomes empty and takes no block; other text keeps its leading and
  // trailing spaces.
  in.text = post.text.trimmed().isEmpty() ? QString() : post.text;
  in.fold = !detail;
  in.expanded = expanded;
  in.mine = post.mine;
  in.visibility = post.visibility;
  in.time = std::move(time);
  in.pictures = post.images;
  in.video = post.video;
  in.link = post.link.has_value();
  // Only the author's own card lists who was reminded.
  if (post.mine && !post.mentions.isEmpty()) {
    QStringList names;
    for (const MomentPerson& m : post.mentions) names << nameOf(m);
    in.mentions = L(QStringLiteral("提醒了：%s"), names.join(QStringLiteral("、")));
  }
  for (const MomentPerson& liker : post.likes) in.likes.append(person(liker));
  for (const MomentComment& c : post.comments) {
    Inputs::Comment row{person(c.user), std::nullopt, c.text};
    if (c.reply) row.reply = person(*c.reply);
    in.comments.append(row);
  }
  return in;
}

// Each block adds its gap in front of itself and only when present, so a missing one leaves no
// hole. Rectangles of absent blocks stay null and their paragraphs empty.
Layout layout(const Inputs& in, double width) {
  Layout l;
  l.width = width;
  const QMarginsF pad = kCard.padding;
  const double side = 2 * kCard.avatarRadius;
  l.avatar = QRectF(pad.left(), pad.top(), side, side);
  const double x = l.avatar.right() + kCard.avatarGap;
  // Width 400 with padding 16 on both sides, avatar radius 20 and gap 10 gives x = 66 and w = 318.
  // The floor of 1 keeps very narrow cards from passing a negative width on.
  const double w = std::max(1.0, width - x - pad.right());
  double y = pad.top();

  // One line at most, so a long name is cut with an ellipsis. Its range is not marked bold because
  // the style's font already has the name weight.
  Paragraph::Style nameStyle{nameFont(kCard.authorNameSize), kCard.authorNameSize * kCard.nameLineHeight, 0, 1};
  l.name = Paragraph(in.author.name, nameStyle, {{0, static_cast<int>(in.author.name.size()), in.author.userID, false}}, w);
  l.nameAt = QPointF(x, y);
  y += l.name.size().height();

  if (!in.text.isEmpty()) {
    y += kCard.nameGap;
    l.text = foldText(in.text, in.fold, in.expanded, w);
    l.textRect = QRectF(x, y, w, l.text->height);
    y = l.textRect.bottom();
  }
  const moment_media::Layout media = moment_media::layout(w, in.pictures, in.video, in.localCount);
  if (!media.tiles.isEmpty()) {
    y += kCard.gap;
    l.media = QRectF(QPointF(x, y), media.size);
    y = l.media.bottom();
  }
  if (in.link) {
    y += kCard.gap;
    l.link = QRectF(x, y, w, kCard.linkHeight);
    y = l.link.bottom();
  }
  if (!in.mentions.isEmpty()) {
    y += kCard.gap - 2;
    l.mentions = Paragraph(in.mentions, lineStyle(kCard.smallSize, kCard.nameLineHeight), {}, w);
    l.mentionsAt = QPointF(x, y);
    y += l.mentions.size().height();
  }

  y += kCard.gap - 2;
  const QFontMetricsF small(zk_style::font(kCard.smallSize));
  const double fh = kCard.footerHeight;
  if (in.pending) {
    double at = x;
    if (!in.failed) {
      l.ring = QRectF(at, y + (fh - kCard.ring) / 2, kCard.ring, kCard.ring);
      at = l.ring.right() + 6;
      l.statusText = L(QStringLiteral("发送中…"));
      l.status = QRectF(at, y, std::min(w - (at - x), small.horizontalAdvance(l.statusText) + 2), fh);
    } else {
      const QString retry = L(QStringLiteral("重试"));
      const QString discard = L(QStringLiteral("删除"));
      // Room the two buttons need: their gaps, their words and 2 of slack each. The error gets
      // what is left and is elided to it, so the buttons stay on the line.
      const double tail = kCard.footerGap * 2 + small.horizontalAdvance(retry) + small.horizontalAdvance(discard) + 4;
      const QString error = in.error.isEmpty() ? L(QStringLiteral("发送失败")) : in.error;
      l.statusText = small.elidedText(error, Qt::ElideRight, std::max(10.0, w - tail));
      l.status = QRectF(at, y, small.horizontalAdvance(l.statusText) + 2, fh);
      l.retry = QRectF(l.status.right() + kCard.footerGap, y, small.horizontalAdvance(retry) + 2, fh);
      l.discard = QRectF(l.retry.right() + kCard.footerGap, y, small.horizontalAdvance(discard) + 2, fh);
    }
    y += fh;
  } else {
    l.time = QRectF(x, y, small.horizontalAdvance(in.time) + 2, fh);
    double at = l.time.right();
    // The icon marks the author's own posts that are not public; `at` moves past it so the delete
    // word follows whichever came last.
    if (in.mine && in.visibility != QLatin1String("public")) {
      l.audience = QRectF(at + 6, y + (fh - kCard.audienceIcon) / 2, kCard.audienceIcon, kCard.audienceIcon);
      at = l.audience.right();
    }
    if (in.mine) {
      l.remove = QRectF(at + kCard.footerGap, y, small.horizontalAdvance(L(QStringLiteral("删除"))) + 2, fh);
      at = l.remove.right();
    }
    // Hung from the column's right edge, independent of what stands on the left.
    l.more = QRectF(x + w - kCard.moreWidth, y + (fh - kCard.moreHeight) / 2, kCard.moreWidth, kCard.moreHeight);
    y += fh;
  }

  if (!in.pending && (!in.likes.isEmpty() || !in.comments.isEmpty())) {
    y += kCard.gap - 2;
    const QMarginsF bp = kCard.boxPadding;
    const double inner = std::max(1.0, w - bp.left() - bp.right());
    double by = y + bp.top();
    const Paragraph::Style rowStyle = lineStyle(kCard.lineSize, kCard.lineHeight);
    if (!in.likes.isEmpty()) {
      QString line;
      QList<Paragraph::Range> names;
      for (const Inputs::Person& liker : in.likes) {
        if (!line.isEmpty()) line += QStringLiteral(", ");
        // Ranges are taken before the name is added: "Ann" and "Bob" make "Ann, Bob" with 0 to 3
        // and 5 to 8, the separator belonging to neither.
        names.append({static_cast<int>(line.size()), static_cast<int>(line.size() + liker.name.size()), liker.userID, true});
        line += liker.name;
      }
      Paragraph::Style likeStyle = rowStyle;
      // The heart sits in this indent; further lines of names run underneath it from the left
      // edge.
      likeStyle.firstIndent = kCard.heartIcon + kCard.heartGap;
      l.likes = Paragraph(line, likeStyle, names, inner);
      l.likesAt = QPointF(x + bp.left(), by);
      l.heart = QRectF(l.likesAt.x(), by + (rowStyle.lineHeight - kCard.heartIcon) / 2, kCard.heartIcon, kCard.heartIcon);
      by += l.likes.size().height();
    }
    if (!in.likes.isEmpty() && !in.comments.isEmpty()) {
      by += kCard.dividerGap;
      // On whole pixels: a blended hairline would vanish.
      l.divider = QRectF(x, std::round(by), w, 1);
      by += 1 + kCard.dividerGap;
    }
    const QString answers = QStringLiteral(" ") + L(QStringLiteral("回复")) + QStringLiteral(" ");
    for (const Inputs::Comment& c : in.comments) {
      QString line = c.user.name;
      QList<Paragraph::Range> names{{0, static_cast<int>(line.size()), c.user.userID, true}};
      if (c.reply) {
        line += answers;
        // "Ann" answering "Bob" through a joiner of 4 characters gives the ranges 0 to 3 and 7 to
        // 10.
        names.append({static_cast<int>(line.size()), static_cast<int>(line.size() + c.reply->name.size()), c.reply->userID, true});
        line += c.reply->name;
      }
      // The comment's own words get no range, so keyAt answers for the names alone.
      line += QStringLiteral("：") + c.text;
      Paragraph row(line, rowStyle, names, inner);
      // Row i covers comment i across the full box width, wider than the text, which is wrapped to
      // `inner`.
      l.commentRows.append(QRectF(x, by, w, row.size().height()));
      l.comments.append(row);
      by += row.size().height();
    }
    // y has stood at the box's top all along while `by` walked the rows, so the difference is the
    // box height.
    l.box = QRectF(x, y, w, by + bp.bottom() - y);
    y = l.box.bottom();
  }
  // A short post must still enclose its avatar. Rounding up gives whole heights and cuts nothing
  // off.
  l.height = std::ceil(std::max(y, l.avatar.bottom()) + pad.bottom());
  return l;
}

namespace {

// Everything a card's layout depends on, as one key.
QString keyOf(const Inputs& in, double width) {
  QString key;
  key.reserve(in.text.size() + 64 * (in.comments.size() + 1));
  // Keeps neighbouring fields apart, so "ab" then "c" differs from "a" then "bc".
  const QChar sep(0x1F);
  // The card's own words (the fold toggle, the status line) follow the
  // interface language: a layout remembered in another one is stale.
  key += l10n::qvLangName(l10n::qvLang()) + sep;
  // Whatever layout() reads from Inputs has to appear in this key; a field added there and not
  // here would bring back a card laid out for the old value.
  key += QString::number(width) + sep + in.author.userID + sep + in.author.name + sep + in.text + sep +
         QChar(in.fold ? u'f' : u'-') + QChar(in.expanded ? u'e' : u'-') + QChar(in.mine ? u'm' : u'-') +
         QChar(in.link ? u'l' : u'-') + QChar(in.pending ? u'p' : u'-') + QChar(in.failed ? u'x' : u'-') + sep +
         in.error + sep + in.visibility + sep + in.time + sep + in.mentions + sep + QString::number(in.localCount);
  // Only the dimensions enter: exchanging a picture for another of equal size reuses the layout.
  for (const MomentImage& i : in.pictures) key += QString::number(i.w) + u'x' + QString::number(i.h) + sep;
  if (in.video) key += u'v' + QString::number(in.video->w) + u'x' + QString::number(in.video->h);
  for (const Inputs::Person& p : in.likes) key += p.userID + sep + p.name + sep;
  for (const Inputs::Comment& c : in.comments) {
    key += c.user.userID + sep + c.user.name + sep;
    if (c.reply) key += c.reply->userID + sep + c.reply->name;
    key += sep + c.text + sep;
  }
  return key;
}

}  // namespace

// The result is shared and const. A card may hold it after the memory has dropped it, and must not
// alter it, since other cards can hold the same one.
std::shared_ptr<const Layout> cachedLayout(const Inputs& in, double width) {
  // The cards in and near view: a card a list measured is built from the
  // same layout, not laid out twice.
  static thread_local Remembered<std::shared_ptr<const Layout>> laid(200);
  const QString key = keyOf(in, width);
  if (const auto* known = laid.find(key)) return *known;
  auto made = std::make_shared<const Layout>(layout(in, width));
  laid.insert(key, made);
  return made;
}

// Numbers are cheap to keep, so far more heights than layouts are remembered. A miss goes through
// cachedLayout, which leaves the layout ready for the card about to be built.
double heightFor(const Inputs& in, double width) {
  static thread_local QHash<QString, double> heights;
  const QString key = keyOf(in, width);
  if (const auto it = heights.constFind(key); it != heights.cend()) return *it;
  // A list's worth of cards at a few widths; a full memory starts again.
  if (heights.size() > 4000) heights.clear();
  const double h = cachedLayout(in, width)->height;
  heights.insert(key, h);
  return h;
}

// ------------------------------------------------------------ menus

QList<MomentMenuItem<QString>> moreItems(const Moment& post) {
  using zk_icons::Icon;
  // Like and comment need canInteract, copy needs text that is not blank, and exactly one of
  // report and delete appears, depending on whose post it is.
  QList<MomentMenuItem<QString>> items;
  if (post.canInteract) {
    items.append({QStringLiteral("like"), post.liked ? Icon::heart : Icon::heartOutline,
                  post.liked ? L(QStringLiteral("取消赞")) : L(QStringLiteral("赞")), false});
    items.append({QStringLiteral("comment"), Icon::chat, L(QStringLiteral("评论")), false});
  }
  items.append({QStringLiteral("forward"), Icon::forward, L(QStringLiteral("转发给朋友")), false});
  if (!post.text.trimmed().isEmpty()) items.append({QStringLiteral("copy"), Icon::copy, L(QStringLiteral("复制文字")), false});
  if (!post.mine) items.append({QStringLiteral("report"), Icon::flag, L(QStringLiteral("举报")), true});
  if (post.mine) items.append({QStringLiteral("delete"), Icon::trash, L(QStringLiteral("删除")), true});
  return items;
}

QList<MomentMenuItem<QString>> commentItems(const Moment& post, const MomentComment& comment) {
  using zk_icons::Icon;
  QList<MomentMenuItem<QString>> items;
  if (!comment.mine && post.canInteract) items.append({QStringLiteral("reply"), Icon::reply, L(QStringLiteral("回复")), false});
  items.append({QStringLiteral("copy"), Icon::copy, L(QStringLiteral("复制")), false});
  if (!comment.mine) items.append({QStringLiteral("report"), Icon::flag, L(QStringLiteral("举报")), false});
  // Goes by canDelete, not by `mine`, so someone else's comment can offer both report and delete.
  if (comment.canDelete) items.append({QStringLiteral("delete"), Icon::trash, L(QStringLiteral("删除")), true});
  return items;
}

// `post` itself is unchanged. The other comments keep their order, and an ID that matches none
// yields them all.
Moment withoutComment(const Moment& post, const QString& commentID) {
  json_read::Json stored = post.toJson();
  json_read::Json kept = json_read::Json::array();
  for (const MomentComment& c : post.comments)
    if (c.id != commentID) kept.push_back(c.toJson());
  stored["comments"] = std::move(kept);
  return Moment::from(stored);
}

}  // namespace moment_card

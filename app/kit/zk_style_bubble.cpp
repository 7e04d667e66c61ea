/*
 * Measures one chat bubble in its row, paints it, finds what lies under a point and blends its
 * outline from one shape to another. The layout constructor does the measuring: the stamp row
 * first, then the width every piece wants, then a column stacked from the top, and last a shift of
 * the pieces into row coordinates. Painting and hit testing read the rectangles it stored, where a
 * null rectangle means the bubble lacks that piece. A look is the box's margins, size, fill and
 * corners taken from a finished layout. The motion blends two looks by a progress value set from
 * outside, and the blended look can be handed to paint in place of the laid-out box.
 */
#include "kit/zk_style_bubble.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "kit/emoji_data.h"
#include "kit/l10n.h"
#include "kit/zk_style_icons.h"

namespace {

const zk_metrics::Bubble& M = zk_metrics::bubble;

QColor c(quint32 argb) { return QColor::fromRgba(argb); }

// Wraps `text` into at most `maxLines` lines of `width` (0 = no limit); the
// last kept line ends in an ellipsis when text was cut.
QStringList wrapLines(const QString& text, const QFont& font, double width, int maxLines) {
  // A maxLines of 0 keeps every line; width has no such special value and is floored at 1 below.
  QStringList out;
  QString shown = text;
  // One character replaces one character, so the offsets the layout reports for the shown copy are
  // also valid in the original text.
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(shown, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QList<QPair<int, int>> spans;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max(1.0, width));
    spans.append({line.textStart(), line.textLength()});
  }
  layout.endLayout();
  const QFontMetricsF fm(font);
  for (int i = 0; i < spans.size(); ++i) {
    // The last allowed line takes all the text that is left, not just its own span, so the
    // ellipsis marks the real cut. With maxLines 2 and five spans, the second line is elided from
    // the start of span two to the end of the text. Remaining breaks become spaces because the
    // result is drawn as a single line.
    if (maxLines > 0 && i == maxLines - 1 && spans.size() > maxLines) {
      out.append(fm.elidedText(text.mid(spans[i].first).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                               Qt::ElideRight, width));
      break;
    }
    QString piece = text.mid(spans[i].first, spans[i].second);
    // A span may end with its own line break, which must not reach the single-line drawing.
    while (!piece.isEmpty() && (piece.back() == QLatin1Char('\n') || piece.back() == QChar::LineSeparator))
      piece.chop(1);
    out.append(piece);
  }
  // Callers get at least one line, even if the layout yielded none.
  if (out.isEmpty()) out.append(QString());
  return out;
}

}  // namespace

// Does all the measuring up front. Pieces are placed in column coordinates with the origin at the
// content's top-left corner, and are moved into the row once the box position is known, since own
// messages align right and need the final width first.
ZkBubbleLayout::ZkBubbleLayout(ZkBubble bubble, QvThemeRef theme, double rowWidth)
    : bubble_(std::move(bubble)), theme_(std::move(theme)), rowWidth_(rowWidth) {
  // The fallback must come before the skin is derived and before content_ is dereferenced below.
  if (!theme_) theme_ = app_theme::defaultTheme(false);
  const bool mine = bubble_.mine;
  // Own messages take their colours, and the dark flag tested below, from a skin derived from the
  // theme; others use the theme itself.
  content_ = mine ? app_theme::mineSkin(theme_) : theme_;
  const QvTheme& t = *content_;
  const bool dark = t.dark;
  corners_ = zk_style::zkBubbleRadius(mine, bubble_.corners);
  // The wide margin goes on the side facing away from the sender. A tight bubble replaces just the
  // left one, so a tight own message has 4 on the left and still 12 on the right.
  margins_ = QMarginsF(bubble_.tight ? M.marginTight : (mine ? M.marginFar : M.marginNear), M.marginVertical,
                       mine ? M.marginNear : M.marginFar, M.marginVertical);
  // For another's message in a 400 pixel row: 400 - 12 - 56 = 332 available, under the 480 cap,
  // and 332 - 20 of padding leaves 312 for content. The floors at 0 keep very narrow rows from
  // giving negative widths.
  const double avail = std::max(0.0, rowWidth_ - margins_.left() - margins_.right());
  const double boxMax = std::min(M.maxWidth, avail);
  const double contentMax = std::max(0.0, boxMax - M.padding.left() - M.padding.right());
  const QColor accent = mine ? Zk::accentMine(t) : Zk::accent(t);

  // The stamp row.
  stampColor_ = (mine && dark) ? c(0xB3FFFFFF) : Zk::stampGrey();
  const QFont stampFont = zk_style::font(M.stampSize);
  const QFontMetricsF sfm(stampFont);
  double sx = 0;
  double stampH = std::ceil(sfm.height());
  // sx is the pen position along the row. Widths are rounded up so that a label is not clipped by
  // its own rectangle.
  auto addText = [&](const QString& label) {
    const double w = std::ceil(sfm.horizontalAdvance(label));
    stamp_.append({StampItem::text, label, QRectF(sx, 0, w, sfm.height())});
    sx += w;
  };
  // Icons can be taller than the stamp font, so each may raise the row height; text cannot, as
  // stampH starts at the font's height.
  auto addIcon = [&](StampItem::Kind kind, double side) {
    stamp_.append({kind, QString(), QRectF(sx, 0, side, side)});
    sx += side;
    stampH = std::max(stampH, side);
  };
  if (!bubble_.views.isEmpty()) {
    addIcon(StampItem::eye, 13);
    sx += 2;
    addText(bubble_.views);
    sx += 6;
  }
  if (bubble_.edited) {
    addText(l10n::L(QStringLiteral("已编辑")));
    sx += 4;
  }
  addText(bubble_.time);
  // At most one state icon is added. Pending wins over failed, and both hide the ticks, which are
  // for own messages alone: 0 shows none, 1 a single check, 2 or more the double one.
  if (bubble_.status == QLatin1String("pending")) {
    sx += 4;
    addIcon(StampItem::spinner, M.spinner);
  } else if (bubble_.status == QLatin1String("failed")) {
    sx += 2;
    addIcon(StampItem::error, M.stampIcon);
  } else if (mine && bubble_.ticks >= 1) {
    sx += 2;
    addIcon(bubble_.ticks >= 2 ? StampItem::doubleCheck : StampItem::check, M.stampIcon);
  }
  // Centring waits until every item is in, when stampH is final. In a row 16 high, the 13 pixel
  // eye gets a top of 1.5.
  for (StampItem& item : stamp_) item.rect.moveTop((stampH - item.rect.height()) / 2);
  const QSizeF stampSize(sx, stampH);

  // The body span: mentions, then links over them.
  ZkTextStyle base = zk_style::textStyle(dark ? QColor(Qt::white) : c(0xFF15202D), M.bodySize, 400, M.lineHeight);
  ZkTextStyle mention = base;
  mention.color = zk_style::mentionColor(t, mine);
  mention.weight = 500;
  const QColor link = zk_style::linkColor(t, mine);
  // Mentions become tap targets only if a handler is set; otherwise they are merely coloured.
  ZkRuns runs = zk_style::mentionSpans(bubble_.text, bubble_.mentionRanges, base, mention, bubble_.mentionIds,
                                       static_cast<bool>(bubble_.onMention));
  // Starts from the run's own style, so size, weight and line height survive; the underline is the
  // link colour at half opacity.
  runs = zk_style::linkSpans(runs, [link](const ZkTextStyle& s) {
    ZkTextStyle l = s;
    l.color = link;
    l.underline = true;
    QColor under = link;
    under.setAlphaF(0.5f);
    l.decorationColor = under;
    return l;
  });
  // The body needs the stamp's size to work out where the stamp goes, which is why the stamp row
  // is measured first.
  body_ = StampedText(std::move(runs), stampSize);

  // Intrinsic widths of the pieces decide the column width.
  const QFont lineFont = zk_style::font(M.senderSize, 600);
  const QFontMetricsF lfm(lineFont);
  const QFont quoteFont = zk_style::font(M.quoteSize);
  const QFontMetricsF qfm(quoteFont);
  const QFont tagFont = zk_style::font(11.5, 500);
  const QFontMetricsF tfm(tagFont);
  // From here on want only grows: each piece present raises it to the width it needs on one line.
  double want = body_.maxIntrinsicWidth();
  double tagW = 0;
  if (!bubble_.sender.isEmpty()) {
    double w = std::ceil(lfm.horizontalAdvance(bubble_.sender));
    if (!bubble_.senderTag.isEmpty()) {
      tag_ = l10n::L(bubble_.senderTag);
      // The extra 12 pads the tag, whose text is centred in it, and 10 more separates it from the
      // name. A name of 80 with a tag text of 24 asks for 80 + 10 + 36 = 126.
      tagW = std::ceil(tfm.horizontalAdvance(tag_)) + 12;
      w += 10 + tagW;
    }
    want = std::max(want, w);
  }
  if (!bubble_.noticeTitle.isEmpty())
    want = std::max(want, M.noticeIcon + 4 + std::ceil(lfm.horizontalAdvance(bubble_.noticeTitle)));
  if (bubble_.noticeThumbs) want = std::max(want, bubble_.noticeThumbsSize.width());
  // A quote name without quote text makes a forward line; with text it becomes the heading of the
  // quote block. The two cases exclude each other.
  const bool forwarded = !bubble_.quoteName.isEmpty() && bubble_.quoteText.isEmpty();
  const bool quoted = !bubble_.quoteText.isEmpty();
  // Border 3 plus padding 8 and 8 gives 19, so quoted text 200 wide asks for a column of 219.
  const double quoteInset = M.quoteBorder + M.quotePadding.left() + M.quotePadding.right();
  if (forwarded) want = std::max(want, std::ceil(lfm.horizontalAdvance(bubble_.quoteName)));
  if (quoted) {
    double w = std::ceil(qfm.horizontalAdvance(QString(bubble_.quoteText).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    if (!bubble_.quoteName.isEmpty()) w = std::max(w, std::ceil(lfm.horizontalAdvance(bubble_.quoteName)));
    want = std::max(want, w + quoteInset);
  }
  // Rounded up so the widest piece fits, then capped. Pieces that wanted more are elided or
  // wrapped to W below.
  const double W = std::min(contentMax, std::ceil(want));

  // Lay the column out from the top.
  const double x0 = 0;
  double y = 0;
  if (!bubble_.sender.isEmpty()) {
    const double h = std::ceil(lfm.height());
    // The tag keeps its full width and the name gives way, down to nothing in a very narrow
    // column.
    const double nameMax = tag_.isEmpty() ? W : std::max(0.0, W - 10 - tagW);
    const QString name = lfm.elidedText(bubble_.sender, Qt::ElideRight, nameMax);
    const QColor color = zk_style::isDeletedName(bubble_.sender) ? Zk::deletedGrey() : accent;
    // Only as wide as the name drawn, so a tap on the blank space beside it does not count as a
    // tap on the sender.
    senderRect_ = QRectF(x0, y, std::min(nameMax, std::ceil(lfm.horizontalAdvance(name))), h);
    lines_.append({name, lineFont, color, senderRect_});
    if (!tag_.isEmpty()) tagRect_ = QRectF(x0 + W - tagW, y + (h - (tfm.height() + 2)) / 2, tagW, tfm.height() + 2);
    y += h + M.senderGap;
  }
  if (!bubble_.noticeTitle.isEmpty()) {
    const double h = std::max(M.noticeIcon, std::ceil(lfm.height()));
    const QColor color = mine ? Zk::accentMine(t) : Zk::brand();
    noticeRect_ = QRectF(x0, y, W, h);
    const double tx = M.noticeIcon + 4;
    lines_.append({lfm.elidedText(bubble_.noticeTitle, Qt::ElideRight, std::max(0.0, W - tx)), lineFont, color,
                   QRectF(x0 + tx, y, std::max(0.0, W - tx), h)});
    y += h + M.noticeGap;
  }
  if (bubble_.noticeThumbs) {
    noticeThumbsRect_ = QRectF(x0, y, std::min(W, bubble_.noticeThumbsSize.width()), bubble_.noticeThumbsSize.height());
    y += noticeThumbsRect_.height();
  }
  if (forwarded) {
    const double h = std::ceil(lfm.height());
    forwardRect_ = QRectF(x0, y, W, h);
    lines_.append({lfm.elidedText(bubble_.quoteName, Qt::ElideRight, W), lineFont, accent, forwardRect_});
    y += h + 2;
  }
  if (quoted) {
    const double inner = std::max(1.0, W - quoteInset);
    const double ix = x0 + M.quoteBorder + M.quotePadding.left();
    double qy = y + M.quotePadding.top();
    if (!bubble_.quoteName.isEmpty()) {
      // The name wraps over as many lines as it needs, while the quoted text below is held to two.
      for (const QString& l : wrapLines(bubble_.quoteName, lineFont, inner, 0)) {
        const double h = std::ceil(lfm.height());
        lines_.append({l, lineFont, accent, QRectF(ix, qy, inner, h)});
        qy += h;
      }
    }
    const QColor qc = dark ? c(0xFFD2D8DE) : c(0xFF687588);
    for (const QString& l : wrapLines(bubble_.quoteText, quoteFont, inner, 2)) {
      const double h = std::ceil(qfm.height());
      lines_.append({l, quoteFont, qc, QRectF(ix, qy, inner, h)});
      qy += h;
    }
    quoteRect_ = QRectF(x0, y, W, qy + M.quotePadding.bottom() - y);
    y = quoteRect_.bottom() + M.quoteGap;
  }
  const StampedText::Geometry& g = body_.layout(W);
  bodyRect_ = QRectF(x0, y, g.body.width(), g.body.height());
  // Placed where the body layout wants it; the height stays, but the horizontal position is
  // replaced once columnW is known.
  stampRect_ = QRectF(QPointF(x0, y) + g.stampAt, stampSize);
  const double contentW = std::max(W == contentMax ? W : 0.0, std::max(g.size.width(), 0.0));
  // The column can end up slightly narrower than W: a want of 100.4 gives W 101, yet with a
  // narrower body columnW is 100.4. At the cap it keeps the full contentMax, even if wrapping left
  // the body narrower.
  const double columnW = std::max(contentW, std::min(W, want));
  y += g.size.height();

  // The box, aligned right for own messages and left for others'.
  const double boxW = columnW + M.padding.left() + M.padding.right();
  const double boxH = y + M.padding.top() + M.padding.bottom();
  const double bx = mine ? rowWidth_ - margins_.right() - boxW : margins_.left();
  box_ = QRectF(bx, margins_.top(), boxW, boxH);
  const QPointF shift = box_.topLeft() + QPointF(M.padding.left(), M.padding.top());
  // The stamp stands at the right edge of the whole column.
  stampRect_.moveLeft(columnW - stampSize.width());
  // Turns column coordinates into row coordinates. The stamp's moveLeft has to come before this,
  // as columnW is measured from the column's own left edge.
  for (QRectF* r : {&bodyRect_, &stampRect_, &quoteRect_, &senderRect_, &forwardRect_, &noticeRect_,
                    &noticeThumbsRect_, &tagRect_}) {
    if (!r->isNull()) r->translate(shift);
  }
  // These were built with W and must match the final column, so that the quote's background
  // reaches its right edge.
  if (quoted) quoteRect_.setWidth(columnW);
  if (forwarded) forwardRect_.setWidth(columnW);
  for (Line& l : lines_) l.rect.translate(shift);
  // Items are still relative to the stamp row, so stampRect_ must already be shifted here. The
  // icons' final places are also kept by role; hitTest uses the retry one.
  for (StampItem& item : stamp_) {
    item.rect.translate(stampRect_.topLeft());
    if (item.kind == StampItem::error) retryRect_ = item.rect;
    if (item.kind == StampItem::check || item.kind == StampItem::doubleCheck) ticksRect_ = item.rect;
    if (item.kind == StampItem::spinner) spinnerRect_ = item.rect;
  }
}

// Reads the derived skin for own messages, not the theme passed in.
QColor ZkBubbleLayout::fill() const { return bubble_.mine ? Zk::mine(*content_) : Zk::theirs(*content_); }

QColor ZkBubbleLayout::stampColor() const { return stampColor_; }

// Draws from back to front: box, quote background, notice, text lines, tag, body, stamp. The
// painter's state is saved and restored around it all.
void ZkBubbleLayout::paint(QPainter& p, QPointF origin, int selStart, int selEnd, double spinnerTurn,
                           const ZkBubbleLook* look) const {
  const QvTheme& t = *content_;
  const bool mine = bubble_.mine;
  p.save();
  p.translate(origin);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(Qt::NoPen);
  // A look replaces just the box's outline and fill. Text and icons stay at their final layout
  // positions while the box moves.
  if (look) {
    p.setBrush(look->fill);
    p.drawPath(zk_style::cornersPath(look->boxIn(rowWidth_, mine), look->corners));
  } else {
    p.setBrush(fill());
    p.drawPath(zk_style::cornersPath(box_, corners_));
  }

  if (!quoteRect_.isNull()) {
    // The clip rounds the background and the accent strip together, and the inner save and restore
    // keep it from cutting what is drawn later.
    QPainterPath clip;
    clip.addRoundedRect(quoteRect_, M.quoteRadius, M.quoteRadius);
    p.save();
    p.setClipPath(clip, Qt::IntersectClip);
    p.fillRect(quoteRect_, c(t.dark ? 0x33000000 : 0x14000000));
    p.fillRect(QRectF(quoteRect_.left(), quoteRect_.top(), M.quoteBorder, quoteRect_.height()),
               mine ? Zk::accentMine(t) : Zk::accent(t));
    p.restore();
  }
  if (!noticeRect_.isNull()) {
    const double iy = noticeRect_.top() + (noticeRect_.height() - M.noticeIcon) / 2;
    zk_icons::paint(p, zk_icons::Icon::megaphone, QRectF(noticeRect_.left(), iy, M.noticeIcon, M.noticeIcon),
                    mine ? Zk::accentMine(t) : Zk::brand());
  }
  if (bubble_.noticeThumbs && !noticeThumbsRect_.isNull()) bubble_.noticeThumbs(p, noticeThumbsRect_);
  for (const Line& l : lines_) {
    p.setFont(l.font);
    p.setPen(l.color);
    p.drawText(l.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, l.text);
  }
  if (!tagRect_.isNull()) {
    // tag_ already holds the translated label, so it is compared with the translated word, not the
    // source one.
    const bool owner = tag_ == l10n::L(QStringLiteral("群主"));
    QColor k = owner ? c(t.dark ? 0xFFB794F6 : 0xFF8E59E0) : c(t.dark ? 0xFF5FC77B : 0xFF2E9E5B);
    QColor bg = k;
    bg.setAlphaF(0.16f);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(tagRect_, 8, 8);
    p.setFont(zk_style::font(11.5, 500));
    p.setPen(k);
    p.drawText(tagRect_, Qt::AlignCenter, tag_);
  }

  body_.paint(p, bodyRect_.topLeft(), selStart, selEnd, zk_style::bubbleSelectionColor(t, mine));

  p.setFont(zk_style::font(M.stampSize));
  for (const StampItem& item : stamp_) {
    switch (item.kind) {
      case StampItem::text:
        p.setPen(stampColor_);
        p.drawText(item.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, item.label);
        break;
      case StampItem::eye:
        zk_icons::paint(p, zk_icons::Icon::eye, item.rect, stampColor_);
        break;
      case StampItem::spinner: {
        p.save();
        // Rotates about the icon's centre by moving the origin there and back. spinnerTurn counts
        // whole turns, so 0.25 is 90 degrees.
        p.translate(item.rect.center());
        p.rotate(360.0 * spinnerTurn);
        p.translate(-item.rect.center());
        zk_icons::paint(p, zk_icons::Icon::spinner, item.rect, stampColor_);
        p.restore();
        break;
      }
      case StampItem::error:
        zk_icons::paint(p, zk_icons::Icon::error, item.rect, Zk::danger());
        break;
      case StampItem::check:
        zk_icons::paint(p, zk_icons::Icon::check, item.rect, stampColor_);
        break;
      case StampItem::doubleCheck:
        zk_icons::paint(p, zk_icons::Icon::doubleCheck, item.rect, Zk::accentMine(t));
        break;
    }
  }
  p.restore();
}

// Narrows the answer step by step: outside the row, row, box, then the piece under the point. The
// order of the tests decides which piece wins where areas overlap. Positions are relative to the
// origin given to paint.
ZkBubbleHit ZkBubbleLayout::hitTest(QPointF pos) const {
  ZkBubbleHit hit;
  if (pos.x() < 0 || pos.y() < 0 || pos.x() > rowWidth_ || pos.y() > size().height()) return hit;
  hit.kind = ZkBubbleHit::row;
  if (!box_.contains(pos)) return hit;
  hit.kind = ZkBubbleHit::box;
  // Tested before the stamp, which contains the icon and would otherwise swallow the tap. The 16
  // pixel icon gets a 24 pixel target, though only the part inside the box counts.
  if (!retryRect_.isNull() && retryRect_.adjusted(-4, -4, 4, 4).contains(pos)) {
    hit.kind = ZkBubbleHit::retry;
    return hit;
  }
  // The stamp shares space with the body, so it reports a plain box hit instead of a text
  // position.
  if (stampRect_.contains(pos)) return hit;
  if (!quoteRect_.isNull() && quoteRect_.contains(pos)) {
    hit.kind = ZkBubbleHit::quote;
    return hit;
  }
  if (!senderRect_.isNull() && senderRect_.contains(pos)) {
    hit.kind = ZkBubbleHit::sender;
    return hit;
  }
  const int index = body_.indexAt(pos - bodyRect_.topLeft());
  if (index >= 0) {
    hit.kind = ZkBubbleHit::body;
    hit.index = index;
    const int run = body_.runAt(index);
    if (run >= 0) {
      const ZkRun& r = body_.runs()[run];
      // A link wins over a mention, and a mention without an ID stays a body hit. The index set
      // above remains valid in all three cases.
      if (!r.link.isEmpty()) {
        hit.kind = ZkBubbleHit::link;
        hit.value = r.link;
      } else if (r.mention && !r.mentionId.isEmpty()) {
        hit.kind = ZkBubbleHit::mention;
        hit.value = r.mentionId;
      }
    }
  }
  return hit;
}

// Gives an index for points off the text too: above the body it is the start, below it the end,
// and in between the body is asked with its flag set, unlike in hitTest.
int ZkBubbleLayout::bodyIndexNear(QPointF pos) const {
  if (pos.y() < bodyRect_.top()) return 0;
  if (pos.y() > bodyRect_.bottom()) return static_cast<int>(body_.plainText().size());
  return body_.indexAt(pos - bodyRect_.topLeft(), true);
}

// ------------------------------------------------------------ bubble motion

ZkBubbleLook ZkBubbleLook::of(const ZkBubbleLayout& layout) {
  return ZkBubbleLook{layout.margins(), layout.box().size(), layout.fill(), layout.corners()};
}

// At t 0 this is the receiver and at 1 it is `to`; a left margin going from 12 to 4 is 10 at 0.25.
// t is not clamped here, as setProgress does that for the motion.
ZkBubbleLook ZkBubbleLook::lerp(const ZkBubbleLook& to, double t) const {
  auto mix = [t](double a, double b) { return a + (b - a) * t; };
  auto mixColor = [&](const QColor& a, const QColor& b) {
    return QColor::fromRgbF(static_cast<float>(mix(a.redF(), b.redF())), static_cast<float>(mix(a.greenF(), b.greenF())),
                            static_cast<float>(mix(a.blueF(), b.blueF())), static_cast<float>(mix(a.alphaF(), b.alphaF())));
  };
  ZkBubbleLook out;
  out.margins = QMarginsF(mix(margins.left(), to.margins.left()), mix(margins.top(), to.margins.top()),
                          mix(margins.right(), to.margins.right()), mix(margins.bottom(), to.margins.bottom()));
  out.box = QSizeF(mix(box.width(), to.box.width()), mix(box.height(), to.box.height()));
  out.fill = mixColor(fill, to.fill);
  out.corners = {mix(corners.topLeft, to.corners.topLeft), mix(corners.topRight, to.corners.topRight),
                 mix(corners.bottomRight, to.corners.bottomRight), mix(corners.bottomLeft, to.corners.bottomLeft)};
  return out;
}

// Uses the same formula as the layout, so a look taken from a layout lands exactly on its box. An
// own box 200 wide in a 400 row with a right margin of 12 starts at 188.
QRectF ZkBubbleLook::boxIn(double rowWidth, bool mine) const {
  const double x = mine ? rowWidth - margins.right() - box.width() : margins.left();
  return QRectF(QPointF(x, margins.top()), box);
}

// Returns true only when a new motion has begun. The first look is adopted at once, as there is
// nothing to move from.
bool ZkBubbleMotion::retarget(const ZkBubbleLook& next) {
  if (!target_) {
    settle(next);
    return false;
  }
  // Compares with the goal, not with what is shown, so laying out the same bubble again does not
  // restart a running motion.
  if (next == *target_) return false;
  // A change in the middle of a motion starts from what is shown.
  from_ = shown();
  // Must follow the line above: shown() still needs the old target and progress.
  target_ = next;
  progress_ = 0;
  return true;
}

// Jumps to the look. Without a start, shown() returns the target whatever the progress.
void ZkBubbleMotion::settle(const ZkBubbleLook& look) {
  from_.reset();
  target_ = look;
  progress_ = 1;
}

// Mid-motion only the goal changes; the start and the progress stay, so the motion goes on without
// restarting.
void ZkBubbleMotion::follow(const ZkBubbleLook& look) {
  if (moving()) target_ = look;
  else settle(look);
}

void ZkBubbleMotion::setProgress(double t) { progress_ = std::clamp(t, 0.0, 1.0); }

// Empty until a first look is set. A finished motion returns the target itself, free of rounding
// from the blend, so it compares equal to the look it was given.
std::optional<ZkBubbleLook> ZkBubbleMotion::shown() const {
  if (!target_) return std::nullopt;
  if (!from_ || progress_ >= 1) return target_;
  return from_->lerp(*target_, progress_);
}

/*
 * Measures, paints and hit-tests messages whose card is a sticker, with an optional quote box
 * above it and a stamp pill over its lower right corner. `paint` and `hit` both work from
 * `layout`, so what is drawn and what is tapped coincide. Painting also keeps one `StickerArt` per
 * message ID in `rows_` and sets it playing. There is no signal for a row leaving the screen, so
 * `endPass` and `sweep` infer it from which rows were painted and when.
 */
#include "conversation/sticker_bubbles.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "conversation/chat_bubbles.h"
#include "kit/emoji_data.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "stickers/sticker_view.h"

using l10n::L;

namespace {

constexpr double kQuoteSize = 13, kQuoteBar = 3, kQuotePadX = 8, kQuotePadY = 4, kStampPadX = 6, kStampPadY = 2;

QFont quoteFont(int weight) {
  QFont f = zk_style::font(kQuoteSize, weight);
  // Emoji runs fall through to the colour emoji families.
  f.setFamilies(emoji_data::textFamilies());
  return f;
}

// `height` includes the padding, while `width` is that of the text alone; callers add the bar and
// the side padding.
struct QuoteLines {
  double height = 0, width = 0, nameH = 0, textH = 0;
};

// The name stays on one line and may be wider than `inner`, so callers cap the box at `kQuoteMax`.
// The quoted text wraps at `inner` and counts for two lines at most.
QuoteLines quoteLines(const ForeignBubbles::Args& a, double inner) {
  QuoteLines q;
  if (!a.quoteName.isEmpty()) {
    const QFontMetricsF fm(quoteFont(600));
    q.nameH = fm.height();
    q.width = std::max(q.width, fm.horizontalAdvance(a.quoteName));
  }
  const QFontMetricsF tm(quoteFont(400));
  const QRectF b = tm.boundingRect(QRectF(0, 0, inner, 1e6), Qt::TextWordWrap, a.quoteStamp);
  q.textH = std::min(b.height(), 2 * tm.height());
  q.width = std::max(q.width, b.width());
  q.height = 2 * kQuotePadY + q.nameH + q.textH;
  return q;
}

// White because the pill behind it is dark. Delivery checks appear only on the user's own
// messages.
Stamp stampOf(const ForeignBubbles::Args& a) {
  Stamp s;
  s.views = a.views;
  s.time = a.time;
  s.status = a.status;
  s.checks = a.mine ? a.checks : 0;
  s.color = Qt::white;
  s.doubleTick = Qt::white;
  return s;
}

}  // namespace

StickerBubbles::StickerBubbles(const Endpoints& endpoints, TimerSource& timers, QObject* parent)
    : QObject(parent), endpoints_(endpoints), timers_(timers) {}

// The arts are created without a parent, so they are freed here.
StickerBubbles::~StickerBubbles() {
  for (Row& r : rows_) delete r.art;
}

void StickerBubbles::setWindowWidth(double width) {
  // Compares the sticker sides, not the widths: a resize that leaves the side unchanged notifies
  // no row.
  const bool changed = sticker_view::stickerSide(width) != sticker_view::stickerSide(windowWidth_);
  // Stored before `tell`, so that a row measured again in response already gets the new side.
  windowWidth_ = width;
  // Every sticker row seen so far takes the new side.
  if (changed) tell(rows_.keys(), true);
}

double StickerBubbles::side() const { return sticker_view::stickerSide(windowWidth_); }

std::optional<Sticker> StickerBubbles::stickerOf(const Args& args) {
  if (args.items.isEmpty()) return std::nullopt;
  return Sticker::fromCard(args.items.first().card);
}

// Service and media messages are turned down before the card is read.
std::optional<ForeignBubbles::Kind> StickerBubbles::cardKind(const TextMessage& m) const {
  if (!m.serviceKind.isEmpty() || !m.mediaKind.isEmpty()) return std::nullopt;
  if (!Sticker::fromCard(m.card)) return std::nullopt;
  return Kind::sticker;
}

// Own messages align to the right edge of `rect`, others to the left. The quote, when present,
// pushes the sticker down by its height and the gap.
StickerBubbles::Layout StickerBubbles::layout(const Args& a, const QRectF& rect) const {
  Layout l;
  const double s = side();
  double y = rect.top();
  if (!a.quoteStamp.isEmpty()) {
    const double inner = kQuoteMax - kQuoteBar - 2 * kQuotePadX;
    const QuoteLines q = quoteLines(a, inner);
    const double w = std::min(kQuoteMax, q.width + kQuoteBar + 2 * kQuotePadX);
    l.quote = QRectF(a.mine ? rect.right() - w : rect.left(), y, w, q.height);
    y += q.height + kQuoteGap;
  }
  l.sticker = QRectF(a.mine ? rect.right() - s : rect.left(), y, s, s);
  const QSizeF st = stampOf(a).size();
  const QSizeF pill(st.width() + 2 * kStampPadX, st.height() + 2 * kStampPadY);
  l.stamp = QRectF(l.sticker.right() - kStampInset - pill.width(), l.sticker.bottom() - kStampInset - pill.height(),
                   pill.width(), pill.height());
  if (a.status == u"failed") {
    // A 16 by 16 mark at the stamp's right end, centred on its text. It stays null unless sending
    // failed, which is what `hit` checks.
    l.retry = QRectF(l.stamp.right() - kStampPadX - 16, l.stamp.top() + kStampPadY + (st.height() - 16) / 2, 16, 16);
  }
  return l;
}

// Repeats the quote arithmetic of `layout`; the two must change together, or rows get a height
// that does not fit what is drawn. A `maxWidth` of 300 limits the row to 236, but it does not go
// below the sticker's side.
QSizeF StickerBubbles::measure(const Args& a, double maxWidth) const {
  const double s = side();
  double w = s, h = s;
  if (!a.quoteStamp.isEmpty()) {
    const QuoteLines q = quoteLines(a, kQuoteMax - kQuoteBar - 2 * kQuotePadX);
    w = std::max(w, std::min(kQuoteMax, q.width + kQuoteBar + 2 * kQuotePadX));
    h += q.height + kQuoteGap;
  }
  // The far side keeps 56 free; the near side is the row's own margin.
  return QSizeF(std::min(w, std::max(s, maxWidth - 56 - 8)), h);
}

StickerArt* StickerBubbles::artFor(const QString& id, const Sticker& sticker) const {
  // The key joins the sticker with its replay count, so a changed sticker or a replay gives a
  // different key and with it a fresh art.
  const QString key = sticker.key + u'#' + QString::number(replays_.value(id));
  Row& row = rows_[id];
  if (row.key != key) {
    // Deleting the old art also ends its `changed` connection, so the row is not told twice.
    delete row.art;
    row.art = new StickerArt(endpoints_, timers_);
    row.key = key;
    QPointer<const QObject> self(this);
    auto* me = const_cast<StickerBubbles*>(this);
    connect(row.art, &StickerArt::changed, me, [me, id] { me->tell({id}, false); });
  }
  return row.art;
}

// Only looks up: a message that has not been painted yields null and gains no entry.
StickerArt* StickerBubbles::artOf(const QString& messageID) const {
  const auto it = rows_.constFind(messageID);
  return it == rows_.constEnd() ? nullptr : it->art;
}

void StickerBubbles::paint(QPainter& p, const QRectF& rect, const Args& a) const {
  const auto sticker = stickerOf(a);
  // An empty item list ends here too, so `items.first()` below has an item to return.
  if (!sticker) return;
  const QvTheme& t = a.theme ? *a.theme : *app_theme::currentTheme();
  const Layout l = layout(a, rect);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (!l.quote.isNull()) {
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::surface(t));
    p.drawRoundedRect(l.quote, 8, 8);
    QPainterPath clip;
    clip.addRoundedRect(l.quote, 8, 8);
    // The inner save and restore confine the clip to the accent bar; the text after it is drawn
    // without the clip.
    p.save();
    p.setClipPath(clip);
    p.fillRect(QRectF(l.quote.left(), l.quote.top(), kQuoteBar, l.quote.height()), Zk::accent(t));
    p.restore();
    const double x = l.quote.left() + kQuoteBar + kQuotePadX;
    const double w = l.quote.width() - kQuoteBar - 2 * kQuotePadX;
    double y = l.quote.top() + kQuotePadY;
    if (!a.quoteName.isEmpty()) {
      const QFont nf = quoteFont(600);
      const QFontMetricsF fm(nf);
      p.setFont(nf);
      p.setPen(Zk::accent(t));
      p.drawText(QRectF(x, y, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 fm.elidedText(a.quoteName, Qt::ElideRight, w));
      y += fm.height();
    }
    const QFont tf = quoteFont(400);
    const QFontMetricsF tm(tf);
    p.setFont(tf);
    p.setPen(Zk::sub(t));
    // Two lines at most: the second is cut with an ellipsis.
    QString text = a.quoteStamp;
    const QRectF full = tm.boundingRect(QRectF(0, 0, w, 1e6), Qt::TextWordWrap, text);
    if (full.height() > 2 * tm.height() + 0.5) {
      // Drops one character at a time and measures with the ellipsis included, so the result still
      // fits in two lines. The extra 0.5 tolerates small differences in measured height.
      int cut = static_cast<int>(text.size());
      while (cut > 0 && tm.boundingRect(QRectF(0, 0, w, 1e6), Qt::TextWordWrap, text.left(cut) + u'…').height() >
                            2 * tm.height() + 0.5) {
        --cut;
      }
      text = text.left(cut) + u'…';
    }
    p.drawText(QRectF(x, y, w, 2 * tm.height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
  }
  const QString& id = a.items.first().id;
  // Nothing announces a new round of painting, so meeting an ID a second time is taken as the
  // start of the next one.
  if (inPass_.contains(id)) endPass();
  inPass_.insert(id);
  StickerArt* art = artFor(id, *sticker);
  art->set(*sticker, l.sticker.width(), false, p.device() ? p.device()->devicePixelRatioF() : 1);
  art->setPlaying(true);
  // Looked up after `artFor`, which may insert the entry; a reference taken earlier could be
  // invalidated by the hash growing.
  Row& row = rows_[id];
  row.paintedMs = timers_.monotonicMs();
  row.pass = pass_;
  art->paint(p, l.sticker, t);
  // The timer is started by painting and runs only while needed, as `sweep` cancels it.
  if (!sweeper_.active()) {
    sweeper_ = timers_.repeating(std::chrono::milliseconds(kOffScreenMs), [this] { sweep(); });
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 90));
  p.drawRoundedRect(l.stamp, l.stamp.height() / 2, l.stamp.height() / 2);
  const Stamp stamp = stampOf(a);
  stamp.paint(p, l.stamp.right() - kStampPadX, l.stamp.top() + kStampPadY, a.turn);
  p.restore();
}

// Stops the rows the finished pass did not paint: with `pass_` at 5, a row last painted in pass 4
// stops and one marked 5 plays on. The counter then moves to 6.
void StickerBubbles::endPass() const {
  for (Row& r : rows_) {
    if (r.art && r.pass < pass_) r.art->setPlaying(false);
  }
  ++pass_;
  inPass_.clear();
}

// Covers the case where painting ceases altogether and no further pass ends. The timer's period
// equals the limit, so a row is stopped between one and two periods after its last paint.
void StickerBubbles::sweep() const {
  const qint64 now = timers_.monotonicMs();
  bool any = false;
  for (Row& r : rows_) {
    if (!r.art) continue;
    if (now - r.paintedMs >= kOffScreenMs) r.art->setPlaying(false);
    any = any || r.art->playing();
  }
  if (!any) sweeper_.cancel();
}

// Counts an art only if it also moves, so a still sticker that was set playing is left out.
int StickerBubbles::playing() const {
  int n = 0;
  for (const Row& r : rows_) n += r.art && r.art->playing() && r.art->moving() ? 1 : 0;
  return n;
}

RowHit StickerBubbles::hit(const Args& a, const QRectF& rect, QPointF pos) const {
  const Layout l = layout(a, rect);
  // Tested first because the mark lies over the sticker, which would otherwise take the tap as
  // opening. The margin of 4 enlarges the target to 24 by 24.
  if (!l.retry.isNull() && l.retry.adjusted(-4, -4, 4, 4).contains(pos)) return {RowHit::retry, {}, -1};
  if (!l.quote.isNull() && l.quote.contains(pos)) {
    // A quote whose original is gone leads nowhere, so the tap counts as one on the plain box. The
    // text must match the stamp made by `message_rows::quoteStamp`.
    if (a.quoteStamp == L(QStringLiteral("原消息已删除"))) return {RowHit::box, {}, -1};
    return {RowHit::quote, {}, -1};
  }
  if (l.sticker.contains(pos)) return {RowHit::open, {}, -1};
  return {RowHit::box, {}, -1};
}

// A pending message counts as animated even when its sticker is still.
bool StickerBubbles::animated(const Args& a) const {
  if (a.status == u"pending") return true;
  const auto sticker = stickerOf(a);
  return sticker && sticker->anim;
}

// Does not restart anything itself: raising the count turns a key such as "abc#0" into "abc#1",
// and the next paint builds a new art for it. Returns false for a still sticker or a message not
// painted yet.
bool StickerBubbles::replay(const QString& messageID) {
  const auto it = rows_.constFind(messageID);
  if (it == rows_.constEnd() || !it->art || !it->art->sticker().anim) return false;
  replays_[messageID] += 1;
  tell({messageID}, false);
  return true;
}

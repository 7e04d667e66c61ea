/*
 * Measures, paints and hit-tests the chat bubble of a shared post. All three go through layout():
 * measure() takes its size, paint() draws into its rectangles and hit() finds the retry mark in
 * its footer, so a change there moves them together. The card is parsed again from the first item
 * on each call. Pictures are asked for while painting, with placeholders drawn until they are
 * there, and the picture store's callback passes its rows on to tell().
 */
#include "moments/moment_share_bubble.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "kit/card_drawing.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "moments/moment_media_layout.h"

using card_drawing::drawCover;
using card_drawing::drawLine;
using card_drawing::wrap;
using l10n::L;

namespace {
constexpr double kFar = 56, kNear = 12, kMinW = 220, kMaxW = 280;
constexpr double kPad = 12, kThumb = 58, kAvatar = 22, kLine = 14 * 1.35;
const QColor kAccent = QColor::fromRgba(0xFF1A7FFB);

QFont font(double size, int weight = 400) { return zk_style::font(size, weight); }

// Rounded up, so a fractional font height does not cut the line short.
double lineHeight(const QFont& f) { return std::ceil(QFontMetricsF(f).height()); }

// The time and one state mark, right-aligned in `row`; the width used.
double paintStamp(QPainter& p, const QRectF& row, const ForeignBubbles::Args& a, const QColor& color,
                  const QColor& doubleTick) {
  const QFont f = font(11);
  const QString time = a.time;
  const bool pending = a.status == QLatin1String("pending");
  const bool failed = a.status == QLatin1String("failed");
  // Ticks are for own messages that are neither pending nor failed, so at most one of the three
  // marks is drawn.
  const bool ticks = !pending && !failed && a.mine && a.checks > 0;
  const double mark = pending ? 12 : (failed || ticks) ? 16 : 0;
  double right = row.right();
  const double mid = row.center().y();
  if (pending) {
    p.save();
    // The origin moves to the mark's centre before rotating, so the spinner turns in place; a turn
    // of 0.25 is 90 degrees.
    p.translate(right - 6, mid);
    p.rotate(360 * a.turn);
    zk_icons::paint(p, zk_icons::Icon::spinner, QRectF(-6, -6, 12, 12), color);
    p.restore();
  } else if (failed) {
    zk_icons::paint(p, zk_icons::Icon::error, QRectF(right - 16, mid - 8, 16, 16), QColor::fromRgba(0xFFE53935));
  } else if (ticks) {
    zk_icons::paint(p, a.checks >= 2 ? zk_icons::Icon::doubleCheck : zk_icons::Icon::check,
                    QRectF(right - 16, mid - 8, 16, 16), a.checks >= 2 ? doubleTick : color);
  }
  if (mark > 0) right -= mark + 3;
  const double w = QFontMetricsF(f).horizontalAdvance(time);
  p.setFont(f);
  p.setPen(color);
  // One unit wider than the text, so rounding cannot cut it; right alignment keeps its end in
  // place.
  p.drawText(QRectF(right - w - 1, row.top(), w + 1, row.height()), Qt::AlignRight | Qt::AlignVCenter, time);
  // `right` has already moved left by the mark and its gap, so this adds them back: a 16 mark, 3
  // of gap and a time 28 wide give 47.
  return row.right() - right + w;
}

}  // namespace

MomentShareBubbles::MomentShareBubbles(QObject* parent)
    : QObject(parent), pictures_([this](const QStringList& rows) { tell(rows, false); }) {}

// A row of 300 gives 232. Rows under 288 stay at 220 and rows over 348 at 280, so in a very narrow
// row the bubble can be wider than the row.
double MomentShareBubbles::widthFor(double rowWidth) { return std::clamp(rowWidth - kFar - kNear, kMinW, kMaxW); }

QString MomentShareBubbles::shownText(const MomentShare& share) {
  if (!share.text.isEmpty()) return share.text;
  if (share.media == QLatin1String("video")) return L(QStringLiteral("[视频]"));
  if (share.media == QLatin1String("image")) return L(QStringLiteral("[图片]"));
  return QString();
}

// Once a resolver is set its answer stands, even an empty one; the card's name and then the id
// serve when there is none.
QString MomentShareBubbles::posterName(const MomentShare& share) const {
  if (nameOf_) return nameOf_(share);
  return share.name.isEmpty() ? share.userID : share.name;
}

// Stacks the parts from the top in the bubble's own coordinates. At width 280 with no sender, a
// thumbnail and one line of text, the header spans 10 to 28, the avatar 34 to 56, the text 60 to
// 78.9 and the thumbnail 34 to 92, so the footer starts at 100 and the height is 128.
MomentShareBubbles::Layout MomentShareBubbles::layout(const Args& args, const MomentShare& share, double width) const {
  Layout l;
  l.width = width;
  double y = 10;
  if (!args.sender.isEmpty()) {
    l.sender = QRectF(kPad, y, width - 2 * kPad, lineHeight(font(14, 600)));
    y = l.sender.bottom() + 4;
  }
  l.header = QRectF(kPad, y, width - 2 * kPad, 18);
  y = l.header.bottom() + 6;
  // A thumbnail column is set aside for web addresses; with any other value, or none, the name and
  // text get the full width. At 280 that is the difference between text 188 and 256 wide.
  const bool thumb = share.thumb.startsWith(QLatin1String("http"));
  const double contentTop = y;
  const double right = thumb ? width - kPad - kThumb - 10 : width - kPad;
  if (thumb) l.thumb = QRectF(width - kPad - kThumb, contentTop, kThumb, kThumb);
  l.avatar = QRectF(kPad, y, kAvatar, kAvatar);
  l.name = QRectF(l.avatar.right() + 6, y, right - l.avatar.right() - 6, kAvatar);
  y = l.avatar.bottom() + 4;
  l.lines = wrap(shownText(share), font(14), right - kPad, 3);
  l.textLines = static_cast<int>(l.lines.size());
  // Uses the fixed line step, not the font's height; paint() places its lines by the same step.
  l.text = QRectF(kPad, y, right - kPad, l.textLines * kLine);
  // The footer goes under whichever ends lower, the text or the thumbnail.
  y = std::max(l.text.bottom(), l.thumb.isNull() ? 0.0 : l.thumb.bottom()) + 8;
  l.footer = QRectF(kPad, y, width - 2 * kPad, 18);
  l.height = l.footer.bottom() + 10;
  return l;
}

QSizeF MomentShareBubbles::measure(const Args& args, double maxWidth) const {
  const auto share = MomentShare::from(args.items.value(0).card);
  // A card that cannot be read still takes a row 60 high, in which paint() draws nothing.
  if (!share) return {widthFor(maxWidth), 60};
  const Layout l = layout(args, *share, widthFor(maxWidth));
  return {l.width, l.height};
}

std::optional<ForeignBubbles::Kind> MomentShareBubbles::cardKind(const TextMessage& message) const {
  // Parses the card in the same way as measure() and paint(), so a message is claimed exactly when
  // they can read it.
  if (MomentShare::from(message.card)) return Kind::moment;
  return std::nullopt;
}

void MomentShareBubbles::paint(QPainter& p, const QRectF& rect, const Args& args) const {
  const TextMessage& m = args.items.value(0);
  const auto share = MomentShare::from(m.card);
  if (!share || !args.theme) return;
  const QvTheme& t = *args.theme;
  // Laid out from the given width, so `rect` must be as wide as measure() answered; another width
  // could wrap the text into a different number of lines than the height allows.
  const Layout l = layout(args, *share, rect.width());
  const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // From here on everything is drawn in layout() coordinates, until the restore at the end.
  p.translate(rect.topLeft());
  p.setPen(Qt::NoPen);
  p.setBrush(args.color.isValid() ? args.color : (args.mine ? Zk::mine(t) : Zk::theirs(t)));
  p.drawPath(zk_style::cornersPath(QRectF(0, 0, l.width, l.height), zk_style::zkBubbleRadius(args.mine)));

  const QColor ink = t.dark ? QColor(Qt::white) : Zk::ink(t);
  if (!l.sender.isNull()) drawLine(p, l.sender, font(14, 600), Zk::avatarColor(args.sender), args.sender);
  zk_icons::paint(p, zk_icons::Icon::camera, QRectF(l.header.left(), l.header.center().y() - 7.5, 15, 15), kAccent);
  drawLine(p, l.header.adjusted(20, 0, 0, 0), font(13, 600), kAccent, L(QStringLiteral("朋友圈")));

  const QString name = posterName(*share);
  // Decoded for the avatar's size in device pixels, and asked for under the message's id so its
  // row can be told about the picture. Until there is one, a disc with the name's initial stands
  // in.
  const QImage face = pictures_.picture(share->face, moment_media::decodeWidth(kAvatar, dpr), m.id);
  if (!face.isNull()) {
    drawCover(p, l.avatar, face, kAvatar / 2);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::avatarColor(name));
    p.drawEllipse(l.avatar);
    p.setFont(font(11, 600));
    p.setPen(Qt::white);
    p.drawText(l.avatar, Qt::AlignCenter, Zk::initial(name));
  }
  drawLine(p, l.name, font(15, 600), ink, name);
  for (int i = 0; i < l.textLines; ++i)
    drawLine(p, QRectF(l.text.left(), l.text.top() + i * kLine, l.text.width(), kLine), font(14), ink, l.lines[i]);

  if (!l.thumb.isNull()) {
    const QImage thumb = pictures_.picture(share->thumb, moment_media::decodeWidth(kThumb, dpr), m.id);
    if (!thumb.isNull()) {
      drawCover(p, l.thumb, thumb, 4);
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(Zk::field(t));
      p.drawRoundedRect(l.thumb, 4, 4);
      // The broken mark goes on top of the plain field, which alone means the picture has not
      // failed.
      if (pictures_.failed(share->thumb))
        zk_icons::paint(p, zk_icons::Icon::brokenImage, QRectF(l.thumb.center() - QPointF(12, 12), QSizeF(24, 24)),
                        Zk::sub(t));
    }
    // Drawn over the picture or its placeholder alike. A video without a thumbnail gets no play
    // sign.
    if (share->media == QLatin1String("video")) {
      p.setPen(QPen(Qt::white, 2));
      p.setBrush(Qt::NoBrush);
      const QRectF ring(l.thumb.center() - QPointF(11, 11), QSizeF(22, 22));
      p.drawEllipse(ring);
      QPainterPath play;
      // The corners at x -3, 5 and -3 put the triangle's centre of mass within a third of a unit
      // of the ring's middle.
      play.moveTo(ring.center() + QPointF(-3, -5));
      play.lineTo(ring.center() + QPointF(5, 0));
      play.lineTo(ring.center() + QPointF(-3, 5));
      play.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawPath(play);
    }
  }

  const QColor time = args.mine && t.dark ? QColor(255, 255, 255, 179) : Zk::stampGrey();
  // The stamp is painted first because its width decides the room for the label: a footer of 256
  // and a stamp of 47 leave 201 after the gap of 8.
  const double stampW = paintStamp(p, l.footer, args, time, Zk::accentMine(t));
  drawLine(p, QRectF(l.footer.left(), l.footer.top(), l.footer.width() - stampW - 8, l.footer.height()), font(12),
           Zk::sub(t), L(QStringLiteral("查看 TA 的朋友圈")));
  p.restore();
}

RowHit MomentShareBubbles::hit(const Args& args, const QRectF& rect, QPointF pos) const {
  if (!rect.contains(pos)) return {};
  const auto share = MomentShare::from(args.items.value(0).card);
  if (share && args.status == QLatin1String("failed")) {
    // The red mark ends the footer, 16 across.
    const QRectF footer = layout(args, *share, rect.width()).footer.translated(rect.topLeft());
    // Must follow where paintStamp() puts the error mark. Grown by 4 on each side, the 16 by 18
    // area becomes an easier target of 24 by 26; the rest of the bubble opens the post.
    const QRectF retry(footer.right() - 16, footer.top(), 16, footer.height());
    if (retry.adjusted(-4, -4, 4, 4).contains(pos)) return {RowHit::retry, {}, -1};
  }
  return {RowHit::open, {}, -1};
}

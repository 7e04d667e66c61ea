/*
 * Measures, paints and hit-tests the bubble that shows a channel card in a chat. Each entry point
 * parses the card text from the first item again and derives the geometry from layout, so nothing
 * about a card is kept between calls. measure picks the width from the row, while paint and hit
 * take it from the rectangle they are given; they agree as long as that rectangle has the measured
 * size. The joined check is made anew for each strip, and pictures come from a shared store that
 * reports back which rows to refresh.
 */
#include "channels/channel_card_bubble.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "channels/channel_pages.h"
#include "kit/card_drawing.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"

using card_drawing::drawCover;
using card_drawing::drawLine;
using card_drawing::wrap;
using l10n::L;

namespace {
constexpr double kFar = 56, kNear = 12, kMinW = 220, kMaxW = 280;
constexpr double kPad = 12, kAvatar = 44, kAboutLine = 14 * 1.35, kStrip = 32;
const QColor kAccent = QColor::fromRgba(0xFF1A7FFB);
const QColor kRed = QColor::fromRgba(0xFFE53935);

QFont font(double size, int weight = 400) { return zk_style::font(size, weight); }

double lineHeight(const QFont& f) { return std::ceil(QFontMetricsF(f).height()); }

bool failed(const ForeignBubbles::Args& a) { return a.mine && a.status == QLatin1String("failed"); }
}  // namespace

// The picture store calls back with rows, which go on to tell; paint passes the message ID along
// with each picture it asks for.
ChannelCardBubbles::ChannelCardBubbles(QObject* parent)
    : QObject(parent), pictures_([this](const QStringList& rows) { tell(rows, false); }) {}

// The row gives up 56 and 12 before the clamp: a row of 320 gives 252, one of 400 gives 332 cut to
// 280, and one of 250 gives 182 raised to 220.
double ChannelCardBubbles::widthFor(double rowWidth) { return std::clamp(rowWidth - kFar - kNear, kMinW, kMaxW); }

QString ChannelCardBubbles::kindLine(const ChannelCard& card, bool mine) {
  if (card.isPublic) return L(QStringLiteral("公开频道"));
  return L(mine ? QStringLiteral("私有频道邀请") : QStringLiteral("邀请你加入私有频道"));
}

QString ChannelCardBubbles::shownName(const ChannelCard& card) {
  const QString name = card.name.trimmed();
  return name.isEmpty() ? L(QStringLiteral("频道")) : name;
}

// The order of the tests matters: a joined channel says so whether it is public or private and
// whoever sent the card. Only a private card not yet joined depends on the sender, who waits while
// the other side gets the join button.
ChannelCardBubbles::Strip ChannelCardBubbles::strip(const ChannelCard& card, bool mine) const {
  if (joined(card.channelID)) return {L(QStringLiteral("已加入，点开查看")), false};
  if (card.isPublic) return {L(QStringLiteral("查看频道")), true};
  if (mine) return {L(QStringLiteral("等待对方加入")), false};
  return {L(QStringLiteral("加入频道")), true};
}

// Stacks the parts downwards with y as the running edge, each part adding its own gap. Parts
// without content, the sender and the about text, keep a null rectangle and take no height, so
// paint can test for them. Rectangles are relative to the bubble's corner, not the list.
ChannelCardBubbles::Layout ChannelCardBubbles::layout(const Args& args, const ChannelCard& card, double width) const {
  Layout l;
  l.width = width;
  const double inner = width - 2 * kPad;
  double y = 10;
  if (!args.sender.isEmpty()) {
    l.sender = QRectF(kPad, y, inner, lineHeight(font(14, 600)));
    y = l.sender.bottom() + 4;
  }
  l.kind = QRectF(kPad, y, inner, 18);
  y = l.kind.bottom() + 8;
  l.avatar = QRectF(kPad, y, kAvatar, kAvatar);
  const double textLeft = l.avatar.right() + 10;
  const double nameH = lineHeight(font(16, 600));
  const double subH = lineHeight(font(13));
  // Centres the name and subtitle, 2 apart, beside the 44 high avatar. With heights of 20 and 16
  // the pair takes 38, so the name starts 3 below the avatar's top.
  const double top = y + (kAvatar - nameH - subH - 2) / 2;
  l.name = QRectF(textLeft, top, width - kPad - textLeft, nameH);
  l.subtitle = QRectF(textLeft, l.name.bottom() + 2, l.name.width(), subH);
  y = l.avatar.bottom() + 8;
  l.aboutLines = wrap(card.about, font(14), inner, 2);
  if (!l.aboutLines.isEmpty()) {
    l.about = QRectF(kPad, y, inner, double(l.aboutLines.size()) * kAboutLine);
    y = l.about.bottom() + 8;
  }
  l.strip = QRectF(kPad, y, inner, kStrip);
  y = l.strip.bottom() + 6;
  l.stamp = QRectF(kPad, y, inner, 16);
  l.height = l.stamp.bottom() + 8;
  return l;
}

QSizeF ChannelCardBubbles::measure(const Args& args, double maxWidth) const {
  const auto card = ChannelCard::from(args.items.value(0).card);
  // Unreadable card text still gets a box of a fixed height, which paint leaves blank.
  if (!card) return {widthFor(maxWidth), 60};
  const Layout l = layout(args, *card, widthFor(maxWidth));
  return {l.width, l.height};
}

std::optional<ForeignBubbles::Kind> ChannelCardBubbles::cardKind(const TextMessage& message) const {
  if (!message.serviceKind.isEmpty() || message.isMedia()) return std::nullopt;
  if (ChannelCard::from(message.card)) return Kind::channelCard;
  return std::nullopt;
}

void ChannelCardBubbles::paint(QPainter& p, const QRectF& rect, const Args& args) const {
  const TextMessage& m = args.items.value(0);
  const auto card = ChannelCard::from(m.card);
  if (!card || !args.theme) return;
  const QvTheme& t = *args.theme;
  const Layout l = layout(args, *card, rect.width());
  const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(rect.topLeft());
  p.setPen(Qt::NoPen);
  p.setBrush(args.color.isValid() ? args.color : (args.mine ? Zk::mine(t) : Zk::theirs(t)));
  p.drawPath(zk_style::cornersPath(QRectF(0, 0, l.width, l.height), zk_style::zkBubbleRadius(args.mine)));

  const QColor ink = t.dark ? QColor(Qt::white) : Zk::ink(t);
  if (!l.sender.isNull()) drawLine(p, l.sender, font(14, 600), Zk::avatarColor(args.sender), args.sender);
  zk_icons::paint(p, card->isPublic ? zk_icons::Icon::megaphone : zk_icons::Icon::lock,
                  QRectF(l.kind.left(), l.kind.center().y() - 7.5, 15, 15), kAccent);
  drawLine(p, l.kind.adjusted(20, 0, 0, 0), font(13, 600), kAccent, kindLine(*card, args.mine));

  const QString name = shownName(*card);
  // The picture is asked for in device pixels, rounded up: 88 at a ratio of 2. Until one is there,
  // the coloured circle with the name's initial stands in.
  const QImage picture = pictures_.picture(card->face, int(std::ceil(kAvatar * dpr)), m.id);
  if (!picture.isNull()) {
    drawCover(p, l.avatar, picture, l.avatar.width() / 2);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::avatarColor(name));
    p.drawEllipse(l.avatar);
    p.setFont(font(18, 600));
    p.setPen(Qt::white);
    p.drawText(l.avatar, Qt::AlignCenter, Zk::initial(name));
  }
  drawLine(p, l.name, font(16, 600), ink, name);
  drawLine(p, l.subtitle, font(13), Zk::sub(t),
           channel_pages::channelKindLabel(card->isPublic) + QStringLiteral(" · ") +
               channel_pages::channelSubsLine(card->subs));
  for (int i = 0; i < l.aboutLines.size(); ++i)
    drawLine(p, QRectF(l.about.left(), l.about.top() + i * kAboutLine, l.about.width(), kAboutLine), font(14), ink,
             l.aboutLines[i]);

  const Strip s = strip(*card, args.mine);
  p.setPen(Qt::NoPen);
  p.setBrush(s.accent ? kAccent : (t.dark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 15)));
  p.drawRoundedRect(l.strip, 8, 8);
  drawLine(p, l.strip.adjusted(8, 0, -8, 0), font(14, 600), s.accent ? QColor(Qt::white) : Zk::sub(t), s.label,
           Qt::AlignHCenter);

  // The stamp: the time, then for own cards one state mark.
  const QColor time = args.mine && t.dark ? QColor(255, 255, 255, 179) : Zk::stampGrey();
  // The right edge for the time text. A state mark takes 16 plus a gap of 3, so it moves left by
  // 19 only when a mark was drawn. Failed and pending win over the check count.
  double right = l.stamp.right();
  const double mid = l.stamp.center().y();
  if (args.mine) {
    const QRectF mark(right - 16, mid - 8, 16, 16);
    if (args.status == QLatin1String("failed")) {
      zk_icons::paint(p, zk_icons::Icon::error, mark, kRed);
      right -= 19;
    } else if (args.status == QLatin1String("pending")) {
      zk_icons::paint(p, zk_icons::Icon::timer, mark.adjusted(2, 2, -2, -2), time);
      right -= 19;
    } else if (args.checks > 0) {
      zk_icons::paint(p, args.checks >= 2 ? zk_icons::Icon::doubleCheck : zk_icons::Icon::check, mark,
                      args.checks >= 2 ? Zk::accentMine(t) : time);
      right -= 19;
    }
  }
  drawLine(p, QRectF(l.stamp.left(), l.stamp.top(), right - l.stamp.left(), l.stamp.height()), font(11), time,
           args.time, Qt::AlignRight);
  p.restore();
}

RowHit ChannelCardBubbles::hit(const Args& args, const QRectF& rect, QPointF pos) const {
  if (!rect.contains(pos)) return {};
  const auto card = ChannelCard::from(args.items.value(0).card);
  if (card && failed(args)) {
    // The red mark ends the stamp row, 16 across.
    const QRectF stamp = layout(args, *card, rect.width()).stamp.translated(rect.topLeft());
    // The same square paint puts the red mark in, as the stamp row is 16 high. Growing it by 4 on
    // each side gives a 24 by 24 target; a press elsewhere in the bubble opens the card.
    const QRectF retry(stamp.right() - 16, stamp.top(), 16, stamp.height());
    if (retry.adjusted(-4, -4, 4, 4).contains(pos)) return {RowHit::retry, {}, -1};
  }
  return {RowHit::open, {}, -1};
}

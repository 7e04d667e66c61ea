/*
 * Lays out, paints and hit-tests the bubbles for media, calls and invitations, with the glyphs,
 * avatar, stamp and sound wave they are built from. A box works out its rectangles once, in its
 * constructor, for one row width; paint() and hit() then share them in row coordinates. New data,
 * a new theme or another width therefore need a new box from the factory functions at the end.
 * Playback state is the exception and is asked for at each paint. The retry mark is known to hit()
 * only once paint() has drawn it.
 */
#include "conversation/chat_bubbles.h"

#include <algorithm>
#include <cmath>

#include <QFileInfo>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include "kit/l10n.h"
#include "kit/net_image.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_style_views.h"
#include "media/voice_playback.h"

using l10n::L;
namespace BM = bubble_metrics;

namespace {

const auto& M = bubble_metrics::bubbles;

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(a);
  return c;
}

double textWidth(const QFont& f, const QString& s) { return std::ceil(QFontMetricsF(f).horizontalAdvance(s)); }
double lineHeight(const QFont& f) { return std::ceil(QFontMetricsF(f).height()); }

void drawText(QPainter& p, const QRectF& r, const QFont& f, const QColor& c, const QString& s,
              Qt::Alignment a = Qt::AlignLeft | Qt::AlignVCenter) {
  p.setFont(f);
  p.setPen(c);
  // Half a pixel of slack keeps text from being cut when its measured width equals the room.
  p.drawText(r, a, QFontMetricsF(f).elidedText(s, Qt::ElideRight, r.width() + 0.5));
}

// The frame every bubble shares.
void paintFrame(QPainter& p, const QRectF& box, bool mine, const QvTheme& t) {
  p.setPen(Qt::NoPen);
  p.setBrush(mine ? Zk::mine(t) : Zk::theirs(t));
  p.drawPath(zk_style::cornersPath(box, zk_style::zkBubbleRadius(mine)));
}

void paintSpinner(QPainter& p, const QRectF& r, const QColor& c, double turn) {
  p.save();
  p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Qt counts angles in sixteenths of a degree, counter-clockwise, so the minus sign turns the arc
  // clockwise: a turn of 0.25 starts it at -1440, a quarter turn on. The 270 degree span leaves a
  // gap that makes the motion visible.
  p.drawArc(r.adjusted(1, 1, -1, -1), static_cast<int>(-turn * 360 * 16), 270 * 16);
  p.restore();
}

// Steps of 1024 with one decimal above bytes: 1000 gives "1000 B", 1536 gives "1.5 KB" and 5242880
// gives "5.0 MB", which is also the largest unit.
QString sizeText(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < 1024 * 1024) return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
  return QString::number(bytes / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

}  // namespace

// ----------------------------------------------------------------- glyphs

namespace bubble_glyphs {

// Draws in a 24 by 24 grid scaled by the box's width alone, so the box should be square. Pen
// widths scale too: in a 12 px box the 2.0 stroke comes out 1 px wide.
void paint(QPainter& p, Glyph g, const QRectF& box, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  const double k = box.width() / 24.0;
  p.scale(k, k);
  p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  auto handset = [&](QPointF shift) {
    QPainterPath path;
    path.moveTo(QPointF(5, 4) + shift);
    path.lineTo(QPointF(9, 4) + shift);
    path.lineTo(QPointF(10.5, 8.5) + shift);
    path.lineTo(QPointF(8.5, 10) + shift);
    path.quadTo(QPointF(10.5, 13.5) + shift, QPointF(14, 15.5) + shift);
    path.lineTo(QPointF(15.5, 13.5) + shift);
    path.lineTo(QPointF(20, 15) + shift);
    path.lineTo(QPointF(20, 19) + shift);
    path.quadTo(QPointF(19.5, 20.5) + shift, QPointF(18, 20.5) + shift);
    path.quadTo(QPointF(4, 19.5) + shift, QPointF(3.5, 6) + shift);
    path.quadTo(QPointF(3.5, 4) + shift, QPointF(5, 4) + shift);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
  };
  switch (g) {
    case Glyph::phone: handset({}); break;
    case Glyph::missedPhone:
      handset({});
      // handset() switched the pen off; without this the cross of a missed call would not show.
      p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(14, 3.5), QPointF(20.5, 10));
      p.drawLine(QPointF(20.5, 3.5), QPointF(14, 10));
      break;
    case Glyph::video: {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2.5, 2.5);
      QPainterPath lens;
      lens.moveTo(16.5, 10.5);
      lens.lineTo(21.5, 7.5);
      lens.lineTo(21.5, 16.5);
      lens.lineTo(16.5, 13.5);
      lens.closeSubpath();
      p.drawPath(lens);
      break;
    }
    case Glyph::group:
      p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
      p.drawArc(QRectF(2.5, 13, 13, 10), 0, 180 * 16);
      p.drawEllipse(QPointF(16.5, 8.5), 2.8, 2.8);
      p.drawArc(QRectF(13.5, 13.5, 8.5, 8), 0, 180 * 16);
      break;
    case Glyph::lock:
      // The arc is the top half of a box centred on y 8.5, which is where the two straight sides
      // take over down to the body at 10.5.
      p.drawArc(QRectF(7.5, 3.5, 9, 10), 0, 180 * 16);
      p.drawLine(QPointF(7.5, 8.5), QPointF(7.5, 10.5));
      p.drawLine(QPointF(16.5, 8.5), QPointF(16.5, 10.5));
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawRoundedRect(QRectF(5, 10.5, 14, 10.5), 2, 2);
      break;
    case Glyph::play: {
      QPainterPath tri;
      tri.moveTo(8, 5);
      tri.lineTo(19, 12);
      tri.lineTo(8, 19);
      tri.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPath(tri);
      break;
    }
    case Glyph::pause:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawRoundedRect(QRectF(6.5, 5, 4, 14), 1, 1);
      p.drawRoundedRect(QRectF(13.5, 5, 4, 14), 1, 1);
      break;
    case Glyph::bin:
      p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
      p.drawLine(QPointF(9.5, 6.5), QPointF(9.5, 3.8));
      p.drawLine(QPointF(9.5, 3.8), QPointF(14.5, 3.8));
      p.drawLine(QPointF(14.5, 3.8), QPointF(14.5, 6.5));
      p.drawRoundedRect(QRectF(6, 6.5, 12, 14), 2, 2);
      break;
    case Glyph::send: {
      QPainterPath path;
      path.moveTo(3, 11);
      path.lineTo(21, 3);
      path.lineTo(14, 21);
      path.lineTo(11, 13);
      path.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPath(path);
      break;
    }
    case Glyph::file: {
      QPainterPath path;
      path.moveTo(6, 2.5);
      path.lineTo(14, 2.5);
      path.lineTo(19, 7.5);
      path.lineTo(19, 21.5);
      path.lineTo(6, 21.5);
      path.closeSubpath();
      p.drawPath(path);
      p.drawLine(QPointF(14, 2.5), QPointF(14, 7.5));
      p.drawLine(QPointF(14, 7.5), QPointF(19, 7.5));
      break;
    }
    case Glyph::error:
      // The icon painter takes the original box, so the grid transform is undone first; returning
      // here skips the second restore() below, which would be unbalanced.
      p.restore();
      zk_icons::paint(p, zk_icons::Icon::error, box, color);
      return;
  }
  p.restore();
}

}  // namespace bubble_glyphs

// ----------------------------------------------------------------- avatar

void paintAvatarAt(QPainter& p, const QRectF& circle, const QString& name, const QString& url, bool muted,
                   const QvTheme& theme) {
  // A deleted name gets a grey disc with an icon, and its picture is not looked up. Other names
  // get a disc in their colour, covered by the picture if there is one, else with the initial on
  // it.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const double r = circle.width() / 2;
  if (zk_style::isDeletedName(name)) {
    p.setBrush(Zk::deletedGrey());
    p.drawEllipse(circle);
    const double side = 1.1 * r;
    zk_icons::paint(p, zk_icons::Icon::noEntry,
                    QRectF(circle.center().x() - side / 2, circle.center().y() - side / 2, side, side), Qt::white);
  } else {
    p.setBrush(Zk::avatarColor(name));
    p.drawEllipse(circle);
    const QString link = url.trimmed();
    // An address that does not start with http, or a lookup that gives a null image, falls through
    // to the initial. A painter without a device counts as pixel ratio 1.
    const QImage picture = link.startsWith(QLatin1String("http"))
                               ? net_image::cached(link, zk_style::avatarPixels(r, p.device() ? p.device()->devicePixelRatioF() : 1.0))
                               : QImage();
    if (!picture.isNull()) {
      QPainterPath clip;
      clip.addEllipse(circle);
      p.setClipPath(clip);
      // The larger ratio makes the picture cover the circle: 80 by 160 in a 40 px circle gives k =
      // 0.5 and draws 40 by 80, with 20 px cut off above and below by the clip.
      const double k = std::max(circle.width() / picture.width(), circle.height() / picture.height());
      const QSizeF drawn = QSizeF(picture.size()) * k;
      p.drawImage(QRectF(circle.center().x() - drawn.width() / 2, circle.center().y() - drawn.height() / 2,
                         drawn.width(), drawn.height()),
                  picture);
      // The mute badge reaches past the circle, so the clip has to go before it is drawn.
      p.setClipping(false);
    } else {
      drawText(p, circle, zk_style::font(0.72 * r, 600), Qt::white, Zk::initial(name), Qt::AlignCenter);
    }
  }
  if (muted) {
    // The badge hangs 1 px over the right and bottom edges: for a 40 px circle at 0, r is 20, b is
    // 18 and the badge spans 23 to 41.
    const double b = r >= 18 ? 18 : 14;
    const QRectF badge(circle.right() + 1 - b, circle.bottom() + 1 - b, b, b);
    p.setBrush(Zk::danger());
    p.setPen(QPen(Zk::surface(theme), 1.4));
    p.drawEllipse(badge);
    const double icon = 0.62 * b;
    zk_icons::paint(p, zk_icons::Icon::speakerOff,
                    QRectF(badge.center().x() - icon / 2, badge.center().y() - icon / 2, icon, icon), Qt::white);
  }
  p.restore();
}

// ------------------------------------------------------------------ stamp

QSizeF Stamp::size() const {
  // Must add up the same parts as paint(), which starts at `right` minus this width. With views 20
  // wide, a time 30 wide and a mark, 14 + 2 + 20, then 4 + 30, then 4 + 16 make 90.
  const QFont f = zk_style::font(M.stampSize);
  double w = 0;
  auto add = [&](double x) { w += (w > 0 ? 4 : 0) + x; };
  if (!views.isEmpty()) add(14 + 2 + textWidth(f, views));
  if (edited) add(textWidth(f, L(QStringLiteral("已编辑"))));
  if (!time.isEmpty()) add(textWidth(f, time));
  // One slot serves the spinner, the failure icon and the ticks, so it is counted once.
  if (status == QLatin1String("pending") || status == QLatin1String("failed") || checks > 0) add(16);
  return QSizeF(w, std::max(16.0, lineHeight(f)));
}

QRectF Stamp::paint(QPainter& p, double right, double top, double spinnerTurn) const {
  // Runs from left to right in the order size() counts. The result is a null rectangle unless the
  // status is failed, when it is the icon to press for a retry.
  const QFont f = zk_style::font(M.stampSize);
  const QSizeF s = size();
  double x = right - s.width();
  const double h = s.height();
  QRectF retry;
  auto text = [&](const QString& t) {
    const double w = textWidth(f, t);
    drawText(p, QRectF(x, top, w + 1, h), f, color, t);
    x += w + 4;
  };
  if (!views.isEmpty()) {
    zk_icons::paint(p, zk_icons::Icon::eye, QRectF(x, top + (h - 14) / 2, 14, 14), color);
    x += 16;
    text(views);
  }
  if (edited) text(L(QStringLiteral("已编辑")));
  if (!time.isEmpty()) text(time);
  const QRectF mark(x, top + (h - 16) / 2, 16, 16);
  // The status wins over the ticks: a pending or failed message shows no tick whatever its checks
  // say.
  if (status == QLatin1String("pending")) {
    paintSpinner(p, mark.adjusted(2, 2, -2, -2), color, spinnerTurn);
  } else if (status == QLatin1String("failed")) {
    zk_icons::paint(p, zk_icons::Icon::error, mark, Zk::danger());
    retry = mark;
  } else if (checks == 1) {
    zk_icons::paint(p, zk_icons::Icon::check, mark, color);
  } else if (checks >= 2) {
    zk_icons::paint(p, zk_icons::Icon::doubleCheck, mark, doubleTick);
  }
  return retry;
}

// ------------------------------------------------------------------- wave

void paintWave(QPainter& p, const QRectF& r, bool playing, double progress, double phase, bool dots,
               std::optional<QColor> color, const QColor& played, const QColor& unplayed) {
  // The width is shared evenly among the slots, each mark sitting in the middle of its own. The
  // dots use `color`, white if none; the bars use `played` and `unplayed`, where an invalid colour
  // picks the default.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double slot = r.width() / message_rows::kWaveSlots;
  for (int i = 0; i < message_rows::kWaveSlots; ++i) {
    const double cx = r.left() + (i + 0.5) * slot;
    const bool on = message_rows::slotPlayed(i, progress);
    if (dots) {
      QColor c = color.value_or(QColor(Qt::white));
      if (!on) c.setAlphaF(c.alphaF() * 0.7);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      const double radius = on ? 2.2 : 1.6;
      p.drawEllipse(QPointF(cx, r.center().y()), radius, radius);
    } else {
      const double len = message_rows::barFactor(i, playing, phase) * r.height();
      const QColor c = on ? (played.isValid() ? played : Zk::brand()) : (unplayed.isValid() ? unplayed : QColor(0x9A, 0xA4, 0xAE));
      p.setPen(QPen(c, 2.4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(cx, r.center().y() - len / 2), QPointF(cx, r.center().y() + len / 2));
    }
  }
  p.restore();
}

// ------------------------------------------------------------ voice face

VoiceFace VoiceFace::of(const QString& url, qint64 seconds, const VoicePlayback* playback) {
  // The playback counts as this message's if its key equals the URL, so two messages with one URL
  // both show as current. With no playback, no key or another key the face is idle at progress 0.
  VoiceFace v;
  v.url = url;
  v.seconds = seconds;
  v.current = playback && playback->key() && *playback->key() == url;
  v.playing = v.current && playback->playing();
  v.progress = v.current ? playback->progress() : 0;
  return v;
}

// ------------------------------------------------------- plain foreign bubbles

QSizeF PlainForeignBubbles::measure(const Args& a, double maxWidth) const {
  if (a.kind == Kind::file) return QSizeF(std::min(maxWidth, M.fileThumb + 10 + a.textWidth), M.fileThumb);
  // An album is at most 240 by 170, two rows of 72 with a gap of 4 plus 22 for the stamp; a single
  // picture is at most 200 by 142. paint() and tileAt() take the same 22 off the bottom again, so
  // the three must change together.
  const double w = std::min(maxWidth, a.kind == Kind::album ? 240.0 : 200.0);
  const double mediaH = a.kind == Kind::album ? 2 * 72 + 4 : 120;
  return QSizeF(w, mediaH + 22);
}

void PlainForeignBubbles::paint(QPainter& p, const QRectF& r, const Args& a) const {
  const QvTheme& t = *a.theme;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (a.kind == Kind::file) {
    const TextMessage& m = a.items.value(0);
    const QRectF thumb(r.left(), r.top(), M.fileThumb, M.fileThumb);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Zk::brand(), 0.15));
    p.drawRoundedRect(thumb, 8, 8);
    const QString ext = QFileInfo(m.mediaName).suffix().toUpper();
    drawText(p, thumb, zk_style::font(11, 700), Zk::brand(), ext.isEmpty() ? QStringLiteral("FILE") : ext.left(4),
             Qt::AlignCenter);
    const double x = thumb.right() + 10;
    const QFont nf = zk_style::font(14.5, 500);
    const QString name = m.mediaName.isEmpty() ? L(QStringLiteral("文件")) : m.mediaName;
    p.setFont(nf);
    p.setPen(Zk::ink(t));
    // Cut in the middle so the end of the name with its extension stays readable.
    p.drawText(QRectF(x, r.top() + 2, a.textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(nf).elidedText(name, Qt::ElideMiddle, a.textWidth));
    QStringList line{sizeText(m.mediaSize)};
    if (!ext.isEmpty()) line << ext;
    drawText(p, QRectF(x, r.top() + 26, a.textWidth, 18), zk_style::font(12.5), Zk::sub(t),
             line.join(QStringLiteral(" · ")));
    p.restore();
    return;
  }
  // Photo, video and album stand-ins: grey tiles with the media label.
  const QRectF media(r.left(), r.top(), r.width(), r.height() - 22);
  const int n = a.kind == Kind::album ? static_cast<int>(a.items.size()) : 1;
  const int cols = n > 1 ? 2 : 1;
  // Rounds up: three items take (3 + 2 - 1) / 2 = 2 rows with the last cell left empty. More than
  // four items still use four tiles.
  const int rows = (std::min(n, 4) + cols - 1) / cols;
  const double tw = (media.width() - (cols - 1) * 4) / cols, th = (media.height() - (rows - 1) * 4) / rows;
  for (int i = 0; i < std::min(n, 4); ++i) {
    const QRectF tile(media.left() + (i % cols) * (tw + 4), media.top() + (i / cols) * (th + 4), tw, th);
    p.setPen(Qt::NoPen);
    p.setBrush(t.dark ? QColor(0x3A, 0x44, 0x50) : QColor(0xD5, 0xDB, 0xE2));
    p.drawRoundedRect(tile, 8, 8);
    const TextMessage& item = a.items.value(i);
    QString label = item.mediaLabel();
    // The fourth tile stands for the rest: with 7 items its label becomes "+3".
    if (i == 3 && n > 4) label = QStringLiteral("+") + QString::number(n - 4);
    drawText(p, tile, zk_style::font(13, 500), Zk::sub(t), label, Qt::AlignCenter);
  }
  Stamp stamp{a.views, a.edited, a.time, a.status, a.mine ? a.checks : 0, Zk::stampGrey(), Zk::accentMine(t)};
  stamp.paint(p, r.right(), r.bottom() - 18);
  p.restore();
}

int PlainForeignBubbles::tileAt(const Args& a, const QRectF& r, QPointF pos) const {
  // Gives the index of the picture under the point, or -1 for a file, outside the box and in the
  // stamp strip. The area is divided evenly, so a gap is split between its neighbours and a press
  // there still finds a tile.
  if (!r.contains(pos)) return -1;
  if (a.kind != Kind::album) return a.kind == Kind::visual ? 0 : -1;
  const int n = static_cast<int>(a.items.size());
  const double media = r.height() - 22;
  if (pos.y() > r.top() + media) return -1;
  const int rows = (std::min(n, 4) + 1) / 2;
  const int col = pos.x() < r.left() + r.width() / 2 ? 0 : 1;
  // The lower edge itself would give one row too many, hence the cap: at y 148 of 148 with two
  // rows, 148 / 74 is 2 and becomes 1.
  const int row = std::min(rows - 1, static_cast<int>((pos.y() - r.top()) / (media / rows)));
  // With three items a press on the empty fourth cell gives the third, index 2.
  return std::min(n - 1, row * 2 + col);
}

// ------------------------------------------------------------ media bubble

namespace {

// A bubble for pictures, files and voice, in one of two layouts. If the foreign painter says it
// frames the kind, it draws the whole box and the rectangles of the parts stay null. Otherwise the
// constructor stacks the parts that are present, from sender and quote down to body, caption and
// stamp, then sizes the box around the widest.
class MediaBox : public BubbleBox {
 public:
  MediaBox(MediaBubbleArgs a, QvThemeRef theme, double rowWidth) : a_(std::move(a)), theme_(std::move(theme)) {
    const auto& Z = zk_metrics::bubble;
    const bool voice = !a_.kind && a_.message.mediaKind == QLatin1String("voice");
    const bool visual = a_.kind || a_.message.mediaKind == QLatin1String("image") ||
                        a_.message.mediaKind == QLatin1String("video");
    // Contents follow `content_`, a separate skin in one's own bubbles, while the frame and tick
    // colours are taken from the row's own theme.
    content_ = a_.mine ? app_theme::mineSkin(theme_) : theme_;
    const QvTheme& t = *content_;
    if (visual) {
      fargs_ = foreignArgs(a_.kind.value_or(ForeignBubbles::Kind::visual));
      // Several items turn into an album here unless the caller named a kind itself.
      if (!a_.kind && a_.items.size() > 1) fargs_.kind = ForeignBubbles::Kind::album;
    }
    if (visual && foreign().framed(fargs_.kind)) {
      // The painter draws the whole bubble, frame and stamp included, in
      // the width the row offers beside the avatar column.
      framed_ = true;
      const double column = a_.withAvatar ? M.avatarSide : 0;
      const QSizeF s = foreign().measure(fargs_, rowWidth - column);
      // Stickers stand closer to the edge and to their neighbours.
      const bool sticker = fargs_.kind == ForeignBubbles::Kind::sticker;
      const double side = a_.withAvatar ? 4 : (sticker ? 8 : 12);
      const double gap = sticker ? 2 : 4;
      // Own boxes hang from the right edge: in a 400 wide row a 160 px square sticker without
      // avatar starts at 400 - 8 - 160 = 232. Other people's start after the avatar column. With a
      // gap of 2 above and below, that row is 164 high.
      box_ = QRectF(a_.mine ? rowWidth - side - s.width() : column + side, gap, s.width(), s.height());
      size_ = QSizeF(rowWidth, box_.bottom() + gap);
      // From here on framed_ decides: paint(), hit() and cells() hand the whole box to the painter
      // and do not use the null rectangles.
      return;
    }
    const double W = std::min(M.mediaMax, rowWidth - (a_.withAvatar ? 76 : 36));
    double limit = voice ? std::min(W, M.voiceMax) : W;
    const double pad = Z.padding.left() + Z.padding.right();
    // The floor of 40 keeps the wrapping width positive in a very narrow row.
    const double inner = std::max(40.0, limit - pad);
    // `want` collects the widest part and `y` the height so far. Rectangles are made at x 0 and
    // relative to the box top, because the box's position depends on its width, which is known
    // only after the last part is measured.
    double want = 0;
    double y = Z.padding.top();
    if (!a_.sender.isEmpty()) {
      senderRect_ = QRectF(0, y, 0, lineHeight(zk_style::font(Z.senderSize, 600)));
      want = std::max(want, textWidth(zk_style::font(Z.senderSize, 600), a_.sender) +
                                (a_.role.isEmpty() ? 0 : 10 + RoleTag::measure(L(a_.role)).width()));
      y += senderRect_.height() + Z.senderGap;
    }
    const QString quoteText = a_.message.quoteText;
    if (!a_.quoteName.isEmpty() || !quoteText.isEmpty()) {
      const QFont qf = zk_style::font(Z.quoteSize);
      double h = Z.quotePadding.top() + Z.quotePadding.bottom();
      double w = 0;
      if (!a_.quoteName.isEmpty()) {
        h += lineHeight(zk_style::font(Z.quoteSize, 600));
        w = std::max(w, textWidth(zk_style::font(Z.quoteSize, 600), a_.quoteName));
      }
      if (!quoteText.isEmpty()) {
        // Long quotes keep two lines of height. The 20 taken from the wrapping width comes back as
        // `w + 20`, so a quote that fills its line is `inner` wide.
        const QRectF b = QFontMetricsF(qf).boundingRect(QRectF(0, 0, inner - 20, 1e6), Qt::TextWordWrap, quoteText);
        h += std::min(b.height(), 2 * lineHeight(qf));
        w = std::max(w, b.width());
      }
      quoteRect_ = QRectF(0, y, w + 20, h);
      want = std::max(want, w + 20);
      y += h + Z.quoteGap;
    }
    if (visual) {
      const QSizeF s = foreign().measure(fargs_, inner);
      bodyRect_ = QRectF(0, y, s.width(), s.height());
      want = std::max(want, s.width());
      y += s.height();
    } else if (voice) {
      const double w = M.playButton + 8 + message_rows::voiceBarWidth(a_.message.mediaSeconds);
      bodyRect_ = QRectF(0, y, std::min(w, inner), 44);
      want = std::max(want, bodyRect_.width());
      y += bodyRect_.height();
    } else {
      fargs_ = foreignArgs(ForeignBubbles::Kind::file);
      // The text gets W less 78, but at least fileTextMin; with W at 300 that is 222 unless the
      // minimum is larger.
      fargs_.textWidth = std::max(W - 78, M.fileTextMin);
      const QSizeF s = foreign().measure(fargs_, std::max(inner, M.fileThumb + 10 + M.fileTextMin));
      bodyRect_ = QRectF(0, y, s.width(), s.height());
      want = std::max(want, s.width());
      y += s.height();
    }
    if (!a_.message.text.trimmed().isEmpty()) {
      ZkTextStyle st = zk_style::textStyle(Zk::ink(t), M.captionSize);
      // The stamp is laid out apart from the caption, so its size is given as zero here.
      caption_ = StampedText({ZkRun{a_.message.text, st, {}, false, {}}}, QSizeF(0, 0));
      const auto& g = caption_.layout(std::max(inner, want));
      captionRect_ = QRectF(0, y + 4, g.body.width(), g.body.height());
      want = std::max(want, g.body.width());
      y += g.body.height() + 4;
    }
    stamp_ = Stamp{a_.views, a_.edited, a_.time, a_.status, a_.checks, Zk::stampGrey(), Zk::accentMine(*theme_)};
    if (t.dark) stamp_.color = QColor(255, 255, 255, 170);
    // Where the stamp goes depends on the body. Voice paints it in its own lower row, for visual
    // kinds it is left to the painter, and a file gets a line of its own below the caption.
    if (voice) {
      voiceStamp_ = stamp_;
      voiceStamp_.checks = a_.mine ? a_.checks : 0;
    } else if (!visual) {
      const QSizeF s = stamp_.size();
      stampRect_ = QRectF(0, y + 2, s.width(), s.height());
      want = std::max(want, s.width());
      y += s.height() + 2;
    }
    y += Z.padding.bottom();
    const double boxW = std::min(limit, want + pad);
    const double bx = a_.mine ? rowWidth - M.near - boxW : (a_.withAvatar ? M.avatarSide + 4 : M.near);
    box_ = QRectF(bx, M.vertical, boxW, y);
    const double x0 = bx + Z.padding.left();
    const double innerW = boxW - pad;
    // Now that the box has its place, the rectangles move from box to row coordinates. The stamp
    // is handled apart because it is set against the right edge.
    for (QRectF* r : {&senderRect_, &quoteRect_, &bodyRect_, &captionRect_}) {
      if (!r->isNull() || r->height() > 0) r->translate(x0, M.vertical);
    }
    senderRect_.setWidth(innerW);
    if (!quoteRect_.isNull()) quoteRect_.setWidth(innerW);
    if (!stampRect_.isNull()) stampRect_ = QRectF(x0 + innerW - stampRect_.width(), stampRect_.top() + M.vertical, stampRect_.width(), stampRect_.height());
    size_ = QSizeF(rowWidth, box_.bottom() + M.vertical);
    voice_ = voice;
  }

  QSizeF size() const override { return size_; }
  QRectF box() const override { return box_; }
  bool animated() const override {
    if (voice_) return face().playing || a_.status == QLatin1String("pending");
    return (framed_ || !bodyRect_.isNull()) && foreign().animated(fargs_);
  }
  void setMotion(double phase, double spinner) override {
    phase_ = phase;
    spinner_ = spinner;
    // The foreign painter sees nothing but its arguments, so the spinner has to be copied into
    // them.
    fargs_.turn = spinner;
  }
  QList<ForeignBubbles::Cell> cells() const override {
    if (voice_) return {};
    return foreign().cells(fargs_, framed_ ? box_ : bodyRect_);
  }

  void paint(QPainter& p, QPointF o) const override {
    if (framed_) {
      p.save();
      p.translate(o);
      foreign().paint(p, box_, fargs_);
      p.restore();
      return;
    }
    const auto& Z = zk_metrics::bubble;
    const QvTheme& t = *content_;
    p.save();
    p.translate(o);
    p.setRenderHint(QPainter::Antialiasing);
    paintFrame(p, box_, a_.mine, *theme_);
    if (!senderRect_.isNull()) {
      const QFont f = zk_style::font(Z.senderSize, 600);
      const QColor accent = a_.mine ? Zk::accentMine(*theme_) : Zk::accent(*theme_);
      const double w = textWidth(f, a_.sender);
      drawText(p, QRectF(senderRect_.left(), senderRect_.top(), std::min(w + 1, senderRect_.width()), senderRect_.height()), f, accent, a_.sender);
      if (!a_.role.isEmpty()) {
        const QString shown = L(a_.role);
        const QSizeF ts = RoleTag::measure(shown);
        RoleTag::paintTag(p, QRectF(senderRect_.left() + w + 10, senderRect_.center().y() - ts.height() / 2, ts.width(), ts.height()), shown, t);
      }
    }
    if (!quoteRect_.isNull()) {
      p.setPen(Qt::NoPen);
      p.setBrush(withAlpha(Zk::brand(), t.dark ? 0.22 : 0.10));
      p.drawRoundedRect(quoteRect_, Z.quoteRadius, Z.quoteRadius);
      p.setBrush(Zk::brand());
      p.drawRoundedRect(QRectF(quoteRect_.left(), quoteRect_.top(), Z.quoteBorder, quoteRect_.height()), 1.5, 1.5);
      double y = quoteRect_.top() + Z.quotePadding.top();
      const double x = quoteRect_.left() + Z.quotePadding.left() + Z.quoteBorder;
      const double w = quoteRect_.width() - Z.quotePadding.left() - Z.quotePadding.right() - Z.quoteBorder;
      if (!a_.quoteName.isEmpty()) {
        const QFont f = zk_style::font(Z.quoteSize, 600);
        drawText(p, QRectF(x, y, w, lineHeight(f)), f, t.dark ? QColor(0x9C, 0xC8, 0xFF) : Zk::brand(), a_.quoteName);
        y += lineHeight(f);
      }
      if (!a_.message.quoteText.isEmpty()) {
        const QFont f = zk_style::font(Z.quoteSize);
        // Text beyond the two lines reserved is clipped, because drawText keeps to its rectangle
        // without TextDontClip.
        const QRectF r(x, y, w, quoteRect_.bottom() - Z.quotePadding.bottom() - y);
        p.setFont(f);
        p.setPen(Zk::sub(t));
        p.drawText(r, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, a_.message.quoteText);
      }
    }
    if (voice_) {
      paintVoice(p);
    } else {
      foreign().paint(p, bodyRect_, fargs_);
    }
    if (!captionRect_.isNull()) caption_.paint(p, captionRect_.topLeft());
    // Painting is what tells hit() where the retry icon is; a box that has not been painted yet
    // offers no retry.
    if (!stampRect_.isNull()) retry_ = stamp_.paint(p, stampRect_.right(), stampRect_.top());
    p.restore();
  }

  RowHit hit(QPointF pos) const override {
    RowHit h;
    // Works from the outside in: above or below the row nothing, beside the box the row, then the
    // parts. The retry mark is tested before the body, because in a voice bubble it lies inside
    // it.
    if (pos.y() < 0 || pos.y() > size_.height()) return h;
    h.kind = RowHit::row;
    if (!box_.contains(pos)) return h;
    if (framed_) return foreign().hit(fargs_, box_, pos);
    h.kind = RowHit::box;
    // Grown by 4 on each side, so the 16 px mark answers to 24 px.
    if (!retry_.isNull() && retry_.adjusted(-4, -4, 4, 4).contains(pos)) return {RowHit::retry, {}, -1};
    if (!quoteRect_.isNull() && quoteRect_.contains(pos)) return {RowHit::quote, {}, -1};
    if (!senderRect_.isNull() && senderRect_.contains(pos)) return {RowHit::sender, {}, -1};
    if (bodyRect_.contains(pos)) {
      if (voice_) {
        const QRectF button(bodyRect_.left(), bodyRect_.center().y() - M.playButton / 2, M.playButton, M.playButton);
        // The play button alone carries the URL; the rest of a voice body counts as plain box.
        if (button.contains(pos)) return {RowHit::voice, a_.message.mediaURL, -1};
        return h;
      }
      if (fargs_.kind == ForeignBubbles::Kind::album) {
        const int tile = foreign().tileAt(fargs_, bodyRect_, pos);
        // A point in no tile, such as the stamp strip of the plain painter, falls through to open.
        if (tile >= 0) return {RowHit::tile, {}, tile};
      }
      return {RowHit::open, {}, -1};
    }
    return h;
  }

 private:
  const ForeignBubbles& foreign() const {
    // Static, so the reference handed out stays valid and boxes without a painter of their own
    // share one.
    static const PlainForeignBubbles plain;
    return a_.foreign ? *a_.foreign : plain;
  }
  ForeignBubbles::Args foreignArgs(ForeignBubbles::Kind kind) const {
    ForeignBubbles::Args f;
    f.kind = kind;
    // A single message is wrapped in a list so painters find at least one item. `textWidth` is
    // left alone here and set by the file branch.
    f.items = a_.items.isEmpty() ? QList<TextMessage>{a_.message} : a_.items;
    f.mine = a_.mine;
    f.time = a_.time;
    f.sender = a_.sender;
    f.role = a_.role;
    f.quoteName = a_.quoteName;
    f.quoteStamp = a_.quoteStamp;
    f.checks = a_.checks;
    f.status = a_.status;
    f.edited = a_.edited;
    f.views = a_.views;
    f.theme = content_;
    f.color = a_.mine ? Zk::mine(*theme_) : Zk::theirs(*theme_);
    f.withAvatar = a_.withAvatar;
    f.caption = a_.caption;
    f.mentionRanges = a_.mentionRanges;
    f.mentionIds = a_.mentionIds;
    return f;
  }
  VoiceFace face() const { return VoiceFace::of(a_.message.mediaURL, a_.message.mediaSeconds, a_.playback); }

  void paintVoice(QPainter& p) const {
    // Two rows right of the button: the wave, and 2 px under it the length on the left and the
    // stamp on the right. The state comes from face(), so a repaint is enough to show play or
    // pause.
    const QvTheme& t = *content_;
    const VoiceFace v = face();
    const QColor accent = t.dark ? QColor(Qt::white) : QColor(0x4D, 0x9B, 0xFF);
    const QColor secondary = t.dark ? QColor(0xC4, 0xDC, 0xFF) : Zk::sub(t);
    const QRectF button(bodyRect_.left(), bodyRect_.center().y() - M.playButton / 2, M.playButton, M.playButton);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(button);
    bubble_glyphs::paint(p, v.playing ? bubble_glyphs::Glyph::pause : bubble_glyphs::Glyph::play,
                         button.adjusted(10, 10, -10, -10), t.dark ? Zk::brand() : QColor(Qt::white));
    const double x = button.right() + 8;
    const double w = bodyRect_.right() - x;
    const QRectF wave(x, bodyRect_.top() + 2, w, M.waveHeight);
    paintWave(p, wave, v.playing, v.progress, phase_, false, accent, accent,
              t.dark ? QColor(255, 255, 255, 110) : QColor(0xB8, 0xC2, 0xCC));
    const QFont f = zk_style::font(M.stampSize);
    const double rowTop = wave.bottom() + 2;
    drawText(p, QRectF(x, rowTop, w, 16), f, secondary, message_rows::voiceLength(v.seconds) + QStringLiteral(" •"));
    Stamp s = voiceStamp_;
    s.color = secondary;
    s.doubleTick = accent;
    retry_ = s.paint(p, bodyRect_.right(), rowTop, spinner_);
  }

  double phase_ = 0, spinner_ = 0;
  MediaBubbleArgs a_;
  QvThemeRef theme_, content_;
  ForeignBubbles::Args fargs_;
  StampedText caption_;
  Stamp stamp_, voiceStamp_;
  QRectF box_, senderRect_, quoteRect_, bodyRect_, captionRect_, stampRect_;
  mutable QRectF retry_;
  QSizeF size_;
  bool voice_ = false;
  bool framed_ = false;
};

// ------------------------------------------------------------- call bubble

class CallBox : public BubbleBox {
 public:
  CallBox(CallBubbleArgs a, QvThemeRef theme, double rowWidth) : a_(std::move(a)), theme_(std::move(theme)) {
    content_ = a_.mine ? app_theme::mineSkin(theme_) : theme_;
    const QFont tf = zk_style::font(M.titleSize, 600), lf = zk_style::font(M.lineSize);
    title_ = a_.signal.kindLabel();
    line_ = a_.signal.line();
    missed_ = message_rows::missedCall(a_.signal);
    // 6 separates line and time, and 18 is the tick with its gap of 2: texts of 60 and 30 with a
    // tick need 60 + 6 + 30 + 18 = 114. paint() repeats these numbers.
    const double lineW = textWidth(lf, line_) + 6 + textWidth(lf, a_.time) + (a_.checks > 0 ? 18 : 0);
    const double w = 12 + M.callIcon + 10 + std::max(textWidth(tf, title_), lineW) + 14;
    const double h = 8 + lineHeight(tf) + 2 + lineHeight(lf) + 8;
    const double boxW = std::min(w, rowWidth - M.far - M.near);
    box_ = QRectF(a_.mine ? rowWidth - M.near - boxW : M.near, M.vertical, boxW, h);
    size_ = QSizeF(rowWidth, box_.bottom() + M.vertical);
  }
  QSizeF size() const override { return size_; }
  QRectF box() const override { return box_; }
  void paint(QPainter& p, QPointF o) const override {
    const QvTheme& t = *content_;
    p.save();
    p.translate(o);
    p.setRenderHint(QPainter::Antialiasing);
    paintFrame(p, box_, a_.mine, *theme_);
    const QColor tone = missed_ ? Zk::danger() : QColor(0x2E, 0xB8, 0x5C);
    // Video comes first, so a missed video call keeps the camera glyph and differs from an
    // answered one by its tone.
    const auto glyph = a_.signal.isVideo() ? bubble_glyphs::Glyph::video
                       : missed_           ? bubble_glyphs::Glyph::missedPhone
                                           : bubble_glyphs::Glyph::phone;
    const QRectF icon(box_.left() + 12, box_.center().y() - M.callIcon / 2, M.callIcon, M.callIcon);
    bubble_glyphs::paint(p, glyph, icon, tone);
    const QFont tf = zk_style::font(M.titleSize, 600), lf = zk_style::font(M.lineSize);
    const double x = icon.right() + 10;
    const double w = box_.right() - 14 - x;
    drawText(p, QRectF(x, box_.top() + 8, w, lineHeight(tf)), tf, Zk::ink(t), title_);
    const double y = box_.top() + 8 + lineHeight(tf) + 2;
    const QColor sub = t.dark ? QColor(255, 255, 255, 170) : Zk::sub(t);
    const double lw = textWidth(lf, line_);
    drawText(p, QRectF(x, y, lw + 1, lineHeight(lf)), lf, sub, line_);
    const double tw = textWidth(lf, a_.time);
    drawText(p, QRectF(x + lw + 6, y, tw + 1, lineHeight(lf)), lf, sub, a_.time);
    const QRectF tick(x + lw + 6 + tw + 2, y + (lineHeight(lf) - 16) / 2, 16, 16);
    if (a_.checks == 1) zk_icons::paint(p, zk_icons::Icon::check, tick, sub);
    if (a_.checks >= 2) zk_icons::paint(p, zk_icons::Icon::doubleCheck, tick, Zk::accentMine(*theme_));
    p.restore();
  }
  RowHit hit(QPointF pos) const override {
    // The whole box is one target and passes on the signal's kind; beside it the row is hit, and
    // above or below nothing.
    if (pos.y() < 0 || pos.y() > size_.height()) return {};
    if (!box_.contains(pos)) return {RowHit::row, {}, -1};
    return {RowHit::open, a_.signal.kind, -1};
  }

 private:
  CallBubbleArgs a_;
  QvThemeRef theme_, content_;
  QString title_, line_;
  bool missed_ = false;
  QRectF box_;
  QSizeF size_;
};

// ----------------------------------------------------------- invite bubble

class InviteBox : public BubbleBox {
 public:
  InviteBox(InviteBubbleArgs a, QvThemeRef theme, double rowWidth) : a_(std::move(a)), theme_(std::move(theme)) {
    content_ = a_.mine ? app_theme::mineSkin(theme_) : theme_;
    // Header, name, subtitle, button text and muted state are decided here once; painting reads
    // them from the face.
    face_ = message_rows::inviteFace(a_.name, a_.members, a_.sentByMe, a_.joined, a_.card);
    const double room = rowWidth - M.far - M.near;
    // The minimum wins over the room, so in a very narrow row the box is wider than what the
    // margins leave.
    const double w = std::clamp(std::min(room, M.inviteMax), M.inviteMin, M.inviteMax);
    // From the top: padding 10, header 18, gap 8, avatar, gap 10, button, gap 4, time 16, padding
    // 6. paint() places its parts by the same numbers, the avatar at 10 + 26 for instance, so
    // change them together.
    const double h = 10 + 18 + 8 + 2 * M.inviteAvatar + 10 + M.buttonHeight + 4 + 16 + 6;
    box_ = QRectF(a_.mine ? rowWidth - M.near - w : M.near, M.vertical, w, h);
    size_ = QSizeF(rowWidth, box_.bottom() + M.vertical);
    button_ = QRectF(box_.left() + 12, box_.top() + 10 + 18 + 8 + 2 * M.inviteAvatar + 10, w - 24, M.buttonHeight);
  }
  QSizeF size() const override { return size_; }
  QRectF box() const override { return box_; }
  const message_rows::InviteFace& face() const { return face_; }
  void paint(QPainter& p, QPointF o) const override {
    const QvTheme& t = *content_;
    p.save();
    p.translate(o);
    p.setRenderHint(QPainter::Antialiasing);
    paintFrame(p, box_, a_.mine, *theme_);
    const QColor sub = t.dark ? QColor(255, 255, 255, 170) : Zk::sub(t);
    double x = box_.left() + 12;
    const double top = box_.top() + 10;
    if (face_.icon != message_rows::InviteFace::Icon::none) {
      bubble_glyphs::paint(p,
                           face_.icon == message_rows::InviteFace::Icon::group ? bubble_glyphs::Glyph::group
                                                                                : bubble_glyphs::Glyph::lock,
                           QRectF(x, top + 2, 14, 14), sub);
      x += 18;
    }
    drawText(p, QRectF(x, top, box_.right() - 12 - x, 18), zk_style::font(M.headerSize, 500), sub, face_.header);
    const QRectF avatar(box_.left() + 12, top + 26, 2 * M.inviteAvatar, 2 * M.inviteAvatar);
    paintAvatarAt(p, avatar, a_.name.isEmpty() ? face_.name : a_.name, a_.face, false, t);
    const double tx = avatar.right() + 10, tw = box_.right() - 12 - tx;
    drawText(p, QRectF(tx, avatar.top() + 2, tw, 22), zk_style::font(15, 600), Zk::ink(t), face_.name);
    drawText(p, QRectF(tx, avatar.top() + 24, tw, 18), zk_style::font(12.5), sub, face_.subtitle);
    p.setPen(Qt::NoPen);
    p.setBrush(face_.muted ? (t.dark ? QColor(255, 255, 255, 30) : QColor(0, 0, 0, 14)) : Zk::brand());
    p.drawRoundedRect(button_, 8, 8);
    drawText(p, button_, zk_style::font(14, 600), face_.muted ? sub : QColor(Qt::white), face_.button, Qt::AlignCenter);
    drawText(p, QRectF(box_.left() + 12, button_.bottom() + 4, box_.width() - 24, 16), zk_style::font(M.stampSize),
             sub, a_.time, Qt::AlignRight | Qt::AlignVCenter);
    p.restore();
  }
  RowHit hit(QPointF pos) const override {
    if (pos.y() < 0 || pos.y() > size_.height()) return {};
    if (!box_.contains(pos)) return {RowHit::row, {}, -1};
    // The drawn button is not a target of its own: a press on it gives the same result as one
    // elsewhere in the box.
    return {RowHit::open, {}, -1};
  }

 private:
  InviteBubbleArgs a_;
  QvThemeRef theme_, content_;
  message_rows::InviteFace face_;
  QRectF box_, button_;
  QSizeF size_;
};

}  // namespace

// The box takes its own copy of the argument struct, so the caller's may go once this returns. The
// same holds for the two factories below.
std::unique_ptr<BubbleBox> mediaBubble(const MediaBubbleArgs& args, const QvThemeRef& theme, double rowWidth) {
  return std::make_unique<MediaBox>(args, theme, rowWidth);
}

std::unique_ptr<BubbleBox> callBubble(const CallBubbleArgs& args, const QvThemeRef& theme, double rowWidth) {
  return std::make_unique<CallBox>(args, theme, rowWidth);
}

std::unique_ptr<BubbleBox> inviteBubble(const InviteBubbleArgs& args, const QvThemeRef& theme, double rowWidth) {
  return std::make_unique<InviteBox>(args, theme, rowWidth);
}

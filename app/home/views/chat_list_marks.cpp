/*
 * Paints the avatars and line marks of the chat rows with QPainter. paintAvatar chooses between a
 * flat colour and the downloaded picture, works out the size in device pixels and takes the
 * finished disc from avatarDisc, which keeps discs in a static cache. A picture that has not
 * arrived yet gives the initial for now, and its arrival repaints the owner. The other functions
 * draw straight into the rectangle they are given and keep nothing between calls, so their shapes
 * follow its size.
 */
#include "home/views/chat_list_marks.h"

#include <QCache>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "kit/app_theme.h"
#include "kit/net_image.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_style.h"

namespace {

// A round avatar drawn once per look and size in device pixels, so a
// scrolled list blits it instead of filling, clipping and scaling again.
QPixmap avatarDisc(const QString& name, const QColor& color, const QImage& picture, const QString& pictureKey,
                   int side) {
  // The limit is in bytes: 8 << 20 is 8,388,608, and a 96-pixel disc costs 96 * 96 * 4 = 36,864,
  // so about 227 of them fit before the least recently used go. The cache is static and has no
  // lock, so painting has to stay on the GUI thread, where QPixmap belongs anyway.
  static QCache<QString, QPixmap> discs(8 << 20);
  // Without a picture the key is colour and initial, so chats that share both share one disc; with
  // one it is the picture's address. The side ends both forms, because a disc drawn for 48 pixels
  // would blur at 96.
  const QString key = (picture.isNull() ? QStringLiteral("i|%1|%2").arg(color.rgba()).arg(Zk::initial(name))
                                        : QStringLiteral("f|") + pictureKey) +
                      QChar(u'|') + QString::number(side);
  // The copy shares its pixels with the cached pixmap and stays valid if that entry is evicted
  // later.
  if (const QPixmap* hit = discs.object(key)) return *hit;
  QImage disc(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so without this fill the corners outside the circle could
  // show noise.
  disc.fill(Qt::transparent);
  QPainter p(&disc);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF circle(0, 0, side, side);
  QPainterPath clip;
  clip.addEllipse(circle);
  p.setPen(Qt::NoPen);
  if (picture.isNull()) {
    p.setBrush(color);
    p.drawEllipse(circle);
    p.setPen(Qt::white);
    p.setFont(zk_style::font(0.36 * side, 600));
    p.drawText(circle, Qt::AlignCenter, Zk::initial(name));
  } else {
    p.setClipPath(clip);
    const QSizeF img = picture.size();
    // The larger ratio makes the picture cover the circle without distortion. For a 200x100
    // picture and side 50, k is max(0.25, 0.5) = 0.5, the drawn size is 100x50, and 25 pixels fall
    // outside on the left and on the right.
    const double k = std::max(side / img.width(), side / img.height());
    const QSizeF drawn = img * k;
    p.drawImage(QRectF(circle.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), picture);
  }
  // The painter must let go of the image before its data is moved into the pixmap.
  p.end();
  auto* pixmap = new QPixmap(QPixmap::fromImage(std::move(disc)));
  // Copied before the insert, because QCache takes ownership and deletes an object at once when
  // its cost exceeds the whole limit, which happens from a side of 1449 pixels. The pointer may
  // therefore be dead after the next line.
  const QPixmap out = *pixmap;
  discs.insert(key, pixmap, side * side * 4);
  return out;
}

}  // namespace

namespace chat_list {

// Joins ten points, 36 degrees apart from the top, on radii that alternate between 0.5 and 0.22 of
// the width: 10 and 4.4 for a width of 20. Height only moves the centre. fillPath leaves the
// painter's pen and brush alone, so no save is needed.
void paintStar(QPainter& p, const QRectF& r, const QColor& c) {
  QPainterPath star;
  const QPointF o = r.center();
  for (int i = 0; i < 10; ++i) {
    const double rad = (i % 2 ? 0.22 : 0.5) * r.width();
    const double a = -M_PI / 2 + i * M_PI / 5;
    const QPointF pt(o.x() + rad * std::cos(a), o.y() + rad * std::sin(a));
    i ? star.lineTo(pt) : star.moveTo(pt);
  }
  star.closeSubpath();
  p.fillPath(star, c);
}

// Offsets are fractions of the width, vertical ones included, except the needle's tip, which hangs
// from the bottom edge. In a 10x10 box the head spans y 0.8 to 4.6, the bar lies at 5.2 and the
// needle ends at 9.6.
void paintPin(QPainter& p, const QRectF& r, const QColor& c) {
  p.save();
  p.setPen(QPen(c, 1.4, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const double w = r.width();
  p.drawRoundedRect(QRectF(r.left() + 0.3 * w, r.top() + 0.08 * w, 0.4 * w, 0.38 * w), 1.5, 1.5);
  p.drawLine(QPointF(r.left() + 0.18 * w, r.top() + 0.52 * w), QPointF(r.right() - 0.18 * w, r.top() + 0.52 * w));
  p.drawLine(QPointF(r.center().x(), r.top() + 0.52 * w), QPointF(r.center().x(), r.bottom() - 0.04 * w));
  p.restore();
}

// One outline with the tab on the left: in a 20x20 box its top runs at y 4.4 from x 1.6 to 8, then
// slopes to the body's top edge at (10, 6.4).
void paintFolder(QPainter& p, const QRectF& r, const QColor& c) {
  QPainterPath f;
  const double w = r.width(), h = r.height();
  f.moveTo(r.left() + 0.08 * w, r.top() + 0.22 * h);
  f.lineTo(r.left() + 0.4 * w, r.top() + 0.22 * h);
  f.lineTo(r.left() + 0.5 * w, r.top() + 0.32 * h);
  f.lineTo(r.right() - 0.08 * w, r.top() + 0.32 * h);
  f.lineTo(r.right() - 0.08 * w, r.bottom() - 0.2 * h);
  f.lineTo(r.left() + 0.08 * w, r.bottom() - 0.2 * h);
  f.closeSubpath();
  p.fillPath(f, c);
}

void paintWifiOff(QPainter& p, const QRectF& r, const QColor& c) {
  p.save();
  p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // The arcs share this centre near the bottom. For a 20x20 box it lies at y 17 and the radii are
  // 4.8, 8.8 and 12.8, so the widest arc peaks at y 4.2 and stays inside.
  const QPointF o(r.center().x(), r.bottom() - 0.15 * r.height());
  for (double k : {0.3, 0.55, 0.8}) {
    const double rad = k * r.width() / 2 * 1.6;
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock; 45
    // plus a span of 90 gives the quarter that faces up.
    p.drawArc(QRectF(o.x() - rad, o.y() - rad, 2 * rad, 2 * rad), 45 * 16, 90 * 16);
  }
  p.drawLine(r.topLeft() + QPointF(0.1 * r.width(), 0.1 * r.height()),
             r.bottomRight() - QPointF(0.1 * r.width(), 0.05 * r.height()));
  p.restore();
}

void paintPlus(QPainter& p, const QRectF& r, const QColor& c) {
  p.save();
  p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap));
  const QPointF o = r.center();
  // The arm is measured from the centre: a width of 20 gives 6.4 each way, and the round caps add
  // half the pen, 1.1, at both ends.
  const double a = 0.32 * r.width();
  p.drawLine(o - QPointF(a, 0), o + QPointF(a, 0));
  p.drawLine(o - QPointF(0, a), o + QPointF(0, a));
  p.restore();
}

// A 270-degree arc whose start moves 30 degrees clockwise per phase, so twelve phases make a full
// turn and larger values simply go round again. The inset of 1 keeps the 1.6 pen, which reaches
// 0.8 outwards, within the rectangle.
void paintRing(QPainter& p, const QRectF& r, const QColor& c, int phase) {
  p.save();
  p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(r.adjusted(1, 1, -1, -1), -phase * 30 * 16, 270 * 16);
  p.restore();
}

// Needs a live owner, which supplies the pixel ratio and is repainted when a picture arrives. The
// painter is not saved here: it comes back without a pen, so callers set their own before drawing
// on.
void paintAvatar(QPainter& p, const QRectF& circle, const QString& name, const QString& face, int colorIndex,
                 QWidget* owner) {
  p.setPen(Qt::NoPen);
  // A deleted account leaves here before the face is looked at, so no picture is requested for it.
  if (zk_style::isDeletedName(name)) {
    p.setBrush(Zk::deletedGrey());
    p.drawEllipse(circle);
    const double side = 0.55 * circle.width();
    zk_icons::paint(p, zk_icons::Icon::noEntry,
                    QRectF(circle.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), Qt::white);
    return;
  }
  const auto& colors = Zk::avatarColors();
  // An index outside the palette, such as the -1 of a row without a colour, falls back to the
  // colour derived from the name.
  const QColor color =
      colorIndex >= 0 && colorIndex < int(colors.size()) ? colors[colorIndex] : Zk::avatarColor(name);
  // The painter's own scale counts too: a 48-wide circle at pixel ratio 2 under a scale of 1.5
  // needs 48 * 3 = 144 pixels. Side is at least 1, since an image of size 0 cannot be painted on.
  const double deviceScale = owner->devicePixelRatioF() * p.transform().m11();
  const int side = std::max(1, int(std::lround(circle.width() * deviceScale)));
  QImage picture;
  const QString url = face.trimmed();
  // An empty face, or one that does not begin with "http", never reaches the loader and keeps the
  // initial.
  if (url.startsWith(QLatin1String("http"))) {
    const int decode = zk_style::avatarPixels(circle.width() / 2, deviceScale);
    // The lookup and the request below use the same address and decode size, so they mean the same
    // picture.
    picture = net_image::cached(url, decode);
    if (picture.isNull()) {
      // The answer can come after the widget is destroyed; the guarded pointer then reads null and
      // nothing is updated.
      QPointer<QWidget> self(owner);
      // Asked once per paint at most; the cache answers the next paint.
      net_image::netImageSized(url, decode, owner, [self](const QImage&) {
        if (self) self->update();
      });
    }
  }
  QPixmap disc = avatarDisc(name, color, picture, url, side);
  // Set on the local copy, which detaches from the cached pixmap. A 144-pixel disc at ratio 3
  // covers 48 logical units again, so its pixels map one to one onto the device.
  disc.setDevicePixelRatio(deviceScale);
  p.drawPixmap(circle.topLeft(), disc);
}

}  // namespace chat_list

// Strokes the icon on a grid of 20 units across the box's width, centred on c, so coordinates run
// from about -10 to 10 and height has no effect on the scale. Names are matched exactly, and one
// that no branch knows gets the crossed-out eye at the end.
void chat_list::paintActionIcon(QPainter& p, const QString& icon, const QRectF& box, const QColor& color) {
  p.save();
  p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF c = box.center();
  const double u = box.width() / 20;
  if (icon == QLatin1String("delete")) {
    p.drawLine(QPointF(c.x() - 7 * u, c.y() - 5 * u), QPointF(c.x() + 7 * u, c.y() - 5 * u));
    p.drawLine(QPointF(c.x() - 2.5 * u, c.y() - 7.5 * u), QPointF(c.x() + 2.5 * u, c.y() - 7.5 * u));
    p.drawRoundedRect(QRectF(c.x() - 5 * u, c.y() - 5 * u, 10 * u, 13 * u), 1.5 * u, 1.5 * u);
    p.drawLine(QPointF(c.x() - 1.7 * u, c.y() - 1 * u), QPointF(c.x() - 1.7 * u, c.y() + 5 * u));
    p.drawLine(QPointF(c.x() + 1.7 * u, c.y() - 1 * u), QPointF(c.x() + 1.7 * u, c.y() + 5 * u));
  } else if (icon == QLatin1String("notificationsOff") || icon == QLatin1String("notifications")) {
    // Both notification names share this bell; the off form adds the slash.
    QPainterPath bell;
    bell.moveTo(c.x() - 6.5 * u, c.y() + 4 * u);
    bell.lineTo(c.x() - 5 * u, c.y() + 1.5 * u);
    bell.lineTo(c.x() - 5 * u, c.y() - 2 * u);
    // The control points lie at -8 but the curve peaks at -6.5, three quarters of the way up from
    // its ends at -2.
    bell.cubicTo(c.x() - 5 * u, c.y() - 8 * u, c.x() + 5 * u, c.y() - 8 * u, c.x() + 5 * u, c.y() - 2 * u);
    bell.lineTo(c.x() + 5 * u, c.y() + 1.5 * u);
    bell.lineTo(c.x() + 6.5 * u, c.y() + 4 * u);
    bell.closeSubpath();
    p.drawPath(bell);
    p.drawLine(QPointF(c.x() - 2 * u, c.y() + 6.5 * u), QPointF(c.x() + 2 * u, c.y() + 6.5 * u));
    if (icon == QLatin1String("notificationsOff")) p.drawLine(QPointF(c.x() - 8 * u, c.y() - 8 * u), QPointF(c.x() + 8 * u, c.y() + 8 * u));
  } else if (icon == QLatin1String("pin")) {
    p.drawLine(QPointF(c.x() - 4 * u, c.y() - 7 * u), QPointF(c.x() + 4 * u, c.y() - 7 * u));
    p.drawLine(QPointF(c.x() - 3 * u, c.y() - 7 * u), QPointF(c.x() - 3 * u, c.y() - 1 * u));
    p.drawLine(QPointF(c.x() + 3 * u, c.y() - 7 * u), QPointF(c.x() + 3 * u, c.y() - 1 * u));
    p.drawLine(QPointF(c.x() - 6 * u, c.y() + 1 * u), QPointF(c.x() + 6 * u, c.y() + 1 * u));
    p.drawLine(QPointF(c.x() - 3 * u, c.y() - 1 * u), QPointF(c.x() - 6 * u, c.y() + 1 * u));
    p.drawLine(QPointF(c.x() + 3 * u, c.y() - 1 * u), QPointF(c.x() + 6 * u, c.y() + 1 * u));
    p.drawLine(QPointF(c.x(), c.y() + 1 * u), QPointF(c.x(), c.y() + 8 * u));
  } else if (icon == QLatin1String("photo")) {
    p.drawRoundedRect(QRectF(c.x() - 8 * u, c.y() - 6.5 * u, 16 * u, 13 * u), 2 * u, 2 * u);
    p.drawEllipse(QPointF(c.x() - 3 * u, c.y() - 2 * u), 1.6 * u, 1.6 * u);
    QPainterPath hills;
    // The ridge begins and ends on the frame's side edges, at -8 and 8.
    hills.moveTo(c.x() - 8 * u, c.y() + 5 * u);
    hills.lineTo(c.x() - 2 * u, c.y() + 0.5 * u);
    hills.lineTo(c.x() + 2 * u, c.y() + 3.5 * u);
    hills.lineTo(c.x() + 4.5 * u, c.y() + 1.5 * u);
    hills.lineTo(c.x() + 8 * u, c.y() + 5 * u);
    p.drawPath(hills);
  } else if (icon == QLatin1String("camera")) {
    p.drawRoundedRect(QRectF(c.x() - 8 * u, c.y() - 4.5 * u, 16 * u, 11.5 * u), 2 * u, 2 * u);
    p.drawLine(QPointF(c.x() - 3 * u, c.y() - 4.5 * u), QPointF(c.x() - 1.5 * u, c.y() - 7 * u));
    p.drawLine(QPointF(c.x() - 1.5 * u, c.y() - 7 * u), QPointF(c.x() + 1.5 * u, c.y() - 7 * u));
    p.drawLine(QPointF(c.x() + 1.5 * u, c.y() - 7 * u), QPointF(c.x() + 3 * u, c.y() - 4.5 * u));
    p.drawEllipse(QPointF(c.x(), c.y() + 1 * u), 3.2 * u, 3.2 * u);
  } else if (icon == QLatin1String("video")) {
    p.drawRoundedRect(QRectF(c.x() - 8.5 * u, c.y() - 5 * u, 11.5 * u, 10 * u), 2 * u, 2 * u);
    QPainterPath lens;
    // Left open on purpose of shape: the body's right edge at x = 3 serves as the fourth side.
    lens.moveTo(c.x() + 3 * u, c.y() - 1.5 * u);
    lens.lineTo(c.x() + 8.5 * u, c.y() - 4.5 * u);
    lens.lineTo(c.x() + 8.5 * u, c.y() + 4.5 * u);
    lens.lineTo(c.x() + 3 * u, c.y() + 1.5 * u);
    p.drawPath(lens);
  } else if (icon == QLatin1String("file")) {
    QPainterPath sheet;
    sheet.moveTo(c.x() - 6 * u, c.y() - 8 * u);
    sheet.lineTo(c.x() + 2 * u, c.y() - 8 * u);
    sheet.lineTo(c.x() + 6 * u, c.y() - 4 * u);
    sheet.lineTo(c.x() + 6 * u, c.y() + 8 * u);
    sheet.lineTo(c.x() - 6 * u, c.y() + 8 * u);
    sheet.closeSubpath();
    p.drawPath(sheet);
    p.drawLine(QPointF(c.x() + 2 * u, c.y() - 8 * u), QPointF(c.x() + 2 * u, c.y() - 4 * u));
    p.drawLine(QPointF(c.x() + 2 * u, c.y() - 4 * u), QPointF(c.x() + 6 * u, c.y() - 4 * u));
    p.drawLine(QPointF(c.x() - 3 * u, c.y() + 1 * u), QPointF(c.x() + 3 * u, c.y() + 1 * u));
    p.drawLine(QPointF(c.x() - 3 * u, c.y() + 4.5 * u), QPointF(c.x() + 3 * u, c.y() + 4.5 * u));
  } else if (icon == QLatin1String("search")) {
    p.drawEllipse(QPointF(c.x() - 1.5 * u, c.y() - 1.5 * u), 5.5 * u, 5.5 * u);
    // The handle starts just off the rim, which crosses the diagonal at -1.5 + 5.5 * 0.707 = 2.39.
    p.drawLine(QPointF(c.x() + 2.5 * u, c.y() + 2.5 * u), QPointF(c.x() + 7.5 * u, c.y() + 7.5 * u));
  } else if (icon == QLatin1String("info")) {
    p.drawEllipse(c, 8 * u, 8 * u);
    p.drawLine(QPointF(c.x(), c.y() - 1 * u), QPointF(c.x(), c.y() + 4.5 * u));
    // The round cap turns this single point into a dot as wide as the pen.
    p.drawPoint(QPointF(c.x(), c.y() - 4.5 * u));
  } else if (icon == QLatin1String("phone")) {
    QPainterPath handset;
    handset.moveTo(c.x() - 6.5 * u, c.y() - 7 * u);
    handset.lineTo(c.x() - 3 * u, c.y() - 7.5 * u);
    handset.lineTo(c.x() - 1.5 * u, c.y() - 3 * u);
    handset.lineTo(c.x() - 3.5 * u, c.y() - 1.5 * u);
    handset.quadTo(c.x() - 1 * u, c.y() + 2.5 * u, c.x() + 2 * u, c.y() + 3.5 * u);
    handset.lineTo(c.x() + 3.5 * u, c.y() + 1.5 * u);
    handset.lineTo(c.x() + 7.5 * u, c.y() + 3 * u);
    handset.lineTo(c.x() + 7 * u, c.y() + 6.5 * u);
    // Ends on the starting point, so the outline closes without closeSubpath.
    handset.quadTo(c.x() - 8 * u, c.y() + 7 * u, c.x() - 6.5 * u, c.y() - 7 * u);
    p.drawPath(handset);
  } else if (icon == QLatin1String("block")) {
    p.drawEllipse(c, 8 * u, 8 * u);
    // 5.6 is about 8 * 0.707, which puts both ends of the slash on the circle.
    p.drawLine(QPointF(c.x() - 5.6 * u, c.y() + 5.6 * u), QPointF(c.x() + 5.6 * u, c.y() - 5.6 * u));
  } else if (icon == QLatin1String("person") || icon == QLatin1String("personRemove")) {
    // The shift left makes room for the minus between 5 and 9, as the right shoulder then ends at
    // 4.5. It also serves below as the sign that the minus is wanted.
    const double dx = icon == QLatin1String("personRemove") ? -2.5 * u : 0;
    p.drawEllipse(QPointF(c.x() + dx, c.y() - 3.5 * u), 3.5 * u, 3.5 * u);
    QPainterPath body;
    body.moveTo(c.x() + dx - 7 * u, c.y() + 8 * u);
    body.quadTo(c.x() + dx - 7 * u, c.y() + 1.5 * u, c.x() + dx, c.y() + 1.5 * u);
    body.quadTo(c.x() + dx + 7 * u, c.y() + 1.5 * u, c.x() + dx + 7 * u, c.y() + 8 * u);
    p.drawPath(body);
    if (dx != 0) p.drawLine(QPointF(c.x() + 5 * u, c.y() - 3.5 * u), QPointF(c.x() + 9 * u, c.y() - 3.5 * u));
  } else if (icon == QLatin1String("chat")) {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(c.x() - 8 * u, c.y() - 7 * u, 16 * u, 11.5 * u), 3 * u, 3 * u);
    p.drawPath(bubble);
    // The tail starts on the bubble's bottom edge: -7 + 11.5 = 4.5.
    p.drawLine(QPointF(c.x() - 4 * u, c.y() + 4.5 * u), QPointF(c.x() - 5 * u, c.y() + 8 * u));
    p.drawLine(QPointF(c.x() - 5 * u, c.y() + 8 * u), QPointF(c.x() + 0.5 * u, c.y() + 4.5 * u));
  } else if (icon == QLatin1String("logout")) {
    p.drawLine(QPointF(c.x() - 1 * u, c.y() - 7 * u), QPointF(c.x() - 7 * u, c.y() - 7 * u));
    p.drawLine(QPointF(c.x() - 7 * u, c.y() - 7 * u), QPointF(c.x() - 7 * u, c.y() + 7 * u));
    p.drawLine(QPointF(c.x() - 7 * u, c.y() + 7 * u), QPointF(c.x() - 1 * u, c.y() + 7 * u));
    p.drawLine(QPointF(c.x() - 3 * u, c.y()), QPointF(c.x() + 7 * u, c.y()));
    p.drawLine(QPointF(c.x() + 4 * u, c.y() - 3 * u), QPointF(c.x() + 7 * u, c.y()));
    p.drawLine(QPointF(c.x() + 4 * u, c.y() + 3 * u), QPointF(c.x() + 7 * u, c.y()));
  } else {
    QPainterPath eye;
    eye.moveTo(c.x() - 8 * u, c.y());
    // With the control point 8 units away the lid rises 4, half as far.
    eye.quadTo(c.x(), c.y() - 8 * u, c.x() + 8 * u, c.y());
    eye.quadTo(c.x(), c.y() + 8 * u, c.x() - 8 * u, c.y());
    p.drawPath(eye);
    p.drawEllipse(c, 2.5 * u, 2.5 * u);
    p.drawLine(QPointF(c.x() - 7 * u, c.y() - 7 * u), QPointF(c.x() + 7 * u, c.y() + 7 * u));
  }
  p.restore();
}

/*
 * Works out, without any widget, where a post's media sit and what the viewer gets. layout()
 * chooses between a grid built on gridSide() and a lone tile from singleSize(); both sizes start
 * from offered(). tileKey() and viewerItems() end their IDs alike, so a tile can be matched to its
 * item. ShownPictures keeps one decode width per URL.
 */
#include "moments/moment_media_layout.h"

#include <algorithm>
#include <cmath>

namespace moment_media {

namespace {
constexpr double kCardWidth = 300;
constexpr double kGap = 4;
constexpr double kLongest = 220;
constexpr double kRoomy = 240;
}  // namespace

double offered(double width) { return std::isfinite(width) ? width : kCardWidth; }

// Sized for three columns whatever the count, and rounded down to whole pixels: 300 gives (300 -
// 8) / 3 = 97.
int gridSide(double width) {
  const double w = std::min(std::max(offered(width), 0.0), kCardWidth);
  return static_cast<int>(std::floor((w - 2 * kGap) / 3));
}

// The longer side gets m and the shorter follows the shape, but not below `least`, where the
// proportions give way. At width 300, a 4000 × 1000 picture works out at 220 × 55 and is raised to
// 220 × 99.
QSizeF singleSize(double width, double w, double h, bool video) {
  const double shown = offered(width);
  const double m = shown >= kRoomy ? kLongest : 0.8 * shown;
  // Negated comparisons, so that a NaN side also lands here and not in the divisions below.
  if (!(w >= 1) || !(h >= 1)) return {m, m};
  const double least = video ? m / 3 : 0.45 * m;
  if (w < h) return {std::clamp(w * m / h, least, m), m};
  return {m, std::clamp(h * m / w, least, m)};
}

Layout layout(double width, const QList<MomentImage>& pictures, const std::optional<MomentVideo>& video,
              int localCount) {
  Layout out;
  const int count = video ? 1 : !pictures.isEmpty() ? static_cast<int>(pictures.size()) : std::max(localCount, 0);
  if (count == 0) return out;
  if (!video && count != 1) {
    const double side = gridSide(width);
    out.grid = true;
    // Four pictures make a 2 × 2 square. Other counts keep three columns, so two pictures still
    // get a box three tiles wide.
    out.columns = count == 4 ? 2 : 3;
    out.radius = 2;
    // Rounds up: five pictures in three columns give (5 + 2) / 3 = 2 rows.
    const int rows = (count + out.columns - 1) / out.columns;
    out.size = {out.columns * side + (out.columns - 1) * kGap, rows * side + (rows - 1) * kGap};
    for (int i = 0; i < count; ++i)
      out.tiles.append(QRectF((i % out.columns) * (side + kGap), (i / out.columns) * (side + kGap), side, side));
    return out;
  }
  double w = 0;
  double h = 0;
  if (video) {
    w = static_cast<double>(video->w);
    h = static_cast<double>(video->h);
  } else if (!pictures.isEmpty()) {
    w = static_cast<double>(pictures.first().w);
    h = static_cast<double>(pictures.first().h);
  }
  out.radius = 4;
  out.size = singleSize(width, w, h, video.has_value());
  out.tiles.append(QRectF(QPointF(0, 0), out.size));
  return out;
}

QString tileKey(const QString& mediaKey, int index, bool video) {
  if (mediaKey.isEmpty()) return QString();
  return mediaKey + (video ? QStringLiteral("-v") : QStringLiteral("-") + QString::number(index));
}

int decodeWidth(double width, double devicePixelRatio) {
  if (!std::isfinite(width)) return 400;
  const double pixels = width * (std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1);
  // A 100-wide view at ratio 2 decodes at 200; tiny views still get 64 and huge ones stop at 1400.
  return static_cast<int>(std::clamp(std::round(pixels), 64.0, 1400.0));
}

QString clock(qint64 seconds) {
  seconds = std::max<qint64>(seconds, 0);
  return QString::number(seconds / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void ShownPictures::note(const QString& url, int width) {
  // A URL noted again moves to the newest end, so order_ and widths_ hold the same URLs, each
  // once.
  if (widths_.contains(url)) order_.removeOne(url);
  order_.append(url);
  widths_.insert(url, width);
  while (order_.size() > capacity_) widths_.remove(order_.takeFirst());
}

std::optional<int> ShownPictures::widthOf(const QString& url) const {
  const auto it = widths_.constFind(url);
  if (it == widths_.cend()) return std::nullopt;
  return *it;
}

QList<TextMessage> viewerItems(const Moment& moment, const QString& senderName) {
  QList<TextMessage> items;
  auto base = [&] {
    TextMessage m;
    m.sendID = moment.author.userID;
    m.sendTime = moment.at;
    m.senderName = senderName;
    return m;
  };
  if (moment.video) {
    TextMessage m = base();
    m.id = QStringLiteral("moment-") + moment.id + QStringLiteral("-v");
    m.mediaKind = QStringLiteral("video");
    m.mediaURL = moment.video->url;
    m.mediaName = QStringLiteral("moment.mp4");
    // llround has no defined result for NaN or infinity, so such a length counts as 0.
    m.mediaSeconds = std::llround(std::isfinite(moment.video->seconds) ? moment.video->seconds : 0.0);
    m.mediaWidth = moment.video->w;
    m.mediaHeight = moment.video->h;
    items.append(m);
    return items;
  }
  for (int i = 0; i < moment.images.size(); ++i) {
    TextMessage m = base();
    m.id = QStringLiteral("moment-") + moment.id + QStringLiteral("-") + QString::number(i);
    m.mediaKind = QStringLiteral("image");
    m.mediaURL = moment.images[i].url;
    m.mediaName = QStringLiteral("moment-") + QString::number(i + 1) + QStringLiteral(".jpg");
    m.mediaWidth = moment.images[i].w;
    m.mediaHeight = moment.images[i].h;
    items.append(m);
  }
  return items;
}

}  // namespace moment_media

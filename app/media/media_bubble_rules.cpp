/*
 * Decides what the bubbles of pictures, videos, albums and files show and how large they are, as
 * functions that keep nothing between calls. For a single visual, the offered width leads to a
 * box, and the load state and status to the layers drawn in it. Album height and hit test both
 * come from albumGrid, so they agree with the cells as laid out. For a file, the download state
 * gives the status line, and the sources at hand decide the thumbnail.
 */
#include "media/media_bubble_rules.h"

#include <algorithm>
#include <cmath>

#include "kit/l10n.h"
#include "media/files.h"

using l10n::L;

namespace media_bubble_rules {

double sideMargin(bool besideAvatar) { return besideAvatar ? 4 : 12; }

double visualAvailable(double offered, bool besideAvatar) {
  // Beside an avatar an offer of 400 leaves 400 - 4 - 56 = 340; a narrow offer still gets 140.
  return std::max(offered - sideMargin(besideAvatar) - 56, 140.0);
}

QSizeF visualBoxSize(std::optional<double> ratio, double maxWidth) {
  double r = ratio.value_or(kUnknownRatio);
  if (!std::isfinite(r) || r <= 0) r = kUnknownRatio;
  const double w = std::max(0.0, std::min(maxWidth, kBoxMax));
  // std::clamp needs its lower limit not above the upper one, so a box narrower than the minimum
  // height leaves here as a square.
  if (w < kBoxMinHeight) return QSizeF(w, w);
  // The height never exceeds the width: ratio 0.5 at a width of 200 asks for 400 and gets 200.
  return QSizeF(w, std::clamp(w / r, kBoxMinHeight, w));
}

namespace {
QString two(qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }
}  // namespace

QString clock(qint64 seconds) {
  const qint64 s = std::max<qint64>(0, seconds);
  // Minutes are not carried into hours: 3725 seconds give 62:05.
  return two(s / 60) + QLatin1Char(':') + two(s % 60);
}

bool hazeBehind(QSizeF box, std::optional<double> ratio) {
  if (!ratio || *ratio <= 0 || box.height() <= 0) return true;
  const double own = box.width() / box.height();
  // The tolerance is 3 percent of the picture's ratio. A box of 200 x 150 (1.333) needs no haze
  // for a ratio of 1.35, but does for 1.5, where the difference 0.167 exceeds 0.045.
  return std::abs(own - *ratio) >= 0.03 * *ratio;
}

QString visualCaption(const QString& caption, const TextMessage& message) {
  const QString c = caption.trimmed();
  return c.isEmpty() ? message.text.trimmed() : c;
}

bool visualHasQuote(const QString& quoteName, const TextMessage& message) {
  return !quoteName.isEmpty() || !message.quoteText.isEmpty();
}

bool playable(const VisualInputs& in) { return in.video && in.hasUrl && in.status != QLatin1String("failed"); }

VisualStack visualStack(const VisualInputs& in) {
  VisualStack s;
  const bool play = playable(in);
  const bool pending = in.status == QLatin1String("pending");
  using Mark = VisualStack::Mark;
  switch (in.picture) {
    case Load::none:
      s.placeholder = true;
      // A playable video whose frame failed is left to its inline video.
      if (!in.frameFailed) s.mark = Mark::spinner;
      else if (!play) s.mark = Mark::failure;
      break;
    case Load::loading:
      s.placeholder = true;
      s.mark = Mark::spinner;
      break;
    case Load::failed:
      s.placeholder = true;
      s.mark = Mark::failure;
      break;
    case Load::ready: s.picture = true; break;
  }
  s.playBadge = in.video;
  // A pending video keeps its badge but gets no inline layer yet.
  s.inlineLayer = play && !pending;
  s.durationPill = in.video && in.seconds > 0;
  s.stampPill = !in.hasCaption;
  // Needs a visual with no picture at all that is neither playable nor pending. A video with a URL
  // whose frame failed stays playable and is left to its inline layer; with status failed it gets
  // the cover.
  s.brokenCover = !play && in.picture == Load::none && !pending &&
                  (in.frameFailed || in.status == QLatin1String("failed"));
  return s;
}

// ------------------------------------------------------------------- album

QList<int> albumRows(int count) {
  // The numbers of a case add up to its count, as in 7 = 3 + 2 + 2; albumGrid fills the rows in
  // this order.
  switch (std::clamp(count, 1, kAlbumMax)) {
    case 1: return {1};
    case 2: return {2};
    case 3: return {1, 2};
    case 4: return {2, 2};
    case 5: return {2, 3};
    case 6: return {3, 3};
    case 7: return {3, 2, 2};
    case 8: return {3, 3, 2};
    default: return {3, 3, 3};
  }
}

double albumWidth(double available, bool besideAvatar) {
  return std::clamp(available - sideMargin(besideAvatar) - 56, 160.0, 340.0);
}

std::vector<QRectF> albumGrid(int count, double width) {
  std::vector<QRectF> cells;
  int left = std::clamp(count, 0, kAlbumMax);
  // Must come before albumRows, which would raise 0 to a row of one.
  if (left == 0) return cells;
  double y = 0;
  for (const int b : albumRows(left)) {
    if (left <= 0) break;
    // A lone cell is 0.62 of the width high, at most 220: a width of 300 gives 186. Cells that
    // share a row are squares of what the gaps leave.
    const double h = b == 1 ? std::min(0.62 * width, 220.0) : (width - (b - 1) * kAlbumGap) / b;
    const double w = (width - (b - 1) * kAlbumGap) / b;
    for (int i = 0; i < b && left > 0; ++i, --left) cells.emplace_back(i * (w + kAlbumGap), y, w, h);
    y += h + kAlbumGap;
  }
  return cells;
}

double albumGridHeight(int count, double width) {
  const auto cells = albumGrid(count, width);
  // The bottom of the last cell, not the running y, which would include a gap below the last row.
  return cells.empty() ? 0 : cells.back().bottom();
}

QString albumClock(qint64 seconds) {
  // Unlike clock, an unknown or zero length gives no text, and minutes are not padded: 65 gives
  // 1:05.
  if (seconds <= 0) return {};
  return QString::number(seconds / 60) + QLatin1Char(':') + two(seconds % 60);
}

QString albumCaption(const QString& caption, const QList<TextMessage>& items) {
  const QString c = caption.trimmed();
  if (!c.isEmpty()) return c;
  for (const TextMessage& m : items) {
    if (!m.text.trimmed().isEmpty()) return m.text.trimmed();
  }
  return {};
}

QString albumQuoteText(const QList<TextMessage>& items) {
  for (const TextMessage& m : items) {
    if (!m.quoteText.isEmpty()) return m.quoteText;
  }
  return {};
}

bool albumItemBroken(const TextMessage& item) {
  // A failed item that still has a URL or local bytes does not count as broken.
  return item.localStatus == QLatin1String("failed") && item.mediaURL.isEmpty() &&
         (!item.localBytes || item.localBytes->isEmpty());
}

int albumCellAt(int count, double width, QPointF pos) {
  const auto cells = albumGrid(count, width);
  for (size_t i = 0; i < cells.size(); ++i) {
    // The index follows the order of the cells; a point in a gap or beside a short row gives -1.
    if (cells[i].contains(pos)) return static_cast<int>(i);
  }
  return -1;
}

// --------------------------------------------------------------- file row

FileStatus fileStatus(const std::optional<FileProgress>& d, qint64 size, const QString& name) {
  FileStatus s;
  // Running wins over a done flag, so a file fetched again shows its progress.
  if (d && d->running) {
    s.running = true;
    // Without a known total there is no ring, and the division below is never by zero.
    if (d->total < 1) {
      s.text = L(QStringLiteral("正在下载 %s"), files::fileSizeLabel(d->received));
    } else {
      s.text = files::fileSizeLabel(d->received) + QStringLiteral(" / ") + files::fileSizeLabel(d->total);
      // Clamped because more may arrive than was announced; 3 of 12 gives 0.25.
      s.ring = std::clamp(static_cast<double>(d->received) / static_cast<double>(d->total), 0.0, 1.0);
    }
    return s;
  }
  QStringList parts;
  if (d && d->done && d->listed) {
    parts << L(QStringLiteral("已下载"));
    if (size > 0) parts << files::fileSizeLabel(size);
  } else {
    if (size > 0) parts << files::fileSizeLabel(size);
    const QString ext = files::fileExtension(name).toUpper();
    if (!ext.isEmpty()) parts << ext;
  }
  s.text = parts.join(QStringLiteral(" · "));
  return s;
}

FileThumb fileThumb(const QString& name, bool hasBytes, bool remembered, bool downloaded, const QString& url) {
  // The name decides first: a file that is no image gets the badge even when its bytes are here.
  // After that the order is the preference, with the network asked last.
  if (files::viewableKind(name) != QLatin1String("image")) return FileThumb::badge;
  if (hasBytes) return FileThumb::bytes;
  if (remembered) return FileThumb::remembered;
  if (downloaded) return FileThumb::downloaded;
  if (!url.isEmpty()) return FileThumb::network;
  return FileThumb::badge;
}

}  // namespace media_bubble_rules

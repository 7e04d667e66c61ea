#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "core/text_message.h"

// The rules of the chat's photo, video, album and file bubbles without a
// display: sizes, grids, labels and which layers a picture stacks. The
// painters only draw what these say.
namespace media_bubble_rules {

// ------------------------------------------------------------ single bubble

inline constexpr double kBoxMax = 340, kBoxMinHeight = 160;
inline constexpr double kUnknownRatio = 4.0 / 3.0;

// The side margin beside the bubble: 4 next to an avatar column, else 12.
double sideMargin(bool besideAvatar);
// The width the picture may take: offered − side margin − 56, at least 140.
double visualAvailable(double offered, bool besideAvatar);
// The picture box: at most 340 wide, its height width / ratio within
// 160..width. Below a width of 160 that range is empty and the box is
// square. An unknown, zero or absurd ratio counts as 4 / 3.
QSizeF visualBoxSize(std::optional<double> ratio, double maxWidth);
// The bubble's duration label: "01:15", "60:00".
QString clock(qint64 seconds);
// The picture stands alone in its box only when the box's ratio is within
// 3 % of the picture's; otherwise the haze shows in the margins.
bool hazeBehind(QSizeF box, std::optional<double> ratio);

// What the caption shows: the prepared caption trimmed, else the message's
// own text trimmed; "" means no caption.
QString visualCaption(const QString& caption, const TextMessage& message);
bool visualHasQuote(const QString& quoteName, const TextMessage& message);

// How the picture of a bubble is stacked.
enum class Load { none, loading, ready, failed };
struct VisualInputs {
  bool video = false;
  bool hasUrl = false;
  QString status;  // "", "pending" or "failed"
  bool frameFailed = false;
  Load picture = Load::none;  // none: no picture source is known
  qint64 seconds = 0;
  bool hasCaption = false;
};
struct VisualStack {
  enum class Mark { none, spinner, failure };
  bool placeholder = false;  // the haze fills the box
  Mark mark = Mark::none;    // centred on the haze
  bool picture = false;      // the picture fitted whole
  bool playBadge = false;
  bool inlineLayer = false;
  bool durationPill = false;
  bool stampPill = false;
  bool brokenCover = false;
};
// A video is playable when it has a URL and its send did not fail.
bool playable(const VisualInputs& in);
VisualStack visualStack(const VisualInputs& in);

// ------------------------------------------------------------------- album

inline constexpr int kAlbumMax = 9;
inline constexpr double kAlbumGap = 1.5;

// Cells per row for `count` items, the count first clamped to 1..9.
QList<int> albumRows(int count);
// The mosaic's width from the row's width: − side margin − 56, in 160..340.
double albumWidth(double available, bool besideAvatar);
// The cells of the first nine items in a mosaic `width` wide, from the top
// left of the grid; the grid's height is the last cell's bottom.
std::vector<QRectF> albumGrid(int count, double width);
double albumGridHeight(int count, double width);
// The mosaic's length label: "0:07", "1:15", "60:00"; "" (no pill) for 0.
QString albumClock(qint64 seconds);
// The album's caption: the caption input trimmed, else the first item's
// non-empty trimmed text.
QString albumCaption(const QString& caption, const QList<TextMessage>& items);
// The quote text an album shows: the first item's non-empty quote text.
QString albumQuoteText(const QList<TextMessage>& items);
// An item failed without anything to show: neither URL nor bytes.
bool albumItemBroken(const TextMessage& item);
// The cell under a point of the grid (grid coordinates), -1 for none.
int albumCellAt(int count, double width, QPointF pos);

// --------------------------------------------------------------- file row

struct FileProgress {
  bool running = false;
  bool done = false;
  bool listed = false;
  qint64 received = 0;
  qint64 total = 0;
};
struct FileStatus {
  QString text;
  bool running = false;  // accent blue, the ring over the thumbnail
  std::optional<double> ring;  // the ring's fill; none while the total is unknown
};
// The status line of a file row for its download (none when the centre
// knows none), the message's size and the file's name.
FileStatus fileStatus(const std::optional<FileProgress>& download, qint64 size, const QString& name);

// Where a file row's 46 × 46 picture comes from: only image-named files
// show a picture, from their bytes, else the remembered file, else the
// download centre's file, else the network; every other file its badge.
enum class FileThumb { badge, bytes, remembered, downloaded, network };
FileThumb fileThumb(const QString& name, bool hasBytes, bool remembered, bool downloaded, const QString& url);

}  // namespace media_bubble_rules

#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"
#include "core/platform_bridge_media.h"
#include "social/info_pages_notice.h"

class FilePicker;
class MomentsHub;
class TimerSource;
class QWidget;

namespace moments_compose {

inline constexpr int kMaxPictures = 9;
inline constexpr int kMaxSeconds = 30;
inline constexpr int kMaxText = 2000;
// Past this many characters the page shows how many are left to write.
inline constexpr int kCounterFrom = 1800;

// Starts a new post from the control `context`: the media menu first, then
// the compose page with what it gave, or empty after "纯文字". A dismissed
// menu or a cancelled pick opens nothing.
QCoro::Task<void> composeMoment(QWidget* context, MomentsHub& hub);

// The media menu hung from `context`: the album (at most `max` files), the
// camera, the video camera when `allowVideo`, and "纯文字" when `onText` is
// given (it is called and nothing is picked). Only the first outcome
// counts; an error of a pick is toasted; nothing when dismissed. Every pick
// goes through `files`, which outlives the menu; without one the menu
// offers only "纯文字".
QCoro::Task<QList<PickedFile>> pickMomentMedia(QWidget* context, FilePicker* files, int max, bool allowVideo = true,
                                               std::function<void()> onText = {});

// The feed's picker (through `files`), upload (its limits on `timers`,
// which outlives what it returns; its pictures' host work through
// `media`) and time line as a group notice takes them; the window fills in
// the viewer.
NoticePictures noticePictures(FilePicker* files, TimerSource& timers, platform_bridge_io::HostMedia media);

// A video whose longer side is more than three times its shorter one; a
// shape not known (a side of 0) passes.
bool momentVideoOddShape(QSizeF shape);

// The grid's width on a page `pageWidth` wide, and the side of its cells.
int gridWidth(int pageWidth);
int cellSide(int gridWidth);
// "0:07": a video's length on its cell.
QString lengthLabel(qint64 seconds);
// Whole seconds of a length in milliseconds, rounded up.
qint64 wholeSeconds(qint64 ms);
// Whether a video of `size` bytes over `seconds` is worth re-encoding
// before it is posted; a rate that is no number counts as heavy.
bool heavyVideo(double size, double seconds);
// The first web address in `text`, up to a space or a full-width mark.
std::optional<QString> firstLink(const QString& text);
// `list` with the item at `from` taken out and put in at `to`: the items
// between move one place toward the gap. Out of range or `from == to`:
// unchanged.
template <typename T>
QList<T> moved(QList<T> list, int from, int to) {
  if (from == to || from < 0 || to < 0 || from >= list.size() || to >= list.size()) return list;
  T item = list.takeAt(from);
  list.insert(to, std::move(item));
  return list;
}

}  // namespace moments_compose

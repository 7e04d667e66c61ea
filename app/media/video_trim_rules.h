#pragma once

#include <QString>

// The span rules of the video trim page, apart from its views: where a
// time lies on the strip, which handle a drag takes, how the span follows
// it, and the texts under the video. Times are in ms.
namespace video_trim {

// The shortest span a trim makes.
inline constexpr qint64 kShortestMs = 400;
// The strip: its height and its inset from the page's sides.
inline constexpr double kStripHeight = 64;
inline constexpr double kStripInset = 16;

struct Span {
  qint64 start = 0;
  qint64 end = 0;
  qint64 duration = 0;  // 0 until the video is open
  qint64 maxMs = 0;     // 0 or less: no maximum

  bool limited() const { return maxMs > 0; }
  // The duration the strip maps onto (1 while unknown).
  qint64 scale() const { return duration > 0 ? duration : 1; }
};

// The span once the player is open with `durationMs`: the whole video, or
// its first `maxMs` when that is shorter.
Span opened(qint64 durationMs, qint64 maxMs);

// x on a strip of `width` for a time, and back.
double xOf(const Span& span, qint64 ms, double width);
qint64 msOf(const Span& span, double x, double width);

enum class Drag { none, start, end, play };
// Which handle a drag starting at `x` takes: the start within 28 px, or
// the nearer of the two within 48 px (the start on a tie), else the playhead.
Drag dragAt(const Span& span, double x, double width);
// The span after a drag of `mode` reached `ms`; the other end follows when
// the span would exceed the maximum.
void dragTo(Span& span, Drag mode, qint64 ms);

// Whether playback at `positionMs` has left the span and goes back to its
// start: at or past the end, or more than 240 ms before the start.
bool leftSpan(const Span& span, qint64 positionMs);
// Whether pressing play at `positionMs` starts over (within 80 ms of the end).
bool restartsAt(const Span& span, qint64 positionMs);

// "m:ss", floored to whole seconds and at most 99:00.
QString clock(qint64 ms);
// "0:05 – 0:35   0:30": start, end and length.
QString clockLine(const Span& span);

// The share of `size` bytes the span holds (the size itself while either
// is unknown), and the span's seconds for an estimate (0.4 to 600).
qint64 originalSlice(const Span& span, qint64 size);
double sliceSeconds(const Span& span);
// The end asked of the host: never shorter than the shortest span.
qint64 exportEnd(const Span& span);

}  // namespace video_trim

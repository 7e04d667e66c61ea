/*
 * Converts between strip pixels and video times and keeps a trim span within its limits. The
 * functions hold no state: they read the Span they are given, and dragTo changes it in place. A
 * span starts in opened; msOf turns a pointer x into the time dragTo takes, under the mode dragAt
 * chose.
 */
#include "media/video_trim_rules.h"

#include <algorithm>
#include <cmath>

namespace video_trim {

Span opened(qint64 durationMs, qint64 maxMs) {
  Span s;
  s.maxMs = maxMs;
  s.duration = std::max(durationMs, kShortestMs);
  s.start = 0;
  s.end = maxMs > 0 && maxMs < s.duration ? maxMs : s.duration;
  return s;
}

double xOf(const Span& span, qint64 ms, double width) {
  const qint64 t = span.scale();
  return static_cast<double>(std::clamp<qint64>(ms, 0, t)) / static_cast<double>(t) * width;
}

qint64 msOf(const Span& span, double x, double width) {
  const qint64 t = span.scale();
  if (!(width > 0)) return 0;
  return std::clamp<qint64>(std::llround(x / width * static_cast<double>(t)), 0, t);
}

Drag dragAt(const Span& span, double x, double width) {
  const double ds = std::abs(x - xOf(span, span.start, width));
  const double de = std::abs(x - xOf(span, span.end, width));
  // Within 28 px the start wins even when the end is nearer: with handles at 100 and 110, x = 115
  // takes the start and x = 130 the end.
  if (ds <= 28 || (ds <= de && ds <= 48)) return Drag::start;
  if (de <= 48) return Drag::end;
  return Drag::play;
}

void dragTo(Span& span, Drag mode, qint64 ms) {
  if (mode == Drag::start) {
    // The inner max keeps the upper bound from falling below 0, since std::clamp needs ordered
    // bounds.
    span.start = std::clamp<qint64>(ms, 0, std::max<qint64>(0, span.end - kShortestMs));
    if (span.limited() && span.end - span.start > span.maxMs) span.end = span.start + span.maxMs;
  } else if (mode == Drag::end) {
    span.end = std::clamp<qint64>(ms, std::min(span.start + kShortestMs, span.scale()), span.scale());
    // With a 30000 maximum, dragging the end of 0–30000 to 40000 moves the start to 10000.
    if (span.limited() && span.end - span.start > span.maxMs) span.start = span.end - span.maxMs;
  }
}

bool leftSpan(const Span& span, qint64 positionMs) {
  return positionMs >= span.end || positionMs < span.start - 240;
}

bool restartsAt(const Span& span, qint64 positionMs) { return positionMs >= span.end - 80; }

QString clock(qint64 ms) {
  const qint64 s = std::clamp<qint64>(static_cast<qint64>(std::floor(static_cast<double>(ms) / 1000.0)), 0, 5940);
  return QString::number(s / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString clockLine(const Span& span) {
  // Length is floored separately: 5900 to 35100 reads 0:05, 0:35 and 0:29.
  return clock(span.start) + QStringLiteral(" – ") + clock(span.end) + QStringLiteral("   ") +
         clock(span.end - span.start);
}

qint64 originalSlice(const Span& span, qint64 size) {
  if (size <= 0 || span.duration <= 0) return size;
  return std::llround(static_cast<double>(size) * static_cast<double>(span.end - span.start) /
                      static_cast<double>(span.duration));
}

double sliceSeconds(const Span& span) {
  return std::clamp(static_cast<double>(span.end - span.start) / 1000.0, 0.4, 600.0);
}

qint64 exportEnd(const Span& span) {
  return span.end - span.start >= kShortestMs ? span.end : span.start + kShortestMs;
}

}  // namespace video_trim

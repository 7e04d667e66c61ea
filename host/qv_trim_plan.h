#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QString>

// The rules that shape a trimmed clip, apart from the FFmpeg work that
// follows them: the span kept, the picture's size and the frame rate.
// Shared by the host and its video module.
namespace qv_trim {

// The longest edge the picture may keep and the average video bit rate.
struct Preset {
  int edge;
  std::int64_t bitRate;
};

// Exact, case-sensitive names; anything else (the application's "high")
// is the 1080-pixel preset.
inline Preset presetOf(const QString& quality) {
  if (quality == QLatin1String("low")) return {480, 600000};
  if (quality == QLatin1String("medium")) return {720, 1400000};
  if (quality == QLatin1String("original")) return {1920, 8000000};
  return {1080, 3500000};
}

// Milliseconds of the source, from its start.
struct Span {
  std::int64_t startMs;
  std::int64_t endMs;
  std::int64_t lengthMs() const { return endMs - startMs; }
};

// An end counts only when it lies more than 200 ms after the start, and
// then no further than the source (taken as at least 400 ms long); without
// one the clip runs to the source's end. No clip is shorter than 400 ms,
// even where that carries it past the source's end.
inline Span spanOf(std::int64_t sourceMs, std::int64_t startMs, std::int64_t endMs) {
  const std::int64_t start = std::max<std::int64_t>(startMs, 0);
  const std::int64_t cap = std::max<std::int64_t>(sourceMs, 400);
  // Written so that no value near the integer limits can overflow.
  std::int64_t end = endMs > start && endMs - start > 200 ? std::min(endMs, cap) : cap;
  if (end - start < 400) end = start > INT64_MAX - 400 ? INT64_MAX : start + 400;
  return {start, end};
}

// The clip's length in whole seconds, halves away from zero, at least 1.
inline std::int64_t secondsOf(const Span& span) {
  return std::max<std::int64_t>(1, std::llround(static_cast<double>(span.lengthMs()) / 1000.0));
}

// The encoded size for a picture shown `shownW` x `shownH`: never enlarged,
// the longest edge within `edge`, both sides even and at least 2.
struct Size {
  int width;
  int height;
};
inline Size sizeOf(double shownW, double shownH, int edge) {
  const double longest = std::max(shownW, shownH);
  const double scale = longest > edge ? edge / longest : 1.0;
  const auto even = [scale](double side) {
    return std::max(2, static_cast<int>(2 * std::llround(side * scale / 2.0)));
  };
  return {even(shownW), even(shownH)};
}

// The fastest rate a clip keeps: slow-motion phone video. A damaged file can
// claim thousands of frames a second, and every one of them would be encoded.
inline constexpr int kMostFrameRate = 240;

// The track's nominal rate rounded, halves away from zero; 30 when the file
// gives none worth the name.
inline int frameRateOf(double nominal) {
  if (!(nominal > 1) || !std::isfinite(nominal)) return 30;
  return static_cast<int>(std::clamp<long long>(std::llround(nominal), 1, kMostFrameRate));
}

}  // namespace qv_trim

#pragma once

#include <functional>
#include <optional>

#include <QSet>
#include <QString>

#include "threads/thread.h"

// How much of a thread stays in memory. A peer decides how much traffic a
// chat gets; what goes here comes back from the service as pages when the
// user scrolls up to it.
namespace thread_window {

struct Limits {
  qsizetype held;         // messages of any kind, carriers included
  qsizetype newestShown;  // the newest messages that are no carrier, never trimmed
};
// A chat in the background, and the one open in the pane: the user may
// have scrolled far up in that one, and its first fill alone brings up to
// 2,000 messages.
inline constexpr Limits kBackground{1000, 300};
inline constexpr Limits kOpen{5000, 300};

// Whether `thread` is far enough over `limits` to trim: a quarter over, so
// the work of a trim spreads over the messages that made it necessary.
bool overLimit(const Thread& thread, Limits limits);

struct Trimmed {
  qsizetype count = 0;
  // When old messages with a seq went: the lowest seq of the run of
  // messages left above them, where paging up must start again (0: none
  // left with a seq). Below it only kept IDs and echoes may remain.
  std::optional<qint64> pageFrom;
};

// Trims `thread` to `limits.held` messages: first the oldest messages
// older than the newest shown ones, then the oldest carriers. Never trims
// the IDs in `keep`, an echo not yet sent (it has a local status), nor
// anything from the oldest message of someone else not yet read (the
// unread count comes from the messages held).
Trimmed trim(Thread& thread, Limits limits, const QString& me,
             const std::function<bool(const TextMessage&)>& isCarrier, const QSet<QString>& keep);

}  // namespace thread_window

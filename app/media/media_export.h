#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "media/media_work.h"

namespace media_export {

// Above this bit rate a video counts as heavy.
inline constexpr double kHeavyBitsPerSecond = 5'000'000;

// Whether `size` bytes over `seconds` exceed the heavy bit rate; false
// while either is unknown.
bool isHeavy(qint64 size, double seconds);

// A heavy video re-encoded whole at "high" with its sound, kept only when
// it saves at least a fifth of `size`; none otherwise, also on any
// failure. The source is the file at `path` when it exists, else `bytes`
// in a scratch file that is deleted on every way out. The host encodes
// through `media`.
QCoro::Task<std::optional<TrimmedClip>> slimVideo(platform_bridge_io::HostMedia media, QByteArray bytes, qint64 size,
                                                  QString path, qint64 seconds);

}  // namespace media_export

#pragma once

#include <QString>
#include <QUrl>

#include "core/clock.h"
#include "media/video_player.h"

// The application's video players, over Qt Multimedia with the backend the
// host chooses before the first player is made.
namespace video_source_io {

// How long a player may take to load its media before it gives up: a
// stalled address must not keep a layer booting for ever.
inline constexpr std::chrono::milliseconds kInitialiseLimit{30000};

// A player of `source` (a local file or a web address), not yet loaded.
VideoPlayerRef makePlayer(const QUrl& source, TimerSource& timers = systemClock());
// A player of the local file at `path`.
VideoPlayerRef controllerForPath(const QString& path, TimerSource& timers = systemClock());
// A player of a web address (http or https with a host); null for any other.
VideoPlayerRef networkPlayer(const QString& address, TimerSource& timers = systemClock());
// The makers the media code uses; `cachedPath` answers the finished
// download of a media URL ("" when none).
VideoPlayerMakers applicationMakers(std::function<QString(const QString&)> cachedPath = {});

}  // namespace video_source_io

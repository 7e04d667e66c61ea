#pragma once

#include <memory>

#include "calls/call_ports.h"
#include "calls/livekit/gst_publisher.h"
#include "core/clock.h"
#include "core/net_line.h"

// The call session's media over LiveKit: tickets from the call service,
// rooms on GStreamer, the machine's cameras (or test sources).
namespace livekit_call_media {

// Tickets are asked through `line`; the rooms run on `timers`.
// `loopbackOnly` keeps the media connections on 127.0.0.1.
std::unique_ptr<CallMedia> make(NetLine line, Session session, TimerSource& timers, MediaSources sources = {},
                                bool loopbackOnly = false);

}  // namespace livekit_call_media

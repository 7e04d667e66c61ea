#pragma once

#include <memory>

#include "calls/call_ports.h"
#include "calls/livekit/gst_publisher.h"
#include "core/clock.h"
#include "core/net_line.h"

class ServerRoute;

// The call session's media over LiveKit: tickets from the call service,
// rooms on GStreamer, the machine's cameras (or test sources).
namespace livekit_call_media {

// The rooms signal through `line`; `loopbackOnly` keeps the media
// connections on 127.0.0.1. `route`, which outlives the media, tells
// whether the user is in the mainland region; none says never.
std::unique_ptr<CallMedia> make(Session session, NetLine line, MediaSources sources = {}, bool loopbackOnly = false,
                                const ServerRoute* route = nullptr);

}  // namespace livekit_call_media

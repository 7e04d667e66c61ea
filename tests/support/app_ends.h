#pragma once

#include "core/native_channels.h"
#include "core/platform_bridge_io.h"
#include "engine/binary_messenger.h"

// The application's ends of one engine in a test, as the context makes
// them at start: the channels, and the bridge's calls going through their
// media channel while this lives.
struct AppEnds {
  explicit AppEnds(engine::BinaryMessenger* messenger) : channels(messenger), bridge(channels.media()) {}
  NativeChannels channels;
  platform_bridge_io::HostMedia bridge;
};

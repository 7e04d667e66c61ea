#pragma once

#include "core/native_channels.h"
#include "core/platform_bridge_io.h"
#include "engine/binary_messenger.h"

// The application's ends of one engine in a test, as the context makes
// them at start: the channels, and their media channel lent while this
// lives.
struct AppEnds {
  explicit AppEnds(engine::BinaryMessenger* messenger)
      : channels(messenger), bridge(platform_bridge_io::HostMedia(channels.media())) {}
  // The media channel, as its owner hands it down.
  platform_bridge_io::HostMedia media() const { return platform_bridge_io::HostMedia(channels.media()); }
  NativeChannels channels;
  platform_bridge_io::LentMedia bridge;
};

#pragma once

#include "core/native_channels.h"
#include "core/owner_scope.h"
#include "core/platform_bridge_media.h"
#include "engine/binary_messenger.h"

// The application's ends of one engine in a test, as the context makes
// them at start: the channels, and the keeper of their media channel's
// handles, which go with them.
struct AppEnds {
  explicit AppEnds(engine::BinaryMessenger* messenger) : channels(messenger) {}
  // The media channel, as its owner hands it down: it names no host once
  // these ends went.
  platform_bridge_io::HostMedia media() const { return platform_bridge_io::HostMedia(channels.media(), keeper.token()); }
  NativeChannels channels;
  // Declared after the channels: it goes first.
  OwnerScope keeper;
};

#pragma once

#include <utility>

#include "core/owner_scope.h"

namespace engine {
class MethodChannel;
}

namespace platform_bridge_io {

// The host's media channel ("pavlor/media") as its owner hands it down.
// None (a default one) sends nothing, and every call through it gives its
// fallback. A plain handle, copied freely.
//
// Work that waits (on a worker, on a download, on the host) may outlive
// the owner of the channel it was handed; a handle that carries its
// keeper's token then names no host once the keeper went, so that such
// work meets no host instead of a freed channel. Without a token the
// channel must outlive every holder.
class HostMedia {
 public:
  HostMedia() = default;
  // `keeper`: the scope of whoever keeps `channel`, which goes first.
  explicit HostMedia(engine::MethodChannel* channel, ScopeToken keeper = {})
      : channel_(channel), keeper_(std::move(keeper)) {}

  // The channel, or none once its keeper went. UI thread only, like the
  // channel itself.
  engine::MethodChannel* channel() const { return keeper_.alive() ? channel_ : nullptr; }

  // Handles are the same when they name the same channel now.
  friend bool operator==(const HostMedia& a, const HostMedia& b) { return a.channel() == b.channel(); }

 private:
  engine::MethodChannel* channel_ = nullptr;
  ScopeToken keeper_;
};

}  // namespace platform_bridge_io

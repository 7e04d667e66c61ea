#pragma once

namespace engine {
class MethodChannel;
}

namespace platform_bridge_io {

// The host's media channel ("pavlor/media") as its owner hands it down.
// None (a default one) sends nothing, and every call through it gives its
// fallback. A plain handle, copied freely: the channel outlives every
// holder.
class HostMedia {
 public:
  HostMedia() = default;
  explicit HostMedia(engine::MethodChannel* channel) : channel_(channel) {}

  engine::MethodChannel* channel() const { return channel_; }

  friend bool operator==(const HostMedia&, const HostMedia&) = default;

 private:
  engine::MethodChannel* channel_ = nullptr;
};

}  // namespace platform_bridge_io

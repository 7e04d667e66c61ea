#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "engine/binary_messenger.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"

namespace native_channels {

inline constexpr const char* kMedia = "pavlor/media";
inline constexpr const char* kCall = "pavlor/call";
inline constexpr const char* kInbox = "pavlor/inbox";
inline constexpr const char* kInboxPull = "pavlor/inbox/pull";

using CallReceiver = std::function<void(const engine::MethodCall& call)>;

}  // namespace native_channels

// The application's ends of the four channels to one engine, kept as long
// as whoever started that engine keeps this (a test starting another engine
// makes another).
class NativeChannels {
 public:
  explicit NativeChannels(engine::BinaryMessenger* messenger);
  NativeChannels(const NativeChannels&) = delete;
  NativeChannels& operator=(const NativeChannels&) = delete;
  ~NativeChannels();

  engine::MethodChannel* media() const { return media_.get(); }
  engine::MethodChannel* call() const { return call_.get(); }
  engine::EventStream* inbox() const { return inbox_.get(); }
  engine::MethodChannel* inboxPull() const { return inboxPull_.get(); }

  // The host's calls on "pavlor/call". Until `listenCalls` the channel has
  // no handler (the host hears not-implemented). From then on every call is
  // answered at once with none and handed to the bound receiver, or held
  // until one is bound: `setCallReceiver` hands over the held calls in the
  // order they came.
  // False when the handler was already installed.
  bool listenCalls();
  void setCallReceiver(native_channels::CallReceiver receiver);
  std::size_t heldCallCount() const { return held_.size(); }

 private:
  void receiveCall(const engine::MethodCall& call, engine::SharedMethodResult result);

  std::unique_ptr<engine::MethodChannel> media_;
  std::unique_ptr<engine::MethodChannel> call_;
  std::unique_ptr<engine::EventStream> inbox_;
  std::unique_ptr<engine::MethodChannel> inboxPull_;
  bool listening_ = false;
  native_channels::CallReceiver receiver_;
  std::deque<engine::MethodCall> held_;
};

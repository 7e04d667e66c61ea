#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "engine/binary_messenger.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"

// The application's ends of the four channels to the host, made once when
// the library starts and kept for the life of the process.
namespace native_channels {

inline constexpr const char* kMedia = "pavlor/media";
inline constexpr const char* kCall = "pavlor/call";
inline constexpr const char* kInbox = "pavlor/inbox";
inline constexpr const char* kInboxPull = "pavlor/inbox/pull";

// Opens the channels on the application's end of the engine. Calling it
// again (a test starting another engine) replaces them.
void install(engine::BinaryMessenger* messenger);
bool installed();

engine::MethodChannel* media();
engine::MethodChannel* call();
engine::EventStream* inbox();
engine::MethodChannel* inboxPull();

// The host's calls on "pavlor/call". Until `listenCalls` the channel has
// no handler (the host hears not-implemented). From then on every call is
// answered at once with none and handed to the bound receiver, or held
// until one is bound: `setCallReceiver` hands over the held calls in the
// order they came. A new engine (`install`) keeps the handler, not the
// held calls.
using CallReceiver = std::function<void(const engine::MethodCall& call)>;
// False when the handler was already installed.
bool listenCalls();
void setCallReceiver(CallReceiver receiver);
std::size_t heldCallCount();

}  // namespace native_channels

#pragma once

#include <deque>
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

// The "pavlor/call" handler is installed at start; calls that come before
// the call engine takes them are held and handed over, in order, when it does.
void setCallHandler(engine::MethodCallHandler handler);
std::size_t heldCallCount();

}  // namespace native_channels

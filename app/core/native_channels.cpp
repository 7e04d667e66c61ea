#include "native_channels.h"

NativeChannels::NativeChannels(engine::BinaryMessenger* messenger)
    : media_(std::make_unique<engine::MethodChannel>(messenger, native_channels::kMedia)),
      call_(std::make_unique<engine::MethodChannel>(messenger, native_channels::kCall)),
      inbox_(std::make_unique<engine::EventStream>(messenger, native_channels::kInbox)),
      inboxPull_(std::make_unique<engine::MethodChannel>(messenger, native_channels::kInboxPull)) {}

NativeChannels::~NativeChannels() {
  // The engine may outlive these ends: it must not call into them.
  if (listening_) call_->setMethodCallHandler(nullptr);
}

// The host never waits on what the application does with its events.
void NativeChannels::receiveCall(const engine::MethodCall& call, engine::SharedMethodResult result) {
  result->success();
  if (receiver_) {
    receiver_(call);
  } else {
    held_.push_back(call);
  }
}

bool NativeChannels::listenCalls() {
  if (listening_) return false;
  listening_ = true;
  call_->setMethodCallHandler(
      [this](const engine::MethodCall& call, engine::SharedMethodResult result) { receiveCall(call, std::move(result)); });
  return true;
}

void NativeChannels::setCallReceiver(native_channels::CallReceiver receiver) {
  receiver_ = std::move(receiver);
  // A receiver may unbind itself while the held calls are handed over;
  // what is left stays held for the next one.
  while (receiver_ && !held_.empty()) {
    const engine::MethodCall call = std::move(held_.front());
    held_.pop_front();
    native_channels::CallReceiver current = receiver_;
    current(call);
  }
}

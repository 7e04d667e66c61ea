#include "native_channels.h"

namespace native_channels {
namespace {

struct Channels {
  std::unique_ptr<engine::MethodChannel> media;
  std::unique_ptr<engine::MethodChannel> call;
  std::unique_ptr<engine::EventStream> inbox;
  std::unique_ptr<engine::MethodChannel> inboxPull;
  bool listening = false;
  CallReceiver receiver;
  std::deque<engine::MethodCall> held;
};

Channels& channels() {
  static Channels instance;
  return instance;
}

// The host never waits on what the application does with its events.
void receiveCall(const engine::MethodCall& call, engine::SharedMethodResult result) {
  result->success();
  Channels& c = channels();
  if (c.receiver) {
    c.receiver(call);
  } else {
    c.held.push_back(call);
  }
}

}  // namespace

void install(engine::BinaryMessenger* messenger) {
  Channels& c = channels();
  c.media = std::make_unique<engine::MethodChannel>(messenger, kMedia);
  c.call = std::make_unique<engine::MethodChannel>(messenger, kCall);
  c.inbox = std::make_unique<engine::EventStream>(messenger, kInbox);
  c.inboxPull = std::make_unique<engine::MethodChannel>(messenger, kInboxPull);
  c.held.clear();
  if (c.listening) c.call->setMethodCallHandler(receiveCall);
}

bool installed() { return channels().media != nullptr; }

engine::MethodChannel* media() { return channels().media.get(); }
engine::MethodChannel* call() { return channels().call.get(); }
engine::EventStream* inbox() { return channels().inbox.get(); }
engine::MethodChannel* inboxPull() { return channels().inboxPull.get(); }

bool listenCalls() {
  Channels& c = channels();
  if (c.listening) return false;
  c.listening = true;
  if (c.call) c.call->setMethodCallHandler(receiveCall);
  return true;
}

void setCallReceiver(CallReceiver receiver) {
  Channels& c = channels();
  c.receiver = std::move(receiver);
  // A receiver may unbind itself while the held calls are handed over;
  // what is left stays held for the next one.
  while (c.receiver && !c.held.empty()) {
    const engine::MethodCall call = std::move(c.held.front());
    c.held.pop_front();
    CallReceiver current = c.receiver;
    current(call);
  }
}

std::size_t heldCallCount() { return channels().held.size(); }

}  // namespace native_channels

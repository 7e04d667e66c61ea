#include "native_channels.h"

namespace native_channels {
namespace {

struct HeldCall {
  engine::MethodCall call;
  engine::SharedMethodResult result;
};

struct Channels {
  std::unique_ptr<engine::MethodChannel> media;
  std::unique_ptr<engine::MethodChannel> call;
  std::unique_ptr<engine::EventStream> inbox;
  std::unique_ptr<engine::MethodChannel> inboxPull;
  engine::MethodCallHandler callHandler;
  std::deque<HeldCall> held;
};

Channels& channels() {
  static Channels instance;
  return instance;
}

}  // namespace

void install(engine::BinaryMessenger* messenger) {
  Channels& c = channels();
  c.media = std::make_unique<engine::MethodChannel>(messenger, kMedia);
  c.call = std::make_unique<engine::MethodChannel>(messenger, kCall);
  c.inbox = std::make_unique<engine::EventStream>(messenger, kInbox);
  c.inboxPull = std::make_unique<engine::MethodChannel>(messenger, kInboxPull);
  c.held.clear();
  c.call->setMethodCallHandler([](const engine::MethodCall& call, engine::SharedMethodResult result) {
    Channels& ch = channels();
    if (ch.callHandler) {
      ch.callHandler(call, std::move(result));
    } else {
      ch.held.push_back({call, std::move(result)});
    }
  });
}

bool installed() { return channels().media != nullptr; }

engine::MethodChannel* media() { return channels().media.get(); }
engine::MethodChannel* call() { return channels().call.get(); }
engine::EventStream* inbox() { return channels().inbox.get(); }
engine::MethodChannel* inboxPull() { return channels().inboxPull.get(); }

void setCallHandler(engine::MethodCallHandler handler) {
  Channels& c = channels();
  c.callHandler = std::move(handler);
  if (!c.callHandler) return;
  while (!c.held.empty()) {
    HeldCall held = std::move(c.held.front());
    c.held.pop_front();
    c.callHandler(held.call, std::move(held.result));
  }
}

std::size_t heldCallCount() { return channels().held.size(); }

}  // namespace native_channels

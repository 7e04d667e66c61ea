#include "inbox_bridge.h"

InboxBridge& InboxBridge::shared() {
  static InboxBridge instance;
  return instance;
}

std::optional<engine::StreamHandlerError> InboxBridge::onListen(const engine::EncodableValue&,
                                                                std::unique_ptr<engine::EventSink> events) {
  // A new listener replaces the old one: the application listens once per start.
  sink_ = std::move(events);
  return std::nullopt;
}

std::optional<engine::StreamHandlerError> InboxBridge::onCancel(const engine::EncodableValue&) {
  sink_.reset();
  return std::nullopt;
}

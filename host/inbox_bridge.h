#pragma once

#include <memory>

#include "engine/event_channel.h"

// The serving side of "pavlor/inbox". It keeps the application's listener so
// that dropped and pasted content has somewhere to go.
class InboxBridge : public engine::StreamHandler {
 public:
  static InboxBridge& shared();

  std::optional<engine::StreamHandlerError> onListen(const engine::EncodableValue& arguments,
                                                     std::unique_ptr<engine::EventSink> events) override;
  std::optional<engine::StreamHandlerError> onCancel(const engine::EncodableValue& arguments) override;

  bool listening() const { return sink_ != nullptr; }
  // Where events go while the application listens; null otherwise.
  engine::EventSink* sink() const { return sink_.get(); }

 private:
  std::unique_ptr<engine::EventSink> sink_;
};

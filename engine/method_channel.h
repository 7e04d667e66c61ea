#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QString>

#include "binary_messenger.h"
#include "standard_codec.h"

namespace engine {

// The answer to one incoming call. It answers exactly once: later answers
// are ignored, and one dropped without an answer replies the error
// "no_reply" so the caller is never left waiting.
class MethodResult {
 public:
  explicit MethodResult(BinaryReply reply);
  MethodResult(MethodResult&&) noexcept = default;
  MethodResult& operator=(MethodResult&&) noexcept = default;
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;
  ~MethodResult();

  void success(const EncodableValue& result = {});
  void error(const std::string& code, const std::string& message = {}, const EncodableValue& details = {});
  void notImplemented();
  bool answered() const { return !reply_; }

 private:
  BinaryReply reply_;
};

// Handlers often hand the result to later work: a shared pointer keeps it copyable.
using SharedMethodResult = std::shared_ptr<MethodResult>;
using MethodCallHandler = std::function<void(const MethodCall& call, SharedMethodResult result)>;
using MethodResponseCallback = std::function<void(MethodResponse)>;

// A named channel of method calls in both directions over one messenger end.
class MethodChannel {
 public:
  MethodChannel(BinaryMessenger* messenger, QString name);

  const QString& name() const { return name_; }
  void setMethodCallHandler(MethodCallHandler handler);
  // Calls the other side; `done` hears the answer, or not-implemented when
  // nobody handles the channel.
  void invokeMethod(const std::string& method, const EncodableValue& arguments = {},
                    MethodResponseCallback done = {});

 private:
  QPointer<BinaryMessenger> messenger_;
  QString name_;
};

}  // namespace engine

/*
 * Carries method calls both ways over a binary messenger, with method_codec turning them into
 * bytes and back. An incoming message is decoded and given to the handler with a shared
 * MethodResult, whose first answer uses up the reply callback. An outgoing call wraps its callback
 * in a reply that decodes the envelope; an answer without bytes means not implemented, which is
 * what notImplemented() sends from the other side.
 */
#include "method_channel.h"

namespace engine {

MethodResult::MethodResult(BinaryReply reply) : reply_(std::move(reply)) {}

MethodResult::~MethodResult() {
  if (reply_) error("no_reply", "the handler gave no answer");
}

void MethodResult::success(const EncodableValue& result) {
  if (!reply_) return;
  auto reply = std::move(reply_);
  // A moved-from std::function is not guaranteed to be empty, so it is cleared by hand. This
  // happens before the reply runs, so answered() is already true if the reply leads back here.
  reply_ = nullptr;
  reply(method_codec::encodeSuccessEnvelope(result));
}

void MethodResult::error(const std::string& code, const std::string& message, const EncodableValue& details) {
  if (!reply_) return;
  auto reply = std::move(reply_);
  reply_ = nullptr;
  reply(method_codec::encodeErrorEnvelope(code, message, details));
}

void MethodResult::notImplemented() {
  if (!reply_) return;
  auto reply = std::move(reply_);
  reply_ = nullptr;
  reply(std::nullopt);
}

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name)
    : messenger_(messenger), name_(std::move(name)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  if (!messenger_) return;
  if (!handler) {
    // An empty handler is passed on as it is: inside the lambda below it would throw
    // std::bad_function_call at the first message.
    messenger_->setMessageHandler(name_, {});
    return;
  }
  messenger_->setMessageHandler(name_, [handler = std::move(handler)](const EncodableBytes& message, BinaryReply reply) {
    std::string why;
    auto call = method_codec::decodeMethodCall(message, &why);
    // Made before the decode is checked, so that a malformed call can be answered too.
    auto result = std::make_shared<MethodResult>(std::move(reply));
    if (!call) {
      result->error("bad_call", why);
      return;
    }
    handler(*call, std::move(result));
  });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 MethodResponseCallback done) {
  if (!messenger_) {
    if (done) done(MethodResponse::notImplemented());
    return;
  }
  BinaryReply reply;
  if (done) {
    reply = [done = std::move(done)](std::optional<EncodableBytes> answer) {
      if (!answer) {
        done(MethodResponse::notImplemented());
        return;
      }
      done(method_codec::decodeEnvelope(*answer));
    };
  }
  std::string why;
  std::optional<EncodableBytes> message = method_codec::encodeMethodCall({method, arguments}, &why);
  if (!message) {
    // Answered from the event loop, like every answer.
    if (reply) {
      // messenger_ is also the context object: the answer runs in its thread, and is dropped if it
      // is destroyed first.
      QMetaObject::invokeMethod(
          messenger_, [reply = std::move(reply), why] { reply(method_codec::encodeErrorEnvelope("encode_error", why)); },
          Qt::QueuedConnection);
    }
    return;
  }
  messenger_->send(name_, std::move(*message), std::move(reply));
}

}  // namespace engine

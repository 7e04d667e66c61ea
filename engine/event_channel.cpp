/*
 * Builds event streams on top of the messenger, with both directions using one channel name. The
 * listening end sets its handler and sends "listen"; the serving end passes that to its
 * StreamHandler along with a sink, and events then travel back as messages of their own. "cancel"
 * takes the same path, and a refusal returns as an error envelope in the reply.
 */
#include "event_channel.h"

namespace engine {

EventSink::EventSink(BinaryMessenger* messenger, QString channel)
    : messenger_(messenger), channel_(std::move(channel)) {}

void EventSink::success(const EncodableValue& event) {
  if (ended_ || !messenger_) return;
  messenger_->send(channel_, method_codec::encodeSuccessEnvelope(event));
}

void EventSink::error(const std::string& code, const std::string& message, const EncodableValue& details) {
  if (ended_ || !messenger_) return;
  messenger_->send(channel_, method_codec::encodeErrorEnvelope(code, message, details));
}

void EventSink::endOfStream() {
  if (ended_ || !messenger_) return;
  // Set before sending, so later events, errors and a second end are dropped. The empty message
  // cannot be mistaken for an event, which comes in an envelope.
  ended_ = true;
  messenger_->send(channel_, {});
}

EventChannel::EventChannel(BinaryMessenger* messenger, QString name)
    : messenger_(messenger), name_(std::move(name)) {}

EventChannel::~EventChannel() {
  if (messenger_) messenger_->setMessageHandler(name_, {});
}

void EventChannel::setStreamHandler(StreamHandler* handler) {
  if (!messenger_) return;
  if (!handler) {
    messenger_->setMessageHandler(name_, {});
    return;
  }
  QPointer<BinaryMessenger> messenger = messenger_;
  QString name = name_;
  messenger_->setMessageHandler(name_, [handler, messenger, name](const EncodableBytes& message, BinaryReply reply) {
    std::string why;
    auto call = method_codec::decodeMethodCall(message, &why);
    if (!call) {
      reply(method_codec::encodeErrorEnvelope("bad_call", why));
      return;
    }
    std::optional<StreamHandlerError> err;
    if (call->method == "listen") {
      // The handler owns the sink and can keep it to send events after onListen returns. Each
      // "listen" makes a new one.
      err = handler->onListen(call->arguments, std::make_unique<EventSink>(messenger, name));
    } else if (call->method == "cancel") {
      err = handler->onCancel(call->arguments);
    } else {
      // The listening end turns a missing answer into notImplemented.
      reply(std::nullopt);
      return;
    }
    if (err) {
      reply(method_codec::encodeErrorEnvelope(err->code, err->message, err->details));
    } else {
      reply(method_codec::encodeSuccessEnvelope({}));
    }
  });
}

EventStream::EventStream(BinaryMessenger* messenger, QString name)
    : messenger_(messenger), name_(std::move(name)) {}

EventStream::~EventStream() {
  if (listening_) cancel();
}

void EventStream::listen(const EncodableValue& arguments, OnEvent onEvent, OnError onError, OnEnd onEnd) {
  if (!messenger_) return;
  listening_ = true;
  // The handler is in place before "listen" goes out, so the first event finds it. It holds copies
  // of the callbacks and not the stream itself.
  messenger_->setMessageHandler(name_, [onEvent, onError, onEnd](const EncodableBytes& message, BinaryReply reply) {
    if (reply) reply(std::nullopt);
    if (message.empty()) {
      if (onEnd) onEnd();
      return;
    }
    MethodResponse r = method_codec::decodeEnvelope(message);
    if (r.ok()) {
      if (onEvent) onEvent(r.value);
    } else if (onError) {
      onError(r);
    }
  });
  BinaryReply answered = [onError](std::optional<EncodableBytes> answer) {
    if (!answer) {
      if (onError) onError(MethodResponse::notImplemented());
      return;
    }
    MethodResponse r = method_codec::decodeEnvelope(*answer);
    // A successful answer is silent; events arrive through the handler above.
    if (!r.ok() && onError) onError(r);
  };
  std::string why;
  std::optional<EncodableBytes> message = method_codec::encodeMethodCall({"listen", arguments}, &why);
  if (!message) {
    // Queued so that onError is not called from inside listen(), just as with a refusal from the
    // other end.
    QMetaObject::invokeMethod(
        messenger_, [answered, why] { answered(method_codec::encodeErrorEnvelope("encode_error", why)); },
        Qt::QueuedConnection);
    return;
  }
  messenger_->send(name_, std::move(*message), std::move(answered));
}

void EventStream::cancel(const EncodableValue& arguments) {
  if (!messenger_ || !listening_) return;
  listening_ = false;
  // Removed first, so events already on their way find no handler and no callback runs after
  // cancel().
  messenger_->setMessageHandler(name_, {});
  // Arguments that cannot be written still end the stream on the other side.
  std::optional<EncodableBytes> message = method_codec::encodeMethodCall({"cancel", arguments});
  if (!message) message = method_codec::encodeMethodCall({"cancel", {}});
  messenger_->send(name_, std::move(*message));
}

}  // namespace engine

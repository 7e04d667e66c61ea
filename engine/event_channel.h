#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>

#include "binary_messenger.h"
#include "standard_codec.h"

namespace engine {

// Where the serving side puts a stream's events. Each event travels as a
// success envelope, an error as an error envelope, the end as an empty message.
class EventSink {
 public:
  EventSink(BinaryMessenger* messenger, QString channel);
  void success(const EncodableValue& event = {});
  void error(const std::string& code, const std::string& message = {}, const EncodableValue& details = {});
  void endOfStream();

 private:
  QPointer<BinaryMessenger> messenger_;
  QString channel_;
  bool ended_ = false;
};

struct StreamHandlerError {
  std::string code;
  std::string message;
  EncodableValue details;
};

class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  virtual std::optional<StreamHandlerError> onListen(const EncodableValue& arguments,
                                                     std::unique_ptr<EventSink> events) = 0;
  virtual std::optional<StreamHandlerError> onCancel(const EncodableValue& arguments) = 0;
};

// The serving end of a named event channel: it answers "listen" and "cancel".
class EventChannel {
 public:
  EventChannel(BinaryMessenger* messenger, QString name);
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // The handler is not owned and must outlive the channel or be replaced.
  void setStreamHandler(StreamHandler* handler);

 private:
  QPointer<BinaryMessenger> messenger_;
  QString name_;
};

// The listening end of a named event channel.
class EventStream {
 public:
  using OnEvent = std::function<void(const EncodableValue&)>;
  using OnError = std::function<void(const MethodResponse&)>;
  using OnEnd = std::function<void()>;

  EventStream(BinaryMessenger* messenger, QString name);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Starts listening; a refused listen reaches onError.
  void listen(const EncodableValue& arguments, OnEvent onEvent, OnError onError = {}, OnEnd onEnd = {});
  void cancel(const EncodableValue& arguments = {});
  bool listening() const { return listening_; }

 private:
  QPointer<BinaryMessenger> messenger_;
  QString name_;
  bool listening_ = false;
};

}  // namespace engine

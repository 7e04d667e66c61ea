#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include "encodable_value.h"

namespace engine {

// Called once with the reply bytes, or nullopt when nobody handles the channel.
using BinaryReply = std::function<void(std::optional<EncodableBytes>)>;
using BinaryMessageHandler = std::function<void(const EncodableBytes& message, BinaryReply reply)>;

// One end of the engine's message pipe. A message sent on a channel name
// reaches the handler the other end set for that name, always later on the
// event loop and always as a copy: the two sides share nothing.
class BinaryMessenger : public QObject {
  Q_OBJECT
 public:
  explicit BinaryMessenger(QObject* parent = nullptr);

  void send(const QString& channel, EncodableBytes message, BinaryReply reply = {});
  // An empty handler removes the current one.
  void setMessageHandler(const QString& channel, BinaryMessageHandler handler);
  bool hasHandler(const QString& channel) const { return handlers_.contains(channel); }

  // Pairs two ends; each end delivers to the other.
  static void connectPair(BinaryMessenger* a, BinaryMessenger* b);

 private:
  void deliver(const QString& channel, EncodableBytes message, BinaryReply reply);

  QPointer<BinaryMessenger> peer_;
  QHash<QString, BinaryMessageHandler> handlers_;
};

}  // namespace engine

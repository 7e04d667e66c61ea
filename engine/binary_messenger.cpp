/*
 * Carries byte messages between two paired ends through the Qt event loop. A send queues a
 * zero-delay timer, which passes the message to the peer's handler for that channel. The reply is
 * wrapped twice: on the sending side to return through another timer, on the receiving side to
 * answer at most once. A missing peer or handler answers nullopt.
 */
#include "binary_messenger.h"

#include <memory>

#include <QTimer>

namespace engine {

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent) {}

void BinaryMessenger::connectPair(BinaryMessenger* a, BinaryMessenger* b) {
  a->peer_ = b;
  b->peer_ = a;
}

void BinaryMessenger::send(const QString& channel, EncodableBytes message, BinaryReply reply) {
  QPointer<BinaryMessenger> self(this);
  // Replies hop back through the event loop too, and only while the sender lives.
  BinaryReply guarded;
  if (reply) {
    guarded = [self, reply = std::move(reply)](std::optional<EncodableBytes> answer) mutable {
      QTimer::singleShot(0, self.data(), [self, reply = std::move(reply), answer = std::move(answer)]() mutable {
        // The sender can be destroyed after the handler answered but before this turn; the answer
        // is then dropped.
        if (self) reply(std::move(answer));
      });
    };
  }
  QPointer<BinaryMessenger> peer = peer_;
  // The sender is the timer's context, so destroying it first cancels the message. The peer is
  // checked when the turn comes.
  QTimer::singleShot(0, this, [peer, channel, message = std::move(message), guarded = std::move(guarded)]() mutable {
    if (!peer) {
      if (guarded) guarded(std::nullopt);
      return;
    }
    peer->deliver(channel, std::move(message), std::move(guarded));
  });
}

void BinaryMessenger::deliver(const QString& channel, EncodableBytes message, BinaryReply reply) {
  auto it = handlers_.constFind(channel);
  if (it == handlers_.constEnd()) {
    if (reply) reply(std::nullopt);
    return;
  }
  // Exactly one answer: a second call of the reply is ignored.
  auto answered = std::make_shared<bool>(false);
  BinaryReply once = [answered, reply = std::move(reply)](std::optional<EncodableBytes> answer) {
    if (*answered) return;
    *answered = true;
    if (reply) reply(std::move(answer));
  };
  BinaryMessageHandler handler = it.value();  // the handler may replace itself
  handler(message, std::move(once));
}

void BinaryMessenger::setMessageHandler(const QString& channel, BinaryMessageHandler handler) {
  if (handler) {
    handlers_.insert(channel, std::move(handler));
  } else {
    handlers_.remove(channel);
  }
}

}  // namespace engine

#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "threads/thread.h"

// Forwarding copies of messages to the chats the user picks.
class Forwarding {
 public:
  virtual ~Forwarding() = default;
  // The picked messages (one: with its whole album).
  virtual QCoro::Task<void> forwardMany(QList<TextMessage> messages) = 0;
  // One message; `album`: with its whole album.
  virtual QCoro::Task<void> forward(TextMessage message, bool album) = 0;
  // A copy acknowledged elsewhere filed into its target's thread; the live
  // thread, none while the hub is being removed.
  virtual Thread* acceptForward(const Thread& target, const TextMessage& copy) = 0;
  // Opens the thread a copy went to.
  virtual void revealForwarded(const Thread& target) = 0;
  // Friends, then groups, latest activity first.
  virtual QList<Thread> forwardTargets() const = 0;
  // One chat chosen through the forward picker; none when it was closed.
  virtual QCoro::Task<std::optional<Thread>> pickForwardTarget(QString action, QString note, QString subject,
                                                               QString title,
                                                               std::optional<QList<Thread>> targets) = 0;
};

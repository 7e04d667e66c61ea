#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"

struct Thread;

// Sending text: the composer's send, the dispatch of one echoed message,
// the retry, the readiness gate before writing to a non-friend, and what
// the conversation and the chat list read of the sent messages.
class Sending {
 public:
  virtual ~Sending() = default;
  // The composer's text to the open thread; an edit's text goes to the
  // edits instead.
  virtual QCoro::Task<void> send(QString text) = 0;
  // Sends one echoed message of the thread of `key` and records the
  // outcome there; never throws.
  virtual QCoro::Task<void> dispatchText(QString key, TextMessage message) = 0;
  // Asks first; then the same message again under the same client ID.
  virtual QCoro::Task<void> retrySend(TextMessage message) = 0;
  // None: writing may go on; else why not. One check per peer at a time.
  virtual QCoro::Task<std::optional<QString>> readyToWrite(QString key, TextMessage message, bool force) = 0;
  virtual bool replyOff(const Thread& thread) const = 0;
  virtual QString senderLabel(const QString& userID) const = 0;
  // Empties the composer and closes its emoji panel.
  virtual void clearComposer() = 0;
  // The delivery mark of the thread's newest message for the chat list:
  // -1 pending, -2 failed, else the conversation's ticks.
  virtual int outgoingChecks(const Thread& thread) const = 0;
};

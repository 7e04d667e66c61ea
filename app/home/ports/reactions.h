#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

struct TextMessage;

// Reactions on the messages of the open chat.
class Reactions {
 public:
  virtual ~Reactions() = default;
  // Adds `emoji` to the message, or takes it away when it was already mine.
  virtual QCoro::Task<void> toggleReaction(TextMessage message, QString emoji) = 0;
};

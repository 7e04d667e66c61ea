#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"

// Editing my own sent messages through the composer.
class Edits {
 public:
  virtual ~Edits() = default;
  // Whether my message in the open thread may still be edited.
  virtual bool canCorrect(const TextMessage& message) const = 0;
  virtual void cancelEdit() = 0;
  // The composer's send while an edit runs: its text as the edit.
  virtual QCoro::Task<void> commitEdit(QString text) = 0;
  virtual void beginEdit(const TextMessage& message) = 0;
  // The composer's Up: edits the newest own message when it may; false
  // when nothing was begun.
  virtual bool editLast() = 0;
};

#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

struct TextMessage;
struct Thread;

// Deleting messages of the open chat, and a group's notice lines.
class Deleting {
 public:
  virtual ~Deleting() = default;
  virtual QCoro::Task<void> deleteMessages(QList<TextMessage> messages) = 0;
  // Whether I may clear the group thread's history for everyone.
  virtual bool canClearGroup(const Thread& thread) const = 0;
  // A group's notice line removed, once its menu's confirmation was given.
  virtual QCoro::Task<void> deleteNotice(QString key, TextMessage message) = 0;
};

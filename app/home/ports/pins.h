#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

struct GroupPin;
struct TextMessage;
struct Thread;

// Pinned messages of the open chat, and the notice lines a group's pin
// changes post.
class Pins {
 public:
  virtual ~Pins() = default;
  virtual QCoro::Task<void> pinMessage(TextMessage message) = 0;
  virtual QCoro::Task<void> unpin(GroupPin pin) = 0;
  // Brings the pinned message into view, fetching the history around it
  // when it is not loaded.
  virtual QCoro::Task<void> openPinned(GroupPin pin) = 0;
  virtual bool isPinned(const Thread& thread, const QString& messageID) const = 0;
  // The pins as the pin bar shows them: edited texts of loaded messages.
  virtual QList<GroupPin> livePins(const Thread& thread, const QList<GroupPin>& pins) const = 0;
  // A "notice" line posted into the group; a refusal is toasted.
  virtual QCoro::Task<void> postNotice(QString groupID, QString text) = 0;
};

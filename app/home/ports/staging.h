#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "core/text_message.h"

struct Thread;

// The one road by which a message enters the thread map, and what the
// traffic asks of it around that road.
class Staging {
 public:
  virtual ~Staging() = default;
  // True when a new message was appended and not silenced. The thread
  // keeps the message's reading with it.
  virtual bool stage(const TextMessage& message, bool live) = 0;
  // Applies the thread's carriers again: edits, hides, a direct chat's pins
  // and auto-delete period.
  virtual void replayThread(Thread& thread) = 0;
  // A server notice of `contentType` came: read cursors soon, the friend
  // sync and a quiet reload debounced.
  virtual void onNoticed(int contentType) = 0;
  // The cursor and notice waits that notices started end unfired.
  virtual void stopNoticeWaits() = 0;
  // The peers whose first messages are held, each with when its hold began.
  virtual QHash<QString, qint64> heldPeers() const { return {}; }
  // The peer's held messages, oldest first, no longer held.
  virtual QList<TextMessage> releaseHeld(const QString& peer) {
    (void)peer;
    return {};
  }
};

#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/seen_api.h"

struct TextMessage;
struct Thread;

// Who is typing where, whether peers are here or when they were last
// seen, and what this device tells the service of its own activity.
class Liveness {
 public:
  virtual ~Liveness() = default;
  // ---- typing
  virtual void noteTyping(const TextMessage& signal) = 0;
  // A message from a peer ends their typing and hides it for a while.
  virtual void quietTyping(const TextMessage& message) = 0;
  // Up to 3 names of the peers typing in `thread` now.
  virtual QStringList typingNames(const Thread& thread) const = 0;
  // The sweep of stale typing stops.
  virtual void stopTyping() = 0;
  // The composer of the open chat changed to `draft`.
  virtual void pulseTyping(const QString& draft) = 0;
  // ---- presence, last seen and own activity
  virtual void notePresence(const TextMessage& signal) = 0;
  virtual void tickPresence(bool force) = 0;
  virtual QString presenceLine(const QString& userID) const = 0;
  virtual QCoro::Task<void> loadSeenMine() = 0;
  // Who may see my last-seen time, as the service now holds it.
  virtual void setSeenPrivacy(SeenPrivacy privacy) = 0;
  virtual void tickSeen() = 0;
  virtual void tickDesk() = 0;
};

#pragma once

#include <QtGlobal>

#include <qcoro/qcorotask.h>

struct TextMessage;
struct Thread;

// Removing messages from threads after the fact: direct wipes, hide
// notes, a chat's auto-delete period.
class Removals {
 public:
  virtual ~Removals() = default;
  virtual void applyDirectWipe(Thread& thread) = 0;
  virtual void applyHides(Thread& thread) = 0;
  // One note newly in `thread`: what every note would do, for this one.
  virtual void applyHideNote(Thread& thread, const TextMessage& note) = 0;
  virtual void applyDirectTtl(Thread& thread) = 0;
  // The thread's period in days, 0 for none: a group's record's, a direct
  // chat's own, never one for the saved messages.
  virtual int autoDeleteOf(const Thread& thread) const = 0;
  // max(now + offset, the thread's wipe time + 1): a time the thread's
  // last wipe does not reach; no thread counts as never wiped.
  virtual qint64 afterWipe(const Thread* thread, qint64 offsetMs) const = 0;
  // The server copy of what a live note from someone else rightly hid.
  virtual QCoro::Task<void> ackHide(TextMessage note) = 0;
  // Clears on the server the conversations wiped meanwhile.
  virtual QCoro::Task<void> flushWipes() = 0;
  // Deletes every thread's messages older than its period, on the server
  // first; a refused deletion keeps them for the next run.
  virtual QCoro::Task<void> applyAutoDelete() = 0;
};

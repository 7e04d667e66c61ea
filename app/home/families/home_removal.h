#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/ports/removals.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"
#include "social/group_room.h"

// Removes messages from threads after the fact: a chat's auto-delete
// period, history wipes of direct chats, hide notes (delete for both
// sides) and the pins of what went.
//
// A hide note is honoured only where its sender had the right to delete:
// in a direct chat either side may remove any message of that chat; in a
// group a member only their own, the owner anyone's, and an admin anyone's
// while the group lets admins clear. Anything else a note names is left
// alone, locally and on the server.
class HomeRemoval : public Removals {
 public:
  explicit HomeRemoval(HomePageState& hub) : hub_(hub) {}

  // Deletes every thread's messages older than its period, on the server
  // first; a refused deletion keeps them for the next run.
  QCoro::Task<void> applyAutoDelete() override;
  static bool cleanedWithHistory(const TextMessage& message);
  QCoro::Task<void> dropExpiredPins(QString threadKey, QStringList removedIDs);
  void applyDirectTtl(Thread& thread) override;
  void applyDirectWipe(Thread& thread) override;
  QCoro::Task<void> flushWipes() override;
  // A send time for a message made locally that the thread's wipe keeps.
  qint64 afterWipe(const Thread* thread, qint64 offsetMs) const override;
  void applyHides(Thread& thread) override;
  // One note newly in `thread`: what every note would do, for this one.
  void applyHideNote(Thread& thread, const TextMessage& note) override;
  // The server copy of what a live note from someone else rightly hid.
  QCoro::Task<void> ackHide(TextMessage note) override;

  static QStringList hideIds(const QString& text);
  static QList<qint64> hideSeqs(const QString& text);

  // The IDs `note` may hide among `thread`'s messages.
  QSet<QString> allowedTargets(const Thread& thread, const TextMessage& note) const;
  // The chat's auto-delete period in days, 0 when off.
  int autoDeleteOf(const Thread& thread) const override;

  // Sends a quiet unpin carrier for a direct chat's pin; the sending
  // family fills it. Pins of direct chats stay while it is empty.
  std::function<void(Thread&, const GroupPin&)> unpinQuietly;
  // Whether `userID` is an admin of the group. Unknown staff are no
  // admins, so their notes only hide their own messages.
  bool isGroupAdmin(const QString& groupID, const QString& userID) const;

 private:
  const GroupRoom* groupOf(const QString& groupID) const;
  bool allowedDirectSender(const Thread& thread, const TextMessage& note) const;
  // What `note` hides in `thread`, its seqs kept for the acknowledgement.
  QSet<QString> hiddenBy(const Thread& thread, const TextMessage& note);
  static void dropHidden(Thread& thread, const QSet<QString>& hide);

  HomePageState& hub_;
  // Seqs of the messages each note rightly hid, by the note's ID, until
  // the note is acknowledged.
  QHash<QString, QList<qint64>> rightlyHidden_;
};

#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/ports/pins.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"
#include "social/group_room.h"

// Pinned messages: a group's live in its record on the server, a direct
// chat's travel as "pin" carriers that both sides replay. Every group
// write re-reads the record and changes only its pins, so settings an
// owner changed meanwhile stay as they are.
class HomePins : public Pins {
 public:
  explicit HomePins(HomePageState& hub) : hub_(hub) {}

  // These four end quietly when the hub goes.
  QCoro::Task<void> pinMessage(TextMessage message) override;
  QCoro::Task<void> unpin(GroupPin pin) override;
  // A pin whose message is gone is taken away only when the user, who
  // must be allowed to, agrees.
  QCoro::Task<void> openPinned(GroupPin pin) override;
  QCoro::Task<void> postNotice(QString groupID, QString text) override;
  // Sends a direct chat's pin carrier and stages what came back.
  QCoro::Task<void> sendDirectPin(QString key, QString id, QString name, bool remove, QString text, bool quiet = false,
                                  qint64 seq = 0);

  // The pins of a thread as stored: the group record's, or the direct
  // chat's own.
  QList<GroupPin> pinsOf(const Thread& thread) const;
  bool isPinned(const Thread& thread, const QString& id) const override;
  bool isLatestPin(const Thread& thread, const QString& id) const;
  // A loaded text message's current text in place of an older label.
  QList<GroupPin> livePins(const Thread& thread, const QList<GroupPin>& pins) const override;
  // Whether I may take pins off in this thread.
  bool mayUnpin(const Thread& thread) const;

 private:
  // The same as coroutines of the family: they end by `OwnerGone` when
  // the hub goes.
  QCoro::Task<void> pinMessageBound(TextMessage message);
  QCoro::Task<void> unpinBound(GroupPin pin);
  QCoro::Task<void> openPinnedBound(GroupPin pin);
  // Posts a "notice" line into the group and stages it.
  QCoro::Task<void> postNoticeBound(QString groupID, QString text);
  void jumpTo(const QString& id);

  HomePageState& hub_;
};

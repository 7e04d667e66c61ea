#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/ports/deleting.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"

// Deleting messages of the open chat: recalled for everyone, deleted for
// me, or deleted for me and hidden on the other clients by a hide note;
// and removing a group's notice line.
class HomeDelete : public Deleting {
 public:
  explicit HomeDelete(HomePageState& hub) : hub_(hub) {}

  // The owner, or a manager where the group lets managers clear.
  bool canClearGroup(const Thread& thread) const override;
  QCoro::Task<void> deleteMessages(QList<TextMessage> messages) override;
  QCoro::Task<void> deleteNotice(QString key, TextMessage message) override;
  // The IDs whose deletion is under way.
  const QSet<QString>& deleting() const { return deleting_; }

  // A message that a "delete all of this person's messages" widening
  // reaches, and whose sender counts for it: any plain message, and call
  // records that ended a call.
  static bool countsForSender(const TextMessage& message);

 private:
  HomePageState& hub_;
  QSet<QString> deleting_;
};

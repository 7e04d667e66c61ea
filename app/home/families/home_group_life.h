#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "home/ports/group_life.h"
#include "social/group_room.h"
#include "threads/thread.h"

class HomePageState;
struct Thread;

// The group family's other half: groups made, left and named.
class HomeGroupLife : public GroupLife {
 public:
  explicit HomeGroupLife(HomePageState& hub) : hub_(hub) {}

  QCoro::Task<void> finishCreated(GroupRoom group, QStringList memberNames) override;
  QCoro::Task<void> announceCreated(GroupRoom group, QStringList memberNames) override;
  QCoro::Task<void> leaveGroupLocal(QString groupID) override;
  QCoro::Task<void> fillGroupNames() override;
  const QSet<QString>& namesFilled() const override { return namesFilled_; }

 private:
  QCoro::Task<void> finishBound(GroupRoom group, QStringList memberNames);
  QCoro::Task<void> announceBound(GroupRoom group, QStringList memberNames);
  QCoro::Task<void> fillBound();
  // A message from someone else in the thread still shows its sender's
  // bare ID.
  bool needsNames(const Thread& thread) const;

  HomePageState& hub_;
  QSet<QString> namesFilled_;
};

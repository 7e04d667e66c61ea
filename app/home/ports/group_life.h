#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "social/group_room.h"

// The rest of a group's life on this side: a new group announced and
// opened, a left group forgotten for good, and the members still known by
// their bare ID named. Each ends quietly once the hub goes.
class GroupLife {
 public:
  virtual ~GroupLife() = default;
  // The create-group page closed with `group`: reloaded, announced, its
  // history pulled and opened.
  virtual QCoro::Task<void> finishCreated(GroupRoom group, QStringList memberNames) = 0;
  // The creation line in the new group; a send that fails is left out.
  virtual QCoro::Task<void> announceCreated(GroupRoom group, QStringList memberNames) = 0;
  // The group is left or dissolved: nothing of it stays on this device,
  // and its conversation is cleared on the server.
  virtual QCoro::Task<void> leaveGroupLocal(QString groupID) = 0;
  // The reload's tail: one member load for each group whose chat still
  // shows a sender by bare ID.
  virtual QCoro::Task<void> fillGroupNames() = 0;
  // The groups whose names are filled, or that needed none.
  virtual const QSet<QString>& namesFilled() const = 0;
};

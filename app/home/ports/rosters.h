#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The roster cache of the groups: who may pin, remove or mute there.
class Rosters {
 public:
  virtual ~Rosters() = default;
  // Loads the group's first page of members unless it is cached (or with
  // `force`), then notes the roster. A refusal changes nothing; the task
  // ends quietly when the account goes.
  virtual QCoro::Task<void> loadPinRole(QString groupID, bool force) = 0;
  // Marks the roster noted; a group I own or administer joins the managed
  // set. Repaints.
  virtual void noteRoster(const QString& groupID) = 0;
};

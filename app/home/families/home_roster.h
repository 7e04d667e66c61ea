#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "home/ports/rosters.h"
#include "home/session/home_page_state.h"
#include "social/group_room.h"

// The roster cache: the first page of each group's members, which tells
// who may pin, remove or mute there and whose record a message's sender is.
class HomeRoster : public Rosters {
 public:
  explicit HomeRoster(HomePageState& hub) : hub_(hub) {}

  // Loads the group's first page of members unless it is cached (or with
  // `force`), then notes the roster. A refusal changes nothing.
  QCoro::Task<void> loadPinRole(QString groupID, bool force) override;
  // The cached member, or none when the group is not cached or the user
  // is beyond its first page.
  const GroupMember* memberOf(const QString& groupID, const QString& userID) const;
  // Marks the roster noted; a group I own or administer joins the managed
  // set (it never leaves it here). Repaints.
  void noteRoster(const QString& groupID) override;

  static constexpr int kPageSize = 100;

 private:
  QCoro::Task<void> load(QString groupID, bool force);

  HomePageState& hub_;
};

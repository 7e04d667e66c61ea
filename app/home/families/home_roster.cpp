#include "home/families/home_roster.h"

#include "home/session/groups_store.h"
#include "home/session/hub_guard.h"
#include "social/social_api.h"
#include "core/chat_api.h"
#include "social/group_room.h"

// Its callers outside the family expect the task to end quietly once the
// account went.
QCoro::Task<void> HomeRoster::loadPinRole(QString groupID, bool force) {
  return owner_bound::quietly(load(std::move(groupID), force));
}

QCoro::Task<void> HomeRoster::load(QString groupID, bool force) {
  if (groupID.isEmpty()) co_return;
  if (!force && hub_.groups().members().contains(groupID)) {
    noteRoster(groupID);
    co_return;
  }
  HomePageState* hub = &hub_;
  const OwnerBound live = hub_guard::whileShown(*hub);
  QList<GroupMember> members;
  try {
    members = co_await hub->social().members(groupID);
  } catch (const ChatApiException&) {
    co_return;
  }
  if (!live) co_return;
  // `this` lives as long as the hub, which the token vouches for.
  hub->groups().setMembers(groupID, members.mid(0, kPageSize));
  noteRoster(groupID);
}

const GroupMember* HomeRoster::memberOf(const QString& groupID, const QString& userID) const {
  const auto it = hub_.groups().members().constFind(groupID);
  if (it == hub_.groups().members().cend()) return nullptr;
  for (const GroupMember& m : *it) {
    if (m.userID == userID) return &m;
  }
  return nullptr;
}

void HomeRoster::noteRoster(const QString& groupID) { hub_.groups().noteRoster(groupID); }

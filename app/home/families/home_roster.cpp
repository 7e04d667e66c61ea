#include "home/families/home_roster.h"

#include "home/session/hub_guard.h"
#include "social/social_api.h"

void HomeRoster::plug(HomePageState& hub) {
  auto family = std::make_unique<HomeRoster>(hub);
  HomeRoster* r = family.get();
  hub.adopt(std::move(family));
  hub.handlers.loadPinRole = [r](QString groupID, bool force) { return owner_bound::quietly(r->loadPinRole(std::move(groupID), force)); };
  hub.handlers.noteRoster = [r](const QString& groupID) { r->noteRoster(groupID); };
}

QCoro::Task<void> HomeRoster::loadPinRole(QString groupID, bool force) {
  if (groupID.isEmpty()) co_return;
  if (!force && hub_.people.groupMembers.contains(groupID)) {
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
  hub->people.groupMembers.insert(groupID, members.mid(0, kPageSize));
  noteRoster(groupID);
}

const GroupMember* HomeRoster::memberOf(const QString& groupID, const QString& userID) const {
  const auto it = hub_.people.groupMembers.constFind(groupID);
  if (it == hub_.people.groupMembers.cend()) return nullptr;
  for (const GroupMember& m : *it) {
    if (m.userID == userID) return &m;
  }
  return nullptr;
}

void HomeRoster::noteRoster(const QString& groupID) {
  const QString& me = hub_.session().userID;
  hub_.update([&] {
    hub_.people.rostersNoted.insert(groupID);
    bool owner = false;
    for (const GroupRoom& g : std::as_const(hub_.people.groups)) {
      if (g.groupID == groupID && g.ownerUserID == me) owner = true;
    }
    const GroupMember* mine = memberOf(groupID, me);
    if (owner || (mine && mine->roleLevel > 59)) hub_.people.staffGroups.insert(groupID);
    // The admins as this roster tells them, which the hide notes of
    // others are checked against.
    QSet<QString> admins;
    for (const GroupMember& m : hub_.people.groupMembers.value(groupID)) {
      if (m.roleLevel >= 60 && m.roleLevel < 100) admins.insert(m.userID);
    }
    hub_.people.groupAdmins.insert(groupID, admins);
  });
}

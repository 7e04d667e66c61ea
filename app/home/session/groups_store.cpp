/*
 * Holds one account's rooms, left groups and rosters as a single set of fields, and signals which
 * parts changed. Writers copy a container, edit the copy and assign it back, so that old and new
 * state can be compared. Left groups are also kept in local storage under the user ID. The roster
 * writers ignore a group marked as left, so a late member load cannot bring its data back.
 */
#include "home/session/groups_store.h"

#include <tuple>

#include "core/local_store.h"
#include "social/group_room.h"

GroupsStore::GroupsStore(QString userID, QObject* parent)
    : QObject(parent), userID_(std::move(userID)), fields_(this, [this](const Fields& heard, const Fields& now) {
        if (const Parts parts = differing(heard, now)) emit changed(parts);
      }) {}

// The pointer leads into the stored room list, so use it before the rooms change; null for an
// unknown ID.
const GroupRoom* GroupsStore::room(const QString& groupID) const {
  for (const GroupRoom& g : now().rooms) {
    if (g.groupID == groupID) return &g;
  }
  return nullptr;
}

void GroupsStore::setRooms(const QList<GroupRoom>& rooms) { assign(&Fields::rooms, rooms); }

// Replaces a room already listed; an unknown ID adds nothing.
void GroupsStore::putRoom(const GroupRoom& room) {
  QList<GroupRoom> next = now().rooms;
  for (GroupRoom& g : next) {
    if (g.groupID == room.groupID) g = room;
  }
  assign(&Fields::rooms, std::move(next));
}

// Merges the stored IDs into the set in memory, and assigns directly because setLeftGroups() would
// write them back to storage.
void GroupsStore::restoreLeft() {
  QSet<QString> next = now().leftGroups;
  for (const QString& id : LocalStore::readLeftGroups(userID_)) next.insert(id);
  assign(&Fields::leftGroups, std::move(next));
}

void GroupsStore::leave(const QString& groupID) {
  QSet<QString> next = now().leftGroups;
  next.insert(groupID);
  setLeftGroups(next);
}

void GroupsStore::setLeftGroups(const QSet<QString>& groupIDs) {
  // An unchanged set ends here, without a write.
  if (!assign(&Fields::leftGroups, groupIDs)) return;
  QStringList ids(groupIDs.cbegin(), groupIDs.cend());
  // A QSet has no fixed order; sorting makes equal sets save as equal lists.
  ids.sort();
  LocalStore::saveLeftGroups(userID_, ids);
}

void GroupsStore::setMembers(const QString& groupID, const QList<GroupMember>& members) {
  if (now().leftGroups.contains(groupID)) return;
  QHash<QString, QList<GroupMember>> next = now().members;
  next.insert(groupID, members);
  assign(&Fields::members, std::move(next));
}

// Roles are read from the cached members, so setMembers() has to come first. Without members the
// admin set becomes empty, and the room's owner still counts as staff.
void GroupsStore::noteRoster(const QString& groupID) {
  if (now().leftGroups.contains(groupID)) return;
  QSet<QString> noted = now().rostersNoted;
  noted.insert(groupID);
  assign(&Fields::rostersNoted, std::move(noted));
  const GroupRoom* group = room(groupID);
  bool staff = group && group->ownerUserID == userID_;
  QSet<QString> admins;
  for (const GroupMember& m : now().members.value(groupID)) {
    if (m.userID == userID_ && m.roleLevel > 59) staff = true;
    // Level 60 puts a member in the admin set, level 100 does not, though both make this account
    // staff.
    if (m.roleLevel >= 60 && m.roleLevel < 100) admins.insert(m.userID);
  }
  if (staff) markStaff(groupID);
  setAdmins(groupID, admins);
}

void GroupsStore::setAdmins(const QString& groupID, const QSet<QString>& userIDs) {
  if (now().leftGroups.contains(groupID)) return;
  QHash<QString, QSet<QString>> next = now().admins;
  next.insert(groupID, userIDs);
  assign(&Fields::admins, std::move(next));
}

void GroupsStore::markStaff(const QString& groupID) {
  if (now().leftGroups.contains(groupID)) return;
  QSet<QString> next = now().staffGroups;
  next.insert(groupID);
  assign(&Fields::staffGroups, std::move(next));
}

// Has no check for left groups, so it can follow leave(); in that order the other writers' checks
// keep the dropped data from returning.
void GroupsStore::forget(const QString& groupID) {
  QHash<QString, QList<GroupMember>> members = now().members;
  members.remove(groupID);
  assign(&Fields::members, std::move(members));
  QHash<QString, QSet<QString>> admins = now().admins;
  admins.remove(groupID);
  assign(&Fields::admins, std::move(admins));
  QSet<QString> noted = now().rostersNoted;
  noted.remove(groupID);
  assign(&Fields::rostersNoted, std::move(noted));
  QSet<QString> staff = now().staffGroups;
  staff.remove(groupID);
  assign(&Fields::staffGroups, std::move(staff));
}

GroupsStore::Parts GroupsStore::differing(const Fields& a, const Fields& b) {
  Parts parts;
  if (a.rooms != b.rooms) parts |= Part::Rooms;
  if (a.leftGroups != b.leftGroups) parts |= Part::Left;
  if (std::tie(a.members, a.admins, a.rostersNoted, a.staffGroups) !=
      std::tie(b.members, b.admins, b.rostersNoted, b.staffGroups))
    parts |= Part::Rosters;
  return parts;
}

#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "home/session/turn_fields.h"
#include "social/group_room.h"

// The groups the account is in, those it left (saved per account), and
// what the member lists loaded so far tell: the members, the admins, and
// the groups I own or administer. One per home state.
//
// A mutator handed what the store already holds changes nothing and tells
// no one. Observers hear `changed` once at the end of an event-loop turn,
// with the parts that differ from what they last heard.
class GroupsStore : public QObject {
  Q_OBJECT

 public:
  enum class Part {
    Rooms = 1 << 0,
    Left = 1 << 1,
    Rosters = 1 << 2,  // members, admins, the rosters noted and the groups I run
  };
  Q_DECLARE_FLAGS(Parts, Part)
  Q_FLAG(Parts)

  // `userID` is the account's: what is saved is saved under it, and the
  // rosters are read for its role.
  explicit GroupsStore(QString userID, QObject* parent = nullptr);

  // ---- the groups joined, as the service last listed them
  const QList<GroupRoom>& rooms() const { return now().rooms; }
  const GroupRoom* room(const QString& groupID) const;
  void setRooms(const QList<GroupRoom>& rooms);
  // The group's record as a write returned it; nothing for a group not listed.
  void putRoom(const GroupRoom& room);

  // ---- the groups left; saved
  const QSet<QString>& leftGroups() const { return now().leftGroups; }
  // Adds what this account saved on this device.
  void restoreLeft();
  void leave(const QString& groupID);
  void setLeftGroups(const QSet<QString>& groupIDs);

  // ---- member lists loaded so far, by group ID. A group left keeps
  // none: a load that was under way when it was left lands on nothing.
  const QHash<QString, QList<GroupMember>>& members() const { return now().members; }
  // Admins by group ID, as the member lists last told; the owner is the
  // group record's.
  const QHash<QString, QSet<QString>>& admins() const { return now().admins; }
  const QSet<QString>& rostersNoted() const { return now().rostersNoted; }
  // The groups I own or administer.
  const QSet<QString>& staffGroups() const { return now().staffGroups; }
  void setMembers(const QString& groupID, const QList<GroupMember>& members);
  // Reads the group's loaded roster: its admins, and whether I run the
  // group (once found, it stays so for this home state).
  void noteRoster(const QString& groupID);
  void setAdmins(const QString& groupID, const QSet<QString>& userIDs);
  void markStaff(const QString& groupID);
  // The group was left: its roster, admins and marks go.
  void forget(const QString& groupID);

 signals:
  void changed(GroupsStore::Parts parts);

 private:
  struct Fields {
    QList<GroupRoom> rooms;
    QSet<QString> leftGroups;
    QHash<QString, QList<GroupMember>> members;
    QHash<QString, QSet<QString>> admins;
    QSet<QString> rostersNoted;
    QSet<QString> staffGroups;
  };
  static Parts differing(const Fields& a, const Fields& b);

  const Fields& now() const { return fields_.now(); }
  template <typename T, typename V>
  bool assign(T Fields::*field, V&& value) {
    return fields_.assign(field, std::forward<V>(value));
  }

  QString userID_;
  TurnFields<Fields> fields_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(GroupsStore::Parts)

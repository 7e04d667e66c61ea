#pragma once

#include <QRect>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/session/home_page_state.h"
#include "social/group_room.h"

namespace home_moderation {

// The default mute length: 30 years of 365 days, "forever".
inline constexpr qint64 kForeverSeconds = 946'080'000;

// Whether I may remove (`kick`) or mute members of the group at all: the
// owner always, a manager when the group's policy is "admin".
bool canModerate(const GroupRoom& room, const QString& me, bool managed, bool kick);
// Whether I may remove or mute this member: never myself or the owner;
// an administrator only plain members, and no member the service's
// administration muted.
bool canDrop(const GroupRoom& room, const GroupMember& member, const QString& me, bool managed,
             const QSet<QString>& adminMuted, bool kick);

}  // namespace home_moderation

// Moderation of a group member from a message, and reports of messages.
class HomeModeration : public HomeFamily {
 public:
  explicit HomeModeration(HomePageState& hub) : hub_(hub) {}

  static void plug(HomePageState& hub);

  bool canModerate(const GroupRoom& room, bool kick) const;
  bool canDrop(const GroupRoom& room, const GroupMember& member, bool kick) const;
  // Unmutes a member whose mute still runs; otherwise asks for a length,
  // anchored at `global`, and mutes for it.
  QCoro::Task<void> toggleMute(GroupRoom room, GroupMember member, QRect global);
  QCoro::Task<void> muteMember(GroupRoom room, GroupMember member, bool mute,
                               qint64 seconds = home_moderation::kForeverSeconds);
  // Removes the member after two confirmations.
  QCoro::Task<void> kickMember(GroupRoom room, GroupMember member);
  // Asks for a reason and reports the message.
  QCoro::Task<void> reportMessage(QString groupID, TextMessage message);

 private:
  // After a member was muted or removed: the group's roles read again,
  // then `done` told.
  QCoro::Task<void> rereadRolesThen(QString groupID, QString done);

  HomePageState& hub_;
};

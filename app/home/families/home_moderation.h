#pragma once

#include <QRect>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/ports/moderation.h"
#include "home/session/home_page_state.h"
#include "social/group_member_rules.h"
#include "social/group_room.h"

namespace home_moderation {

// The default mute length: 30 years of 365 days, "forever".
inline constexpr qint64 kForeverSeconds = group_members::kForeverSeconds;

// Whether I may remove (`kick`) or mute members of the group at all: the
// owner always, a manager when the group's policy is "admin".
bool canModerate(const GroupRoom& room, const QString& me, bool managed, bool kick);
// Whether I may remove or mute this member, by the member pages' rule.
bool canDrop(const GroupRoom& room, const GroupMember& member, const QString& me, bool managed,
             const QSet<QString>& adminMuted, bool kick);

}  // namespace home_moderation

// Moderation of a group member from a message, and reports of messages.
class HomeModeration : public Moderation {
 public:
  explicit HomeModeration(HomePageState& hub) : hub_(hub) {}

  bool canModerate(const GroupRoom& room, bool kick) const;
  bool canDrop(const GroupRoom& room, const GroupMember& member, bool kick) const override;
  // These three end quietly when the hub goes.
  QCoro::Task<void> toggleMute(GroupRoom room, GroupMember member, QRect global) override;
  QCoro::Task<void> muteMember(GroupRoom room, GroupMember member, bool mute,
                               qint64 seconds = home_moderation::kForeverSeconds);
  // Removes the member after two confirmations.
  QCoro::Task<void> kickMember(GroupRoom room, GroupMember member) override;
  // Asks for a reason and reports the message.
  QCoro::Task<void> reportMessage(QString groupID, TextMessage message) override;

 private:
  // The same as coroutines of the family: they end by `OwnerGone` when
  // the hub goes.
  QCoro::Task<void> toggleMuteBound(GroupRoom room, GroupMember member, QRect global);
  QCoro::Task<void> kickMemberBound(GroupRoom room, GroupMember member);
  QCoro::Task<void> reportMessageBound(QString groupID, TextMessage message);
  // After a member was muted or removed: the group's roles read again,
  // then `done` told.
  QCoro::Task<void> rereadRolesThen(QString groupID, QString done);

  HomePageState& hub_;
};

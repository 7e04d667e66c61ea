#pragma once

#include <QRect>
#include <QString>

#include <qcoro/qcorotask.h>

struct GroupMember;
struct GroupRoom;
struct TextMessage;

// Moderation from a group member's message, and reports of messages.
class Moderation {
 public:
  virtual ~Moderation() = default;
  // Whether I may remove (`kick`) or mute this member.
  virtual bool canDrop(const GroupRoom& room, const GroupMember& member, bool kick) const = 0;
  // Unmutes a member whose mute still runs; otherwise asks for a length,
  // anchored at `global`, and mutes for it.
  virtual QCoro::Task<void> toggleMute(GroupRoom room, GroupMember member, QRect global) = 0;
  virtual QCoro::Task<void> kickMember(GroupRoom room, GroupMember member) = 0;
  virtual QCoro::Task<void> reportMessage(QString groupID, TextMessage message) = 0;
};

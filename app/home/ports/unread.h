#pragma once

#include <optional>
#include <utility>

#include <QString>
#include <QStringList>

struct TextMessage;
struct Thread;

// Each thread's unread count and unread mentions, what mentions or
// replies to the user, and the application's badge.
class Unread {
 public:
  virtual ~Unread() = default;
  virtual void syncUnread(Thread& thread) = 0;
  virtual void syncBadge() = 0;
  // Many repaints in one frame cost one badge sync.
  virtual void queueBadge() = 0;
  // The sender label and face of a group row's newest message.
  virtual std::optional<std::pair<QString, QString>> groupMark(const Thread& thread) const = 0;
  // The unread total of the listed, unmuted threads but `thread`.
  virtual int otherUnread(const Thread& thread) const = 0;
  // Newest first, only of messages still loaded.
  virtual QStringList unreadMentions(const Thread& thread) const = 0;
  virtual void seeMention(Thread& thread, const QString& messageID) = 0;
  virtual bool mentionsMe(const TextMessage& message) const = 0;
  virtual bool repliesToMe(const TextMessage& message) const = 0;
};

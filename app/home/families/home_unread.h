#pragma once

#include <optional>
#include <utility>

#include <QString>
#include <QStringList>

#include "core/text_message.h"
#include "home/ports/unread.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"

// The unread family: each thread's unread count, greeting flag and unread
// mentions, what mentions or replies to the user, and the application's
// badge over every signed-in account.
class HomeUnread : public Unread {
 public:
  explicit HomeUnread(HomePageState& hub) : hub_(hub) {}

  void syncUnread(Thread& thread) override;
  int countUnread(const Thread& thread) const;
  bool mentionsMe(const TextMessage& message) const override;
  bool repliesToMe(const TextMessage& message) const override;
  // Newest first, only of messages still loaded.
  QStringList unreadMentions(const Thread& thread) const override;
  void seeMention(Thread& thread, const QString& messageID) override;
  // The unread total of the listed, unmuted threads but `thread`.
  int otherUnread(const Thread& thread) const override;
  void syncBadge() override;
  // Many repaints in one frame cost one badge sync.
  void queueBadge() override;
  // The sender label and face of a group row's newest message.
  std::optional<std::pair<QString, QString>> groupMark(const Thread& thread) const override;

 private:
  HomePageState& hub_;
  int lastBadge_ = -1;  // the total last sent
  bool badgeQueued_ = false;
};

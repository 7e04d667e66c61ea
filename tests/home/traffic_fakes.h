#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "home/ports/liveness.h"
#include "home/ports/staging.h"
#include "home/ports/unread.h"
#include "core/text_message.h"
#include "threads/thread.h"

// Stand-ins for the hub's traffic families that only tell, as one word
// each, the calls a test follows, and do nothing else.
namespace traffic_fakes {

using Heard = std::function<void(const QString& word)>;

// The ticks: "presence" ("presence!" when forced), "desk", "seen".
class TickedLiveness : public Liveness {
 public:
  explicit TickedLiveness(Heard heard) : heard_(std::move(heard)) {}
  void noteTyping(const TextMessage&) override {}
  void quietTyping(const TextMessage&) override {}
  QStringList typingNames(const Thread&) const override { return {}; }
  void pulseTyping(const QString&) override {}
  void notePresence(const TextMessage&) override {}
  void tickPresence(bool force) override { heard_(force ? QStringLiteral("presence!") : QStringLiteral("presence")); }
  QString presenceLine(const QString&) const override { return {}; }
  QCoro::Task<void> loadSeenMine() override { co_return; }
  void setSeenPrivacy(SeenPrivacy) override {}
  void tickSeen() override { heard_(QStringLiteral("seen")); }
  void tickDesk() override { heard_(QStringLiteral("desk")); }
  void stopTyping() override {}

 private:
  Heard heard_;
};

// The liveness family at rest: it asks the service nothing, not even the
// own last-seen privacy at creation.
class QuietLiveness : public TickedLiveness {
 public:
  QuietLiveness() : TickedLiveness([](const QString&) {}) {}
};

// The badge syncs: "badge".
class BadgeUnread : public Unread {
 public:
  explicit BadgeUnread(Heard heard) : heard_(std::move(heard)) {}
  void syncUnread(Thread&) override {}
  void syncBadge() override { heard_(QStringLiteral("badge")); }
  void queueBadge() override {}
  std::optional<std::pair<QString, QString>> groupMark(const Thread&) const override { return std::nullopt; }
  int otherUnread(const Thread&) const override { return 0; }
  QStringList unreadMentions(const Thread&) const override { return {}; }
  void seeMention(Thread&, const QString&) override {}
  bool mentionsMe(const TextMessage&) const override { return false; }
  bool repliesToMe(const TextMessage&) const override { return false; }

 private:
  Heard heard_;
};

// The server notices: "notice <content type>". Stages nothing.
class NoticedStaging : public Staging {
 public:
  explicit NoticedStaging(Heard heard) : heard_(std::move(heard)) {}
  bool stage(const TextMessage&, bool) override { return false; }
  void replayThread(Thread&) override {}
  void onNoticed(int contentType) override { heard_(QStringLiteral("notice %1").arg(contentType)); }
  void stopNoticeWaits() override {}

 private:
  Heard heard_;
};

}  // namespace traffic_fakes

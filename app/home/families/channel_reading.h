#pragma once

#include <chrono>

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "conversation/conversation_inputs.h"
#include "core/alive_guard.h"
#include "core/clock.h"
#include "home/families/home_channels.h"
#include "social/group_room.h"

// What a channel thread does while it is read: the read position told to
// the service, view counts kept fresh, the posts shown reported once per
// run in batches, neighbouring pages, and what the conversation draws from
// the channel's marks (chips and the pinned bar). The view bookkeeping
// lives in memory only, apart from the counts, which the family stores.
class ChannelReading {
 public:
  static constexpr std::chrono::milliseconds kRefreshSpacing{15000};
  static constexpr std::chrono::milliseconds kFlushDelay{1200};
  static constexpr int kViewWindow = 200;
  static constexpr int kSeenChunk = 100;

  ChannelReading(ChannelApi& api, ChannelFamily& family, ChannelHome& home, TimerSource& timers = systemClock());
  ChannelReading(const ChannelReading&) = delete;
  ChannelReading& operator=(const ChannelReading&) = delete;

  // Clears the thread's unread count and, for a joined channel of someone
  // else read further than the service knows, moves its read position on.
  QCoro::Task<void> markChannelSeen(QString channelID);
  // The counts of the newest loaded posts, at most once per spacing unless
  // forced (opening the thread).
  QCoro::Task<void> refreshViews(QString channelID, bool force = false);
  void applyViews(const QString& channelID, const QMap<qint64, qint64>& views);
  // A post the view showed; reported with the others shown meanwhile.
  void sawChannelPost(const QString& channelID, qint64 seq);
  QCoro::Task<void> flushViews();
  void forgetViews(const QString& channelID);
  // Ends the flush timer; what waits stays unsent.
  void stopViews() { flush_ = {}; }
  // 1 loaded, 0 nothing new, 2 failed (ask again later).
  QCoro::Task<int> loadChannelNeighbor(QString channelID, qint64 seq, bool older);
  bool loading() const { return loading_; }

  // Post ID to its chips, highest count first.
  QHash<QString, QList<ReactionChip>> channelChips(const QString& channelID) const;
  // At most one entry: the channel's pinned post.
  QList<GroupPin> channelPins(const QString& channelID) const;

 private:
  ChannelApi& api_;
  ChannelFamily& family_;
  ChannelHome& home_;
  TimerSource& timers_;
  QHash<QString, QSet<qint64>> reported_;
  QHash<QString, QSet<qint64>> unsent_;
  QHash<QString, qint64> refreshedAt_;  // monotonic ms
  bool loading_ = false;
  TimerHandle flush_;
  // Last, so it goes first.
  AliveGuard alive_;
};

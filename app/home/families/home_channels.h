#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "home/families/channel_book.h"
#include "channels/channel_client.h"
#include "core/alive_guard.h"
#include "core/clock.h"
#include "core/shared_task.h"
#include "channels/channel_records.h"
#include "core/text_message.h"

// The fields of a channel's home thread that the channel family writes.
struct ChannelThread {
  QString title;
  QString face;
  qint64 baseTime = 0;  // the join time of a joined channel
  bool muted = false;
  bool hidden = false;
  qint64 dismissedAt = 0;
  int unread = 0;
  qint64 readSeq = 0;
  QList<TextMessage> messages;  // ascending send time
};

// What the channel family asks of the home state it belongs to. The home
// keeps each channel's thread under "u:" + the channel ID.
class ChannelHome {
 public:
  virtual ~ChannelHome() = default;
  // Mounted and not signing out: answers may still be applied.
  virtual bool live() const = 0;
  virtual QString me() const = 0;
  // The open thread's key, "" when none is open.
  virtual QString openKey() const = 0;
  // The channel's thread as it stands, made (non-group, titled) when missing.
  virtual ChannelThread thread(const QString& channelID, const QString& title) = 0;
  virtual void setThread(const QString& channelID, const ChannelThread& thread) = 0;
  // The application is in front and the thread is on screen.
  virtual bool watching(const QString& channelID) const = 0;
  // Sender labels of posts show the channel's name.
  virtual void nameChannel(const QString& channelID, const QString& title) = 0;
  // Removes the thread with all it shows: closes it when open (clearing
  // the edit and reply targets and the selection), clears its system
  // notifications and its in-app banner. The view bookkeeping of the
  // channel goes too.
  virtual void forgetThread(const QString& channelID) = 0;
  // Removes the thread alone: a preview's, left for another thread.
  virtual void dropThread(const QString& channelID) = 0;
  // Saves the threads and the channels, and recomputes the badge.
  virtual void remember() = 0;
  virtual void toast(const QString& text) = 0;
  virtual void markSeen(const QString& channelID) = 0;
  virtual void fireAlert(const QString& body, const QString& threadKey, const QString& title,
                         const QString& faceName, const QString& iconURL) = 0;
  // The state changed in one update: repaint.
  virtual void changed() = 0;
  // The channel's thread as it stands, none when there is none.
  virtual std::optional<ChannelThread> findThread(const QString& channelID) const = 0;
  // The account's other devices hear that the thread was read up to `seq`.
  virtual void tellRead(const QString& threadKey, qint64 seq) = 0;
};

// What one sync reply did to the state.
struct ChannelSyncApplied {
  bool changed = false;
  bool rerun = false;  // an ownership flipped: ask again without its version
  QString toast;       // why the open channel went away
  struct Alert {
    ChannelInfo channel;
    TextMessage message;
  };
  std::optional<Alert> alert;
};

// The home state's channel family as far as it keeps the account's
// channels in step with the service and on disk: one sync in flight, the
// replies applied to the channels' threads, alerts for new posts, and the
// stored form. The home owns it, and it touches nothing once the home let
// it go.
class ChannelFamily {
 public:
  static constexpr std::chrono::milliseconds kRerunDelay{300};

  ChannelFamily(ChannelApi& api, ChannelHome& home, TimerSource& timers = systemClock());
  ChannelFamily(const ChannelFamily&) = delete;
  ChannelFamily& operator=(const ChannelFamily&) = delete;

  ChannelBook& book() { return book_; }
  const ChannelBook& book() const { return book_; }

  // The sync in flight, or a new one.
  QCoro::Task<void> syncChannels();
  // Applies a reply in one state update.
  ChannelSyncApplied apply(const ChannelSync& reply);
  // The channel's thread, made when missing and brought up to the record.
  void channelThread(const ChannelInfo& channel);
  // Merges posts into a channel thread's messages; the newest new message.
  std::optional<TextMessage> applyChannelPosts(QList<TextMessage>& messages, const ChannelInfo& channel,
                                               const QList<ChannelPost>& posts, bool reset);
  void forgetChannel(const QString& channelID);
  // Removes a previewed channel that was not joined.
  void dropPreview(const QString& channelID);
  // "pavlor.channels." + the user ID.
  void saveChannels();
  void restoreChannels();

 private:
  QCoro::Task<void> syncOnce();
  ChannelThread threadOf(const ChannelInfo& channel);
  void rerunLater();

  ChannelApi& api_;
  ChannelHome& home_;
  TimerSource& timers_;
  ChannelBook book_;
  SharedTask<void> syncing_;
  TimerHandle rerun_;
  // Last, so it goes first.
  AliveGuard alive_;
};

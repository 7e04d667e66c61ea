#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/channel_card.h"
#include "core/alive_guard.h"
#include "home/families/channel_desk.h"
#include "home/families/home_channels.h"
#include "channels/channel_records.h"

// Every way into a channel: by ID (a notification, a quoted post), by a
// public invite code (a link, a scan, a public card) or by a private
// ticket (a private card). A joined channel opens at once; a public one
// not joined is shown as a preview that is never stored; a private one
// needs its ticket. Each step after a wait stops quietly once the home
// went.
class ChannelOpening {
 public:
  ChannelOpening(ChannelApi& api, ChannelFamily& family, ChannelHome& home, ChannelDesk& desk);
  ChannelOpening(const ChannelOpening&) = delete;
  ChannelOpening& operator=(const ChannelOpening&) = delete;

  // `seq` above 0: the post to scroll to.
  QCoro::Task<void> openChannelRef(QString channelID, QString invite, qint64 seq = 0);
  QCoro::Task<void> previewChannel(ChannelInfo channel, qint64 seq);
  // Keeps a joined channel, shown in the list again, and saves.
  void adoptChannel(const ChannelInfo& channel);
  void showChannel(const ChannelInfo& channel, qint64 seq = 0);
  QCoro::Task<void> jumpToChannelPost(QString channelID, qint64 seq);
  QCoro::Task<void> openChannelCard(ChannelCard card);
  // "chp:" + channel ID + ":" + seq; any other text does nothing.
  QCoro::Task<void> openChannelQuote(QString quote);
  QCoro::Task<void> joinPreview(QString channelID);

 private:
  bool live() const;
  // Shows the joined copy when there is one, else `fallback`.
  void showJoined(const ChannelInfo& fallback, qint64 seq);

  ChannelApi& api_;
  ChannelFamily& family_;
  ChannelHome& home_;
  ChannelDesk& desk_;
  // Last, so it goes first.
  AliveGuard alive_;
};

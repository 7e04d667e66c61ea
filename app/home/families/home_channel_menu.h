#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/channel_records.h"
#include "home/session/home_window.h"

class ChannelApi;
class ChannelFamily;
class ChannelOpening;
class HomePageState;

// A channel thread's own actions: its header menu, its mute switch and
// leaving it (as its owner, deleting it). A subscriber's mute and every
// leave go through the service; the owner's and a visitor's mute stay on
// this device. A failed call changes nothing here.
class HomeChannelMenu {
 public:
  HomeChannelMenu(HomePageState& hub, ChannelApi& api, ChannelFamily& family, ChannelOpening& opening)
      : hub_(hub), api_(api), family_(family), opening_(opening) {}
  HomeChannelMenu(const HomeChannelMenu&) = delete;
  HomeChannelMenu& operator=(const HomeChannelMenu&) = delete;

  // The header menu's entries, top to bottom. `role` is the joined
  // record's ("owner", "sub"), "" for a channel not joined.
  static QList<HomeMenuEntry> entries(const ChannelInfo& channel, const QString& role, bool muted);

  // Each ends quietly once the home went.
  QCoro::Task<void> channelHeaderMenu(QString key, QRect global);
  QCoro::Task<void> toggleChannelMute(QString key);
  QCoro::Task<void> leaveChannelThread(QString key);

 private:
  QCoro::Task<void> menuBound(QString key, QRect global);
  QCoro::Task<void> muteBound(QString key);
  QCoro::Task<void> leaveBound(QString key);
  // The joined record's role, "" when the channel is not joined.
  QString roleOf(const QString& channelID) const;

  HomePageState& hub_;
  ChannelApi& api_;
  ChannelFamily& family_;
  ChannelOpening& opening_;
};

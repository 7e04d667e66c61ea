#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/channel_client.h"
#include "home/families/home_channels.h"
#include "home/session/home_neighbours.h"

class HomePageState;

// The account's channels as the rest of the home sees them: the channel
// client, owned by the account's scope, and the channel family kept in
// step with the service, writing the channels' threads into the hub's
// thread store. What later pages bring (announcements, views, posting,
// opening and leaving channels) answers as a home without them does.
class HomeChannelFamily final : public HomeChannels, private ChannelHome {
 public:
  explicit HomeChannelFamily(HomePageState& hub);
  HomeChannelFamily(const HomeChannelFamily&) = delete;
  HomeChannelFamily& operator=(const HomeChannelFamily&) = delete;

  ChannelFamily& family() { return family_; }
  ChannelApi& api() { return api_; }

  // No entry leads to the announcements or the channel pages yet.
  bool available() const override { return false; }
  bool joined(const QString& channelID) const override;
  bool anyJoined() const override;
  bool banned(const QString& channelID) const override;
  std::optional<ChannelInfo> channelOf(const QString& channelID) const override;
  void restoreChannels() override;
  void saveChannels() override;
  void refreshAnnounce() override {}
  QCoro::Task<void> syncChannels() override;
  void stopViews() override {}
  void refreshViews(const QString&) override {}
  void dropPreview(const QString& channelID) override;
  void announceMenu(const TextMessage&, const MessagePeek&) override {}
  void channelMenu(const TextMessage&, const MessagePeek&) override {}
  std::optional<QString> channelRole(const Thread& thread) const override;
  bool channelForwards(const Thread& thread) const override;
  QCoro::Task<void> toggleChannelMute(QString) override { co_return; }
  QCoro::Task<void> leaveChannelThread(QString) override { co_return; }
  void openAnnounce() override {}
  void openChannelRef(const QString&) override {}
  void openChannelInvite(const QString&) override {}
  QCoro::Task<void> postToChannel(QString, QString) override { co_return; }
  std::optional<ChannelInfo> channelSource(const TextMessage& message) const override;
  QCoro::Task<void> deleteChannelPosts(QString, QList<TextMessage>) override { co_return; }

 private:
  // ChannelHome over the hub.
  bool live() const override;
  QString me() const override;
  QString openKey() const override;
  ChannelThread thread(const QString& channelID, const QString& title) override;
  void setThread(const QString& channelID, const ChannelThread& thread) override;
  bool watching(const QString& channelID) const override;
  void nameChannel(const QString& channelID, const QString& title) override;
  void forgetThread(const QString& channelID) override;
  void dropThread(const QString& channelID) override;
  void remember() override;
  void toast(const QString& text) override;
  void markSeen(const QString& channelID) override;
  void fireAlert(const QString& body, const QString& threadKey, const QString& title, const QString& faceName,
                 const QString& iconURL) override;
  void changed() override;

  // The channel of a one-to-one thread whose ID is a channel ID.
  std::optional<ChannelInfo> channelOfThread(const Thread& thread) const;

  HomePageState& hub_;
  ChannelApi api_;
  ChannelFamily family_;
};

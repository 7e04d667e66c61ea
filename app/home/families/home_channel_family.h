/*
 * Declares the one object through which the home reaches its channels and through which the
 * channel helpers reach the home. To the outside it is a HomeChannels; ChannelHome and ChannelDesk
 * are inherited privately, so only the class itself can hand them to the helpers it owns. Calls
 * come in by the public overrides, go to a helper, and come back by the private overrides to read
 * or change the hub. The helpers share one API client and one channel family, whose book they all
 * see.
 */
#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/channel_client.h"
#include "home/families/channel_desk.h"
#include "home/families/channel_posting.h"
#include "home/families/channel_reading.h"
#include "home/families/home_announce.h"
#include "home/families/home_channel_menu.h"
#include "home/families/home_channel_open.h"
#include "home/families/home_channels.h"
#include "home/families/home_media.h"
#include "home/session/home_neighbours.h"
#include "channels/channel_card.h"
#include "channels/channel_records.h"
#include "conversation/conversation_inputs.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "threads/thread.h"

// Declared only, as the class holds no more than a reference; the inline bodies here must
// therefore not use the hub's members.
class HomePageState;

// The account's channels as the rest of the home sees them: the channel
// client, owned by the account's scope, and the channel family kept in
// step with the service, writing the channels' threads into the hub's
// thread store, with the reading, opening and posting of channel threads,
// and the official announcements.
class HomeChannelFamily final : public HomeChannels, private ChannelHome, private ChannelDesk {
 public:
  // The hub has to outlive this object, which keeps the reference and uses it in nearly every call
  // back from the helpers.
  explicit HomeChannelFamily(HomePageState& hub);
  // A copy would hold helpers still bound to the first object's members and callbacks, so copying
  // is ruled out.
  HomeChannelFamily(const HomeChannelFamily&) = delete;
  HomeChannelFamily& operator=(const HomeChannelFamily&) = delete;

  // These accessors lend out the object's own helpers. The references end with this object and
  // must not be kept beyond it.
  ChannelFamily& family() { return family_; }
  ChannelApi& api() { return api_; }
  ChannelReading& reading() { return reading_; }
  ChannelOpening& opening() { return opening_; }
  ChannelPosting& posting() { return posting_; }

  // Constant here: whoever holds the port can ask this before using channels, and this
  // implementation has them.
  bool available() const override { return true; }
  bool joined(const QString& channelID) const override;
  bool anyJoined() const override;
  bool banned(const QString& channelID) const override;
  std::optional<ChannelInfo> channelOf(const QString& channelID) const override;
  void restoreChannels() override;
  void saveChannels() override;
  void refreshAnnounce() override { announce_.refreshAnnounce(); }
  QCoro::Task<void> syncChannels() override;
  // Goes straight to the reading, which keeps the view counts; forgetting one channel's counts is
  // done by dropPreview and forgetThread instead.
  void stopViews() override { reading_.stopViews(); }
  QCoro::Task<int> loadChannelNeighbor(QString channelID, qint64 anchorSeq, bool older) override;
  void markChannelSeen(const QString& channelID) override;
  void refreshViews(const QString& channelID, bool force) override;
  void dropPreview(const QString& channelID) override;
  void announceMenu(const TextMessage& message, const MessagePeek& peek) override {
    announce_.announceMenu(message, peek);
  }
  void channelMenu(const TextMessage& message, const MessagePeek& peek) override;
  std::optional<QString> channelRole(const Thread& thread) const override;
  bool channelForwards(const Thread& thread) const override;
  // The key is moved into the menu helper's task, which is returned as it is, so the caller's
  // await covers the whole act. The two calls below do the same.
  QCoro::Task<void> toggleChannelMute(QString key) override { return menu_.toggleChannelMute(std::move(key)); }
  QCoro::Task<void> leaveChannelThread(QString key) override { return menu_.leaveChannelThread(std::move(key)); }
  QCoro::Task<void> channelHeaderMenu(QString key, QRect global) override {
    return menu_.channelHeaderMenu(std::move(key), global);
  }
  void openAnnounce(bool fromFriends, const QString& jump) override { announce_.openAnnounce(fromFriends, jump); }
  void openChannelRef(const QString& channelID) override;
  // A copy of the joined channels the user owns or subscribes to, so it does not follow later
  // changes of the book.
  QList<ChannelInfo> listedChannels() const override;
  void openListedChannel(const ChannelInfo& channel) override;
  void pickChannelInLayer(const ChannelInfo& channel) override;
  QCoro::Task<void> createChannel() override;
  void openChannelInvite(const QString& code) override;
  QCoro::Task<void> postToChannel(QString key, QString text) override;
  // Answers for messages of the open channel only; a message from any other thread gives none even
  // if that thread is a channel.
  std::optional<ChannelInfo> channelSource(const TextMessage& message) const override;
  QCoro::Task<void> deleteChannelPosts(QString key, QList<TextMessage> posts) override;
  void fillChannelInputs(const Thread& thread, ConversationInputs& in) override;
  QCoro::Task<void> openChannelQuote(QString quote) override;
  QCoro::Task<void> openChannelCard(ChannelCard card) override;
  QCoro::Task<std::optional<ChannelInfo>> channelByCode(QString code) override;
  QCoro::Task<void> shareChannel(ChannelInfo channel) override;
  QCoro::Task<void> afterChannelInfo(QString key, std::any result) override;
  void fillChannelPlan(const Thread& thread, InfoPagePlan& plan) override;
  void openChannelPin(const QString& channelID, qint64 seq) override;
  bool canEditChannelPost(const Thread& thread, const TextMessage& message) const override;
  QCoro::Task<void> commitChannelEdit(QString key, TextMessage message) override;
  QCoro::Task<void> reactChannel(QString key, TextMessage message, QString emoji) override;
  QCoro::Task<void> unpinChannel(QString key) override;
  QCoro::Task<void> dispatchChannelText(QString key, TextMessage message) override;
  // True only when the post went out; a key that is no channel's gives false.
  QCoro::Task<bool> postChannelMedia(QString key, TextMessage message, QString url, qint64 size) override;

 private:
  // ChannelHome over the hub.
  bool live() const override;
  QString me() const override;
  QString openKey() const override;
  // Adds the thread to the store, where findThread only looks it up. Both return copies.
  ChannelThread thread(const QString& channelID, const QString& title) override;
  // The way back for such a copy. It does nothing once the thread has left the store.
  void setThread(const QString& channelID, const ChannelThread& thread) override;
  bool watching(const QString& channelID) const override;
  void nameChannel(const QString& channelID, const QString& title) override;
  // For a channel that is gone for the user: closes its chat and clears its banner and alerts too.
  // dropThread is the narrow form.
  void forgetThread(const QString& channelID) override;
  void dropThread(const QString& channelID) override;
  void remember() override;
  void toast(const QString& text) override;
  void markSeen(const QString& channelID) override;
  // Passes the texts on to the home's shared alerts, so channel alerts take the same path as those
  // of other threads.
  void fireAlert(const QString& body, const QString& threadKey, const QString& title, const QString& faceName,
                 const QString& iconURL) override;
  // Asks the hub for a repaint and carries no word of what changed; the views read the new state
  // themselves.
  void changed() override;
  std::optional<ChannelThread> findThread(const QString& channelID) const override;
  void tellRead(const QString& threadKey, qint64 seq) override;

  // ChannelDesk over the hub and its window.
  void showThread(const QString& channelID) override;
  // Sets the message to jump to within the chat that is open, without opening one.
  void jumpTo(const QString& messageID) override;
  QCoro::Task<InviteTarget> ticketInfo(QString ticket) override;
  QCoro::Task<InviteTarget> ticketAccept(QString ticket) override;
  QCoro::Task<bool> joinSheet(ChannelInfo channel, std::function<QCoro::Task<void>()> join) override;
  QString composerText() const override;
  // Clears the channel's stored draft in any case, and the visible composer only while that
  // channel is open.
  void clearComposer(const QString& channelID) override;
  void leaveEdit() override;
  void editSaved(const QString& channelID) override;
  // Must be turned off again after a failed save as well as a good one, for editSaved does not
  // reset it.
  void setEditSaving(bool on) override;
  void clearSelection() override;
  void dropMessage(const QString& clientMessageID) override;
  QCoro::Task<void> playDust(QStringList clientMessageIDs) override;
  QCoro::Task<bool> confirmDanger(QString title, QString text, QString action) override;
  // None when the user gives no reason.
  QCoro::Task<std::optional<QString>> reportReason(QString title) override;
  void checkStanding() override;
  void noteOwnReaction(const QString& messageID, const QString& emoji, qint64 atMs) override;
  void refreshRail() override;

  // The post's menu as it stands, shown where the peek was, and its act.
  QCoro::Task<void> showChannelMenu(QString channelID, TextMessage message,
                                    std::function<QCoro::Task<MenuPick>(MessageMenuContent)> show);
  // Called once the menu has closed. It takes the word as picked and looks up afresh what the act
  // needs, such as the album's items.
  QCoro::Task<void> actOnPost(QString channelID, QString word, TextMessage message);

  // The information page's change: the channel kept as joined or looked
  // at, its thread brought up to it, and saved.
  void takeChanged(const ChannelInfo& channel);
  QCoro::Task<void> afterInfoBound(QString channelID, std::any result);

  // The body of createChannel, apart so that its early end can be caught around the whole of it.
  QCoro::Task<void> createBound();
  // The channel of a one-to-one thread whose ID is a channel ID.
  std::optional<ChannelInfo> channelOfThread(const Thread& thread) const;

  // First of the members, since the ones after it are built from the hub.
  HomePageState& hub_;
  // The order from here on matters. Each helper refers to ones declared above it, so they are
  // built after what they use and, being destroyed in reverse, go before it.
  ChannelApi api_;
  ChannelFamily family_;
  ChannelReading reading_;
  ChannelOpening opening_;
  ChannelPosting posting_;
  HomeMedia media_;
  HomeAnnounce announce_;
  HomeChannelMenu menu_;
  // What the open channel's conversation draws from the marks, as last
  // built.
  struct DrawnMarks {
    // Channel, revision and reaction setting together say what the marks were built for; if one of
    // them differs from the present state, all are built again.
    QString channelID;
    int revision = 0;
    bool react = true;
    QHash<QString, QList<ReactionChip>> chips;
    QSet<QString> edited;
    // Already clamped to the range of int from the book's 64-bit counts.
    QHash<QString, int> views;
  };
  // Empty until a channel is first drawn. It holds a single channel, so going from one to another
  // and back builds the marks each time.
  std::optional<DrawnMarks> marksDrawn_;
};

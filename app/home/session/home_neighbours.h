#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/session/home_environment.h"

class DownloadCenter;
class HomePageState;
class ImGateway;
class SocialApi;
struct ChannelCard;
struct ChannelInfo;
struct ConversationInputs;
struct InfoPagePlan;
struct MessagePeek;
struct Thread;

// What the home state needs of the subsystems that are made elsewhere
// (calls, moments, channels, stickers, the download centre, the in-app
// media clip and the cover rail), each as a small interface.
// Until a subsystem stands, its stand-in does nothing and says it is not
// available, so the views hide what would reach it; tests hand in fakes.

// The call engine of the account.
class HomeCalls : public QObject {
  Q_OBJECT

 public:
  // The messages of the direct thread with a user, oldest first.
  using ThreadOf = std::function<QList<TextMessage>(const QString& userID)>;

  using QObject::QObject;
  // Whether the account has a call engine to place a call with.
  virtual bool available() const = 0;
  // A call in any phase but idle.
  virtual bool inCall() const = 0;
  // The call runs on another device of the account; this one only shows it.
  virtual bool away() const { return false; }
  // The call's window is minimised: the home window takes the keyboard.
  virtual bool minimized() const { return false; }
  // What the last step has to tell the user, "" for nothing.
  virtual QString notice() const { return QString(); }
  // Abandons a call running on another device, else hangs up.
  virtual QCoro::Task<void> leave() = 0;
  // Run by the hub's ticker: a call taken on another device ends here once
  // its peer's thread shows it ended.
  virtual void settleAwayCall(const ThreadOf& threadOf) = 0;
  // A call signal among the incoming messages (it is staged all the same),
  // with the face URL and name of the other user it names.
  virtual void callSignal(const TextMessage& message, const QString& face, const QString& title) = 0;
  // Places a call: kind, face URL, peer, title.
  virtual QCoro::Task<void> placeCall(QString kind, QString face, QString peerID, QString title) = 0;
  // A call event from the host (method, the argument's text form or ""),
  // in the order the host sent them; the push token is not among them.
  virtual void hostEvent(const QString& method, const QString& argument) {
    (void)method;
    (void)argument;
  }

 signals:
  void changed();
};

// The channel client of the account with what the home state's channel
// family does for the rest of the state.
class HomeChannels {
 public:
  virtual ~HomeChannels() = default;
  // Whether the account has a channel client: without one, the entries
  // that lead to channels and the announcements are not shown.
  virtual bool available() const = 0;
  // Whether the account has joined the channel as owner or subscriber.
  virtual bool joined(const QString& channelID) const = 0;
  // Whether any channel is known to the account.
  virtual bool anyJoined() const { return false; }
  // Whether the service's administrators banned the channel.
  virtual bool banned(const QString& channelID) const {
    (void)channelID;
    return false;
  }
  // The joined record of a channel, else the one looked at without
  // joining; none for a channel not known.
  virtual std::optional<ChannelInfo> channelOf(const QString& channelID) const;
  // The joined channels and their marks as stored, before the threads are.
  virtual void restoreChannels() {}
  virtual void saveChannels() = 0;
  virtual void refreshAnnounce() = 0;
  virtual QCoro::Task<void> syncChannels() = 0;
  // Ends the flush timer of channel view counts.
  virtual void stopViews() = 0;
  // The channel's page around `anchorSeq`, answered as a history page is:
  // 1 loaded, 2 ask again later, 0 nothing more.
  virtual QCoro::Task<int> loadChannelNeighbor(QString channelID, qint64 anchorSeq, bool older) {
    (void)channelID;
    (void)anchorSeq;
    (void)older;
    co_return 0;
  }
  // The channel was read on this device.
  virtual void markChannelSeen(const QString& channelID) { (void)channelID; }
  // The open channel's view counts, asked again; at most once per spacing
  // unless forced (the thread being opened).
  virtual void refreshViews(const QString& channelID, bool force) = 0;
  // A channel looked at without joining is forgotten when its thread is left.
  virtual void dropPreview(const QString& channelID) = 0;
  // The long-press menus of an announcement and of a channel post.
  virtual void announceMenu(const TextMessage& message, const MessagePeek& peek) = 0;
  virtual void channelMenu(const TextMessage& message, const MessagePeek& peek) = 0;
  // A known channel's role ("owner" or another); none for one not known.
  virtual std::optional<QString> channelRole(const Thread& thread) const = 0;
  // Whether a channel lets its subscribers forward its posts; a channel
  // not known keeps the service's default, which allows it.
  virtual bool channelForwards(const Thread& thread) const {
    (void)thread;
    return true;
  }
  // A channel thread's own mute switch, and leaving (or, as its owner,
  // deleting) the channel.
  virtual QCoro::Task<void> toggleChannelMute(QString key) = 0;
  virtual QCoro::Task<void> leaveChannelThread(QString key) = 0;
  // Where notification targets and links lead: the announcements (from
  // the friends tab, which a back returns to; at one announcement), a
  // channel by ID, a channel invitation by code.
  virtual void openAnnounce(bool fromFriends = false, const QString& jump = QString()) = 0;
  virtual void openChannelRef(const QString& channelID) = 0;
  virtual void openChannelInvite(const QString& code) = 0;
  // The composer's send in a channel thread: a post, never chat text.
  virtual QCoro::Task<void> postToChannel(QString key, QString text) = 0;
  // The channel of the open channel thread when it holds a message with
  // this ID.
  virtual std::optional<ChannelInfo> channelSource(const TextMessage& message) const = 0;
  virtual QCoro::Task<void> deleteChannelPosts(QString key, QList<TextMessage> posts) = 0;
  // The channels the list shows: the joined ones, owned or followed, in
  // the map's order.
  virtual QList<ChannelInfo> listedChannels() const;
  // A channel picked in a list: its thread (the joined copy first) made
  // or brought up to date and opened, keeping the tab. In the one-pane
  // layer a back returns to the list.
  virtual void openListedChannel(const ChannelInfo& channel);
  virtual void pickChannelInLayer(const ChannelInfo& channel);
  // The creation page over the window; the new channel adopted and shown.
  virtual QCoro::Task<void> createChannel() { co_return; }
  // A channel thread's header menu at `global`, and what its information
  // page closed with. Nothing where channels have no such page yet.
  virtual QCoro::Task<void> channelHeaderMenu(QString key, QRect global) {
    (void)key;
    (void)global;
    co_return;
  }
  virtual QCoro::Task<void> afterChannelInfo(QString key, std::any result) {
    (void)key;
    (void)result;
    co_return;
  }
  // What the information page of a channel thread is given; nothing where
  // channels have no such page.
  virtual void fillChannelPlan(const Thread& thread, InfoPagePlan& plan) {
    (void)thread;
    (void)plan;
  }

  // What the conversation of a channel thread is given beyond a chat's:
  // who may write, chips, edited marks, view counts, the pinned bar and
  // the callbacks into the channel.
  virtual void fillChannelInputs(const Thread& thread, ConversationInputs& in) {
    (void)thread;
    (void)in;
  }
  // A quoted post ("chp:"), a channel card in a chat, a pin of the bar.
  virtual QCoro::Task<void> openChannelQuote(QString quote) {
    (void)quote;
    co_return;
  }
  virtual QCoro::Task<void> openChannelCard(ChannelCard card);
  // The channel a public invite code names, for a pasted invitation; none
  // where channels are not served. Throws ChatApiException.
  virtual QCoro::Task<std::optional<ChannelInfo>> channelByCode(QString code);
  // Sends the channel into one chat the user picks, as a card.
  virtual QCoro::Task<void> shareChannel(ChannelInfo channel);
  virtual void openChannelPin(const QString& channelID, qint64 seq) {
    (void)channelID;
    (void)seq;
  }
  // The composer's edit of a post, its reactions and the bar's unpin.
  virtual bool canEditChannelPost(const Thread& thread, const TextMessage& message) const {
    (void)thread;
    (void)message;
    return false;
  }
  virtual QCoro::Task<void> commitChannelEdit(QString key, TextMessage message) {
    (void)key;
    (void)message;
    co_return;
  }
  virtual QCoro::Task<void> reactChannel(QString key, TextMessage message, QString emoji) {
    (void)key;
    (void)message;
    (void)emoji;
    co_return;
  }
  virtual QCoro::Task<void> unpinChannel(QString key) {
    (void)key;
    co_return;
  }
  // A failed text post sent again.
  virtual QCoro::Task<void> dispatchChannelText(QString key, TextMessage message) {
    (void)key;
    (void)message;
    co_return;
  }
  // A media echo whose file went up to `url`, posted; false when refused.
  virtual QCoro::Task<bool> postChannelMedia(QString key, TextMessage message, QString url, qint64 size) {
    (void)key;
    (void)message;
    (void)url;
    (void)size;
    co_return false;
  }
};

// The download centre (one per process).
class HomeDownloads {
 public:
  virtual ~HomeDownloads() = default;
  virtual void restore() = 0;
  // The centre the downloads page, the file page and the header's button
  // follow; none where there is no centre (the views then leave them out).
  virtual DownloadCenter* center() { return nullptr; }
};

// The cover rail beside the window, which the window lends its homes.
class HomeRail {
 public:
  virtual ~HomeRail() = default;
  virtual void attach(HomePageState* state) = 0;
  // Only when `state` is the attached one.
  virtual void detach(HomePageState* state) = 0;
  // Coalesced to one repaint per frame by the rail.
  virtual void refresh() = 0;
};


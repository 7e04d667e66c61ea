#pragma once

#include <any>
#include <optional>

#include <QList>
#include <QRect>
#include <QString>

#include <qcoro/qcorotask.h>

#include "home/ports/thread_info.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"
#include "channels/channel_records.h"
#include "home/session/home_window.h"
#include "social/group_room.h"

// A chat's information: which page it gets and with what, what the page
// answers with, the open chat's header menu, and the profiles a group chat
// reaches through its senders' avatars.
class HomeInfo : public ThreadInfo {
 public:
  explicit HomeInfo(HomePageState& hub) : hub_(hub) {}

  std::optional<InfoPagePlan> infoPage(const QString& key) override;
  std::optional<InfoPagePlan> memberPage(const QString& groupID, const QString& userID) override;
  const Thread* threadOf(const QString& key) const override;
  void openInfoOf(const Thread& thread) override;
  QCoro::Task<void> afterInfo(QString key, std::any result) override;
  QCoro::Task<void> chatMenu(QRect global) override;
  QCoro::Task<void> historyChoices(QString key) override;
  QCoro::Task<void> openMember(QString groupID, QString userID) override;
  QCoro::Task<QList<GroupRoom>> commonGroups(QString userID) override;

  // A channel subscriber's profile ("channelPerson" pages): the friend's
  // record, else one made from the row; none for oneself.
  std::optional<InfoPagePlan> subscriberPage(const ChannelSubscriber& person) const;
  // The page argument naming a subscriber, and the subscriber it names.
  static QString subscriberArg(const ChannelSubscriber& person);
  static ChannelSubscriber subscriberOf(const QString& arg);

  // The header menu of a group or direct chat, top to bottom.
  QList<HomeMenuEntry> chatMenuEntries(const Thread& thread) const;
  // The group page's change: its notice fields and public flag taken into
  // the joined list, in a new list.
  void mergeChanged(const GroupRoom& changed);

 private:
  QCoro::Task<void> afterBound(QString key, std::any result);
  QCoro::Task<void> chatMenuBound(QRect global);
  QCoro::Task<void> memberBound(QString groupID, QString userID);
  QCoro::Task<QList<GroupRoom>> commonBound(QString userID);
  // What a peer page's answer does; `member`: the page came from a group
  // chat, whose peer may have no thread to wipe.
  QCoro::Task<void> actOnPeer(QString key, QString peer, QString word, bool member);
  void act(const QString& key, const QString& word);
  void setMuted(const QString& key, bool muted);
  InfoPagePlan peerPlan(const Person& person) const;
  HomePageState& hub_;
  // The one thread an information page shows that is not in the map: a
  // friend without a chat.
  std::optional<Thread> loose_;
};

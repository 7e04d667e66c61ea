#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QList>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "channels/channel_client.h"
#include "core/im_records.h"
#include "media/shared_media.h"
#include "social/group_room.h"

struct Thread;

// Which information page a thread gets.
enum class InfoKind { channel, saved, announce, group, peer };

// An information page as the window's page factory makes it: the kind and
// what the page of that kind is given. Absent callbacks are empty; only the
// fields of the kind are filled.
struct InfoPagePlan {
  InfoKind kind = InfoKind::peer;
  QString key;
  SharedTabsInputs sharedTabs;
  bool muted = false;
  std::function<void(bool muted)> onMute;
  // saved and announcement pages: the messages counted
  int count = 0;

  // ---- group page
  GroupRoom room;
  QList<Person> friends;
  QString myUserID;
  QString myName;
  QSet<QString> adminMuted;
  std::function<SharedTabsInputs(const QString& senderID)> tabsFor;
  std::function<void(const QString& userID, const QString& title, const QString& faceURL)> onOpenChat;
  std::function<QCoro::Task<std::optional<bool>>(QString userID)> strangerOpenFor;
  std::function<QCoro::Task<void>(GroupRoom)> onShare;
  std::function<void(GroupRoom)> onChanged;
  std::function<void()> onOpenMyProfile;
  std::function<QCoro::Task<void>(QString)> onNotice;
  std::function<QCoro::Task<void>(GroupRoom)> onPostNotice;
  std::function<QCoro::Task<void>()> onClearHistory;
  std::function<void(const QString& messageID)> onJumpTo;
  std::function<QCoro::Task<void>(QStringList userIDs)> onInvite;

  // ---- peer page
  Person person;
  bool isFriend = false;
  std::function<void()> onChat;
  std::function<QCoro::Task<std::optional<bool>>()> canWrite;
  bool blocked = false;
  // Set only for a blocked peer: closes the page with "chat".
  bool hiddenChat = false;
  int autoDeleteDays = 0;
  std::function<QCoro::Task<void>(int days)> onAutoDelete;
  QString greeting;
  bool canCall = false;
  bool isOpen = false;

  // ---- channel page
  ChannelInfo channel;
  std::shared_ptr<ChannelApi> channelApi;
  std::function<void(ChannelInfo)> onChannelChanged;
  std::function<QCoro::Task<void>(ChannelInfo)> onShareChannel;
  std::function<void(ChannelSubscriber)> onOpenSubscriber;
  // A cropped face uploaded: the bytes, their type and a file name.
  std::function<QCoro::Task<QString>(QByteArray, QString, QString)> uploadFace;
};

// The information of a chat, beside it or as a page, what the page answers
// with, the chat header's menu, and the profiles reached from a group chat.
class ThreadInfo {
 public:
  virtual ~ThreadInfo() = default;
  // The page of the thread of `key`, also of the one thread shown that is
  // not in the map; none for no such thread. No side effects.
  virtual std::optional<InfoPagePlan> infoPage(const QString& key) = 0;
  // A group member's profile as `openMember` pushes it ("member" pages).
  virtual std::optional<InfoPagePlan> memberPage(const QString& groupID, const QString& userID) = 0;
  // The thread of `key`: the map's, else the one shown that is not in it.
  virtual const Thread* threadOf(const QString& key) const = 0;
  // Shows the information of a thread that need not be in the map.
  virtual void openInfoOf(const Thread& thread) = 0;
  // Acts on what the information page of `key` closed with.
  virtual QCoro::Task<void> afterInfo(QString key, std::any result) = 0;
  // The open chat's header menu at `global`.
  virtual QCoro::Task<void> chatMenu(QRect global) = 0;
  // Confirms, then clears the thread's history.
  virtual QCoro::Task<void> historyChoices(QString key) = 0;
  // A sender's profile from a group chat.
  virtual QCoro::Task<void> openMember(QString groupID, QString userID) = 0;
  // The joined groups `userID` is a member of, in the list's order.
  virtual QCoro::Task<QList<GroupRoom>> commonGroups(QString userID) = 0;
};

namespace thread_info {

// The argument of a "member" page: the group's ID and the member's, which
// hold no line breaks.
inline QString memberArg(const QString& groupID, const QString& userID) { return groupID + QChar(u'\n') + userID; }
inline std::pair<QString, QString> splitMemberArg(const QString& arg) {
  const qsizetype at = arg.indexOf(QChar(u'\n'));
  if (at < 0) return {QString(), QString()};
  return {arg.left(at), arg.mid(at + 1)};
}

}  // namespace thread_info

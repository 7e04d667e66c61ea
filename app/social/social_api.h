#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/im_records.h"
#include "core/json_read.h"
#include "core/net_client.h"
#include "core/net_line.h"
#include "core/owner_scope.h"
#include "core/shadow_inbox.h"
#include "core/text_message.h"
#include "social/group_room.h"

struct SocialClientState;

// The profile document every user record carries in its "ex".
struct ProfileDoc {
  QString addPolicy = QStringLiteral("verify");
  QString bio;
  QStringList blocked;
  QList<LoginDevice> devices;
  QStringList dropped;
  bool findable = true;
  QString groupInvite = QStringLiteral("open");
  qint64 lastSeen = 0;
  QMap<QString, qint64> reads;
  QStringList wiped;

  bool operator==(const ProfileDoc&) const = default;
};

// What an own-profile write changes besides bio and nickname; what is left
// out keeps the value the account's record has when the write runs.
struct ProfileUpdate {
  std::optional<QString> addPolicy;
  std::optional<QStringList> blockedUserIDs;
  std::optional<QList<LoginDevice>> devices;
  std::optional<QStringList> droppedUserIDs;
  std::optional<QString> faceURL;
  std::optional<bool> findable;
  std::optional<QString> groupInvite;
  std::optional<QMap<QString, qint64>> readSeqs;
  std::optional<QStringList> wipedUserIDs;
};

// The group fields a settings write sends; what is left out the server
// keeps.
struct GroupInfoSet {
  std::optional<QString> name;
  std::optional<QString> introduction;
  std::optional<QString> notification;
  std::optional<QString> faceURL;
  std::optional<QString> ex;
  std::optional<int> applyMemberFriend;
  std::optional<int> lookMemberInfo;

  bool operator==(const GroupInfoSet&) const = default;
};

// A settings change made on the group as the server holds it at the
// moment of writing, so it keeps whatever another admin changed since the
// caller last read the group. It is applied again to the group as read
// back after the write: it must change nothing once its change is in, and
// may throw a ChatApiException to refuse (then, on a read-back, the change
// counts as settled by whoever wrote since).
using GroupEdit = std::function<GroupRoom(const GroupRoom& fresh)>;

// The client of the IM REST API and the service's own paths for one
// session. Cheap to make: the home state, each background inbox and each
// sign-out step make their own. Its operations run on a core the object
// shares with them, so an operation outlives the object safely; whether its
// caller still hears the answer is decided by the scope the object was made
// with (see owner_scope.h): once that scope is cancelled, every operation
// of the object ends with ScopeCancelled at its next await.
//
// Failures are ChatApiException: code 0 for the client's own refusals
// (network, time-out, unreadable reply), else the server's error code.
// The objects of one client share its state (social_client_state.h):
// identical reads in flight are sent once, and writes of the own profile
// document run one at a time per account.
//
// No write of a whole document (the own profile, a group's settings) can
// be made conditional on the server, and another device of the account or
// another admin may write in between. So each write is made on the
// document read just before it, read back after it, and made again on
// that read when its change is missing, at most kReapplies times; it fails
// when the change still does not hold. Nothing is written when the change
// is in already.
class SocialApi {
 public:
  using Json = json_read::Json;

  static constexpr int kReapplies = 3;

  // `line`: what every request goes through and whose timers its limits
  // and stamps use. `client`: the state of the client the object belongs
  // to; a client of its own when none.
  explicit SocialApi(NetLine line, Session session, ScopeToken scope = {},
                     std::shared_ptr<SocialClientState> client = nullptr);
  // The same client's object for an owner of its own.
  SocialApi scopedTo(ScopeToken scope) const;
  // For what is built on this object and sends or keeps time of its own.
  const NetLine& line() const;

  // ----- transport
  // One POST to a full URL (im or call of the line's endpoints); the reply's
  // "data" object, {} when it carries none.
  // `cap`: the longest answer taken (net_client::HttpRequest::maxBody).
  QCoro::Task<Json> send(QUrl uri, Json body, QString token, qint64 cap = net_client::kAnswerCap);
  // As `send`; a read of a listed path joins an identical one in flight.
  QCoro::Task<Json> data(QUrl uri, Json body, QString token);

  // ----- people and custom IDs
  QCoro::Task<std::optional<Person>> findUser(QString id);
  // Users the server does not know are left out; the server's order.
  QCoro::Task<QList<Person>> findUsers(QStringList userIDs);
  // Never empty-handed: the default record when the server has none.
  QCoro::Task<Person> myself();
  QCoro::Task<QHash<QString, QString>> customIDsOf(QStringList userIDs, bool fresh = false);
  // The stored custom ID ("" when cleared).
  QCoro::Task<QString> setCustomID(QString customID);
  QCoro::Task<void> setRemark(QString friendUserID, QString remark);
  // The user ID behind a card code.
  QCoro::Task<QString> cardOwner(QString code);

  // ----- friends, requests, blacklist
  QCoro::Task<QList<Person>> friends();
  QCoro::Task<bool> isStillFriend(QString userID);
  // Pending requests addressed to this account.
  QCoro::Task<QList<FriendRequest>> incomingRequests();
  // Requests this account sent, in any state.
  QCoro::Task<QList<FriendRequest>> outgoingRequests();
  // Both directions, newest first.
  QCoro::Task<QList<FriendRequest>> friendHistory();
  QCoro::Task<void> addFriend(QString userID, QString greeting, bool fromChat = false);
  QCoro::Task<void> respondToRequest(FriendRequest request, bool accept);
  QCoro::Task<void> deleteFriend(QString friendUserID);
  QCoro::Task<void> ensureFriend(QString userID);
  QCoro::Task<void> noteFriendRemoved(QString userID);
  QCoro::Task<void> clearFriendBreak(QString userID);
  QCoro::Task<void> block(QString userID);
  QCoro::Task<void> unblock(QString userID);
  QCoro::Task<QList<Person>> blacklist();

  // ----- own profile document
  // A bio or nickname left out keeps what the record holds when the write
  // runs, so a write of settings alone never undoes a newer name.
  QCoro::Task<void> updateProfile(std::optional<QString> bio, std::optional<QString> nickname,
                                  ProfileUpdate more = {});
  // Sets the blocked list alone, on the record as it stands when the write
  // runs; nothing is written when the list is already so or there is no
  // own record (a default record written over it would blank the rest).
  QCoro::Task<void> setBlockedList(QStringList userIDs);
  // When this client last wrote the account's profile (ms), 0 when never.
  qint64 profileWrittenAt() const;

  // ----- groups
  // Every group of the account, page after page.
  QCoro::Task<QList<GroupRoom>> groups();
  QCoro::Task<std::optional<GroupRoom>> findGroup(QString groupID);
  QCoro::Task<GroupRoom> createGroup(QStringList memberIDs, QString name);
  QCoro::Task<void> setGroupInfo(QString groupID, GroupInfoSet info);
  // Writes of one group's settings run one at a time within the client; each
  // reads the group afresh and applies `edit` to it. Answers what was
  // written.
  QCoro::Task<GroupRoom> saveGroupPrefs(QString groupID, GroupEdit edit);
  QCoro::Task<GroupRoom> setGroupNotice(GroupRoom room, QList<NoticeImage> images, QString text);
  QCoro::Task<void> setGroupMuted(QString groupID, bool muted);
  QCoro::Task<void> quitGroup(QString groupID);
  QCoro::Task<void> dismissGroup(QString groupID);

  // ----- group members
  // The first 100, in the server's order.
  QCoro::Task<QList<GroupMember>> members(QString groupID);
  // Pages of 1000 until a short page, the reported total, or page 100.
  QCoro::Task<QList<GroupMember>> allMembers(QString groupID);
  QCoro::Task<void> muteMember(QString groupID, QString userID, qint64 seconds);
  QCoro::Task<void> unmuteMember(QString groupID, QString userID);
  QCoro::Task<void> kickMember(QString groupID, QString userID);
  QCoro::Task<void> setMemberRole(QString groupID, QString userID, bool admin);

  // ----- invitations
  // Adds people to the group at once.
  QCoro::Task<void> inviteToGroup(QString groupID, QStringList userIDs);
  // Tells the service this account invited one person; the card itself
  // goes through the gateway.
  QCoro::Task<void> offerGroupInvite(QString groupID, QString inviteeID);
  // This account takes up an invitation the inviter offered.
  QCoro::Task<void> acceptGroupInvite(QString groupID, QString inviterID);

  // ----- message history and read state
  QCoro::Task<QHash<QString, ReadCursor>> readCursors();
  // The last 50 messages of every conversation.
  QCoro::Task<ChatHistory> recentMessages();
  // The shown messages with begin <= seq <= end, oldest first; recalled and
  // deleted ones are left out. Nothing is asked for an empty ID, a reversed
  // range or a begin below 1.
  QCoro::Task<QList<TextMessage>> pullSeqRange(QString conversationID, qint64 begin, qint64 end);
  // The window of 30 seqs either side of a message; its seq is looked up
  // when not given (0) or when the window lacks the message. At most 20
  // pulls in all: none when the message is not found within them.
  QCoro::Task<QList<TextMessage>> messagesAround(QString conversationID, QString clientMsgID, qint64 seq);
  // A message's seq, scanning down from the newest in windows of 80 at
  // most 20 windows deep; 0 when not found.
  QCoro::Task<qint64> findSeq(QString conversationID, QString clientMsgID);
  // Recalls one of my messages; one recalled already counts as done.
  QCoro::Task<void> revokeMine(QString conversationID, qint64 seq);
  QCoro::Task<void> deleteForMe(QString conversationID, QList<qint64> seqs);
  QCoro::Task<void> clearConversation(QString conversationID);
  // Nothing is sent for an empty ID or no seqs.
  QCoro::Task<void> markConversationRead(QString conversationID, qint64 hasReadSeq, QList<qint64> seqs);
  // Raises the groups' read seqs in the own profile document, never lowers
  // one, and writes only when one rose; a job of the profile write queue.
  // Each write is of the whole document and tells every friend: callers
  // gather their marks (ReadMarkBatch) instead of writing each.
  QCoro::Task<void> rememberGroupReads(QMap<QString, qint64> seqs);

  // ----- device registry (the own profile document's "devices")
  // Each reads the own record afresh in the profile write queue, writes
  // the new list when it differs and answers the list as last read back.
  // Without an own record nothing is written and the call fails.
  // Merges `device` into its entry and puts it first, keeping at most 4
  // others; a device not listed is added only when `force`.
  QCoro::Task<QList<LoginDevice>> noteDevice(LoginDevice device, bool force);
  // The list as the own record holds it now, read in the profile write
  // queue (after every write asked before it); writes nothing.
  QCoro::Task<QList<LoginDevice>> readDevices();
  // Without `onlyID` keeps only `keepID`; with it removes only that device.
  QCoro::Task<QList<LoginDevice>> dropDevices(QString keepID, std::optional<QString> onlyID = std::nullopt);
  // Removes the devices last active before the cutoff; never `thisID` nor
  // one whose time is unknown (0).
  QCoro::Task<QList<LoginDevice>> dropStaleDevices(QString thisID, qint64 cutoffMs);
  // A trimmed alias; "" removes it.
  QCoro::Task<QList<LoginDevice>> renameDevice(QString alias, QString deviceID);

  // ----- uploads
  // Uploads a file into the account's object storage and answers its URL.
  // `bytes` is the content; when empty, the file at `path` is streamed from
  // disk instead and `size` gives its length. The form post is given up
  // after `idleLimit` without progress, however long it takes while bytes
  // move. A network failure, a form not sent whole or a stall of the form
  // post fails with net_client::HttpFailure; every other failure is a
  // ChatApiException.
  QCoro::Task<QString> uploadBytes(QByteArray bytes, QString contentType, QString filename, QString path = QString(),
                                   qint64 size = 0,
                                   std::chrono::milliseconds idleLimit = std::chrono::milliseconds(60000));
  // The same for a file of a broadcast channel, through the service's
  // channel paths.
  QCoro::Task<QString> uploadChannelBytes(QString channelID, QByteArray bytes, QString contentType, QString filename,
                                          QString path = QString(), qint64 size = 0,
                                          std::chrono::milliseconds idleLimit = std::chrono::milliseconds(60000));
  // Uploads started so far; the next upload's object name carries it.
  int uploadCounter() const;

  const Session& session() const;
  const ScopeToken& scope() const;
  const std::shared_ptr<SocialClientState>& client() const;
  // Custom IDs learnt so far, "" for users known to have none.
  QHash<QString, QString> customIDCache() const;

  struct Core;

 private:
  std::shared_ptr<Core> _core;
};

namespace social_api {

inline constexpr int kRecentWindow = 50;
// The recent-history pull carries up to 50 messages of every conversation
// in one answer, far more than any other answer; it may take this much.
inline constexpr qint64 kHistoryCap = 64 * 1024 * 1024;
// Page sizes of the list reads.
inline constexpr int kFriendPage = 200;
inline constexpr int kListPage = 100;
// The most pages one list read asks for: a server that keeps answering
// full pages of new entries ends there.
inline constexpr int kMaxPages = 100;

bool isGroupJoin(const TextMessage& message);

// The background inboxes' questions, answered over `line` through a
// client of their own that every background account shares.
ShadowInbox::Social shadowInboxSocial(NetLine line);

// The content of a pulled record: the UTF-8 text its Base64 stands for;
// the content itself when it is not strict Base64 or the bytes are not
// well-formed UTF-8.
QString pulledContent(const QString& content);
// One message object of a pull reply as a shown message; none when it has
// no content or its kind is not shown.
std::optional<TextMessage> textFromServer(const json_read::Json& record);
// The shown messages of a pull reply, oldest first: recalled (2101) and
// deleted (status 4) records are left out.
QList<TextMessage> messagesFromPull(const json_read::Json& reply);
// A failed recall that says the message was recalled already.
bool isAlreadyRevoked(const ChatApiException& error);
// The other devices of a registry, trimmed to the 4 youngest by first
// sign-in (last activity where that is unknown), in their stored order.
QList<LoginDevice> makeRoomForDevice(const QList<LoginDevice>& others);

// The trimmed nickname; the server's name of a deleted account in the
// interface language.
QString shownNickname(const QString& nickname);

// Reads never fail: plain text is a bio, unreadable parts take defaults.
ProfileDoc profileFromEx(const QString& ex);
// Compact, keys in a fixed order, optional keys only when non-empty.
QString encodeProfile(const ProfileDoc& doc);

// The requests of a list reply (parsed, neither filtered nor completed).
QList<FriendRequest> friendRequestsFrom(const json_read::Json& reply);

}  // namespace social_api

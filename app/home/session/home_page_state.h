#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QRect>
#include <QRectF>
#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/account_standing.h"
#include "core/alive_guard.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/im_gateway.h"
#include "core/im_records.h"
#include "core/notifier.h"
#include "core/owner_scope.h"
#include "core/picked_file.h"
#include "core/read_times.h"
#include "core/saved_accounts.h"
#include "core/text_message.h"
#include "channels/channel_api.h"
#include "conversation/conversation_inputs.h"
#include "conversation/mention_book.h"
#include "home/session/home_families.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_thread.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "social/message_hit.h"
#include "stickers/sticker_api.h"

class HomeCache;
class InviteApi;
class HomeKeys;
class GroupsStore;
class PeopleStore;
class ProfileStore;
class ReadTimes;
class SeenApi;
class SocialApi;
class StandingStore;
class VoicePlayback;
struct AccountStanding;

// An entry of the cover rail's account menu: another saved account and its
// unread count.
struct RailAccount {
  SavedAccount account;
  int unread = 0;
};

// An entry of the cover rail's recent-chats menu. `icon` names what is
// drawn instead of the avatar ("campaign", "folder"), empty for none;
// `open` marks the chat that covers the list.
struct QvRailChat {
  QString key;
  QString title;
  QString face;
  int unread = 0;
  QString icon;
  bool open = false;
  bool operator==(const QvRailChat&) const = default;
};

// What the window knows of its navigation and the home state reads to tell
// whether the open chat is on screen. The window fills it on every layout
// change; the home state never draws.
struct HomeNav {
  bool split = true;       // two panes side by side
  bool chatPushed = false;  // one pane: the chat is shown over the list
  int tab = 0;              // 0 chats, 1 friends, 2 settings, 3 moments
  std::optional<QString> sidePage;         // shown in the right pane instead of the chat
  std::optional<QString> settingsSection;  // detail shown on the settings tab
  bool homeRouteCurrent = true;  // nothing is pushed above the home page
  bool fullPageAbove = false;    // of what lies above: a full page, not a dialog or sheet
  // Where leaving the chat goes back to: "friends" or "groups".
  std::optional<QString> returnTo;
  bool groupsLayer = false;    // one pane: the group list over the tabs
  bool channelsLayer = false;  // the groups layer shows the channel list
  int chatSwitch = 0;          // one pane: a new value slides the next chat in
  // The add-friend side page's first ID, and the thread whose information
  // page the info side page shows.
  QString sideInitialId;
  QString sideThreadKey;
};

// The composer of the open chat and what the home state shares with the
// pane: the text, what is held aside, the panel and the recording, the
// back-pointer and the deletion relay.
struct HomeComposer {
  MentionDraft draft;
  // The text put aside while a voice clip waits; it comes back after.
  std::optional<QString> heldDraft;
  std::optional<TextMessage> pasted;
  bool smileOpen = false;
  bool recording = false;
  bool editSaving = false;
  ChatHooks hooks;
  DustRelay dust;
};

// The routines of the home state's families that are made elsewhere (the
// start-up, incoming traffic, unread, read and seen state, presence,
// standing, devices, the account switch). Each may be empty: the hub then
// skips the step that calls it.
struct HomeHandlers {
  std::function<QCoro::Task<void>()> boot;
  std::function<void(bool force)> tickPresence;
  std::function<void()> tickDesk;
  std::function<void()> tickSeen;
  std::function<void()> loadSeenMine;
  std::function<void()> syncBadge;
  std::function<void()> checkStanding;
  std::function<void()> touchDevice;
  std::function<void()> applyCursors;
  std::function<void(Thread&)> markSeen;
  std::function<void(Thread&)> syncUnread;
  std::function<void(LinkState)> onLinkState;
  std::function<void(bool up)> onLink;
  std::function<void(bool usable)> onNetwork;
  std::function<void(const QString& target)> openFromAlert;
  std::function<void(const QString& thread, const QString& to)> onRemoteRead;
  std::function<void(const QList<TextMessage>&)> onMessages;
  std::function<void(const QStringList&)> onRevoked;
  std::function<void()> onKicked;
  std::function<void(int contentType)> onNoticed;
  std::function<void(const QString& title, const QString& body, const QString& iconURL, const QString& thread,
                     const QString& faceName, const QString& replyAs)>
      shadowAlert;
  std::function<void(const SavedAccount&, const AccountStanding&)> shadowGone;
  // Thread upkeep run by the restore: the direct wipe, the replay of
  // service carriers.
  std::function<void(Thread&)> applyDirectWipe;
  std::function<void(Thread&)> replayThread;
  // Staging, the incoming traffic's routines and what they call in the
  // families of the friends, hides and wipes, typing, alerts and reloads.
  std::function<bool(const TextMessage&, bool live)> stage;
  std::function<void(Thread&)> applyHides;
  std::function<void(Thread&, const TextMessage& note)> applyHideNote;
  std::function<void(Thread&)> applyDirectTtl;
  std::function<void(const TextMessage&)> ackHide;
  std::function<void()> flushWipes;
  std::function<void(const TextMessage&)> noteTyping;
  std::function<void(const TextMessage&)> notePresence;
  std::function<void(const TextMessage&)> quietTyping;
  // `waitTail` false: the reload's tail runs on after the task ends.
  std::function<QCoro::Task<void>(bool quiet, bool waitTail)> reload;
  std::function<QCoro::Task<void>(bool show)> catchUp;
  // Start-up and the poll: the standing check (peers and groups too when
  // `peers`), the history pull, this device's record, the open group's
  // seen list and pin roles.
  std::function<QCoro::Task<void>(bool peers)> checkStandingOf;
  std::function<QCoro::Task<void>(bool quiet)> pullHistory;
  std::function<QCoro::Task<void>()> syncDevice;
  std::function<QCoro::Task<void>(QString groupID)> loadSeen;
  std::function<QCoro::Task<void>(QString groupID, bool force)> loadPinRole;
  // Whether `userID` may mention everyone in the group; refused when empty.
  std::function<bool(const QString& groupID, const QString& userID)> maySummonAll;
  // Mentions: the group's member pool, loaded in full when "@" is typed
  // (paced), and the label a mentioned user is shown under.
  std::function<QCoro::Task<void>(QString groupID)> loadMentionPool;
  std::function<QList<GroupMember>(const QString& groupID)> mentionPool;
  std::function<QString(const QString& userID, const QString& fallback)> mentionLabel;
  std::function<void(Thread&, const TextMessage&)> raiseAlert;
  std::function<void()> queueBadge;
  // Opens a notification's or link's target; `openFromAlert` defers to it.
  std::function<void(const QString& target)> openTarget;
  // Auto-delete, after a history pull and at the end of a reload.
  std::function<void()> applyAutoDelete;

  // ---- standing, this device's record and the accounts
  // Ends the session on this device when its entry is gone from `devices`
  // (the list a write or the reload last returned).
  std::function<QCoro::Task<void>(QList<LoginDevice> devices)> kicked;
  std::function<void(const QList<LoginDevice>&)> noticeNewDevices;
  // Why the composer of the thread may not send; none when it may.
  std::function<std::optional<QString>(const Thread&)> blockNote;
  // Until when (ms) I am muted in the group thread, 0 for none.
  std::function<qint64(const Thread&)> mutedUntil;
  std::function<QString(const QString& error)> blockedText;
  // A card that may not be passed on.
  std::function<bool(const TextMessage&)> lockedCard;
  // Whether my message may still be edited.
  std::function<bool(const TextMessage&)> canCorrect;
  std::function<QString()> deviceSettingsLine;
  std::function<QCoro::Task<void>(SavedAccount account, QString openKey)> switchAccount;
  std::function<QCoro::Task<void>()> addAccount;
  // "to:" and "account:" targets of notifications and banners.
  std::function<QCoro::Task<void>(QString target)> openForAccount;
  std::function<QCoro::Task<void>()> logout;
  std::function<QCoro::Task<void>()> finishLogout;
  std::function<QList<RailAccount>()> railAccounts;
  std::function<void(const SavedAccount&)> railSwitchAccount;
  // The rest of what the cover rail asks of the home.
  std::function<bool()> railCanGoBack;
  std::function<void()> railBack;
  std::function<int()> railMomentsUnread;
  std::function<int()> railChatsUnread;
  std::function<QList<QvRailChat>()> railRecents;
  std::function<void()> railAllChats;
  std::function<void(const QString& key)> railOpenChat;
  std::function<void()> railMoments;
  // Shows the moments tab.
  std::function<void()> openMoments;
  // Raises a new-message alert (a background account's when `pushed`).
  std::function<void(const QString& body, const QString& thread, const QString& title, const QString& iconURL,
                     const QString& faceName, const QString& replyAs, bool pushed)>
      fireAlert;

  // What the chat list shows of a thread beyond its record: the sender
  // mark of a group's newest message, who types, the delivery mark of the
  // newest message. And its link retry and pull to refresh.
  std::function<std::optional<std::pair<QString, QString>>(const Thread&)> groupMark;
  std::function<QStringList(const Thread&)> typingNames;
  std::function<int(const Thread&)> outgoingChecks;
  std::function<void()> retryLink;
  std::function<QCoro::Task<void>()> pullToRefresh;

  // Navigation: opening a thread by key, Escape and leaving the chat.
  std::function<void(const QString& key, bool keepTab)> openThread;
  // Reads the open thread when it gained unread messages while shown.
  std::function<void()> seeShownChat;
  std::function<bool()> escape;
  std::function<void()> leaveChat;
  std::function<void()> closeChat;
  std::function<void()> closeGroupsLayer;
  // Closing an edit and the detail pane's pages; the hub's own minimal
  // step stands in while empty.
  std::function<void()> cancelEdit;
  std::function<void()> closeSide;
  std::function<void()> closeSettings;
  // ---- the settings sections: shown beside the list, closed by the
  // pane with the page's result ("" for none), opened from the settings
  // rows (one pane pushes the section's page over the window).
  std::function<void(const QString& section)> showSettings;
  std::function<void(const QString& result)> settingsClosed;
  std::function<QCoro::Task<void>(QString section)> openSettings;
  // The notifications page's changes of the alert settings.
  std::function<void(bool on)> setAlerts;
  std::function<void(bool on)> setBanners;
  std::function<void(const QString& name)> setAlertSound;
  std::function<void(const QString& name)> setRingSound;
  // What the conversation pane shows of other families.
  std::function<QString(const QString& userID)> presenceLine;
  std::function<int(const Thread&)> otherUnread;
  std::function<QStringList(const Thread&)> unreadMentions;
  std::function<void(Thread&, const QString& messageID)> seeMention;
  std::function<void(const QString& draft)> pulseTyping;
  // The hand-over's calls into the families of sending and message
  // actions, and the glue's; each absent until its family stands.
  std::function<void(const QList<PickedFile>&)> openComposer;
  std::function<QCoro::Task<QString>(QString kind, PickedFile file)> sendPicked;
  std::function<void(const QList<TextMessage>&)> forwardMany;
  std::function<void(const QString& kind)> startCall;
  std::function<QString(const QString& userID, const QString& name)> momentName;
  std::function<void(const QString& userID, const QString& name, const QString& face)> openSharedMoment;

  // ---- the reload, history, read state and alerts.
  std::function<void()> hintNetwork;
  std::function<QCoro::Task<void>(QString groupID)> fillGroupPast;
  std::function<void(Thread&, const QList<TextMessage>&)> mergeMessages;
  // 1 loaded, 2 nothing now but ask again later, 0 nothing more.
  std::function<QCoro::Task<int>(qint64 anchorSeq, bool older)> loadNeighbor;
  std::function<QCoro::Task<void>()> readOutgoing;
  std::function<void(const QString& threadKey, qint64 seq)> tellRead;
  std::function<void(const QString& groupID)> noteRoster;
  std::function<QString(const QString& userID)> faceOf;
  // ---- sending: the composer's send (its text), the dispatch of one
  // echoed message, the retry, the readiness gate before writing to a
  // non-friend, and what the conversation reads for rows and quotes.
  std::function<QCoro::Task<void>(QString text)> send;
  std::function<QCoro::Task<void>(QString key, TextMessage message)> dispatchText;
  std::function<QCoro::Task<void>(TextMessage message)> retrySend;
  std::function<QCoro::Task<std::optional<QString>>(QString key, TextMessage message, bool force)> readyToWrite;
  std::function<bool(const Thread&)> replyOff;
  std::function<QString(const QString& userID)> senderLabel;
  // Filled by the composer's owner: empties the composer and closes its
  // emoji panel.
  std::function<void()> clearComposer;
  // The group's mention book: "@key" rewritten as "@name", with the
  // mentioned IDs.
  std::function<std::pair<Mentions, QString>(const Thread&, const QString& text)> resolveMentions;
  // The short form of a message that a quote of it shows.
  std::function<QString(const TextMessage&)> quoteLabel;
  // A failed media message sent again (the upload's retry).
  std::function<QCoro::Task<void>(QString key, TextMessage message)> retryMedia;

  // ---- the friends tab, its side pages and the pages they open
  // Closes the side page and acts on the result it closed with.
  std::function<void(std::any result)> closeSideWith;
  std::function<void(const QString& initialID)> addFriend;
  std::function<void()> createGroup;
  std::function<void(const GroupRoom& group, const QStringList& memberNames)> finishCreated;
  std::function<void(const QString& userID, const QString& face, const QString& title)> openStranger;
  std::function<void()> openApplies;
  // Where the keep-alive notification target leads: the push guide.
  std::function<void()> openPushGuide;
  std::function<void()> openGroups;
  std::function<void()> openChannels;
  std::function<void()> openDownloads;
  std::function<void(const QString& key)> openInfo;
  std::function<void(const GroupRoom& room)> pickGroupInLayer;
  std::function<void(const GroupRoom& room, bool keepTab)> openGroup;
  std::function<void(const Person& person)> openFriend;
  std::function<QCoro::Task<void>(Person person, QRect global)> friendMenu;
  std::function<void()> openSaved;
  // The group thread's mention book (the empty one for anything else),
  // rebuilt only when what it is made of changed; and a message's
  // mentions as shown: the IDs, the ranges of the shown tokens, the text.
  std::function<MentionBook(const Thread*)> mentionBook;
  std::function<std::tuple<QStringList, QList<QPair<int, int>>, QString>(const Thread&, const TextMessage&, bool lookup)>
      mentionView;
  // The send's branches into other families, each skipped while empty:
  // pasted media with the text as caption; a pasted invitation recognised
  // (its code and kind) and sent as a card, true when dealt with, false
  // when it is to go as plain text.
  std::function<QCoro::Task<void>(QString key, TextMessage pasted, QString caption)> sendPasted;
  std::function<std::optional<std::pair<QString, QString>>(const QString& text)> pastedInvite;
  std::function<QCoro::Task<bool>(QString key, QString code, QString kind)> sendPastedInvite;
  // ---- media and stickers: the attach menu at the attach button's
  // rectangle, the media composer's send (its answer: "" when sent, else
  // why not), the delivery of one echoed media message, a sticker's send.
  std::function<QCoro::Task<void>(std::function<QRectF()> anchor)> attachSheet;
  std::function<QCoro::Task<QString>(QList<PickedFile> files, QString caption)> sendAlbum;
  std::function<QCoro::Task<void>(QString key, TextMessage message, QByteArray bytes, QString kind, QString name,
                                  qint64 size, QString type, QString path, QString uploadedURL)>
      dispatchMedia;
  std::function<QCoro::Task<void>(Sticker sticker)> sendSticker;
  // ---- the list search and the desktop keys
  // The list field's text changed (an edit, not the Escape clearing).
  std::function<void(const QString& text)> onChatQuery;
  // The message search of the list query; `more` pages to older hits.
  std::function<QCoro::Task<void>(QString query, bool more)> findMessages;
  std::function<QCoro::Task<void>(MessageHit hit)> openHit;
  // The service's hits in the thread of `key`; and whether a hit's message
  // is in its thread on return, fetched around it when missing.
  std::function<QCoro::Task<QList<MessageHit>>(QString key, QString query)> searchIn;
  std::function<QCoro::Task<bool>(QString key, MessageHit hit)> loadHit;
  // ---- message actions: edits, reactions, pins and moderation. The
  // composer's send hands an edit's text to `commitEdit`.
  std::function<QCoro::Task<void>(QString text)> commitEdit;
  std::function<void(const TextMessage&)> beginEdit;
  std::function<bool()> editLast;
  // ---- forwarding. One message (`album`: its whole album), a copy
  // acknowledged elsewhere filed into its target's thread (the live
  // thread), that thread opened; one chat chosen through the picker.
  std::function<QCoro::Task<void>(TextMessage message, bool album)> forward;
  std::function<Thread*(const Thread& target, const TextMessage& copy)> acceptForward;
  std::function<void(const Thread& target)> revealForwarded;
  std::function<QCoro::Task<std::optional<Thread>>(QString action, QString note, QString subject, QString title,
                                                   std::optional<QList<Thread>> targets)>
      pickForwardTarget;
};

// The in-app banner of a new message.
struct AlertBanner {
  QString body;
  QString faceName;
  QString iconURL;
  QString threadKey;
  QString title;
  bool operator==(const AlertBanner&) const = default;
};

// One group member's read position, for the ticks and the seen-by list.
struct SeenMember {
  QString userID;
  QString name;
  QString face;
  qint64 readSeq = 0;
  bool operator==(const SeenMember&) const = default;
};

// A method family made elsewhere and owned by the hub, which drops it
// after its own removal.
class HomeFamily {
 public:
  virtual ~HomeFamily() = default;
};

// What production takes from the system and tests replace.
struct HomeEnvironment {
  TimerSource* timers = nullptr;  // systemClock() when null
  // Makes the account's gateway; the real one when empty.
  std::function<std::unique_ptr<ImGateway>(const Session&)> gateway;
  // The app lock's enable hook; the application's one lock when null.
  std::function<void()>* lockSlot = nullptr;
  HomeNeighbours neighbours;
  // The routines of families made elsewhere, handed in before creation.
  HomeHandlers handlers;
  // The window the state is shown in; none answers as no window does.
  std::shared_ptr<HomeWindow> window;
  // Whether the application lifecycle is followed from the system.
  bool followSystemLifecycle = true;
  // Makes the families and fills `handlers`, before anything is wired.
  std::vector<std::function<void(HomePageState&)>> families;
  // Stand-ins for the families the hub builds itself.
  FamilyFakes fakes;
};

// The state of one signed-in account's home: owns the account's services,
// the thread map and the caches, listens to every event source of the
// session and ends all of it when it goes. No widgets: the window reads it
// and repaints on `changed()`.
//
// Its method families are classes of their own holding a reference to it
// (keys, cache, and the families of the later subsystems). Families made
// elsewhere come in through `HomeEnvironment::families` (the session's
// own: `home_families::session()`), fill `handlers` and are owned here.
class HomePageState : public QObject {
  Q_OBJECT

 public:
  HomePageState(Session session, QString openKey, bool freshSignIn, HomeEnvironment environment = {},
                QObject* parent = nullptr);
  ~HomePageState() override;

  const Session& session() const { return session_; }
  const QString& openKey() const { return openKey_; }
  bool freshSignIn() const { return freshSignIn_; }
  TimerSource& timers() const { return timers_; }
  // True until the removal begins; continuations check it (through
  // `aliveToken()`) after every wait.
  bool shown() const { return shown_; }
  AliveToken aliveToken() const { return alive_.token(); }
  // Requests of this account end when the state goes.
  ScopeToken scope() const { return scope_.token(); }
  // Distinguishes this state's routines in the process-wide slots.
  quint64 ownerNumber() const { return owner_; }

  // ---- stores; a change repaints
  // Own profile, settings, the saved accounts and this device's record.
  ProfileStore& profile() { return *profile_; }
  const ProfileStore& profile() const { return *profile_; }
  // Standing, the devices known and the account switch.
  StandingStore& standing() { return *standing_; }
  const StandingStore& standing() const { return *standing_; }
  // Friends, requests, blocks, strangers and the names senders go by.
  PeopleStore& people() { return *people_; }
  const PeopleStore& people() const { return *people_; }
  // The groups joined and left, and their rosters.
  GroupsStore& groups() { return *groups_; }
  const GroupsStore& groups() const { return *groups_; }

  // ---- families
  HomeKeys& keys() { return *keys_; }
  HomeCache& cache() { return *cache_; }
  // The families the hub builds, each behind the interface its users call.
  HomeFamilies& families() { return *familyTable_; }
  HomeHandlers handlers;
  void adopt(std::unique_ptr<HomeFamily> family) { families_.push_back(std::move(family)); }

  // What the families ask of the window: the page's port, or one that
  // answers as no window does. A port put in place of another gets back
  // the one it replaces; questions already open keep the port they were
  // asked through.
  HomeWindow& window() const { return *window_; }
  std::shared_ptr<HomeWindow> setWindow(std::shared_ptr<HomeWindow> window);

  // ---- owned services; the first six made at creation, the rest on first use
  SocialApi& social() { return *social_; }
  HomeChannels& channelApi() { return *channelApi_; }
  InviteApi& invites() { return *invites_; }
  ImGateway& gateway() { return *gateway_; }
  HomeMoments& moments() { return *moments_; }
  HomeCalls& calls() { return *calls_; }
  SeenApi& seen();
  ReadTimes& readTimes();
  HomeStickers& stickerShelf();
  VoicePlayback& voice() { return *voice_; }
  bool hasReadTimes() const { return readTimes_ != nullptr; }

  // ---- threads and navigation
  ThreadMap threads;
  std::optional<QString> activeKey;
  HomeNav nav;
  bool wasSplit = false;
  std::optional<TextMessage> replyTo;
  std::optional<TextMessage> editing;
  QSet<QString> selected;
  std::optional<QString> pendingOpen;
  // Shared with the window, whose conversation pane may go a turn after
  // the state it reads.
  std::shared_ptr<HomeComposer> composerShare = std::make_shared<HomeComposer>();
  HomeComposer& composer = *composerShare;
  // Each new `jumpSerial` brings the message `jumpId` into view; each new
  // `searchSerial` opens the in-chat search.
  QString jumpId;
  int jumpSerial = 0;
  int searchSerial = 0;

  // ---- the list search: the field's text, the message hits of the query
  // last searched (newest first) and where that search stands. Each new
  // `focusSerial` puts the cursor into the list field after the frame.
  struct Search {
    QString listQuery;
    QList<MessageHit> hits;
    QString hitsQuery;
    bool hitsLoading = false;
    bool hitsMore = false;
    int focusSerial = 0;
  } search;

  // ---- start-up, link and poll
  struct Startup {
    bool booted = false;
    bool foreground = true;
    bool ending = false;
    qint64 createdAt = 0;
    int standingTicks = 0;
    int reloadTicks = 0;
    int channelTicks = 0;
    int badgeTicks = 0;
    bool reloadPending = false;
    qint64 noticeSyncAt = 0;
    bool loading = true;
    bool linkUpSeen = false;
    bool linkDropped = true;
    bool catchingUp = false;
    bool syncing = false;
    std::optional<qint64> lastNetHint;
  } startup;



  // ---- incoming traffic: staging, the badge, history pulls, read and
  // seen state, presence
  struct Traffic {
    bool reloadWanted = false;
    QSet<QString> pendingWipes;  // conversation IDs to clear on the server
    QHash<QString, QList<TextMessage>> heldHellos;
    QHash<QString, qint64> heldSince;
    QString lastReaction;
    qint64 lastReactionAt = 0;
    QHash<QString, QString> pinEditMarks;
    int pinEditCounter = 0;
    int lastBadge = -1;
    bool badgeQueued = false;
    bool readingOutgoing = false;
    bool neighborBusy = false;
    QHash<QString, qint64> olderFloor;
    QHash<QString, qint64> toldRead;
    bool seenActive = false;
    qint64 seenTouchedAt = 0;
    qint64 lastInputAt = 0;
    bool deskActive = false;  // desktop activity was last told active
    qint64 deskSentAt = 0;
    std::optional<QString> hereTarget;  // the peer last told "here"
    qint64 hereSentAt = 0;
  } traffic;

  // ---- alerts and the groups' read positions
  struct Reads {
    std::optional<AlertBanner> banner;
    QHash<QString, QList<SeenMember>> seenBy;  // by group ID
  } reads;


  // Timers of the families that end with the state: the poll, the notice
  // and cursor timers, the read tells by thread key, typing.
  struct Timers {
    TimerHandle poll;
    TimerHandle noticeTimer;
    TimerHandle cursorTimer;
    std::map<QString, TimerHandle> readTimers;
    TimerHandle typingTimer;
  } pending;

  // ---- repaint

  // Runs `change`, then asks for one `changed()` at the end of this
  // event-loop turn (however many updates came in it) and refreshes the
  // cover rail. Nothing once the state is being removed.
  void update(const std::function<void()>& change = {});
  // Runs `job` after the next frame: after the repaint the window does
  // for the coming `changed()` has been laid out. Dropped when the state goes.
  void afterFrame(std::function<void()> job);

  // A centre toast while shown; the window shows it.
  void toast(const QString& text);
  // A device that joined less than 90 s ago is spared some checks.
  bool justJoined() const;

  // ---- lifecycle and layout
  // The application's state changed; only Qt::ApplicationActive is the
  // foreground, and the same state twice does the work once.
  void lifecycleChanged(Qt::ApplicationState state);
  // The window's pane split may have changed: a chat open in the right
  // pane stays on screen when the window narrows to one pane.
  void layoutChanged(bool split);

 signals:
  // One per event-loop turn with updates.
  void changed();
  void toastRequested(const QString& text);

 private:
  void create();
  void remove();
  // The local part of start-up, until the start-up family stands.
  QCoro::Task<void> bootLocal();
  QCoro::Task<void> registerPushSoon();
  QCoro::Task<void> readListWidth();
  void onClip();
  void onLangTick();
  void tick();
  void enterForeground();
  void leaveForeground();
  void railRefresh();

  Session session_;
  QString openKey_;
  bool freshSignIn_;
  HomeEnvironment env_;
  std::shared_ptr<HomeWindow> window_;
  TimerSource& timers_;
  std::function<void()>* lockSlot_;
  quint64 owner_;
  bool shown_ = true;

  std::unique_ptr<SocialApi> social_;
  std::unique_ptr<HomeChannels> channelApi_;
  std::unique_ptr<InviteApi> invites_;
  // Shared with a call engine whose leave outlives the state.
  std::shared_ptr<ImGateway> gateway_;
  std::unique_ptr<HomeMoments> moments_;
  std::unique_ptr<HomeCalls> calls_;
  std::unique_ptr<SeenApi> seen_;
  std::unique_ptr<ReadTimes> readTimes_;
  std::shared_ptr<HomeStickers> stickerShelf_;
  std::unique_ptr<VoicePlayback> voice_;

  std::unique_ptr<ProfileStore> profile_;
  std::unique_ptr<StandingStore> standing_;
  std::unique_ptr<PeopleStore> people_;
  std::unique_ptr<GroupsStore> groups_;
  std::unique_ptr<HomeKeys> keys_;
  std::unique_ptr<HomeCache> cache_;
  std::unique_ptr<HomeFamilies> familyTable_;
  std::vector<std::unique_ptr<HomeFamily>> families_;

  TimerHandle crashNotes_;
  TimerHandle ticker_;
  QList<QMetaObject::Connection> connections_;
  OncePerTurn repaint_;
  std::vector<std::function<void()>> frameJobs_;
  std::optional<Qt::ApplicationState> lastState_;

  OwnerScope scope_;
  AliveGuard alive_;  // last: dead before the rest goes
};

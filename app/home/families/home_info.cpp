/*
 * Turns a thread, a group member or a channel subscriber into the plan an info page is drawn from,
 * and carries out what the page or the chat menu answers. Opening a page puts its key on the side.
 * The page's plan is then built from that key, and the page's result comes back through afterInfo,
 * which picks the action by thread kind and result type. Plans hold callbacks that can run much
 * later, so these carry an alive token and look things up again by key or ID. The longer
 * coroutines work behind owner_bound::quietly and wrap their awaits in a guard made by whileShown.
 * Pointers into the stores do not survive an await, so values are copied or found again.
 */
#include "home/families/home_info.h"

#include <algorithm>
#include <deque>
#include <vector>
#include <utility>

#include "channels/announce.h"
#include "core/chat_api.h"
#include "home/families/home_clearing.h"
#include "home/families/home_open.h"
#include "home/ports/deleting.h"
#include "home/ports/friend_actions.h"
#include "home/ports/friend_sync.h"
#include "home/ports/friends.h"
#include "home/ports/glue.h"
#include "home/ports/group_invites.h"
#include "home/ports/group_life.h"
#include "home/ports/group_notices.h"
#include "home/ports/history.h"
#include "home/ports/opening.h"
#include "home/ports/pins.h"
#include "home/ports/reloading.h"
#include "home/ports/rosters.h"
#include "home/ports/settings_sections.h"
#include "home/ports/side_pages.h"
#include "home/ports/strangers.h"
#include "home/ports/thread_menu.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/hub_guard.h"
#include "home/session/people_names.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "channels/channel_records.h"
#include "core/alive_guard.h"
#include "core/text_message.h"
#include "home/session/home_families.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

using l10n::L;

namespace {

// openMember gives this user ID the same treatment as an empty one: no page opens.
constexpr const char* kAtAll = "AtAllTag";
// Member lists of the groups in common loaded at once.
constexpr std::size_t kMemberLoads = 4;

// One group's first page of members; none when the service refused.
QCoro::Task<std::optional<QList<GroupMember>>> membersOrNone(SocialApi social, QString groupID) {
  // The parameters are taken by value because the coroutine goes on after its caller has moved
  // ahead. A ChatApiException becomes an empty answer, so one refusing group does not end the
  // whole search in commonBound; other exceptions still pass through.
  try {
    co_return co_await social.members(std::move(groupID));
  } catch (const ChatApiException&) {
    co_return std::nullopt;
  }
}

// A finished task for paths that must return one but have nothing to do, as when history clearing
// is absent.
QCoro::Task<void> done() { co_return; }

// The page's callbacks may run after the account went; they then do nothing.
QCoro::Task<void> ifAlive(AliveToken alive, std::function<QCoro::Task<void>()> run) {
  // The token is tested once, before run starts. run is held by value in this coroutine, so what
  // it captured stays alive until the task it started has ended.
  if (!alive) co_return;
  auto running = run();
  co_await std::move(running);
}

// An empty answer covers the account having gone as well as the friends part having none, so a
// caller cannot tell the two apart. After the await h is not touched again, which is why one test
// of the token is enough.
QCoro::Task<std::optional<bool>> openForIfAlive(AliveToken alive, HomePageState* h, QString userID) {
  if (!alive) co_return std::nullopt;
  auto asking = h->families().friends().strangerOpenFor(std::move(userID));
  const std::optional<bool> open = co_await std::move(asking);
  co_return open;
}

// The result points into the friends list and is good until that list changes. The callers copy
// the person out at once, with no await in between. Null means not a friend.
const Person* friendOf(const HomePageState& hub, const QString& userID) {
  for (const Person& p : hub.people().friends())
    if (p.userID == userID) return &p;
  return nullptr;
}

// Who stands in for someone who is not a friend.
Person placeholder(const QString& userID, const QString& nickname, const QString& face) {
  // The remaining fields keep their defaults, so code reading a Person built here can count on the
  // ID, nickname and face alone.
  Person p;
  p.userID = userID;
  p.nickname = nickname;
  p.faceURL = face;
  return p;
}

// The group as the page shows it before the group list holds it.
GroupRoom defaultRoom(const Thread& thread) {
  // The member count starts at 1 for the user. No owner is filled in, so iRun has to go by
  // staffGroups for such a room.
  GroupRoom room;
  room.groupID = thread.id;
  room.name = thread.title;
  room.memberCount = 1;
  return room;
}

// True for the group's owner and for its staff. It decides the lead flag passed to openStranger
// and lets memberBound past the group's rule on hidden profiles.
bool iRun(const HomePageState& hub, const GroupRoom& room) {
  return room.ownerUserID == hub.session().userID || hub.groups().staffGroups().contains(room.groupID);
}

}  // namespace

// The store comes first, so a kept copy is ignored once the real thread has arrived. The pointer
// leads into the store or into loose_, and must not be held across an await or a change to either.
const Thread* HomeInfo::threadOf(const QString& key) const {
  if (const Thread* known = hub_.threads().find(key)) return known;
  if (loose_ && loose_->key() == key) return &*loose_;
  return nullptr;
}

// A thread the store does not hold is copied into loose_, since the side page gets just the key
// and infoPage must find the thread by it. There is one such slot, so a second unknown thread
// replaces the first.
void HomeInfo::openInfoOf(const Thread& thread) {
  if (!hub_.shown()) return;
  const QString key = thread.key();
  if (!hub_.threads().find(key)) loose_ = thread;
  hub_.families().side().openInfo(key);
}

// edit finds stored threads, so a thread known just through loose_ is left alone, with no toast.
// The flag changes inside update, and the cache is told afterwards so that it sees the new value.
void HomeInfo::setMuted(const QString& key, bool muted) {
  Thread* t = hub_.shown() ? hub_.threads().edit(key) : nullptr;
  if (!t) return;
  hub_.update([&] { t->muted = muted; });
  hub_.cache().remember();
  hub_.toast(muted ? L(QStringLiteral("已开启免打扰")) : L(QStringLiteral("已关闭免打扰")));
}

// The common base for a direct chat, a channel subscriber and a group member; each caller then
// overwrites the fields that differ. The callbacks capture strings by value because person may be
// gone when they run. Here openStranger gets false for lead, and memberPage replaces that callback
// to pass the real value.
InfoPagePlan HomeInfo::peerPlan(const Person& person) const {
  HomePageState* h = &hub_;
  const AliveToken alive = h->aliveToken();
  const QString id = person.userID;
  InfoPagePlan plan;
  plan.kind = InfoKind::peer;
  plan.key = thread_order::key(id, false);
  plan.person = person;
  plan.isFriend = h->keys().isFriend(id);
  const QString face = person.faceURL, title = person.title();
  plan.onChat = [h, alive, id, face, title] {
    if (alive) h->families().strangers().openStranger(id, face, title, false);
  };
  plan.canWrite = [h, alive, id] { return openForIfAlive(alive, h, id); };
  plan.blocked = h->people().blockedPeers().contains(id);
  plan.hiddenChat = plan.blocked;
  plan.myUserID = h->session().userID;
  plan.greeting = l10n::storeL(QStringLiteral("申请添加您为好友"));
  return plan;
}

// The kinds are tested from special to plain: channel, saved, announcement, group, then peer.
// Saved and announcement threads are not groups, so without their earlier tests they would end up
// as a peer page. An unknown key gives no plan.
std::optional<InfoPagePlan> HomeInfo::infoPage(const QString& key) {
  const Thread* t = threadOf(key);
  if (!t) return std::nullopt;
  HomePageState* h = &hub_;
  const AliveToken alive = h->aliveToken();
  InfoPagePlan plan;
  plan.key = key;
  Glue& glue = h->families().glue();
  if (home_open::isChannelThread(*t)) {
    plan.kind = InfoKind::channel;
    plan.sharedTabs = glue.sharedTabs(*t, QString());
    h->channelApi().fillChannelPlan(*t, plan);
    const QString me = h->session().userID;
    // Rows without an ID and the user's own row do nothing. The page takes a string argument, so
    // the subscriber is packed by subscriberArg and unpacked by subscriberOf.
    plan.onOpenSubscriber = [h, alive, me](const ChannelSubscriber& person) {
      if (!alive || person.userID.isEmpty() || person.userID == me) return;
      if (h->window().hasPage(QStringLiteral("channelPerson")))
        h->window().pushPage(QStringLiteral("channelPerson"), HomeInfo::subscriberArg(person));
    };
    return plan;
  }
  // The info part is fetched through the families when the callback runs, and this is not
  // captured. If another class fills that place, the cast gives null and the call does nothing.
  const auto muting = [h, alive, key](bool muted) {
    if (auto* info = alive ? dynamic_cast<HomeInfo*>(&h->families().info()) : nullptr) info->setMuted(key, muted);
  };
  if (h->keys().isSavedThread(*t)) {
    plan.kind = InfoKind::saved;
    const QList<TextMessage> shown = t->shown();
    // Messages with a service kind are left out: with five shown and one of them a service
    // message, the count is 4. The announcement page below counts everything shown.
    plan.count = int(std::count_if(shown.cbegin(), shown.cend(), [](const TextMessage& m) { return m.serviceKind.isEmpty(); }));
    plan.sharedTabs = glue.sharedTabs(*t, QString());
    return plan;
  }
  if (!t->isGroup && announce::isAnnounceID(t->id)) {
    plan.kind = InfoKind::announce;
    plan.count = int(t->shown().size());
    plan.sharedTabs = glue.sharedTabs(*t, QString());
    plan.muted = t->muted;
    plan.onMute = muting;
    return plan;
  }
  if (t->isGroup) {
    const QString id = t->id;
    const GroupRoom* joined = h->groups().room(id);
    plan.kind = InfoKind::group;
    plan.room = joined ? *joined : defaultRoom(*t);
    // Worked out once and captured by value, so a role gained while the page is open reaches
    // onOpenChat when the plan is next built.
    const bool lead = iRun(*h, plan.room);
    plan.onOpenChat = [h, alive, lead](const QString& userID, const QString& title, const QString& face) {
      if (alive) h->families().strangers().openStranger(userID, face, title, lead);
    };
    plan.strangerOpenFor = [h, alive](QString userID) { return openForIfAlive(alive, h, std::move(userID)); };
    plan.onShare = [h, alive](GroupRoom room) {
      return ifAlive(alive, [h, room] { return h->families().groupInvites().shareGroup(room); });
    };
    plan.onChanged = [h, alive](GroupRoom changed) {
      if (auto* info = alive ? dynamic_cast<HomeInfo*>(&h->families().info()) : nullptr) info->mergeChanged(changed);
    };
    plan.adminMuted = h->standing().adminMuted().value(id);
    plan.sharedTabs = glue.sharedTabs(*t, QString());
    // The thread is looked up again because t may no longer be valid by then. The search covers
    // the store alone, so a thread held in loose_ gets empty inputs here, though the plan's own
    // sharedTabs was filled from it.
    plan.tabsFor = [h, alive, key](const QString& senderID) -> SharedTabsInputs {
      const Thread* now = alive ? h->threads().find(key) : nullptr;
      return now ? h->families().glue().sharedTabs(*now, senderID) : SharedTabsInputs{};
    };
    plan.onOpenMyProfile = [h, alive] {
      if (alive) h->families().settings().openMyProfile();
    };
    plan.friends = h->people().friends();
    plan.myUserID = h->session().userID;
    plan.myName = h->profile().myNick();
    plan.onNotice = [h, alive, id](QString text) {
      return ifAlive(alive, [h, id, text] { return h->families().pins().postNotice(id, text); });
    };
    plan.onPostNotice = [h, alive](GroupRoom room) {
      return ifAlive(alive, [h, room] { return h->families().groupNotices().postGroupNotice(room); });
    };
    plan.muted = t->muted;
    plan.onMute = muting;
    // Without a clearing part the callback stays unset, which lets the page tell that the action
    // is missing. The part is asked for again when the callback runs, since it may have gone in
    // the meantime.
    if (h->families().historyClearing()) {
      plan.onClearHistory = [h, alive, key] {
        return ifAlive(alive, [h, key] {
          HistoryClearing* clearing = h->families().historyClearing();
          return clearing ? clearing->eraseHistory(key) : done();
        });
      };
    }
    // The serial rises with each jump, so asking twice for the same message still counts as a
    // change even though jumpId stays equal. Both are set in one update so that they are seen
    // together.
    plan.onJumpTo = [h, alive](const QString& messageID) {
      if (!alive) return;
      h->update([&] {
        h->ui().jumpId = messageID;
        ++h->ui().jumpSerial;
      });
    };
    // The group is read again to invite with its present data; the room from the time of building
    // serves if the list does not hold it.
    plan.onInvite = [h, alive, id, fallback = plan.room](QStringList userIDs) {
      return ifAlive(alive, [h, id, fallback, userIDs] {
        const GroupRoom* now = h->groups().room(id);
        return h->families().groupInvites().inviteFriendsToGroup(now ? *now : fallback, userIDs);
      });
    };
    return plan;
  }
  const Person* known = friendOf(*h, t->id);
  // This replaces the whole plan, including the key set at the top, so anything meant for a peer
  // page must be set after it. The key is then put back as the caller gave it.
  plan = peerPlan(known ? *known : placeholder(t->id, t->title, QString()));
  plan.key = key;
  plan.autoDeleteDays = t->autoDeleteDays;
  plan.onAutoDelete = [h, alive, key](int days) {
    return ifAlive(alive, [h, key, days] { return h->families().groupNotices().commitAutoDelete(key, days); });
  };
  plan.sharedTabs = glue.sharedTabs(*t, QString());
  plan.canCall = glue.canCall(*t);
  // actOnPeer starts a call just when this chat is the open one, and the same test is handed to
  // the page here.
  plan.isOpen = h->ui().isOpen(key);
  return plan;
}

// For example ID "u7", no face and nickname "Ann" give "u7", an empty line and "Ann". The empty
// face keeps its place, so the parts stay in step.
QString HomeInfo::subscriberArg(const ChannelSubscriber& person) {
  // The nickname last: it is the one part that may hold line breaks.
  return person.userID + QChar(u'\n') + person.face + QChar(u'\n') + person.nickname;
}

// Everything from the third part on is joined again: four parts "u7", "f", "A", "B" give the
// nickname "A", line break, "B". With fewer than three parts the person stays empty, and
// subscriberPage answers that with no plan.
ChannelSubscriber HomeInfo::subscriberOf(const QString& arg) {
  ChannelSubscriber person;
  const QStringList parts = arg.split(QChar(u'\n'));
  if (parts.size() < 3) return person;
  person.userID = parts[0];
  person.face = parts[1];
  person.nickname = parts.mid(2).join(QChar(u'\n'));
  return person;
}

// A friend's own record wins over what the channel row says. Blocking is reset after peerPlan, so
// this page shows the chat entry even for someone on the block list. The user's own row and an
// empty ID have no page.
std::optional<InfoPagePlan> HomeInfo::subscriberPage(const ChannelSubscriber& row) const {
  const HomePageState* h = &hub_;
  if (row.userID.isEmpty() || row.userID == h->session().userID) return std::nullopt;
  const Person* known = friendOf(*h, row.userID);
  InfoPagePlan plan = peerPlan(known ? *known : placeholder(row.userID, row.nickname, row.face));
  plan.isFriend = known != nullptr;
  plan.blocked = false;
  plan.hiddenChat = false;
  return plan;
}

// The group must be in the list, but its member list may still be unloaded; the page then goes
// without the face, unless the person is a friend. Nothing here awaits, so the pointers into the
// stores hold until the end.
std::optional<InfoPagePlan> HomeInfo::memberPage(const QString& groupID, const QString& userID) {
  HomePageState* h = &hub_;
  const GroupRoom* room = h->groups().room(groupID);
  if (!room || userID.isEmpty()) return std::nullopt;
  const GroupMember* member = nullptr;
  const auto cached = h->groups().members().constFind(groupID);
  if (cached != h->groups().members().cend()) {
    for (const GroupMember& m : *cached)
      if (m.userID == userID) member = &m;
  }
  const Person* known = friendOf(*h, userID);
  const Person person =
      known ? *known : placeholder(userID, people_names::nameOf(*h, userID), member ? member->faceURL : QString());
  const Thread* group = h->threads().find(thread_order::key(groupID, true));
  // Stands in when the group has no thread in the store, so that sharedTabs still gets the right
  // ID and title.
  const Thread fresh(groupID, true, room->title());
  InfoPagePlan plan = peerPlan(person);
  const bool lead = iRun(*h, *room);
  const AliveToken alive = h->aliveToken();
  const QString face = person.faceURL, title = person.title();
  // Takes the place of the callback from peerPlan, because the chat opened from a group must know
  // whether the user runs that group.
  plan.onChat = [h, alive, userID, face, title, lead] {
    if (alive) h->families().strangers().openStranger(userID, face, title, lead);
  };
  plan.greeting = L(QStringLiteral("来自群 %s"), room->title());
  plan.sharedTabs = h->families().glue().sharedTabs(group ? *group : fresh, userID);
  return plan;
}

// The page's copy of the room may be older than the list, so just the notice fields and the public
// flag are taken from it; the rest stays as the list has it. The work is done on a copied list,
// put back in a single update.
void HomeInfo::mergeChanged(const GroupRoom& changed) {
  if (!hub_.shown()) return;
  QList<GroupRoom> rooms = hub_.groups().rooms();
  for (GroupRoom& room : rooms) {
    if (room.groupID != changed.groupID) continue;
    room = room.copyWith({.notification = changed.notification,
                          .notificationAt = changed.notificationAt,
                          .notificationBy = changed.notificationBy,
                          .noticeImages = changed.noticeImages,
                          .isPublic = changed.isPublic});
  }
  hub_.update([&] { hub_.groups().setRooms(rooms); });
}

QCoro::Task<void> HomeInfo::afterInfo(QString key, std::any result) {
  return owner_bound::quietly(afterBound(std::move(key), std::move(result)));
}

// Runs once the info page has closed. What result holds depends on the thread: channels read it
// themselves, groups give a bool and the other kinds a word, while "search" is understood for
// groups too.
QCoro::Task<void> HomeInfo::afterBound(QString key, std::any result) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const Thread* shownThread = h->shown() ? threadOf(key) : nullptr;
  if (!shownThread) co_return;
  // A copy, because the pointer may lead into loose_, which the next line clears, and because the
  // awaits below can change the store.
  const Thread thread = *shownThread;
  if (loose_ && loose_->key() == key) loose_.reset();
  // A share or forward from the page opened another chat; that is all.
  if (h->ui().revealed) {
    // Cleared at once, or the result of the next info page would be dropped too.
    h->ui().revealed = false;
    co_return;
  }
  if (home_open::isChannelThread(thread)) {
    co_await live(h->channelApi().afterChannelInfo(key, std::move(result)));
    co_return;
  }
  // The pointer form of any_cast gives null for another type where the reference form would throw.
  // An empty or foreign result thus becomes an empty word, which for a peer still ends in a
  // reload.
  const QString* text = std::any_cast<QString>(&result);
  const QString word = text ? *text : QString();
  if (word == u"search") {
    h->update([&] { ++h->ui().searchSerial; });
    co_return;
  }
  if (thread.isGroup) {
    const bool* flag = std::any_cast<bool>(&result);
    const bool left = flag && *flag;
    // True means the user left the group. The local leave comes before the reload, and history is
    // pulled only for a group the user is still in.
    if (left) co_await live(h->families().groupLife().leaveGroupLocal(thread.id));
    co_await live(h->families().reloading().reload(false, true));
    if (!left) co_await live(h->families().history().pullHistory(false));
    co_return;
  }
  co_await live(actOnPeer(key, thread.id, word, false));
}

// Shared by the direct chat's page and the member page; member is true for the latter. Of the
// words, "chat" opens the peer in place of a reload, a call returns early, and the others, even an
// empty one, end in a reload.
QCoro::Task<void> HomeInfo::actOnPeer(QString key, QString peer, QString word, bool member) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  if (word == u"call:voice" || word == u"call:video") {
    // A call rings from the open chat only.
    if (h->ui().isOpen(key)) co_await live(h->families().glue().startCall(word.mid(5)));
    co_return;
  }
  if (word == u"wipe") {
    // A group member may have no direct chat with the user, and then there is nothing to wipe but
    // the peer is still sealed. If the service refuses the wipe, the method stops before sealing
    // and reloading, so the chat stays as it was.
    if (!member || h->threads().find(key)) {
      try {
        co_await live(h->families().threadMenu().wipeDirectChat(key));
      } catch (const ChatApiException& e) {
        h->toast(e.message);
        co_return;
      }
    }
    h->update([&] { h->families().friendSync().sealPeer(peer); });
  } else if (word == u"block") {
    h->update([&] { h->families().strangers().leaveBlockedChat(peer); });
  }
  if (word == u"chat") {
    h->families().opening().openHiddenPeer(peer);
  } else {
    co_await live(h->families().reloading().reload(false, true));
  }
}

// The order of the appends is the order on screen, and the first string of each entry is the word
// act compares. A new entry therefore needs a branch there too.
QList<HomeMenuEntry> HomeInfo::chatMenuEntries(const Thread& thread) const {
  HomePageState& hub = hub_;
  const QString& id = thread.id;
  const bool group = thread.isGroup;
  const bool announce = !group && announce::isAnnounceID(id);
  const bool saved = hub.keys().isSavedThread(thread);
  QList<HomeMenuEntry> out{{QStringLiteral("search"), L(QStringLiteral("搜索")), QStringLiteral("search")}};
  // An entry leads only to a page the window makes.
  const bool pages = hub.window().hasPage(announce ? QStringLiteral("info.announce") : QStringLiteral("info"));
  if (announce || saved) {
    if (pages) out.append({QStringLiteral("info"), L(QStringLiteral("查看资料")), QStringLiteral("info")});
    if (announce) {
      out.append({QStringLiteral("mute"), L(thread.muted ? QStringLiteral("打开通知") : QStringLiteral("免打扰")),
                  thread.muted ? QStringLiteral("notifications") : QStringLiteral("notificationsOff")});
    } else {
      out.append({QStringLiteral("clear"), L(QStringLiteral("删除聊天记录")), QStringLiteral("delete"), true, true});
    }
    return out;
  }
  // Groups do not count as gone. For a peer who is gone, the info and block entries are left out
  // while clearing stays on offer.
  const bool gone = !group && hub.keys().isGone(id);
  if (group && pages) {
    out.append({QStringLiteral("info"), L(QStringLiteral("查看群资料")), QStringLiteral("info")});
  } else if (!group && !gone && pages) {
    out.append({QStringLiteral("info"), L(QStringLiteral("查看资料")), QStringLiteral("info")});
  }
  if (hub.families().glue().canCall(thread)) {
    out.append({QStringLiteral("voice"), L(QStringLiteral("语音通话")), QStringLiteral("phone")});
    out.append({QStringLiteral("video"), L(QStringLiteral("视频通话")), QStringLiteral("video")});
  }
  const bool blocked = !group && hub.people().blockedPeers().contains(id);
  if (blocked) out.append({QStringLiteral("unblock"), L(QStringLiteral("解除黑名单")), QStringLiteral("block")});
  // Blocking is offered when neither side has blocked the other. If the peer has blocked the user,
  // neither block nor unblock appears unless the user has blocked them as well.
  if (!group && !blocked && !hub.people().blockedBy().contains(id) && !gone) {
    out.append({QStringLiteral("block"), L(QStringLiteral("拉入黑名单")), QStringLiteral("block")});
  }
  // Marks where the removing entries begin, so the divider lands on whichever comes first. With
  // search, info, voice, video and block above, below is 5 and the divider goes on entry 5,
  // "clear". If none follows, the sizes are equal and no divider is set.
  const qsizetype below = out.size();
  if (!group) {
    out.append({QStringLiteral("clear"), L(QStringLiteral("删除聊天记录")), QStringLiteral("delete"), true});
  } else if (hub.families().deleting().canClearGroup(thread)) {
    out.append({QStringLiteral("clear"), L(QStringLiteral("全部清理")), QStringLiteral("delete"), true});
  }
  if (!group && hub.keys().isFriend(id)) {
    out.append({QStringLiteral("unfriend"), L(QStringLiteral("删除好友")), QStringLiteral("personRemove"), true});
  }
  if (out.size() > below) out[below].dividerBefore = true;
  return out;
}

QCoro::Task<void> HomeInfo::chatMenu(QRect global) { return owner_bound::quietly(chatMenuBound(global)); }

QCoro::Task<void> HomeInfo::chatMenuBound(QRect global) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const Thread* open = h->shown() ? h->keys().active() : nullptr;
  if (!open) co_return;
  // The key is copied before the menu opens, since open may point to nothing once the await
  // returns. The entries are built from it before the wait begins.
  const QString key = open->key();
  if (home_open::isChannelThread(*open)) {
    co_await live(h->channelApi().channelHeaderMenu(key, global));
    co_return;
  }
  const QString word = co_await live(h->window().menu(chatMenuEntries(*open), global));
  // The menu has closed by now; the thread may have gone meanwhile.
  if (!word.isEmpty() && h->threads().find(key)) act(key, word);
}

// The thread must be in the store, because the mute branch uses it without a test; chatMenuBound
// checks this just before the call. Tasks started here are not awaited, so act returns while a
// call or the history choices are still going on.
void HomeInfo::act(const QString& key, const QString& word) {
  HomePageState* h = &hub_;
  HomeFamilies& f = h->families();
  if (word == u"search") {
    h->update([&] { ++h->ui().searchSerial; });
  } else if (word == u"info") {
    f.side().openInfo(key);
  } else if (word == u"mute") {
    const Thread* t = h->threads().find(key);
    setMuted(key, !t->muted);
  } else if (word == u"voice" || word == u"video") {
    f.glue().startCall(word);
  } else if (word == u"unblock") {
    f.friendActions().unblockFromChat(key);
  } else if (word == u"block") {
    f.friendActions().blockFromChat(key);
  } else if (word == u"clear") {
    historyChoices(key);
  } else if (word == u"unfriend") {
    f.friendActions().deleteFriendFromChat(key);
  }
}

// dynamic_cast of a null pointer gives null, so one test covers both a missing clearing part and
// one of another class.
QCoro::Task<void> HomeInfo::historyChoices(QString key) {
  HistoryClearing* clearing = hub_.families().historyClearing();
  auto* real = dynamic_cast<HomeClearing*>(clearing);
  if (!real) return done();
  return real->historyChoices(std::move(key));
}

QCoro::Task<void> HomeInfo::openMember(QString groupID, QString userID) {
  return owner_bound::quietly(memberBound(std::move(groupID), std::move(userID)));
}

// The checks go from cheap to costly: own profile, unusable IDs and closed accounts are settled
// before the role is loaded. The page is pushed only after the group's rule on profiles has been
// met.
QCoro::Task<void> HomeInfo::memberBound(QString groupID, QString userID) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  if (!h->shown()) co_return;
  if (userID == h->session().userID) {
    co_await live(h->families().settings().openMyProfile());
    co_return;
  }
  if (userID.isEmpty() || userID == QLatin1String(kAtAll)) co_return;
  if (h->keys().isGone(userID)) {
    h->toast(L(QStringLiteral("该账号已注销")));
    co_return;
  }
  if (!h->groups().room(groupID)) co_return;
  co_await live(h->families().rosters().loadPinRole(groupID, false));
  // The room is found again because the list may have been replaced during the await, leaving an
  // earlier pointer invalid. The group may also have gone, which ends the method.
  const GroupRoom* room = h->groups().room(groupID);
  if (!room) co_return;
  // Stays false when the member list is not cached or lacks this person, so showsIdOf then judges
  // them as an ordinary member.
  bool memberStaff = false;
  const auto cached = h->groups().members().constFind(groupID);
  if (cached != h->groups().members().cend()) {
    for (const GroupMember& m : *cached)
      if (m.userID == userID) memberStaff = m.isStaff();
  }
  // One of three grounds is enough: the group shows this person's ID, the user runs the group, or
  // the two are friends. A friend's page thus opens even in a group that hides its members.
  const bool mayOpen = room->showsIdOf(userID, memberStaff) || iRun(*h, *room) || h->keys().isFriend(userID);
  if (!mayOpen) {
    h->toast(L(QStringLiteral("群主已设置禁止访问非好友成员资料")));
    co_return;
  }
  if (!h->window().hasPage(QStringLiteral("member"))) co_return;
  const std::optional<std::any> result =
      co_await live(h->window().pushPage(QStringLiteral("member"), thread_info::memberArg(groupID, userID)));
  // No result means nothing was chosen, so there is no reload either. A result that is not a
  // string goes on as an empty word and does reload.
  if (!result) co_return;
  const QString* text = std::any_cast<QString>(&*result);
  co_await live(actOnPeer(thread_order::key(userID, false), userID, text ? *text : QString(), true));
}

QCoro::Task<QList<GroupRoom>> HomeInfo::commonGroups(QString userID) {
  return owner_bound::quietly(commonBound(std::move(userID)));
}

QCoro::Task<QList<GroupRoom>> HomeInfo::commonBound(QString userID) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  // A copy, since indexes into it are kept across awaits while the store's own list may change.
  const QList<GroupRoom> rooms = h->groups().rooms();
  const qsizetype n = rooms.size();
  // One slot per group, in list order. An empty slot means the members are unknown, which differs
  // from a loaded list with nobody in it.
  std::vector<std::optional<QList<GroupMember>>> lists(static_cast<std::size_t>(n));
  // Lists not cached load a few at a time; the answer keeps the list's order.
  std::deque<std::pair<qsizetype, QCoro::Task<std::optional<QList<GroupMember>>>>> running;
  qsizetype next = 0;
  // Cached groups fill their slot without using up a load. With six uncached groups, 0 to 3 start
  // at once and 4 starts when 0 has been taken in. The cache is read as each group's turn comes,
  // so a list stored by other code meanwhile saves a request.
  const auto startMore = [&] {
    for (; next < n && running.size() < kMemberLoads; ++next) {
      const auto cached = h->groups().members().constFind(rooms[next].groupID);
      if (cached != h->groups().members().cend()) {
        lists[static_cast<std::size_t>(next)] = *cached;
      } else {
        running.emplace_back(next, membersOrNone(h->social(), rooms[next].groupID));
      }
    }
  };
  startMore();
  while (!running.empty()) {
    // The task is moved out before the pop, which would otherwise destroy it. Waiting is on the
    // oldest load, so one that finishes early keeps its place in the queue until its turn.
    auto [at, loading] = std::move(running.front());
    running.pop_front();
    const std::optional<QList<GroupMember>> loaded = co_await live(std::move(loading));
    // A group that failed stays uncached and is left out this time.
    if (loaded) {
      // Stored for everyone, so the next search finds this group in the cache.
      h->groups().setMembers(rooms[at].groupID, *loaded);
      lists[static_cast<std::size_t>(at)] = loaded;
    }
    startMore();
  }
  QList<GroupRoom> out;
  // Going by index gives the order of the group list, whatever order the loads finished in.
  for (qsizetype i = 0; i < n; ++i) {
    const auto& members = lists[static_cast<std::size_t>(i)];
    if (members && std::any_of(members->cbegin(), members->cend(), [&](const GroupMember& m) { return m.userID == userID; }))
      out.append(rooms[i]);
  }
  co_return out;
}

/*
 * Builds the menu of a chat and carries out the chosen word. threadMenu asks for the word and
 * threadAction is given it; both lead to localAction for pin and hide, and to separate deletion
 * paths for channels, groups and direct chats. Group and direct deletions ask first, then call the
 * server, then change the local state, with deleting_ holding each key meanwhile so that one runs
 * per thread. Threads are found by key again after a wait, because an earlier pointer may no
 * longer hold.
 */
#include "home/families/home_thread_menu.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "home/ports/friend_sync.h"
#include "home/ports/group_life.h"
#include "home/ports/reloading.h"
#include "home/ports/standing_rules.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

using l10n::L;

// The chats that are built in: the saved one and the announcements. They can be muted and hidden,
// but not pinned or deleted.
bool HomeThreadMenu::special(const Thread& thread) const {
  return (!thread.isGroup && hub_.keys().isSavedThread(thread)) || (!thread.isGroup && announce::isAnnounceID(thread.id));
}

bool HomeThreadMenu::isChannel(const Thread& thread) const {
  return !thread.isGroup && channel_api::isChannelID(thread.id);
}

QList<HomeMenuEntry> HomeThreadMenu::menuEntries(const Thread& t) const {
  QList<HomeMenuEntry> out;
  const bool builtIn = special(t);
  if (!builtIn)
    out.append({QStringLiteral("pin"), L(t.pinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶")),
                QStringLiteral("pin")});
  out.append({QStringLiteral("mute"), L(t.muted ? QStringLiteral("打开通知") : QStringLiteral("免打扰")),
              QStringLiteral("notificationsOff")});
  out.append({QStringLiteral("hide"), L(QStringLiteral("从列表移除")), QStringLiteral("visibilityOff")});
  if (builtIn) return out;
  HomeMenuEntry del{QStringLiteral("delete"), L(QStringLiteral("删除")), QStringLiteral("delete"), true, true};
  if (isChannel(t)) {
    // The owner is offered deletion of the channel and any other role unsubscribing, with a logout
    // icon. Without a role the plain delete entry stays.
    if (const std::optional<QString> role = hub_.channelApi().channelRole(t)) {
      const bool owner = *role == u"owner";
      del.label = L(owner ? QStringLiteral("删除频道") : QStringLiteral("退订频道"));
      if (!owner) del.icon = QStringLiteral("logout");
    }
  }
  out.append(del);
  return out;
}

QCoro::Task<void> HomeThreadMenu::threadMenu(QString key, QRect global) {
  return owner_bound::quietly(threadMenuBound(std::move(key), global));
}

QCoro::Task<void> HomeThreadMenu::threadMenuBound(QString key, QRect global) {
  HomePageState& h = hub_;
  const Thread* t = h.threads().find(key);
  if (!t) co_return;
  const QList<HomeMenuEntry> entries = menuEntries(*t);
  const OwnerBound live = hub_guard::whileShown(h);
  const QString word = co_await live(h.window().menu(entries, global));
  // An empty word means the menu closed without a choice.
  if (word.isEmpty()) co_return;
  // The thread may have gone while the menu was open, so the old pointer is not reused.
  t = h.threads().find(key);
  if (!t) co_return;
  if (word == u"delete") {
    co_await deleteThread(key);
    co_return;
  }
  // A thread with a channel role is muted through the channel API; for the others localAction
  // flips the local flag.
  if (word == u"mute" && h.channelApi().channelRole(*t)) {
    co_await h.channelApi().toggleChannelMute(key);
    co_return;
  }
  localAction(key, word);
}

QCoro::Task<void> HomeThreadMenu::threadAction(QString key, QString word) {
  HomePageState& h = hub_;
  const Thread* t = h.threads().find(key);
  if (!t) co_return;
  // Accepts the same words that menuEntries offers for a built-in chat and ignores the rest.
  if (special(*t)) {
    if (word == u"mute" || word == u"hide") localAction(key, word);
    co_return;
  }
  if (isChannel(*t)) {
    if (word == u"delete") {
      co_await deleteThread(key);
      co_return;
    }
    if (word == u"mute") {
      co_await h.channelApi().toggleChannelMute(key);
      co_return;
    }
    localAction(key, word);
    co_return;
  }
  if (word == u"delete") {
    if (t->isGroup) {
      co_await deleteThread(key);
    } else {
      // For a friend the word means ending the friendship, so the choice between chat and friend
      // is skipped. A non-friend still gets that dialog, with the chat as its only entry.
      const bool isFriend = h.keys().isFriend(t->id);
      co_await deleteDirectThread(key, isFriend);
    }
    co_return;
  }
  localAction(key, word);
}

// Returns false, changing nothing, for a missing thread, an unknown word or a pin over the limit.
bool HomeThreadMenu::localAction(const QString& key, const QString& word) {
  HomePageState& h = hub_;
  Thread* t = h.threads().edit(key);
  if (!t || (word != u"pin" && word != u"mute" && word != u"hide")) return false;
  // The limit is checked only when pinning, so unpinning works even at the limit. Hidden threads
  // do not count: 9 visible pins and 3 hidden ones make 9.
  if (word == u"pin" && !t->pinned) {
    int pinned = 0;
    for (const auto& entry : h.threads())
      if (entry.thread->pinned && !entry.thread->hidden) ++pinned;
    if (pinned >= kPinLimit) {
      h.toast(L(QStringLiteral("最多只能置顶10条")));
      return false;
    }
  }
  h.update([&] {
    if (word == u"pin") {
      t->pinned = !t->pinned;
    } else if (word == u"mute") {
      t->muted = !t->muted;
    } else {
      t->hidden = true;
      // The time of hiding is kept along with the flag, and the chat is closed if it is the open
      // one.
      t->dismissedAt = h.timers().nowMs();
      h.ui().closeChatIf(key);
    }
  });
  h.cache().remember();
  // Read after the flip, so the toast tells the new state.
  if (word == u"mute") h.toast(t->muted ? L(QStringLiteral("已开启免打扰")) : L(QStringLiteral("已关闭免打扰")));
  return true;
}

// Passes false for friendOnly, so a friend's chat deleted from the menu offers both choices: the
// chat alone or the friend as well.
QCoro::Task<void> HomeThreadMenu::deleteThread(QString key) {
  HomePageState& h = hub_;
  const Thread* t = h.threads().find(key);
  if (!t) co_return;
  if (isChannel(*t)) {
    co_await h.channelApi().leaveChannelThread(key);
    co_return;
  }
  if (t->isGroup)
    co_await deleteGroupThread(key);
  else
    co_await deleteDirectThread(key, false);
}

QCoro::Task<void> HomeThreadMenu::reload() {
  co_await hub_.families().reloading().reload(false, false);
}

QCoro::Task<void> HomeThreadMenu::deleteGroupThread(QString key) {
  HomePageState& h = hub_;
  const Thread* t = h.threads().find(key);
  // A second deletion of a thread whose first still waits is dropped.
  if (!t || deleting_.contains(key)) co_return;
  // The ID is copied before the first wait, after which `t` must not be used.
  const QString groupID = t->id;
  const QString me = h.session().userID;
  // A group absent from the loaded rooms counts as not mine, so it is left rather than dismissed.
  const bool owner = std::any_of(h.groups().rooms().cbegin(), h.groups().rooms().cend(),
                                 [&](const GroupRoom& g) { return g.groupID == groupID && g.ownerUserID == me; });
  const OwnerBound live = hub_guard::whileShown(h);
  const OwnerBound held = hub_guard::whileAlive(h);
  // Entered before the dialog opens, so a second request is dropped even while the first is still
  // being confirmed.
  deleting_.insert(key);
  const QString title = L(owner ? QStringLiteral("解散群组") : QStringLiteral("退出群组"));
  const QString body =
      L(owner ? QStringLiteral("解散后所有成员都会离开这个群。") : QStringLiteral("退出后需要被重新邀请才能回来。"));
  const QString action = L(owner ? QStringLiteral("解散") : QStringLiteral("退出"));
  // Bound to the hub's life and not to the page being shown, so a page hidden meanwhile still
  // reaches the cleanup below, where it counts as a no.
  const bool yes = co_await held(h.window().confirmTwice(title, body, action));
  if (!yes || !h.shown()) {
    deleting_.remove(key);
    co_return;
  }
  try {
    if (owner)
      co_await h.social().dismissGroup(groupID);
    else
      co_await live(h.social().quitGroup(groupID));
    // Runs only after the server call has succeeded; a ChatApiException from that call skips it
    // and the group stays in the local state.
    co_await held(h.families().groupLife().leaveGroupLocal(groupID));
    co_await reload();
  } catch (const ChatApiException& e) {
    if (held) h.toast(e.message);
  }
  if (held) deleting_.remove(key);
}

QCoro::Task<void> HomeThreadMenu::deleteDirectThread(QString key, bool friendOnly) {
  HomePageState& h = hub_;
  const Thread* t = h.threads().find(key);
  if (!t || t->isGroup || deleting_.contains(key)) co_return;
  const QString peer = t->id;
  const QString title = t->title;
  const bool isFriend = h.keys().isFriend(peer);
  const OwnerBound live = hub_guard::whileShown(h);
  const OwnerBound held = hub_guard::whileAlive(h);
  deleting_.insert(key);
  QString choice;
  // friendOnly counts only while the peer really is a friend; otherwise the dialog is shown.
  if (friendOnly && isFriend) {
    choice = QStringLiteral("friend");
  } else {
    QList<HomeMenuEntry> choices{{QStringLiteral("chat"), L(QStringLiteral("删除对话")), {}, true}};
    if (isFriend) choices.append({QStringLiteral("friend"), L(QStringLiteral("删除好友")), {}, true});
    const QString body = QStringLiteral("「") + title + QStringLiteral("」");
    choice = co_await held(h.window().choose(L(QStringLiteral("删除")), body, choices));
  }
  if (choice.isEmpty() || !h.shown()) {
    deleting_.remove(key);
    co_return;
  }
  const bool dropFriend = choice == u"friend";
  // Asked on both paths, even when the choice dialog was skipped, because either one erases the
  // messages.
  const bool yes =
      co_await held(h.window().confirm(L(QStringLiteral("再次确认")), L(QStringLiteral("本操作会同时清除聊天记录")),
                                       L(dropFriend ? QStringLiteral("删除好友") : QStringLiteral("删除对话"))));
  if (!yes || !h.shown()) {
    deleting_.remove(key);
    co_return;
  }
  try {
    // The chat is wiped before the friendship ends, as the wipe sends the peer a message. If a
    // later step fails, the history is already gone while the friend may remain.
    co_await held(wipeDirectChat(key));
    if (dropFriend) {
      co_await held(h.social().noteFriendRemoved(peer));
      co_await live(h.social().deleteFriend(peer));
      // The peer is sealed once the server has dropped the friend and before the reload brings in
      // fresh lists.
      h.update([&] { h.families().friendSync().sealPeer(peer); });
      co_await held(reload());
    }
    if (h.shown())
      h.toast(dropFriend ? L(QStringLiteral("已删除好友，聊天记录已清除")) : L(QStringLiteral("已删除对话，聊天记录已清除")));
  } catch (const ChatApiException& e) {
    if (held) h.toast(e.message);
  } catch (const GatewayException& e) {
    if (held) h.toast(h.families().standingRules().blockedText(e.message));
  }
  if (held) deleting_.remove(key);
}

QCoro::Task<void> HomeThreadMenu::wipeDirectChat(QString key) {
  HomePageState& h = hub_;
  const Thread* t = h.threads().find(key);
  if (!t) co_return;
  const QString peer = t->id;
  const QString conversation = h.keys().conversationOf(*t);
  const OwnerBound held = hub_guard::whileAlive(h);
  // The local clock serves only until the notice is sent; a positive sendTime of that message then
  // replaces it.
  qint64 wipedAt = h.timers().nowMs();
  // A refused notice does not stop the wipe: the gateway's error is caught here and the clearing
  // below still runs.
  try {
    ImGateway::TextOptions options;
    options.recvUserID = peer;
    options.serviceKind = QStringLiteral("wipe");
    const TextMessage sent = co_await held(h.gateway().sendText(l10n::storeL(QStringLiteral("清空了聊天记录")), options));
    if (sent.sendTime > 0) wipedAt = sent.sendTime;
  } catch (const GatewayException& e) {
    if (!held) co_return;
    const QString text = h.families().standingRules().blockedText(e.message);
    // A peer who blocked me cannot be told; the wipe goes on quietly.
    if (text != L(QStringLiteral("你已经被对方拉黑"))) h.toast(text);
  }
  // Cleared through the API before the local copy, so an exception here leaves the local messages
  // in place.
  co_await held(h.social().clearConversation(conversation));
  Thread* now = h.threads().edit(key);
  if (!now) co_return;
  h.update([&] {
    now->messages.clear();
    now->pins.clear();
    now->mentions.clear();
    now->unread = 0;
    // The wipe time never moves back: with wipeAt at 1500 and a wipe at 1200 it stays 1500, and
    // with a wipe at 1800 it becomes 1800.
    now->wipeAt = std::max(now->wipeAt, wipedAt);
    // An empty chat has nothing left to show; it comes back with new traffic.
    now->hidden = true;
    h.ui().closeChatIf(key);
  });
  h.cache().remember();
}

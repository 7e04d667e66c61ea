/*
 * Carries out the friend actions that wait for the user or the service: the blacklist page,
 * scanning, deleting, blocking and unblocking. Each public method wraps a private coroutine, whose
 * guard ties it to the home state being shown. The chat actions first turn the thread key into a
 * peer, then ask where a confirmation is needed, call the service, and change the local people
 * lists after its answer. Keep that order, or a refused call leaves this side showing something
 * the service does not hold.
 */
#include "home/families/home_friend_actions.h"

#include <utility>

#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "home/ports/friend_sync.h"
#include "home/ports/group_invites.h"
#include "home/ports/opening.h"
#include "home/ports/reloading.h"
#include "home/ports/settings_sections.h"
#include "home/ports/side_pages.h"
#include "home/ports/standing_rules.h"
#include "home/ports/strangers.h"
#include "home/ports/thread_menu.h"
#include "home/session/home_cache.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "threads/thread.h"
#include "core/im_records.h"
#include "home/session/home_window.h"
#include "home/session/threads_store.h"

using l10n::L;

// Empty when the state is not shown, the thread is unknown or the thread is a group. Callers treat
// all three alike and stop.
QString HomeFriendActions::peerOf(const QString& key) const {
  const Thread* t = hub_.shown() ? hub_.threads().find(key) : nullptr;
  return t && !t->isGroup ? t->id : QString();
}

QCoro::Task<void> HomeFriendActions::openBlacklist() { return owner_bound::quietly(blacklistBound()); }

QCoro::Task<void> HomeFriendActions::blacklistBound() {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  if (!h->shown()) co_return;
  // With two panes the section is simply shown and gives nothing back, so the reload and the jump
  // to a chat below belong to the pushed page alone.
  if (h->window().twoPanes()) {
    h->families().settings().showSettings(QStringLiteral("blacklist"));
    co_return;
  }
  const std::optional<QString> result = co_await live(h->window().pushSettings(QStringLiteral("blacklist")));
  // No result means no reload either. A result of `chat:42` opens peer `42`, with the five
  // characters of the prefix cut off.
  if (!result) co_return;
  co_await live(h->families().reloading().reload(false, true));
  // The reload settles who is blocked before the hidden chat shows.
  if (result->startsWith(u"chat:")) h->families().opening().openHiddenPeer(result->mid(5));
}

QCoro::Task<void> HomeFriendActions::scanFriend(Scanner scanner) {
  return owner_bound::quietly(scanBound(std::move(scanner)));
}

QCoro::Task<void> HomeFriendActions::scanBound(Scanner scanner) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  if (!h->shown() || !scanner) co_return;
  // A copy: the page's resolver may outlive this account's state.
  SocialApi social = h->social();
  ResolveCard resolve = [social](QString code) mutable { return social.cardOwner(std::move(code)); };
  const std::optional<QString> text = co_await live(scanner(std::move(resolve)));
  if (!text || text->isEmpty()) co_return;
  // The text is offered as a group invite first, and addFriend gets only what was not taken as
  // one.
  const bool taken = co_await live(h->families().groupInvites().openInviteScan(*text));
  if (!taken) h->families().side().addFriend(*text);
}

QCoro::Task<void> HomeFriendActions::deleteFriendFromChat(QString key) {
  return owner_bound::quietly(deleteBound(std::move(key)));
}

QCoro::Task<void> HomeFriendActions::deleteBound(QString key) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const QString peer = peerOf(key);
  if (peer.isEmpty()) co_return;
  // Two questions with different warnings: the first is about the peer's friend list, the second
  // about the chat history. A no to either ends the action before anything has changed.
  const bool sure = co_await live(h->window().confirm(
      L(QStringLiteral("删除好友")), L(QStringLiteral("删除后，对方的好友列表里也不会再有你。")), L(QStringLiteral("删除"))));
  if (!sure) co_return;
  const bool again = co_await live(h->window().confirm(
      L(QStringLiteral("再次确认")), L(QStringLiteral("本操作会同时清除聊天记录")), L(QStringLiteral("删除好友"))));
  if (!again) co_return;
  // Each step that succeeded stays done when a later one fails.
  try {
    // First the mark the peer's client reads as the end of the friendship.
    co_await live(h->social().noteFriendRemoved(peer));
    // The chat goes before the friendship: if the wipe throws, deleteFriend and the sealing are
    // not reached.
    co_await live(h->families().threadMenu().wipeDirectChat(key));
    co_await live(h->social().deleteFriend(peer));
    // The peer is sealed once the service has deleted the friend, and before the reload runs.
    h->update([&] { h->families().friendSync().sealPeer(peer); });
    co_await live(h->families().reloading().reload(false, true));
    h->toast(L(QStringLiteral("已删除好友，聊天记录已清除")));
  } catch (const ChatApiException& e) {
    // The handler may run after the state went, so the guard comes before the toast.
    if (live) h->toast(e.message);
  } catch (const GatewayException& e) {
    if (live) h->toast(h->families().standingRules().blockedText(e.message));
  }
}

QCoro::Task<void> HomeFriendActions::blockFromChat(QString key) { return owner_bound::quietly(blockBound(std::move(key))); }

QCoro::Task<void> HomeFriendActions::blockBound(QString key) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const QString peer = peerOf(key);
  if (peer.isEmpty()) co_return;
  // The pointer needs no check, since peerOf has just found this key and nothing was awaited in
  // between. The title is copied because the second question uses it after a wait, when the thread
  // may have gone.
  const QString title = h->threads().find(key)->title;
  const bool sure = co_await live(h->window().confirmPlain(
      L(QStringLiteral("拉入黑名单")),
      L(QStringLiteral("双方都不能再发消息。对方会从聊天列表和好友里消失，聊天记录会保留，之后只能在黑名单里找到。")),
      L(QStringLiteral("确定"))));
  if (!sure) co_return;
  const bool again = co_await live(h->window().confirmPlain(
      L(QStringLiteral("再次确认")), L(QStringLiteral("确定把「%s」拉入黑名单？"), title), L(QStringLiteral("确定"))));
  if (!again) co_return;
  // Carried out of the handler so that one guard test below serves both outcomes.
  std::optional<QString> refusal;
  try {
    co_await live(h->social().block(peer));
  } catch (const ChatApiException& e) {
    refusal = e.message;
  }
  if (!live) co_return;
  if (refusal) {
    // Refusals are told apart by their localized text, so these strings must match what the
    // exception carries. Any other refusal is shown as it came.
    if (*refusal == L(QStringLiteral("已经在黑名单里"))) {
      // The service had it already: this side catches up.
      h->update([&] {
        h->people().block(peer);
        h->families().strangers().leaveBlockedChat(peer);
      });
      h->cache().remember();
      h->toast(L(QStringLiteral("对方已被你拉黑")));
    } else if (*refusal == L(QStringLiteral("你已经被对方拉黑"))) {
      // The user learns only that blocking did not work, not that the peer has blocked them, and
      // the local lists stay as they are.
      h->toast(L(QStringLiteral("拉黑没有成功")));
    } else {
      h->toast(*refusal);
    }
    co_return;
  }
  // Unset means that the list could not be read, which is not the same as an empty list: a list
  // that was read replaces the stored set, while an unset one just adds the peer.
  std::optional<QSet<QString>> listed;
  try {
    const QList<Person> list = co_await live(h->social().blacklist());
    listed.emplace();
    for (const Person& p : list) listed->insert(p.userID);
  } catch (const ChatApiException&) {
    // The count is one more than it was; the next reload reads the list.
  }
  if (!live) co_return;
  h->update([&] {
    PeopleStore& people = h->people();
    if (listed) {
      // Adding the peer keeps them blocked here even if the list just read lacks them; if it has
      // them, the set does not change.
      listed->insert(peer);
      people.setBlockedPeers(*listed);
    } else {
      people.block(peer);
    }
    people.dropFriend(peer);
    // Drops the requests that name the peer on either side and keeps the rest in their order.
    QList<FriendRequest> kept;
    for (const FriendRequest& r : people.incomingRequests())
      if (r.fromUserID != peer && r.toUserID != peer) kept.append(r);
    people.takeIncomingRequests(kept);
    h->families().strangers().leaveBlockedChat(peer);
  });
  h->cache().remember();
  h->toast(L(QStringLiteral("已拉入黑名单")));
}

QCoro::Task<void> HomeFriendActions::unblockFromChat(QString key) {
  return owner_bound::quietly(unblockBound(std::move(key)));
}

QCoro::Task<void> HomeFriendActions::unblockBound(QString key) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const QString peer = peerOf(key);
  if (peer.isEmpty()) co_return;
  // A refusal ends the action with the local block and the hidden chat untouched.
  try {
    co_await live(h->social().unblock(peer));
  } catch (const ChatApiException& e) {
    if (live) h->toast(e.message);
    co_return;
  }
  h->update([&] {
    // The store takes a whole set, so the current one is copied, reduced and put back.
    QSet<QString> blocked = h->people().blockedPeers();
    blocked.remove(peer);
    h->people().setBlockedPeers(blocked);
    // The thread is looked up again because it may have gone during the wait; a missing one is not
    // created.
    if (Thread* t = h->threads().edit(key)) t->hidden = false;
  });
  h->cache().remember();
  h->toast(L(QStringLiteral("已解除黑名单")));
  // Comes last, so the unblocked chat and the toast do not wait for the reload.
  co_await live(h->families().reloading().reload(false, true));
}

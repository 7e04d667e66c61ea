/*
 * Clears a chat's history in two stages: one coroutine asks the questions that fit the thread's
 * kind, the other erases without asking. The erase plays the row animation for an open chat, sends
 * a "wipe" carrier in a direct chat, has the service clear the conversation, and empties the local
 * thread only once that succeeded. Waits can outlive the thread, so it is looked up again by key
 * instead of keeping a pointer across them.
 */
#include "home/families/home_clearing.h"

#include <utility>

#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "home/families/home_actions.h"
#include "home/ports/deleting.h"
#include "home/ports/pins.h"
#include "home/ports/staging.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/hub_guard.h"
#include "home/session/profile_store.h"
#include "kit/l10n.h"
#include "threads/thread.h"
#include "core/text_message.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/threads_store.h"
#include "home/session/home_composer.h"

using l10n::L;

QCoro::Task<void> HomeClearing::historyChoices(QString key) { return owner_bound::quietly(choicesBound(std::move(key))); }

QCoro::Task<void> HomeClearing::choicesBound(QString key) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const Thread* thread = h->shown() ? h->threads().find(key) : nullptr;
  if (!thread) co_return;
  bool yes = false;
  if (thread->isGroup) {
    // The right is checked ahead of the dialogs, so a member without it gets the toast and no
    // question.
    if (!h->families().deleting().canClearGroup(*thread)) {
      h->toast(L(QStringLiteral("只有群主和有权限的管理员可以清理")));
      co_return;
    }
    // Only this account's copy goes; the notice line tells the members.
    yes = co_await live(h->window().confirmTwice(L(QStringLiteral("全部清理")), L(QStringLiteral("群里的消息会全部清掉。")),
                                                 L(QStringLiteral("全部清理"))));
  } else if (h->keys().isSavedThread(*thread)) {
    yes = co_await live(h->window().confirm(L(QStringLiteral("是否清空聊天记录")),
                                            L(QStringLiteral("收藏夹里的消息会全部清掉。")), L(QStringLiteral("确认"))));
  } else {
    yes = co_await live(h->window().confirmTwice(L(QStringLiteral("删除聊天记录")),
                                                 L(QStringLiteral("你和对方两边的全部聊天记录都会删除。")),
                                                 L(QStringLiteral("删除"))));
  }
  if (!yes) co_return;
  // Only the key is handed on: the erase finds the thread anew, as it may have gone while the
  // dialogs were up.
  co_await live(eraseHistory(key));
}

QCoro::Task<void> HomeClearing::eraseHistory(QString key) { return owner_bound::quietly(eraseBound(std::move(key))); }

QCoro::Task<void> HomeClearing::eraseBound(QString key) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const Thread* thread = h->shown() ? h->threads().find(key) : nullptr;
  if (!thread) co_return;
  // The rows vanish before their messages do.
  if (h->ui().isOpen(key)) {
    QStringList ids;
    for (const TextMessage& m : thread->messages) ids << m.id;
    co_await live(h->ui().composer.dust.play(std::move(ids)));
    // The pointer from before the animation may be stale by now. With the thread gone, nothing is
    // sent or cleared.
    thread = h->threads().find(key);
    if (!thread) co_return;
  }
  // Copied here because the code after the next waits no longer reads the thread pointer.
  const bool group = thread->isGroup;
  const QString id = thread->id;
  const QString conversation = h->keys().conversationOf(*thread);
  if (!group && !h->keys().isSavedThread(*thread)) {
    const ImGateway::TextOptions options = home_actions::carrierFor(*thread, QStringLiteral("wipe"));
    auto sending = home_actions::sendCarrier(h->gateway(), l10n::storeL(QStringLiteral("清空了聊天记录")), options);
    const home_actions::Sent sent = co_await live(std::move(sending));
    // The peer's copy stays; this side is cleared all the same.
    if (sent.refusal) h->toast(home_actions::blockedText(*h, sent.refusal->message));
    if (sent.record) {
      Staging& staging = h->families().staging();
      h->update([&] { staging.stage(*sent.record, false); });
    }
  }
  try {
    // A ChatApiException here skips the local emptying and the notice, so the rows stay and the
    // user sees the error.
    co_await live(h->social().clearConversation(conversation));
    if (Thread* now = h->threads().edit(key)) {
      h->update([&] {
        now->messages.clear();
        now->mentions.clear();
        now->unread = 0;
      });
      h->cache().remember();
    }
    // The notice is posted after the clear, so emptying the thread cannot take it along. A nick of
    // spaces trims to empty and the line names "群主" instead.
    if (group) {
      const QString nick = h->profile().myNick().trimmed();
      const QString line = l10n::storeL(QStringLiteral("%s 清空了聊天记录"), nick.isEmpty() ? L(QStringLiteral("群主")) : nick);
      co_await live(h->families().pins().postNotice(id, line));
    }
  } catch (const ChatApiException& e) {
    if (live) h->toast(e.message);
  }
}

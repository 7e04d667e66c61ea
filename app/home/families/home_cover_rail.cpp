/*
 * Answers a side rail's questions about the home and carries out its buttons. Badges and recent
 * chats are worked out from the home state at each call, with nothing kept here. The buttons do
 * nothing while the home is not shown; those that lead to the list, a chat or the moments return
 * to the root first and then open their target.
 */
#include "home/families/home_cover_rail.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "channels/announce.h"
#include "home/ports/liveness.h"
#include "home/ports/glue.h"
#include "home/ports/escaping.h"
#include "home/ports/opening.h"
#include "home/session/home_keys.h"
#include "home/views/home_order.h"
#include "kit/l10n.h"
#include "media/voice_playback.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"
#include "home/session/threads_store.h"
#include "moments/home_moments.h"

using l10n::L;

void HomeCoverRail::toRoot() {
  hub_.window().toRoot();
}

bool HomeCoverRail::railCanGoBack() const { return hub_.ui().routes.aboveList(); }

// The rail changes no route itself: the home page takes each step, the
// rail reads the routes back.
void HomeCoverRail::railBack() {
  if (!hub_.shown()) return;
  hub_.window().back();
}

int HomeCoverRail::railMomentsUnread() const { return hub_.moments().badgeUnread(); }

int HomeCoverRail::railChatsUnread() const {
  // Both conditions are needed: an active key whose chat is not on screen still counts towards the
  // badge. With unread counts of 3, 5 in a muted thread and 2 in the chat on screen, the sum is 3.
  const bool covering = hub_.ui().routes.chatShown() && hub_.ui().activeKey;
  int sum = 0;
  for (const auto& [key, thread] : hub_.threads()) {
    if (thread->hidden || thread->muted) continue;
    if (covering && key == *hub_.ui().activeKey) continue;
    sum += thread->unread;
  }
  return sum;
}

QList<QvRailChat> HomeCoverRail::railRecents() const {
  HomeOrder order(hub_);
  std::vector<std::pair<const Thread*, qint64>> candidates;
  for (const auto& entry : hub_.threads()) {
    const Thread& t = *entry.thread;
    if (t.hidden || order.isChannelPreview(t)) continue;
    // Either a baseTime of at least 1 or something to show is enough to be listed.
    if (t.baseTime < 1 && t.shown().isEmpty()) continue;
    candidates.emplace_back(&t, HomeOrder::activity(t));
  }
  // Sorting comes before the cut to kRecents, so the newest chats survive it. The stable sort
  // leaves threads with equal activity in their stored order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  QList<QvRailChat> out;
  // The stored title is compared in this wording and translated only for display.
  const QString gone = QStringLiteral("该账号已注销");
  for (const auto& [thread, activity] : candidates) {
    if (out.size() == kRecents) break;
    const Thread& t = *thread;
    QvRailChat chat;
    chat.key = t.key();
    chat.face = t.face;
    chat.unread = t.unread;
    chat.open = hub_.ui().routes.chatShown() && hub_.ui().activeKey == chat.key;
    if (!t.isGroup && announce::isAnnounceID(t.id)) {
      chat.title = L(QStringLiteral("官方公告"));
      chat.icon = QStringLiteral("campaign");
    } else if (hub_.keys().isSavedThread(t)) {
      chat.title = L(QStringLiteral("收藏夹"));
      chat.icon = QStringLiteral("folder");
    } else {
      chat.title = t.title.trimmed();
      if (chat.title == gone) chat.title = L(gone);
    }
    out << chat;
  }
  return out;
}

void HomeCoverRail::railAllChats() {
  if (!hub_.shown()) return;
  toRoot();
  hub_.window().showList(false);
}

void HomeCoverRail::railOpenChat(const QString& key) {
  if (!hub_.shown()) return;
  // The return to the root comes before the key check, so a key without a thread still ends at the
  // root.
  toRoot();
  if (!hub_.threads().contains(key)) return;
  hub_.window().showList(true);
  const Thread* thread = hub_.threads().find(key);
  // The announcement thread goes through the channel API while that is available, and otherwise
  // opens like any other thread.
  if (thread && !thread->isGroup && announce::isAnnounceID(thread->id) && hub_.channelApi().available()) {
    hub_.channelApi().openAnnounce();
    return;
  }
  hub_.families().opening().openThread(key, false);
}

void HomeCoverRail::railMoments() {
  if (!hub_.shown()) return;
  toRoot();
  hub_.families().glue().openMoments();
}

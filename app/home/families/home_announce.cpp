/*
 * Keeps the announcements thread in step with the loaded list. A refresh loads under the hub's
 * guard, apply merges the result into the thread in one update and picks at most one message to
 * alert for, and then the cache is saved and the badge synced. Opening runs such a refresh first,
 * then sets the routes, opens the thread and records the jump. All of it meets in the one thread
 * found by announceKey, and the public coroutines wrap private ones so that a home that went ends
 * them quietly.
 */
#include "home/families/home_announce.h"

#include <QSet>

#include "core/im_records.h"
#include "core/text_message.h"
#include "home/ports/alerts.h"
#include "home/ports/forwarding.h"
#include "home/ports/opening.h"
#include "home/ports/unread.h"
#include "home/session/home_cache.h"
#include "home/session/home_page_state.h"
#include "home/session/hub_guard.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"
#include "home/views/home_order.h"
#include "kit/l10n.h"
#include "threads/thread.h"
#include "core/owner_scope.h"
#include "home/session/home_routes.h"
#include "home/session/home_window.h"
#include "home/session/home_ui_state.h"

using l10n::L;

namespace {

// Announcements are kept as a direct chat, hence the false for "group". Lookup, alert and opening
// must use this same key.
QString announceKey() { return thread_order::key(im_records::kAnnounceID, false); }

}  // namespace

QCoro::Task<void> HomeAnnounce::refreshAnnounce(bool reveal) { return owner_bound::quietly(refreshBound(reveal)); }

QCoro::Task<void> HomeAnnounce::refreshBound(bool reveal) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  AnnounceLoad load;
  try {
    load = co_await live(AnnounceApi(h->line(), h->scope()).load());
  } catch (const ScopeCancelled&) {
    // A cancelled load leaves before apply, so thread, cache and badge stay as they were.
    co_return;
  }
  const std::optional<TextMessage> fresh = apply(load, reveal);
  h->cache().remember();
  h->families().unread().syncBadge();
  // The alert is raised in the foreground only; in the background the refresh ends with the counts
  // updated.
  if (!fresh || !h->startup().foreground()) co_return;
  const QString title = L(QStringLiteral("官方公告"));
  const QString body = fresh->text.isEmpty() ? fresh->mediaLabel() : fresh->text;
  h->families().alerts().fireAlert(body, announceKey(), title, title, QString(), QString(), false);
}

std::optional<TextMessage> HomeAnnounce::apply(const AnnounceLoad& load, bool reveal) {
  HomePageState& hub = hub_;
  std::optional<TextMessage> fresh;
  hub.update([&] {
    // Must come before the lookup below, which otherwise might find no thread to fill.
    HomeOrder(hub).ensureAnnounce(reveal);
    Thread* t = hub.threads().edit(announceKey());
    if (!t) return;
    if (load.fallback) {
      // The welcome only fills a thread with nothing to show, and carries
      // no seq: it is no news, and a read mark taken from its fixed date
      // would hide every real announcement dated before it.
      if (t->messages.isEmpty()) {
        t->messages = AnnounceApi::toMessages(load.posts);
        for (TextMessage& m : t->messages) m.seq = 0;
      }
      hub.families().unread().syncUnread(*t);
      return;
    }
    // The IDs shown so far are noted before the list is replaced; afterwards nothing could tell a
    // new announcement from an old one.
    QSet<QString> before;
    for (const TextMessage& m : std::as_const(t->messages)) before.insert(m.id);
    t->messages = AnnounceApi::toMessages(load.posts);
    // A read mark below the floor counts as not yet set and moves to the last message's seq, so a
    // first load doesn't report the whole backlog as news. With readSeq 0 and a last seq of
    // 1'700'000'000'000 the mark becomes that seq; with an empty list it becomes the floor,
    // 1'000'000'000'000.
    if (t->readSeq < kReadFloor) {
      const qint64 newest = t->messages.isEmpty() ? 0 : t->messages.last().seq;
      t->readSeq = newest >= kReadFloor ? newest : kReadFloor;
    }
    hub.families().unread().syncUnread(*t);
    // With nothing unread, a thread the user hid stays hidden; unread announcements bring it back
    // just below.
    if (t->unread <= 0) return;
    t->hidden = false;
    t->dismissedAt = 0;
    // Walks from the end of the list, so several new announcements lead to one alert, for the last
    // of them. It must be both absent before and past the read mark.
    for (auto it = t->messages.crbegin(); it != t->messages.crend(); ++it) {
      if (!before.contains(it->id) && it->seq > t->readSeq) {
        fresh = *it;
        break;
      }
    }
  });
  return fresh;
}

QCoro::Task<void> HomeAnnounce::openAnnounce(bool fromFriends, QString jump) {
  return owner_bound::quietly(openBound(fromFriends, std::move(jump)));
}

QCoro::Task<void> HomeAnnounce::openBound(bool fromFriends, QString jump) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  // Awaited first so that the announcement to jump to can be in the thread before it opens.
  co_await live(refreshAnnounce(true));
  const QString key = announceKey();
  h->update([&] {
    // Repeated here because a cancelled refresh returns without apply and so may not have put the
    // thread in place.
    HomeOrder(*h).ensureAnnounce(true);
    HomeRoutes& routes = h->ui().routes;
    if (fromFriends) {
      routes.setReturnTo(QStringLiteral("friends"));
    } else {
      routes.setReturnTo(std::nullopt);
      routes.setTab(0);
    }
  });
  h->families().opening().openThread(key, fromFriends);
  if (jump.isEmpty()) co_return;
  h->update([&] {
    h->ui().jumpId = announce::messageID(jump);
    // The serial rises with each jump, so asking twice for the same announcement still makes a
    // difference in the state.
    ++h->ui().jumpSerial;
  });
}

void HomeAnnounce::announceMenu(const TextMessage& message, const MessagePeek& peek) {
  if (!hub_.shown()) return;
  // An empty function means the window offers no menu here. menuBound takes the message by value,
  // as it runs on after the caller's reference may be gone.
  if (auto show = hub_.window().messageMenuAt(peek)) owner_bound::quietly(menuBound(message, std::move(show)));
}

QCoro::Task<void> HomeAnnounce::menuBound(TextMessage message,
                                          std::function<QCoro::Task<MenuPick>(MessageMenuContent)> show) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  MessageMenuContent content;
  content.entries.append({QStringLiteral("forward"), L(QStringLiteral("转发")), QStringLiteral("forward")});
  if (!message.text.trimmed().isEmpty()) {
    content.entries.append({QStringLiteral("copy"), L(QStringLiteral("复制")), QStringLiteral("copy")});
  }
  const MenuPick pick = co_await live(show(std::move(content)));
  // Any other word, such as an empty one, does nothing.
  if (pick.word == u"forward") {
    co_await live(h->families().forwarding().forward(std::move(message), false));
  } else if (pick.word == u"copy") {
    h->window().copyText(message.text);
    h->toast(L(QStringLiteral("已复制")));
  }
}

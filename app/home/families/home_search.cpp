/*
 * Finds messages by text and leads the user to them. Typing stores the raw query and, after a
 * pause, starts a search that shows matches from loaded threads at once and merges in the
 * service's answer when it comes. The results live in the hub's search state, from which
 * chatSearchBelow builds the tiles. hitThread is the shared test of whether a hit may still be
 * shown or opened. Opening a hit opens its thread, loads the messages around it if needed, and
 * only then requests the jump. searchIn looks through one chat and leaves that state alone.
 */
#include "home/families/home_search.h"

#include <algorithm>
#include <utility>

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "core/conversation_id.h"
#include "home/ports/history.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/families/home_open.h"
#include "home/ports/opening.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/views/row_preview.h"
#include "kit/l10n.h"
#include "social/chat_search.h"
#include "social/social_api.h"
#include "core/chat_api.h"
#include "core/owner_scope.h"
#include "core/text_message.h"
#include "home/session/home_ui_state.h"
#include "social/message_hit.h"
#include "threads/thread.h"
#include "home/session/threads_store.h"

using l10n::L;

namespace home_search {

// Expects trimmed text. Two to 32 letters, digits, dots, underscores or hyphens pass: "ab" does,
// "a" and "a b" do not. It says nothing about whether such an ID exists.
bool looksLikeId(const QString& trimmedQuery) {
  static const QRegularExpression id(QStringLiteral("^[A-Za-z0-9_.\\-]{2,32}$"));
  return id.match(trimmedQuery).hasMatch();
}

// Maps the hit's conversation ID to a loaded thread. Null means the hit must not be shown: a left
// group, an erased or blocked peer, a channel, an unknown thread, or a message no newer than the
// thread's wipe.
Thread* hitThread(HomePageState& hub, const MessageHit& hit) {
  const QString& id = hit.conversationID;
  const QString& me = hub.session().userID;
  QString key;
  if (id.startsWith(u"sg_")) {
    const QString group = id.mid(3);
    if (group.isEmpty() || hub.groups().leftGroups().contains(group)) return nullptr;
    key = thread_order::key(group, true);
  } else if (id.startsWith(u"si_")) {
    const QString rest = id.mid(3);
    QString peer;
    // The account's ID may stand on either side. For account "u1", both "si_u1_u2" and "si_u2_u1"
    // give the peer "u2". The underscore in the comparison keeps "u12_u3" from matching "u1"; if
    // neither side matches, the peer stays empty and the hit is refused.
    if (rest.startsWith(me + QLatin1Char('_'))) {
      peer = rest.mid(me.size() + 1);
    } else if (rest.endsWith(QLatin1Char('_') + me)) {
      peer = rest.left(rest.size() - me.size() - 1);
    }
    if (me.isEmpty() || peer.isEmpty()) return nullptr;
    if (hub.people().erasedPeers().contains(peer) || hub.people().blockedPeers().contains(peer)) return nullptr;
    key = thread_order::key(peer, false);
  } else {
    return nullptr;
  }
  Thread* thread = hub.threads().edit(key);
  // The pointer leads into the thread store, so a caller that waits must keep the key and look the
  // thread up again.
  if (!thread || thread->wipeAt >= hit.sendTime || home_open::isChannelThread(*thread)) return nullptr;
  return thread;
}

namespace {

QString senderOf(HomePageState& hub, const Thread& thread, const MessageHit& hit) {
  const QString& me = hub.session().userID;
  if (hit.sendID == me) return hub.keys().isSavedThread(thread) ? QString() : L(QStringLiteral("我"));
  // In a direct chat the tile's title already tells who the other side is, so only group hits name
  // a sender: the friend title first, then a non-empty cached name, then the bare user ID.
  if (!thread.isGroup) return QString();
  if (hub.keys().isFriend(hit.sendID)) return hub.keys().friendTitle(hit.sendID);
  const QString cached = hub.people().nameCache().value(hit.sendID);
  return cached.isEmpty() ? hit.sendID : cached;
}

}  // namespace

// None means the search field is blank. Hits are tested again on each call, so one whose chat was
// left, blocked or wiped after the search gets no tile, though it remains in the stored list.
std::optional<SearchBelow> chatSearchBelow(HomePageState& hub) {
  const HomeListSearch& s = hub.ui().search;
  const QString query = s.listQuery.trimmed();
  if (query.isEmpty()) return std::nullopt;
  SearchBelow below;
  below.query = query;
  below.findById = home_search::looksLikeId(query);
  below.loading = s.hitsLoading;
  for (const MessageHit& hit : s.hits) {
    const Thread* thread = hitThread(hub, hit);
    if (!thread) continue;
    SearchTile tile;
    tile.hit = hit;
    tile.saved = hub.keys().isSavedThread(*thread);
    tile.title = tile.saved ? L(QStringLiteral("收藏夹")) : social_api::shownNickname(thread->title);
    tile.face = thread->face;
    // Colors outside 0 to 6 become -1, so an unexpected stored value does not reach the view.
    tile.color = thread->color >= 0 && thread->color <= 6 ? thread->color : -1;
    tile.sender = senderOf(hub, *thread, hit);
    tile.line = hit.line();
    tile.time = row_preview::clock(hit.sendTime);
    below.tiles << tile;
  }
  // The comparison with hitsQuery keeps "no result" from appearing too early: while the debounce
  // runs after typing, the stored hits still belong to the previous query.
  below.noResult = !s.hitsLoading && below.tiles.isEmpty() && s.hitsQuery == query;
  below.more = s.hitsMore && !s.hitsLoading;
  return below;
}

}  // namespace home_search

// The public coroutines wrap the bound ones, so that callers need not handle the owner going in
// the middle of a search.
QCoro::Task<void> HomeSearch::findMessages(QString query, bool more) {
  return owner_bound::quietly(findMessagesBound(std::move(query), more));
}

QCoro::Task<void> HomeSearch::openHit(MessageHit hit) { return owner_bound::quietly(openHitBound(std::move(hit))); }

QCoro::Task<bool> HomeSearch::loadHit(QString key, MessageHit hit) {
  return owner_bound::quietly(loadHitBound(std::move(key), std::move(hit)));
}

QCoro::Task<QList<MessageHit>> HomeSearch::searchIn(QString key, QString query) {
  return owner_bound::quietly(searchInBound(std::move(key), std::move(query)));
}

// Each keystroke cancels the waiting timer, so only a pause in typing starts a search. A search
// already running is not stopped; its answer is dropped later because the field no longer matches
// its query.
void HomeSearch::onChatQuery(const QString& text) {
  HomePageState& hub = hub_;
  if (!hub.shown()) return;
  hub.update([&] { hub.ui().search.listQuery = text; });
  queryTimer_.cancel();
  const QString query = text.trimmed();
  if (!query.isEmpty()) {
    queryTimer_ = hub.timers().singleShot(kDebounce, [this, query] { findMessages(query, false); });
    return;
  }
  // A blank field clears the results at once, without waiting for the debounce.
  hub.update([&] {
    hub.ui().search.hits.clear();
    hub.ui().search.hitsQuery.clear();
    hub.ui().search.hitsMore = false;
    hub.ui().search.hitsLoading = false;
  });
}

// With `more` set it extends the current results by an older page; otherwise it starts over, with
// the local matches shown while the service is asked.
QCoro::Task<void> HomeSearch::findMessagesBound(QString query, bool more) {
  HomePageState& hub = hub_;
  if (!hub.shown()) co_return;
  const OwnerBound live = hub_guard::whileShown(hub);
  const QList<MessageHit> local = more ? QList<MessageHit>() : localHits(query);
  const QList<MessageHit> shownLocal = visibleHits(local);
  hub.update([&] {
    hub.ui().search.hitsLoading = true;
    if (!more) {
      hub.ui().search.hitsQuery = query;
      hub.ui().search.hits = shownLocal;
      hub.ui().search.hitsMore = false;
    }
  });
  // The stored hits are sorted newest first once an answer is merged, so the last one's time marks
  // where the next page begins. If they were sent at 900, 700 and 400, the next page is asked for
  // with 400. A new search passes 0, even though local hits are already shown.
  const qint64 before = more && !hub.ui().search.hits.isEmpty() ? hub.ui().search.hits.last().sendTime : 0;
  MessageSearch::Found found;
  try {
    const MessageSearch search(hub.line(), hub.session(), hub.scope());
    auto answer = co_await search.find(query, before);
    found = std::move(answer);
  } catch (const ChatApiException&) {
    // Silent: the local hits stay and no further page is offered.
  } catch (const ScopeCancelled&) {
    co_return;
  }
  if (!live) co_return;
  // An answer for a query no longer in the field is dropped; the newer
  // search brings its own.
  if (hub.ui().search.listQuery.trimmed() != query) co_return;
  hub.update([&] {
    // Done before the hits are stored, because hitThread refuses a hit whose thread is not in the
    // store.
    for (const MessageHit& hit : found.hits) hub.keys().ensureThreadFromConversation(hit.conversationID);
    QList<MessageHit> merged;
    QHash<QString, qsizetype> at;
    // Keeps one entry per message ID. A repeated hit replaces the earlier one in place, so the
    // service's version wins over the local one: x, y followed by a newer y and z gives x, the
    // newer y, z.
    const auto put = [&](const MessageHit& hit) {
      const auto it = at.constFind(hit.clientMsgID);
      if (it != at.cend()) {
        merged[*it] = hit;
        return;
      }
      at.insert(hit.clientMsgID, merged.size());
      merged << hit;
    };
    for (const MessageHit& hit : hub.ui().search.hits) put(hit);
    for (const MessageHit& hit : shownLocal) put(hit);
    for (const MessageHit& hit : found.hits) put(hit);
    // The sort is stable, so hits with equal send times keep the order in which they were put and
    // do not swap places between pages.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const MessageHit& a, const MessageHit& b) { return a.sendTime > b.sendTime; });
    hub.ui().search.hits = std::move(merged);
    hub.ui().search.hitsMore = found.more;
    hub.ui().search.hitsLoading = false;
  });
}

// Searches only the messages already in memory. Hidden threads, channels and announcement chats
// are left out.
QList<MessageHit> HomeSearch::localHits(const QString& query) const {
  QList<MessageHit> hits;
  for (const auto& entry : hub_.threads()) {
    const Thread& thread = *entry.thread;
    if (thread.hidden) continue;
    if (!thread.isGroup && channel_api::isChannelID(thread.id)) continue;
    if (announce::isAnnounceID(thread.id)) continue;
    const QString conversation = hub_.keys().conversationOf(thread);
    for (const TextMessage& m : thread.shown()) {
      // Messages without a seq, such as those not yet accepted by the service, are skipped;
      // loadHit passes a hit's seq on when it asks for the surroundings.
      if (m.seq > 0 && chat_search::messageSays(m, query)) hits << chat_search::hitOf(m, conversation);
    }
  }
  return hits;
}

// Filters local hits before they are first shown. Hits from the service are stored unfiltered and
// tested when the tiles are built.
QList<MessageHit> HomeSearch::visibleHits(const QList<MessageHit>& hits) const {
  QList<MessageHit> kept;
  for (const MessageHit& hit : hits) {
    if (hitThread(hit)) kept << hit;
  }
  return kept;
}

Thread* HomeSearch::hitThread(const MessageHit& hit) const { return home_search::hitThread(hub_, hit); }

QCoro::Task<void> HomeSearch::openHitBound(MessageHit hit) {
  HomePageState& hub = hub_;
  const Thread* thread = hitThread(hit);
  if (!thread || !hub.shown()) co_return;
  // The key is copied because opening the thread and loading its messages may both change the
  // store, after which the pointer could not be relied on.
  const QString key = thread->key();
  const OwnerBound live = hub_guard::whileShown(hub);
  hub.families().opening().openThread(key, false);
  if (!live) co_return;
  const bool loaded = co_await live(loadHit(key, hit));
  // Without the message in the thread there is nothing to jump to. The thread stays open, and
  // loadHit has already shown a toast if the service refused or the message was not found.
  if (!loaded) co_return;
  hub.update([&] {
    hub.ui().jumpId = hit.clientMsgID;
    // The serial changes with each jump, so a second jump to the same message can be told from the
    // first.
    ++hub.ui().jumpSerial;
  });
}

// Returns true only once the thread holds the hit's message, either because it was already loaded
// or because the fetched surroundings contained it and were merged.
QCoro::Task<bool> HomeSearch::loadHitBound(QString key, MessageHit hit) {
  HomePageState& hub = hub_;
  if (!hub.shown()) co_return false;
  const Thread* thread = hub.threads().find(key);
  if (!thread) co_return false;
  const auto has = [&hit](const Thread& t) {
    return std::any_of(t.messages.cbegin(), t.messages.cend(),
                       [&](const TextMessage& m) { return m.id == hit.clientMsgID; });
  };
  if (has(*thread)) co_return true;
  const OwnerBound live = hub_guard::whileShown(hub);
  // Taken before the wait, while the thread pointer is still good; afterwards the thread is found
  // again by its key.
  const QString conversation = hub.keys().conversationOf(*thread);
  QList<TextMessage> around;
  try {
    auto got = co_await hub.social().messagesAround(conversation, hit.clientMsgID, hit.seq);
    around = std::move(got);
  } catch (const ChatApiException& e) {
    if (live) hub.toast(e.message);
    co_return false;
  } catch (const ScopeCancelled&) {
    co_return false;
  }
  if (!live) co_return false;
  // The answer is merged only if it contains the message itself. Otherwise the thread stays as it
  // was, without a stray stretch of history from elsewhere.
  const bool holds = std::any_of(around.cbegin(), around.cend(),
                                 [&](const TextMessage& m) { return m.id == hit.clientMsgID; });
  Thread* target = hub.threads().edit(key);
  if (!holds || !target) {
    hub.toast(L(QStringLiteral("这条内容不在当前记录里")));
    co_return false;
  }
  hub.update([&] { hub.families().history().mergeMessages(*target, around); });
  hub.cache().remember();
  co_return true;
}

// Searches one chat by asking the service for a single page, with no local matches added. A blank
// query, an unknown thread, a channel, an announcement chat and a failed request all give an empty
// list, so the caller cannot tell them apart.
QCoro::Task<QList<MessageHit>> HomeSearch::searchInBound(QString key, QString query) {
  HomePageState& hub = hub_;
  const QString q = query.trimmed();
  const Thread* thread = hub.threads().find(key);
  if (q.isEmpty() || !thread || !hub.shown()) co_return QList<MessageHit>();
  if (home_open::isChannelThread(*thread) || (!thread->isGroup && announce::isAnnounceID(thread->id)))
    co_return QList<MessageHit>();
  const OwnerBound live = hub_guard::whileShown(hub);
  const QString conversation = hub.keys().conversationOf(*thread);
  MessageSearch::Found found;
  try {
    const MessageSearch search(hub.line(), hub.session(), hub.scope());
    auto answer = co_await search.find(q, 0, conversation);
    found = std::move(answer);
  } catch (const ChatApiException&) {
    co_return QList<MessageHit>();
  } catch (const ScopeCancelled&) {
    co_return QList<MessageHit>();
  }
  if (!live) co_return QList<MessageHit>();
  // The wipe time is read after the wait, so a wipe that arrived during the request counts. With a
  // wipe at 5000, a hit sent at 5000 is dropped and one at 5001 is kept, the same limit hitThread
  // uses. If the thread has gone, the limit is 0.
  const Thread* now = hub.threads().find(key);
  const qint64 wipe = now ? now->wipeAt : 0;
  QList<MessageHit> kept;
  for (const MessageHit& hit : found.hits) {
    if (hit.sendTime > wipe) kept << hit;
  }
  co_return kept;
}

#pragma once

#include <chrono>
#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "home/ports/list_search.h"
#include "home/session/home_page_state.h"
#include "social/message_hit.h"
#include "threads/thread.h"

// One message hit as the search section lists it.
struct SearchTile {
  MessageHit hit;
  QString title;
  QString face;
  int color = -1;      // the list's colour slot, below 0: the name's own
  bool saved = false;  // saved messages: the folder mark
  QString sender;      // "" prints the line alone
  QString line;
  QString time;
  bool operator==(const SearchTile&) const = default;
};

// The section below the matching threads while the list query holds text.
struct SearchBelow {
  QString query;  // trimmed
  bool findById = false;
  bool loading = false;
  QList<SearchTile> tiles;
  bool noResult = false;
  bool more = false;
  bool operator==(const SearchBelow&) const = default;
};

// The chat list's search: the query's debounce, the message search among
// the loaded messages and on the service, where a hit is listed and how it
// opens, and the one-thread search the conversation asks for.
class HomeSearch : public ListSearch {
 public:
  explicit HomeSearch(HomePageState& hub) : hub_(hub) {}

  static constexpr std::chrono::milliseconds kDebounce{350};

  void onChatQuery(const QString& text) override;
  QCoro::Task<void> findMessages(QString query, bool more) override;
  QList<MessageHit> localHits(const QString& query) const;
  QList<MessageHit> visibleHits(const QList<MessageHit>& hits) const;
  Thread* hitThread(const MessageHit& hit) const;
  QCoro::Task<void> openHit(MessageHit hit) override;
  QCoro::Task<bool> loadHit(QString key, MessageHit hit) override;
  QCoro::Task<QList<MessageHit>> searchIn(QString key, QString query) override;

 private:
  // The coroutines themselves; each ends at the await after which the
  // hub is no longer shown.
  QCoro::Task<void> findMessagesBound(QString query, bool more);
  QCoro::Task<void> openHitBound(MessageHit hit);
  QCoro::Task<bool> loadHitBound(QString key, MessageHit hit);
  QCoro::Task<QList<MessageHit>> searchInBound(QString key, QString query);

  HomePageState& hub_;
  TimerHandle queryTimer_;
};

namespace home_search {

// Whether the query may be a user ID the add-friend flow can look up.
bool looksLikeId(const QString& trimmedQuery);

// The thread a hit is listed under: none for a group I left, an erased or
// blocked peer, a thread missing from the map, a hit from before the
// thread's wipe, and channels.
Thread* hitThread(HomePageState& hub, const MessageHit& hit);

// The search section of the list query; none while the query is blank.
// Hits whose thread went meanwhile drop out here, without a new search.
std::optional<SearchBelow> chatSearchBelow(HomePageState& hub);

}  // namespace home_search

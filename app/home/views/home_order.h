#pragma once

#include <functional>

#include <QList>
#include <QString>

#include "core/im_records.h"
#include "threads/thread.h"

class HomePageState;

// The one order of the chat list, which keyboard steps between chats
// follow as well: pinned threads first, then the most recent activity,
// then titles. Made again on every repaint of the home window, so it
// reads each thread's activity once per sort and builds the friend index
// only while a query is typed.
class HomeOrder {
 public:
  explicit HomeOrder(HomePageState& hub) : hub_(hub) {}

  // The listed threads in display order, filtered by the list's search
  // text. Makes sure the saved-messages and announcement threads exist.
  QList<const Thread*> sortedThreads(const QString& listQuery);
  // The time the thread is ordered by, ms.
  static qint64 activity(const Thread& thread);
  // Makes sure the announcement thread exists and is named; lists it only
  // with `reveal`.
  const Thread& ensureAnnounce(bool reveal = false);
  // A channel thread whose channel the account has not joined.
  bool isChannelPreview(const Thread& thread) const;

 private:
  HomePageState& hub_;
};

namespace home_order {

// The send time of the newest message the chat shows, 0 when none.
qint64 lastShownTime(const Thread& thread);
// Code-unit order of UTF-16 titles: case-sensitive, not by locale.
bool titleBefore(const QString& a, const QString& b);
// The threads of `threads` that are listed and match `query` (already
// trimmed and lower-cased), sorted.
QList<const Thread*> order(const ThreadMap& threads, const QString& query, const QList<Person>& friends,
                     const std::function<bool(const Thread&)>& isChannelPreview);

}  // namespace home_order

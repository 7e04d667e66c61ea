/*
 * Picks and sorts the threads the chat list shows. HomeOrder::sortedThreads first makes sure the
 * built-in threads exist, then normalises the search text and hands the hub's threads and friends
 * to home_order::order, which filters, works out one activity time per kept thread and sorts. The
 * result holds plain pointers to threads that the map's entries own, so it is meant for use at
 * once and not for keeping across changes to the map.
 */
#include "home/views/home_order.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <QHash>

#include "channels/channel_api.h"
#include "home/session/home_keys.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_page_state.h"
#include "home/session/people_store.h"
#include "kit/l10n.h"
#include "core/im_records.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/threads_store.h"

using l10n::L;

namespace home_order {

qint64 lastShownTime(const Thread& thread) {
  const QList<TextMessage>& messages = thread.messages;
  // Messages are in send-time order: the newest shown one is the first
  // shown from the end, which is nearly always the last message itself.
  std::optional<bool> hasCreate;
  for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
    // The scan of the whole thread for a "create" message waits until a "created" one is met, and
    // its answer is kept, so a call does it at most once.
    if (it->serviceKind == u"created" && !hasCreate)
      hasCreate = std::any_of(messages.cbegin(), messages.cend(),
                              [](const TextMessage& m) { return m.serviceKind == u"create"; });
    if (home_page::shownInChat(*it, messages, hasCreate.value_or(false))) return it->sendTime;
  }
  return 0;
}

bool titleBefore(const QString& a, const QString& b) {
  return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

QList<const Thread*> order(const ThreadMap& threads, const QString& query, const QList<Person>& friends,
                     const std::function<bool(const Thread&)>& isChannelPreview) {
  // User ID to lower-case "nickname \0 public ID"; a later friend with the
  // same ID replaces an earlier one.
  QHash<QString, QString> index;
  if (!query.isEmpty()) {
    // The NUL keeps a query from matching across the two parts: nickname "anna" with public ID
    // "12" is not found by "a12".
    for (const Person& f : friends)
      index.insert(f.userID, (f.nickname + QChar(u'\0') + im_records::publicId(f.customID, f.userID)).toLower());
  }
  struct Keyed {
    const Thread* thread;
    qint64 activity;
  };
  std::vector<Keyed> kept;
  kept.reserve(static_cast<std::size_t>(threads.size()));
  for (const ThreadMap::Entry& e : threads) {
    const Thread* t = e.thread.get();
    if (t->hidden || (isChannelPreview && isChannelPreview(*t))) continue;
    if (!query.isEmpty()) {
      bool keep = t->title.toLower().contains(query) || t->id.contains(query);
      if (!keep && !t->isGroup) {
        // A one-to-one thread's ID is the other person's user ID, hence the lookup. Someone who is
        // not a friend has no entry and can be found by title or thread ID alone.
        const auto entry = index.constFind(t->id);
        keep = entry != index.cend() && entry->contains(query);
      }
      if (!keep) continue;
    }
    kept.push_back({t, HomeOrder::activity(*t)});
  }
  // Each key counts only when those before it tie: a pinned thread with activity 100 comes before
  // an unpinned one with 900.
  std::sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) {
    if (a.thread->pinned != b.thread->pinned) return a.thread->pinned;
    if (a.activity != b.activity) return a.activity > b.activity;
    return titleBefore(a.thread->title, b.thread->title);
  });
  QList<const Thread*> out;
  out.reserve(static_cast<qsizetype>(kept.size()));
  for (const Keyed& k : kept) out.append(k.thread);
  return out;
}

}  // namespace home_order

// With no shown message the first value is 0, so baseTime decides; a message shown at 900 beats a
// baseTime of 700.
qint64 HomeOrder::activity(const Thread& thread) { return std::max(home_order::lastShownTime(thread), thread.baseTime); }

const Thread& HomeOrder::ensureAnnounce(bool reveal) {
  const QString& id = im_records::kAnnounceID;
  const QString key = thread_order::key(id, false);
  const QString title = L(QStringLiteral("官方公告"));
  if (!hub_.threads().contains(key)) hub_.threads().insert(key, Thread(id, false, title));
  // The list asks on every build: written only when it differs.
  const Thread& seen = *hub_.threads().find(key);
  // Without `reveal` a hidden thread counts as up to date, so merely building the list never
  // brings it back; a differing title is still written.
  if (seen.title == title && (!reveal || !seen.hidden)) return seen;
  Thread& thread = *hub_.threads().edit(key);
  thread.title = title;
  if (reveal) thread.hidden = false;
  return thread;
}

bool HomeOrder::isChannelPreview(const Thread& thread) const {
  return !thread.isGroup && channel_api::isChannelID(thread.id) && !hub_.channelApi().joined(thread.id);
}

QList<const Thread*> HomeOrder::sortedThreads(const QString& listQuery) {
  // Both calls come before the threads are read below, so a thread they add is already considered
  // for this list.
  hub_.keys().ensureSaved();
  ensureAnnounce();
  const QString query = listQuery.trimmed().toLower();
  return home_order::order(hub_.threads().all(), query, hub_.people().friends(),
                           [this](const Thread& t) { return isChannelPreview(t); });
}

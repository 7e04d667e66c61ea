/*
 * Keeps the user's channels in step with the service and holds the rules for filing their posts. A
 * sync sends the versions the book knows, and apply() merges the reply into the book and the
 * home's threads; saving, toasts and alerts follow once the merge is done. The book's change
 * counter ties this to local joins and leaves: a reply asked for before such a change is dropped
 * and asked for again later. Posts from a sync, a preview or a jump all pass through
 * applyChannelPosts, so ordering, deletion and marks are handled in one place.
 */
#include "home/families/home_channels.h"

#include <algorithm>
#include <limits>

#include "channels/channel_api.h"
#include "core/local_store.h"
#include "kit/l10n.h"
#include "channels/channel_records.h"
#include "core/alive_guard.h"
#include "core/clock.h"
#include "core/json_read.h"
#include "core/text_message.h"

namespace {

QString keyOf(const QString& channelID) { return QStringLiteral("u:") + channelID; }

// Not awaited: the service reported the channel gone, so a refusal says
// nothing new.
QCoro::Task<void> leaveQuietly(ChannelApi& api, QString channelID) {
  try {
    auto leaving = api.leave(std::move(channelID));
    co_await std::move(leaving);
  } catch (...) {
  }
}

// A local message with no sequence number from the service yet but with a local status. It exists
// nowhere else, so a reset must keep it.
bool unsentEcho(const TextMessage& m) { return m.seq < 1 && !m.localStatus.isEmpty(); }

}  // namespace

ChannelFamily::ChannelFamily(ChannelApi& api, ChannelHome& home, TimerSource& timers)
    : api_(api), home_(home), timers_(timers) {}

QCoro::Task<void> ChannelFamily::syncChannels() {
  return syncing_.run([this] { return syncOnce(); });
}

// The timer may fire after the home stopped being live, hence the test inside.
void ChannelFamily::rerunLater() {
  rerun_ = timers_.singleShot(kRerunDelay, [this] {
    if (home_.live()) syncChannels();
  });
}

// One round: note the counter, ask, check that nothing changed meanwhile, apply, then act on the
// outcome. A failed request ends quietly.
QCoro::Task<void> ChannelFamily::syncOnce() {
  const AliveToken alive = alive_.token();
  // If this is 4 and a join makes it 5 during the request, the reply lacks that join and must not
  // be applied.
  const int noted = book_.changes;
  ChannelSync reply;
  try {
    auto asking = api_.sync(book_.knownVersions());
    reply = co_await std::move(asking);
  } catch (...) {
    // The next trigger tries again.
    co_return;
  }
  if (!alive || !home_.live()) co_return;
  if (book_.changes != noted) {
    // Local changes overtook the request: its picture is out of date.
    rerunLater();
    co_return;
  }
  // Read before apply(), which may forget the open thread; the toast is about what was open then.
  const QString openKey = home_.openKey();
  const ChannelSyncApplied applied = apply(reply);
  for (const QString& id : reply.gone) leaveQuietly(api_, id);
  if (applied.rerun) rerunLater();
  if (applied.changed) home_.remember();
  if (!applied.toast.isEmpty() && !openKey.isEmpty()) home_.toast(applied.toast);
  // Read again, since apply() may have changed what is open. New posts in a channel being watched
  // count as seen at once.
  const QString open = home_.openKey();
  if (open.startsWith(QLatin1String("u:")) && channel_api::isChannelID(open.mid(2)) &&
      home_.watching(open.mid(2))) {
    home_.markSeen(open.mid(2));
  }
  if (applied.alert) {
    const TextMessage& m = applied.alert->message;
    const ChannelInfo& channel = applied.alert->channel;
    home_.fireAlert(m.isMedia() ? m.mediaLabel() : m.text, keyOf(channel.id), channel.title(), channel.title(),
                    channel.face);
  }
}

// Merges one reply and gathers what the caller must do afterwards. Listed channels are updated
// first; those joined before but not listed are then forgotten.
ChannelSyncApplied ChannelFamily::apply(const ChannelSync& reply) {
  ChannelSyncApplied out;
  // Without a list the reply says nothing of membership.
  if (!reply.listed) return out;
  // Taken before the loop inserts new channels, so only earlier memberships are checked for having
  // ended.
  const QStringList before = book_.joined.keys();
  QSet<QString> listed;
  for (const ChannelInfo& channel : reply.channels) {
    if (!channel_api::isChannelID(channel.id) || !channel.joined()) continue;
    listed.insert(channel.id);
    const auto old = book_.joined.constFind(channel.id);
    const bool had = old != book_.joined.constEnd();
    // A channel with no version yet is being loaded for the first time, and its posts then raise
    // no alert.
    const bool knownBefore = had && book_.versions.contains(channel.id);
    const bool flipped = had && old->mine() != channel.mine();
    if (!had || json_read::dump(old->toJson()) != json_read::dump(channel.toJson())) out.changed = true;
    book_.joined.insert(channel.id, channel);
    book_.previews.remove(channel.id);

    ChannelThread thread = threadOf(channel);
    const bool reset = reply.resets.contains(channel.id);
    const auto posts = reply.posts.constFind(channel.id);
    if (posts != reply.posts.constEnd() && !posts->isEmpty()) {
      out.changed = true;
      const std::optional<TextMessage> newest = applyChannelPosts(thread.messages, channel, *posts, reset);
      // New posts bring a hidden thread back into the list. There is one alert for each sync: a
      // later channel's replaces an earlier one's.
      if (newest && knownBefore && !channel.mine()) {
        thread.hidden = false;
        thread.dismissedAt = 0;
        if (!channel.muted) out.alert = ChannelSyncApplied::Alert{channel, *newest};
      }
    } else if (posts != reply.posts.constEnd() && reset) {
      // An empty list with a reset still clears the held posts, except unsent echoes.
      applyChannelPosts(thread.messages, channel, {}, true);
    }
    book_.versions.insert(channel.id, channel.ver);
    // Held posts may carry the sender chosen under the old ownership. Dropping the version just
    // stored, and syncing again, keeps that version from standing as known.
    if (flipped) {
      book_.versions.remove(channel.id);
      out.rerun = true;
    }
    if (channel.mine() || home_.watching(channel.id)) {
      thread.unread = 0;
    } else {
      // Clamped before narrowing to int: -1 becomes 0 and 3000000000 becomes 2147483647.
      thread.unread = int(std::clamp<qint64>(channel.unread, 0, std::numeric_limits<int>::max()));
      // The read mark only moves forward: 12 held against 9 in the reply stays 12.
      thread.readSeq = std::max(thread.readSeq, channel.read);
    }
    home_.setThread(channel.id, thread);
  }
  const QString openKey = home_.openKey();
  for (const QString& id : before) {
    if (listed.contains(id)) continue;
    out.changed = true;
    // Only losing the open channel is told to the user; others go without a toast.
    if (openKey == keyOf(id)) {
      out.toast = reply.gone.contains(id) ? l10n::L(QStringLiteral("这个频道已被博主删除"))
                                          : l10n::L(QStringLiteral("你已不在这个频道里"));
    }
    forgetChannel(id);
  }
  home_.changed();
  return out;
}

// Gives the channel's thread with title, face and base time brought up to date. The result is a
// copy: it changes nothing in the list until the caller passes it to setThread.
ChannelThread ChannelFamily::threadOf(const ChannelInfo& channel) {
  const QString title = channel.title();
  ChannelThread thread = home_.thread(channel.id, title);
  thread.title = title;
  thread.face = channel.face;
  thread.baseTime = channel.joined() ? channel.joinedAt : 0;
  // An owner's own mute is this device's choice.
  if (channel.role == QLatin1String("sub")) thread.muted = channel.muted;
  home_.nameChannel(channel.id, title);
  return thread;
}

void ChannelFamily::channelThread(const ChannelInfo& channel) { home_.setThread(channel.id, threadOf(channel)); }

// Merges posts into the list and returns the newest one that is later than all held before, or
// nothing. Posts are matched by ID, so applying the same page twice adds no duplicates.
std::optional<TextMessage> ChannelFamily::applyChannelPosts(QList<TextMessage>& messages, const ChannelInfo& channel,
                                                            const QList<ChannelPost>& posts, bool reset) {
  const QString sender = channel.mine() ? home_.me() : channel.id;
  qint64 highest = 0;
  // Taken before the reset empties the list. With posts up to 10 held, a reset page of 8 to 11
  // then reports only 11 as new.
  for (const TextMessage& m : messages) highest = std::max(highest, m.seq);
  if (reset) {
    messages.removeIf([](const TextMessage& m) { return !unsentEcho(m); });
    book_.unmarkChannel(channel.id);
  }
  std::optional<TextMessage> newest;
  // Where each ID first stands: a page merged into a long thread finds
  // its posts without walking the thread once per post.
  QHash<QString, qsizetype> at;
  const auto index = [&] {
    at.clear();
    at.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
      if (!at.contains(messages[i].id)) at.insert(messages[i].id, i);
    }
  };
  index();
  for (const ChannelPost& post : posts) {
    if (post.gone) {
      // The held copy may stand under another ID, so a valid sequence number matches too.
      const qsizetype removed =
          messages.removeIf([&](const TextMessage& m) { return m.id == post.id || (post.seq >= 1 && m.seq == post.seq); });
      book_.unmarkPost(channel.id, post.id);
      // Removal shifts the positions behind it, so the index is rebuilt before the next post uses
      // it.
      if (removed > 0) index();
      continue;
    }
    TextMessage message = post.toMessage(sender);
    const auto same = at.constFind(post.id);
    if (same == at.constEnd()) {
      if (message.seq > highest && (!newest || message.seq > newest->seq)) newest = message;
      // The size before the append is the position the message is about to take.
      at.insert(post.id, messages.size());
      messages.append(std::move(message));
    } else {
      TextMessage& held = messages[*same];
      // A picture just posted keeps showing from memory.
      if (held.localBytes) message.localBytes = held.localBytes;
      held = std::move(message);
    }
    book_.markPost(channel.id, post);
  }
  // Stable, so posts with the same send time keep their order.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const TextMessage& a, const TextMessage& b) { return a.sendTime < b.sendTime; });
  return newest;
}

void ChannelFamily::forgetChannel(const QString& channelID) {
  book_.forget(channelID);
  home_.forgetThread(channelID);
}

// Drops a preview's record, marks and thread, but does nothing for a joined channel, so it may be
// called without knowing which it is.
void ChannelFamily::dropPreview(const QString& channelID) {
  if (book_.isJoined(channelID)) return;
  book_.previews.remove(channelID);
  ++book_.marksRevision;
  book_.reactions.remove(channelID);
  book_.edited.remove(channelID);
  book_.views.remove(channelID);
  home_.dropThread(channelID);
}

// Stored under the user's own ID, the same one restoreChannels reads by.
void ChannelFamily::saveChannels() { LocalStore::saveChannels(home_.me(), book_.stored()); }

void ChannelFamily::restoreChannels() { book_.restore(LocalStore::readChannels(home_.me())); }

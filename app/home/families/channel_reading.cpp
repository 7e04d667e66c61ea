/*
 * Follows what the user reads in a channel: the read position, the view counts, paging through
 * older and newer posts, and the reaction chips and pin line drawn from that state. Posts coming
 * into view are queued, sent together after a delay, and the counts in the answer go through
 * applyViews, as do those of a plain refresh. The service counts by seq while the book keeps views
 * by message ID, so applyViews translates through the loaded thread. Service failures are not
 * shown here; they end quietly or come back as a result code.
 */
#include "home/families/channel_reading.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "kit/l10n.h"
#include "channels/channel_records.h"
#include "conversation/conversation_inputs.h"
#include "core/alive_guard.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/text_message.h"
#include "social/group_room.h"

using l10n::L;

namespace {

QString keyOf(const QString& channelID) { return QStringLiteral("u:") + channelID; }

qint64 highestSeq(const QList<TextMessage>& messages) {
  qint64 out = 0;
  for (const TextMessage& m : messages) out = std::max(out, m.seq);
  return out;
}

// Echoes have no positive seq and are skipped, so 0 means that nothing delivered is loaded. For
// seqs 0, 7 and 5 the answer is 5.
qint64 lowestSeq(const QList<TextMessage>& messages) {
  qint64 out = 0;
  for (const TextMessage& m : messages) {
    if (m.seq > 0 && (out == 0 || m.seq < out)) out = m.seq;
  }
  return out;
}

}  // namespace

ChannelReading::ChannelReading(ChannelApi& api, ChannelFamily& family, ChannelHome& home, TimerSource& timers)
    : api_(api), family_(family), home_(home), timers_(timers) {}

// The thread's unread count is cleared for owners too, but only a subscriber's read position goes
// to the service. With position 40 and a newest post of 45, the record moves to 45 and 45 is sent;
// opening again finds 45 and stops. A failed request does not move the position back, and tellRead
// runs only after the service has accepted it.
QCoro::Task<void> ChannelReading::markChannelSeen(QString channelID) {
  const AliveToken alive = alive_.token();
  std::optional<ChannelThread> thread = home_.findThread(channelID);
  if (thread && thread->unread != 0) {
    thread->unread = 0;
    home_.setThread(channelID, *thread);
  }
  ChannelBook& book = family_.book();
  const auto found = book.joined.constFind(channelID);
  if (!thread || found == book.joined.constEnd() || found->mine()) co_return;
  const qint64 seq = highestSeq(thread->messages);
  if (seq <= found->read) co_return;
  // Advanced first: a second opening while the request runs asks nothing.
  book.joined.insert(channelID, found->copyWith({.read = seq, .unread = 0}));
  try {
    auto reading = api_.read(channelID, seq);
    co_await std::move(reading);
  } catch (const ChatApiException&) {
    co_return;
  }
  if (!alive || !home_.live()) co_return;
  home_.tellRead(keyOf(channelID), seq);
}

// `force` skips the spacing test but still restarts the spacing. The monotonic clock keeps a
// change of the system time from stretching or cancelling the wait.
QCoro::Task<void> ChannelReading::refreshViews(QString channelID, bool force) {
  const AliveToken alive = alive_.token();
  const qint64 now = timers_.monotonicMs();
  const auto last = refreshedAt_.constFind(channelID);
  if (!force && last != refreshedAt_.constEnd() && now - *last < kRefreshSpacing.count()) co_return;
  // Noted before the request: a failure waits its turn too.
  refreshedAt_.insert(channelID, now);
  const std::optional<ChannelThread> thread = home_.findThread(channelID);
  if (!thread) co_return;
  QList<qint64> seqs;
  for (const TextMessage& m : thread->messages) {
    if (m.seq > 0) seqs << m.seq;
  }
  if (seqs.isEmpty()) co_return;
  std::sort(seqs.begin(), seqs.end());
  seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
  // The list is sorted ascending, so cutting from the front keeps the newest posts.
  if (seqs.size() > kViewWindow) seqs = seqs.mid(seqs.size() - kViewWindow);
  QMap<qint64, qint64> views;
  try {
    // The second argument carries posts to report as seen and the third those only asked about, so
    // a refresh does not report a view; flushViews fills them the other way round.
    auto asking = api_.views(channelID, {}, seqs);
    views = co_await std::move(asking);
  } catch (const ChatApiException&) {
    co_return;
  }
  if (!alive) co_return;
  applyViews(channelID, views);
}

// Posts that are not in the loaded thread are ignored. The revision and the redraw move only if
// some count differs: a held 12 answered by 12 does nothing, while 13 replaces it and redraws once
// for the whole batch.
void ChannelReading::applyViews(const QString& channelID, const QMap<qint64, qint64>& views) {
  if (!home_.live() || views.isEmpty()) return;
  const std::optional<ChannelThread> thread = home_.findThread(channelID);
  if (!thread) return;
  QHash<QString, qint64>& counts = family_.book().views[channelID];
  bool changed = false;
  for (const TextMessage& m : thread->messages) {
    if (m.seq < 1) continue;
    const auto count = views.constFind(m.seq);
    if (count == views.constEnd()) continue;
    const auto held = counts.constFind(m.id);
    if (held != counts.constEnd() && *held == *count) continue;
    counts.insert(m.id, *count);
    changed = true;
  }
  // The lookup by operator[] above may have created an empty map, which is removed again here.
  // `counts` refers into it and must not be used past this point.
  if (counts.isEmpty()) family_.book().views.remove(channelID);
  if (!changed) return;
  ++family_.book().marksRevision;
  home_.changed();
}

void ChannelReading::sawChannelPost(const QString& channelID, qint64 seq) {
  // An echo not yet delivered has nothing to be seen by.
  if (seq < 1 || channelID.isEmpty()) return;
  QSet<qint64>& reported = reported_[channelID];
  if (reported.contains(seq)) return;
  reported.insert(seq);
  unsent_[channelID].insert(seq);
  // A timer already running is left alone, so a steady scroll cannot keep pushing the report back;
  // later posts join the same batch.
  if (!flush_.active()) flush_ = timers_.singleShot(kFlushDelay, [this] { flushViews(); });
}

QCoro::Task<void> ChannelReading::flushViews() {
  const AliveToken alive = alive_.token();
  // Clearing the handle and taking the whole queue before the first wait lets posts seen meanwhile
  // gather in a fresh set with a timer of their own.
  flush_ = {};
  const QHash<QString, QSet<qint64>> taken = std::exchange(unsent_, {});
  QStringList channels = taken.keys();
  channels.sort();
  for (const QString& channelID : channels) {
    QList<qint64> seqs = taken.value(channelID).values();
    std::sort(seqs.begin(), seqs.end());
    for (qsizetype at = 0; at < seqs.size(); at += kSeenChunk) {
      const QList<qint64> chunk = seqs.mid(at, kSeenChunk);
      try {
        auto telling = api_.views(channelID, chunk, {});
        const QMap<qint64, qint64> views = co_await std::move(telling);
        if (!alive) co_return;
        applyViews(channelID, views);
      } catch (const ChatApiException&) {
        if (!alive) co_return;
        // Shown again, they are reported again.
        QSet<qint64>& reported = reported_[channelID];
        for (qint64 seq : chunk) reported.remove(seq);
      }
    }
  }
}

// A flush timer that is already running is not stopped; it finds nothing queued for this channel.
// With the reported set gone, posts shown again are reported again.
void ChannelReading::forgetViews(const QString& channelID) {
  reported_.remove(channelID);
  unsent_.remove(channelID);
  refreshedAt_.remove(channelID);
  family_.book().views.remove(channelID);
  ++family_.book().marksRevision;
}

// Answers 1 when new posts arrived, 0 when there was nothing to add or no load could run, and 2
// when the service failed. One load runs at a time across all channels. Older posts are asked for
// from the lowest loaded seq, or from the given one if none is delivered; a lowest seq of 1 means
// the beginning is reached.
QCoro::Task<int> ChannelReading::loadChannelNeighbor(QString channelID, qint64 seq, bool older) {
  const AliveToken alive = alive_.token();
  const std::optional<ChannelInfo> channel = family_.book().channelOf(channelID);
  const std::optional<ChannelThread> before = home_.findThread(channelID);
  if (!channel || !before || loading_) co_return 0;
  const qint64 lowest = lowestSeq(before->messages);
  if (older && lowest == 1) co_return 0;
  loading_ = true;
  ChannelPage page;
  try {
    if (older) {
      auto asking = api_.posts(channelID, lowest > 0 ? lowest : seq);
      page = co_await std::move(asking);
    } else {
      auto asking = api_.around(channelID, seq);
      page = co_await std::move(asking);
    }
  } catch (const ChatApiException&) {
    if (alive) loading_ = false;
    co_return 2;
  }
  if (!alive) co_return 0;
  // Released before the exits below, since leaving it set would block each later load.
  loading_ = false;
  std::optional<ChannelThread> thread = home_.findThread(channelID);
  if (!home_.live() || !thread) co_return 0;
  QSet<QString> held;
  for (const TextMessage& m : thread->messages) held.insert(m.id);
  int fresh = 0;
  // Counts posts that are neither gone nor held already: a page of three with one gone and one
  // held gives 1.
  for (const ChannelPost& post : page.posts) fresh += !post.gone && !held.contains(post.id);
  family_.applyChannelPosts(thread->messages, *channel, page.posts, false);
  home_.setThread(channelID, *thread);
  home_.changed();
  home_.remember();
  co_return fresh > 0 ? 1 : 0;
}

QHash<QString, QList<ReactionChip>> ChannelReading::channelChips(const QString& channelID) const {
  QHash<QString, QList<ReactionChip>> out;
  const std::optional<ChannelInfo> channel = family_.book().channelOf(channelID);
  const auto marks = family_.book().reactions.constFind(channelID);
  if (!channel || !channel->react || marks == family_.book().reactions.constEnd()) return out;
  for (auto it = marks->cbegin(); it != marks->cend(); ++it) {
    if (it->counts.isEmpty()) continue;
    QList<ReactionChip> chips;
    chips.reserve(it->counts.size());
    for (auto c = it->counts.cbegin(); c != it->counts.cend(); ++c) {
      ReactionChip chip;
      chip.emoji = c.key();
      chip.mine = c.key() == it->mine;
      chip.count = int(std::clamp<qint64>(c.value(), 0, std::numeric_limits<int>::max()));
      chips << chip;
    }
    // Counts come out of the map in emoji order and the sort is stable, so ties keep that order
    // between redraws. Counts A 1, B 3, C 1 are shown as B, A, C.
    std::stable_sort(chips.begin(), chips.end(),
                     [](const ReactionChip& a, const ReactionChip& b) { return a.count > b.count; });
    out.insert(it.key(), std::move(chips));
  }
  return out;
}

QList<GroupPin> ChannelReading::channelPins(const QString& channelID) const {
  const std::optional<ChannelInfo> channel = family_.book().channelOf(channelID);
  if (!channel || channel->pin < 1) return {};
  const std::optional<ChannelThread> thread = home_.findThread(channelID);
  // Points into the `thread` copy above, which therefore has to stay in place until the pin is
  // built.
  const TextMessage* loaded = nullptr;
  if (thread) {
    for (const TextMessage& m : thread->messages) {
      if (m.seq == channel->pin) {
        loaded = &m;
        break;
      }
    }
  }
  QString text;
  if (loaded) {
    text = loaded->isMedia() ? loaded->mediaLabel() : loaded->text;
  } else if (!channel->pinText.isEmpty()) {
    text = channel->pinText;
  } else if (channel->pinKind == u"image") {
    text = L(QStringLiteral("[图片]"));
  } else if (channel->pinKind == u"video") {
    text = L(QStringLiteral("[视频]"));
  } else if (channel->pinKind == u"voice") {
    text = L(QStringLiteral("[语音]"));
  } else if (channel->pinKind == u"file") {
    text = L(QStringLiteral("[文件]"));
  } else {
    text = L(QStringLiteral("置顶消息"));
  }
  // The pair goes first; replaced one by one, it would leave two spaces.
  text.replace(QLatin1String("\r\n"), QStringLiteral(" "));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  // A pinned post that is not loaded has no known message ID, so one is made from its seq: pin 57
  // gives "chpin-57".
  const QString id = loaded ? loaded->id : QStringLiteral("chpin-") + QString::number(channel->pin);
  return {GroupPin{id, text, QString(), channel->pin}};
}

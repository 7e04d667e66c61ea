/*
 * Turns threads into the plain rows the chat list paints, and supplies the tab badges and the
 * friend search. inputsOf wraps the home state's operations in closures, with previewContext
 * feeding the preview one; rowsOf then runs rowOf over the threads, which calls those closures
 * once and stores the results. Rows hold values, so painting them needs neither the threads nor
 * the home state.
 */
#include "home/views/chat_rows.h"

#include <tuple>

#include <QHash>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "core/alive_guard.h"
#include "core/im_records.h"
#include "home/ports/liveness.h"
#include "home/ports/unread.h"
#include "home/ports/mentions.h"
#include "home/ports/removals.h"
#include "home/ports/sending.h"
#include "home/session/home_keys.h"
#include "home/session/people_store.h"
#include "home/views/home_order.h"
#include "home/session/home_page_state.h"
#include "kit/l10n.h"
#include "kit/moment_card.h"
#include "social/qv_id.h"
#include "channels/channel_records.h"
#include "core/text_message.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"

using l10n::L;

// Chains the row's fields in three steps. A field added to ChatRow has to be added here by hand,
// unlike in the defaulted operator==, or a change to it would leave the revision as it was. The
// typing names are joined with character 1 so that "ab", "c" and "a", "bc" hash different text.
quint64 ChatRow::revision() const {
  size_t h = qHashMulti(0, key, title, preview, draft, time, current, pinned, muted, mentioned, group, builtIn);
  h = qHashMulti(h, autoDeleteDays, unread, delivery, typing.join(QChar(1)), int(icon), starred, channel);
  return qHashMulti(h, senderLabel, senderFace, face, colorIndex);
}

namespace chat_rows {

QString voiceDraftLabel(qint64 seconds) {
  // A negative length counts as 0. Seconds are padded to two digits and minutes do not roll into
  // hours: 5 gives 0:05, 75 gives 1:15 and 3600 gives 60:00.
  const qint64 s = std::max<qint64>(seconds, 0);
  const QString length =
      QString::number(s / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
  return L(QStringLiteral("[语音] %s"), length);
}

// Each operation in the inputs may be left unset; its field then stays empty, 0 or false.
ChatRow rowOf(const Thread& t, const ChatRowInputs& in) {
  ChatRow r;
  r.key = t.key();
  r.group = t.isGroup;
  // Saved messages are the direct thread with the user's own ID. Where title and icon are chosen,
  // the announcement test comes first.
  const bool saved = !t.isGroup && t.id == in.ownUserId;
  const bool announce = announce::isAnnounceID(t.id);
  r.builtIn = saved || announce;
  r.title = announce ? L(QStringLiteral("官方公告"))
            : saved  ? L(QStringLiteral("收藏夹"))
                     : im_records::shownNickname(t.title);
  const QList<TextMessage> shown = t.shown();
  r.preview = announce && shown.isEmpty() ? L(QStringLiteral("频道")) : in.previewOf ? in.previewOf(t) : QString();
  // A pending voice clip hides the typed draft.
  r.draft = t.voiceClip ? voiceDraftLabel(t.voiceClip->seconds) : t.draft;
  // Without a shown message the thread's base time stands in; a value below 1 leaves the time
  // blank.
  const qint64 at = !shown.isEmpty() ? shown.last().sendTime : t.baseTime;
  r.time = at >= 1 && in.clock ? in.clock(at) : QString();
  r.current = in.selectedKey && *in.selectedKey == r.key;
  r.pinned = t.pinned;
  r.muted = t.muted;
  r.face = t.face;
  r.colorIndex = t.color;
  r.unread = t.unread;
  r.mentioned = t.isGroup && !t.mentions.isEmpty();
  r.autoDeleteDays = in.autoDeleteOf ? in.autoDeleteOf(t) : 0;
  r.delivery = in.deliveryOf ? in.deliveryOf(t) : 0;
  r.typing = in.typingOf ? in.typingOf(t) : QStringList();
  r.icon = announce ? ChatRow::Icon::campaign : saved ? ChatRow::Icon::folder : ChatRow::Icon::none;
  r.starred = r.builtIn;
  r.channel = channel_api::isChannelID(t.id);
  if (t.isGroup && in.senderMarkOf) {
    if (const auto mark = in.senderMarkOf(t)) {
      r.senderLabel = mark->first;
      r.senderFace = mark->second;
    }
  }
  return r;
}

// Keeps the threads' order. The pointers are dereferenced unchecked, so none may be null.
QList<ChatRow> rowsOf(const QList<const Thread*>& threads, const ChatRowInputs& in) {
  QList<ChatRow> rows;
  rows.reserve(threads.size());
  for (const Thread* t : threads) rows.append(rowOf(*t, in));
  return rows;
}

// A negative unread count adds nothing: unmuted threads with 3 and -1 beside a muted one with 5
// give 3. Settings has no count and stays 0.
std::array<int, 4> tabCounts(const QList<const Thread*>& threads, int requests, int momentsUnread) {
  int chats = 0;
  for (const Thread* t : threads)
    if (!t->muted) chats += std::max(t->unread, 0);
  return {chats, requests, 0, momentsUnread};
}

QList<Person> friendsMatching(const QList<Person>& friends, const QString& query) {
  const QString q = query.trimmed().toLower();
  // Trimming comes first, so a query of spaces also returns the list unfiltered.
  if (q.isEmpty()) return friends;
  QList<Person> out;
  for (const Person& p : friends) {
    if (p.title().toLower().contains(q) || p.userID.contains(q) ||
        qv_id::qvPublicId(p.customID, p.userID).toLower().contains(q))
      out.append(p);
  }
  return out;
}

// Zero comes out as "0"; hiding an empty badge is up to the caller.
QString badgeText(int count) { return count < 100 ? QString::number(count) : QStringLiteral("99+"); }

row_preview::Context previewContext(HomePageState& hub) {
  row_preview::Context cx;
  cx.me = hub.session().userID;
  HomePageState* h = &hub;
  cx.nameOf = [h](const QString& userID) {
    // The cached name wins, and the friend's title fills in when the cache has none.
    const QString cached = h->people().nameCache().value(userID);
    return cached.isEmpty() ? h->keys().friendTitle(userID) : cached;
  };
  cx.isChannelThread = [](const QString& id) { return channel_api::isChannelID(id); };
  cx.mentionText = [h, alive = hub.aliveToken()](const Thread& t, const TextMessage& m) {
    // The token is asked before h is touched; once it reads false, the raw text stands in.
    if (!alive) return m.text;
    return std::get<2>(h->families().mentions().mentionView(t, m, false));
  };
  cx.momentShareLine = [](const TextMessage& m) { return momentShareLine(m); };
  // A channel only looked at says nothing of the user's part in it.
  cx.channelRole = [h, alive = hub.aliveToken()](const QString& id) -> std::optional<QString> {
    if (!alive || !h->channelApi().joined(id)) return std::nullopt;
    const std::optional<ChannelInfo> channel = h->channelApi().channelOf(id);
    if (!channel) return std::nullopt;
    return channel->role;
  };
  return cx;
}

// The closures keep pointers into the hub's families, so the inputs must not be used after the hub
// is gone.
ChatRowInputs inputsOf(HomePageState& hub, std::optional<QString> selectedKey) {
  ChatRowInputs in;
  in.ownUserId = hub.session().userID;
  in.selectedKey = std::move(selectedKey);
  // The context is built once here and kept inside the closure, not rebuilt per row.
  in.previewOf = [cx = previewContext(hub)](const Thread& t) { return row_preview::rowPreview(t, cx); };
  in.clock = [](qint64 t) { return row_preview::clock(t); };
  // A group's period is its record's, which the thread does not hold.
  in.autoDeleteOf = [removals = &hub.families().removals()](const Thread& t) { return removals->autoDeleteOf(t); };
  in.senderMarkOf = [unread = &hub.families().unread()](const Thread& t) { return unread->groupMark(t); };
  in.typingOf = [liveness = &hub.families().liveness()](const Thread& t) { return liveness->typingNames(t); };
  in.deliveryOf = [&sending = hub.families().sending()](const Thread& t) { return sending.outgoingChecks(t); };
  return in;
}

}  // namespace chat_rows

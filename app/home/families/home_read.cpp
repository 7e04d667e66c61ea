/*
 * Passes on what the user has read and takes in reads made elsewhere. Opening a thread collects
 * its message positions, marks them on the server and then tells the push service, with a group's
 * position also batched for the profile. Push messages are delayed per thread, so a burst of reads
 * becomes one. A separate load builds a group's seen-by list from its members and their profiles.
 */
#include "home/families/home_read.h"

#include <algorithm>

#include <QHash>
#include <QPointer>
#include <QStringList>

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "core/chat_api.h"
#include "core/platform_bridge_io.h"
#include "core/push_sync.h"
#include "core/read_times.h"
#include "core/shadow_inbox.h"
#include "home/ports/history.h"
#include "home/session/home_keys.h"
#include "home/session/groups_store.h"
#include "home/session/hub_guard.h"
#include "social/social_api.h"
#include "core/text_message.h"
#include "home/session/reads_store.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"

using namespace std::chrono_literals;

HomeRead::HomeRead(HomePageState& hub)
    : hub_(hub), groupMarks_(hub.timers(), [&hub](QMap<QString, qint64> marks) -> QCoro::Task<void> {
        // The batch may fire after the hub stopped being shown; it then gets an empty task. That
        // inner lambda captures nothing, so its coroutine does not depend on the temporary lambda
        // object.
        if (!hub.shown()) return []() -> QCoro::Task<void> { co_return; }();
        return hub.social().rememberGroupReads(std::move(marks));
      }) {}

// An announcement thread only has its local count cleared, a channel goes to its own family, and
// the rest are marked on the server. Each path returns a task the caller can await.
QCoro::Task<void> HomeRead::markSeen(Thread& thread) {
  HomePageState& h = hub_;
  auto nothing = []() -> QCoro::Task<void> { co_return; };
  if (!h.shown()) return nothing();
  if (!thread.isGroup && announce::isAnnounceID(thread.id)) {
    h.update([&] { thread.unread = 0; });
    return nothing();
  }
  if (!thread.isGroup && channel_api::isChannelID(thread.id)) {
    h.channelApi().markChannelSeen(thread.id);
    return nothing();
  }
  QList<qint64> seqs;
  for (const TextMessage& m : std::as_const(thread.messages)) {
    // Messages without a positive seq have no server position to mark.
    if (m.seq > 0) seqs << m.seq;
  }
  if (seqs.isEmpty()) return nothing();
  return owner_bound::quietly(markRead(thread.key(), h.keys().conversationOf(thread),
                                       thread.isGroup ? thread.id : QString(), std::move(seqs)));
}

QCoro::Task<void> HomeRead::markRead(QString key, QString conversation, QString groupID, QList<qint64> seqs) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  // Needs a non-empty list, which markSeen ensures. The order does not matter: 5, 9, 7 gives 9.
  const qint64 readSeq = *std::max_element(seqs.cbegin(), seqs.cend());
  try {
    co_await live(h.social().markConversationRead(conversation, readSeq, seqs));
    tellRead(key, readSeq);
    if (groupID.isEmpty()) co_return;
    h.readTimes().mark(groupID, readSeq);
    groupMarks_.mark(groupID, readSeq);
  } catch (const ChatApiException&) {
  }
}

void HomeRead::tellRead(const QString& threadKey, qint64 seq) {
  HomePageState& h = hub_;
  if (!h.shown()) return;
  const auto told = toldRead_.constFind(threadKey);
  // Positions only move forward: after 40 was told, 38 and 40 are ignored and 41 goes on.
  if (told != toldRead_.cend() && *told >= seq) return;
  toldRead_.insert(threadKey, seq);
  // Replacing the handle drops the thread's earlier timer, so the push goes out 1.5 seconds after
  // the last advance.
  readTells_[threadKey] = h.timers().singleShot(1500ms, [this, threadKey] {
    if (!hub_.shown()) return;
    const Session session = hub_.session();
    // A copy outside the captures, because the erase below destroys the callback and its threadKey
    // while the key is still in use.
    const QString key = threadKey;
    PushSync::read(hub_.line(), session, key, hub_.pushDevice().id);
    // Last: this drops the running timer and with it this callback.
    readTells_.erase(key);
  });
}

// The ids come comma-separated and empty parts are dropped. No ids at all means the read was this
// account's own; one call may name this account and others together.
void HomeRead::onRemoteRead(const QString& threadKey, const QString& userIDs) {
  HomePageState& h = hub_;
  if (!h.shown() || threadKey.isEmpty()) return;
  const QString& me = h.session().userID;
  QStringList readers;
  for (const QString& id : userIDs.split(QLatin1Char(','))) {
    if (!id.isEmpty()) readers << id;
  }
  if (readers.isEmpty() || readers.contains(me)) {
    platform_bridge_io::bridgeClearAlerts(h.hostMedia(), threadKey);
    h.families().history().applyCursors();
    // The id follows the two characters "u:" in the key.
    if (threadKey.startsWith(u"u:") && channel_api::isChannelID(threadKey.mid(2))) h.channelApi().syncChannels();
  }
  for (const QString& id : std::as_const(readers)) {
    if (id != me) h.inboxes().refresh(id);
  }
}

QCoro::Task<void> HomeRead::loadSeen(QString groupID) {
  return owner_bound::quietly(loadSeenBound(std::move(groupID)));
}

QCoro::Task<void> HomeRead::loadSeenBound(QString groupID) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  if (groupID.isEmpty() || !h.shown()) co_return;
  const QString me = h.session().userID;
  try {
    const QList<GroupMember> members = co_await live(h.social().members(groupID));
    QStringList ids;
    QHash<QString, QString> names;
    for (const GroupMember& m : members) {
      ids << m.userID;
      const QString nick = m.nickname.trimmed();
      // The group nickname comes first, then the public id; the profile title below serves when
      // neither gave a name.
      names.insert(m.userID, nick.isEmpty() ? m.publicID() : nick);
    }
    const QList<Person> people = co_await live(h.social().findUsers(ids));
    QList<SeenMember> seen;
    for (const Person& p : people) {
      if (p.userID == me) continue;
      const QString name = names.value(p.userID);
      // A person without a stored position for this group gets 0.
      seen << SeenMember{p.userID, name.isEmpty() ? p.title() : name, p.faceURL, p.reads.value(groupID, 0)};
    }
    // Left while the load was out: the group keeps nothing here.
    if (h.groups().leftGroups().contains(groupID)) co_return;
    h.reads().setSeenBy(groupID, seen);
  } catch (const ChatApiException&) {
  }
}


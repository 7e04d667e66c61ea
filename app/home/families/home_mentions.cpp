/*
 * Works out who can be mentioned in a group, under which names, and how mentions in a text are
 * shown. The candidates come from a member pool, which is the hub's roster until loadMentionPool
 * has fetched the full list for a group whose roster looks partial. From pool, friends and names
 * mentionBook builds one cached book, which resolveMentions uses for outgoing text and mentionView
 * for names a sender left unmarked. Labels prefer the names this user knows people by.
 */
#include "home/families/home_mentions.h"

#include <algorithm>
#include <utility>

#include "core/chat_api.h"
#include "home/session/groups_store.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "social/social_api.h"
#include "conversation/mention_book.h"
#include "core/text_message.h"
#include "social/group_room.h"
#include "threads/thread.h"

using l10n::L;

namespace {

// Empty lists are alike however they came to be.
template <typename C>
bool sameData(const C& a, const C& b) {
  // Compares buffers, not elements, so the test costs the same for any size. It can rely on this
  // because the stored source shares the buffer: a later write to the store must detach first and
  // ends up in another one. Equal contents in separate buffers count as different, which costs a
  // rebuild and nothing more.
  return (a.isEmpty() && b.isEmpty()) || a.isSharedWith(b);
}

}  // namespace

bool HomeMentions::BookSource::sameAs(const BookSource& other) const {
  return groupID == other.groupID && sameData(pool, other.pool) && pool.size() == other.pool.size() &&
         sameData(friends, other.friends) && sameData(names, other.names) && myName == other.myName &&
         summonAll == other.summonAll;
}

// The result points into the hub's room list, so use it before a co_await or a change to that
// list.
const GroupRoom* HomeMentions::joined(const QString& groupID) const {
  for (const GroupRoom& g : hub_.groups().rooms()) {
    if (g.groupID == groupID) return &g;
  }
  return nullptr;
}

QList<GroupMember> HomeMentions::mentionPool(const QString& groupID) const {
  // A fetched pool goes before the hub's roster, even when the roster has changed since.
  if (const auto it = pools_.constFind(groupID); it != pools_.cend()) return *it;
  return hub_.groups().members().value(groupID);
}

QCoro::Task<void> HomeMentions::loadMentionPool(QString groupID) {
  return owner_bound::quietly(loadMentionPoolBound(std::move(groupID)));
}

QCoro::Task<void> HomeMentions::loadMentionPoolBound(QString groupID) {
  HomePageState& h = hub_;
  if (groupID.isEmpty() || !h.shown()) co_return;
  const qint64 last = poolAt_.value(groupID, 0);
  const qsizetype roster = h.groups().members().value(groupID).size();
  const GroupRoom* group = joined(groupID);
  // A roster is taken as cut off when it reaches kLargeRoster or falls short of the group's own
  // count: 40 members held out of 55 is partial. A group that is not in the joined list has only
  // the first test.
  const bool partial = roster >= kLargeRoster || (group && roster < group->memberCount);
  if (h.timers().nowMs() - last < kReloadAfterMs || !partial) co_return;
  if (loading_.contains(groupID)) co_return;
  // Marks the group before the wait, so a second call during the fetch returns instead of fetching
  // again.
  loading_.insert(groupID);
  ++loads_;
  const OwnerBound held = hub_guard::whileAlive(h);
  std::optional<QList<GroupMember>> members;
  try {
    members = co_await h.social().allMembers(groupID);
  } catch (const ChatApiException&) {
    // Nothing stored: the next "@" may try again at once.
  }
  // Must stay the first step after the wait: the lines below touch this object and the hub, which
  // may both be gone.
  if (!held) co_return;
  if (members) {
    h.update([&] {
      pools_.insert(groupID, std::move(*members));
      poolAt_.insert(groupID, h.timers().nowMs());
    });
  }
  loading_.remove(groupID);
}

bool HomeMentions::maySummonAll(const QString& groupID, const QString& userID) const {
  if (groupID.isEmpty() || userID.isEmpty()) return false;
  if (const GroupRoom* g = joined(groupID); g && g->ownerUserID == userID) return true;
  const QString& me = hub_.session().userID;
  // The hub's admin list is consulted for this user alone; other members are judged by their role
  // level in the pool, where 60 and above may summon everyone.
  if (userID == me && hub_.groups().admins().value(groupID).contains(me)) return true;
  for (const GroupMember& m : mentionPool(groupID)) {
    if (m.userID == userID) return m.roleLevel >= 60;
  }
  return false;
}

QString HomeMentions::mentionLabel(const QString& userID, const QString& fallback) const {
  if (userID == u"AtAllTag") return L(QStringLiteral("所有人"));
  const HomePageState& h = hub_;
  if (userID == h.session().userID) {
    const QString nick = h.profile().myNick().trimmed();
    if (!nick.isEmpty()) return nick;
    return fallback;
  }
  const Person* friendRecord = nullptr;
  for (const Person& p : h.people().friends()) {
    if (p.userID == userID) friendRecord = &p;
  }
  // My own remark wins over the cached name, and that over the friend's nickname. A cached name
  // equal to the user ID is no name and is passed over.
  if (friendRecord && !friendRecord->remark.trimmed().isEmpty()) return friendRecord->remark.trimmed();
  const QString cached = h.people().nameCache().value(userID).trimmed();
  if (!cached.isEmpty() && cached != userID) return cached;
  if (friendRecord && !friendRecord->nickname.trimmed().isEmpty()) return friendRecord->nickname.trimmed();
  return fallback;
}

// Does not look at the friend record, unlike mentionLabel, so the remark kept there does not
// become the candidate's name.
QString HomeMentions::mentionName(const GroupMember& member) const {
  const QString cached = hub_.people().nameCache().value(member.userID).trimmed();
  if (!cached.isEmpty() && cached != member.userID) return cached;
  return member.title();
}

std::pair<Mentions, QString> HomeMentions::resolveMentions(const Thread& thread, const QString& text) {
  auto [ids, resolved] = mentionBook(&thread).resolve(text);
  // The book's hash has no order: keep the order the names stand in.
  QList<std::pair<qsizetype, QString>> at;
  // Sorts by where "@name" first stands: in "@Bo hi @Al" Bo is at 0 and Al at 7. Equal positions
  // fall back to the order of the user IDs.
  for (auto it = ids.cbegin(); it != ids.cend(); ++it) at.append({resolved.indexOf(QLatin1Char('@') + it.value()), it.key()});
  std::sort(at.begin(), at.end());
  Mentions mentions;
  for (const auto& [pos, userID] : at) mentions.insert(userID, ids.value(userID));
  return {std::move(mentions), std::move(resolved)};
}

MentionBook HomeMentions::mentionBook(const Thread* thread) {
  if (!thread || !thread->isGroup) return MentionBook::empty();
  const HomePageState& h = hub_;
  const QString me = h.session().userID;
  BookSource source{thread->id, mentionPool(thread->id), h.people().friends(), h.people().nameCache(), h.profile().myNick(),
                    maySummonAll(thread->id, me)};
  // One book is kept, for the last group asked about; going back and forth between two groups
  // rebuilds it each time.
  if (bookSource_ && bookSource_->sameAs(source)) return book_;

  QHash<QString, const Person*> friends;
  // as_const matters here and for the pool: a plain loop would detach these shared copies, and the
  // next sameAs would then fail and rebuild the book on every call.
  for (const Person& p : std::as_const(source.friends)) friends.insert(p.userID, &p);
  QList<Mention> candidates;
  if (source.summonAll) {
    const QString all = L(QStringLiteral("所有人"));
    candidates.append(Mention{mention_book::kEveryoneID, all, all, QString(), QString()});
  }
  for (const GroupMember& m : std::as_const(source.pool)) {
    if (m.userID == me || m.userID.isEmpty()) continue;
    const QString nick = m.nickname.trimmed();
    Mention c;
    c.userID = m.userID;
    c.label = mentionLabel(m.userID, nick.isEmpty() ? m.publicID() : nick);
    c.name = mentionName(m);
    c.face = m.faceURL;
    if (c.face.isEmpty()) {
      if (const Person* p = friends.value(m.userID)) c.face = p->faceURL;
    }
    // Levels from 100 are the owner and 60 to 99 an admin; a member at 20 gets no role text.
    if (m.roleLevel >= 100) c.role = L(QStringLiteral("群主"));
    else if (m.roleLevel >= 60) c.role = L(QStringLiteral("管理员"));
    candidates.append(std::move(c));
  }
  book_ = MentionBook(me, source.myName, candidates);
  bookSource_ = std::move(source);
  return book_;
}

std::tuple<QStringList, QList<QPair<int, int>>, QString> HomeMentions::mentionView(const Thread& thread,
                                                                                    const TextMessage& message,
                                                                                    bool lookup) {
  // Direct chats, service messages and texts without "@" come back unchanged, before a book is
  // built.
  if (!thread.isGroup || !message.serviceKind.isEmpty() || !message.text.contains(QLatin1Char('@'))) {
    return {{}, {}, message.text};
  }
  QList<QPair<QString, QString>> entries;
  QSet<QString> named;
  // Carried mentions go in first, so a name found by the lookup cannot add the same user twice.
  for (const auto& [userID, name] : message.mentions) {
    entries.append({userID, name});
    named.insert(userID);
  }
  if (lookup) {
    // Names the sender wrote without marking them: members filed under
    // their own name only, so a remark of mine is never read into a text.
    const MentionBook book = mentionBook(&thread);
    for (const MentionBook::Entry& e : book.near(message.text)) {
      if (e.key != e.nick || named.contains(e.userID)) continue;
      entries.append({e.userID, e.nick});
      named.insert(e.userID);
    }
  }
  const Mentions& carried = message.mentions;
  // The name carried in the message is the fallback label, so a mention of someone unknown here
  // still shows as the sender wrote it.
  const zk_style::MentionDisplay shown = zk_style::mentionDisplay(
      message.text, entries, [this, &carried](const QString& userID) { return mentionLabel(userID, carried.value(userID)); });
  return {shown.ids, shown.ranges, shown.text};
}

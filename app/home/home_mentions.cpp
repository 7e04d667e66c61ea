#include "home/home_mentions.h"

#include <utility>

#include "core/chat_api.h"
#include "kit/l10n.h"
#include "social/social_api.h"

using l10n::L;

void HomeMentions::plug(HomePageState& hub) {
  auto family = std::make_unique<HomeMentions>(hub);
  HomeMentions* m = family.get();
  hub.adopt(std::move(family));
  hub.handlers.maySummonAll = [m](const QString& groupID, const QString& userID) {
    return m->maySummonAll(groupID, userID);
  };
  hub.handlers.loadMentionPool = [m](QString groupID) { return m->loadMentionPool(std::move(groupID)); };
  hub.handlers.mentionPool = [m](const QString& groupID) { return m->mentionPool(groupID); };
  hub.handlers.mentionLabel = [m](const QString& userID, const QString& fallback) {
    return m->mentionLabel(userID, fallback);
  };
}

const GroupRoom* HomeMentions::joined(const QString& groupID) const {
  for (const GroupRoom& g : hub_.people.groups) {
    if (g.groupID == groupID) return &g;
  }
  return nullptr;
}

QList<GroupMember> HomeMentions::mentionPool(const QString& groupID) const {
  if (const auto it = pools_.constFind(groupID); it != pools_.cend()) return *it;
  return hub_.people.groupMembers.value(groupID);
}

QCoro::Task<void> HomeMentions::loadMentionPool(QString groupID) {
  HomePageState& h = hub_;
  if (groupID.isEmpty() || !h.shown()) co_return;
  const qint64 last = poolAt_.value(groupID, 0);
  const qsizetype roster = h.people.groupMembers.value(groupID).size();
  const GroupRoom* group = joined(groupID);
  const bool partial = roster >= kLargeRoster || (group && roster < group->memberCount);
  if (h.timers().nowMs() - last < kReloadAfterMs || !partial) co_return;
  if (loading_.contains(groupID)) co_return;
  loading_.insert(groupID);
  ++loads_;
  const AliveToken alive = h.aliveToken();
  std::optional<QList<GroupMember>> members;
  try {
    members = co_await h.social().allMembers(groupID);
  } catch (const ChatApiException&) {
    // Nothing stored: the next "@" may try again at once.
  }
  if (!alive) co_return;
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
  if (userID == me && hub_.people.groupAdmins.value(groupID).contains(me)) return true;
  for (const GroupMember& m : mentionPool(groupID)) {
    if (m.userID == userID) return m.roleLevel >= 60;
  }
  return false;
}

QString HomeMentions::mentionLabel(const QString& userID, const QString& fallback) const {
  if (userID == u"AtAllTag") return L(QStringLiteral("所有人"));
  const HomePageState& h = hub_;
  if (userID == h.session().userID) {
    const QString nick = h.profile.myNick.trimmed();
    if (!nick.isEmpty()) return nick;
    return fallback;
  }
  const Person* friendRecord = nullptr;
  for (const Person& p : h.people.friends) {
    if (p.userID == userID) friendRecord = &p;
  }
  if (friendRecord && !friendRecord->remark.trimmed().isEmpty()) return friendRecord->remark.trimmed();
  const QString cached = h.people.nameCache.value(userID).trimmed();
  if (!cached.isEmpty() && cached != userID) return cached;
  if (friendRecord && !friendRecord->nickname.trimmed().isEmpty()) return friendRecord->nickname.trimmed();
  return fallback;
}

QString HomeMentions::mentionName(const GroupMember& member) const {
  const QString cached = hub_.people.nameCache.value(member.userID).trimmed();
  if (!cached.isEmpty() && cached != member.userID) return cached;
  return member.title();
}

/*
 * Finds what to call a user from the hub's stores, trying the friends list, friend requests and
 * the name cache in an order that depends on the purpose. `nameOf` builds on `friendTitle`, while
 * `publicName` takes a friend's nickname instead of the title. When nothing is known the user ID
 * itself comes back, and the functions compare against it to tell a real name from none.
 */
#include "home/session/people_names.h"

#include "channels/announce.h"
#include "channels/channel_api.h"
#include "core/im_records.h"
#include "home/session/home_page_state.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/session/standing_store.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "threads/thread.h"

namespace people_names {
namespace {

// A linear scan that gives null for anyone who is not a friend. Callers here read the result at
// once and don't keep the pointer.
const Person* friendOf(const HomePageState& hub, const QString& userID) {
  for (const Person& p : hub.people().friends()) {
    if (p.userID == userID) return &p;
  }
  return nullptr;
}

}  // namespace

QString nameOf(const HomePageState& hub, const QString& userID) {
  if (userID == hub.session().userID) {
    const QString nick = hub.profile().myNick();
    return nick.isEmpty() ? l10n::L(QStringLiteral("我")) : nick;
  }
  const QString title = friendTitle(hub, userID);
  // `friendTitle` hands back the ID when it knows nothing, so equality means the name cache is
  // still to be tried.
  if (title != userID) return title;
  const QString known = hub.people().nameCache().value(userID);
  return im_records::shownNickname(known.isEmpty() ? userID : known);
}

// A friend's title wins over requests, and the first request naming the user on either side
// settles it, with the public ID in place of a blank nickname.
QString friendTitle(const HomePageState& hub, const QString& userID) {
  if (const Person* p = friendOf(hub, userID)) return p->title();
  for (const FriendRequest& r : hub.people().incomingRequests()) {
    if (r.fromUserID == userID) {
      const QString name = r.fromNickname.trimmed();
      return name.isEmpty() ? r.fromPublicID() : name;
    }
    if (r.toUserID == userID) {
      const QString name = r.toNickname.trimmed();
      return name.isEmpty() ? r.toPublicID() : name;
    }
  }
  if (userID == hub.session().userID) return im_records::publicId(hub.profile().myCustomId(), userID);
  return userID;
}

QString publicName(const HomePageState& hub, const QString& userID, const QString& carried) {
  if (userID == hub.session().userID) {
    const QString nick = hub.profile().myNick().trimmed();
    return nick.isEmpty() ? userID : nick;
  }
  if (const Person* p = friendOf(hub, userID)) {
    const QString nick = p->nickname.trimmed();
    if (!nick.isEmpty()) return nick;
  }
  const QString known = hub.people().nameCache().value(userID).trimmed();
  // A cached entry that merely repeats the ID counts as no name.
  const bool knownUsable = !known.isEmpty() && known != userID;
  // A fixed name beats the carried one. With "Ann" cached and "Anna" carried, a fixed entry gives
  // "Ann" and any other gives "Anna".
  if (knownUsable && hub.people().fixedNames().contains(userID)) return known;
  const QString given = carried.trimmed();
  if (!given.isEmpty() && given != userID) return given;
  return knownUsable ? known : userID;
}

bool isGone(const HomePageState& hub, const QString& userID) {
  if (userID.isEmpty() || userID == hub.session().userID) return false;
  if (hub.standing().peerStandings().value(userID).status == u"deleted") return true;
  QString name;
  // A friend's own nickname is tested, not the title, and the cache is not consulted for friends
  // even when that nickname is blank.
  if (const Person* p = friendOf(hub, userID)) {
    name = p->nickname;
  } else {
    name = hub.people().nameCache().value(userID);
  }
  return zk_style::isDeletedName(name);
}

bool withPerson(const HomePageState& hub, const Thread& thread, const QString& senderFilter) {
  if (!senderFilter.isEmpty() || thread.isGroup) return false;
  if (!thread.isGroup && thread.id == hub.session().userID) return false;
  // Not being a group is not enough: channel and announcement threads are told apart by their ID.
  return !channel_api::isChannelID(thread.id) && !announce::isAnnounceID(thread.id);
}

}  // namespace people_names

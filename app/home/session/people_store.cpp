/*
 * Holds what one account knows about other people as a single Fields value and reports changes to
 * it by part. Mutators copy the current set, list or hash, edit the copy and hand it to assign,
 * whose result says whether the value differed. The turn's end compares the fields last heard with
 * the current ones through differing, and the resulting flags go out in one changed signal. Only
 * the erased peers and the friend notices reach LocalStore: the former whenever they change, the
 * latter when saveFriendNotices is called.
 */
#include "home/session/people_store.h"

#include <algorithm>
#include <tuple>

#include "core/local_store.h"
#include "core/im_records.h"

namespace {

// Identifies a request by direction and parties alone, so a repeated request from the same person
// has the same key whatever its createTime.
QString requestKey(const FriendRequest& r) { return r.fromUserID + QLatin1Char(':') + r.toUserID; }

}  // namespace

PeopleStore::PeopleStore(QString userID, QObject* parent)
    : QObject(parent), userID_(std::move(userID)), fields_(this, [this](const Fields& heard, const Fields& now) {
        // Parts is empty when a turn's edits cancel out, such as a stranger added and then
        // dropped, and then no signal goes out.
        if (const Parts parts = differing(heard, now)) emit changed(parts);
      }) {}

void PeopleStore::setFriends(const QList<Person>& friends) { assign(&Fields::friends, friends); }

void PeopleStore::markFriendsLoaded() { assign(&Fields::friendsLoaded, true); }

void PeopleStore::dropFriend(const QString& userID) {
  QList<Person> kept = now().friends;
  kept.removeIf([&](const Person& p) { return p.userID == userID; });
  assign(&Fields::friends, std::move(kept));
}

// Tells new requests from old ones by key. If the first list is [a:me], nothing is returned and
// a:me becomes known; a second list [a:me, b:me] then returns only b:me. Keys are never removed,
// so a request that vanishes and is listed again is not fresh.
QList<FriendRequest> PeopleStore::takeIncomingRequests(const QList<FriendRequest>& requests) {
  assign(&Fields::incomingRequests, requests);
  QSet<QString> known = now().requestsKnown ? now().knownRequests : QSet<QString>();
  QList<FriendRequest> fresh;
  for (const FriendRequest& r : requests) {
    const QString key = requestKey(r);
    if (known.contains(key)) continue;
    // Inserting inside the loop also keeps a key listed twice from being returned twice.
    known.insert(key);
    if (now().requestsKnown) fresh << r;
  }
  assign(&Fields::knownRequests, std::move(known));
  // Must come after the loop, which reads requestsKnown to tell the first list from later ones. An
  // empty first list counts too: whatever arrives next is fresh.
  assign(&Fields::requestsKnown, true);
  return fresh;
}

void PeopleStore::setOutgoingRequests(const QList<FriendRequest>& requests) {
  assign(&Fields::outgoingRequests, requests);
}

void PeopleStore::putOutgoingRequest(const FriendRequest& request) {
  QList<FriendRequest> next = now().outgoingRequests;
  next.removeIf([&](const FriendRequest& r) { return r.toUserID == request.toUserID; });
  next.prepend(request);
  assign(&Fields::outgoingRequests, std::move(next));
}

std::optional<FriendRequest> PeopleStore::askedBy(const QString& userID) const {
  for (const FriendRequest& r : now().incomingRequests) {
    // A handled request stays in the list with a nonzero handleResult, so it is skipped and the
    // search goes on.
    if (r.fromUserID == userID && r.handleResult == 0) return r;
  }
  return std::nullopt;
}

std::optional<FriendRequest> PeopleStore::latestAsk(const QString& userID) const {
  std::optional<FriendRequest> latest;
  for (const FriendRequest& r : now().outgoingRequests) {
    // The strict comparison keeps the earlier entry on equal times; since putOutgoingRequest
    // prepends, a request just put wins a tie.
    if (r.toUserID == userID && (!latest || r.createTime > latest->createTime)) latest = r;
  }
  return latest;
}

bool PeopleStore::markAcceptAlerted(const QString& noticeID) {
  QSet<QString> next = now().acceptAlerted;
  next.insert(noticeID);
  // Inserting an ID already present leaves the set equal, so assign answers false; one call both
  // tests and marks.
  return assign(&Fields::acceptAlerted, std::move(next));
}

void PeopleStore::setBlockedPeers(const QSet<QString>& ids) { assign(&Fields::blockedPeers, ids); }

void PeopleStore::block(const QString& userID) {
  QSet<QString> next = now().blockedPeers;
  next.insert(userID);
  assign(&Fields::blockedPeers, std::move(next));
}

void PeopleStore::setBlockedBy(const QSet<QString>& ids) { assign(&Fields::blockedBy, ids); }

void PeopleStore::markBlockedBy(const QString& userID) {
  QSet<QString> next = now().blockedBy;
  next.insert(userID);
  assign(&Fields::blockedBy, std::move(next));
}

// Merges the saved IDs into those held, so an erase made before the restore survives. It assigns
// directly instead of through setErasedPeers, so reading does not write the list back.
void PeopleStore::restoreErased() {
  QSet<QString> next = now().erasedPeers;
  for (const QString& id : LocalStore::readErasedPeers(userID_)) next.insert(id);
  assign(&Fields::erasedPeers, std::move(next));
}

void PeopleStore::restoreFriendNotices() {
  QSet<QString> next = now().friendNotices;
  for (const QString& id : LocalStore::readFriendNotices(userID_)) next.insert(id);
  assign(&Fields::friendNotices, std::move(next));
}

void PeopleStore::addStranger(const QString& userID) {
  QSet<QString> next = now().strangers;
  next.insert(userID);
  assign(&Fields::strangers, std::move(next));
}

void PeopleStore::dropStranger(const QString& userID) {
  QSet<QString> next = now().strangers;
  next.remove(userID);
  assign(&Fields::strangers, std::move(next));
}

// Changes memory only, which lets a caller note several keys and then write them with one
// saveFriendNotices.
bool PeopleStore::noteFriendNotice(const QString& key) {
  QSet<QString> next = now().friendNotices;
  next.insert(key);
  return assign(&Fields::friendNotices, std::move(next));
}

void PeopleStore::saveFriendNotices() const {
  QStringList keys(now().friendNotices.cbegin(), now().friendNotices.cend());
  // QSet iterates in no fixed order; sorting makes equal sets save as equal lists.
  keys.sort();
  LocalStore::saveFriendNotices(userID_, keys);
}

void PeopleStore::erase(const QString& userID) {
  QSet<QString> next = now().erasedPeers;
  next.insert(userID);
  setErasedPeers(next);
}

bool PeopleStore::unerase(const QString& userID) {
  // Tested up front because setErasedPeers returns nothing that could tell whether the peer was
  // erased.
  if (!now().erasedPeers.contains(userID)) return false;
  QSet<QString> next = now().erasedPeers;
  next.remove(userID);
  setErasedPeers(next);
  return true;
}

// The path erase and unerase share to reach storage. The save follows the assign because
// saveErased writes what now() holds, and it is skipped when the set is unchanged.
void PeopleStore::setErasedPeers(const QSet<QString>& ids) {
  if (assign(&Fields::erasedPeers, ids)) saveErased();
}

void PeopleStore::saveErased() const {
  QStringList ids(now().erasedPeers.cbegin(), now().erasedPeers.cend());
  ids.sort();
  LocalStore::saveErasedPeers(userID_, ids);
}

void PeopleStore::setSealedPeers(const QSet<QString>& ids) { assign(&Fields::sealedPeers, ids); }

void PeopleStore::unseal(const QString& userID) {
  QSet<QString> next = now().sealedPeers;
  next.remove(userID);
  assign(&Fields::sealedPeers, std::move(next));
}

void PeopleStore::revive(const QString& userID) {
  QSet<QString> next = now().revivedPeers;
  next.insert(userID);
  assign(&Fields::revivedPeers, std::move(next));
}

// Consumes the mark: removing an absent ID leaves the set equal, so a second call answers false
// until revive is called again.
bool PeopleStore::takeRevived(const QString& userID) {
  QSet<QString> next = now().revivedPeers;
  next.remove(userID);
  return assign(&Fields::revivedPeers, std::move(next));
}

// Stores false as well as true, so a missing entry means not looked up, which differs from a peer
// who refuses.
void PeopleStore::setDmOpen(const QString& userID, bool open) {
  QHash<QString, bool> next = now().dmOpen;
  next.insert(userID, open);
  assign(&Fields::dmOpen, std::move(next));
}

void PeopleStore::clearDmOpen() { assign(&Fields::dmOpen, QHash<QString, bool>()); }

// Acts as a guard against parallel lookups. Each true answer needs a matching endDmLookup, failed
// lookups included, or later lookups of that peer are refused.
bool PeopleStore::startDmLookup(const QString& userID) {
  QSet<QString> next = now().dmLooking;
  next.insert(userID);
  return assign(&Fields::dmLooking, std::move(next));
}

void PeopleStore::endDmLookup(const QString& userID) {
  QSet<QString> next = now().dmLooking;
  next.remove(userID);
  assign(&Fields::dmLooking, std::move(next));
}

void PeopleStore::noteName(const QString& userID, const QString& name) {
  // The fixedNames test is what gives a profile name precedence over names carried by messages.
  if (userID.isEmpty() || name.isEmpty() || name == userID || now().fixedNames.contains(userID)) return;
  QHash<QString, QString> next = now().nameCache;
  next.insert(userID, name);
  assign(&Fields::nameCache, std::move(next));
}

// Does not look at fixedNames, so a newer profile name replaces an older fixed one. An empty name
// or the bare ID fixes nothing, leaving noteName free to supply a name later.
void PeopleStore::fixName(const QString& userID, const QString& name) {
  if (userID.isEmpty() || name.isEmpty() || name == userID) return;
  QHash<QString, QString> names = now().nameCache;
  names.insert(userID, name);
  assign(&Fields::nameCache, std::move(names));
  QSet<QString> fixed = now().fixedNames;
  fixed.insert(userID);
  assign(&Fields::fixedNames, std::move(fixed));
}

// Maps fields to the parts observers hear. A field added to Fields must be compared here too, or a
// change to it alone raises no signal. std::tie compares by reference, without copying the
// containers.
PeopleStore::Parts PeopleStore::differing(const Fields& a, const Fields& b) {
  Parts parts;
  if (std::tie(a.friends, a.friendsLoaded) != std::tie(b.friends, b.friendsLoaded)) parts |= Part::Friends;
  if (std::tie(a.incomingRequests, a.requestsKnown, a.knownRequests, a.outgoingRequests, a.acceptAlerted) !=
      std::tie(b.incomingRequests, b.requestsKnown, b.knownRequests, b.outgoingRequests, b.acceptAlerted))
    parts |= Part::Requests;
  if (std::tie(a.blockedPeers, a.blockedBy) != std::tie(b.blockedPeers, b.blockedBy)) parts |= Part::Blocks;
  if (std::tie(a.erasedPeers, a.sealedPeers, a.revivedPeers, a.strangers, a.friendNotices) !=
      std::tie(b.erasedPeers, b.sealedPeers, b.revivedPeers, b.strangers, b.friendNotices))
    parts |= Part::Strangers;
  if (std::tie(a.dmOpen, a.dmLooking) != std::tie(b.dmOpen, b.dmLooking)) parts |= Part::DirectOpen;
  if (std::tie(a.nameCache, a.fixedNames) != std::tie(b.nameCache, b.fixedNames)) parts |= Part::Names;
  return parts;
}

// The extension API's push registration, last-seen and group read-time
// calls under "/svc".
#include <algorithm>

#include "inbox_state.h"
#include "route_support.h"

namespace localservice {

namespace {

using namespace support;

// Keeps push registrations, activity, read marks and message settings in one shared InboxState and
// answers POST calls on them. Much of what one handler writes another reads: seenTouch records the
// activity that seenLook shows within the limits seenSetting stored, and readsMark grows the
// ordered marks that readsList searches. Failed checks are thrown as errors. The flag helper reads
// an absent or null field as false, but rejects any other value that is not a boolean.
// installSvcRoutes binds the handlers to their paths.
bool flag(const Json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw errs::args(QStringLiteral("json: cannot unmarshal into field %1 of type bool").arg(QLatin1String(key)));
  return it->get<bool>();
}

// The caller of a push call, who may act only for their own account.
QString pushCaller(ServiceState& state, const Request& request, const Json& body) {
  const TokenInfo caller = imCaller(state, request);
  const QString userID = text(body, "userID");
  // The account comes from the token; the body's userID has to repeat it, so a client that has
  // switched accounts cannot change the wrong one by mistake.
  if (userID != caller.userID) throw errs::noPermission(QStringLiteral("only yourself"));
  return userID;
}

// A device, named by rid, maps to a set of users, so several accounts can share it. Registering
// again is harmless, and sets the hide choice anew each time.
Reply pushDevice(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString userID = pushCaller(state, request, body);
  const QString rid = text(body, "rid");
  if (rid.isEmpty()) throw errs::args(QStringLiteral("rid is empty"));
  InboxState& inbox = InboxState::of(state);
  if (flag(body, "remove")) {
    inbox.pushDevices[rid].remove(userID);
    // The hide mark goes with the registration, or it would linger for a user no longer on the
    // device.
    inbox.hiddenPushes[rid].remove(userID);
  } else {
    inbox.pushDevices[rid].insert(userID);
    if (flag(body, "hide")) {
      inbox.hiddenPushes[rid].insert(userID);
    } else {
      // Registering without "hide" takes back an earlier hide.
      inbox.hiddenPushes[rid].remove(userID);
    }
  }
  return Reply::ok();
}

// Cuts the device's users down to those listed and adds none: with a, b, c registered and b, d to
// keep, only b remains. An empty list clears the device.
Reply pushKeep(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString rid = text(body, "rid");
  if (rid.isEmpty()) throw errs::args(QStringLiteral("rid is empty"));
  const QStringList keep = texts(body, "userIDs");
  InboxState& inbox = InboxState::of(state);
  QSet<QString>& users = inbox.pushDevices[rid];
  for (auto it = users.begin(); it != users.end();) {
    // erase already returns the next element, so the iterator is advanced by hand only when the
    // user is kept.
    it = keep.contains(*it) ? std::next(it) : users.erase(it);
  }
  return Reply::ok();
}

Reply pushPrefs(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString userID = pushCaller(state, request, body);
  // The results of these three calls are dropped; they serve as checks before storing. flag, for
  // one, throws if "alerts" is not a boolean.
  texts(body, "muted");
  flag(body, "alerts");
  text(body, "sound");
  // The whole body replaces the earlier one, with no merging, so a field left out is gone
  // afterwards.
  InboxState::of(state).pushPrefs.insert(userID, body);
  return Reply::ok();
}

Reply pushRead(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString userID = pushCaller(state, request, body);
  const QString thread = text(body, "thread");
  if (thread.isEmpty()) throw errs::args(QStringLiteral("thread is empty"));
  // Appended, not merged, so repeated reads of a thread are kept in the order they came.
  InboxState::of(state).pushReads.append({userID, thread});
  return Reply::ok();
}

Reply pushDesk(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString userID = pushCaller(state, request, body);
  // A missing "active" is stored as false; the user's entry is set, not removed.
  InboxState::of(state).deskActive.insert(userID, flag(body, "active"));
  return Reply::ok();
}

Reply seenTouch(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const bool active = flag(bodyObject(request), "active");
  InboxState& inbox = InboxState::of(state);
  // Stamped for both values: a client reporting that it goes inactive thereby sets the moment it
  // was last seen.
  inbox.lastActive.insert(caller.userID, state.nowMs());
  if (active) {
    inbox.activeNow.insert(caller.userID);
  } else {
    inbox.activeNow.remove(caller.userID);
  }
  return Reply::ok();
}

// Turns an exact time into a coarse band, with limits of 3, 7 and 30 days in milliseconds, each
// inclusive. An age of 5 days, 432,000,000 ms, is past the first limit and within the second, so
// it gives "week". Zero means no activity was recorded and gives "long".
QString bandOf(std::int64_t at, std::int64_t now) {
  if (at <= 0) return QStringLiteral("long");
  const std::int64_t age = now - at;
  if (age <= 259'200'000) return QStringLiteral("recent");
  if (age <= 604'800'000) return QStringLiteral("week");
  if (age <= 2'592'000'000) return QStringLiteral("month");
  return QStringLiteral("long");
}

Reply seenLook(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const QStringList ids = texts(bodyObject(request), "userIDs");
  if (ids.size() > 200) throw errs::args(QStringLiteral("too many userIDs"));
  InboxState& inbox = InboxState::of(state);
  Json users = Json::object();
  for (const QString& id : ids) {
    // Unknown users are left out of the answer without an error.
    if (!state.accountByUserID(id)) continue;
    const std::int64_t at = inbox.lastActive.value(id, 0);
    const QString privacy = inbox.seenPrivacy.value(id, QStringLiteral("all"));
    // Users always see their own time. Without a stored choice the setting is "all"; "friends"
    // needs a friendship, and "none" matches no case here, so it hides the time.
    const bool disclosed = id == caller.userID || privacy == QLatin1String("all") ||
                           (privacy == QLatin1String("friends") && inbox.isFriend(id, caller.userID));
    if (disclosed && at > 0) {
      users[id.toStdString()] = {{"at", at}, {"online", inbox.activeNow.contains(id)}, {"band", ""}};
    } else {
      // Covers both hidden users and those with no recorded activity. The exact time and online
      // state are withheld and only the band is given; in the branch above it is the other way
      // round, with the band empty.
      users[id.toStdString()] = {{"at", 0}, {"online", false}, {"band", bandOf(at, state.nowMs()).toStdString()}};
    }
  }
  return Reply::ok({{"me", inbox.seenPrivacy.value(caller.userID, QStringLiteral("all")).toStdString()},
                    {"users", users}});
}

Reply seenSetting(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const QString seen = text(bodyObject(request), "seen");
  // Only these three values may be stored: seenLook would treat any other as hidden.
  if (seen != QLatin1String("all") && seen != QLatin1String("friends") && seen != QLatin1String("none")) {
    throw errs::args(QStringLiteral("seen is invalid"));
  }
  InboxState::of(state).seenPrivacy.insert(caller.userID, seen);
  return Reply::ok({{"seen", seen.toStdString()}});
}

// The group of a read-time call, of which the caller must be a member.
QString readGroup(ServiceState& state, const TokenInfo& caller, const Json& body) {
  const QString groupID = text(body, "groupID");
  // The checks run from empty to unknown to not a member, so each case gets its own error.
  if (groupID.isEmpty()) throw errs::args(QStringLiteral("groupID is empty"));
  if (!state.groups().find(groupID)) throw errs::recordNotFound(QStringLiteral("group not found"));
  if (!state.groups().isMember(groupID, caller.userID)) throw errs::noPermission(QStringLiteral("not in group"));
  return groupID;
}

// Records when the caller's reading reached a message number.
Reply readsMark(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const QString groupID = readGroup(state, caller, body);
  const std::int64_t seq = integer(body, "seq");
  if (seq < 1) throw errs::args(QStringLiteral("seq must be greater than 0"));
  QList<ReadMark>& marks = InboxState::of(state).groupReads[groupID][caller.userID];
  // Only a higher number is added, which keeps each list rising in seq, as readsList needs. After
  // a mark at 5, a late call with 3 is ignored and 9 is appended; the time stored for 5 stays as
  // it was.
  if (marks.isEmpty() || marks.last().seq < seq) marks.append({seq, state.nowMs()});
  return Reply::ok();
}

// Gives, per member, the time they reached the message. With marks at 5 and 9, asking for 7 finds
// the time of 9, while asking for 10 finds none and leaves the member out.
Reply readsList(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const QString groupID = readGroup(state, caller, body);
  const std::int64_t seq = integer(body, "seq");
  Json times = Json::object();
  // value returns an empty map for a group without marks and, unlike operator[], does not create
  // one. The reference keeps the returned temporary alive through the loop.
  const auto& members = InboxState::of(state).groupReads.value(groupID);
  for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
    // The first mark that reached the message is when it was read.
    for (const ReadMark& mark : *it) {
      if (mark.seq >= seq) {
        times[it.key().toStdString()] = mark.at;
        break;
      }
    }
  }
  return Reply::ok({{"times", times}});
}

// Whether each user takes direct messages from non-friends, and the
// caller's own setting; users the service does not know are left out.
// The setting is the one the gateway enforces.
Reply dmLook(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const QStringList ids = texts(bodyObject(request), "userIDs");
  // Checked before the loop, so an oversized request is refused whole, not cut short.
  if (ids.size() > 50) throw errs::args(QStringLiteral("too many userIDs"));
  const InboxState& inbox = InboxState::of(state);
  Json open = Json::object();
  for (const QString& id : ids) {
    if (!state.accountByUserID(id)) continue;
    open[id.toStdString()] = inbox.dmPolicyOf(id) == u"all";
  }
  return Reply::ok({{"allow", inbox.dmPolicyOf(caller.userID).toStdString()}, {"open", open}});
}

Reply dmSetting(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const auto it = body.find("allow");
  // The type is tested before the comparisons, and a missing field fails first, so "allow" has no
  // default here: leaving it out is an error.
  const bool known = it != body.end() && it->is_string() && (*it == "all" || *it == "friends");
  if (!known) throw errs::args(QStringLiteral("allow must be all or friends"));
  const QString allow = QString::fromStdString(it->get<std::string>());
  InboxState::of(state).dmPolicy.insert(caller.userID, allow);
  return Reply::ok({{"allow", allow.toStdString()}});
}

}  // namespace

// The closures hold a plain pointer to the service state, so it must outlive the router.
void installSvcRoutes(Router& router, ServiceState& state) {
  ServiceState* s = &state;
  router.add("POST", QStringLiteral("/svc/push/device"), [s](const Request& r) { return pushDevice(*s, r); });
  router.add("POST", QStringLiteral("/svc/push/device/keep"), [s](const Request& r) { return pushKeep(*s, r); });
  router.add("POST", QStringLiteral("/svc/push/prefs"), [s](const Request& r) { return pushPrefs(*s, r); });
  router.add("POST", QStringLiteral("/svc/push/read"), [s](const Request& r) { return pushRead(*s, r); });
  router.add("POST", QStringLiteral("/svc/push/desk"), [s](const Request& r) { return pushDesk(*s, r); });
  router.add("POST", QStringLiteral("/svc/seen/touch"), [s](const Request& r) { return seenTouch(*s, r); });
  router.add("POST", QStringLiteral("/svc/seen"), [s](const Request& r) { return seenLook(*s, r); });
  router.add("POST", QStringLiteral("/svc/seen/setting"), [s](const Request& r) { return seenSetting(*s, r); });
  router.add("POST", QStringLiteral("/svc/reads/mark"), [s](const Request& r) { return readsMark(*s, r); });
  router.add("POST", QStringLiteral("/svc/reads/list"), [s](const Request& r) { return readsList(*s, r); });
  router.add("POST", QStringLiteral("/svc/dm"), [s](const Request& r) { return dmLook(*s, r); });
  router.add("POST", QStringLiteral("/svc/dm/setting"), [s](const Request& r) { return dmSetting(*s, r); });
}

}  // namespace localservice

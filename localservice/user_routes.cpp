// The IM API's user records, and the extension API's custom IDs and user
// cards under "/svc".
#include <QRegularExpression>

#include "account_routes.h"
#include "inbox_state.h"
#include "notices.h"
#include "route_support.h"

namespace localservice {

namespace {

using namespace support;

Reply usersInfo(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const QStringList ids = texts(body, "userIDs");
  if (ids.isEmpty()) throw errs::args(QStringLiteral("userIDs is empty"));
  // Unknown IDs are left out silently, as the real server does; an empty
  // list is sent as null.
  Json list = Json::array();
  // Records follow the order of the request, and an ID given twice yields two records.
  for (const QString& id : ids) {
    if (const Account* a = state.accountByUserID(id)) list.push_back(userInfo(*a, caller.userID));
  }
  return Reply::ok({{"usersInfo", list.empty() ? Json() : list}});
}

Reply updateUserInfo(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const auto it = body.find("userInfo");
  if (it == body.end() || !it->is_object()) throw errs::args(QStringLiteral("userInfo is empty"));
  const QString userID = text(*it, "userID");
  if (userID.isEmpty()) throw errs::args(QStringLiteral("userID is empty"));
  // Tested before the account is looked up, so another user's ID gets the same refusal whether or
  // not it exists.
  if (userID != caller.userID) throw errs::noPermission(QStringLiteral("only yourself"));
  Account* account = state.accountByUserID(userID);
  if (!account) throw errs::recordNotFound(QStringLiteral("user not found"));
  // Empty texts are not written: a nickname, face or "ex" cannot be cleared.
  const QString nickname = text(*it, "nickname");
  const QString faceURL = text(*it, "faceURL");
  const QString ex = text(*it, "ex");
  if (!nickname.isEmpty()) account->nickname = nickname;
  if (!faceURL.isEmpty()) account->faceURL = faceURL;
  if (!ex.isEmpty()) account->ex = ex;

  // Both notices carry UserInfoUpdatedTips: the changed user's ID.
  const Json tips = {{"userID", userID.toStdString()}};
  // Sent even when all three texts were empty and nothing was written.
  notices::tell(state, {userID, userID, 1, 1303, tips}, {userID});
  // Walks the changed user's own friend list, so the notice reaches the people in that list and
  // nobody else.
  for (const FriendRecord& f : InboxState::of(state).friends.value(userID)) {
    notices::tell(state, {userID, f.friendUserID, 1, 1209, tips}, {f.friendUserID});
  }
  return Reply::ok();
}

// Keeps at most one custom ID for a user, in a map from user ID to custom ID. Uniqueness is
// checked by a scan over the whole map, because the map is keyed by the user and not by the custom
// ID.
Reply setAlias(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const QString custom = text(bodyObject(request), "customID").trimmed();
  QHash<QString, QString>& customIDs = InboxState::of(state).customIDs;
  // Text of blanks alone is empty after trimming, so it clears the ID too. Clearing when none is
  // set also succeeds.
  if (custom.isEmpty()) {
    customIDs.remove(caller.userID);
    return Reply::ok({{"customID", ""}});
  }
  // Trimming comes first, so " ab12 " is accepted as "ab12". It also matters for "$", which would
  // otherwise match before a final newline.
  static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9]{4,16}$"));
  if (!valid.match(custom).hasMatch()) throw errs::args(QStringLiteral("customID must be 4 to 16 letters or digits"));
  for (auto it = customIDs.constBegin(); it != customIDs.constEnd(); ++it) {
    // The caller's own entry is skipped so that they can change its case: the holder of "Ann1" may
    // send "ann1", while anybody else sending "ANN1" is refused.
    if (it.key() != caller.userID && it.value().compare(custom, Qt::CaseInsensitive) == 0) {
      throw ApiError{1003, QStringLiteral("DuplicateKeyError"), QStringLiteral("customID is taken")};
    }
  }
  // Replaces the caller's earlier custom ID, which frees that one for others.
  customIDs.insert(caller.userID, custom);
  return Reply::ok({{"customID", custom.toStdString()}});
}

Reply aliasOf(ServiceState& state, const Request& request) {
  requireOperationID(request);
  imCaller(state, request);
  const QHash<QString, QString>& customIDs = InboxState::of(state).customIDs;
  Json map = Json::object();
  for (const QString& id : texts(bodyObject(request), "userIDs")) {
    // Users without a custom ID are left out instead of being mapped to an empty text.
    if (customIDs.contains(id)) map[id.toStdString()] = customIDs.value(id).toStdString();
  }
  return Reply::ok({{"map", map}});
}

// A custom ID (any case) or a user ID names its user, unless the user
// chose not to be found or either of the two blocked the other.
Reply aliasLookup(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const QString q = text(bodyObject(request), "q").trimmed();
  const QHash<QString, QString>& customIDs = InboxState::of(state).customIDs;
  QString userID;
  // The scan runs on after a match, which is harmless because setAlias keeps custom IDs unique
  // regardless of case. An empty query skips it.
  for (auto it = customIDs.constBegin(); it != customIDs.constEnd() && !q.isEmpty(); ++it) {
    if (it.value().compare(q, Qt::CaseInsensitive) == 0) userID = it.key();
  }
  // Tried second, so a text that is one user's custom ID and another's user ID names the holder of
  // the custom ID.
  if (userID.isEmpty() && state.accountByUserID(q)) userID = q;
  const Account* account = userID.isEmpty() ? nullptr : state.accountByUserID(userID);
  // The null test must stay first, since findable dereferences the account. Callers can find
  // themselves even when they chose not to be found.
  if (!account || (userID != caller.userID && !findable(*account)) || blockedPair(state, caller.userID, userID)) {
    // Unknown, hidden and blocked users share this one reply, so the asker cannot tell which it
    // was.
    return Reply::ok({{"userID", ""}, {"customID", ""}});
  }
  return Reply::ok({{"userID", userID.toStdString()}, {"customID", customIDs.value(userID).toStdString()}});
}

Reply resolveCard(ServiceState& state, const Request& request) {
  requireOperationID(request);
  imCaller(state, request);
  const QString code = text(bodyObject(request), "code");
  const InboxState& inbox = InboxState::of(state);
  const QString userID = inbox.cards.value(code);
  // A code that is not in the map and a card whose account does not exist give the same empty
  // reply. Neither findable nor blockedPair is asked here, so a card still resolves for a user
  // whom aliasLookup hides.
  if (userID.isEmpty() || !state.accountByUserID(userID)) return Reply::ok({{"userID", ""}, {"customID", ""}});
  return Reply::ok({{"userID", userID.toStdString()}, {"customID", inbox.customIDs.value(userID).toStdString()}});
}

}  // namespace

void installUserRoutes(Router& router, ServiceState& state) {
  // The handlers keep this pointer, so the state must live as long as the router can call them.
  ServiceState* s = &state;
  router.add("POST", QStringLiteral("/api/user/get_users_info"), [s](const Request& r) { return usersInfo(*s, r); });
  router.add("POST", QStringLiteral("/api/user/update_user_info"),
             [s](const Request& r) { return updateUserInfo(*s, r); });
  router.add("POST", QStringLiteral("/svc/alias"), [s](const Request& r) { return setAlias(*s, r); });
  router.add("POST", QStringLiteral("/svc/alias/of"), [s](const Request& r) { return aliasOf(*s, r); });
  router.add("POST", QStringLiteral("/svc/alias/lookup"), [s](const Request& r) { return aliasLookup(*s, r); });
  router.add("POST", QStringLiteral("/svc/card/resolve"), [s](const Request& r) { return resolveCard(*s, r); });
}

}  // namespace localservice

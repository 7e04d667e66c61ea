/*
 * Answers the standing, group hold, mail language and version manifest requests straight from
 * ServiceState. Each handler reads its parameters, looks up the state and builds the JSON reply;
 * bad or forbidden input leaves as a thrown error. The bulk queries list only IDs that have a
 * record, while the single account query always answers with a standing.
 */
#include "account_routes.h"
#include "route_support.h"

namespace localservice {

namespace {

using namespace support;

Json standingJson(const Standing& s) {
  return {{"status", s.status.toStdString()}, {"reset", s.reset}, {"until", s.until}};
}

Reply accountState(ServiceState& state, const Request& request) {
  const QString userID = request.query.queryItemValue(QStringLiteral("userID"), QUrl::FullyDecoded);
  const QString email = request.query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded);
  // The user ID wins when both are given; an unknown ID is not tried again by e-mail.
  const Account* account = !userID.isEmpty() ? state.accountByUserID(userID)
                           : !email.isEmpty() ? state.accountByEmail(email)
                                              : nullptr;
  if (userID.isEmpty() && email.isEmpty()) throw errs::args(QStringLiteral("userID or email must be set"));
  // An address nobody registered has nothing against it.
  return Reply::ok(standingJson(account ? state.standingOf(account->userID) : Standing()));
}

Reply accountStates(ServiceState& state, const Request& request) {
  const QStringList ids = texts(bodyObject(request), "userIDs");
  // Starts as an object so that no matches encode as {} and not as null.
  Json states = Json::object();
  for (const QString& id : ids) {
    // Skipping users without a record lets the caller tell "no record" from a stored "normal".
    if (state.hasStanding(id)) states[id.toStdString()] = standingJson(state.standingOf(id));
  }
  return Reply::ok({{"states", states}});
}

Reply groupStates(ServiceState& state, const Request& request) {
  const QStringList ids = texts(bodyObject(request), "groupIDs");
  Json states = Json::object();
  for (const QString& id : ids) {
    const auto it = state.groupHolds().constFind(id);
    if (it == state.groupHolds().constEnd()) continue;
    // An explicit array, so a group with nobody muted sends [] and not null.
    Json muted = Json::array();
    for (const QString& m : it->adminMuted) muted.push_back(m.toStdString());
    states[id.toStdString()] = {{"hold", it->hold.toStdString()}, {"adminMuted", muted}};
  }
  return Reply::ok({{"states", states}});
}

Reply userLang(ServiceState& state, const Request& request) {
  const Json body = bodyObject(request);
  const QString email = text(body, "email").trimmed();
  const QString lang = text(body, "lang");
  if (email.isEmpty() || lang.isEmpty()) throw errs::args(QStringLiteral("email and lang must be set"));
  // With a token only the account owning the address may set it; without
  // one only an address no account uses yet (a code mailed at sign-up).
  const Account* owner = state.accountByEmail(email);
  if (!request.header("token").isEmpty()) {
    const TokenInfo caller = imCaller(state, request);
    // An address without an account is refused here too, since a caller with a token may only set
    // their own.
    if (!owner || owner->userID != caller.userID) throw errs::noPermission(QStringLiteral("not your address"));
  } else if (owner) {
    throw errs::noPermission(QStringLiteral("the address belongs to an account"));
  }
  state.setMailLang(email, lang);
  return Reply::ok();
}

}  // namespace

void installStandingRoutes(Router& router, ServiceState& state) {
  // The handlers keep this pointer, so the state must outlive the router's use of them.
  ServiceState* s = &state;
  router.add("GET", QStringLiteral("/svc/account/state"), [s](const Request& r) { return accountState(*s, r); });
  router.add("POST", QStringLiteral("/svc/account/states"), [s](const Request& r) { return accountStates(*s, r); });
  router.add("POST", QStringLiteral("/svc/group/states"), [s](const Request& r) { return groupStates(*s, r); });
  router.add("POST", QStringLiteral("/svc/user-lang"), [s](const Request& r) { return userLang(*s, r); });
  // Read at each request, so edits made through versionManifest() show in the next reply.
  router.add("GET", QStringLiteral("/qv-version.json"), [s](const Request&) { return Reply::json(s->versionManifest()); });
}

}  // namespace localservice

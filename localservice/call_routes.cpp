// The extension API's call area: room tickets, ring pushes and push
// tokens for calls.
#include <QMessageAuthenticationCode>

#include "call_state.h"
#include "route_support.h"

namespace localservice {

namespace {

using namespace support;

// The caller, who may act only for their own account.
QString callCaller(ServiceState& state, const Request& request, const Json& body) {
  // The ID comes from the IM token and the body's userID must match it, so the handlers can use
  // the result as the proven caller.
  const TokenInfo caller = imCaller(state, request);
  if (text(body, "userID") != caller.userID) throw errs::noPermission(QStringLiteral("only yourself"));
  return caller.userID;
}

// A room is "call-", the two user IDs in ascending order, "-", and digits:
// a ticket names only a room of its own pair.
bool roomOfPair(const QString& room, const QString& a, const QString& b) {
  // The order is that of strings, not numbers: for users "7" and "12" the prefix is "call-12-7-",
  // whichever of them asks. Both sides of a call thus arrive at the same name.
  const bool inOrder = a <= b;
  const QString prefix = QStringLiteral("call-") + (inOrder ? a : b) + u'-' + (inOrder ? b : a) + u'-';
  // Equal sizes mean nothing follows the prefix, and at least one digit is required.
  if (!room.startsWith(prefix) || room.size() == prefix.size()) return false;
  for (qsizetype i = prefix.size(); i < room.size(); ++i) {
    // isDigit also accepts digits of other scripts; the second test narrows it to ASCII.
    if (!room.at(i).isDigit() || room.at(i).unicode() > 0x7f) return false;
  }
  return true;
}

// JWT parts use the URL alphabet and carry no "=" padding.
QByteArray base64Url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Issues a ticket once the peer is known to exist, differs from the caller, and forms with the
// caller the pair the room is named after.
Reply callToken(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString userID = callCaller(state, request, body);
  const QString peerID = text(body, "peerID");
  const QString room = text(body, "room");
  if (peerID.isEmpty() || room.isEmpty()) throw errs::args(QStringLiteral("room and peerID are required"));
  if (peerID == userID) throw errs::args(QStringLiteral("peerID is yourself"));
  if (!state.accountByUserID(peerID)) throw errs::recordNotFound(QStringLiteral("peer not found"));
  if (!roomOfPair(room, userID, peerID)) throw errs::noPermission(QStringLiteral("room is not this pair's"));
  // The caller's account may be missing, unlike the peer's; the ticket then carries an empty name.
  const Account* me = state.accountByUserID(userID);
  CallState& calls = CallState::of(state);
  // JWT times are in seconds, while the state's clock counts milliseconds.
  const QByteArray token = roomAccessToken(calls, userID, me ? me->nickname : QString(), room, state.nowMs() / 1000);
  return Reply::ok({{"url", calls.roomServer.toStdString()}, {"token", token.toStdString()}, {"room", room.toStdString()}});
}

Reply callRing(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString userID = callCaller(state, request, body);
  if (text(body, "peerID").isEmpty() || text(body, "callID").isEmpty()) {
    throw errs::args(QStringLiteral("peerID and callID are required"));
  }
  // The ring is recorded with its whole body; this handler does nothing further with it.
  CallState::of(state).rings.append({userID, body});
  return Reply::ok();
}

Reply callVoip(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString userID = callCaller(state, request, body);
  if (text(body, "token").isEmpty()) throw errs::args(QStringLiteral("token is empty"));
  CallState::of(state).voipTokens.append({userID, body});
  return Reply::ok();
}

}  // namespace

// Finds the one direct child of this type, or makes it with the state as parent, which then owns
// it. Q_OBJECT in the class is what lets findChild tell it by type.
CallState& CallState::of(ServiceState& state) {
  if (auto* found = state.findChild<CallState*>(QString(), Qt::FindDirectChildrenOnly)) return *found;
  return *new CallState(&state);
}

QByteArray roomAccessToken(const CallState& calls, const QString& userID, const QString& name, const QString& room,
                           std::int64_t nowSeconds) {
  const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  // The token is valid from now until now plus tokenLife: with the default of 21600 s, one made at
  // 1000 runs out at 22600. The video grant names a single room, so the token admits its holder to
  // no other.
  const Json claims = {
      {"iss", calls.apiKey.toStdString()},
      {"sub", userID.toStdString()},
      {"name", name.toStdString()},
      {"nbf", nowSeconds},
      {"exp", nowSeconds + calls.tokenLife.count()},
      {"video",
       {{"room", room.toStdString()},
        {"roomJoin", true},
        {"canPublish", true},
        {"canSubscribe", true},
        {"canUpdateOwnMetadata", true}}},
  };
  // The signature covers these encoded characters exactly, so the same string must be both signed
  // and sent; serializing the claims a second time could break the match.
  const QByteArray signing = base64Url(QByteArray::fromStdString(header.dump())) + '.' +
                             base64Url(QByteArray::fromStdString(claims.dump()));
  // The hash comes back as 32 raw bytes, not hex, and they become 43 characters in base64url.
  const QByteArray signature =
      QMessageAuthenticationCode::hash(signing, calls.apiSecret, QCryptographicHash::Sha256);
  return signing + '.' + base64Url(signature);
}

void installCallRoutes(Router& router, ServiceState& state) {
  ServiceState* s = &state;
  router.add("POST", QStringLiteral("/svc/call/token"), [s](const Request& r) { return callToken(*s, r); });
  router.add("POST", QStringLiteral("/svc/call/ring"), [s](const Request& r) { return callRing(*s, r); });
  router.add("POST", QStringLiteral("/svc/call/voip"), [s](const Request& r) { return callVoip(*s, r); });
}

}  // namespace localservice

/*
 * Answers the account calls under "/chat": sending and checking email codes, registering, logging
 * in, resetting a password and updating one's own record. Each handler reads the JSON body, throws
 * an error at the first check that fails, and otherwise works on the shared ServiceState, which
 * holds the accounts, codes, standings and tokens. A code is issued by sendCode and checked again
 * by whichever call acts on it; registering and logging in both end in tokensReply. Checks come
 * before changes, so a refused request gets no account, new password or tokens.
 */
#include "account_routes.h"

#include <QRegularExpression>

#include "device_check.h"
#include "route_support.h"
#include "standing_check.h"

namespace localservice {

namespace {

using namespace support;

// Values of the request's usedFor field, so they are part of the protocol with the client and
// cannot be renumbered here alone.
constexpr int kUsedForRegister = 1;
constexpr int kUsedForReset = 2;
constexpr int kUsedForLogin = 3;

bool validEmail(const QString& email) {
  static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
  return pattern.match(email).hasMatch();
}

ApiError accountNotFound() { return {20002, QStringLiteral("AccountNotFound"), QStringLiteral("email unregistered")}; }
ApiError emailTaken() { return {20014, QStringLiteral("EmailAlreadyRegister"), QString()}; }

// Takes the full 64-bit number so that the range is checked before callers narrow it to int; a
// huge value cannot wrap round into 1 to 11.
void checkPlatform(std::int64_t platform) {
  if (platform < 1 || platform > 11) throw errs::args(QStringLiteral("platform is invalid"));
}

// Issues the chat token every time and the IM token on request. Without the latter the imToken key
// stays in the reply with an empty string, so the reply's shape is the same in both cases.
Json tokensReply(ServiceState& state, const Account& account, int platform, bool withImToken) {
  const QString chatToken = state.issueToken(account.userID, platform, TokenInfo::Kind::Chat);
  const QString imToken = withImToken ? state.issueToken(account.userID, platform, TokenInfo::Kind::Im) : QString();
  return {{"imToken", imToken.toStdString()},
          {"chatToken", chatToken.toStdString()},
          {"userID", account.userID.toStdString()}};
}

Reply sendCode(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString email = text(body, "email").trimmed();
  const std::int64_t usedFor = integer(body, "usedFor");
  if (email.isEmpty()) throw errs::args(QStringLiteral("email must be set"));
  if (!validEmail(email)) throw errs::args(QStringLiteral("email is invalid"));
  // Reset and login codes need an existing account. For registering, an email already taken is not
  // refused here but later, in registerAccount.
  if (usedFor == kUsedForReset || usedFor == kUsedForLogin) {
    if (!state.accountByEmail(email)) throw accountNotFound();
  } else if (usedFor != kUsedForRegister) {
    throw errs::args(QStringLiteral("used unknown"));
  }
  state.issueCode(email, static_cast<int>(usedFor));
  return Reply::ok();
}

Reply verifyCode(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString email = text(body, "email").trimmed();
  if (email.isEmpty()) throw errs::args(QStringLiteral("email must be set"));
  // Passes false where register, login and reset pass true. Those calls take the code again and
  // check it themselves, so success here does not replace their check.
  state.checkCode(email, text(body, "verifyCode"), false);
  return Reply::ok();
}

Reply registerAccount(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const auto user = body.find("user");
  if (user == body.end() || !user->is_object()) throw errs::args(QStringLiteral("user is nil"));
  const QString email = text(*user, "email").trimmed();
  const QString password = text(*user, "password");
  const QString nickname = text(*user, "nickname");
  const std::int64_t platform = integer(body, "platform");
  checkPlatform(platform);
  if (email.isEmpty() || !validEmail(email)) throw errs::args(QStringLiteral("email is invalid"));
  if (password.isEmpty()) throw errs::args(QStringLiteral("password is empty"));
  if (nickname.isEmpty()) throw errs::args(QStringLiteral("nickname is empty"));
  if (state.accountByEmail(email)) throw emailTaken();
  // Comes after the form checks and the test for a taken email, so a request refused for those
  // reasons never reaches the code. It must stay ahead of createAccount, or a wrong code would
  // leave an account behind.
  state.checkCode(email, text(body, "verifyCode"), true);
  Account& account = state.createAccount(email, password, nickname);
  rememberDevice(state, request, account.userID);
  // A missing autoLogin counts as false, and the reply then has an empty imToken.
  const bool autoLogin = body.value("autoLogin", false) == true;
  return Reply::ok(tokensReply(state, account, static_cast<int>(platform), autoLogin));
}

Reply login(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString email = text(body, "email").trimmed();
  const QString password = text(body, "password");
  const QString code = text(body, "verifyCode");
  const std::int64_t platform = integer(body, "platform");
  checkPlatform(platform);
  if (password.isEmpty() && code.isEmpty()) throw errs::args(QStringLiteral("password or code must be set"));
  // The email's form is not checked here; one that matches no account is refused as unregistered.
  Account* account = state.accountByEmail(email);
  if (!account) throw accountNotFound();
  // As on the real server, a given password decides and a code is then
  // not looked at.
  if (!password.isEmpty()) {
    if (password != account->password) throw ApiError{20001, QStringLiteral("PasswordError"), QString()};
  } else {
    state.checkCode(email, code, true);
  }
  // Both checks run once the password or code has been accepted and before any token is issued.
  // Their results are not used, so they can stop a login only by throwing.
  refuseGoneAccount(state, *account);
  checkLoginDevice(state, request, body, *account);
  return Reply::ok(tokensReply(state, *account, static_cast<int>(platform), true));
}

Reply resetPassword(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString email = text(body, "email").trimmed();
  const QString password = text(body, "password");
  if (password.isEmpty()) throw errs::args(QStringLiteral("password is empty"));
  Account* account = state.accountByEmail(email);
  if (!account) throw accountNotFound();
  // Must precede the assignment below: if the code is refused, the exception leaves the old
  // password in place.
  state.checkCode(email, text(body, "verifyCode"), true);
  account->password = password;
  // The standing is copied, given the time of the reset and stored again, so its other fields are
  // kept.
  Standing standing = state.standingOf(account->userID);
  standing.reset = state.nowMs();
  state.setStanding(account->userID, standing);
  return Reply::ok();
}

// Changes only the fields present in the body, and only for the account the chat token belongs to.
// The email comes first because it alone can be refused, so a refusal leaves nickname and face
// untouched.
Reply updateUser(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = chatCaller(state, request);
  const Json body = bodyObject(request);
  const QString userID = text(body, "userID");
  if (userID.isEmpty()) throw errs::args(QStringLiteral("userID is empty"));
  if (userID != caller.userID) throw errs::noPermission(QStringLiteral("only yourself"));
  Account* account = state.accountByUserID(userID);
  if (!account) throw errs::recordNotFound(QStringLiteral("user not found"));
  if (body.contains("email")) {
    const QString email = text(body, "email").trimmed();
    if (!validEmail(email)) throw errs::args(QStringLiteral("email is invalid"));
    Account* holder = state.accountByEmail(email);
    // Three cases: another account holds the email, which is refused; the caller already holds it,
    // which changes nothing; or nobody does, and it is changed. The account pointer is used again
    // further down, so changeEmail must leave the record where it is.
    if (holder && holder->userID != userID) throw emailTaken();
    if (!holder) state.changeEmail(userID, email);
  }
  if (body.contains("nickname")) {
    const QString nickname = text(body, "nickname");
    // An empty nickname is ignored rather than stored, so a name cannot be cleared this way; the
    // face below works alike.
    if (!nickname.isEmpty()) account->nickname = nickname;
  }
  if (body.contains("faceURL")) {
    const QString face = text(body, "faceURL");
    if (!face.isEmpty()) account->faceURL = face;
  }
  return Reply::ok();
}

}  // namespace

// The handlers keep a pointer to the state, so it must outlive the router's use of them.
void installAccountRoutes(Router& router, ServiceState& state) {
  ServiceState* s = &state;
  router.add("POST", QStringLiteral("/chat/account/code/send"), [s](const Request& r) { return sendCode(*s, r); });
  router.add("POST", QStringLiteral("/chat/account/code/verify"), [s](const Request& r) { return verifyCode(*s, r); });
  router.add("POST", QStringLiteral("/chat/account/register"), [s](const Request& r) { return registerAccount(*s, r); });
  router.add("POST", QStringLiteral("/chat/account/login"), [s](const Request& r) { return login(*s, r); });
  router.add("POST", QStringLiteral("/chat/account/password/reset"),
             [s](const Request& r) { return resetPassword(*s, r); });
  router.add("POST", QStringLiteral("/chat/user/update"), [s](const Request& r) { return updateUser(*s, r); });
}

}  // namespace localservice

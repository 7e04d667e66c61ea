/*
 * Sends JSON POSTs to the account, IM and extension APIs and turns their replies into sessions,
 * JSON data or errors ready to show. A call builds its body, goes through the shared envelope and
 * the time-bounded exchange, has its answer parsed, and is then judged by "errCode" in a separate
 * step. Sign-in and sign-up end in one common path that checks the reply, stores the session and
 * hands it out; resuming tries a stored session first and falls back to that path. Cancellation of
 * the owner's scope is kept apart from ordinary failures throughout, and is checked again after
 * waits so that a late answer changes nothing.
 */
#include "core/chat_api.h"

#include <chrono>
#include <memory>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "core/endpoints.h"
#include "core/friendly_error.h"
#include "core/local_store.h"
#include "core/net_client.h"
#include "core/with_timeout.h"
#include "kit/l10n.h"

using friendly_error::ErrorKind;
using json_read::Json;
using l10n::L;

namespace {

QByteArray compact(const Json& body) { return QByteArray::fromStdString(json_read::dump(body)); }

Json decode(const QByteArray& bytes) {
  return json_read::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// Answers past this size (pack lists, long histories) are parsed on a
// worker: parsing them costs the UI thread whole frames.
constexpr qsizetype kParseOnWorkerBytes = 64 * 1024;

// Takes the bytes by value, so the coroutine owns them while it waits. An answer of 65,535 bytes
// is parsed in place; one of 65,536 goes to the worker.
QCoro::Task<Json> decodeAnswer(QByteArray bytes) {
  if (bytes.size() < kParseOnWorkerBytes) co_return decode(bytes);
  // Handed back in a shared box and moved out of it: a future's result is
  // copied when read, and that copy would cost the UI thread the parse.
  const std::shared_ptr<Json> parsed =
      co_await QtConcurrent::run([bytes = std::move(bytes)] { return std::make_shared<Json>(decode(bytes)); });
  co_return std::move(*parsed);
}

// Success is "errCode" 0, 0.0 or the text "0". Null, a boolean, "" or "00" counts as a refusal.
bool isSuccess(const Json& reply) {
  const Json& code = json_read::field(reply, "errCode");
  // A float is compared as a float: read as an integer, 0.5 would be cut to 0 and pass for
  // success.
  if (code.is_number()) return code.is_number_float() ? code.get<double>() == 0.0 : code.get<std::int64_t>() == 0;
  return code.is_string() && code.get_ref<const std::string&>() == "0";
}

using json_read::textOf;

// The exchange through `line`, bounded on its timers as well: a client
// handed in may keep no limit of its own. Running out of time there fails
// as the client's own limit does.
QCoro::Task<net_client::HttpResponse> exchange(NetLine line, net_client::HttpRequest request,
                                               std::chrono::milliseconds timeout) {
  // Copied before the request is moved into the client, because the check after the wait still
  // needs it.
  const ScopeToken scope = request.scope;
  QCoro::Task<net_client::HttpResponse> sending = line.http().send(std::move(request), timeout);
  std::optional<net_client::HttpResponse> response;
  try {
    response.emplace(co_await withTimeout(std::move(sending), timeout, line.limits()));
  } catch (const TimeoutError&) {
    throw net_client::HttpFailure(QStringLiteral("Request timed out after %1 ms").arg(timeout.count()), true);
  }
  // Whatever client the line holds, an answer for an owner that went is
  // never acted on.
  scope.check();
  co_return std::move(*response);
}

}  // namespace

// utf8_ is built from the member `message`, which is declared before it and so is already set. It
// backs the pointer what() returns, and assigning to `message` later does not update it.
ChatApiException::ChatApiException(QString message_, int code_, QString serverText_, Kind kind_)
    : message(std::move(message_)),
      code(code_),
      serverText(std::move(serverText_)),
      kind(kind_),
      utf8_(message.toUtf8()) {}

ChatApiException ChatApiException::worded(const QString& text, int code, QString serverText) {
  // The kind is kept even when the fallback text is used, so code testing `kind` does not depend
  // on there being a wording.
  const friendly_error::Worded w = friendly_error::wordError(text);
  const QString message = w.text.isEmpty() ? L(QStringLiteral("请求失败")) : w.text;
  return ChatApiException(message, code, std::move(serverText), w.kind);
}

QString operationID() {
  // Uses the wall clock, not a steady one: 1.5 seconds after the epoch gives "1500000".
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return QString::number(us.count());
}

// The shared envelope. It returns whatever object the server sent, refusals included, so callers
// must still test "errCode" through requireOk or isSuccess. Transport failures and unreadable
// answers are thrown from here.
QCoro::Task<Json> ChatApi::request(NetLine line, ScopeToken scope, QUrl uri, Json body, QString token,
                                   QString qvSession, std::chrono::milliseconds timeout) {
  net_client::HttpRequest req;
  req.method = "POST";
  req.url = uri;
  req.headers.emplaceBack("Content-Type", "application/json");
  req.headers.emplaceBack("operationID", operationID().toUtf8());
  req.headers.emplaceBack("X-Qv-Device", LocalStore::deviceID().toUtf8());
  // An empty marker or token leaves its header out instead of sending it blank; sign-in calls rely
  // on this, having neither yet.
  if (!qvSession.isEmpty()) req.headers.emplaceBack("X-Qv-Session", qvSession.toUtf8());
  if (!token.isEmpty()) req.headers.emplaceBack("token", token.toUtf8());
  req.body = compact(body);
  req.scope = scope;

  net_client::HttpResponse response;
  try {
    // Just HttpFailure is translated below. ScopeCancelled passes through untouched, so callers
    // can tell a departed owner from a network fault.
    response = co_await exchange(line, std::move(req), timeout);
  } catch (const net_client::HttpFailure& failure) {
    // An oversized answer means the server was reached, so it is reported as unreadable with its
    // HTTP status and not as a failed connection.
    if (failure.tooLarge()) {
      throw ChatApiException(L(QStringLiteral("服务器返回了无法解析的内容（HTTP %s）"), failure.status()));
    }
    throw ChatApiException(L(QStringLiteral("连不上 %s（%s）"), uri.toString(), failure.text()), 0, QString(),
                           failure.timedOut() ? ErrorKind::timeout : ErrorKind::other);
  }
  Json reply = co_await decodeAnswer(std::move(response.body));
  // The HTTP status is not a test of success: an object sent with status 500 is returned and
  // judged by its "errCode", while an array or bare text fails here even with status 200.
  if (!reply.is_object()) {
    throw ChatApiException(L(QStringLiteral("服务器返回了无法解析的内容（HTTP %s）"), response.status));
  }
  co_return reply;
}

// Runs on the fixed kRequestTimeout, not on the Timeouts of some ChatApi object, and leaves the
// "errCode" check to the caller.
QCoro::Task<Json> ChatApi::post(NetLine line, QUrl uri, Json body, QString token, QString qvSession,
                                ScopeToken scope) {
  co_return co_await request(line, std::move(scope), std::move(uri), std::move(body), std::move(token),
                             std::move(qvSession), kRequestTimeout);
}

void ChatApi::requireOk(const Json& reply) {
  if (isSuccess(reply)) return;
  // The first non-empty text wins: with "errMsg" "" and "errDlt" "x", the error is worded from
  // "x".
  QString text = textOf(reply, "errMsg");
  if (text.isEmpty()) text = textOf(reply, "errDlt");
  if (text.isEmpty()) text = L(QStringLiteral("请求失败"));
  throw ChatApiException::worded(text);
}

// The common end of signIn and registerAccount. Nothing is stored until the scope, the wipe token,
// the envelope and the required fields have all been checked, in that order.
QCoro::Task<Session> ChatApi::auth(NetLine line, ScopeToken scope, ScopeToken wipe, QUrl uri, Json body,
                                   QString email, std::chrono::milliseconds timeout, const Clock& clock) {
  const Json reply = co_await request(line, scope, uri, std::move(body), QString(), QString(), timeout);
  // An answer for an owner that went, or one that arrives after every
  // account was wiped from this device, stores nothing.
  scope.check();
  wipe.check();
  // Comes after both cancellation checks, so a refusal that arrives too late ends as a
  // cancellation and not as an error to show.
  requireOk(reply);
  const Json& data = json_read::field(reply, "data");
  if (!data.is_object()) throw ChatApiException(L(QStringLiteral("服务器没有返回登录信息")));
  const QString userID = textOf(data, "userID");
  const QString imToken = textOf(data, "imToken");
  const QString chatToken = textOf(data, "chatToken");
  const QString qvSession = textOf(data, "qvSession");
  // A session cannot run without these two. chatToken and qvSession may be empty and are stored as
  // they came.
  if (userID.isEmpty() || imToken.isEmpty()) throw ChatApiException(L(QStringLiteral("服务器没有返回用户或令牌")));
  // Awaited before the session is returned, so a failed save fails the sign-in. The time stored
  // here is the one resume measures the session's age from.
  co_await LocalStore::saveSession(email, chatToken, imToken, qvSession, userID, clock.nowMs());
  co_return Session{userID, imToken, chatToken, email, qvSession};
}

// Static, with its inputs passed in, so that login and resume can share it without keeping a
// ChatApi alive. The email is sent and stored untrimmed, as the caller gave it.
QCoro::Task<Session> ChatApi::signIn(NetLine line, ScopeToken scope, ScopeToken wipe, QString email,
                                     QString password, QString verifyCode, std::chrono::milliseconds timeout,
                                     const Clock& clock) {
  Json body = Json::object();
  body["email"] = json_read::utf8(email);
  body["password"] = json_read::utf8(password);
  body["platform"] = kPlatform;
  body["deviceCheck"] = true;
  // " 123456 " is sent as "123456"; a code of blanks alone leaves the field out, the same as no
  // code.
  const QString code = verifyCode.trimmed();
  if (!code.isEmpty()) body["verifyCode"] = json_read::utf8(code);
  const QUrl uri = line.endpoints().chat(QStringLiteral("/account/login"));
  co_return co_await auth(line, std::move(scope), std::move(wipe), uri, std::move(body), email, timeout, clock);
}

// Not a coroutine itself: the members are copied into signIn's arguments before this returns, so
// the object may go at once. The wipe token is taken at the call, so a wipe during the request is
// noticed.
QCoro::Task<Session> ChatApi::login(QString email, QString password, QString verifyCode) {
  return signIn(line_, scope_, LocalStore::wipeToken(), std::move(email), std::move(password), std::move(verifyCode),
                timeouts_.request, *clock_);
}

// "autoLogin" asks for the tokens in the same reply, which auth then requires just as for a
// sign-in. The wipe token is taken before sending, as in login.
QCoro::Task<Session> ChatApi::registerAccount(QString email, QString nickname, QString password, QString verifyCode) {
  Json user = Json::object();
  user["nickname"] = json_read::utf8(nickname);
  user["email"] = json_read::utf8(email);
  user["password"] = json_read::utf8(password);
  Json body = Json::object();
  body["verifyCode"] = json_read::utf8(verifyCode);
  body["platform"] = kPlatform;
  body["autoLogin"] = true;
  body["user"] = std::move(user);
  return auth(line_, scope_, LocalStore::wipeToken(), line_.endpoints().chat(QStringLiteral("/account/register")),
              std::move(body), std::move(email), timeouts_.request, *clock_);
}

// Members are read before the first wait and not after it, which lets the object go while the call
// runs. The other account calls below that wait on request directly keep to the same rule.
QCoro::Task<void> ChatApi::sendVerifyCode(QString email, int usedFor) {
  Json body = Json::object();
  body["usedFor"] = usedFor;
  body["email"] = json_read::utf8(email.trimmed());
  body["platform"] = kPlatform;
  const Json reply =
      co_await request(line_, scope_, line_.endpoints().chat(QStringLiteral("/account/code/send")), std::move(body),
                       QString(), QString(), timeouts_.request);
  requireOk(reply);
}

QCoro::Task<void> ChatApi::verifyCode(QString code, QString email, int usedFor) {
  Json body = Json::object();
  body["usedFor"] = usedFor;
  body["email"] = json_read::utf8(email.trimmed());
  body["verifyCode"] = json_read::utf8(code.trimmed());
  body["platform"] = kPlatform;
  const Json reply =
      co_await request(line_, scope_, line_.endpoints().chat(QStringLiteral("/account/code/verify")), std::move(body),
                       QString(), QString(), timeouts_.request);
  requireOk(reply);
}

QCoro::Task<void> ChatApi::resetPassword(QString code, QString email, QString password) {
  Json body = Json::object();
  body["email"] = json_read::utf8(email.trimmed());
  // Sent untrimmed, unlike the email and the code, since blanks may belong to a password.
  body["password"] = json_read::utf8(password);
  body["verifyCode"] = json_read::utf8(code.trimmed());
  body["platform"] = kPlatform;
  const Json reply =
      co_await request(line_, scope_, line_.endpoints().chat(QStringLiteral("/account/password/reset")),
                       std::move(body), QString(), QString(), timeouts_.request);
  requireOk(reply);
}

QCoro::Task<void> ChatApi::updateAccount(QString chatToken, QString email, QString userID, QString qvSession) {
  Json body = Json::object();
  body["userID"] = json_read::utf8(userID);
  body["email"] = json_read::utf8(email.trimmed());
  // The account API takes the chat token here, not the IM token that works sends.
  const Json reply = co_await request(line_, scope_, line_.endpoints().chat(QStringLiteral("/user/update")),
                                      std::move(body), chatToken, qvSession, timeouts_.request);
  requireOk(reply);
}

QCoro::Task<Session> ChatApi::resume(QString email, QString password) {
  // Copied to locals because the object may be gone after the first co_await; nothing below may
  // touch a member. The clock is held by reference and must outlive the call.
  const NetLine line = line_;
  const ScopeToken scope = scope_;
  const Timeouts timeouts = timeouts_;
  const Clock& clock = *clock_;
  // Taken before the stored session is read, so a wipe during that read also stops the reuse.
  const ScopeToken wipe = LocalStore::wipeToken();
  const std::optional<StoredSession> stored = co_await LocalStore::readSession(email);
  scope.check();
  wipe.check();
  if (stored) {
    const std::optional<std::int64_t> platform = tokenPlatform(stored->imToken);
    // The limit is exclusive: an age of 604,799,999 ms is still young, 604,800,000 ms is not.
    const bool young = clock.nowMs() - stored->at < kSessionMaxAgeMs;
    // A token whose platform cannot be read is given the benefit of the doubt and left to the
    // server's check; one that names another platform, say 2 against 5, leads to a new sign-in.
    if (young && (!platform || *platform == kPlatform)) {
      Session session{stored->userID, stored->imToken, stored->chatToken, email, stored->qvSession};
      // The shorter limit applies: by default 8,000 ms, but with `request` set to 5,000 the check
      // gets 5,000 too.
      const bool usable = co_await works(line, scope, session, std::min(timeouts.works, timeouts.request));
      scope.check();
      wipe.check();
      // Handed out without saving it again, so its age keeps counting from the sign-in and not
      // from its last use.
      if (usable) co_return session;
    }
  }
  co_return co_await signIn(line, scope, wipe, email, password, QString(), timeouts.request, clock);
}

// Tests a session by asking the IM API for the user's own record with the stored token. A refusal,
// a timeout or an unreachable server all give false, which makes resume sign in with the password.
QCoro::Task<bool> ChatApi::works(NetLine line, ScopeToken scope, Session session,
                                  std::chrono::milliseconds timeout) {
  Json body = Json::object();
  body["userIDs"] = Json::array({json_read::utf8(session.userID)});
  try {
    const Json reply = co_await request(line, scope, line.endpoints().im(QStringLiteral("/user/get_users_info")),
                                        std::move(body), session.token, session.qvSession, timeout);
    co_return isSuccess(reply);
  } catch (const ScopeCancelled&) {
    // Must not fall into the catch-all below: a departed owner would then look like a rejected
    // session.
    throw;
  } catch (...) {
    co_return false;
  }
}

// Expects the three dot-separated parts of a JWT and reads the claims in the middle one. Another
// shape, bad base64 or claims that are no object give none, not an error.
std::optional<std::int64_t> ChatApi::tokenPlatform(const QString& imToken) {
  const QStringList parts = imToken.split(QLatin1Char('.'));
  if (parts.size() != 3) return std::nullopt;
  // JWT parts drop their base64 padding, so it is put back up to a multiple of four: 6 characters
  // gain "==", 7 gain "=".
  QByteArray middle = parts[1].toLatin1();
  while (middle.size() % 4 != 0) middle.append('=');
  // Without the abort option Qt skips invalid characters and would decode a damaged part into
  // other bytes.
  const auto decoded = QByteArray::fromBase64Encoding(
      middle, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  const Json claims = decode(*decoded);
  if (!claims.is_object()) return std::nullopt;
  // "PlatformID" wins whenever the key is present, even if its value is unusable; the other
  // spelling is read when it is absent.
  const Json* value = &json_read::field(claims, "PlatformID");
  if (!claims.contains("PlatformID")) value = &json_read::field(claims, "platformID");
  if (value->is_number_integer()) return value->get<std::int64_t>();
  std::int64_t parsed = 0;
  // Accepts a number sent as text, so "5" gives 5.
  if (json_read::parseInteger(json_read::textFormUtf8(*value), parsed)) return parsed;
  return std::nullopt;
}

namespace channel_api {

// Unlike ChatApi::request, this sends neither the device nor the session header, judges "errCode"
// itself and returns just the "data" object, so callers need no requireOk.
QCoro::Task<Json> qvService(NetLine line, Session session, QString path, Json body,
                            std::chrono::milliseconds timeout, ScopeToken scope) {
  net_client::HttpRequest req;
  req.method = "POST";
  req.url = line.endpoints().call(path);
  req.headers.emplaceBack("Content-Type", "application/json");
  req.headers.emplaceBack("operationID", operationID().toUtf8());
  req.headers.emplaceBack("token", session.token.toUtf8());
  req.body = compact(body);
  req.scope = scope;

  net_client::HttpResponse response;
  try {
    response = co_await exchange(line, std::move(req), timeout);
  } catch (const net_client::HttpFailure& failure) {
    if (failure.tooLarge()) {
      throw ChatApiException(L(QStringLiteral("服务器返回了无法解析的内容（HTTP %s）"), failure.status()));
    }
    // The shown text names neither the address nor the cause; `kind` is what tells a timeout from
    // other failures.
    throw ChatApiException(L(QStringLiteral("网络异常，请检查")), 0, QString(),
                           failure.timedOut() ? ErrorKind::timeout : ErrorKind::other);
  }
  Json reply = co_await decodeAnswer(std::move(response.body));
  if (!reply.is_object()) {
    throw ChatApiException(L(QStringLiteral("服务器返回了无法解析的内容（HTTP %s）"), response.status));
  }
  if (isSuccess(reply)) {
    // Moved out, not copied: a large answer's copy would cost as much as
    // its parse.
    const auto data = reply.find("data");
    if (data != reply.end() && data->is_object()) co_return std::move(*data);
    // Success without a usable "data" gives an empty object, so callers can look up fields without
    // testing for null first.
    co_return Json::object();
  }
  throw ChatApiException::worded(textOf(reply, "errMsg"));
}

}  // namespace channel_api

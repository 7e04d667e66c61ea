#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/friendly_error.h"
#include "core/json_read.h"
#include "core/net_line.h"
#include "core/owner_scope.h"

// One signed-in account as the rest of the client runs on it. Made only
// from a sign-in or sign-up reply, or from a stored session record.
struct Session {
  QString userID;
  QString token;      // the IM token: IM API, extension API, gateway
  QString chatToken;  // the account API's token
  QString email;      // as the caller passed it
  // The service's marker of this sign-in, sent back as "X-Qv-Session" by
  // the calls made for this account; may be empty.
  QString qvSession;

  bool operator==(const Session&) const = default;
};

// The error of every server call. `message` is ready to show: already
// worded by friendlyError and in the interface language. Code that acts on
// the failure tests `kind` (or `code`), never the shown text.
class ChatApiException : public std::exception {
 public:
  using Kind = friendly_error::ErrorKind;
  explicit ChatApiException(QString message, int code = 0, QString serverText = QString(), Kind kind = Kind::other);
  // A refusal worded from `text` (the server's error text): its wording and
  // kind, "请求失败" when it words as nothing.
  static ChatApiException worded(const QString& text, int code = 0, QString serverText = QString());
  const char* what() const noexcept override { return utf8_.constData(); }

  QString message;
  int code = 0;
  QString serverText;
  Kind kind = Kind::other;

 private:
  QByteArray utf8_;
};

// The client of the service's account API, and the owner of the request
// envelope that the account API and a few extension-API callers share.
// Holds nothing but the line its requests leave by, their scope, the clock
// and the time limits they run on: make one wherever needed,
// `ChatApi(line, owner.token())`.
// Once the scope is cancelled its requests end with ScopeCancelled and a
// sign-in stores no session; the same holds for a sign-in overtaken by
// LocalStore::forgetEverything. A call copies what it needs at once, so
// the object may go while the call runs (the clock and the line's client
// and timers must not).
class ChatApi {
 public:
  using Json = json_read::Json;

  // How long one call may take.
  static constexpr std::chrono::milliseconds kRequestTimeout{20000};

  struct Timeouts {
    std::chrono::milliseconds request = kRequestTimeout;
    // The check that a stored session is still accepted (never longer
    // than `request`).
    std::chrono::milliseconds works{8000};
  };

  // `clock` stamps the sessions it hands out and judges their age.
  explicit ChatApi(NetLine line, ScopeToken scope = {}, const Clock& clock = systemClock())
      : ChatApi(line, std::move(scope), clock, Timeouts{}) {}
  ChatApi(NetLine line, ScopeToken scope, const Clock& clock, Timeouts timeouts)
      : line_(line), scope_(std::move(scope)), clock_(&clock), timeouts_(timeouts) {}

  // POST with the account headers; the decoded reply object, within
  // kRequestTimeout on the line's timers. `qvSession` is the marker of the
  // account the call is made for ("" sends none). A request of an owner's
  // `scope` is aborted when the owner goes (ScopeCancelled).
  static QCoro::Task<Json> post(NetLine line, QUrl uri, Json body, QString token, QString qvSession,
                                ScopeToken scope = {});
  // Raises ChatApiException unless the envelope says success.
  static void requireOk(const Json& reply);

  QCoro::Task<Session> login(QString email, QString password, QString verifyCode = QString());
  // "register" is a C++ keyword.
  QCoro::Task<Session> registerAccount(QString email, QString nickname, QString password, QString verifyCode);
  QCoro::Task<void> sendVerifyCode(QString email, int usedFor);
  QCoro::Task<void> verifyCode(QString code, QString email, int usedFor);
  QCoro::Task<void> resetPassword(QString code, QString email, QString password);
  // `qvSession` is the signed-in account's marker ("" sends none).
  QCoro::Task<void> updateAccount(QString chatToken, QString email, QString userID, QString qvSession);
  // Reuses the stored session of `email` when it is younger than 7 days,
  // made for this platform and still accepted; else signs in.
  QCoro::Task<Session> resume(QString email, QString password);

  // The platform number inside an IM token, or none.
  static std::optional<std::int64_t> tokenPlatform(const QString& imToken);

  static constexpr std::int64_t kSessionMaxAgeMs = 604'800'000;
  static constexpr int kPlatform = 5;

 private:
  static QCoro::Task<Json> request(NetLine line, ScopeToken scope, QUrl uri, Json body, QString token,
                                   QString qvSession, std::chrono::milliseconds timeout);
  // The clock must outlive the call; the object need not.
  static QCoro::Task<Session> auth(NetLine line, ScopeToken scope, ScopeToken wipe, QUrl uri, Json body,
                                   QString email, std::chrono::milliseconds timeout, const Clock& clock);
  static QCoro::Task<Session> signIn(NetLine line, ScopeToken scope, ScopeToken wipe, QString email,
                                     QString password, QString verifyCode, std::chrono::milliseconds timeout,
                                     const Clock& clock);
  static QCoro::Task<bool> works(NetLine line, ScopeToken scope, Session session, std::chrono::milliseconds timeout);

  NetLine line_;
  ScopeToken scope_;
  const Clock* clock_;
  Timeouts timeouts_;
};

// The current time in microseconds since the epoch as decimal text: the
// "operationID" of every API request.
QString operationID();

namespace channel_api {

// POST to the extension API through `line` on behalf of `session`; the
// reply's "data" object (empty when it is absent or not an object), within
// `timeout` on the line's timers. Every failure is a ChatApiException with
// a text ready to show, or ScopeCancelled once `scope` is cancelled.
QCoro::Task<json_read::Json> qvService(NetLine line, Session session, QString path, json_read::Json body,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                       ScopeToken scope = {});

}  // namespace channel_api

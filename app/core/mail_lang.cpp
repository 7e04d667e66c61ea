/*
 * Posts the interface language for an address to the service, and puts that step, the local limits
 * and the account's standing ahead of a code request. syncSavedAccounts and sendVerifyCodeGuarded
 * both go through syncMailLang, the first with each stored token, the second with none. The two
 * sync functions test their owner again after each wait, as the scope may end while a coroutine is
 * suspended.
 */
#include "core/mail_lang.h"

#include <optional>
#include <string_view>

#include "core/account_standing.h"
#include "core/chat_api.h"
#include "core/endpoint_host_io.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/local_store.h"
#include "core/net_client.h"
#include "kit/l10n.h"

namespace mail_lang {

CodeRequestRefused::CodeRequestRefused(const QString& message_)
    : std::runtime_error(message_.toStdString()), message(message_) {}

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{5000};
constexpr std::chrono::milliseconds kRetryPause{200};

}  // namespace

QCoro::Task<bool> syncMailLang(NetLine line, QString email, QString token, ScopeToken owner) {
  const QString address = email.trimmed().toLower();
  if (address.isEmpty() || !address.contains(QLatin1Char('@'))) co_return false;
  if (owner.owned() && !owner) co_return false;

  json_read::Json body = json_read::Json::object();
  body["email"] = json_read::utf8(address);
  body["lang"] = json_read::utf8(l10n::qvLangName(l10n::qvLang()));
  net_client::HttpRequest request;
  request.method = "POST";
  request.url = line.endpoints().call(QStringLiteral("/user-lang"));
  request.headers.emplaceBack("Content-Type", "application/json");
  if (!token.isEmpty()) request.headers.emplaceBack("token", token.toUtf8());
  request.body = QByteArray::fromStdString(json_read::dump(body));
  request.scope = owner;

  // A thrown error rests before the second try; a status outside 2xx goes straight into it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool failed = false;
    try {
      const auto response = co_await line.http().send(request, kRequestTimeout);
      if (owner.owned() && !owner) co_return false;
      if (response.status >= 200 && response.status <= 299) {
        // The service answers a refusal (no permission) in its envelope.
        const json_read::Json reply =
            json_read::parse(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())));
        // A 2xx reply that is no object, or has no errCode, counts as accepted.
        const bool refused = reply.is_object() && reply.contains("errCode") && json_read::intOrParsed(reply.at("errCode")) != 0;
        co_return !refused;
      }
    } catch (const ScopeCancelled&) {
      co_return false;
    } catch (...) {
      // co_await is not allowed inside a catch handler, so the pause is taken below on this flag.
      failed = true;
    }
    if (owner.owned() && !owner) co_return false;
    if (failed && attempt == 0) {
      co_await line.timers().sleep(kRetryPause);
      if (owner.owned() && !owner) co_return false;
    }
  }
  co_return false;
}

QCoro::Task<void> syncSavedAccounts(NetLine line, ScopeToken owner) {
  QList<SavedAccount> accounts;
  try {
    accounts = co_await LocalStore::readAccounts();
  } catch (...) {
    co_return;
  }
  for (const SavedAccount& account : accounts) {
    if (owner.owned() && !owner) co_return;
    // Stays empty when the session is missing or cannot be read; the address is then still sent,
    // without the token header.
    QString token;
    try {
      const std::optional<StoredSession> session = co_await LocalStore::readSession(account.email);
      if (session) token = session->imToken;
    } catch (...) {
    }
    if (owner.owned() && !owner) co_return;
    co_await syncMailLang(line, account.email, token, owner);
  }
}

QCoro::Task<void> sendVerifyCodeGuarded(AccountGuardPort& guard, NetLine line, QString email,
                                         std::function<QCoro::Task<void>()> send) {
  const Clock& clock = line.timers();
  if (const std::optional<QString> refusal = LocalStore::codeSendBlocked(clock.nowMs())) throw CodeRequestRefused(*refusal);

  // An unknown standing lets the request through; only a deleted account stops it here.
  const std::optional<AccountStanding> standing = co_await guard.ofEmail(email);
  if (standing && standing->deleted()) {
    throw ChatApiException(l10n::L(QStringLiteral("这个邮箱已被限制使用。")) + account_standing::support());
  }
  // The answer is dropped: a language that did not get through does not hold back the code.
  co_await syncMailLang(line, email);
  LocalStore::rememberCodeSend(clock.nowMs());
  co_await send();
}

}  // namespace mail_lang

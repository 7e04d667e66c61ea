#include "core/mail_lang.h"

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

Timing& timing() {
  static Timing value;
  return value;
}

QCoro::Task<bool> syncMailLang(QString email) {
  const QString address = email.trimmed().toLower();
  if (address.isEmpty() || !address.contains(QLatin1Char('@'))) co_return false;

  json_read::Json body = json_read::Json::object();
  body["email"] = json_read::utf8(address);
  body["lang"] = json_read::utf8(l10n::qvLangName(l10n::qvLang()));
  net_client::HttpRequest request;
  request.method = "POST";
  request.url = Endpoints::call(QStringLiteral("/user-lang"));
  request.headers.emplaceBack("Content-Type", "application/json");
  request.body = QByteArray::fromStdString(json_read::dump(body));

  for (int attempt = 0; attempt < 2; ++attempt) {
    bool failed = false;
    try {
      const auto response = co_await net_client::qvHttp().send(request, timing().request);
      if (response.status >= 200 && response.status <= 299) co_return true;
    } catch (...) {
      failed = true;
    }
    if (failed && attempt == 0) co_await net_client::timers().sleep(timing().retryAfterFailure);
  }
  co_return false;
}

QCoro::Task<void> sendVerifyCodeGuarded(QString email, std::function<QCoro::Task<void>()> send) {
  if (const std::optional<QString> refusal = LocalStore::codeSendBlocked()) throw CodeRequestRefused(*refusal);

  const std::optional<AccountStanding> standing = co_await account_standing::ofEmail(email);
  if (standing && standing->deleted()) {
    throw ChatApiException(l10n::L(QStringLiteral("这个邮箱已被限制使用。")) + account_standing::support());
  }
  co_await syncMailLang(email);
  LocalStore::rememberCodeSend();
  co_await send();
}

}  // namespace mail_lang

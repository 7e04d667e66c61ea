#include "gates/auth_flow.h"

#include <chrono>

#include <QPointer>

#include "core/friendly_error.h"
#include "core/local_store.h"
#include "core/mail_lang.h"
#include "gates/account_guard.h"
#include "gates/terms.h"
#include "kit/input_limits.h"
#include "kit/l10n.h"

using l10n::L;
using namespace std::chrono_literals;

namespace auth_flow {

namespace {

const QString kAgreement = QStringLiteral("请先阅读并勾选同意用户协议和隐私政策");

bool hasAny(const QString& m, std::initializer_list<const char16_t*> sources) {
  for (const char16_t* s : sources) {
    if (l10n::hasL(m, QString::fromUtf16(s))) return true;
  }
  return false;
}

bool hasLatin(const QString& m, std::initializer_list<const char*> words) {
  const QString lower = m.toLower();
  for (const char* w : words) {
    if (lower.contains(QLatin1String(w))) return true;
  }
  return false;
}

QCoro::Task<void> requestCode(QString email, int usedFor) {
  auto sending = ChatApi().sendVerifyCode(email, usedFor);
  co_await std::move(sending);
}

QString generic(const QString& t) { return t.isEmpty() ? L(QStringLiteral("现在登录不了，过一会再试")) : t; }

}  // namespace

QString authFail(const ChatApiException& error, bool signUp) {
  const QString m = error.message;
  const QString t = friendly_error::friendlyError(m);
  // An answer that the address is unknown says nothing about it being
  // taken: in sign-up it keeps the server's words instead of claiming so.
  const auto unknownAddress = [&] {
    return signUp ? generic(t) : L(QStringLiteral("没有这个账号，要先注册"));
  };
  const QString wrongPassword = L(QStringLiteral("邮箱或密码不对，请再试一次"));
  if (!t.isEmpty() && !l10n::isL(t, QStringLiteral("操作没有完成"))) {
    if (l10n::isL(t, QStringLiteral("邮箱或密码不对"))) return wrongPassword;
    if (l10n::isL(t, QStringLiteral("这个邮箱还没注册"))) return unknownAddress();
    return t;
  }
  if (hasLatin(m, {"password"}) || hasAny(m, {u"密码不对", u"密码不正确"})) return wrongPassword;
  if (hasAny(m, {u"已经存在"}) || hasLatin(m, {"duplicate"})) return L(QStringLiteral("这个邮箱已经注册过了"));
  if (hasAny(m, {u"还没注册", u"没有这个账号", u"没有这个用户"}) || hasLatin(m, {"unregistered", "not found"})) {
    return unknownAddress();
  }
  if (hasAny(m, {u"验证码"})) return t;
  if (hasAny(m, {u"连不上", u"超时"}) || hasLatin(m, {"network"})) return L(QStringLiteral("现在连不上服务器，过一会再试"));
  return generic(t);
}

QCoro::Task<std::optional<QString>> sendCode(QString email, int usedFor) {
  QString problem;
  try {
    auto guarded = mail_lang::sendVerifyCodeGuarded(email, [email, usedFor] { return requestCode(email, usedFor); });
    co_await std::move(guarded);
    co_return std::nullopt;
  } catch (const mail_lang::CodeRequestRefused& e) {
    problem = e.message;
  } catch (const ChatApiException& e) {
    problem = friendly_error::friendlyError(e.message);
  } catch (const std::exception& e) {
    problem = friendly_error::friendlyError(QString::fromUtf8(e.what()));
  }
  co_return problem;
}

std::optional<QString> newPasswordProblem(const QString& password) {
  if (password.size() < 6) return L(QStringLiteral("新密码至少 6 位"));
  return std::nullopt;
}

QCoro::Task<void> changePassword(QString email, QString code, QString password) {
  auto awaiting2 = ChatApi().resetPassword(code.trimmed(), email, password);
  co_await std::move(awaiting2);
  auto awaiting3 = LocalStore::readAccounts();
  const QList<SavedAccount> saved = co_await std::move(awaiting3);
  for (const SavedAccount& account : saved) {
    if (account.email != email) continue;
    SavedAccount updated = account;
    updated.password = password;
    updated.unread = 0;
    auto awaiting4 = LocalStore::saveAccount(updated);
    co_await std::move(awaiting4);
  }
}

QCoro::Task<void> bindNewEmail(Session session, QString newEmail, QString code) {
  auto awaiting5 = ChatApi().verifyCode(code.trimmed(), newEmail, kCodeForNewAddress);
  co_await std::move(awaiting5);
  auto awaiting6 = ChatApi().updateAccount(session.chatToken, newEmail, session.userID);
  co_await std::move(awaiting6);
  auto awaiting7 = LocalStore::readAccounts();
  const QList<SavedAccount> saved = co_await std::move(awaiting7);
  for (const SavedAccount& account : saved) {
    if (account.email != session.email) continue;
    auto awaiting8 = LocalStore::removeAccount(account.email);
    co_await std::move(awaiting8);
    SavedAccount moved = account;
    moved.email = newEmail;
    auto awaiting9 = LocalStore::saveAccount(moved);
    co_await std::move(awaiting9);
  }
}

QString codeButtonText(int secondsLeft) {
  if (secondsLeft <= 0) return L(QStringLiteral("发送验证码"));
  return QString::number(secondsLeft) + QLatin1Char('s');
}

}  // namespace auth_flow

// ------------------------------------------------------------ countdown

CodeCountdown::CodeCountdown(TimerSource& timers, QObject* parent) : QObject(parent) {
  tick_ = timers.repeating(1s, [this] { refresh(); });
  refresh();
}

void CodeCountdown::refresh() {
  const int left = LocalStore::codeCooldownLeft();
  if (left == secondsLeft_) return;
  secondsLeft_ = left;
  emit changed();
}

QCoro::Task<bool> CodeCountdown::send(std::function<QCoro::Task<bool>()> action) {
  sending_ = true;
  emit changed();
  QPointer<CodeCountdown> self(this);
  bool ok = false;
  try {
    auto awaiting10 = action();
    ok = co_await std::move(awaiting10);
  } catch (...) {
    ok = false;
  }
  if (!self) co_return ok;
  if (ok) {
    const int left = LocalStore::codeCooldownLeft();
    secondsLeft_ = left > 0 ? left : 60;
  } else {
    secondsLeft_ = LocalStore::codeCooldownLeft();
  }
  sending_ = false;
  emit changed();
  co_return ok;
}

// ------------------------------------------------------------ flow

AuthFlow::AuthFlow(bool addMode, QObject* parent) : QObject(parent), addMode_(addMode) {}

QString AuthFlow::newDeviceText() { return L(QStringLiteral("这台设备第一次登录这个账号，需要邮箱验证码。")); }

void AuthFlow::setSignUp(bool on) {
  signUp_ = on;
  error_.clear();
  info_.clear();
  emit changed();
}

void AuthFlow::setAgreed(bool on) {
  agreed_ = on;
  if (on && l10n::isL(error_, auth_flow::kAgreement)) error_.clear();
  emit changed();
}

void AuthFlow::setError(const QString& text) {
  error_ = text;
  info_.clear();
  emit changed();
}

void AuthFlow::setInfo(const QString& text) {
  info_ = text;
  error_.clear();
  emit changed();
}

void AuthFlow::setBusy(bool on) {
  busy_ = on;
  emit changed();
}

bool AuthFlow::needsAgreement() {
  if (agreed_) return false;
  setError(L(auth_flow::kAgreement));
  return true;
}

QCoro::Task<void> AuthFlow::boot() {
  QPointer<AuthFlow> self(this);
  if (addMode_) {
    booting_ = false;
    emit changed();
    co_return;
  }
  std::optional<LocalStore::Login> login;
  try {
    auto awaiting11 = LocalStore::readLogin();
    login = co_await std::move(awaiting11);
  } catch (const std::exception&) {
    login.reset();
  }
  if (!self) co_return;
  if (!login) {
    booting_ = false;
    emit changed();
    co_return;
  }
  email = login->email;
  memoryPassword_ = login->password;
  signUp_ = false;
  emit changed();
  auto awaiting12 = submit(true);
  co_await std::move(awaiting12);
}

QCoro::Task<bool> AuthFlow::sendSignUpCode() {
  QPointer<AuthFlow> self(this);
  if (needsAgreement()) co_return false;
  const QString address = email.trimmed();
  if (!address.contains(QLatin1Char('@'))) {
    setError(L(QStringLiteral("请填写正确的邮箱")));
    co_return false;
  }
  auto awaiting13 = auth_flow::sendCode(address, auth_flow::kCodeForNewAddress);
  const std::optional<QString> problem = co_await std::move(awaiting13);
  if (!self) co_return !problem;
  if (problem) {
    setError(*problem);
    co_return false;
  }
  setInfo(L(QStringLiteral("验证码已发到 %s"), address));
  co_return true;
}

QCoro::Task<void> AuthFlow::submit(bool fromMemory) {
  QPointer<AuthFlow> self(this);
  const auto stop = [this](const QString& text, bool endsBoot) {
    if (endsBoot) booting_ = false;
    setError(text);
  };
  if (!fromMemory && needsAgreement()) co_return;
  const QString mail = email.trimmed();
  // The password goes exactly as typed: a blank in it is part of it.
  const QString secret = fromMemory ? memoryPassword_ : password;
  if (mail.isEmpty() || secret.isEmpty()) co_return stop(L(QStringLiteral("请填写邮箱和密码")), true);
  if (!mail.contains(QLatin1Char('@'))) co_return stop(L(QStringLiteral("请填写正确的邮箱")), true);
  if (signUp_) {
    if (auto problem = input_limits::passwordProblem(secret)) co_return stop(*problem, true);
    if (code.trimmed().isEmpty()) co_return stop(L(QStringLiteral("请先获取邮箱里的验证码")), false);
  }
  if (!fromMemory) TermsGate::instance().acceptCurrent();
  busy_ = true;
  error_.clear();
  info_.clear();
  emit changed();

  const bool registering = signUp_;
  std::optional<ChatApiException> failure;
  try {
    Session session;
    if (registering) {
      const QString nick = nickname.trimmed().isEmpty() ? mail : nickname.trimmed();
      auto awaiting14 = api_.registerAccount(mail, nick, secret, code.trimmed());
      session = co_await std::move(awaiting14);
    } else {
      auto awaiting15 = signIn(mail, fromMemory, secret);
      session = co_await std::move(awaiting15);
    }
    auto saving = LocalStore::saveAccount(SavedAccount{mail, secret, session.userID, nickname.trimmed(), {}, 0});
    const std::optional<QString> refused = co_await std::move(saving);
    if (refused) {
      if (self) {
        busy_ = false;
        booting_ = false;
        setError(*refused);
      }
      co_return;
    }
    mail_lang::syncMailLang(mail);
    if (!self) co_return;
    emit signedIn(session, !fromMemory);
  } catch (const ChatApiException& e) {
    failure = e;
  } catch (const std::exception&) {
    // Not a refusal of the service: nothing to word, the page is usable.
  }
  if (failure && self) {
    auto awaiting17 = failed(*failure, mail, fromMemory);
    co_await std::move(awaiting17);
  }
  if (!self) co_return;
  busy_ = false;
  booting_ = false;
  if (!fromMemory) memoryPassword_.clear();
  emit changed();
}

QCoro::Task<Session> AuthFlow::signIn(QString mail, bool fromMemory, QString secret) {
  QPointer<AuthFlow> self(this);
  try {
    if (fromMemory) {
      auto awaiting18 = api_.resume(mail, secret);
      co_return co_await std::move(awaiting18);
    }
    auto awaiting19 = api_.login(mail, secret);
    co_return co_await std::move(awaiting19);
  } catch (const ChatApiException& e) {
    if (!friendly_error::isNewDeviceLogin(e.message) || !self) throw;
  }
  busy_ = false;
  emit changed();
  std::optional<QString> entered;
  if (askCode_) {
    auto awaiting20 = askCode_(mail);
    entered = co_await std::move(awaiting20);
  }
  if (!entered || !self) throw ChatApiException(newDeviceText(), 0, QString());
  setBusy(true);
  auto awaiting21 = api_.login(mail, secret, *entered);
  co_return co_await std::move(awaiting21);
}

QCoro::Task<void> AuthFlow::failed(ChatApiException error, QString mail, bool fromMemory) {
  QPointer<AuthFlow> self(this);
  const bool registering = signUp_;
  auto awaiting22 = AccountGuard::ofEmail(mail);
  const std::optional<AccountStanding> standing = co_await std::move(awaiting22);
  if (!self) co_return;
  if (!standing || !standing->gone()) {
    if (friendly_error::isNewDeviceLogin(error.message)) {
      setError(newDeviceText());
    } else if (fromMemory) {
      setError(L(QStringLiteral("登录已过期，请重新输入邮箱和密码")));
    } else {
      setError(auth_flow::authFail(error, registering));
    }
    co_return;
  }
  if (fromMemory) {
    auto awaiting23 = LocalStore::forgetAccount(mail);
    co_await std::move(awaiting23);
  }
  QPair<QString, QString> notice;
  if (registering && standing->deleted()) {
    notice = {L(QStringLiteral("不能注册")), L(QStringLiteral("这个邮箱已被限制使用。")) + AccountGuard::support()};
  } else {
    notice = AccountGuard::goneNotice(*standing);
  }
  if (!self) co_return;
  setError(notice.second);
  if (showNotice_) {
    auto awaiting24 = showNotice_(notice.first, notice.second);
    co_await std::move(awaiting24);
  }
}

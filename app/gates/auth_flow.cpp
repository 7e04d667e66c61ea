/*
 * Runs the sign-in and sign-up form, from the saved login at start to the wording of a failure,
 * together with the requests for codes, a new password and a new address. An attempt copies the
 * form before its first wait; afterwards the flow is touched only while its guarded pointer or
 * scope token still holds, since the page may close or a wipe may end the work. A refused attempt
 * first looks up the account's standing, then chooses its text. The countdown takes its seconds
 * from the store, so it shows a cooldown begun elsewhere.
 */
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

// Kept as source text and translated where it is shown, not while statics are being set up.
const QString kAgreement = QStringLiteral("请先阅读并勾选同意用户协议和隐私政策");

bool hasAny(const QString& m, std::initializer_list<const char16_t*> sources) {
  for (const char16_t* s : sources) {
    if (l10n::hasL(m, QString::fromUtf16(s))) return true;
  }
  return false;
}

// Only the message is lowered, so the words passed in must be lower case already.
bool hasLatin(const QString& m, std::initializer_list<const char*> words) {
  const QString lower = m.toLower();
  for (const char* w : words) {
    if (lower.contains(QLatin1String(w))) return true;
  }
  return false;
}

// The parameters are copies in this frame, and the ChatApi temporary lives until the awaited call
// ends, so the caller may go during the request.
QCoro::Task<void> requestCode(NetLine line, QString email, int usedFor, ScopeToken scope) {
  co_await ChatApi(line, scope).sendVerifyCode(email, usedFor);
}

QString generic(const QString& t) { return t.isEmpty() ? L(QStringLiteral("现在登录不了，过一会再试")) : t; }

}  // namespace

// Goes from the surest sign to the weakest: the kind of the failure, then a text that wordError
// found, then words searched for in the raw message. Moving the word search up would let a stray
// "password" in a message override a known kind.
QString authFail(const ChatApiException& error, bool signUp) {
  using Kind = ChatApiException::Kind;
  const QString m = error.message;
  const friendly_error::Worded worded = friendly_error::wordError(m);
  const QString t = worded.text;
  // The kind the failure was made with; a message that is still a raw
  // server text words to its own kind.
  const auto is = [&](Kind kind) { return error.kind == kind || worded.kind == kind; };
  // An answer that the address is unknown says nothing about it being
  // taken: in sign-up it keeps the server's words instead of claiming so.
  const auto unknownAddress = [&] {
    return signUp ? generic(t) : L(QStringLiteral("没有这个账号，要先注册"));
  };
  const QString wrongPassword = L(QStringLiteral("邮箱或密码不对，请再试一次"));
  if (is(Kind::wrongPassword)) return wrongPassword;
  if (is(Kind::unknownAddress)) return unknownAddress();
  // A failure of the kind `incomplete` skips its own text and goes on to the word search, which
  // may find something more exact.
  if (!t.isEmpty() && !is(Kind::incomplete)) return t;
  if (hasLatin(m, {"password"}) || hasAny(m, {u"密码不对", u"密码不正确"})) return wrongPassword;
  if (hasAny(m, {u"已经存在"}) || hasLatin(m, {"duplicate"})) return L(QStringLiteral("这个邮箱已经注册过了"));
  if (hasAny(m, {u"还没注册", u"没有这个账号", u"没有这个用户"}) || hasLatin(m, {"unregistered", "not found"})) {
    return unknownAddress();
  }
  if (hasAny(m, {u"验证码"})) return t;
  if (hasAny(m, {u"连不上", u"超时"}) || hasLatin(m, {"network"})) return L(QStringLiteral("现在连不上服务器，过一会再试"));
  return generic(t);
}

// Gives none when the code was sent, otherwise the text to show. A cancelled scope is the
// exception: it is thrown on to the caller.
QCoro::Task<std::optional<QString>> sendCode(NetLine line, QString email, int usedFor, ScopeToken scope) {
  QString problem;
  // This gate's own guard: it holds nothing, so it lives in this frame.
  AccountGuardAnswers guard(line);
  try {
    auto send = [line, email, usedFor, scope] { return requestCode(line, email, usedFor, scope); };
    co_await mail_lang::sendVerifyCodeGuarded(guard, line, email, std::move(send));
    // Handlers are tried in order, so this one stands before the general one, which could
    // otherwise turn a cancellation into an error text.
    co_return std::nullopt;
  } catch (const ScopeCancelled&) {
    throw;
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
  // Five characters are refused and six pass. The size counts UTF-16 units, so a character outside
  // the basic plane counts as two.
  if (password.size() < 6) return L(QStringLiteral("新密码至少 6 位"));
  return std::nullopt;
}

QCoro::Task<void> changePassword(NetLine line, QString email, QString code, QString password, ScopeToken scope) {
  // Taken before the request, so a wipe that happens while the service answers is noticed
  // afterwards.
  const ScopeToken wipe = LocalStore::wipeToken();
  co_await ChatApi(line, scope).resetPassword(code.trimmed(), email, password);
  // The service holds the new password now: the saved accounts follow it as
  // one step, also when the page goes meanwhile. Only a wipe stops them.
  wipe.check();
  const QList<SavedAccount> saved = co_await LocalStore::readAccounts();
  for (const SavedAccount& account : saved) {
    // The address has to match exactly, letter case included; other saved accounts stay as they
    // are.
    if (account.email != email) continue;
    SavedAccount updated = account;
    updated.password = password;
    updated.unread = 0;
    // Tested again before each save, because each wait gives a wipe a chance to run and a later
    // save would bring an erased account back.
    wipe.check();
    co_await LocalStore::saveAccount(updated);
  }
}

QCoro::Task<void> bindNewEmail(NetLine line, Session session, QString newEmail, QString code, ScopeToken scope) {
  const ScopeToken wipe = LocalStore::wipeToken();
  // The code is verified first. If that throws, neither the account at the service nor the saved
  // one has been changed.
  co_await ChatApi(line, scope).verifyCode(code.trimmed(), newEmail, kCodeForNewAddress);
  co_await ChatApi(line, scope).updateAccount(session.chatToken, newEmail, session.userID, session.qvSession);
  // The service has moved the account: the saved account moves with it as
  // one step, also when the page goes meanwhile. Only a wipe stops it.
  wipe.check();
  const QList<SavedAccount> saved = co_await LocalStore::readAccounts();
  for (const SavedAccount& account : saved) {
    if (account.email != session.email) continue;
    wipe.check();
    // The entry goes under its old address and comes back as a copy under the new one, keeping its
    // other fields. The wipe is tested between the two steps, since the removal waits as well.
    co_await LocalStore::removeAccount(account.email);
    SavedAccount moved = account;
    moved.email = newEmail;
    wipe.check();
    co_await LocalStore::saveAccount(moved);
  }
}

// Gives "42s" for 42 and the send label for zero or less.
QString codeButtonText(int secondsLeft) {
  if (secondsLeft <= 0) return L(QStringLiteral("发送验证码"));
  return QString::number(secondsLeft) + QLatin1Char('s');
}

}  // namespace auth_flow

// ------------------------------------------------------------ countdown

CodeCountdown::CodeCountdown(TimerSource& timers, QObject* parent) : QObject(parent), timers_(timers) {
  tick_ = timers_.repeating(1s, [this] { refresh(); });
  // Read once right away, so a cooldown still running from before shows without waiting a second
  // for the first tick.
  refresh();
}

void CodeCountdown::refresh() {
  const int left = LocalStore::codeCooldownLeft(timers_.nowMs());
  // The tick comes every second, also when nothing is counting, so listeners hear only about a
  // changed number.
  if (left == secondsLeft_) return;
  secondsLeft_ = left;
  emit changed();
}

// `action` is taken by value: it stays in this frame for the whole wait, even when the page that
// passed it closes.
QCoro::Task<bool> CodeCountdown::send(std::function<QCoro::Task<bool>()> action) {
  sending_ = true;
  emit changed();
  QPointer<CodeCountdown> self(this);
  bool ok = false;
  try {
    ok = co_await action();
  } catch (...) {
    // Any exception counts as a code not sent, so the button always becomes usable again.
    ok = false;
  }
  if (!self) co_return ok;
  if (ok) {
    const int left = LocalStore::codeCooldownLeft(timers_.nowMs());
    // After a success the button must not invite another send at once: if the store reports no
    // cooldown, 60 is shown until the next refresh.
    secondsLeft_ = left > 0 ? left : 60;
  } else {
    secondsLeft_ = LocalStore::codeCooldownLeft(timers_.nowMs());
  }
  sending_ = false;
  emit changed();
  co_return ok;
}

// ------------------------------------------------------------ flow

AuthFlow::AuthFlow(NetLine line, bool addMode, TermsGate& terms, QObject* parent)
    : QObject(parent), addMode_(addMode), terms_(terms), line_(line), clock_(line.timers()) {}

QString AuthFlow::newDeviceText() { return L(QStringLiteral("这台设备第一次登录这个账号，需要邮箱验证码。")); }

void AuthFlow::setSignUp(bool on) {
  signUp_ = on;
  error_.clear();
  info_.clear();
  agreementShown_ = false;
  emit changed();
}

void AuthFlow::setAgreed(bool on) {
  agreed_ = on;
  // Ticking the box removes only the request to agree; an error about something else stays.
  if (on && agreementShown_) {
    error_.clear();
    agreementShown_ = false;
  }
  emit changed();
}

void AuthFlow::setError(const QString& text) {
  // An error and an information text exclude each other, so setting one clears the other here and
  // in setInfo.
  error_ = text;
  info_.clear();
  agreementShown_ = false;
  emit changed();
}

void AuthFlow::setInfo(const QString& text) {
  info_ = text;
  error_.clear();
  agreementShown_ = false;
  emit changed();
}

void AuthFlow::setBusy(bool on) {
  busy_ = on;
  emit changed();
}

bool AuthFlow::needsAgreement() {
  if (agreed_) return false;
  setError(L(auth_flow::kAgreement));
  // Set after setError, which resets it. In the other order, ticking the box would no longer clear
  // the message.
  agreementShown_ = true;
  return true;
}

void AuthFlow::followWipes() {
  // A wipe of every account (the forgotten passcode) ends what this flow
  // runs: its answers belong to accounts that are gone.
  wipeHook_ = LocalStore::wipeToken().onCancel([this] {
    memoryPassword_.clear();
    scope_.cancel();
  });
}

QCoro::Task<void> AuthFlow::boot() {
  QPointer<AuthFlow> self(this);
  // Adding an account starts with an empty form: the saved login belongs to an account that is
  // already there.
  if (addMode_) {
    booting_ = false;
    emit changed();
    co_return;
  }
  followWipes();
  const ScopeToken scope = scope_.token();
  std::optional<LocalStore::Login> login;
  try {
    login = co_await LocalStore::readLogin();
  } catch (const std::exception&) {
    // A login that cannot be read counts as none, and the user gets the empty form.
    login.reset();
  }
  if (!self) co_return;
  // A login read before a wipe belongs to an account that is gone.
  if (!login || !scope) {
    booting_ = false;
    emit changed();
    co_return;
  }
  email = login->email;
  memoryPassword_ = login->password;
  signUp_ = false;
  emit changed();
  // The boot state stays on through this attempt; submit ends it on success, on failure and when
  // it refuses the saved values.
  co_await submit(true);
}

QCoro::Task<bool> AuthFlow::sendSignUpCode() {
  QPointer<AuthFlow> self(this);
  if (needsAgreement()) co_return false;
  const QString address = email.trimmed();
  if (!address.contains(QLatin1Char('@'))) {
    setError(L(QStringLiteral("请填写正确的邮箱")));
    co_return false;
  }
  const ScopeToken scope = scope_.token();
  const std::optional<QString> problem = co_await auth_flow::sendCode(line_, address, auth_flow::kCodeForNewAddress, scope);
  // If the flow has gone or was wiped, the form is left alone, but the answer still tells whether
  // the code went out.
  if (!self || !scope) co_return !problem;
  if (problem) {
    setError(*problem);
    co_return false;
  }
  setInfo(L(QStringLiteral("验证码已发到 %s"), address));
  co_return true;
}

QCoro::Task<void> AuthFlow::submit(bool fromMemory) {
  QPointer<AuthFlow> self(this);
  // Ends an attempt before any request. The missing code does not end the boot state, since boot
  // switches sign-up off and cannot get there.
  const auto stop = [this](const QString& text, bool endsBoot) {
    if (endsBoot) booting_ = false;
    setError(text);
  };
  if (!fromMemory && needsAgreement()) co_return;
  // Everything the attempt uses is copied now: after its first wait the
  // form may have changed, and the flow may be gone.
  const QString mail = email.trimmed();
  // The password goes exactly as typed: a blank in it is part of it.
  const QString secret = fromMemory ? memoryPassword_ : password;
  const QString nick = nickname.trimmed();
  const QString typedCode = code.trimmed();
  const bool registering = signUp_;
  if (mail.isEmpty() || secret.isEmpty()) co_return stop(L(QStringLiteral("请填写邮箱和密码")), true);
  if (!mail.contains(QLatin1Char('@'))) co_return stop(L(QStringLiteral("请填写正确的邮箱")), true);
  if (registering) {
    if (auto problem = input_limits::passwordProblem(secret)) co_return stop(*problem, true);
    if (typedCode.isEmpty()) co_return stop(L(QStringLiteral("请先获取邮箱里的验证码")), false);
  }
  // Recorded only once the form has passed its own checks. A saved login does not count as a new
  // agreement.
  if (!fromMemory) terms_.acceptCurrent();
  busy_ = true;
  error_.clear();
  info_.clear();
  agreementShown_ = false;
  emit changed();

  followWipes();
  const ScopeToken scope = scope_.token();
  // Kept for after the handlers, because C++ does not allow co_await inside a catch block and the
  // follow-up has to wait for requests.
  std::optional<ChatApiException> failure;
  try {
    Session session;
    if (registering) {
      const QString shownName = nick.isEmpty() ? mail : nick;
      session = co_await ChatApi(line_, scope, clock_).registerAccount(mail, shownName, secret, typedCode);
    } else {
      session = co_await signIn(scope, mail, fromMemory, secret);
    }
    // Gone or wiped meanwhile: the answer saves nothing.
    scope.check();
    const std::optional<QString> refused =
        co_await LocalStore::saveAccount(SavedAccount{mail, secret, session.userID, nick, {}, 0});
    if (refused) {
      // Signed in at the service but not saved here: the page stays.
      if (scope) setError(*refused);
    } else {
      mail_lang::syncMailLang(line_, mail, session.token, scope);
      scope.check();
      emit signedIn(session, !fromMemory);
    }
  } catch (const ChatApiException& e) {
    failure = e;
  } catch (const std::exception&) {
    // Not a refusal of the service (or the flow's requests were ended):
    // nothing to word, the page is usable.
  }
  if (failure && scope) co_await failed(scope, *failure, mail, fromMemory, registering);
  // The receiver of signedIn may have closed the page, so the flow is tested again before its
  // state is reset.
  if (!self) co_return;
  busy_ = false;
  booting_ = false;
  if (!fromMemory) memoryPassword_.clear();
  emit changed();
}

// Tries without a code first. Only when the service refuses a new device does it ask for one and
// log in a second time; other refusals go straight to submit.
QCoro::Task<Session> AuthFlow::signIn(ScopeToken scope, QString mail, bool fromMemory, QString secret) {
  // Copied out of the flow, because it may be gone when the requests below are made.
  const NetLine line = line_;
  const Clock& clock = clock_;
  try {
    // Awaited inside the try block; returning the task unawaited would let its exception pass the
    // handler below.
    if (fromMemory) co_return co_await ChatApi(line, scope, clock).resume(mail, secret);
    co_return co_await ChatApi(line, scope, clock).login(mail, secret);
  } catch (const ChatApiException& e) {
    if (!friendly_error::isNewDeviceLogin(e.message) || !scope) throw;
  }
  // The form is not busy while the user looks for the code, and becomes busy again for the second
  // login.
  busy_ = false;
  emit changed();
  std::optional<QString> entered;
  if (askCode_) entered = co_await askCode_(mail);
  // Throws when the scope ended while the question was open, before anything of the flow is
  // touched.
  scope.check();
  // A closed question, or none installed, ends as an ordinary failure that submit catches and
  // passes on for wording.
  if (!entered) throw ChatApiException(newDeviceText(), 0, QString());
  setBusy(true);
  co_return co_await ChatApi(line, scope, clock).login(mail, secret, *entered);
}

QCoro::Task<void> AuthFlow::failed(ScopeToken scope, ChatApiException error, QString mail, bool fromMemory,
                                   bool registering) {
  // The standing is asked for first, because a removed account needs a notice of its own instead
  // of the words of the refused login.
  const std::optional<AccountStanding> standing = co_await AccountGuard::ofEmail(line_, mail, scope);
  if (!scope) co_return;
  if (!standing || !standing->gone()) {
    // Tested before the saved login: otherwise a device that only needs a code would be told that
    // its login has expired.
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
    // Only a login from memory is forgotten here; a typed attempt leaves the store as it is.
    co_await LocalStore::forgetAccount(mail);
    if (!scope) co_return;
  }
  QPair<QString, QString> notice;
  if (registering && standing->deleted()) {
    notice = {L(QStringLiteral("不能注册")), L(QStringLiteral("这个邮箱已被限制使用。")) + AccountGuard::support()};
  } else {
    notice = AccountGuard::goneNotice(*standing);
  }
  setError(notice.second);
  // Comes last, after the form has its text, so nothing of the flow is needed once the notice
  // closes.
  if (showNotice_) co_await showNotice_(notice.first, notice.second);
}

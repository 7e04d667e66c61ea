#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/clock.h"
#include "core/net_line.h"

// What the sign-in gate does without a display: the automatic sign-in, one
// submit, the new-device confirmation, the failure wording, the code
// countdown and the credential changes. The pages only show this state.
namespace auth_flow {

// Purposes of a code request.
constexpr int kCodeForNewAddress = 1;  // sign-up and the new address of a change
constexpr int kCodeForOwner = 2;       // new device, reset, change, current address

// The notice of a failed sign-in (`signUp` false) or sign-up.
QString authFail(const ChatApiException& error, bool signUp);

// Runs the guarded code send with the account API as sender; none on
// success, else the text to show. Throws ScopeCancelled once `scope` is.
// The device's limits run on the line's timers.
QCoro::Task<std::optional<QString>> sendCode(NetLine line, QString email, int usedFor, ScopeToken scope);

// "新密码至少 6 位" when the new password is too short.
std::optional<QString> newPasswordProblem(const QString& password);

// The password of every saved account with exactly this e-mail is replaced;
// that account becomes the active one. Raises ChatApiException, and
// ScopeCancelled when `scope` is cancelled before the service answered.
// Once it has, the saved accounts follow it, unless a wipe came first.
QCoro::Task<void> changePassword(NetLine line, QString email, QString code, QString password, ScopeToken scope = {});

// Checks the new address's code, moves the account there and carries the
// saved account over. Raises ChatApiException; on failure nothing changed.
// `scope` as for changePassword.
QCoro::Task<void> bindNewEmail(NetLine line, Session session, QString newEmail, QString code,
                               ScopeToken scope = {});

// The send-button's word: "发送验证码" or the seconds left with "s".
QString codeButtonText(int secondsLeft);

}  // namespace auth_flow

// The countdown of a code row. The pause is device-wide and read from the
// store on every tick, so it survives the row, the screen and a restart.
class TermsGate;

class CodeCountdown : public QObject {
  Q_OBJECT
 public:
  explicit CodeCountdown(TimerSource& timers = systemClock(), QObject* parent = nullptr);
  int secondsLeft() const { return secondsLeft_; }
  bool sending() const { return sending_; }
  bool canSend(bool enabled) const { return enabled && secondsLeft_ == 0 && !sending_; }
  // Re-reads the pause; also what the application's return to the
  // foreground calls.
  void refresh();
  // Runs `action` (the screen's send action, which has already shown its
  // own failure); answers whether it succeeded.
  QCoro::Task<bool> send(std::function<QCoro::Task<bool>()> action);

 signals:
  void changed();

 private:
  TimerSource& timers_;
  int secondsLeft_ = 0;
  bool sending_ = false;
  TimerHandle tick_;
};

// The state and the steps of the sign-in gate.
class AuthFlow : public QObject {
  Q_OBJECT
 public:
  // The new-device dialog: the entered code, or none when cancelled.
  using AskCode = std::function<QCoro::Task<std::optional<QString>>(QString email)>;
  // The notice dialog for a gone account, waited for.
  using ShowNotice = std::function<QCoro::Task<void>(QString title, QString body)>;

  // The line's timers run the device's code limits and stamp and age the
  // sessions. A sign-in by hand accepts the published terms on `terms`,
  // which outlives the flow.
  AuthFlow(NetLine line, bool addMode, TermsGate& terms, QObject* parent = nullptr);

  void setAskCode(AskCode ask) { askCode_ = std::move(ask); }
  void setShowNotice(ShowNotice show) { showNotice_ = std::move(show); }

  bool addMode() const { return addMode_; }
  bool signUp() const { return signUp_; }
  bool agreed() const { return agreed_; }
  bool busy() const { return busy_; }
  bool booting() const { return booting_; }
  QString error() const { return error_; }
  QString info() const { return info_; }
  // The error when there is one, else the info.
  QString notice() const { return error_.isEmpty() ? info_ : error_; }

  // The form, as the view edits it.
  QString email, password, nickname, code;

  // Flips sign-up mode; both notices go, the fields stay.
  void setSignUp(bool on);
  // Ticking the box removes the agreement notice, never another error.
  void setAgreed(bool on);
  void setError(const QString& text);
  void setInfo(const QString& text);

  // Start mode: the remembered account signs in at once. Add mode: only
  // leaves the boot state.
  QCoro::Task<void> boot();
  // One attempt with the form.
  QCoro::Task<void> submit(bool fromMemory = false);
  // The send action of the sign-up code row.
  QCoro::Task<bool> sendSignUpCode();
  // True, with the agreement notice set, while the box is unticked.
  bool needsAgreement();

  // The text the new-device step ends with when no code was given.
  static QString newDeviceText();

 signals:
  void changed();
  // A signed-in account; `fresh` is false for the automatic sign-in.
  void signedIn(const Session& session, bool fresh);

 private:
  QCoro::Task<Session> signIn(ScopeToken scope, QString email, bool fromMemory, QString password);
  QCoro::Task<void> failed(ScopeToken scope, ChatApiException error, QString email, bool fromMemory,
                           bool registering);
  void setBusy(bool on);
  void followWipes();

  bool addMode_;
  TermsGate& terms_;
  NetLine line_;
  const Clock& clock_;
  bool signUp_ = false;
  bool agreed_ = false;
  bool busy_ = false;
  bool booting_ = true;
  QString error_, info_;
  // The error shown is the agreement notice.
  bool agreementShown_ = false;
  // The remembered password: used by the automatic sign-in only and never
  // put into the form, whose eye button could show it.
  QString memoryPassword_;
  AskCode askCode_;
  ShowNotice showNotice_;
  // A wipe of every account ends the requests running for this flow.
  ScopeHook wipeHook_;
  // Last: the flow's requests end before anything else of it goes.
  OwnerScope scope_;
};

#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "gates/auth_flow.h"
#include "kit/zk_style_views.h"

class AppLock;
class AppUpdate;
class TermsGate;
class QLineEdit;
class UrlOpener;
class QCheckBox;
class QAbstractButton;
class QScrollArea;
namespace auth_parts {
class AuthNotice;
}

// A page shown over the whole window, closed with `finish`; the opener
// awaits `closed`.
class AuthRoute : public ZkWidget {
  Q_OBJECT
 public:
  explicit AuthRoute(QWidget* parent = nullptr) : ZkWidget(parent) {}
  // Closes the page with `answer` ("" for none).
  void finish(const QString& answer = QString());
  // Shows `page` over `context`'s window until it closes; its answer.
  static QCoro::Task<QString> push(QWidget* context, AuthRoute* page);
  // What `page` closes with; "" as well when it goes without closing (its
  // window went first), so no wait outlives the page.
  static QCoro::Task<QString> answerOf(AuthRoute* page);
  // The owner of the page's requests: they end when the page goes.
  ScopeToken requestScope() const { return scope_.token(); }

 signals:
  void closed(const QString& answer);

 private:
  bool finished_ = false;
  OwnerScope scope_;
};

// A code field with its send button counting down the device-wide pause.
class VerifyCodeRow : public ZkWidget {
 public:
  VerifyCodeRow(QLineEdit* field, QString hint, std::function<QCoro::Task<bool>()> send,
                TimerSource& timers = systemClock(), QWidget* parent = nullptr);
  void setRowEnabled(bool on);
  QAbstractButton* sendButton() const { return button_; }
  CodeCountdown& countdown() { return countdown_; }

 private:
  void refreshButton();
  QLineEdit* field_;
  QAbstractButton* button_;
  std::function<QCoro::Task<bool>()> send_;
  CodeCountdown countdown_;
  bool enabled_ = true;
};

// The sign-in gate. In start mode it signs the remembered account in at
// once and hands the session to the home entry; in add-account mode it
// closes with the session.
class AuthPage : public AuthRoute {
 public:
  // What opens the home screen after a sign-in in start mode: the window's
  // owner hands it to the page.
  using HomeEntry = std::function<void(const Session& session, bool fresh)>;

  // In start mode with the home entry, under the bar of `update`. The
  // legal pages open through `urls`; a sign-in by hand accepts the terms on
  // `terms`. All outlive the page. Requests and time limits go through
  // `line`.
  AuthPage(const UrlOpener& urls, TermsGate& terms, AppUpdate& update, HomeEntry home, NetLine line,
           QWidget* parent = nullptr);
  // In add-account mode.
  struct AddAccount {};
  AuthPage(const UrlOpener& urls, TermsGate& terms, AddAccount, NetLine line, QWidget* parent = nullptr);
  ~AuthPage() override;
  AuthFlow& flow() { return flow_; }
  // Starts the boot; the start screen calls it once the page is shown.
  QCoro::Task<void> boot();
  // The session of the last sign-in (add-account mode's result).
  std::optional<Session> result() const { return result_; }

 protected:
  void restyle() override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void build();
  void rebuildLater();
  void sync();
  QCoro::Task<void> submit();
  QCoro::Task<void> openReset();
  QCoro::Task<void> chooseLang();

  AuthPage(const UrlOpener& urls, TermsGate& terms, AppUpdate* update, bool addMode, HomeEntry home, NetLine line,
           QWidget* parent);

  const UrlOpener& urls_;
  // None in add-account mode, which shows no update bar.
  AppUpdate* update_;
  AuthFlow flow_;
  HomeEntry home_;
  NetLine line_;
  TimerSource& timers_;
  std::optional<Session> result_;
  QPointer<QWidget> body_;
  QPointer<QWidget> splash_;
  QPointer<QWidget> veil_;
  QLineEdit *email_ = nullptr, *password_ = nullptr, *nickname_ = nullptr, *code_ = nullptr;
  VerifyCodeRow* codeRow_ = nullptr;
  auth_parts::AuthNotice* notice_ = nullptr;
  QCheckBox* agree_ = nullptr;
  QAbstractButton *main_ = nullptr, *switch_ = nullptr, *forgot_ = nullptr, *lang_ = nullptr;
  QList<QWidget*> controls_;
};

// The new-device confirmation: the entered code, or none when cancelled.
// Its code row sends through `line` and runs on its timers.
QCoro::Task<std::optional<QString>> showNewDeviceCodeSheet(QWidget* context, QString email, NetLine line);

class ResetPasswordPage : public AuthRoute {
 public:
  explicit ResetPasswordPage(NetLine line, QWidget* parent = nullptr);
  QCoro::Task<void> save();

 private:
  TimerSource& timers_;
  NetLine net_;
  QLineEdit *email_, *code_, *password_;
  auth_parts::AuthNotice* notice_;
  bool busy_ = false;
};

class ChangePasswordPage : public AuthRoute {
 public:
  ChangePasswordPage(QString email, NetLine line, QWidget* parent = nullptr);
  QCoro::Task<void> save();

 private:
  TimerSource& timers_;
  NetLine net_;
  QString email_;
  QLineEdit *code_, *password_;
  auth_parts::AuthNotice* notice_;
};

class ChangeEmailPage : public AuthRoute {
 public:
  ChangeEmailPage(Session session, NetLine line, QWidget* parent = nullptr);
  QCoro::Task<void> verifyCurrent();
  QCoro::Task<void> save();

 private:
  void build();
  TimerSource& timers_;
  NetLine net_;
  Session session_;
  bool verified_ = false;
  QPointer<QWidget> body_;
  QLineEdit *currentCode_ = nullptr, *newEmail_ = nullptr, *newCode_ = nullptr;
  auth_parts::AuthNotice* notice_ = nullptr;
  QString error_, info_;
};

// "账号与安全": password, bound address and the passcode lock.
class AccountSecurityPage : public AuthRoute {
 public:
  // The code pages it opens send through `line`. Without `lock` the page
  // has no passcode row.
  AccountSecurityPage(Session session, AppLock* lock, NetLine line, QWidget* parent = nullptr);

 private:
  void build();
  QCoro::Task<void> changeEmail();
  TimerSource& timers_;
  NetLine net_;
  Session session_;
  QPointer<AppLock> lock_;
  QPointer<QWidget> body_;
};

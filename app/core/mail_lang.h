#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/net_line.h"
#include "core/owner_scope.h"

class AccountGuardPort;

// The language the service writes its e-mails in, and the guard in front
// of every request for a verification code.
namespace mail_lang {

// A code request refused on this device before anything was sent; the
// message is ready to show.
class CodeRequestRefused : public std::runtime_error {
 public:
  explicit CodeRequestRefused(const QString& message);
  QString message;
};

// Tells the service through `line` the interface language for the
// address's e-mails, as the account holding `token` (its IM token; none
// for an address no account uses yet, as at sign-up). Never raises: any
// failure, and the end of `owner`, answers false; once `owner` ended
// nothing more is sent. The line's timers pace the retry.
QCoro::Task<bool> syncMailLang(NetLine line, QString email, QString token = {}, ScopeToken owner = {});

// The same for every saved account with its own stored token, one after
// another; a failure of one does not stop the next.
QCoro::Task<void> syncSavedAccounts(NetLine line, ScopeToken owner = {});

// Runs `send` (the request for a code) unless the local limits or the
// address's standing, as `guard` (which outlives the request) tells it,
// forbid it; the address's language goes ahead of it through `line`. The
// send is counted before it happens, so a failed request still counts
// toward the limits. The limits run on the line's timers.
QCoro::Task<void> sendVerifyCodeGuarded(AccountGuardPort& guard, NetLine line, QString email,
                                        std::function<QCoro::Task<void>()> send);

}  // namespace mail_lang

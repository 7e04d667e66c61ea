#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

struct AccountStanding;

// The standing questions the layers below the sign-in gate ask of its
// guard (AccountGuard, app/gates). No question raises: a failure answers
// none.
class AccountGuardPort {
 public:
  virtual ~AccountGuardPort() = default;
  virtual QCoro::Task<std::optional<AccountStanding>> ofEmail(QString email) = 0;
  virtual QCoro::Task<std::optional<AccountStanding>> ofUser(QString userID) = 0;
};

#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/json_read.h"
#include "core/ports/account_guard_port.h"

// One account's standing as the service keeps it.
struct AccountStanding {
  QString status = QStringLiteral("normal");  // any other text counts as none of the states
  std::int64_t reset = 0;                     // ms: the latest password reset
  std::int64_t until = 0;                     // ms: end of a mute

  bool muted() const { return status == QLatin1String("muted"); }
  bool banned() const { return status == QLatin1String("banned"); }
  bool deleted() const { return status == QLatin1String("deleted"); }
  bool gone() const { return banned() || deleted(); }

  // Lenient: anything that is not an object reads as normal.
  static AccountStanding from(const json_read::Json& value);
  bool operator==(const AccountStanding&) const = default;
};

// Free forms of the guard's port for callers not yet handed the
// context's guard. While no guard is in place every question answers
// none, as a failed query does.
namespace account_standing {

// Due to go: each caller is to take the context's AccountGuardPort.
QCoro::Task<std::optional<AccountStanding>> ofEmail(QString email);
QCoro::Task<std::optional<AccountStanding>> ofUser(QString userID);

// Puts `guard` in place for the forms above while it lives; the one it
// replaced comes back when it goes.
class Installed {
 public:
  explicit Installed(AccountGuardPort& guard);
  ~Installed();
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

 private:
  AccountGuardPort* previous_;
};

// The support line that follows every notice about an account's standing.
QString support();

}  // namespace account_standing

#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/json_read.h"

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

// The standing questions of the layers below the sign-in gate. The gate's
// guard (AccountGuard, app/gates) answers them once it is installed at
// start; until then every question answers none, as a failed query does.
namespace account_standing {

using Lookup = std::function<QCoro::Task<std::optional<AccountStanding>>(QString)>;
struct Lookups {
  Lookup ofEmail;
  Lookup ofUser;
};
void setLookups(Lookups lookups);

QCoro::Task<std::optional<AccountStanding>> ofEmail(QString email);
QCoro::Task<std::optional<AccountStanding>> ofUser(QString userID);

// The support line that follows every notice about an account's standing.
QString support();

}  // namespace account_standing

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

namespace account_standing {

// The support line that follows every notice about an account's standing.
QString support();

}  // namespace account_standing

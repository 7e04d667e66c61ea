/*
 * Throws error 20016 with the status as its detail for these two standings; an account without a
 * record passes.
 */
#include "standing_check.h"

namespace localservice {

void refuseGoneAccount(const ServiceState& state, const Account& account) {
  const QString status = state.standingOf(account.userID).status;
  if (status == QLatin1String("banned") || status == QLatin1String("deleted")) {
    throw ApiError{20016, QStringLiteral("qvaccountblocked"), status};
  }
}

}  // namespace localservice

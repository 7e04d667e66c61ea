#pragma once

#include "service_state.h"

namespace localservice {

// A banned or deleted account cannot sign in: the service refuses with the
// restriction key its clients recognise, and the client then asks for the
// account's standing to word the refusal. Raises the refusal.
void refuseGoneAccount(const ServiceState& state, const Account& account);

}  // namespace localservice

#pragma once

#include "router.h"
#include "service_state.h"

namespace localservice {

// The account API under "/chat": register, login, codes, password reset,
// account update.
void installAccountRoutes(Router& router, ServiceState& state);

// The IM API's user records ("/api/user/...") and the extension API's
// custom IDs and user cards.
void installUserRoutes(Router& router, ServiceState& state);

// The extension API's standing calls under "/svc", the mail language, and
// the version manifest.
void installStandingRoutes(Router& router, ServiceState& state);

// The IM API's groups.
void installGroupRoutes(Router& router, ServiceState& state);

// The extension API's invitations and group links.
void installInviteRoutes(Router& router, ServiceState& state);

}  // namespace localservice

#pragma once

#include "router.h"
#include "service_state.h"

namespace localservice {

// The service's own extension to signing in: an account remembers the
// devices ("X-Qv-Device") it signed in from, and a client that asks for
// the check ("deviceCheck") on an unknown device of an account that has
// devices must bring an e-mail code. Raises the service's refusal; on
// success the device is known from now on.
void checkLoginDevice(ServiceState& state, const Request& request, const Json& body, const Account& account);

// A device that signed up is the account's first device.
void rememberDevice(ServiceState& state, const Request& request, const QString& userID);

// The devices an account is known on: for tests.
QStringList knownDevices(ServiceState& state, const QString& userID);

}  // namespace localservice

#pragma once

#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

// Signing every saved account out of this device: the lock screen's way
// out when its passcode is forgotten.
namespace sign_out_all {

// How long the accounts' servers are given to forget this device.
inline constexpr std::chrono::milliseconds kLeaveLimit{8000};

// Empties the download cache; the media side installs it at start. Its
// failure is ignored.
using ClearCache = std::function<QCoro::Task<void>()>;
void setClearCache(ClearCache clear);

// Every account with a stored session leaves at once, in parallel: this
// device goes from its registry and from its push registrations. After all
// have ended, or after kLeaveLimit on net_client::timers() whatever they
// do, the keep-alive ends, the background inboxes stop, every account,
// session and per-account datum is forgotten and the download cache is
// cleared. Never fails because of a server. `pushID` is this device's push
// identity, whose registrations go too.
QCoro::Task<void> signOutEverywhere(QString pushID);

}  // namespace sign_out_all

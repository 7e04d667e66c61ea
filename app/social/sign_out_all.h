#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/net_line.h"
#include "core/platform_bridge_media.h"

class ShadowInbox;

// Signing every saved account out of this device: the lock screen's way
// out when its passcode is forgotten.
namespace sign_out_all {

// How long the accounts' servers are given to forget this device.
inline constexpr std::chrono::milliseconds kLeaveLimit{8000};

// Empties the download cache, which the media side keeps; its failure is
// ignored.
using ClearCache = std::function<QCoro::Task<void>()>;

// Every account with a stored session leaves at once, in parallel: this
// device goes from its registry and from its push registrations. After all
// have ended, or after kLeaveLimit on the line's timers whatever they
// do, the keep-alive ends, the background inboxes stop, every account,
// session and per-account datum is forgotten and the download cache is
// cleared through `clearCache` (none: no cache to clear). Never fails
// because of a server. `line`: what the accounts' requests go through.
// `pushID` is this device's push identity, whose
// registrations go too; `inboxes` are the background inboxes to stop,
// when they are still there by then.
// The leaving steps go through `line`; the keep-alive ends through `media`.
QCoro::Task<void> signOutEverywhere(NetLine line, platform_bridge_io::HostMedia media, QString pushID,
                                    std::weak_ptr<ShadowInbox> inboxes, ClearCache clearCache);

}  // namespace sign_out_all

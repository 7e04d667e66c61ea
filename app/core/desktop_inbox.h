#pragma once

#include "core/desktop_inbox_io.h"

// One conversation at a time hears drops: the one that subscribed last. A
// conversation that closes after another opened leaves the newer one be.
namespace desktop_inbox {

void listenDesktopInbox(const void* owner, desktop_inbox_io::OnFiles onFiles, desktop_inbox_io::OnHover onHover);
void stopDesktopInbox(const void* owner);
const void* owner();

}  // namespace desktop_inbox

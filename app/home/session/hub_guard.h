#pragma once

#include "core/owner_bound.h"

class HomePageState;

// The bound every family coroutine awaits through (see core/owner_bound.h):
// the hub's continuations end at the first await after which it is gone,
// so none of them touches a removed account.
namespace hub_guard {

// Holds while the hub lives and its removal has not begun: what the
// account's logic does for the window.
OwnerBound whileShown(const HomePageState& hub);
// Holds while the hub lives, also during its removal: for work the removal
// itself runs or waits for.
OwnerBound whileAlive(const HomePageState& hub);

}  // namespace hub_guard

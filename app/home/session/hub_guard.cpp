#include "home/session/hub_guard.h"

#include "home/session/home_page_state.h"

namespace hub_guard {

OwnerBound whileShown(const HomePageState& hub) {
  // Asked only while the token says the hub lives.
  const HomePageState* h = &hub;
  return OwnerBound(hub.aliveToken(), [h] { return h->shown(); });
}

OwnerBound whileAlive(const HomePageState& hub) { return OwnerBound(hub.aliveToken()); }

}  // namespace hub_guard

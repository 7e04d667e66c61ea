#pragma once

#include <functional>
#include <memory>

// What the layers below the app lock ask of it. The lock lives above them
// (AppLock, app/gates) and fills this slot when the application's one lock
// is made; until then no passcode is set and a trip outside holds nothing,
// which is what a lock that was never made would say.
namespace lock_slot {

// Held for as long as a trip outside the application lasts, such as a
// system file panel: leaving the foreground meanwhile does not start the
// auto-lock. Dropping the last copy ends the trip.
using Trip = std::shared_ptr<void>;

struct Slot {
  std::function<bool()> passcodeSet;
  std::function<Trip()> outside;
  std::function<bool()> locked;
};
void fill(Slot slot);

// Whether a passcode is set: alerts then leave out who wrote and what.
bool passcodeSet();
Trip outside();
// The lock screen is up: input reaches nothing behind it.
bool locked();

}  // namespace lock_slot

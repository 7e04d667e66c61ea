#pragma once

#include "core/ports/app_lock_port.h"

// The free form of the app lock's port for the background inboxes, not yet
// handed the context's lock. While no lock is in place no passcode is set,
// which is what a lock that was never made would say.
namespace lock_slot {

// Due to go: its caller is to take the context's AppLockPort.
bool passcodeSet();

// Puts `lock` in place for the forms above while it lives; the one it
// replaced comes back when it goes.
class Installed {
 public:
  explicit Installed(AppLockPort& lock);
  ~Installed();
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

 private:
  AppLockPort* previous_;
};

}  // namespace lock_slot

#pragma once

#include "core/lock_slot.h"
#include "core/ports/app_lock_port.h"

namespace test_support {

// An app lock the test sets by hand, in place for the callers that still
// reach it through lock_slot while it lives.
class FakeLock final : public AppLockPort {
 public:
  bool passcodeSet() const override { return passcode; }
  Trip outside() override { return nullptr; }
  bool locked() const override { return shut; }

  bool passcode = false;
  bool shut = false;

 private:
  lock_slot::Installed installed_{*this};
};

}  // namespace test_support

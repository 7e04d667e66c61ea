#pragma once

#include "core/ports/app_lock_port.h"

namespace test_support {

// An app lock the test sets by hand, handed to what asks the lock.
class FakeLock final : public AppLockPort {
 public:
  bool passcodeSet() const override { return passcode; }
  Trip outside() override { return nullptr; }
  bool locked() const override { return shut; }

  bool passcode = false;
  bool shut = false;
};

}  // namespace test_support

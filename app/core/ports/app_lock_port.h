#pragma once

#include <memory>

// What the layers below the app lock (AppLock, app/gates) ask of it.
class AppLockPort {
 public:
  // Held for as long as a trip outside the application lasts, such as a
  // system file panel: leaving the foreground meanwhile does not start the
  // auto-lock. Dropping the last copy ends the trip.
  using Trip = std::shared_ptr<void>;

  virtual ~AppLockPort() = default;
  // Whether a passcode is set: alerts then leave out who wrote and what.
  virtual bool passcodeSet() const = 0;
  virtual Trip outside() = 0;
  // The lock screen is up: input reaches nothing behind it.
  virtual bool locked() const = 0;
};

// A lock that was never made: no passcode, never locked, and a trip
// outside holds nothing.
class NoLock final : public AppLockPort {
 public:
  bool passcodeSet() const override { return false; }
  Trip outside() override { return nullptr; }
  bool locked() const override { return false; }
};

/*
 * Keeps one process-wide pointer that scopes swap in and restore, so nested ones must end in
 * reverse order.
 */
#include "core/lock_slot.h"

namespace lock_slot {
namespace {

AppLockPort*& current() {
  static AppLockPort* value = nullptr;
  return value;
}

}  // namespace

bool passcodeSet() { return current() && current()->passcodeSet(); }

Installed::Installed(AppLockPort& lock) : previous_(current()) { current() = &lock; }

Installed::~Installed() { current() = previous_; }

}  // namespace lock_slot

#include "core/lock_slot.h"

namespace lock_slot {
namespace {

Slot& slot() {
  static Slot value;
  return value;
}

}  // namespace

void fill(Slot value) { slot() = std::move(value); }

bool passcodeSet() { return slot().passcodeSet && slot().passcodeSet(); }

bool locked() { return slot().locked && slot().locked(); }

Trip outside() { return slot().outside ? slot().outside() : nullptr; }

}  // namespace lock_slot

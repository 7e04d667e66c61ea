#pragma once

// A page that may refuse to be left for a while, as one finishing a write:
// whatever takes it away (the stack's back, the window's Escape) asks it
// first, and asks again on the next try.
class LeaveGuard {
 public:
  virtual ~LeaveGuard() = default;
  virtual bool mayLeave() const = 0;
};

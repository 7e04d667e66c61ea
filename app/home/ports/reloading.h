#pragma once

#include <qcoro/qcorotask.h>

// Brings the account's friends, requests, groups, profile and blacklist in
// step with the service.
class Reloading {
 public:
  virtual ~Reloading() = default;
  // Not single-flight: two reloads may overlap, and the later repaint wins.
  // `quiet` keeps failures to itself; `waitTail` false: the slower
  // follow-up work runs on after the task ends.
  virtual QCoro::Task<void> reload(bool quiet, bool waitTail) = 0;
  // "网络异常" while shown, at most once in 12 s.
  virtual void hintNetwork() = 0;
};

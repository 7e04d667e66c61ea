#pragma once

#include <functional>
#include <utility>

#include <QtGlobal>

// Slots every home state reaches (the app lock's enable hook, the shared
// background inboxes' alert and gone hooks, the host's open, network and
// push-read hooks) hold one routine each, and the newest home state
// replaces the routine of an older one. An older home state going away
// must not clear what a newer one installed, so each routine a home state
// installs carries that state's owner number and is cleared only while it
// still sits in the slot.
template <typename Signature>
struct OwnedRoutine;

template <typename R, typename... Args>
struct OwnedRoutine<R(Args...)> {
  quint64 owner = 0;
  std::function<R(Args...)> body;

  R operator()(Args... args) const { return body(std::forward<Args>(args)...); }
};

namespace home_slots {

template <typename R, typename... Args>
void install(std::function<R(Args...)>& slot, quint64 owner, std::function<R(Args...)> body) {
  slot = OwnedRoutine<R(Args...)>{owner, std::move(body)};
}

template <typename R, typename... Args>
bool holds(const std::function<R(Args...)>& slot, quint64 owner) {
  const auto* routine = slot.template target<OwnedRoutine<R(Args...)>>();
  return routine && routine->owner == owner;
}

// Empties the slot only while it holds `owner`'s routine.
template <typename R, typename... Args>
void clear(std::function<R(Args...)>& slot, quint64 owner) {
  if (holds(slot, owner)) slot = nullptr;
}

}  // namespace home_slots

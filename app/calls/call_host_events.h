#pragma once

#include <cstdint>

#include <QString>

#include "calls/call_native.h"
#include "core/chat_api.h"
#include "core/owner_scope.h"

// The host's call events for one account view, from its start to its end.
// Made, it takes the events the host sent before any view existed, in
// order; gone, it hands the channel back only while it is still the one
// bound, so the older view of an account switch cannot unbind the newer.
// It ties the host's push token for calls to the account itself; every
// other event goes to `onEvent`, the call state's reactions.
class CallHostEvents {
 public:
  // The held events arrive before this returns: make it after whatever
  // `onEvent` reaches.
  // `host` outlives this.
  CallHostEvents(CallNative& host, NetLine line, Session session, call_native::EventHandler onEvent = {});
  ~CallHostEvents();
  CallHostEvents(const CallHostEvents&) = delete;
  CallHostEvents& operator=(const CallHostEvents&) = delete;

 private:
  void take(const QString& method, const QString& argument);
  void registerVoip(const QString& token);

  CallNative& host_;
  NetLine line_;
  Session session_;
  call_native::EventHandler onEvent_;
  std::uint64_t ticket_ = 0;
  OwnerScope scope_;  // last: its registrations end before the rest goes
};

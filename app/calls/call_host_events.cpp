#include "calls/call_host_events.h"

#include <utility>

#include "calls/call_api.h"

CallHostEvents::CallHostEvents(CallNative& host, NetLine line, Session session, call_native::EventHandler onEvent)
    : host_(host), line_(line), session_(std::move(session)), onEvent_(std::move(onEvent)) {
  host_.listen();
  // Binding hands over the held events at once: everything they reach is
  // set up by now.
  ticket_ = host_.bindAction([this](const QString& method, const QString& argument) { take(method, argument); });
}

CallHostEvents::~CallHostEvents() { host_.unbindAction(ticket_); }

void CallHostEvents::take(const QString& method, const QString& argument) {
  if (method == QLatin1String("voipToken")) {
    registerVoip(argument);
    return;
  }
  if (onEvent_) onEvent_(method, argument);
}

void CallHostEvents::registerVoip(const QString& token) {
  // Each report registers: a host reports again when the service may
  // have lost the tie, and a failure is never retried otherwise.
  if (token.isEmpty()) return;
  call_api::registerVoip(line_, session_, token, scope_.token()).then([] {});
}

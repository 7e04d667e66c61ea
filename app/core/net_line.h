#pragma once

#include "core/endpoints.h"

class TimerSource;
namespace net_client {
class HttpClient;
}

// What a request needs to leave the program: the client it goes through,
// the timer source of its limits and the addresses of the service. The
// application makes one at start and hands it to whoever sends; tests hand
// over fakes. A plain value: the client, the timers and the endpoints it
// names outlive every holder.
class NetLine {
 public:
  NetLine(net_client::HttpClient& http, TimerSource& timers, const Endpoints& endpoints)
      : http_(&http), timers_(&timers), endpoints_(&endpoints) {}

  net_client::HttpClient& http() const { return *http_; }
  TimerSource& timers() const { return *timers_; }
  const Endpoints& endpoints() const { return *endpoints_; }
  // What a single request's own time limit runs on: the line's timers,
  // unless the line was told otherwise (a test that moves its clock by
  // hand while a real service answers in real time).
  TimerSource& limits() const { return limits_ ? *limits_ : *timers_; }
  NetLine withLimitsOn(TimerSource* limits) const {
    NetLine line = *this;
    line.limits_ = limits;
    return line;
  }

 private:
  net_client::HttpClient* http_;
  TimerSource* timers_;
  const Endpoints* endpoints_;
  TimerSource* limits_ = nullptr;
};

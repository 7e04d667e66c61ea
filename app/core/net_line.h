#pragma once

class TimerSource;
namespace net_client {
class HttpClient;
}

// What a request needs to leave the program: the client it goes through
// and the timer source of its limits. The application makes one at start
// and hands it to whoever sends; tests hand over fakes. A plain value: the
// client and the timers it names outlive every holder.
class NetLine {
 public:
  NetLine(net_client::HttpClient& http, TimerSource& timers) : http_(&http), timers_(&timers) {}

  net_client::HttpClient& http() const { return *http_; }
  TimerSource& timers() const { return *timers_; }

 private:
  net_client::HttpClient* http_;
  TimerSource* timers_;
};

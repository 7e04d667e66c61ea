#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/clock.h"

class QNetworkAccessManager;

// The application's shared HTTP client. Every service call goes through
// `qvHttp()`: it never reuses a connection pool that sat idle for more than
// 15 s (servers and middle boxes drop idle connections silently, and a
// request on such a connection would hang until the time-out), and for
// hosts on a routing domain it retries a failed request once on the
// current domain.
namespace net_client {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
  QByteArray method = "GET";
  QUrl url;
  Headers headers;  // sent in this order
  QByteArray body;
  // A streamed or multipart body: never sent twice.
  bool streamed = false;
};

struct HttpResponse {
  int status = 0;
  QByteArray body;
};

// A send that got no HTTP response: transport error, time-out or abort.
class HttpFailure : public std::runtime_error {
 public:
  HttpFailure(const QString& text, bool timedOut);
  QString text() const { return text_; }
  bool timedOut() const { return timedOut_; }

 private:
  QString text_;
  bool timedOut_;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends and completes with the response, whatever its status; raises
  // HttpFailure when no response came within `timeout` (the whole exchange).
  virtual QCoro::Task<HttpResponse> send(HttpRequest request, std::chrono::milliseconds timeout) = 0;
};

// The client that recycles its connection pool after 15 s of idleness. A
// recycle while requests are in flight leaves them on the old pool, which
// finishes them and is then dropped.
class Recycling : public HttpClient {
 public:
  static constexpr std::int64_t kIdleMs = 15000;

  explicit Recycling(const Clock& clock = systemClock());
  ~Recycling() override;

  QCoro::Task<HttpResponse> send(HttpRequest request, std::chrono::milliseconds timeout) override;
  void recycle();
  // Counts the pools made so far: tests see whether a send opened a new one.
  int generation() const { return generation_; }

 private:
  std::shared_ptr<QNetworkAccessManager> inner_;
  const Clock& clock_;
  std::int64_t lastSend_ = 0;
  int generation_ = 0;
};

// Sends through `inner`; for hosts on a routing domain it asks the route
// whether the request belongs on another domain after a gateway failure or
// a transport failure and then repeats a plain request there once.
class RoutedClient : public HttpClient {
 public:
  explicit RoutedClient(HttpClient& inner) : inner_(inner) {}
  QCoro::Task<HttpResponse> send(HttpRequest request, std::chrono::milliseconds timeout) override;
  // The shared client lives as long as the process.
  void close() {}
  HttpClient& inner() { return inner_; }

  // How long a routed send may take before the route is checked in the
  // background; tests shorten it.
  static std::chrono::milliseconds& checkDelay();

 private:
  HttpClient& inner_;
};

// Statuses that mean a gateway in front of the service could not reach it.
bool isGatewayFailure(int status);

// The shared client and its pool.
RoutedClient& qvHttp();
Recycling& kept();
// The next request opens a new connection (the network changed).
void freshQvConnections();

// The timer source of every network time limit (time-outs, the routed
// check, retry pauses); tests install a FakeClock. nullptr restores the
// system clock.
TimerSource& timers();
void setTimers(TimerSource* source);

// Replaces the client behind `qvHttp()` for tests (nullptr restores the
// real one). The replacement must outlive its use.
void setHttpOverride(HttpClient* client);

}  // namespace net_client

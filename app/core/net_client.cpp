#include "core/net_client.h"

#include <chrono>

#include <QNetworkAccessManager>

#include "core/net_client_io.h"
#include "core/server_route.h"

namespace net_client {

HttpFailure::HttpFailure(const QString& text, bool timedOut)
    : std::runtime_error(text.toStdString()), text_(text), timedOut_(timedOut) {}

bool isGatewayFailure(int status) { return status == 502 || status == 504 || (status >= 520 && status <= 530); }

namespace {

TimerSource*& installedTimers() {
  static TimerSource* source = nullptr;
  return source;
}

HttpClient*& overrideClient() {
  static HttpClient* client = nullptr;
  return client;
}

// Forwards to the test override when one is set, else to the kept client.
class KeptOrOverride : public HttpClient {
 public:
  QCoro::Task<HttpResponse> send(HttpRequest request, std::chrono::milliseconds timeout) override {
    HttpClient& target = overrideClient() ? *overrideClient() : static_cast<HttpClient&>(kept());
    co_return co_await target.send(std::move(request), timeout);
  }
};

}  // namespace

TimerSource& timers() { return installedTimers() ? *installedTimers() : systemClock(); }

void setTimers(TimerSource* source) { installedTimers() = source; }

Recycling::Recycling(const Clock& clock) : clock_(clock) { lastSend_ = clock_.monotonicMs(); }

Recycling::~Recycling() = default;

void Recycling::recycle() {
  // The old pool is only released: requests in flight keep it alive and
  // finish on it, and its idle connections end with it.
  inner_ = net_client_io::makeQvClient();
  ++generation_;
}

QCoro::Task<HttpResponse> Recycling::send(HttpRequest request, std::chrono::milliseconds timeout) {
  const std::int64_t now = clock_.monotonicMs();
  if (!inner_ || now - lastSend_ > kIdleMs) recycle();
  lastSend_ = now;
  std::shared_ptr<QNetworkAccessManager> pool = inner_;
  co_return co_await net_client_io::sendOn(std::move(pool), std::move(request), timeout);
}

std::chrono::milliseconds& RoutedClient::checkDelay() {
  static std::chrono::milliseconds value{7000};
  return value;
}

QCoro::Task<HttpResponse> RoutedClient::send(HttpRequest request, std::chrono::milliseconds timeout) {
  const QString host = request.url.host();
  if (!ServerRoute::owns(host)) co_return co_await inner_.send(std::move(request), timeout);

  // A slow answer from a routed host is a hint that its domain is failing:
  // let the route look while this request still waits.
  TimerHandle slow = timers().singleShot(checkDelay(), [host] { ServerRoute::check(host).then([](bool) {}); });

  std::optional<HttpResponse> response;
  std::exception_ptr failure;
  try {
    response = co_await inner_.send(request, timeout);
  } catch (...) {
    failure = std::current_exception();
  }
  slow.cancel();

  if (response && !isGatewayFailure(response->status)) co_return *response;

  if (!request.streamed) {
    if (co_await ServerRoute::check(host)) {
      HttpRequest again = request;
      again.url = ServerRoute::retarget(request.url);
      co_return co_await inner_.send(std::move(again), timeout);
    }
  } else {
    ServerRoute::check(host).then([](bool) {});
  }
  if (response) co_return *response;
  std::rethrow_exception(failure);
}

Recycling& kept() {
  static Recycling* client = new Recycling();  // lives as long as the process
  return *client;
}

RoutedClient& qvHttp() {
  static KeptOrOverride* forward = new KeptOrOverride();
  static RoutedClient* client = new RoutedClient(*forward);
  return *client;
}

void freshQvConnections() { kept().recycle(); }

void setHttpOverride(HttpClient* client) { overrideClient() = client; }

}  // namespace net_client

#include "core/net_client.h"

#include <chrono>
#include <optional>

#include <QNetworkAccessManager>

#include "core/net_client_io.h"
#include "core/server_route.h"
#include "core/shared_task.h"

namespace net_client {

HttpFailure::HttpFailure(const QString& text, bool timedOut)
    : HttpFailure(text, timedOut ? Kind::timedOut : Kind::transport) {}

HttpFailure::HttpFailure(const QString& text, Kind kind, int status)
    : std::runtime_error(text.toStdString()), text_(text), kind_(kind), status_(status) {}

QString tooLargeText(qint64 cap) { return QStringLiteral("The answer is larger than %1 bytes").arg(cap); }

bool isGatewayFailure(int status) { return status == 502 || status == 504 || (status >= 520 && status <= 530); }

namespace {

using Pending = async_detail::Outcome<HttpResponse>;

// Ends with `work`'s answer, or with ScopeCancelled as soon as `scope` is
// cancelled. The work itself is aborted through its own hook on the scope
// and runs out unseen. A settled outcome resumes its waiter from the event
// loop, so a cancel inside the owner's destructor resumes nothing there.
QCoro::Task<HttpResponse> untilCancelled(ScopeToken scope, QCoro::Task<HttpResponse> work) {
  auto pending = std::make_shared<Pending>();
  ScopeHook cancelled = scope.onCancel([weak = std::weak_ptr<Pending>(pending)] {
    if (auto p = weak.lock()) p->fail(std::make_exception_ptr(ScopeCancelled()));
  });
  async_detail::settleFrom(pending, std::move(work));
  HttpResponse response = co_await async_detail::OutcomeWaiter<HttpResponse, true>(pending);
  // An answer that settled in the same turn as the cancel is still late.
  scope.check();
  co_return response;
}

}  // namespace

QCoro::Task<HttpResponse> Unreachable::send(HttpRequest request, std::chrono::milliseconds) {
  request.scope.check();
  throw HttpFailure(QStringLiteral("No network client"), false);
  co_return HttpResponse{};
}

Recycling::Recycling(TimerSource& timers) : pools_(std::make_unique<QObject>()), timers_(timers) {
  lastSend_ = timers_.monotonicMs();
}

Recycling::~Recycling() { net_client_io::closePools(*pools_); }

void Recycling::recycle() {
  // The old pool is only released: requests in flight keep it alive and
  // finish on it, and its idle connections end with it.
  inner_ = net_client_io::makeQvClient(pools_.get());
  open_ = inner_.get();
  ++generation_;
}

QCoro::Task<HttpResponse> Recycling::send(HttpRequest request, std::chrono::milliseconds timeout) {
  const std::int64_t now = timers_.monotonicMs();
  if (!open_ || now - lastSend_ > kIdleMs) recycle();
  lastSend_ = now;
  std::shared_ptr<QNetworkAccessManager> pool = inner_;
  co_return co_await net_client_io::sendOn(std::move(pool), std::move(request), timeout, timers_);
}

QCoro::Task<HttpResponse> RoutedClient::send(HttpRequest request, std::chrono::milliseconds timeout) {
  const ScopeToken scope = request.scope;
  const qint64 cap = request.maxBody;
  // A request whose owner is already gone is not sent at all.
  scope.check();
  std::optional<HttpResponse> response;
  if (scope.owned()) {
    response.emplace(co_await untilCancelled(scope, route(std::move(request), timeout)));
  } else {
    response.emplace(co_await route(std::move(request), timeout));
  }
  if (cap > 0 && response->body.size() > cap) throw HttpFailure(tooLargeText(cap), HttpFailure::Kind::tooLarge, response->status);
  co_return std::move(*response);
}

QCoro::Task<HttpResponse> RoutedClient::route(HttpRequest request, std::chrono::milliseconds timeout) {
  const QString host = request.url.host();
  ServerRoute& route = route_;
  if (!route.owns(host)) co_return co_await inner_.send(std::move(request), timeout);

  // A slow answer from a routed host is a hint that its domain is failing:
  // let the route look while this request still waits.
  TimerHandle slow = timers_.singleShot(kCheckDelay, [&route, host] { route.check(host).then([](bool) {}); });

  std::optional<HttpResponse> response;
  std::exception_ptr failure;
  bool tooLarge = false;
  try {
    response = co_await inner_.send(request, timeout);
  } catch (const HttpFailure& e) {
    failure = std::current_exception();
    tooLarge = e.tooLarge();
  } catch (...) {
    failure = std::current_exception();
  }
  slow.cancel();
  // A cancelled request says nothing about the route and is not repeated;
  // an answer too long for its request is the server's, not a failing route.
  request.scope.check();
  if (tooLarge) std::rethrow_exception(failure);

  if (response && !isGatewayFailure(response->status)) co_return *response;

  if (!request.streamed) {
    if (co_await route.check(host)) {
      request.scope.check();
      HttpRequest again = request;
      again.url = route.retarget(request.url);
      co_return co_await inner_.send(std::move(again), timeout);
    }
  } else {
    route.check(host).then([](bool) {});
  }
  if (response) co_return *response;
  std::rethrow_exception(failure);
}

}  // namespace net_client

#pragma once

#include <chrono>
#include <memory>

#include <QNetworkAccessManager>

#include "core/net_client.h"

// The socket-level side of the HTTP client: how a connection pool is made
// and how one request is run on it.
namespace net_client_io {

// A pool whose connections give up connecting after 6 s. TLS is verified
// with the system's trust store, as by default. It lives until its last
// holder lets it go, until `owner` (when given) closes its pools, or until
// the application quits, whichever comes first: a pool runs its
// connections on a thread of its own, which must stop while the
// application object still stands.
std::shared_ptr<QNetworkAccessManager> makeQvClient(QObject* owner = nullptr);

// Deletes every pool still open that was made for `owner`, with its
// thread and its replies; holders must not use theirs afterwards.
void closePools(QObject& owner);

// How long connecting to a host may take.
inline constexpr std::chrono::milliseconds kConnectTimeout{6000};

// Runs one request on `manager`. Any response, whatever its status, is the
// result; no response within `timeout`, or a failed connection, raises
// net_client::HttpFailure. Redirects are followed (at most 5). The limits
// run on `timers`, which must outlive the call.
QCoro::Task<net_client::HttpResponse> sendOn(std::shared_ptr<QNetworkAccessManager> manager,
                                             net_client::HttpRequest request, std::chrono::milliseconds timeout,
                                             TimerSource& timers);

// One request on a fresh, short-lived pool, closed afterwards: for probes
// that must not disturb the shared client.
QCoro::Task<net_client::HttpResponse> sendOnce(net_client::HttpRequest request, std::chrono::milliseconds timeout,
                                               TimerSource& timers);

}  // namespace net_client_io

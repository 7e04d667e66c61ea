#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/owner_scope.h"

class QNetworkAccessManager;
class ServerRoute;

// The application's HTTP client, which the context makes once and hands
// down in its line (`NetLine`): it never reuses a connection pool that sat idle for more than
// 15 s (servers and middle boxes drop idle connections silently, and a
// request on such a connection would hang until the time-out), and for
// hosts on a routing domain it retries a failed request once on the
// current domain.
namespace net_client {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The largest answer a request takes unless it says otherwise. Service
// answers are JSON envelopes of a few kilobytes, a few hundred for the
// longest lists; 8 MiB stays well above that while a broken or hostile
// server cannot make the client hold, and parse on the UI thread, an answer
// of any size.
inline constexpr qint64 kAnswerCap = 8 * 1024 * 1024;

struct HttpRequest {
  QByteArray method = "GET";
  QUrl url;
  Headers headers;  // sent in this order
  QByteArray body;
  // A streamed or multipart body: never sent twice.
  bool streamed = false;
  // The owner of the request: once it is cancelled or gone, the request is
  // aborted and its awaiter gets ScopeCancelled, whatever comes back later.
  ScopeToken scope;
  // A longer answer fails with HttpFailure::Kind::tooLarge; the transfer is
  // aborted as soon as it passes this size. 0 for no limit.
  qint64 maxBody = kAnswerCap;
};

struct HttpResponse {
  int status = 0;
  QByteArray body;
};

// A send that got no usable HTTP response: transport error, time-out,
// abort, or an answer longer than the request takes.
class HttpFailure : public std::runtime_error {
 public:
  enum class Kind { transport, timedOut, tooLarge };
  HttpFailure(const QString& text, bool timedOut);
  // `status` is the answer's status when one came (a too-large answer).
  HttpFailure(const QString& text, Kind kind, int status = 0);
  QString text() const { return text_; }
  Kind kind() const { return kind_; }
  bool timedOut() const { return kind_ == Kind::timedOut; }
  bool tooLarge() const { return kind_ == Kind::tooLarge; }
  int status() const { return status_; }

 private:
  QString text_;
  Kind kind_;
  int status_ = 0;
};

// The text of a too-large failure.
QString tooLargeText(qint64 cap);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends and completes with the response, whatever its status; raises
  // HttpFailure when no response came within `timeout` (the whole exchange)
  // or the body passed `request.maxBody`, and ScopeCancelled once
  // `request.scope` is cancelled.
  virtual QCoro::Task<HttpResponse> send(HttpRequest request, std::chrono::milliseconds timeout) = 0;
};

// A client with no network behind it: every send fails at once. It stands
// where no client was handed over, so a request never leaves unseen.
class Unreachable final : public HttpClient {
 public:
  QCoro::Task<HttpResponse> send(HttpRequest request, std::chrono::milliseconds timeout) override;
};

// The client that recycles its connection pool after 15 s of idleness. A
// recycle while requests are in flight leaves them on the old pool, which
// finishes them and is then dropped. Its pools end with it: the requests
// still on them fail, and their threads stop. Idleness, time-outs and the
// connect limit run on `timers`, which outlives the client.
class Recycling : public HttpClient {
 public:
  static constexpr std::int64_t kIdleMs = 15000;

  explicit Recycling(TimerSource& timers);
  ~Recycling() override;

  QCoro::Task<HttpResponse> send(HttpRequest request, std::chrono::milliseconds timeout) override;
  void recycle();
  // Counts the pools made so far: tests see whether a send opened a new one.
  int generation() const { return generation_; }

 private:
  // The parent of every pool it made, the old ones still finishing too.
  std::unique_ptr<QObject> pools_;
  std::shared_ptr<QNetworkAccessManager> inner_;
  QPointer<QNetworkAccessManager> open_;  // null once the pools were closed
  TimerSource& timers_;
  std::int64_t lastSend_ = 0;
  int generation_ = 0;
};

// Sends through `inner`; for hosts on a routing domain it asks `route`
// whether the request belongs on another domain after a gateway failure or
// a transport failure and then repeats a plain request there once. The
// background check of a slow answer runs on `timers`. The route and the
// timers outlive the client.
class RoutedClient : public HttpClient {
 public:
  RoutedClient(HttpClient& inner, ServerRoute& route, TimerSource& timers)
      : inner_(inner), route_(route), timers_(timers) {}
  // A request with an owner ends with ScopeCancelled as soon as the owner
  // is cancelled, whatever the inner client does; an answer that lands
  // afterwards is dropped. Any inner client's answer above the request's
  // cap is refused here too.
  QCoro::Task<HttpResponse> send(HttpRequest request, std::chrono::milliseconds timeout) override;
  HttpClient& inner() { return inner_; }

  // How long a routed send may take before the route is checked in the
  // background.
  static constexpr std::chrono::milliseconds kCheckDelay{7000};

 private:
  QCoro::Task<HttpResponse> route(HttpRequest request, std::chrono::milliseconds timeout);
  HttpClient& inner_;
  ServerRoute& route_;
  TimerSource& timers_;
};

// Statuses that mean a gateway in front of the service could not reach it.
bool isGatewayFailure(int status);

}  // namespace net_client

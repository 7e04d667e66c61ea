#include "core/net_client_io.h"

#include <utility>

#include <QCoreApplication>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "core/shared_task.h"
#include "core/ports/url_opener.h"

namespace net_client_io {

namespace {

// Requests still under way end now as failures, and their waiters run to
// their end while the application still stands: a reply deleted with its
// pool would never answer, and the tasks waiting on it would stay
// suspended for good.
// A waiter that ends hands its result to its own waiters on the next turn,
// and one that fails may ask again at once: the chains are walked a few
// turns deep, ending what each turn started.
void endPools(const QList<QPointer<QNetworkAccessManager>>& pools) {
  for (int turn = 0; turn < 16; ++turn) {
    for (const QPointer<QNetworkAccessManager>& pool : pools) {
      if (!pool) continue;
      for (QNetworkReply* reply : pool->findChildren<QNetworkReply*>())
        if (!reply->isFinished()) reply->abort();
    }
    async_detail::runPostedCalls();
  }
  // Deleting a pool stops its thread.
  for (const QPointer<QNetworkAccessManager>& pool : pools) delete pool.data();
}

}  // namespace

std::shared_ptr<QNetworkAccessManager> makeQvClient(QObject* owner) {
  auto* pool = new QNetworkAccessManager(owner);
  // A pool still open at quit closes there, whoever holds it.
  if (QCoreApplication* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, pool,
                     [guard = QPointer<QNetworkAccessManager>(pool)] { endPools({guard}); });
  // Deleted through the event loop: a pool may be released from inside one
  // of its own replies' signals. A closed pool is gone by then.
  return std::shared_ptr<QNetworkAccessManager>(pool,
                                                [guard = QPointer<QNetworkAccessManager>(pool)](QNetworkAccessManager*) {
                                                  if (guard) guard->deleteLater();
                                                });
}

void closePools(QObject& owner) {
  QList<QPointer<QNetworkAccessManager>> pools;
  for (QNetworkAccessManager* pool : owner.findChildren<QNetworkAccessManager*>(Qt::FindDirectChildrenOnly))
    pools.append(pool);
  endPools(pools);
}

QCoro::Task<net_client::HttpResponse> sendOn(std::shared_ptr<QNetworkAccessManager> manager,
                                             net_client::HttpRequest request, std::chrono::milliseconds timeout,
                                             TimerSource& source) {
  const ScopeToken scope = request.scope;
  scope.check();
  // Only the web is asked: the network layer also reads file:, data: and
  // other schemes, which no service answer comes from.
  if (!UrlOpener::isWebAddress(request.url)) {
    throw net_client::HttpFailure(QStringLiteral("Not a web address: %1").arg(request.url.scheme()), false);
  }
  const qint64 cap = request.maxBody;

  QNetworkRequest r(request.url);
  for (const auto& [name, value] : request.headers) r.setRawHeader(name, value);
  // Redirects stay on the web: the network layer follows only http and
  // https "Location"s and never from https down to http.
  r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  r.setMaximumRedirectsAllowed(5);

  QNetworkReply* reply = request.body.isEmpty() && request.method == "GET"
                             ? manager->get(r)
                             : manager->sendCustomRequest(r, request.method, request.body);
  // Whatever the reply still signals once this frame has ended reaches
  // nothing of it.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* p) {
    QObject::disconnect(p, nullptr, nullptr, nullptr);
    p->deleteLater();
  });

  // Every limit aborts the reply; the first that fired decides the failure.
  enum class Abort { None, Timeout, Connect, TooLarge, Cancelled };
  auto abort = std::make_shared<Abort>(Abort::None);
  QPointer<QNetworkReply> guard(reply);
  const auto stop = [guard, abort](Abort why) {
    if (!guard || *abort != Abort::None) return;
    *abort = why;
    guard->abort();
  };
  TimerSource* timers = &source;
  TimerHandle total = timers->singleShot(timeout, [stop] { stop(Abort::Timeout); });
  auto connecting = std::make_shared<TimerHandle>();
  // An aborted send starts no limit: its owner, and the timers with it, may
  // be gone by the time the reply's queued signals come in.
  QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, [stop, connecting, timers, abort] {
    if (*abort != Abort::None) return;
    *connecting = timers->singleShot(kConnectTimeout, [stop] { stop(Abort::Connect); });
  });
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [connecting] { connecting->cancel(); });
  // An answer that announces more than the cap ends before its body is
  // read; one that does not say is cut off as soon as it passes the cap.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [connecting, guard, stop, cap] {
    connecting->cancel();
    if (!guard || cap <= 0) return;
    const QVariant length = guard->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > cap) stop(Abort::TooLarge);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [guard, stop, cap] {
    if (guard && cap > 0 && guard->bytesAvailable() > cap) stop(Abort::TooLarge);
  });
  ScopeHook cancelled = scope.onCancel([stop] { stop(Abort::Cancelled); });

  if (!reply->isFinished()) {
    // Resumed from the event loop, never inside the reply's own signal: an
    // abort from the owner's destructor must not run this frame there.
    auto finished = std::make_shared<async_detail::Outcome<void>>();
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished] { finished->succeed(); });
    co_await async_detail::OutcomeWaiter<void, true>(finished);
  }
  total.cancel();
  connecting->cancel();

  if (*abort == Abort::Cancelled || !scope.alive()) throw ScopeCancelled();
  if (*abort == Abort::Timeout) {
    throw net_client::HttpFailure(QStringLiteral("Request timed out after %1 ms").arg(timeout.count()), true);
  }
  if (*abort == Abort::Connect) {
    throw net_client::HttpFailure(QStringLiteral("Connection timed out"), true);
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (*abort == Abort::TooLarge || (cap > 0 && reply->bytesAvailable() > cap)) {
    throw net_client::HttpFailure(net_client::tooLargeText(cap), net_client::HttpFailure::Kind::tooLarge,
                                  status.toInt());
  }
  if (!status.isValid() || status.toInt() <= 0) {
    throw net_client::HttpFailure(reply->errorString(), false);
  }
  // A response that broke off in the middle is a failed send, not a short
  // body.
  const auto error = reply->error();
  if (error == QNetworkReply::RemoteHostClosedError || error == QNetworkReply::NetworkSessionFailedError ||
      error == QNetworkReply::TemporaryNetworkFailureError || error == QNetworkReply::UnknownNetworkError) {
    throw net_client::HttpFailure(reply->errorString(), false);
  }
  co_return net_client::HttpResponse{status.toInt(), reply->readAll()};
}

QCoro::Task<net_client::HttpResponse> sendOnce(net_client::HttpRequest request, std::chrono::milliseconds timeout,
                                               TimerSource& timers) {
  auto manager = makeQvClient();
  co_return co_await sendOn(manager, std::move(request), timeout, timers);
}

}  // namespace net_client_io

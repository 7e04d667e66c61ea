#include "core/net_client_io.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

namespace net_client_io {

std::chrono::milliseconds& connectTimeout() {
  static std::chrono::milliseconds value{6000};
  return value;
}

std::shared_ptr<QNetworkAccessManager> makeQvClient() {
  // Deleted through the event loop: a pool may be released from inside one
  // of its own replies' signals.
  return std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager(),
                                                [](QNetworkAccessManager* m) { m->deleteLater(); });
}

QCoro::Task<net_client::HttpResponse> sendOn(std::shared_ptr<QNetworkAccessManager> manager,
                                             net_client::HttpRequest request, std::chrono::milliseconds timeout) {
  QNetworkRequest r(request.url);
  for (const auto& [name, value] : request.headers) r.setRawHeader(name, value);
  r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  r.setMaximumRedirectsAllowed(5);

  QNetworkReply* reply = request.body.isEmpty() && request.method == "GET"
                             ? manager->get(r)
                             : manager->sendCustomRequest(r, request.method, request.body);

  // Both limits abort the reply; which one fired decides the failure text.
  enum class Abort { None, Timeout, Connect };
  auto abort = std::make_shared<Abort>(Abort::None);
  QPointer<QNetworkReply> guard(reply);
  TimerSource* timers = &net_client::timers();
  TimerHandle total = timers->singleShot(timeout, [guard, abort] {
    if (!guard) return;
    *abort = Abort::Timeout;
    guard->abort();
  });
  auto connecting = std::make_shared<TimerHandle>();
  QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, [guard, abort, connecting, timers] {
    *connecting = timers->singleShot(connectTimeout(), [guard, abort] {
      if (!guard) return;
      *abort = Abort::Connect;
      guard->abort();
    });
  });
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [connecting] { connecting->cancel(); });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [connecting] { connecting->cancel(); });

  if (!reply->isFinished()) co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
  total.cancel();
  connecting->cancel();

  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* p) { p->deleteLater(); });

  if (*abort == Abort::Timeout) {
    throw net_client::HttpFailure(QStringLiteral("Request timed out after %1 ms").arg(timeout.count()), true);
  }
  if (*abort == Abort::Connect) {
    throw net_client::HttpFailure(QStringLiteral("Connection timed out"), true);
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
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

QCoro::Task<net_client::HttpResponse> sendOnce(net_client::HttpRequest request, std::chrono::milliseconds timeout) {
  auto manager = makeQvClient();
  co_return co_await sendOn(manager, std::move(request), timeout);
}

}  // namespace net_client_io

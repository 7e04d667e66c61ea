#include "social/upload_form.h"

#include <memory>

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "core/endpoints.h"
#include "core/net_client.h"
#include "core/net_client_io.h"
#include "core/shared_task.h"
#include "kit/l10n.h"
#include "social/social_api.h"

using json_read::Json;
using l10n::L;

namespace upload_form {

namespace {

// A form field's name inside its quoted header value.
QString quotedSafe(QString text) {
  return text.replace(QLatin1Char('"'), QStringLiteral("%22")).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(
      QLatin1Char('\n'), QLatin1Char(' '));
}

QHttpPart textPart(const QString& name, const QByteArray& value) {
  QHttpPart part;
  part.setHeader(QNetworkRequest::ContentDispositionHeader,
                 QStringLiteral("form-data; name=\"%1\"").arg(quotedSafe(name)));
  part.setBody(value);
  return part;
}

}  // namespace

QString safeName(const QString& filename) {
  QString out = filename;
  for (QChar& c : out) {
    const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                      c == u'_' || c == u'-';
    if (!kept) c = u'_';
  }
  return out;
}

QCoro::Task<void> postForm(QUrl url, Json formData, QString fileField, QString filename, QByteArray bytes,
                           QString path, std::chrono::milliseconds idleLimit, ScopeToken scope, TimerSource& timers) {
  scope.check();
  auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  std::unique_ptr<QHttpMultiPart> formOwner(form);
  for (auto it = formData.begin(); it != formData.end(); ++it) {
    form->append(textPart(QString::fromStdString(it.key()), json_read::textForm(it.value()).toUtf8()));
  }
  QHttpPart file;
  file.setHeader(QNetworkRequest::ContentDispositionHeader,
                 QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(quotedSafe(fileField), filename));
  file.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
  if (bytes.isEmpty() && !path.isEmpty()) {
    // Read as the socket drains: a large file is never held whole.
    auto* source = new QFile(path, form);
    if (!source->open(QIODevice::ReadOnly)) throw ChatApiException(L(QStringLiteral("没有可以上传的文件")));
    file.setBodyDevice(source);
  } else {
    file.setBody(bytes);
  }
  form->append(file);

  // Not the shared client: a long upload must neither hold its pool nor be
  // recycled with it.
  std::shared_ptr<QNetworkAccessManager> manager = net_client_io::makeQvClient();
  QNetworkRequest request(url);
  QNetworkReply* reply = manager->post(request, form);
  formOwner.release()->setParent(reply);
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) {
    if (!r->isFinished()) r->abort();
    r->deleteLater();
  });

  enum class Stop { None, Stalled, TooLarge, Cancelled };
  auto stopped = std::make_shared<Stop>(Stop::None);
  QPointer<QNetworkReply> guard(reply);
  auto stop = [guard, stopped](Stop why) {
    if (!guard || *stopped != Stop::None) return;
    *stopped = why;
    guard->abort();
  };
  // The limit is on silence, not on the whole: a large file on a slow
  // line takes as long as it takes while bytes keep moving.
  auto idle = std::make_shared<TimerHandle>();
  auto rearm = [idle, stop, idleLimit, &timers] {
    *idle = timers.singleShot(idleLimit, [stop] { stop(Stop::Stalled); });
  };
  rearm();
  auto sent = std::make_shared<std::pair<qint64, qint64>>(0, -1);
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [sent, rearm](qint64 done, qint64 total) {
    *sent = {done, total};
    rearm();
  });
  // The answer is read only to be dropped, and only so much of it.
  auto answered = std::make_shared<qint64>(0);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [guard, answered, stop, rearm] {
    if (!guard) return;
    *answered += guard->readAll().size();
    if (*answered > net_client::kAnswerCap) stop(Stop::TooLarge);
    rearm();
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, rearm);
  // The network layer says so once the request went out whole, body
  // included; a small form may see no progress report before it.
  auto requestSent = std::make_shared<bool>(false);
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [requestSent, rearm] {
    *requestSent = true;
    rearm();
  });
  ScopeHook cancelled = scope.onCancel([stop] { stop(Stop::Cancelled); });

  // The whole exchange is waited for: a status that comes before the form
  // went up whole (a proxy answering early) proves nothing about what was
  // stored. Resumed from the event loop, never inside the reply's signal.
  if (!reply->isFinished()) {
    auto finished = std::make_shared<async_detail::Outcome<void>>();
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished] { finished->succeed(); });
    co_await async_detail::OutcomeWaiter<void, true>(finished);
  }
  idle->cancel();

  if (*stopped == Stop::Cancelled || !scope.alive()) throw ScopeCancelled();
  if (*stopped == Stop::Stalled) {
    throw net_client::HttpFailure(
        QStringLiteral("Upload stalled: nothing moved for %1 ms").arg(idleLimit.count()), true);
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (*stopped == Stop::TooLarge) {
    throw net_client::HttpFailure(net_client::tooLargeText(net_client::kAnswerCap),
                                  net_client::HttpFailure::Kind::tooLarge, status.toInt());
  }
  if (!status.isValid() || status.toInt() <= 0) throw net_client::HttpFailure(reply->errorString(), false);
  if (status.toInt() < 200 || status.toInt() > 299) throw ChatApiException(L(QStringLiteral("上传失败")));
  // A success counts only for a form that went up whole and an answer
  // that came to its end.
  const bool whole = *requestSent && (sent->second <= 0 || sent->first == sent->second);
  if (reply->error() != QNetworkReply::NoError || !whole) {
    throw net_client::HttpFailure(
        QStringLiteral("Upload cut off after %1 of %2 bytes").arg(sent->first).arg(sent->second), false);
  }
}

QCoro::Task<QString> run(SocialApi api, Steps steps, QByteArray bytes, QString path, QString filename, qint64 size,
                         std::chrono::milliseconds idleLimit) {
  const qint64 length = bytes.isEmpty() ? size : bytes.size();
  if (length < 1 || (bytes.isEmpty() && path.isEmpty())) throw ChatApiException(L(QStringLiteral("没有可以上传的文件")));
  const QString token = api.session().token;
  const ScopeToken scope = api.scope();

  Json prepareBody = std::move(steps.prepareBody);
  prepareBody["size"] = length;
  const Json prepared = co_await api.data(steps.prepareUri, std::move(prepareBody), token);
  const QString url = json_read::textOf(prepared, "url");
  const Json& formData = json_read::field(prepared, "formData");
  if (url.isEmpty() || !formData.is_object()) throw ChatApiException(L(QStringLiteral("上传没有准备好")));
  QString fileField = json_read::textOf(prepared, "file");
  if (fileField.isEmpty()) fileField = QStringLiteral("file");

  co_await postForm(QUrl(api.line().endpoints().media(url)), formData, fileField, filename, std::move(bytes),
                    std::move(path), idleLimit, scope, api.line().timers());

  Json completeBody = std::move(steps.completeBody);
  completeBody["id"] = json_read::utf8(json_read::textOf(prepared, "id"));
  const Json completed = co_await api.data(steps.completeUri, std::move(completeBody), token);
  const QString key = json_read::textOf(formData, "key");
  if (!key.isEmpty()) co_return api.line().endpoints().objectUrl(key);
  const QString done = json_read::textOf(completed, "url");
  if (!done.isEmpty()) co_return done;
  throw ChatApiException(L(QStringLiteral("上传没有返回地址")));
}

}  // namespace upload_form

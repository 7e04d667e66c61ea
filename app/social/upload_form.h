#pragma once

#include <chrono>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/json_read.h"
#include "core/owner_scope.h"

class SocialApi;

// The three steps every upload takes: the service prepares it, the file
// goes to object storage as a multipart form, the service is told it is
// complete.
namespace upload_form {

// Every character but ASCII letters, digits, ".", "_" and "-" becomes "_".
QString safeName(const QString& filename);

struct Steps {
  QUrl prepareUri;
  json_read::Json prepareBody = json_read::Json::object();  // "size" is added last
  QUrl completeUri;
  json_read::Json completeBody = json_read::Json::object();  // "id" is added last
};

// The URL of the uploaded file. `bytes` when not empty, else the file at
// `path` streamed from disk, whose length `size` gives.
QCoro::Task<QString> run(SocialApi api, Steps steps, QByteArray bytes, QString path, QString filename, qint64 size,
                         std::chrono::milliseconds idleLimit);

// Posts the form on a connection of its own and waits for the whole
// exchange: every byte of the form sent and the answer ended (its body is
// dropped). It is given up once nothing moves either way for `idleLimit`,
// on `timers`, which outlive the exchange. A status outside 2xx is a ChatApiException
// ("上传失败"); no status, a form not sent whole (a storage that answered
// before taking it all), a broken answer or a stall is a
// net_client::HttpFailure (a stall counts as timed out).
QCoro::Task<void> postForm(QUrl url, json_read::Json formData, QString fileField, QString filename, QByteArray bytes,
                           QString path, std::chrono::milliseconds idleLimit, ScopeToken scope, TimerSource& timers);

}  // namespace upload_form

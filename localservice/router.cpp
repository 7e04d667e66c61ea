#include "router.h"

namespace localservice {

namespace {
QString routeKey(const QByteArray& method, const QString& path) {
  return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}
}  // namespace

Json Request::json() const {
  return Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
}

Reply Reply::json(const Json& value, int status) {
  Reply r;
  r.status = status;
  r.body = QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  return r;
}

Reply Reply::text(int status, const QByteArray& body) {
  Reply r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = body;
  return r;
}

Reply Reply::ok(const Json& data) {
  Json envelope = {{"errCode", 0}, {"errMsg", ""}, {"errDlt", ""}};
  if (!data.is_null()) envelope["data"] = data;
  return json(envelope);
}

Reply errorReply(const ApiError& error) {
  return Reply::json(
      {{"errCode", error.code}, {"errMsg", error.name.toStdString()}, {"errDlt", error.detail.toStdString()}});
}

namespace errs {
ApiError args(const QString& detail) { return {1001, QStringLiteral("ArgsError"), detail}; }
ApiError noPermission(const QString& detail) { return {1002, QStringLiteral("NoPermissionError"), detail}; }
ApiError recordNotFound(const QString& detail) { return {1004, QStringLiteral("RecordNotFoundError"), detail}; }
ApiError serverInternal(const QString& detail) { return {500, QStringLiteral("ServerInternalError"), detail}; }
}  // namespace errs

void Router::add(const QByteArray& method, const QString& path, Handler handler) {
  routes_.insert(routeKey(method, path), std::move(handler));
}

bool Router::has(const QByteArray& method, const QString& path) const {
  return routes_.contains(routeKey(method, path));
}

std::optional<Reply> Router::dispatch(const Request& request) const {
  const auto it = routes_.constFind(routeKey(request.method, request.path));
  if (it == routes_.constEnd()) return std::nullopt;
  try {
    return (*it)(request);
  } catch (const ApiError& error) {
    return errorReply(error);
  } catch (const std::exception& e) {
    return errorReply(errs::serverInternal(QString::fromUtf8(e.what())));
  }
}

QStringList Router::paths() const { return routes_.keys(); }

}  // namespace localservice

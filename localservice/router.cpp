/*
 * Maps a request to its handler and turns what the handler returns or throws into a reply. Exact
 * routes sit in a hash; patterns with an ID segment sit in a list that is scanned in the order
 * they were added, only after the hash misses. Both lookups end in the same guarded call, so a
 * handler can throw an error instead of building its envelope.
 */
#include "router.h"

#include <QUrl>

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
  // Invalid UTF-8 in a string is written as the replacement character; the default handler would
  // throw here.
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
  const qsizetype at = path.indexOf(QStringLiteral("{id}"));
  if (at < 0) {
    routes_.insert(routeKey(method, path), std::move(handler));
    return;
  }
  const QString upper = QString::fromLatin1(method.toUpper());
  const QString head = path.left(at);
  // Skips the 4 characters of "{id}": "/a/{id}/b" gives head "/a/" and tail "/b".
  const QString tail = path.mid(at + 4);
  for (WithID& route : withID_) {
    // Adding a pattern again replaces its handler in place, as the hash insert does for exact
    // routes.
    if (route.method == upper && route.head == head && route.tail == tail) {
      route.handler = std::move(handler);
      return;
    }
  }
  withID_.append({upper, head, tail, std::move(handler)});
}

bool Router::has(const QByteArray& method, const QString& path) const {
  return routes_.contains(routeKey(method, path));
}

std::optional<Reply> Router::dispatch(const Request& request) const {
  const auto it = routes_.constFind(routeKey(request.method, request.path));
  if (it != routes_.constEnd()) return run(*it, request);
  const QString method = QString::fromLatin1(request.method.toUpper());
  const QString& path = request.rawPath.isEmpty() ? request.path : request.rawPath;
  for (const WithID& route : withID_) {
    if (route.method != method || !path.startsWith(route.head) || !path.endsWith(route.tail)) continue;
    // Head and tail may overlap: "/a/b" passes both tests for "/a/" and "/b", yet 4 < 3 + 2.
    // Without this check the length below would be -1, which takes the rest of the string, and "b"
    // would pass as the ID.
    if (path.size() < route.head.size() + route.tail.size()) continue;
    const QString segment = path.mid(route.head.size(), path.size() - route.head.size() - route.tail.size());
    // Tested before decoding, so with a raw path "x%2Fy" is one segment and reaches the handler as
    // "x/y".
    if (segment.isEmpty() || segment.contains(u'/')) continue;
    Request withID = request;
    withID.pathID = QUrl::fromPercentEncoding(segment.toUtf8());
    return run(route.handler, withID);
  }
  return std::nullopt;
}

std::optional<Reply> Router::run(const Handler& handler, const Request& request) const {
  try {
    return handler(request);
  } catch (const ApiError& error) {
    return errorReply(error);
  } catch (const std::exception& e) {
    // The 500 goes into the envelope's "errCode"; the HTTP status stays 200.
    return errorReply(errs::serverInternal(QString::fromUtf8(e.what())));
  }
}

QStringList Router::paths() const {
  QStringList out = routes_.keys();
  for (const WithID& route : withID_) out << route.method + u' ' + route.head + QStringLiteral("{id}") + route.tail;
  return out;
}

}  // namespace localservice

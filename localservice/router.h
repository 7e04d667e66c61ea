#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

namespace localservice {

using Json = nlohmann::ordered_json;

// One HTTP request as the handlers see it.
struct Request {
  QByteArray method;  // upper case
  QString path;
  // The path as it came, still percent-encoded ("" when made in a test):
  // where an ID segment ends is read from it, since `path` shows "%2F" as
  // "/".
  QString rawPath;
  QUrlQuery query;
  QHash<QByteArray, QByteArray> headers;  // names lower-cased
  QByteArray body;
  // The decoded "{id}" segment of a route that has one.
  QString pathID;

  QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
  // The body as JSON; a discarded value when it does not decode.
  Json json() const;
};

struct Reply {
  int status = 200;
  QByteArray contentType = "application/json; charset=utf-8";
  QByteArray body;
  // Sent besides the type and the length (a byte range's "Content-Range").
  QList<std::pair<QByteArray, QByteArray>> headers;

  static Reply json(const Json& value, int status = 200);
  static Reply text(int status, const QByteArray& body);
  // The service's envelope. A null `data` is left out, as the real server
  // does for replies without fields.
  static Reply ok(const Json& data = Json());
};

// A refusal in the service's words: the error code, its name (sent as
// "errMsg") and a detail text (sent as "errDlt"). Handlers throw it.
struct ApiError {
  int code;
  QString name;
  QString detail;
};

// The real server's errors, by name.
namespace errs {
ApiError args(const QString& detail);
ApiError noPermission(const QString& detail = QString());
ApiError recordNotFound(const QString& detail = QString());
ApiError serverInternal(const QString& detail = QString());
}  // namespace errs

using Handler = std::function<Reply(const Request&)>;

// Routes are exact (method, path) pairs, so each area of the service adds
// its own in its own file without knowing the others. A path may hold one
// "{id}" segment, which matches any one non-empty segment and reaches the
// handler decoded as `Request::pathID`; exact paths win.
class Router {
 public:
  void add(const QByteArray& method, const QString& path, Handler handler);
  bool has(const QByteArray& method, const QString& path) const;
  // None for an unknown route. ApiError thrown by a handler becomes the
  // error envelope (HTTP 200, as the real server answers).
  std::optional<Reply> dispatch(const Request& request) const;
  QStringList paths() const;

 private:
  std::optional<Reply> run(const Handler& handler, const Request& request) const;

  QHash<QString, Handler> routes_;
  // Routes with an ID segment: (method and path split at "{id}", handler).
  struct WithID {
    QString method;
    QString head;
    QString tail;
    Handler handler;
  };
  QList<WithID> withID_;
};

// Envelope of an error, HTTP 200.
Reply errorReply(const ApiError& error);

}  // namespace localservice

/*
 * Builds the JSON bodies of the call requests and sends them through one helper, `post`, which
 * raises when `requireOk` rejects the reply. `token` lets that failure reach its caller, because a
 * call cannot connect without a ticket. `ring` and `registerVoip` go through `postQuietly`
 * instead, which swallows it. `roomServer` settles which address the ticket carries.
 */
#include "calls/call_api.h"

#include <QUrl>

#include "core/endpoints.h"
#include "core/json_read.h"
#include "kit/l10n.h"

using json_read::Json;
using l10n::L;

namespace call_api {

namespace {

// The parameters are taken by value because they must live in the coroutine's frame while the
// request is under way; a reference could outlive what it names.
QCoro::Task<Json> post(NetLine line, QString path, Json body, Session session, ScopeToken scope = {}) {
  const Json reply = co_await ChatApi::post(line, line.endpoints().call(path), std::move(body), session.token,
                                            session.qvSession, std::move(scope));
  ChatApi::requireOk(reply);
  co_return reply;
}

// Fire-and-forget endpoints: the call goes on whatever they answer, and
// an owner that went hears nothing of them.
QCoro::Task<void> postQuietly(NetLine line, QString path, Json body, Session session, ScopeToken scope = {}) {
  try {
    co_await post(line, std::move(path), std::move(body), std::move(session), std::move(scope));
  } catch (...) {
  }
}

}  // namespace

QString roomServer(const Endpoints& endpoints, const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  // A bare name such as "rooms.test" parses as a relative path with an empty host, so it counts as
  // unusable and the built-in server is taken.
  const bool usable = !url.trimmed().isEmpty() && parsed.isValid() && !parsed.host().isEmpty() &&
                      !Endpoints::isLoopbackHost(parsed.host());
  return endpoints.callServer(usable ? url.trimmed() : endpoints.livekit());
}

QCoro::Task<CallTicket> token(NetLine line, QString peerID, QString room, Session session) {
  Json body = Json::object();
  body["room"] = room.toStdString();
  body["peerID"] = peerID.toStdString();
  body["userID"] = session.userID.toStdString();
  const Json reply = co_await post(line, QStringLiteral("/call/token"), std::move(body), session);
  const Json& data = json_read::field(reply, "data");
  if (data.is_object()) {
    const QString ticket = json_read::textOf(data, "token");
    // An empty ticket falls through to the exception below. A missing address does not:
    // `roomServer` turns it into the built-in server.
    if (!ticket.isEmpty()) co_return CallTicket{roomServer(line.endpoints(), json_read::textOf(data, "url")), ticket};
  }
  throw ChatApiException(L(QStringLiteral("通话服务没有返回凭证")), 0, QString());
}

QCoro::Task<void> ring(NetLine line, Ring ring, Session session) {
  Json body = Json::object();
  body["userID"] = session.userID.toStdString();
  body["peerID"] = ring.peerID.toStdString();
  body["callID"] = ring.callID.toStdString();
  body["name"] = ring.name.toStdString();
  if (!ring.face.isEmpty()) body["face"] = ring.face.toStdString();
  body["kind"] = ring.kind.toStdString();
  body["room"] = ring.room.toStdString();
  body["video"] = ring.video;
  body["action"] = ring.action.toStdString();
  co_await postQuietly(line, QStringLiteral("/call/ring"), std::move(body), session);
}

QCoro::Task<void> registerVoip(NetLine line, Session session, QString token, ScopeToken scope) {
  if (token.isEmpty()) co_return;
  Json body = Json::object();
  body["userID"] = session.userID.toStdString();
  body["token"] = token.toStdString();
  co_await postQuietly(line, QStringLiteral("/call/voip"), std::move(body), session, std::move(scope));
}

}  // namespace call_api

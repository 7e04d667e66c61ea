/*
 * Posts a report on one group message, with a copy of the message's fields and the given reason,
 * and leaves the verdict on the reply to ChatApi::requireOk.
 */
#include "social/report_api.h"

#include <utility>

#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/local_store.h"
#include "core/net_client.h"
#include "kit/l10n.h"

using l10n::L;

// Given as they stand, without the L() that the error text below goes through.
QStringList ReportApi::reasons() {
  return {QStringLiteral("垃圾广告"), QStringLiteral("色情低俗"), QStringLiteral("诈骗"), QStringLiteral("辱骂骚扰"),
          QStringLiteral("其他")};
}

// The arguments are taken by value because the coroutine goes on after its caller's expression has
// ended, when references could dangle.
QCoro::Task<void> ReportApi::groupMessage(NetLine line, Session session, QString groupID, TextMessage message,
                                          QString reason, ScopeToken scope) {
  json_read::Json body = json_read::Json::object();
  body["groupID"] = json_read::utf8(groupID);
  body["messageID"] = json_read::utf8(message.id);
  body["seq"] = message.seq;
  body["sendID"] = json_read::utf8(message.sendID);
  body["sendTime"] = message.sendTime;
  body["text"] = json_read::utf8(message.text);
  body["mediaKind"] = json_read::utf8(message.mediaKind);
  body["mediaURL"] = json_read::utf8(message.mediaURL);
  body["reason"] = json_read::utf8(reason);

  net_client::HttpRequest request;
  request.method = "POST";
  request.url = line.endpoints().call(QStringLiteral("/report"));
  request.headers.emplaceBack("Content-Type", "application/json");
  request.headers.emplaceBack("operationID", operationID().toUtf8());
  request.headers.emplaceBack("X-Qv-Device", LocalStore::deviceID().toUtf8());
  const QString marker = session.qvSession;
  // An empty marker or token leaves its header out altogether rather than sending it blank.
  if (!marker.isEmpty()) request.headers.emplaceBack("X-Qv-Session", marker.toUtf8());
  if (!session.token.isEmpty()) request.headers.emplaceBack("token", session.token.toUtf8());
  request.body = QByteArray::fromStdString(json_read::dump(body));
  request.scope = std::move(scope);

  const net_client::HttpResponse response =
      co_await line.http().send(std::move(request), ChatApi::kRequestTimeout);
  const json_read::Json reply = json_read::parse(response.body.toStdString());
  // The HTTP status is used only in this message; a reply that is a JSON object goes on to
  // requireOk whatever its status.
  if (!reply.is_object()) {
    throw ChatApiException(L(QStringLiteral("服务器返回了无法解析的内容（HTTP %s）"), response.status));
  }
  ChatApi::requireOk(reply);
}

/*
 * Sends invite and group-link requests to the service and turns the JSON replies into typed
 * results. Each public method is a plain function that hands copies of the line, session and scope
 * to a file-local coroutine, which builds the body, goes through one common post step and parses
 * the reply. The object holds nothing that changes between calls, so calls may overlap. Failures
 * travel to the caller as exceptions through the awaited task.
 */
#include "social/invite_api.h"

#include "core/chat_api.h"
#include "kit/l10n.h"

using json_read::Json;

namespace {

// Each call runs on copies: the object that started it may go meanwhile.
QCoro::Task<Json> post(NetLine line, Session session, ScopeToken scope, QString path, Json body) {
  // `scope` is copied here while the other arguments are moved, because it is needed again after
  // the wait.
  auto reply = co_await channel_api::qvService(line, std::move(session), std::move(path), std::move(body),
                                               std::chrono::seconds(20), scope);
  // The scope may have changed while the request was out, so the reply is handed on only if this
  // check returns normally.
  scope.check();
  co_return reply;
}

// Starts a body with a single text field; callers that need more, such as groupMode, add to the
// returned object.
Json one(const char* key, const QString& value) {
  Json body = Json::object();
  body[key] = json_read::utf8(value);
  return body;
}

QCoro::Task<QString> ticketIn(NetLine line, Session session, ScopeToken scope, QString id, QString kind, QString to) {
  Json body = Json::object();
  body["kind"] = json_read::utf8(kind);
  body["id"] = json_read::utf8(id);
  body["to"] = json_read::utf8(to);
  const Json reply =
      co_await post(line, std::move(session), std::move(scope), QStringLiteral("/invite/ticket"), std::move(body));
  const QString ticket = json_read::textOf(reply, "ticket");
  // A reply without a usable ticket counts as a failed request, so a caller that gets a result
  // always has non-empty text.
  if (ticket.isEmpty()) throw ChatApiException(l10n::L(QStringLiteral("请求失败")));
  co_return ticket;
}

QCoro::Task<InviteTarget> targetIn(NetLine line, Session session, ScopeToken scope, QString path, QString ticket) {
  // Looking up and accepting a ticket differ only in the path: both send the ticket alone and read
  // the same reply shape.
  const Json reply = co_await post(line, std::move(session), std::move(scope), std::move(path), one("ticket", ticket));
  co_return invite_api::targetFrom(reply);
}

QCoro::Task<GroupLinkMode> modeIn(NetLine line, Session session, ScopeToken scope, QString path, Json body) {
  const Json reply = co_await post(line, std::move(session), std::move(scope), std::move(path), std::move(body));
  co_return invite_api::modeFrom(reply);
}

QCoro::Task<bool> historyIn(NetLine line, Session session, ScopeToken scope, QString groupID, bool history) {
  Json body = one("groupID", groupID);
  body["history"] = history;
  const Json reply =
      co_await post(line, std::move(session), std::move(scope), QStringLiteral("/group/history"), std::move(body));
  // Returns the state the reply reports, not the one requested. The reply goes through modeFrom,
  // so its default for an absent field applies here too.
  co_return invite_api::modeFrom(reply).history;
}

QCoro::Task<GroupInvite> publicInfoIn(NetLine line, Session session, ScopeToken scope, QString code) {
  const Json reply =
      co_await post(line, std::move(session), std::move(scope), QStringLiteral("/group/public/info"),
                    one("code", code));
  co_return GroupInvite::fromJson(reply);
}

QCoro::Task<QString> publicJoinIn(NetLine line, Session session, ScopeToken scope, QString code) {
  const Json reply =
      co_await post(line, std::move(session), std::move(scope), QStringLiteral("/group/public/join"),
                    one("code", code));
  // The id is passed on as read, without the empty test that ticketIn makes, so an empty result
  // reaches the caller as a value and not as an exception.
  co_return json_read::textOf(reply, "groupID");
}

}  // namespace

InviteApi::InviteApi(NetLine line, Session session, ScopeToken scope)
    : _line(line), _session(std::move(session)), _scope(std::move(scope)) {}

QCoro::Task<QString> InviteApi::ticket(QString id, QString kind, QString to) {
  // The members are copied into the coroutine's parameters during this call, so the returned task
  // does not refer back to this object.
  return ticketIn(_line, _session, _scope, std::move(id), std::move(kind), std::move(to));
}

QCoro::Task<InviteTarget> InviteApi::ticketInfo(QString ticket) {
  return targetIn(_line, _session, _scope, QStringLiteral("/invite/ticket/info"), std::move(ticket));
}

QCoro::Task<InviteTarget> InviteApi::ticketAccept(QString ticket) {
  return targetIn(_line, _session, _scope, QStringLiteral("/invite/ticket/accept"), std::move(ticket));
}

QCoro::Task<GroupLinkMode> InviteApi::groupLink(QString groupID) {
  return modeIn(_line, _session, _scope, QStringLiteral("/group/link"), one("groupID", groupID));
}

QCoro::Task<GroupLinkMode> InviteApi::groupReset(QString groupID) {
  return modeIn(_line, _session, _scope, QStringLiteral("/group/link/reset"), one("groupID", groupID));
}

QCoro::Task<GroupLinkMode> InviteApi::groupMode(QString groupID, bool isPublic) {
  Json body = one("groupID", groupID);
  // Set as a JSON boolean, next to the text field that one() wrote.
  body["public"] = isPublic;
  return modeIn(_line, _session, _scope, QStringLiteral("/group/mode"), std::move(body));
}

QCoro::Task<bool> InviteApi::groupHistory(QString groupID, bool history) {
  return historyIn(_line, _session, _scope, std::move(groupID), history);
}

QCoro::Task<GroupInvite> InviteApi::groupPublicInfo(QString code) {
  return publicInfoIn(_line, _session, _scope, std::move(code));
}

QCoro::Task<QString> InviteApi::groupPublicJoin(QString code) {
  return publicJoinIn(_line, _session, _scope, std::move(code));
}

namespace invite_api {

GroupLinkMode modeFrom(const Json& map) {
  GroupLinkMode out;
  out.code = json_read::textOf(map, "code");
  const Json& history = json_read::field(map, "history");
  // History counts as on unless the reply holds an explicit boolean false. A missing field, null,
  // 0 or the text "false" all give true.
  out.history = !(history.is_boolean() && !history.get<bool>());
  out.isPublic = json_read::trueOnly(json_read::field(map, "public"));
  return out;
}

InviteTarget targetFrom(const Json& map) {
  InviteTarget out;
  const Json& channel = json_read::field(map, "channel");
  // The two parts are read independently: one that is absent or not an object keeps its default,
  // and a reply with neither gives a default target without an error.
  if (channel.is_object()) out.channel = ChannelInfo::fromJson(channel);
  const Json& group = json_read::field(map, "group");
  if (group.is_object()) out.group = GroupInvite::fromJson(group);
  return out;
}

}  // namespace invite_api

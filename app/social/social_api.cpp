#include "social/social_api.h"

#include <algorithm>

#include "core/endpoints.h"
#include "core/friendly_error.h"
#include "core/message_payload.h"
#include "core/net_client.h"
#include "core/shadow_inbox.h"
#include "kit/l10n.h"

using json_read::Json;
using l10n::L;

namespace {

QString textOf(const Json& object, const char* key) { return json_read::textForm(json_read::field(object, key)); }

bool isSuccess(const Json& code) {
  if (code.is_number()) return code.is_number_float() ? code.get<double>() == 0.0 : code.get<std::int64_t>() == 0;
  return code.is_string() && code.get_ref<const std::string&>() == "0";
}

QList<TextMessage> sortedBySendTime(QList<TextMessage> messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const TextMessage& a, const TextMessage& b) { return a.sendTime < b.sendTime; });
  return messages;
}

}  // namespace

namespace {

// One IM API call for the holder of `token`: the reply's "data" object.
QCoro::Task<Json> call(QString token, ScopeToken scope, QString path, Json body,
                       qint64 cap = net_client::kAnswerCap) {
  const QUrl uri = Endpoints::im(path);
  net_client::HttpRequest req;
  req.method = "POST";
  req.url = uri;
  req.headers.emplaceBack("Content-Type", "application/json");
  req.headers.emplaceBack("operationID", operationID().toUtf8());
  req.headers.emplaceBack("token", token.toUtf8());
  req.body = QByteArray::fromStdString(json_read::dump(body));
  req.scope = scope;
  req.maxBody = cap;

  net_client::HttpResponse response;
  try {
    response = co_await net_client::qvHttp().send(std::move(req), ChatApi::timeouts().request);
  } catch (const net_client::HttpFailure& failure) {
    if (failure.tooLarge()) throw ChatApiException(L(QStringLiteral("服务器返回了无法解析的内容")));
    throw ChatApiException(L(QStringLiteral("连不上 %s（%s）"), uri.toString(), failure.text()), 0, QString(),
                           failure.timedOut() ? friendly_error::ErrorKind::timeout : friendly_error::ErrorKind::other);
  }
  const Json reply = json_read::parse(std::string_view(response.body.constData(),
                                                       static_cast<std::size_t>(response.body.size())));
  if (!reply.is_object()) throw ChatApiException(L(QStringLiteral("服务器返回了无法解析的内容")));
  const Json& code = json_read::field(reply, "errCode");
  if (code.is_null() || !isSuccess(code)) {
    const QString serverText = textOf(reply, "errMsg");
    throw ChatApiException::worded(serverText, static_cast<int>(json_read::intOrParsed(code)), serverText);
  }
  const Json& data = json_read::field(reply, "data");
  co_return data.is_object() ? data : Json::object();
}

}  // namespace

QCoro::Task<Json> SocialApi::data(QString path, Json body) {
  return call(_session.token, _scope, std::move(path), std::move(body));
}

QCoro::Task<std::optional<Person>> SocialApi::findUser(QString userID) {
  const QString id = userID.trimmed();
  if (id.isEmpty()) co_return std::nullopt;
  Json body = Json::object();
  body["userIDs"] = Json::array({json_read::utf8(id)});
  const Json reply = co_await call(_session.token, _scope, QStringLiteral("/user/get_users_info"), std::move(body));
  const Json& users = json_read::field(reply, "usersInfo");
  if (!users.is_array()) co_return std::nullopt;
  for (const Json& user : users) {
    if (textOf(user, "userID") != id) continue;
    Person person;
    person.userID = id;
    person.nickname = textOf(user, "nickname");
    person.faceURL = textOf(user, "faceURL");
    person.ex = textOf(user, "ex");
    co_return person;
  }
  co_return std::nullopt;
}

QCoro::Task<QHash<QString, ReadCursor>> SocialApi::readCursors() {
  Json body = Json::object();
  body["userID"] = json_read::utf8(_session.userID);
  const Json reply = co_await call(_session.token, _scope, QStringLiteral("/msg/get_conversations_has_read_and_max_seq"),
                                   std::move(body));
  QHash<QString, ReadCursor> out;
  const Json& seqs = json_read::field(reply, "seqs");
  if (!seqs.is_object()) co_return out;
  for (auto it = seqs.begin(); it != seqs.end(); ++it) {
    ReadCursor cursor;
    cursor.hasReadSeq = json_read::intOnly(json_read::field(it.value(), "hasReadSeq"));
    cursor.maxSeq = json_read::intOnly(json_read::field(it.value(), "maxSeq"));
    out.insert(QString::fromStdString(it.key()), cursor);
  }
  co_return out;
}

QCoro::Task<ChatHistory> SocialApi::recentMessages() {
  const QString token = _session.token;
  const QString me = _session.userID;
  const ScopeToken scope = _scope;
  Json body = Json::object();
  body["userID"] = json_read::utf8(me);
  const Json newest = co_await call(token, scope, QStringLiteral("/msg/newest_seq"), std::move(body));
  ChatHistory history;
  Json ranges = Json::array();
  const Json& maxSeqs = json_read::field(newest, "maxSeqs");
  if (maxSeqs.is_object()) {
    for (auto it = maxSeqs.begin(); it != maxSeqs.end(); ++it) {
      const std::int64_t seq = json_read::intOnly(it.value());
      if (seq < 1) continue;
      history.conversationIDs << QString::fromStdString(it.key());
      const std::int64_t begin = std::max<std::int64_t>(1, seq - (social_api::kRecentWindow - 1));
      Json range = Json::object();
      range["conversationID"] = it.key();
      range["begin"] = begin;
      range["end"] = seq;
      range["num"] = social_api::kRecentWindow;
      ranges.push_back(std::move(range));
    }
  }
  if (ranges.empty()) co_return history;

  Json pull = Json::object();
  pull["userID"] = json_read::utf8(me);
  pull["seqRanges"] = std::move(ranges);
  pull["order"] = 0;
  const Json pulled =
      co_await call(token, scope, QStringLiteral("/msg/pull_msg_by_seq"), std::move(pull), social_api::kHistoryCap);
  const Json& msgs = json_read::field(pulled, "msgs");
  if (!msgs.is_object()) co_return history;
  QList<TextMessage> messages;
  for (auto it = msgs.begin(); it != msgs.end(); ++it) {
    const Json* list = &json_read::field(it.value(), "Msgs");
    if (!list->is_array()) list = &json_read::field(it.value(), "msgs");
    if (!list->is_array()) continue;
    for (const Json& record : *list) {
      message_payload::ReceivedFields fields;
      fields.clientMsgID = textOf(record, "clientMsgID");
      fields.contentType = json_read::intOrTruncated(json_read::field(record, "contentType"));
      fields.groupID = textOf(record, "groupID");
      fields.payload = social_api::pulledContent(textOf(record, "content"));
      fields.recvID = textOf(record, "recvID");
      fields.sendID = textOf(record, "sendID");
      fields.sendTime = json_read::serverTimeMs(json_read::intOrTruncated(json_read::field(record, "sendTime")));
      fields.senderNickname = textOf(record, "senderNickname");
      fields.isRead = json_read::trueOnly(json_read::field(record, "isRead"));
      fields.seq = json_read::intOrTruncated(json_read::field(record, "seq"));
      const std::int64_t status = json_read::intOrTruncated(json_read::field(record, "status"));
      if (fields.contentType == message_payload::kRevoke || status == 4) {
        if (!fields.clientMsgID.isEmpty()) history.revoked << fields.clientMsgID;
        continue;
      }
      if (std::optional<TextMessage> message = message_payload::messageFromPayload(fields)) messages << *message;
    }
  }
  history.messages = sortedBySendTime(std::move(messages));
  co_return history;
}

QCoro::Task<QList<FriendRequest>> SocialApi::incomingRequests() {
  const QString me = _session.userID;
  Json body = Json::object();
  body["userID"] = json_read::utf8(me);
  body["pagination"] = Json{{"pageNumber", 1}, {"showNumber", 100}};
  const Json reply = co_await call(_session.token, _scope, QStringLiteral("/friend/get_friend_apply_list"), std::move(body));
  const Json* list = &json_read::field(reply, "FriendRequests");
  if (!list->is_array()) list = &json_read::field(reply, "friendRequests");
  QList<FriendRequest> out;
  if (!list->is_array()) co_return out;
  for (const Json& item : *list) {
    FriendRequest request;
    request.fromUserID = textOf(item, "fromUserID");
    request.fromNickname = textOf(item, "fromNickname");
    request.fromFaceURL = textOf(item, "fromFaceURL");
    if (request.fromFaceURL.isEmpty()) request.fromFaceURL = textOf(item, "faceURL");
    request.toUserID = textOf(item, "toUserID");
    request.reqMsg = textOf(item, "reqMsg");
    request.ex = textOf(item, "ex");
    request.createTime = json_read::intOrTruncated(json_read::field(item, "createTime"));
    request.handleResult = json_read::intOrTruncated(json_read::field(item, "handleResult"));
    if (request.handleResult != 0 || request.toUserID != me) continue;
    out << request;
  }
  co_return out;
}

namespace social_api {

bool isGroupJoin(const TextMessage& message) { return message.serviceKind == QLatin1String("group_join"); }

void serveShadowInbox() {
  ShadowInbox::Social social;
  social.findUser = [](Session session, QString userID) -> QCoro::Task<std::optional<Person>> {
    SocialApi api(std::move(session));
    auto found = co_await api.findUser(std::move(userID));
    co_return found;
  };
  social.readCursors = [](Session session) -> QCoro::Task<QHash<QString, ReadCursor>> {
    SocialApi api(std::move(session));
    auto cursors = co_await api.readCursors();
    co_return cursors;
  };
  social.recentMessages = [](Session session) -> QCoro::Task<ChatHistory> {
    SocialApi api(std::move(session));
    auto history = co_await api.recentMessages();
    co_return history;
  };
  social.incomingRequests = [](Session session) -> QCoro::Task<QList<FriendRequest>> {
    SocialApi api(std::move(session));
    auto requests = co_await api.incomingRequests();
    co_return requests;
  };
  ShadowInbox::setSocial(std::move(social));
}

QString pulledContent(const QString& content) {
  // Payloads of this client are JSON objects, which Base64 never starts with.
  if (content.startsWith(QLatin1Char('{'))) return content;
  const auto decoded = QByteArray::fromBase64Encoding(content.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || content.isEmpty()) return content;
  const QString text = QString::fromUtf8(*decoded);
  if (text.toUtf8() != *decoded) return content;
  return text;
}

}  // namespace social_api

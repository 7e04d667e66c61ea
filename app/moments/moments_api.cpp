/*
 * Speaks to the moments server over HTTP and turns its answers into records. Each call builds a
 * path with a query or a JSON body; get() or send() adds the headers and the owner's scope, and
 * exchange() sends the request and unwraps the envelope down to its `data`. Connection failures,
 * unreadable answers and refusals by the server come out of exchange() as ChatApiException with a
 * text for display. Parameters are taken by value because the coroutines hold them across waits.
 */
#include "moments/moments_api.h"

#include <QUrl>

#include "core/endpoints.h"
#include "core/friendly_error.h"
#include "core/net_client.h"
#include "kit/l10n.h"

using json_read::Json;
using l10n::L;

namespace {

QString generic() { return L(QStringLiteral("朋友圈暂时打不开，请稍后再试")); }

// Accepts 0, 0.0 and the string "0"; a missing code or one of another type is a failure. Floats
// are compared as floats, because converting 0.5 to an integer would give 0 and pass for success.
bool isSuccess(const Json& envelope) {
  const Json& code = json_read::field(envelope, "errCode");
  if (code.is_number()) return code.is_number_float() ? code.get<double>() == 0.0 : code.get<std::int64_t>() == 0;
  return code.is_string() && code.get_ref<const std::string&>() == "0";
}

// Runs the request and applies the envelope; only the request's own values
// are used, so whoever started it may be gone when it ends.
QCoro::Task<Json> exchange(NetLine line, net_client::HttpRequest request, std::chrono::milliseconds timeout) {
  net_client::HttpResponse response;
  // Just HttpFailure is reworded here; other exceptions pass through as they came.
  try {
    response = co_await line.http().send(std::move(request), timeout);
  } catch (const net_client::HttpFailure& failure) {
    const friendly_error::Worded worded = friendly_error::wordError(failure.text());
    // A timeout reported by the connection outranks the kind read from the failure's text.
    const auto kind = failure.timedOut() ? friendly_error::ErrorKind::timeout : worded.kind;
    throw ChatApiException(worded.text.isEmpty() ? L(QStringLiteral("网络异常，请检查")) : worded.text, 0, QString(),
                           kind);
  }
  // The parser refuses text that is not UTF-8 as it refuses text that is
  // not JSON.
  const Json decoded = json_read::parse(
      std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())));
  // Without this check a broken body would go on as if it were an answer.
  if (decoded.is_discarded()) throw ChatApiException(generic());
  const Json envelope = moments_read::map(decoded);
  if (!isSuccess(envelope)) {
    const friendly_error::Worded worded = friendly_error::wordError(moments_read::text(json_read::field(envelope, "errMsg")));
    // The server's message is shown when it can be put into words; otherwise the general text
    // takes its place.
    if (worded.text.isEmpty()) throw ChatApiException(generic());
    throw ChatApiException(worded.text, 0, QString(), worded.kind);
  }
  co_return moments_read::map(json_read::field(envelope, "data"));
}

// Shared by tags(), saveTag() and deleteTag(), which read the same `tags` list from their answers.
QList<MomentTag> tagsOf(const Json& data) {
  QList<MomentTag> out;
  for (const Json& tag : moments_read::maps(json_read::field(data, "tags"))) out.append(MomentTag::from(tag));
  return out;
}

Json utf8(const QString& s) { return json_read::utf8(s); }

}  // namespace

namespace moments_api {

// Makes an id fit for exactly one path segment: "a/b" becomes "a%2Fb" and cannot reach into
// another path. Percent-encoding leaves "." and ".." as they are, and URL handling may resolve
// them as path steps, so they are refused like an empty id. The throw comes before a request is
// built.
QString idSegment(const QString& id) {
  if (id.isEmpty() || id == u"." || id == u"..") throw ChatApiException(generic());
  return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

}  // namespace moments_api

using moments_api::idSegment;

MomentsApi::MomentsApi(Session session, NetLine line, ScopeToken scope)
    : session_(std::move(session)), line_(line), scope_(std::move(scope)) {}

QCoro::Task<Json> MomentsApi::get(QString path, QList<std::pair<QString, QString>> query) {
  net_client::HttpRequest request;
  request.method = "GET";
  request.url = line_.endpoints().moments(path);
  QStringList pairs;
  for (const auto& [key, value] : query) {
    // Empty values are left out, so feed() with an empty cursor asks for "/feed" with no query at
    // all.
    if (value.isEmpty()) continue;
    // Key and value are encoded before joining, so "&" or "=" inside a value cannot start another
    // pair.
    pairs << QString::fromLatin1(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value));
  }
  if (!pairs.isEmpty()) request.url.setQuery(pairs.join(u'&'));
  request.headers.emplaceBack("Content-Type", "application/json");
  // Taken from the line's clock in microseconds, so requests made at different times carry
  // different ids.
  request.headers.emplaceBack("operationID", QByteArray::number(line_.timers().nowUs()));
  request.headers.emplaceBack("token", session_.token.toUtf8());
  request.scope = scope_;
  // After this wait the object's own fields are not read again; keep it so, since its owner may be
  // gone by then.
  Json data = co_await exchange(line_, std::move(request), kGetTimeout);
  co_return data;
}

// The POST counterpart of get(). The body is written out before the wait, and the time limit is
// the caller's to choose, as create() does.
QCoro::Task<Json> MomentsApi::send(QString path, Json body, std::chrono::milliseconds timeout) {
  net_client::HttpRequest request;
  request.method = "POST";
  request.url = line_.endpoints().moments(path);
  request.headers.emplaceBack("Content-Type", "application/json");
  request.headers.emplaceBack("operationID", QByteArray::number(line_.timers().nowUs()));
  request.headers.emplaceBack("token", session_.token.toUtf8());
  request.body = QByteArray::fromStdString(json_read::dump(body));
  request.scope = scope_;
  Json data = co_await exchange(line_, std::move(request), timeout);
  co_return data;
}

QCoro::Task<MomentPage> MomentsApi::feed(QString cursor) {
  const QString path = QStringLiteral("/feed");
  QList<std::pair<QString, QString>> query{{QStringLiteral("cursor"), cursor}};
  const Json data = co_await get(path, std::move(query));
  co_return MomentPage::from(data);
}

QCoro::Task<MomentPage> MomentsApi::user(QString userID, QString cursor) {
  // An id that idSegment() refuses ends the call here, with nothing sent.
  const QString path = QStringLiteral("/user/") + idSegment(userID);
  QList<std::pair<QString, QString>> query{{QStringLiteral("cursor"), cursor}};
  const Json data = co_await get(path, std::move(query));
  co_return MomentPage::from(data);
}

QCoro::Task<Moment> MomentsApi::post(QString postID) {
  const QString path = QStringLiteral("/post/") + idSegment(postID);
  const Json data = co_await get(path);
  co_return Moment::from(data);
}

QCoro::Task<Moment> MomentsApi::create(Json body) {
  // Creating a post runs under a time limit of its own instead of the one send() uses by default.
  const Json data = co_await send(QStringLiteral("/post"), std::move(body), kCreateTimeout);
  co_return Moment::from(data);
}

QCoro::Task<Moment> MomentsApi::comment(QString postID, QString text, QString replyTo) {
  const QString path = QStringLiteral("/post/") + idSegment(postID) + QStringLiteral("/comment");
  Json body = Json::object();
  body["text"] = utf8(text);
  // Sent even when empty, so the field is present in each comment request.
  body["replyTo"] = utf8(replyTo);
  const Json data = co_await send(path, std::move(body));
  // The answer is read as the whole post, not as the new comment alone.
  co_return Moment::from(data);
}

QCoro::Task<Moment> MomentsApi::like(QString postID, bool on) {
  // The wanted state is in the path, so sending the same call twice asks for the same state rather
  // than toggling it.
  const QString path = QStringLiteral("/post/") + idSegment(postID) + (on ? QStringLiteral("/like") : QStringLiteral("/unlike"));
  Json body = Json::object();
  const Json data = co_await send(path, std::move(body));
  co_return Moment::from(data);
}

QCoro::Task<void> MomentsApi::deletePost(QString postID) {
  const QString path = QStringLiteral("/post/") + idSegment(postID) + QStringLiteral("/delete");
  // An explicit object goes out as "{}"; a default Json would go out as "null".
  Json body = Json::object();
  // The answer's data is dropped, but a refusal by the server still throws from this wait.
  co_await send(path, std::move(body));
}

QCoro::Task<std::optional<Moment>> MomentsApi::deleteComment(QString commentID) {
  const QString path = QStringLiteral("/comment/") + idSegment(commentID) + QStringLiteral("/delete");
  Json body = Json::object();
  const Json data = co_await send(path, std::move(body));
  // An answer without an `id` holds no post, so the caller gets none instead of a Moment built
  // from nothing.
  if (json_read::field(data, "id").is_null()) co_return std::nullopt;
  co_return Moment::from(data);
}

QCoro::Task<void> MomentsApi::report(QString commentID, QString postID, QString reason) {
  // The ids travel in the body here, so they need no idSegment(), and an empty one is sent as it
  // is.
  Json body = Json::object();
  body["postID"] = utf8(postID);
  body["commentID"] = utf8(commentID);
  body["reason"] = utf8(reason);
  co_await send(QStringLiteral("/report"), std::move(body));
}

QCoro::Task<MomentBadge> MomentsApi::badge() {
  const Json data = co_await get(QStringLiteral("/badge"));
  co_return MomentBadge::from(data);
}

QCoro::Task<void> MomentsApi::seen() {
  const QString path = QStringLiteral("/seen");
  Json body = Json::object();
  co_await send(path, std::move(body));
}

QCoro::Task<std::pair<QString, QList<MomentNotice>>> MomentsApi::inbox(QString cursor) {
  const QString path = QStringLiteral("/inbox");
  QList<std::pair<QString, QString>> query{{QStringLiteral("cursor"), cursor}};
  const Json data = co_await get(path, std::move(query));
  QList<MomentNotice> items;
  for (const Json& item : moments_read::maps(json_read::field(data, "items"))) items.append(MomentNotice::parse(item));
  // The cursor returned is the server's, for the caller to pass to the next inbox() call.
  co_return std::make_pair(moments_read::text(json_read::field(data, "cursor")), std::move(items));
}

QCoro::Task<void> MomentsApi::readInbox() {
  const QString path = QStringLiteral("/inbox/read");
  Json body = Json::object();
  co_await send(path, std::move(body));
}

QCoro::Task<MomentPrefs> MomentsApi::prefs() {
  const Json data = co_await get(QStringLiteral("/prefs"));
  co_return MomentPrefs::from(data);
}

QCoro::Task<MomentPrefs> MomentsApi::setPrefs(Json changes) {
  const Json data = co_await send(QStringLiteral("/prefs"), std::move(changes));
  // Yields the settings as the server answers them, which callers should take over rather than the
  // changes they sent.
  co_return MomentPrefs::from(data);
}

QCoro::Task<QList<MomentTag>> MomentsApi::tags() {
  const Json data = co_await get(QStringLiteral("/tags"));
  co_return tagsOf(data);
}

QCoro::Task<QList<MomentTag>> MomentsApi::saveTag(QString id, QStringList members, QString name) {
  Json body = Json::object();
  // The id goes in the body, so an empty one is let through, where deleteTag() throws on it.
  body["id"] = utf8(id);
  body["name"] = utf8(name);
  // Made an array from the start, so a tag without members is sent as [] and not as null.
  Json list = Json::array();
  for (const QString& member : members) list.push_back(utf8(member));
  body["members"] = std::move(list);
  const Json data = co_await send(QStringLiteral("/tags"), std::move(body));
  co_return tagsOf(data);
}

QCoro::Task<QList<MomentTag>> MomentsApi::deleteTag(QString id) {
  const QString path = QStringLiteral("/tags/") + idSegment(id) + QStringLiteral("/delete");
  Json body = Json::object();
  const Json data = co_await send(path, std::move(body));
  co_return tagsOf(data);
}

QCoro::Task<std::optional<MomentLink>> MomentsApi::link(QString url) {
  const QString path = QStringLiteral("/link");
  // The address is a single query value: get() encodes its own "?" and "&", so they stay part of
  // it.
  QList<std::pair<QString, QString>> query{{QStringLiteral("url"), url}};
  const Json data = co_await get(path, std::move(query));
  co_return MomentLink::from(data);
}

QCoro::Task<QStringList> MomentsApi::thumbs(QString userID) {
  const QString path = QStringLiteral("/thumbs/") + idSegment(userID);
  const Json data = co_await get(path);
  co_return moments_read::texts(json_read::field(data, "thumbs"));
}

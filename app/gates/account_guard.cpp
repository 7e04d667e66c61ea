/*
 * Turns account IDs, group IDs or an e-mail address into one HTTP request on the caller's line and
 * reads the JSON reply into standings or holds. Single lookups go through get, which insists on a
 * zero errCode; batch lookups go through states, which looks only for the nested object. Both
 * catch what the request or the parsing throws, so a failure arrives as an empty optional. An
 * empty map is a real answer: nothing was asked, or the service listed nothing.
 */
#include "gates/account_guard.h"

#include "core/endpoints.h"
#include "core/net_client.h"
#include "kit/l10n.h"

using json_read::Json;
using l10n::L;

namespace {

// The view borrows `bytes` without copying; both callers keep the response in their frame while it
// is parsed.
Json decode(const QByteArray& bytes) {
  return json_read::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QCoro::Task<std::optional<AccountStanding>> get(NetLine line, QString key, QString value, ScopeToken scope = {}) {
  QUrl url = line.endpoints().call(QStringLiteral("/account/state"));
  // Fully encoded by hand: a "+" in an address must not read as a blank.
  url.setQuery(key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value)));
  net_client::HttpRequest request;
  request.url = url;
  request.scope = scope;
  try {
    const auto response = co_await line.http().send(std::move(request), AccountGuard::kTimeout);
    const Json reply = decode(response.body);
    if (!reply.is_object()) co_return std::nullopt;
    // Accepts 0, 0.0 and "0" as success. A code of another type, such as null or true, fails all
    // three tests and answers none.
    const Json& code = json_read::field(reply, "errCode");
    const bool ok = (code.is_number_integer() && code.get<std::int64_t>() == 0) ||
                    (code.is_number_float() && code.get<double>() == 0.0) ||
                    (code.is_string() && code.get_ref<const std::string&>() == "0");
    if (!ok) co_return std::nullopt;
    co_return AccountStanding::from(json_read::field(reply, "data"));
  } catch (...) {
    co_return std::nullopt;
  }
}

// Keeps the order of first appearance: "a", "", "b", "a" becomes "a", "b". Each ID is searched for
// in the result so far, so the cost grows with the square of the list.
QStringList distinctNonEmpty(const QStringList& ids) {
  QStringList out;
  for (const QString& id : ids) {
    if (!id.isEmpty() && !out.contains(id)) out << id;
  }
  return out;
}

// POSTs the IDs and hands back the reply's "data"."states" object, or none.
QCoro::Task<std::optional<Json>> states(NetLine line, QString path, const char* key, QStringList ids) {
  Json list = Json::array();
  for (const QString& id : ids) list.push_back(json_read::utf8(id));
  // The body has a single member, for example {"userIDs":["a","b"]}. `key` is a bare pointer that
  // must stay valid for the call; both callers pass literals.
  Json body = Json::object();
  body[key] = std::move(list);
  net_client::HttpRequest request;
  request.method = "POST";
  request.url = line.endpoints().call(path);
  request.headers.emplaceBack("Content-Type", "application/json");
  request.body = QByteArray::fromStdString(json_read::dump(body));
  try {
    const auto response = co_await line.http().send(std::move(request), AccountGuard::kTimeout);
    const Json reply = decode(response.body);
    // The errCode is not consulted here. `found` can refer into `reply`, which ends with this
    // frame, so the co_return below hands out a copy.
    const Json& found = json_read::field(json_read::field(reply, "data"), "states");
    if (!found.is_object()) co_return std::nullopt;
    co_return found;
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace

QCoro::Task<std::optional<AccountStanding>> AccountGuard::ofUser(NetLine line, QString userID) {
  co_return co_await get(line, QStringLiteral("userID"), userID);
}

QCoro::Task<std::optional<AccountStanding>> AccountGuard::ofEmail(NetLine line, QString email, ScopeToken scope) {
  co_return co_await get(line, QStringLiteral("email"), email.trimmed().toLower(), scope);
}

QCoro::Task<std::optional<QHash<QString, AccountStanding>>> AccountGuard::restricted(NetLine line, QStringList userIDs) {
  const QStringList ids = distinctNonEmpty(userIDs);
  if (ids.isEmpty()) co_return QHash<QString, AccountStanding>();
  const std::optional<Json> found = co_await states(line, QStringLiteral("/account/states"), "userIDs", ids);
  if (!found) co_return std::nullopt;
  QHash<QString, AccountStanding> out;
  // The keys come from the reply, not from `ids`: an ID the service left out has no entry, which
  // differs from a failed query.
  for (auto it = found->begin(); it != found->end(); ++it) {
    out.insert(QString::fromStdString(it.key()), AccountStanding::from(it.value()));
  }
  co_return out;
}

QCoro::Task<std::optional<QHash<QString, GroupHold>>> AccountGuard::groupHolds(NetLine line, QStringList groupIDs) {
  const QStringList ids = distinctNonEmpty(groupIDs);
  if (ids.isEmpty()) co_return QHash<QString, GroupHold>();
  const std::optional<Json> found = co_await states(line, QStringLiteral("/group/states"), "groupIDs", ids);
  if (!found) co_return std::nullopt;
  QHash<QString, GroupHold> out;
  for (auto it = found->begin(); it != found->end(); ++it) {
    // A malformed entry drops only its own group; the others are still returned.
    if (!it.value().is_object()) continue;
    GroupHold hold;
    hold.hold = json_read::textForm(json_read::field(it.value(), "hold"));
    const Json& muted = json_read::field(it.value(), "adminMuted");
    // Without an array the muted set stays empty while the hold still counts.
    if (muted.is_array()) {
      for (const Json& id : muted) hold.adminMuted.insert(json_read::textForm(id));
    }
    out.insert(QString::fromStdString(it.key()), hold);
  }
  co_return out;
}

QString AccountGuard::support() { return account_standing::support(); }

// Whatever is not deleted gets the wording for a restricted account, so callers must pass only a
// standing that bars login.
QPair<QString, QString> AccountGuard::goneNotice(const AccountStanding& standing) {
  if (standing.deleted()) {
    return {L(QStringLiteral("账号已注销")), L(QStringLiteral("这个账号已被注销，不能再登录。")) + support()};
  }
  return {L(QStringLiteral("账号异常")), L(QStringLiteral("这个账号已被限制登录。")) + support()};
}

QString AccountGuard::mutedNote(const AccountStanding& standing, const QDateTime& now) {
  // Without a positive end time there is no moment to name, so the note leaves it out.
  if (standing.until <= 0) return L(QStringLiteral("账号异常，暂时不能发消息。")) + support();
  const QDateTime end = QDateTime::fromMSecsSinceEpoch(standing.until).toLocalTime();
  // Both years are taken in local time: on 31 December, a mute ending at 00:30 on 1 January shows
  // its year.
  const bool withYear = end.date().year() != now.toLocalTime().date().year();
  const QString when = l10n::qvDate(end, withYear) + QLatin1Char(' ') + end.toString(QStringLiteral("HH:mm"));
  return L(QStringLiteral("账号异常，%s 前不能发消息。"), when) + support();
}

/*
 * Shared helpers for request handling: they read typed values out of a JSON body, tie a request to
 * the user its token names, and shape account data for a particular reader. Bad input is reported
 * by throwing an errs value, so callers use the results without checking for failure. The account
 * helpers all parse the free-form ex text, and exFor and blockedPair draw on the same block list
 * inside it.
 */
#include "route_support.h"

#include "inbox_state.h"

namespace localservice::support {

void requireOperationID(const Request& request) {
  if (request.header("operationID").isEmpty()) throw errs::args(QStringLiteral("header must have operationID"));
}

Json bodyObject(const Request& request) {
  const Json body = request.json();
  if (!body.is_object()) throw errs::args(QStringLiteral("invalid character in request body"));
  return body;
}

// A missing key and an explicit null both give an empty string; only a value of another type
// throws.
QString text(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) {
    throw errs::args(QStringLiteral("json: cannot unmarshal into field %1 of type string").arg(QLatin1String(key)));
  }
  return QString::fromStdString(it->get<std::string>());
}

std::int64_t integer(const Json& object, const char* key, std::int64_t fallback) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  // Tests the JSON type, not the value: 5 passes, while 5.0 and "5" throw.
  if (!it->is_number_integer()) {
    throw errs::args(QStringLiteral("json: cannot unmarshal into field %1 of type int").arg(QLatin1String(key)));
  }
  return it->get<std::int64_t>();
}

QStringList texts(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_array()) {
    throw errs::args(QStringLiteral("json: cannot unmarshal into field %1 of type []string").arg(QLatin1String(key)));
  }
  QStringList out;
  for (const Json& v : *it) {
    // One element that is not a string, null included, rejects the whole list.
    if (!v.is_string()) throw errs::args(QStringLiteral("json: cannot unmarshal into []string"));
    out << QString::fromStdString(v.get<std::string>());
  }
  return out;
}

TokenInfo imCaller(const ServiceState& state, const Request& request) {
  return state.checkToken(request.header("token"), TokenInfo::Kind::Im);
}

TokenInfo chatCaller(const ServiceState& state, const Request& request) {
  return state.checkToken(request.header("token"), TokenInfo::Kind::Chat);
}

// The token is checked before the body field is read, and the field must then name the token's own
// user.
QString selfNamed(const ServiceState& state, const Request& request, const Json& body, const char* key) {
  const TokenInfo caller = imCaller(state, request);
  const QString named = text(body, key);
  if (named.isEmpty()) throw errs::args(QStringLiteral("%1 is empty").arg(QLatin1String(key)));
  if (named != caller.userID) throw errs::noPermission(QStringLiteral("only yourself"));
  return named;
}

namespace {

// The user IDs of the profile document's block list.
QStringList exBlocked(const Account& account) {
  // With exceptions off, text that is not JSON yields a discarded value, which fails the is_object
  // test and counts as no blocks.
  const Json ex = Json::parse(account.ex.toStdString(), nullptr, false);
  QStringList out;
  if (!ex.is_object()) return out;
  const auto it = ex.find("blocked");
  if (it == ex.end() || !it->is_array()) return out;
  for (const Json& v : *it) {
    if (v.is_string()) out << QString::fromStdString(v.get<std::string>()).trimmed();
  }
  return out;
}

}  // namespace

// Hides the block list from everyone but its owner. With blocked ["u1","u2"], u1 is shown ["u1"],
// so they learn of their own block only, and u3 gets no blocked key at all.
QString exFor(const Account& account, const QString& reader) {
  if (reader == account.userID) return account.ex;
  Json ex = Json::parse(account.ex.toStdString(), nullptr, false);
  if (!ex.is_object()) return account.ex;
  const auto it = ex.find("blocked");
  if (it == ex.end()) return account.ex;
  const bool readerBlocked = exBlocked(account).contains(reader);
  if (readerBlocked) {
    *it = Json::array({reader.toStdString()});
  } else {
    ex.erase("blocked");
  }
  return QString::fromStdString(ex.dump());
}

Json userInfo(const Account& a, const QString& reader) {
  return {{"userID", a.userID.toStdString()},            {"nickname", a.nickname.toStdString()},
          {"faceURL", a.faceURL.toStdString()},          {"ex", exFor(a, reader).toStdString()},
          {"createTime", a.createTime},                  {"appMangerLevel", 0},
          {"globalRecvMsgOpt", 0}};
}

// Accounts are findable unless ex holds the boolean false; a missing key, broken JSON or the
// string "false" leaves them findable.
bool findable(const Account& account) {
  const Json ex = Json::parse(account.ex.toStdString(), nullptr, false);
  if (!ex.is_object()) return true;
  const auto it = ex.find("findable");
  return !(it != ex.end() && it->is_boolean() && !it->get<bool>());
}

// True when either user blocks the other, in the inbox state or in ex. An unknown account skips
// only its own ex check.
bool blockedPair(ServiceState& state, const QString& a, const QString& b) {
  const InboxState& inbox = InboxState::of(state);
  if (inbox.blocks(a, b) || inbox.blocks(b, a)) return true;
  const Account* first = state.accountByUserID(a);
  const Account* second = state.accountByUserID(b);
  return (first && exBlocked(*first).contains(b)) || (second && exBlocked(*second).contains(a));
}

}  // namespace localservice::support

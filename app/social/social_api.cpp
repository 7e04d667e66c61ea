/*
 * Talks to the chat service for one account: people and custom IDs, friends and requests,
 * blocking, the own profile record with its device registry and read marks, and uploads. Ordinary
 * requests go through dataFor, which lets identical reads share one exchange and hands the rest to
 * post, where transport failures, time-outs and the reply's error code become exceptions. Changes
 * to the profile record go through rewriteProfile, which queues them per account as read, edit,
 * write and check. The SocialClientState holds both the shared reads and that queue, so instances
 * given the same one work together.
 */
#include "social/social_api.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <type_traits>

#include <QSet>

#include "core/endpoints.h"
#include "core/friendly_error.h"
#include "core/message_payload.h"
#include "core/net_client.h"
#include "core/shadow_inbox.h"
#include "core/shared_task.h"
#include "core/with_timeout.h"
#include "core/within_scope.h"
#include "kit/l10n.h"
#include "social/device_label.h"
#include "social/social_client_state.h"
#include "social/upload_form.h"

using json_read::Json;
using l10n::L;

// The coroutines below hold this by shared pointer, not the SocialApi, so a call under way keeps
// its state when the object it was made on goes.
struct SocialApi::Core {
  NetLine line;
  Session session;
  ScopeToken scope;
  // Holds the reads in flight, the queue of profile writes and the times of those writes. scopedTo
  // hands the same one on, so calls under different scopes still join and queue together.
  std::shared_ptr<SocialClientState> client;
  QHash<QString, QString> customIDCache;  // user ID -> custom ID, "" for none
  int uploadCounter = 0;
};

namespace {

using CorePtr = std::shared_ptr<SocialApi::Core>;

constexpr std::chrono::milliseconds kTimeout{20000};

using json_read::textOf;

// Takes 0, 0.0 and the string "0" as success. A null code is neither a number nor a string, so a
// reply that carries no code counts as failed.
bool isSuccess(const Json& code) {
  if (code.is_number()) return code.is_number_float() ? code.get<double>() == 0.0 : code.get<std::int64_t>() == 0;
  return code.is_string() && code.get_ref<const std::string&>() == "0";
}

// The maps of the first of `keys` whose value is a list; others skipped.
QList<Json> mapList(const Json& reply, std::initializer_list<const char*> keys) {
  QList<Json> out;
  for (const char* key : keys) {
    const Json& list = json_read::field(reply, key);
    if (!list.is_array()) continue;
    for (const Json& item : list) {
      if (item.is_object()) out << item;
    }
    // An empty list ends the search too: a later key is tried only when the earlier one holds no
    // list.
    break;
  }
  return out;
}

Json idsJson(const QStringList& ids) {
  Json list = Json::array();
  for (const QString& id : ids) list.push_back(json_read::utf8(id));
  return list;
}

// Trimmed, without empty IDs and repeats, first occurrence kept.
QStringList cleanIDs(const QStringList& ids) {
  QStringList out;
  for (const QString& id : ids) {
    // Trimming comes before both tests, so " a", "", "b", "a" gives "a", "b".
    const QString t = id.trimmed();
    if (!t.isEmpty() && !out.contains(t)) out << t;
  }
  return out;
}

// Only the ASCII digits count, unlike QChar::isDigit, which also takes the digits of other
// scripts. An empty text is not a number.
bool allDigits(const QString& text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// ------------------------------------------------------------ transport

// One exchange with the service. With an owner's scope it is aborted when
// the owner goes; without one only the time-out ends it early. Whatever
// client the line has, nothing is sent for an owner already gone and
// nothing that comes back after it went goes further.
QCoro::Task<Json> post(NetLine line, QUrl uri, Json body, QString token, ScopeToken scope = {},
                       qint64 cap = net_client::kAnswerCap) {
  scope.check();
  net_client::HttpRequest request;
  request.method = "POST";
  request.url = uri;
  request.headers.emplaceBack("Content-Type", "application/json");
  request.headers.emplaceBack("operationID", operationID().toUtf8());
  request.headers.emplaceBack("token", token.toUtf8());
  request.body = QByteArray::fromStdString(json_read::dump(body));
  request.scope = scope;
  request.maxBody = cap;

  // Failures are only noted in the handlers and thrown after the scope check below, so an owner
  // who has gone meets the cancellation and not a network error.
  bool failed = false;
  bool timedOut = false;
  bool tooLarge = false;
  QString failure;
  net_client::HttpResponse response;
  try {
    // The client's own limit covers the real transport; this one also holds
    // when a replacement transport never answers.
    QCoro::Task<net_client::HttpResponse> exchange = line.http().send(std::move(request), kTimeout);
    response = co_await withTimeout(std::move(exchange), kTimeout, line.limits());
  } catch (const net_client::HttpFailure& e) {
    failed = true;
    timedOut = e.timedOut();
    tooLarge = e.tooLarge();
    failure = e.text();
  } catch (const TimeoutError&) {
    failed = true;
    timedOut = true;
    failure = QStringLiteral("Request timed out after %1 ms").arg(kTimeout.count());
  }
  scope.check();
  // Tested before `failed`, which is set as well: an answer over the cap is worded like one that
  // cannot be parsed, not like a lost connection.
  if (tooLarge) throw ChatApiException(L(QStringLiteral("服务器返回了无法解析的内容")));
  if (failed) {
    // The kind is what lets a caller tell a time-out from other connection failures without
    // reading the localized text.
    throw ChatApiException(L(QStringLiteral("连不上 %s（%s）"), uri.toString(), failure), 0, QString(),
                           timedOut ? friendly_error::ErrorKind::timeout : friendly_error::ErrorKind::other);
  }

  // The view points into response.body and copies nothing, so `response` has to stay as it is
  // until the parse is done.
  const Json reply = json_read::parse(std::string_view(response.body.constData(),
                                                       static_cast<std::size_t>(response.body.size())));
  if (!reply.is_object()) throw ChatApiException(L(QStringLiteral("服务器返回了无法解析的内容")));
  const Json& code = json_read::field(reply, "errCode");
  if (!isSuccess(code)) {
    const QString serverText = textOf(reply, "errMsg");
    throw ChatApiException::worded(serverText, static_cast<int>(json_read::intOrParsed(code)), serverText);
  }
  const Json& data = json_read::field(reply, "data");
  // A successful reply without a data object gives an empty one, so callers can look up fields
  // without testing first.
  co_return data.is_object() ? data : Json::object();
}

// Sends without sharing, under the Core's own scope. It serves the requests that dataFor does not
// share and the reads that must not settle for an answer already on its way.
QCoro::Task<Json> sendFor(CorePtr core, QUrl uri, Json body, QString token, qint64 cap = net_client::kAnswerCap) {
  const ScopeToken scope = core->scope;
  scope.check();
  Json reply = co_await post(core->line, std::move(uri), std::move(body), std::move(token), scope, cap);
  co_return reply;
}

// Reads several owners may ask for at nearly the same moment.
bool shareable(const QUrl& uri) {
  static const char* const kPaths[] = {
      "/user/get_users_info",        "/friend/get_friend_list",     "/friend/get_friend_apply_list",
      "/friend/get_self_friend_apply_list", "/friend/get_black_list", "/group/get_joined_group_list",
      "/group/get_groups_info",      "/group/get_group_member_list", "/msg/newest_seq",
      "/msg/get_conversations_has_read_and_max_seq", "/alias/of", "/alias/lookup"};
  const QString path = uri.path();
  return std::any_of(std::begin(kPaths), std::end(kPaths),
                     [&path](const char* p) { return path.endsWith(QLatin1String(p)); });
}

// Posts without a scope, because the answer serves every caller who joined: the going of the one
// who started the read must not abort it for the others.
QCoro::Task<Json> sharedRead(NetLine line, std::shared_ptr<SocialClientState> client, QUrl uri, Json body,
                             QString token, QString key) {
  // Kept rather than thrown at once, so the entry leaves the map after a failure as well. Left
  // there, it would hand the old failure to later callers.
  std::exception_ptr failure;
  Json reply;
  try {
    reply = co_await post(line, std::move(uri), std::move(body), std::move(token));
  } catch (...) {
    failure = std::current_exception();
  }
  // Nobody can join between here and the task's settling: a read that
  // starts later sends anew.
  client->readsInFlight.remove(key);
  if (failure) std::rethrow_exception(failure);
  co_return reply;
}

QCoro::Task<Json> dataFor(CorePtr core, QUrl uri, Json body, QString token) {
  // Requests off the list are sent each time, under the caller's scope.
  if (!shareable(uri)) {
    Json reply = co_await sendFor(std::move(core), std::move(uri), std::move(body), std::move(token));
    co_return reply;
  }
  const ScopeToken scope = core->scope;
  scope.check();
  // The token keeps callers signed in differently from sharing an answer, and the body keeps the
  // pages of one list apart as separate reads.
  const QString key = uri.toString() + QLatin1Char('\n') + token + QLatin1Char('\n') + json_read::dumpQ(body);
  // Held here as well: a read that ends at once drops the map's reference
  // while `run` is still on the stack.
  std::shared_ptr<SocialClientState> client = core->client;
  std::shared_ptr<SharedTask<Json>> task = client->readsInFlight.value(key);
  if (!task) {
    task = std::make_shared<SharedTask<Json>>();
    client->readsInFlight.insert(key, task);
  }
  // The lambda carries copies and not the Core, so the shared read does not depend on the caller
  // who happened to start it.
  QCoro::Task<Json> joined =
      task->run([line = core->line, client, uri, body, token, key] {
        return sharedRead(line, client, uri, body, token, key);
      });
  task.reset();
  // The scope bounds only this caller's wait. The read itself was posted without one and goes on
  // for whoever else has joined.
  Json reply = co_await within(std::move(joined), scope);
  co_return reply;
}

// ------------------------------------------------------------ readers

QStringList idList(const Json& value) {
  QStringList out;
  if (!value.is_array()) return out;
  for (const Json& item : value) {
    const QString id = json_read::textForm(item).trimmed();
    if (!id.isEmpty() && !out.contains(id)) out << id;
  }
  return out;
}

QMap<QString, qint64> readMap(const Json& value) {
  QMap<QString, qint64> out;
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::int64_t seq = json_read::intOrParsed(it.value());
    // A mark of zero or less is the same as no mark, since rememberGroupReads takes a missing one
    // as 0: {"g1": 12, "g2": 0} keeps g1 alone.
    if (seq > 0) out.insert(QString::fromStdString(it.key()), seq);
  }
  return out;
}

QList<LoginDevice> deviceList(const Json& value) {
  QList<LoginDevice> out;
  if (!value.is_array()) return out;
  QSet<QString> seen;
  for (const Json& item : value) {
    if (!item.is_object()) continue;
    LoginDevice d;
    d.id = textOf(item, "id").trimmed();
    // An entry without an ID could be neither matched nor dropped later, so it is skipped. Of
    // entries with the same ID the first one counts.
    if (d.id.isEmpty() || seen.contains(d.id)) continue;
    seen.insert(d.id);
    d.name = textOf(item, "name").trimmed();
    if (d.name.isEmpty()) d.name = L(QStringLiteral("设备"));
    d.platform = json_read::intOrParsed(json_read::field(item, "platform"));
    d.at = json_read::intOrParsed(json_read::field(item, "at"));
    d.ip = textOf(item, "ip").trimmed();
    d.country = textOf(item, "country").trimmed();
    d.os = textOf(item, "os").trimmed();
    d.code = textOf(item, "code").trimmed();
    // deviceJson falls back to the same derived code, so reading and writing an entry without one
    // does not change it on every round.
    if (d.code.isEmpty()) d.code = device_label::deviceCodeOf(d.id);
    d.ver = textOf(item, "ver").trimmed();
    d.first = json_read::intOrParsed(json_read::field(item, "first"));
    d.alias = textOf(item, "alias").trimmed();
    out << d;
  }
  return out;
}

// Used with the same lists when reading and when writing, so a word outside them never gets
// through: "ask" as addPolicy, where only "open" and "closed" are kept, becomes "verify".
QString knownOr(const QString& value, std::initializer_list<const char*> kept, const char* fallback) {
  for (const char* k : kept) {
    if (value == QLatin1String(k)) return value;
  }
  return QString::fromLatin1(fallback);
}

Json deviceJson(const LoginDevice& d) {
  Json out = Json::object();
  out["id"] = json_read::utf8(d.id);
  out["name"] = json_read::utf8(d.name);
  out["platform"] = d.platform;
  out["at"] = d.at;
  // Every user can read every profile document: where a device was seen
  // is never written there, and older entries lose it at the next write.
  if (!d.os.isEmpty()) out["os"] = json_read::utf8(d.os);
  const QString code = d.code.trimmed();
  out["code"] = json_read::utf8(code.isEmpty() ? device_label::deviceCodeOf(d.id) : code);
  if (!d.ver.isEmpty()) out["ver"] = json_read::utf8(d.ver);
  if (d.first > 0) out["first"] = d.first;
  if (!d.alias.isEmpty()) out["alias"] = json_read::utf8(d.alias);
  return out;
}

void applyDoc(Person& person, const ProfileDoc& doc) {
  person.bio = doc.bio;
  person.findable = doc.findable;
  person.addPolicy = doc.addPolicy;
  person.groupInvite = doc.groupInvite;
  person.dropped = doc.dropped;
  person.wiped = doc.wiped;
  person.reads = doc.reads;
  person.devices = doc.devices;
  person.blocked = doc.blocked;
  person.lastSeen = doc.lastSeen;
}

// A user record; where the devices were last seen is only for the
// account's own eyes.
Person personFrom(const Json& user, const QString& me) {
  Person person = Person::defaultFor(textOf(user, "userID"));
  person.nickname = textOf(user, "nickname");
  person.faceURL = textOf(user, "faceURL");
  applyDoc(person, social_api::profileFromEx(textOf(user, "ex")));
  // Documents written earlier may still hold the address and country, so they are cleared from
  // everybody else's devices after reading.
  if (person.userID != me) {
    for (LoginDevice& d : person.devices) {
      d.ip.clear();
      d.country.clear();
    }
  }
  return person;
}

FriendRequest requestFrom(const Json& item) {
  FriendRequest r;
  r.fromUserID = textOf(item, "fromUserID");
  r.fromNickname = textOf(item, "fromNickname");
  r.toUserID = textOf(item, "toUserID");
  r.toNickname = textOf(item, "toNickname");
  // faceURL stands in only when fromFaceURL is null. An empty fromFaceURL counts as given and
  // stays empty.
  r.fromFaceURL = json_read::field(item, "fromFaceURL").is_null() ? textOf(item, "faceURL") : textOf(item, "fromFaceURL");
  r.toFaceURL = textOf(item, "toFaceURL");
  r.reqMsg = textOf(item, "reqMsg");
  r.handleResult = json_read::intOrParsed(json_read::field(item, "handleResult"));
  r.createTime = json_read::intOrParsed(json_read::field(item, "createTime"));
  r.ex = textOf(item, "ex");
  return r;
}

// Two entries are the same request when sender, receiver, creation time and result all agree.
// "a|b|1700|0" and "a|b|1700|1" are different keys, so a pending request and an answered one
// between the same two people both stay in a list.
QString requestKey(const FriendRequest& r) {
  return r.fromUserID + QLatin1Char('|') + r.toUserID + QLatin1Char('|') + QString::number(r.createTime) +
         QLatin1Char('|') + QString::number(r.handleResult);
}

// ------------------------------------------------------------ people

struct Resolved {
  // Set when the lookup itself named this ID, which means the custom ID cache has just been given
  // its current value and need not be asked again.
  bool fresh = false;
  QString id;
};

// The answer has an entry for each cleaned ID, empty where no custom ID is known. Without `fresh`
// only IDs missing from the cache are asked for; with it all are, and the cache is overwritten.
QCoro::Task<QHash<QString, QString>> customIDsIn(CorePtr core, QStringList userIDs, bool fresh) {
  const QStringList ids = cleanIDs(userIDs);
  QStringList ask;
  for (const QString& id : ids) {
    if (fresh || !core->customIDCache.contains(id)) ask << id;
  }
  if (!ask.isEmpty()) {
    Json body = Json::object();
    body["userIDs"] = idsJson(ask);
    try {
      const Json reply =
          co_await dataFor(core, core->line.endpoints().call(QStringLiteral("/alias/of")), std::move(body),
                           core->session.token);
      const Json& map = json_read::field(reply, "map");
      if (map.is_object()) {
        for (const QString& id : ask) {
          // An ID the map does not mention is stored as well, so that a user without a custom ID
          // is not asked about again by reads that accept the cache.
          core->customIDCache.insert(id, json_read::textForm(json_read::field(map, json_read::utf8(id))));
        }
      }
    } catch (const ScopeCancelled&) {
      // An owner who has gone is not a failed lookup: it must end the caller too, so it may not
      // fall into the handler below.
      throw;
    } catch (...) {
      // Custom IDs are a nicety: without them people show their user IDs.
    }
  }
  QHash<QString, QString> out;
  // After a failed request this still gives what the cache held before, or an empty string for an
  // ID it never held.
  for (const QString& id : ids) out.insert(id, core->customIDCache.value(id));
  co_return out;
}

// Asks the service which user a text names. The result is `fresh` only when the service named one;
// otherwise the text itself is passed on as a user ID for the caller to try. Only a blank text
// gives an empty ID.
QCoro::Task<Resolved> resolveID(CorePtr core, QString text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) co_return Resolved{};
  const bool digits = allDigits(t);
  Json body = Json::object();
  body["q"] = json_read::utf8(t);
  Json reply;
  std::exception_ptr failure;
  bool refused = false;
  try {
    reply = co_await dataFor(core, core->line.endpoints().call(QStringLiteral("/alias/lookup")), std::move(body),
                             core->session.token);
  } catch (const ChatApiException&) {
    failure = std::current_exception();
    refused = true;
  } catch (const ScopeCancelled&) {
    // Without this handler the one below would treat the going of the owner as a failed lookup,
    // and a number would be looked up further on its behalf.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A number is a user ID in its own right.
    if (digits) co_return Resolved{false, t};
    // An error already worded for the user passes through unchanged; other kinds of failure get
    // one general text.
    if (refused) std::rethrow_exception(failure);
    throw ChatApiException(L(QStringLiteral("暂时连不上")));
  }
  const QString userID = textOf(reply, "userID");
  if (userID.isEmpty()) co_return Resolved{false, t};
  core->customIDCache.insert(userID, textOf(reply, "customID"));
  co_return Resolved{true, userID};
}

// Works in three steps: the text is resolved to a user ID, the record of that ID is read, and the
// custom ID is added. No record gives no person rather than an error, while a failed request
// throws.
QCoro::Task<std::optional<Person>> findUserIn(CorePtr core, QString id) {
  const QString trimmed = id.trimmed();
  if (trimmed.isEmpty()) co_return std::nullopt;
  const Resolved resolved = co_await resolveID(core, trimmed);
  const QString ask = resolved.id.isEmpty() ? trimmed : resolved.id;
  Json body = Json::object();
  body["userIDs"] = Json::array({json_read::utf8(ask)});
  const Json reply =
      co_await dataFor(core, core->line.endpoints().im(QStringLiteral("/user/get_users_info")), std::move(body),
                       core->session.token);
  std::optional<Person> found;
  for (const Json& user : mapList(reply, {"usersInfo"})) {
    const QString userID = textOf(user, "userID");
    // The typed text is accepted as well as the resolved ID; a record of anybody else in the reply
    // is passed over.
    if (userID == ask || userID == trimmed) {
      found = personFrom(user, core->session.userID);
      break;
    }
  }
  if (!found) co_return std::nullopt;
  QString custom;
  // The lookup has just cached this custom ID, so a second request is spared. A person found by
  // plain user ID still needs one, past the cache.
  if (resolved.fresh && found->userID == resolved.id) {
    custom = core->customIDCache.value(found->userID);
  } else {
    const QHash<QString, QString> customs = co_await customIDsIn(core, QStringList{found->userID}, true);
    custom = customs.value(found->userID);
  }
  co_return found->withCustom(custom);
}

QCoro::Task<Person> myselfIn(CorePtr core) {
  const QString me = core->session.userID;
  std::optional<Person> found = co_await findUserIn(core, me);
  // A missing record gives a default person, so the caller cannot tell the two apart. The profile
  // jobs use readOwn, which can.
  if (!found) co_return Person::defaultFor(me);
  co_return *found;
}

// ------------------------------------------------------------ lists

Json pageBody(const QString& me, int page, int size) {
  Json body = Json::object();
  body["userID"] = json_read::utf8(me);
  Json pagination = Json::object();
  pagination["pageNumber"] = page;
  pagination["showNumber"] = size;
  body["pagination"] = std::move(pagination);
  return body;
}

// Every entry of a paged list: pages are read until one comes back short,
// or up to kMaxPages. A server that ignores the page number answers the
// same page again, which ends the reading too. `fresh` reads past any
// identical read in flight.
QCoro::Task<QList<Json>> readPages(CorePtr core, QString path, int size, QList<const char*> keys, bool fresh) {
  QList<Json> items;
  Json previous;
  for (int page = 1; page <= social_api::kMaxPages; ++page) {
    const QUrl uri = core->line.endpoints().im(path);
    Json body = pageBody(core->session.userID, page, size);
    Json reply;
    if (fresh) {
      reply = co_await sendFor(core, uri, std::move(body), core->session.token);
    } else {
      reply = co_await dataFor(core, uri, std::move(body), core->session.token);
    }
    const Json* list = nullptr;
    for (const char* key : keys) {
      // `list` points into `reply`, which lasts for this round of the loop only.
      const Json& value = json_read::field(reply, key);
      if (value.is_array()) {
        list = &value;
        break;
      }
    }
    // Leaves before anything is added, so a page the server repeats does not double its entries.
    if (!list || (page > 1 && *list == previous)) break;
    for (const Json& item : *list) {
      if (item.is_object()) items << item;
    }
    // Counts all entries of the page, not just the maps kept, so a full page with a stray null in
    // it still counts as full. With a size of 100, 250 entries take three requests, and so do 200,
    // the third coming back empty.
    if (list->size() < static_cast<std::size_t>(size)) break;
    previous = *list;
  }
  co_return items;
}

// Repeats are removed over all pages together: a request that arrives between two page reads can
// push an entry from one page onto the next, where it is read again.
QCoro::Task<QList<FriendRequest>> requestPages(CorePtr core, QString path, bool fresh) {
  const QList<Json> items = co_await readPages(core, path, social_api::kListPage,
                                               {"FriendRequests", "friendRequests"}, fresh);
  QList<FriendRequest> out;
  QSet<QString> seen;
  for (const Json& item : items) {
    FriendRequest r = requestFrom(item);
    const QString key = requestKey(r);
    if (seen.contains(key)) continue;
    seen.insert(key);
    out << r;
  }
  co_return out;
}

QCoro::Task<QList<FriendRequest>> withCustomIDs(CorePtr core, QList<FriendRequest> requests) {
  QStringList ids;
  for (const FriendRequest& r : requests) ids << r.fromUserID << r.toUserID;
  ids = cleanIDs(ids);
  // With no IDs to ask about, the list goes back as it came and no request is made.
  if (ids.isEmpty()) co_return requests;
  const QHash<QString, QString> customs = co_await customIDsIn(core, ids, true);
  for (FriendRequest& r : requests) {
    // customIDsIn keys its answer by trimmed ID, so the look-up has to trim too or an ID with a
    // blank would miss.
    r.fromCustomID = customs.value(r.fromUserID.trimmed());
    r.toCustomID = customs.value(r.toUserID.trimmed());
  }
  co_return requests;
}

QCoro::Task<QList<FriendRequest>> incomingIn(CorePtr core) {
  const QString me = core->session.userID;
  const QList<FriendRequest> all = co_await requestPages(core, QStringLiteral("/friend/get_friend_apply_list"), false);
  QList<FriendRequest> pending;
  for (const FriendRequest& r : all) {
    // 0 is a request not yet answered; respondIn sends 1 for accepted and -1 for refused. Answered
    // ones are left to friendHistory.
    if (r.handleResult == 0 && r.toUserID == me) pending << r;
  }
  QList<FriendRequest> out = co_await withCustomIDs(core, pending);
  co_return out;
}

QCoro::Task<QList<Person>> friendsIn(CorePtr core) {
  const QString me = core->session.userID;
  const QList<Json> items = co_await readPages(core, QStringLiteral("/friend/get_friend_list"),
                                               social_api::kFriendPage, {"friendsInfo"}, false);
  QList<Person> people;
  QStringList ids;
  for (const Json& item : items) {
    const Json& user = json_read::field(item, "friendUser");
    if (!user.is_object()) continue;
    const QString userID = textOf(user, "userID");
    // `ids` serves twice: to skip repeated friends here, and as the list of IDs to fetch custom
    // IDs for below.
    if (userID.isEmpty() || ids.contains(userID)) continue;
    ids << userID;
    const Person full = personFrom(user, me);
    // Only part of the record is carried over: a person from this list has default devices, read
    // marks, last-seen time and friend-break lists. Code that needs those has to take the person
    // from findUser.
    Person p = Person::defaultFor(userID);
    p.nickname = full.nickname;
    p.faceURL = full.faceURL;
    p.bio = full.bio;
    p.findable = full.findable;
    p.addPolicy = full.addPolicy;
    p.groupInvite = full.groupInvite;
    p.blocked = full.blocked;
    p.remark = textOf(item, "remark");
    people << p;
  }
  const QHash<QString, QString> customs = co_await customIDsIn(core, ids, true);
  for (Person& p : people) p.customID = customs.value(p.userID);
  co_return people;
}

// How the server now holds a request from `fromUserID` to me, read past
// any shared read; none when it holds no such request.
QCoro::Task<std::optional<qint64>> answerOf(CorePtr core, QString fromUserID) {
  const QString me = core->session.userID;
  const QList<FriendRequest> all = co_await requestPages(core, QStringLiteral("/friend/get_friend_apply_list"), true);
  for (const FriendRequest& r : all) {
    // If several requests from this sender are listed, the first one in the server's order
    // decides.
    if (r.fromUserID == fromUserID && r.toUserID == me) co_return r.handleResult;
  }
  co_return std::nullopt;
}

// ------------------------------------------------------------ own profile

ChatApiException noOwnRecord() { return ChatApiException(L(QStringLiteral("请求失败"))); }

// Changes the account's current record in place; false to write nothing.
// `current` is none when the server returned no record for the account.
// It is applied again to the record as read back after the write, and must
// then change nothing once its change holds.
using ProfileEdit = std::function<bool(const std::optional<Person>& current, Person& next)>;

// The last-seen time comes in separately because the callers need different ones: lastSeenAfter
// for a document about to be written, the stored value for the one it is compared with.
ProfileDoc docOf(const Person& p, qint64 lastSeen) {
  ProfileDoc doc;
  doc.addPolicy = p.addPolicy;
  doc.bio = p.bio;
  doc.blocked = p.blocked;
  doc.devices = p.devices;
  doc.dropped = p.dropped;
  doc.findable = p.findable;
  doc.groupInvite = p.groupInvite;
  doc.lastSeen = lastSeen;
  doc.reads = p.reads;
  doc.wiped = p.wiped;
  return doc;
}

// Takes the later of the stored time and the newest device time, so it never falls. With 700
// stored and the only device left at 300 it stays 700, even though the device seen at 700 has been
// dropped.
qint64 lastSeenAfter(const std::optional<Person>& current, const Person& next) {
  qint64 lastSeen = current ? current->lastSeen : 0;
  for (const LoginDevice& d : next.devices) lastSeen = std::max(lastSeen, d.at);
  return lastSeen;
}

// Whether writing `next` would change what the server holds; it keeps its
// value for an empty string.
bool wouldChange(const std::optional<Person>& current, const Person& next) {
  const Person was = current.value_or(Person::defaultFor(next.userID));
  const QString nickname = next.nickname.trimmed();
  // A blank nickname or an empty picture URL is therefore no change on its own, and by itself
  // causes no write.
  if (!nickname.isEmpty() && nickname != was.nickname) return true;
  if (!next.faceURL.isEmpty() && next.faceURL != was.faceURL) return true;
  if (!current) return true;
  // As it would read back: an edit may leave what the reader drops (a
  // repeated ID).
  const QString written = social_api::encodeProfile(docOf(next, lastSeenAfter(current, next)));
  // Encoding, reading and encoding again gives the text as a later reader would see it. With "a"
  // already blocked, an edit that leaves "a", "a" reads back as "a" and counts as no change. `was`
  // came through the reader already, so encoding it once is enough.
  return social_api::encodeProfile(social_api::profileFromEx(written)) !=
         social_api::encodeProfile(docOf(was, was.lastSeen));
}

// The account's own record as the server holds it now; none when it has
// none. Goes with the owner.
QCoro::Task<std::optional<Person>> readOwn(CorePtr core) {
  const QString me = core->session.userID;
  Json ask = Json::object();
  ask["userIDs"] = Json::array({json_read::utf8(me)});
  // Goes straight to post, past the shared reads: one already in flight may have left before the
  // previous write and would bring back the old record.
  const Json reply = co_await post(core->line, core->line.endpoints().im(QStringLiteral("/user/get_users_info")),
                                   std::move(ask), core->session.token, core->scope);
  for (const Json& user : mapList(reply, {"usersInfo"})) {
    if (textOf(user, "userID") == me) co_return personFrom(user, me);
  }
  co_return std::nullopt;
}

// Once sent, waited for to its end even when the owner has gone, so the
// queue's next job cannot read around it.
QCoro::Task<void> writeOwn(CorePtr core, const std::optional<Person>& current, const Person& next) {
  const QString me = core->session.userID;
  Json info = Json::object();
  info["userID"] = json_read::utf8(me);
  info["nickname"] = json_read::utf8(next.nickname.trimmed());
  info["faceURL"] = json_read::utf8(next.faceURL);
  // The document is written whole each time, so `next` must start from the record as read. A field
  // left at its default would replace what the server holds.
  info["ex"] = json_read::utf8(social_api::encodeProfile(docOf(next, lastSeenAfter(current, next))));
  Json body = Json::object();
  body["userInfo"] = std::move(info);
  // Noted before and after the request, so profileWrittenAt covers a write still under way, or one
  // that failed, and then moves on to the moment the write ended.
  core->client->profileWrittenAt.insert(me, core->line.timers().nowMs());
  co_await post(core->line, core->line.endpoints().im(QStringLiteral("/user/update_user_info")), std::move(body),
                core->session.token);
  core->client->profileWrittenAt.insert(me, core->line.timers().nowMs());
}

// One read-modify-write, checked. The read is this job's own, so it sees
// every earlier write of the queue, and the write follows it at once.
// Another device may still write a copy it read before this write: the
// record is read back, and the edit made again on it while its change is
// missing.
QCoro::Task<void> profileJob(CorePtr core, ProfileEdit edit) {
  core->scope.check();
  std::optional<Person> current = co_await readOwn(core);
  // Each round starts from the record as last read, so what another device wrote in between is
  // kept and only the edit is laid over it. kReapplies + 1 writes are possible: with a limit of 2,
  // rounds 0, 1 and 2 write, and round 3 throws if the change is still missing.
  for (int writes = 0;; ++writes) {
    Person next = current.value_or(Person::defaultFor(core->session.userID));
    // Ends the job both when there was nothing to change and when the record read back shows the
    // change holding. An edit that always produced something new would write until the limit and
    // then fail.
    if (!edit(current, next) || !wouldChange(current, next)) co_return;
    if (writes > SocialApi::kReapplies) throw ChatApiException(L(QStringLiteral("请求失败")));
    // Looked at again before each write, because the owner may have gone since the job began; once
    // the write is sent, its going no longer matters.
    core->scope.check();
    co_await writeOwn(core, current, next);
    bool unread = false;
    try {
      current = co_await readOwn(core);
    } catch (const ChatApiException&) {
      unread = true;
    }
    // The write itself went through; only its check could not be made.
    if (unread) co_return;
  }
}

// Every change to the profile record has to come through here. Jobs are queued under the user ID,
// so two edits of one account never work from the same old copy.
QCoro::Task<void> rewriteProfile(CorePtr core, ProfileEdit edit) {
  const ScopeToken scope = core->scope;
  scope.check();
  // The job holds its own copies of `core` and `edit`, because it may still be running after this
  // caller has stopped waiting.
  QCoro::Task<void> job =
      core->client->profiles.enqueue(core->session.userID, [core, edit] { return profileJob(core, edit); });
  // The scope ends the wait, not the job, which checks the scope for itself before it writes.
  co_await within(std::move(job), scope);
}

// The list operations change one list of a record that must exist: without
// it they would write an empty document over the account's.
const Person& requireOwn(const std::optional<Person>& current) {
  if (!current) throw noOwnRecord();
  return *current;
}

// ------------------------------------------------------------ operations

// Without a record there is no break to clear, and nothing is written.
QCoro::Task<void> clearBreakIn(CorePtr core, QString userID) {
  return rewriteProfile(std::move(core), [userID](const std::optional<Person>& current, Person& next) {
    if (!current || userID.isEmpty()) return false;
    // Comes before the removal, so that a user on neither list causes no write and the second run
    // on the record read back ends the job.
    if (!current->dropped.contains(userID) && !current->wiped.contains(userID)) return false;
    next.dropped.removeAll(userID);
    next.wiped.removeAll(userID);
    return true;
  });
}

// All the refusals are settled before anything is changed. The profile is touched only when the
// request is really about to be sent.
QCoro::Task<void> addFriendIn(CorePtr core, QString userID, QString greeting, bool fromChat) {
  const QString me = core->session.userID;
  const QString id = userID.trimmed();
  if (id == me) throw ChatApiException(L(QStringLiteral("不能添加自己")));
  const std::optional<Person> other = co_await findUserIn(core, id);
  // Somebody who does not want to be found gets the same answer as an ID that does not exist. From
  // a chat the two have met already, so that setting is not applied.
  if (!other || (!other->findable && !fromChat)) throw ChatApiException(L(QStringLiteral("没有这个用户 ID")));
  // A custom ID may have named the account itself.
  if (other->userID == me) throw ChatApiException(L(QStringLiteral("不能添加自己")));
  const Person mine = co_await myselfIn(core);
  // Blocking is looked up in the profile documents of both sides, which is why blockIn writes the
  // list there as well.
  const bool blockedMe = other->blocked.contains(me);
  const bool iBlocked = mine.blocked.contains(other->userID);
  if (fromChat && blockedMe) throw ChatApiException(L(QStringLiteral("你已经被对方拉黑")));
  if (fromChat && iBlocked) throw ChatApiException(L(QStringLiteral("对方在您的黑名单中，不能发送消息")));
  // Outside a chat, a block in either direction is worded like an unknown ID, so the answer does
  // not give the block away. The chat wordings above must be tried first or this one would hide
  // them.
  if (iBlocked || blockedMe) throw ChatApiException(L(QStringLiteral("没有这个用户 ID")));
  if (other->addPolicy == QLatin1String("closed")) throw ChatApiException(L(QStringLiteral("对方拒绝好友申请")));

  const QString target = other->userID;
  QCoro::Task<void> cleared = clearBreakIn(core, target);
  // Awaited before the request goes out: if clearing the marks fails, no request is sent while the
  // profile still lists the person as dropped.
  co_await std::move(cleared);
  QString message = greeting.trimmed();
  if (message.isEmpty()) message = L(QStringLiteral("申请添加您为好友"));
  Json body = Json::object();
  body["fromUserID"] = json_read::utf8(me);
  body["toUserID"] = json_read::utf8(target);
  body["reqMsg"] = json_read::utf8(message);
  body["ex"] = fromChat ? "{\"dm\":1}" : "";
  co_await dataFor(core, core->line.endpoints().im(QStringLiteral("/friend/add_friend")), std::move(body),
                   core->session.token);
}

QCoro::Task<void> respondIn(CorePtr core, FriendRequest request, bool accept) {
  Json body = Json::object();
  body["fromUserID"] = json_read::utf8(request.fromUserID);
  body["toUserID"] = json_read::utf8(core->session.userID);
  body["handleResult"] = accept ? 1 : -1;
  body["handleMsg"] = "";
  // Kept outside the handler because C++ allows no co_await inside a catch block, and the answer
  // has to be fetched before deciding.
  std::optional<ChatApiException> refused;
  try {
    co_await dataFor(core, core->line.endpoints().im(QStringLiteral("/friend/add_friend_response")), std::move(body),
                     core->session.token);
    co_return;
  } catch (const ChatApiException& e) {
    refused = e;
  }
  // Another device of the account may have answered first.
  std::optional<qint64> answer;
  try {
    answer = co_await answerOf(core, request.fromUserID);
  } catch (const ScopeCancelled&) {
    // Other failures of this second look are ignored, and the first refusal is reported in their
    // place.
    throw;
  } catch (...) {
  }
  if (answer) {
    // An answer equal to the one wanted counts as success. Refusing a request accepted elsewhere
    // gets its own wording. Everything else, such as accepting one that was refused, one still at
    // 0 or an answer that could not be read, ends in the first refusal.
    if (*answer == 1 && accept) co_return;
    if (*answer == -1 && !accept) co_return;
    if (*answer == 1 && !accept) throw ChatApiException(L(QStringLiteral("这个申请已在其他设备上通过")));
  }
  throw *refused;
}

// For calls whose reply matters only by succeeding or failing.
QCoro::Task<void> post1(CorePtr core, QString path, Json body) {
  co_await dataFor(core, core->line.endpoints().im(path), std::move(body), core->session.token);
}

// Changes two places in order: the server's own list, then the copy in the profile, which others
// can read. A refusal of the first call leaves the profile as it was.
QCoro::Task<void> blockIn(CorePtr core, QString userID, bool blocking) {
  Json body = Json::object();
  body["ownerUserID"] = json_read::utf8(core->session.userID);
  body["blackUserID"] = json_read::utf8(userID);
  const QString path = blocking ? QStringLiteral("/friend/add_black") : QStringLiteral("/friend/remove_black");
  co_await post1(core, path, std::move(body));
  ProfileEdit edit = [userID, blocking](const std::optional<Person>& current, Person& next) {
    requireOwn(current);
    if (blocking) {
      if (!next.blocked.contains(userID)) next.blocked << userID;
    } else {
      next.blocked.removeAll(userID);
    }
    // May say true when the list is as it was; wouldChange then finds no difference and nothing is
    // written.
    return true;
  };
  co_await rewriteProfile(core, std::move(edit));
}

}  // namespace

// ------------------------------------------------------------ SocialApi

const ScopeToken& SocialApi::scope() const { return _core->scope; }

// Without a `client` the instance gets a state of its own, and its reads and profile writes are
// then neither joined nor queued with those of other instances.
SocialApi::SocialApi(NetLine line, Session session, ScopeToken scope, std::shared_ptr<SocialClientState> client)
    : _core(std::make_shared<Core>(Core{.line = line, .session = std::move(session), .scope = std::move(scope),
                                        .client = client ? std::move(client) : std::make_shared<SocialClientState>()})) {
}

const std::shared_ptr<SocialClientState>& SocialApi::client() const { return _core->client; }

SocialApi SocialApi::scopedTo(ScopeToken scope) const {
  // The new instance has a Core of its own, so its custom ID cache and upload counter start
  // afresh; only the client state is common to both.
  return SocialApi(_core->line, _core->session, std::move(scope), _core->client);
}

const NetLine& SocialApi::line() const { return _core->line; }

const Session& SocialApi::session() const { return _core->session; }

QHash<QString, QString> SocialApi::customIDCache() const { return _core->customIDCache; }

// Never joins another read, unlike data(), and is the one that lets the caller set how large an
// answer may be.
QCoro::Task<Json> SocialApi::send(QUrl uri, Json body, QString token, qint64 cap) {
  return sendFor(_core, std::move(uri), std::move(body), std::move(token), cap);
}

QCoro::Task<Json> SocialApi::data(QUrl uri, Json body, QString token) {
  return dataFor(_core, std::move(uri), std::move(body), std::move(token));
}

QCoro::Task<std::optional<Person>> SocialApi::findUser(QString id) { return findUserIn(_core, std::move(id)); }

QCoro::Task<QList<Person>> SocialApi::findUsers(QStringList userIDs) {
  // The lambda captures nothing and gets everything as arguments. Arguments are copied into the
  // coroutine's frame, while captures would go with the temporary lambda as soon as this method
  // returns. The other methods written this way need it for the same reason.
  return [](CorePtr core, QStringList ids) -> QCoro::Task<QList<Person>> {
    const QStringList asked = cleanIDs(ids);
    QList<Person> people;
    if (asked.isEmpty()) co_return people;
    Json body = Json::object();
    body["userIDs"] = idsJson(asked);
    const Json reply = co_await dataFor(core, core->line.endpoints().im(QStringLiteral("/user/get_users_info")),
                                        std::move(body), core->session.token);
    QStringList found;
    for (const Json& user : mapList(reply, {"usersInfo"})) {
      // People come in the order of the reply, and an ID the server does not know is simply
      // missing, so the result cannot be matched to `userIDs` by position.
      if (textOf(user, "userID").isEmpty()) continue;
      people << personFrom(user, core->session.userID);
      found << people.last().userID;
    }
    const QHash<QString, QString> customs = co_await customIDsIn(core, found, true);
    for (Person& p : people) p.customID = customs.value(p.userID.trimmed());
    co_return people;
  }(_core, std::move(userIDs));
}

QCoro::Task<Person> SocialApi::myself() { return myselfIn(_core); }

QCoro::Task<QHash<QString, QString>> SocialApi::customIDsOf(QStringList userIDs, bool fresh) {
  return customIDsIn(_core, std::move(userIDs), fresh);
}

QCoro::Task<QString> SocialApi::setCustomID(QString customID) {
  return [](CorePtr core, QString custom) -> QCoro::Task<QString> {
    Json body = Json::object();
    body["customID"] = json_read::utf8(custom.trimmed());
    const Json reply =
        co_await dataFor(core, core->line.endpoints().call(QStringLiteral("/alias")), std::move(body),
                         core->session.token);
    // What the server says it stored is cached and returned, which need not be the text that was
    // asked for.
    const QString stored = textOf(reply, "customID");
    core->customIDCache.insert(core->session.userID, stored);
    co_return stored;
  }(_core, std::move(customID));
}

QCoro::Task<void> SocialApi::setRemark(QString friendUserID, QString remark) {
  Json body = Json::object();
  body["ownerUserID"] = json_read::utf8(_core->session.userID);
  body["friendUserID"] = json_read::utf8(friendUserID);
  body["remark"] = json_read::utf8(remark.trimmed());
  return post1(_core, QStringLiteral("/friend/set_friend_remark"), std::move(body));
}

QCoro::Task<QString> SocialApi::cardOwner(QString code) {
  return [](CorePtr core, QString card) -> QCoro::Task<QString> {
    Json body = Json::object();
    body["code"] = json_read::utf8(card);
    const Json reply =
        co_await dataFor(core, core->line.endpoints().call(QStringLiteral("/card/resolve")), std::move(body),
                         core->session.token);
    const QString userID = textOf(reply, "userID");
    // Here an unknown code is an error, where resolveID would go on with the text: a card's code
    // is no user ID to try.
    if (userID.isEmpty()) throw ChatApiException(L(QStringLiteral("这张名片已失效")));
    core->customIDCache.insert(userID, textOf(reply, "customID"));
    co_return userID;
  }(_core, std::move(code));
}

QCoro::Task<QList<Person>> SocialApi::friends() { return friendsIn(_core); }

QCoro::Task<bool> SocialApi::isStillFriend(QString userID) {
  return [](CorePtr core, QString id) -> QCoro::Task<bool> {
    // Reads the whole friend list and its custom IDs, so one check costs as much as friends().
    const QList<Person> all = co_await friendsIn(core);
    co_return std::any_of(all.begin(), all.end(), [&id](const Person& p) { return p.userID == id; });
  }(_core, std::move(userID));
}

QCoro::Task<QList<FriendRequest>> SocialApi::incomingRequests() { return incomingIn(_core); }

QCoro::Task<QList<FriendRequest>> SocialApi::outgoingRequests() {
  return [](CorePtr core) -> QCoro::Task<QList<FriendRequest>> {
    const QString me = core->session.userID;
    const QList<FriendRequest> all =
        co_await requestPages(core, QStringLiteral("/friend/get_self_friend_apply_list"), false);
    QList<FriendRequest> mine;
    for (const FriendRequest& r : all) {
      // Unlike incomingRequests this keeps answered requests too, so callers have to look at
      // handleResult.
      if (r.fromUserID == me) mine << r;
    }
    QList<FriendRequest> out = co_await withCustomIDs(core, mine);
    co_return out;
  }(_core);
}

QCoro::Task<QList<FriendRequest>> SocialApi::friendHistory() {
  return [](CorePtr core) -> QCoro::Task<QList<FriendRequest>> {
    const QList<FriendRequest> incoming =
        co_await requestPages(core, QStringLiteral("/friend/get_friend_apply_list"), false);
    const QList<FriendRequest> outgoing =
        co_await requestPages(core, QStringLiteral("/friend/get_self_friend_apply_list"), false);
    QList<FriendRequest> all;
    QSet<QString> seen;
    for (const QList<FriendRequest>* list : {&incoming, &outgoing}) {
      for (const FriendRequest& r : *list) {
        const QString key = requestKey(r);
        // One set of keys covers both lists, so an entry found in each is shown once, taken from
        // the incoming side.
        if (seen.contains(key)) continue;
        seen.insert(key);
        all << r;
      }
    }
    // Newest first. The sort is stable, so of requests with the same time the incoming ones stay
    // before the outgoing ones.
    std::stable_sort(all.begin(), all.end(),
                     [](const FriendRequest& a, const FriendRequest& b) { return a.createTime > b.createTime; });
    QList<FriendRequest> out = co_await withCustomIDs(core, all);
    co_return out;
  }(_core);
}

QCoro::Task<void> SocialApi::addFriend(QString userID, QString greeting, bool fromChat) {
  return addFriendIn(_core, std::move(userID), std::move(greeting), fromChat);
}

QCoro::Task<void> SocialApi::respondToRequest(FriendRequest request, bool accept) {
  return respondIn(_core, std::move(request), accept);
}

// Ends the friendship on the server only. The marks in the own profile are made separately by
// noteFriendRemoved.
QCoro::Task<void> SocialApi::deleteFriend(QString friendUserID) {
  Json body = Json::object();
  body["ownerUserID"] = json_read::utf8(_core->session.userID);
  body["friendUserID"] = json_read::utf8(friendUserID);
  return post1(_core, QStringLiteral("/friend/delete_friend"), std::move(body));
}

QCoro::Task<void> SocialApi::ensureFriend(QString userID) {
  Json body = Json::object();
  body["ownerUserID"] = json_read::utf8(_core->session.userID);
  body["friendUserIDs"] = Json::array({json_read::utf8(userID)});
  return post1(_core, QStringLiteral("/friend/import_friend"), std::move(body));
}

// The reverse of clearBreakIn: puts the user on both lists, once each. For a user already on both,
// or an empty ID, wouldChange finds nothing new and no write follows.
QCoro::Task<void> SocialApi::noteFriendRemoved(QString userID) {
  return rewriteProfile(_core, [userID](const std::optional<Person>& current, Person& next) {
    requireOwn(current);
    if (!userID.isEmpty() && !next.dropped.contains(userID)) next.dropped << userID;
    if (!userID.isEmpty() && !next.wiped.contains(userID)) next.wiped << userID;
    return true;
  });
}

QCoro::Task<void> SocialApi::clearFriendBreak(QString userID) { return clearBreakIn(_core, std::move(userID)); }

QCoro::Task<void> SocialApi::block(QString userID) { return blockIn(_core, std::move(userID), true); }

QCoro::Task<void> SocialApi::unblock(QString userID) { return blockIn(_core, std::move(userID), false); }

// Reads the server's own list, not the copy in the profile. Only the user ID and nickname are
// filled in; the rest of each person is default.
QCoro::Task<QList<Person>> SocialApi::blacklist() {
  return [](CorePtr core) -> QCoro::Task<QList<Person>> {
    const QList<Json> items = co_await readPages(core, QStringLiteral("/friend/get_black_list"),
                                                 social_api::kListPage, {"blacks"}, false);
    QList<Person> out;
    QSet<QString> seen;
    for (const Json& item : items) {
      const Json& info = json_read::field(item, "blackUserInfo");
      if (!info.is_object()) continue;
      Person p = Person::defaultFor(textOf(info, "userID"));
      if (p.userID.isEmpty() || seen.contains(p.userID)) continue;
      seen.insert(p.userID);
      p.nickname = textOf(info, "nickname");
      out << p;
    }
    co_return out;
  }(_core);
}

// An absent value leaves its field alone, while a present one replaces it, even if empty. Lists
// are replaced whole and not merged with the current ones. An empty nickname or picture URL does
// not clear what the server holds.
QCoro::Task<void> SocialApi::updateProfile(std::optional<QString> bio, std::optional<QString> nickname,
                                           ProfileUpdate more) {
  return rewriteProfile(_core, [bio, nickname, more](const std::optional<Person>& current, Person& next) {
    requireOwn(current);
    if (bio) next.bio = *bio;
    if (nickname) next.nickname = *nickname;
    if (more.addPolicy) next.addPolicy = *more.addPolicy;
    if (more.blockedUserIDs) next.blocked = *more.blockedUserIDs;
    if (more.devices) next.devices = *more.devices;
    if (more.droppedUserIDs) next.dropped = *more.droppedUserIDs;
    if (more.faceURL) next.faceURL = *more.faceURL;
    if (more.findable) next.findable = *more.findable;
    if (more.groupInvite) next.groupInvite = *more.groupInvite;
    if (more.readSeqs) next.reads = *more.readSeqs;
    if (more.wipedUserIDs) next.wiped = *more.wipedUserIDs;
    return true;
  });
}

QCoro::Task<void> SocialApi::setBlockedList(QStringList userIDs) {
  return rewriteProfile(_core, [userIDs](const std::optional<Person>& current, Person& next) {
    // Without a record this quietly does nothing, where updateProfile would throw.
    if (!current) return false;
    const QSet<QString> wanted(userIDs.cbegin(), userIDs.cend());
    // Compared as sets, so "a", "b" against "b", "a" causes no write. The server's own block list
    // is not touched here, only the copy in the profile.
    if (QSet<QString>(current->blocked.cbegin(), current->blocked.cend()) == wanted) return false;
    next.blocked = userIDs;
    return true;
  });
}

// In the clock of the line's timers; 0 when no write of this account has gone through this client
// state.
qint64 SocialApi::profileWrittenAt() const { return _core->client->profileWrittenAt.value(_core->session.userID, 0); }

// ------------------------------------------------------------ device registry

namespace {

// The new registry from the current one; none to write nothing and answer
// the current one.
using RegistryChange = std::function<std::optional<QList<LoginDevice>>(const QList<LoginDevice>& current)>;

// deviceJson does not write these two either, so clearing them makes the list handed to the caller
// agree with the one stored.
QList<LoginDevice> withoutPlaces(QList<LoginDevice> devices) {
  for (LoginDevice& d : devices) {
    d.ip.clear();
    d.country.clear();
  }
  return devices;
}

QCoro::Task<QList<LoginDevice>> registryWrite(CorePtr core, RegistryChange change) {
  // Shared with the edit rather than referred to, because the queued job may still run after this
  // frame has gone with its owner.
  auto answer = std::make_shared<QList<LoginDevice>>();
  co_await rewriteProfile(std::move(core), [change, answer](const std::optional<Person>& current, Person& next) {
    const Person& own = requireOwn(current);
    std::optional<QList<LoginDevice>> changed = change(own.devices);
    if (!changed) {
      *answer = withoutPlaces(own.devices);
      return false;
    }
    next.devices = withoutPlaces(*changed);
    *answer = next.devices;
    return true;
  });
  // Holds the result of the edit's last run. After a write that run was on the record read back,
  // so changes another device made in between show here; if reading back failed, it is the list as
  // written.
  co_return *answer;
}

// A blank new value never wipes a stored one; " Mac " over "PC" gives "Mac", and "  " over "PC"
// leaves "PC".
QString nonEmpty(const QString& given, const QString& stored) {
  const QString t = given.trimmed();
  return t.isEmpty() ? stored : t;
}

}  // namespace

QCoro::Task<QList<LoginDevice>> SocialApi::noteDevice(LoginDevice device, bool force) {
  // Taken once, outside the edit, because the edit runs again on the record read back: a new time
  // on each run would differ from the one just written and cause another write.
  const qint64 now = _core->line.timers().nowMs();
  return registryWrite(_core, [device, force, now](const QList<LoginDevice>& current) -> std::optional<QList<LoginDevice>> {
    const auto found = std::find_if(current.begin(), current.end(),
                                    [&device](const LoginDevice& d) { return d.id == device.id; });
    // Without `force` a device missing from the registry is not put back, so one that was dropped
    // elsewhere stays out until something asks for it expressly.
    if (found == current.end() && !force) return std::nullopt;
    // Places are cleared because `merged` has none: an old entry that still had them would never
    // compare equal below.
    const LoginDevice entry = found == current.end() ? LoginDevice{} : withoutPlaces({*found}).first();
    LoginDevice merged;
    merged.id = device.id;
    merged.platform = device.platform;
    merged.at = device.at < 1 ? now : device.at;
    merged.name = nonEmpty(device.name, entry.name.trimmed());
    if (merged.name.isEmpty()) merged.name = L(QStringLiteral("设备"));
    merged.os = nonEmpty(device.os, entry.os);
    merged.code = nonEmpty(device.code, entry.code);
    if (merged.code.isEmpty()) merged.code = device_label::deviceCodeOf(device.id);
    merged.ver = nonEmpty(device.ver, entry.ver);
    // The first time stays once it is set: an entry first seen at 100 and now at 900 keeps 100. A
    // new entry starts with its own `at`.
    merged.first = entry.first >= 1 ? entry.first : merged.at;
    merged.alias = nonEmpty(device.alias, entry.alias.trimmed());
    // Read back as written: another device may have put itself first
    // since, which is no reason to write again.
    if (found != current.end() && entry == merged) return std::nullopt;
    QList<LoginDevice> others;
    for (const LoginDevice& d : current) {
      if (d.id != device.id) others << d;
    }
    // This device goes to the front and at most four others follow, so the registry written here
    // holds no more than five.
    QList<LoginDevice> out{merged};
    out << social_api::makeRoomForDevice(others);
    return out;
  });
}

// Changes nothing, but goes through the queue like a write, so it sees every profile change queued
// before it. An account without a record makes it throw.
QCoro::Task<QList<LoginDevice>> SocialApi::readDevices() {
  return registryWrite(_core, [](const QList<LoginDevice>&) -> std::optional<QList<LoginDevice>> {
    return std::nullopt;
  });
}

// Has two modes. With `onlyID` that one device goes and `keepID` is not looked at; without it
// everything but `keepID` goes. From a, b, c, keeping "a" leaves a, while only "b" leaves a and c.
QCoro::Task<QList<LoginDevice>> SocialApi::dropDevices(QString keepID, std::optional<QString> onlyID) {
  return registryWrite(_core, [keepID, onlyID](const QList<LoginDevice>& current) -> std::optional<QList<LoginDevice>> {
    QList<LoginDevice> out;
    for (const LoginDevice& d : current) {
      if (onlyID ? d.id != *onlyID : d.id == keepID) out << d;
    }
    return out;
  });
}

QCoro::Task<QList<LoginDevice>> SocialApi::dropStaleDevices(QString thisID, qint64 cutoffMs) {
  return registryWrite(_core, [thisID, cutoffMs](const QList<LoginDevice>& current) -> std::optional<QList<LoginDevice>> {
    QList<LoginDevice> out;
    for (const LoginDevice& d : current) {
      // This device always stays, and so does one without a known time, since nothing shows it to
      // be old. With a cutoff of 1000, a device at 999 goes and one at 1000 stays.
      if (d.id == thisID || d.at <= 0 || d.at >= cutoffMs) out << d;
    }
    return out;
  });
}

QCoro::Task<QList<LoginDevice>> SocialApi::renameDevice(QString alias, QString deviceID) {
  return registryWrite(_core, [alias, deviceID](const QList<LoginDevice>& current) -> std::optional<QList<LoginDevice>> {
    QList<LoginDevice> out = current;
    for (LoginDevice& d : out) {
      // A blank alias removes the name given before, as empty aliases are not written. An unknown
      // device ID leaves the list equal and so causes no write.
      if (d.id == deviceID) d.alias = alias.trimmed();
    }
    return out;
  });
}

QCoro::Task<void> SocialApi::rememberGroupReads(QMap<QString, qint64> seqs) {
  seqs.removeIf([](const auto& mark) { return mark.key().isEmpty() || mark.value() < 1; });
  // A finished task, so that a call with no usable marks neither enters the queue nor reads the
  // record.
  if (seqs.isEmpty()) return []() -> QCoro::Task<void> { co_return; }();
  return rewriteProfile(_core, [seqs](const std::optional<Person>& current, Person& next) {
    // Without the own record the write would blank the nickname.
    const Person& own = requireOwn(current);
    bool rose = false;
    for (auto it = seqs.cbegin(); it != seqs.cend(); ++it) {
      // Marks only rise: with 12 stored, 10 is passed over and 15 is written. This also makes the
      // second run a no-op once the write holds, even if another device has gone further in the
      // meantime.
      if (own.reads.value(it.key(), 0) >= it.value()) continue;
      next.reads.insert(it.key(), it.value());
      rose = true;
    }
    return rose;
  });
}

// ------------------------------------------------------------ uploads

QCoro::Task<QString> SocialApi::uploadBytes(QByteArray bytes, QString contentType, QString filename, QString path,
                                            qint64 size, std::chrono::milliseconds idleLimit) {
  // Taken now, so uploads started in the same microsecond still differ.
  const int counter = _core->uploadCounter++;
  const QString name = upload_form::safeName(filename);
  const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  upload_form::Steps steps;
  steps.prepareUri = _core->line.endpoints().im(QStringLiteral("/object/initiate_form_data"));
  // The user ID, the time in microseconds and the counter make the name differ between uploads of
  // the same file, as in "u1/1700000000000000-0-cat.png".
  steps.prepareBody["name"] = json_read::utf8(_core->session.userID + QLatin1Char('/') + QString::number(micros) +
                                              QLatin1Char('-') + QString::number(counter) + QLatin1Char('-') + name);
  steps.prepareBody["contentType"] = json_read::utf8(contentType);
  steps.prepareBody["group"] = "";
  steps.completeUri = _core->line.endpoints().im(QStringLiteral("/object/complete_form_data"));
  steps.completeBody = Json::object();
  return upload_form::run(*this, std::move(steps), std::move(bytes), std::move(path), name, size, idleLimit);
}

QCoro::Task<QString> SocialApi::uploadChannelBytes(QString channelID, QByteArray bytes, QString contentType,
                                                   QString filename, QString path, qint64 size,
                                                   std::chrono::milliseconds idleLimit) {
  // The name goes out without the user, time and counter that uploadBytes puts before it, and this
  // path does not move the counter. The channel ID is sent in both the preparing and the
  // completing step.
  const QString name = upload_form::safeName(filename);
  upload_form::Steps steps;
  steps.prepareUri = _core->line.endpoints().call(QStringLiteral("/channel/upload"));
  steps.prepareBody["channelID"] = json_read::utf8(channelID);
  steps.prepareBody["name"] = json_read::utf8(name);
  steps.prepareBody["contentType"] = json_read::utf8(contentType);
  steps.completeUri = _core->line.endpoints().call(QStringLiteral("/channel/upload/done"));
  steps.completeBody["channelID"] = json_read::utf8(channelID);
  return upload_form::run(*this, std::move(steps), std::move(bytes), std::move(path), name, size, idleLimit);
}

int SocialApi::uploadCounter() const { return _core->uploadCounter; }

namespace social_api {

// Keeps at most four devices, dropping the ones known longest, and leaves the rest in their order.
// First times of 50, 10, 30, 20, 40 lose the second entry and give 50, 30, 20, 40.
QList<LoginDevice> makeRoomForDevice(const QList<LoginDevice>& others) {
  constexpr qsizetype kKept = 4;
  if (others.size() <= kKept) return others;
  // Goes by when a device first appeared, not by when it was last seen; entries without that time
  // fall back to the latter.
  auto age = [&others](qsizetype i) { return others[i].first >= 1 ? others[i].first : others[i].at; };
  // Positions are sorted instead of the devices, so that the survivors can be copied out in the
  // order they came.
  QList<qsizetype> order;
  for (qsizetype i = 0; i < others.size(); ++i) order << i;
  std::stable_sort(order.begin(), order.end(), [&age](qsizetype a, qsizetype b) { return age(a) < age(b); });
  QSet<qsizetype> dropped;
  for (qsizetype i = 0; i < others.size() - kKept; ++i) dropped.insert(order[i]);
  QList<LoginDevice> out;
  for (qsizetype i = 0; i < others.size(); ++i) {
    if (!dropped.contains(i)) out << others[i];
  }
  return out;
}

bool isGroupJoin(const TextMessage& message) { return message.serviceKind == QLatin1String("group_join"); }

ShadowInbox::Social shadowInboxSocial(NetLine line) {
  // The background inboxes' own client: their reads of one account at
  // once are sent once.
  auto client = std::make_shared<SocialClientState>();
  ShadowInbox::Social social;
  // These lambdas use their captures only before the first co_await. Captures belong to the lambda
  // and not to the coroutine's frame, so code after an await must not touch them unless the lambda
  // is sure to live that long.
  social.findUser = [line, client](Session session, QString userID) -> QCoro::Task<std::optional<Person>> {
    // The empty scope ties the call to no owner, so the request is ended early by its time-out
    // alone.
    SocialApi api(line, std::move(session), {}, client);
    auto found = co_await api.findUser(std::move(userID));
    co_return found;
  };
  social.readCursors = [line, client](Session session) -> QCoro::Task<QHash<QString, ReadCursor>> {
    SocialApi api(line, std::move(session), {}, client);
    auto cursors = co_await api.readCursors();
    co_return cursors;
  };
  social.recentMessages = [line, client](Session session) -> QCoro::Task<ChatHistory> {
    SocialApi api(line, std::move(session), {}, client);
    auto history = co_await api.recentMessages();
    co_return history;
  };
  social.incomingRequests = [line, client](Session session) -> QCoro::Task<QList<FriendRequest>> {
    SocialApi api(line, std::move(session), {}, client);
    auto requests = co_await api.incomingRequests();
    co_return requests;
  };
  return social;
}

QString shownNickname(const QString& nickname) { return im_records::shownNickname(nickname); }

ProfileDoc profileFromEx(const QString& ex) {
  const QString text = ex.trimmed();
  ProfileDoc doc;
  // Text that begins with a brace but does not parse to an object falls through to the end and
  // becomes the bio, so "{hi" is kept as it was typed.
  if (text.startsWith(QLatin1Char('{'))) {
    const Json object = json_read::parse(text);
    if (object.is_object()) {
      doc.bio = textOf(object, "bio").trimmed();
      const Json& findable = json_read::field(object, "findable");
      // Only an explicit false hides the account; a missing value or one of another type leaves it
      // findable.
      doc.findable = !(findable.is_boolean() && !findable.get<bool>());
      // The fallbacks differ: an unknown addPolicy asks for verification, while an unknown
      // groupInvite is open. "verify" is not in its list, yet comes out unchanged through the
      // fallback.
      doc.addPolicy = knownOr(textOf(object, "addPolicy"), {"open", "closed"}, "verify");
      doc.groupInvite = knownOr(textOf(object, "groupInvite"), {"ask", "closed"}, "open");
      doc.dropped = idList(json_read::field(object, "dropped"));
      doc.wiped = idList(json_read::field(object, "wiped"));
      doc.reads = readMap(json_read::field(object, "reads"));
      doc.devices = deviceList(json_read::field(object, "devices"));
      doc.blocked = idList(json_read::field(object, "blocked"));
      doc.lastSeen = json_read::intOrParsed(json_read::field(object, "lastSeen"));
      // Raised to the newest device time, so a stored 500 with a device at 700 reads as 700.
      for (const LoginDevice& d : doc.devices) doc.lastSeen = std::max(doc.lastSeen, d.at);
      return doc;
    }
  }
  // Older clients kept only the bio here, as plain text.
  doc.bio = text;
  return doc;
}

// Must stay the mirror of profileFromEx: a field added to one and not the other would be lost at
// the next write of the profile. Both trim the bio and apply the same fallbacks, which keeps a
// document stable when it is read and written again, as wouldChange needs.
QString encodeProfile(const ProfileDoc& doc) {
  Json out = Json::object();
  out["bio"] = json_read::utf8(doc.bio.trimmed());
  out["findable"] = doc.findable;
  out["addPolicy"] = json_read::utf8(knownOr(doc.addPolicy, {"open", "closed"}, "verify"));
  out["groupInvite"] = json_read::utf8(knownOr(doc.groupInvite, {"ask", "closed"}, "open"));
  // Empty lists are left out, and the reader gives an empty list for a missing one.
  if (!doc.dropped.isEmpty()) out["dropped"] = idsJson(doc.dropped);
  if (!doc.wiped.isEmpty()) out["wiped"] = idsJson(doc.wiped);
  if (!doc.reads.isEmpty()) {
    Json reads = Json::object();
    for (auto it = doc.reads.constBegin(); it != doc.reads.constEnd(); ++it) reads[json_read::utf8(it.key())] = it.value();
    out["reads"] = std::move(reads);
  }
  if (!doc.devices.isEmpty()) {
    Json devices = Json::array();
    for (const LoginDevice& d : doc.devices) devices.push_back(deviceJson(d));
    out["devices"] = std::move(devices);
  }
  if (!doc.blocked.isEmpty()) out["blocked"] = idsJson(doc.blocked);
  if (doc.lastSeen > 0) out["lastSeen"] = doc.lastSeen;
  return json_read::dumpQ(out);
}

// Takes the entries as they come: repeats stay in and custom IDs are not filled, which
// requestPages and withCustomIDs do for the lists read here.
QList<FriendRequest> friendRequestsFrom(const Json& reply) {
  QList<FriendRequest> out;
  for (const Json& item : mapList(reply, {"FriendRequests", "friendRequests"})) out << requestFrom(item);
  return out;
}

}  // namespace social_api

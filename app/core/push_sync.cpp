/*
 * Reports this device, its alert settings and what was read to the push endpoints. Each method
 * builds a JSON body and sends it through post(), which turns every failure of a request into
 * false; only prefs() looks at that answer, the others let a failed report go. Arguments are taken
 * by value because the coroutines go on after the caller's own variables may be gone.
 */
#include "core/push_sync.h"

#include <algorithm>

#include "core/endpoints.h"
#include "core/with_timeout.h"

using json_read::Json;

// Sorting makes the order of the muted chats irrelevant: alerts on, sound "ding" and muted "b",
// "a" give "true|ding|a,b".
QString PushSync::signature(bool alerts, QStringList muted, const QString& sound) {
  std::sort(muted.begin(), muted.end());
  return QString::fromLatin1(alerts ? "true" : "false") + QLatin1Char('|') + sound + QLatin1Char('|') +
         muted.join(QLatin1Char(','));
}

QCoro::Task<bool> PushSync::post(NetLine line, QString path, Json body, QString token, QString qvSession) {
  try {
    QCoro::Task<Json> sending =
        ChatApi::post(line, line.endpoints().call(path), std::move(body), std::move(token), std::move(qvSession));
    const Json reply = co_await withTimeout(std::move(sending), kTimeout, line.limits());
    // What this raises ends in the catch below, like a timeout, so true means that a reply came in
    // time and passed this check.
    ChatApi::requireOk(reply);
    co_return true;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<void> PushSync::registerDevice(NetLine line, Session session, PushDevice device) {
  if (device.id.isEmpty()) co_return;
  Json body = Json::object();
  body["rid"] = json_read::utf8(device.id);
  body["userID"] = json_read::utf8(session.userID);
  body["hide"] = device.hide;
  co_await post(line, QStringLiteral("/push/device"), std::move(body), session.token, session.qvSession);
}

QCoro::Task<void> PushSync::drop(NetLine line, Session session, QString deviceID) {
  if (deviceID.isEmpty()) co_return;
  Json body = Json::object();
  body["rid"] = json_read::utf8(deviceID);
  body["userID"] = json_read::utf8(session.userID);
  // The path is the one registerDevice() uses; this flag alone turns the request into a removal.
  body["remove"] = true;
  co_await post(line, QStringLiteral("/push/device"), std::move(body), session.token, session.qvSession);
}

QCoro::Task<void> PushSync::keepOnly(NetLine line, QStringList userIDs, QString deviceID) {
  QStringList distinct;
  for (const QString& id : userIDs) {
    // "a", "", "b", "a" leaves "a", "b": the first of each is kept, in order.
    if (!id.isEmpty() && !distinct.contains(id)) distinct << id;
  }
  if (distinct.isEmpty() || deviceID.isEmpty()) co_return;
  Json ids = Json::array();
  for (const QString& id : distinct) ids.push_back(json_read::utf8(id));
  Json body = Json::object();
  body["rid"] = json_read::utf8(deviceID);
  body["userIDs"] = std::move(ids);
  // Sent without token and session, since the method gets bare user IDs and no Session.
  co_await post(line, QStringLiteral("/push/device/keep"), std::move(body), QString(), QString());
}

QCoro::Task<void> PushSync::prefs(NetLine line, Session session, bool alerts, QStringList muted, QString sound,
                                  std::shared_ptr<PushPrefsSent> sent) {
  std::sort(muted.begin(), muted.end());
  const QString sig = signature(alerts, muted, sound);
  // Settings equal to the last accepted ones cause no request.
  if (sent->signature == sig) co_return;
  Json keys = Json::array();
  for (const QString& key : muted) keys.push_back(json_read::utf8(key));
  Json body = Json::object();
  body["userID"] = json_read::utf8(session.userID);
  body["muted"] = std::move(keys);
  body["alerts"] = alerts;
  if (!sound.isEmpty()) body["sound"] = json_read::utf8(sound);
  const bool accepted =
      co_await post(line, QStringLiteral("/push/prefs"), std::move(body), session.token, session.qvSession);
  // Noted only once accepted, so settings that failed to arrive are sent again on the next call.
  // The shared pointer keeps the note alive while the request waits.
  if (accepted) sent->signature = sig;
}

QCoro::Task<void> PushSync::read(NetLine line, Session session, QString thread, QString deviceID) {
  Json body = Json::object();
  body["thread"] = json_read::utf8(thread);
  body["rid"] = json_read::utf8(deviceID);
  body["userID"] = json_read::utf8(session.userID);
  co_await post(line, QStringLiteral("/push/read"), std::move(body), session.token, session.qvSession);
}

QCoro::Task<void> PushSync::desk(NetLine line, Session session, bool active) {
  Json body = Json::object();
  body["userID"] = json_read::utf8(session.userID);
  body["active"] = active;
  co_await post(line, QStringLiteral("/push/desk"), std::move(body), session.token, session.qvSession);
}

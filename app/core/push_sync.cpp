#include "core/push_sync.h"

#include <algorithm>

#include "core/endpoints.h"
#include "core/net_client.h"
#include "core/with_timeout.h"

using json_read::Json;

QString PushSync::signature(bool alerts, QStringList muted, const QString& sound) {
  std::sort(muted.begin(), muted.end());
  return QString::fromLatin1(alerts ? "true" : "false") + QLatin1Char('|') + sound + QLatin1Char('|') +
         muted.join(QLatin1Char(','));
}

QCoro::Task<bool> PushSync::post(QString path, Json body, QString token) {
  try {
    const Json reply =
        co_await withTimeout(ChatApi::post(Endpoints::call(path), std::move(body), std::move(token)), kTimeout,
                             net_client::timers());
    ChatApi::requireOk(reply);
    co_return true;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<void> PushSync::registerDevice(Session session, PushDevice device) {
  if (device.id.isEmpty()) co_return;
  Json body = Json::object();
  body["rid"] = json_read::utf8(device.id);
  body["userID"] = json_read::utf8(session.userID);
  body["hide"] = device.hide;
  co_await post(QStringLiteral("/push/device"), std::move(body), session.token);
}

QCoro::Task<void> PushSync::drop(Session session, QString deviceID) {
  if (deviceID.isEmpty()) co_return;
  Json body = Json::object();
  body["rid"] = json_read::utf8(deviceID);
  body["userID"] = json_read::utf8(session.userID);
  body["remove"] = true;
  co_await post(QStringLiteral("/push/device"), std::move(body), session.token);
}

QCoro::Task<void> PushSync::keepOnly(QStringList userIDs, QString deviceID) {
  QStringList distinct;
  for (const QString& id : userIDs) {
    if (!id.isEmpty() && !distinct.contains(id)) distinct << id;
  }
  if (distinct.isEmpty() || deviceID.isEmpty()) co_return;
  Json ids = Json::array();
  for (const QString& id : distinct) ids.push_back(json_read::utf8(id));
  Json body = Json::object();
  body["rid"] = json_read::utf8(deviceID);
  body["userIDs"] = std::move(ids);
  co_await post(QStringLiteral("/push/device/keep"), std::move(body), QString());
}

QCoro::Task<void> PushSync::prefs(Session session, bool alerts, QStringList muted, QString sound,
                                  std::shared_ptr<PushPrefsSent> sent) {
  std::sort(muted.begin(), muted.end());
  const QString sig = signature(alerts, muted, sound);
  if (sent->signature == sig) co_return;
  Json keys = Json::array();
  for (const QString& key : muted) keys.push_back(json_read::utf8(key));
  Json body = Json::object();
  body["userID"] = json_read::utf8(session.userID);
  body["muted"] = std::move(keys);
  body["alerts"] = alerts;
  if (!sound.isEmpty()) body["sound"] = json_read::utf8(sound);
  if (co_await post(QStringLiteral("/push/prefs"), std::move(body), session.token)) sent->signature = sig;
}

QCoro::Task<void> PushSync::read(Session session, QString thread, QString deviceID) {
  Json body = Json::object();
  body["thread"] = json_read::utf8(thread);
  body["rid"] = json_read::utf8(deviceID);
  body["userID"] = json_read::utf8(session.userID);
  co_await post(QStringLiteral("/push/read"), std::move(body), session.token);
}

QCoro::Task<void> PushSync::desk(Session session, bool active) {
  Json body = Json::object();
  body["userID"] = json_read::utf8(session.userID);
  body["active"] = active;
  co_await post(QStringLiteral("/push/desk"), std::move(body), session.token);
}

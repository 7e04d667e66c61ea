/*
 * Gathers this device's name, system and code, and turns device and country names into what a user
 * should read. describeThisDevice hands the reading to describeNow on a worker thread and awaits
 * its snapshot. The name checks and the country lookup compare trimmed text exactly, case
 * included.
 */
#include "social/device_label.h"

#include <QSysInfo>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "core/im_records.h"
#include "kit/l10n.h"

using l10n::L;

namespace device_label {

QString deviceCodeOf(const QString& id) { return im_records::deviceCodeOf(id); }

namespace {

DeviceSnapshot describeNow(const QString& deviceID) {
  DeviceSnapshot snapshot;
  snapshot.code = deviceCodeOf(deviceID);
  snapshot.name = QSysInfo::machineHostName().trimmed();
  if (snapshot.name.isEmpty()) snapshot.name = fallbackDeviceName();
  snapshot.os = QSysInfo::prettyProductName().trimmed();
  return snapshot;
}

}  // namespace

QCoro::Task<DeviceSnapshot> describeThisDevice(QString deviceID) {
  // The system's name comes from files under /etc.
  QFuture<DeviceSnapshot> reading = QtConcurrent::run([deviceID] { return describeNow(deviceID); });
  // Suspends instead of blocking, so the caller's event loop keeps running while the worker reads.
  DeviceSnapshot snapshot = co_await reading;
  co_return snapshot;
}

bool isGenericDeviceName(const QString& name) {
  const QString t = name.trimmed();
  if (t.isEmpty()) return true;
  static const char* const kPlatforms[] = {"iPhone", "iPad", "Android", "Mac", "Windows", "Linux"};
  for (const char* p : kPlatforms) {
    // The whole name must match: "Mac" is generic, "Mac mini" is not.
    if (t == QLatin1String(p)) return true;
  }
  for (const QString& word : {QStringLiteral("网页"), QStringLiteral("电脑"), QStringLiteral("设备")}) {
    // Both the Chinese word and its translation count, so "设备" is generic whatever the interface
    // language.
    if (t == word || t == L(word)) return true;
  }
  return false;
}

QString fallbackDeviceName() { return QStringLiteral("Linux"); }

QString countryLabel(const QString& country) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"China", "中国"},        {"Hong Kong", "中国香港"},  {"Taiwan", "中国台湾"},     {"Macao", "中国澳门"},
      {"Japan", "日本"},        {"South Korea", "韩国"},    {"Korea", "韩国"},          {"United States", "美国"},
      {"United Kingdom", "英国"}, {"Singapore", "新加坡"}, {"Australia", "澳大利亚"}, {"Canada", "加拿大"},
      {"Germany", "德国"},      {"France", "法国"},         {"Thailand", "泰国"},       {"Vietnam", "越南"},
      {"Malaysia", "马来西亚"}, {"Indonesia", "印度尼西亚"}, {"Philippines", "菲律宾"}, {"India", "印度"},
      {"Russia", "俄罗斯"}};
  const QString t = country.trimmed();
  if (t.isEmpty()) return QString();
  for (const auto& [english, shown] : kNames) {
    // The static table holds just the Chinese text; translating at each call keeps a label from
    // being fixed in the language of the first call.
    if (t == QLatin1String(english)) return L(QString::fromUtf8(shown));
  }
  return t;
}

}  // namespace device_label

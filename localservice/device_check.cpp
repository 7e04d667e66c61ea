/*
 * Remembers for each user the device IDs seen in the X-Qv-Device header, and can demand a mailed
 * code when a sign-in comes from a device not on that list. The lists sit in a DeviceBook, a named
 * child of the service state made on first use, so they last as long as the state does.
 */
#include "device_check.h"

#include <QHash>
#include <QSet>

#include "route_support.h"

namespace localservice {

namespace {

// Lives as a child of the state, so it shares the state's life without
// the state knowing about it.
class DeviceBook : public QObject {
 public:
  explicit DeviceBook(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("deviceBook")); }
  QHash<QString, QSet<QString>> devices;  // user ID -> device IDs
};

DeviceBook& book(ServiceState& state) {
  if (auto* found = state.findChild<DeviceBook*>(QStringLiteral("deviceBook"), Qt::FindDirectChildrenOnly)) {
    return *found;
  }
  return *new DeviceBook(&state);
}

QString deviceOf(const Request& request) { return QString::fromUtf8(request.header("X-Qv-Device")).trimmed(); }

}  // namespace

void checkLoginDevice(ServiceState& state, const Request& request, const Json& body, const Account& account) {
  const QString device = deviceOf(request);
  if (device.isEmpty()) return;
  QSet<QString>& known = book(state).devices[account.userID];
  const bool asked = body.value("deviceCheck", false) == true;
  // An account without devices passes without a code, and its first device starts the list.
  if (asked && !known.isEmpty() && !known.contains(device)) {
    const QString code = support::text(body, "verifyCode").trimmed();
    if (code.isEmpty()) {
      // Thrown before the insert below, so a refused sign-in leaves the device unknown.
      throw ApiError{20012, QStringLiteral("qvnewdevice"), QStringLiteral("新设备需要邮箱验证码")};
    }
    state.checkCode(account.email, code, true);
  }
  known.insert(device);
}

void rememberDevice(ServiceState& state, const Request& request, const QString& userID) {
  const QString device = deviceOf(request);
  if (!device.isEmpty()) book(state).devices[userID].insert(device);
}

QStringList knownDevices(ServiceState& state, const QString& userID) {
  return book(state).devices.value(userID).values();
}

}  // namespace localservice

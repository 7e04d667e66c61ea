#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

#include "core/platform_bridge_media.h"

// Offline push and the unread badge. The desktop has no push device: the
// push hooks report that nothing is there, and the badge goes to the host.
namespace offline_push_io {

void setPushBadge(platform_bridge_io::HostMedia media, qint64 count);
QCoro::Task<QString> pushDeviceID();
void bindPushAccounts(const QString& userID);

}  // namespace offline_push_io

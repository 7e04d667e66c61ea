/*
 * Posts the unread count to the host without awaiting an answer; the push hooks finish at once.
 */
#include "core/offline_push_io.h"

#include "core/platform_bridge_io.h"

namespace offline_push_io {

void setPushBadge(platform_bridge_io::HostMedia media, qint64 count) {
  // A negative count, say -3, is sent as 0.
  platform_bridge_io::postMedia(media, "setBadge",
                                engine::encodableMap({{"count", engine::EncodableValue::integer(count < 0 ? 0 : count)}}));
}

QCoro::Task<QString> pushDeviceID() { co_return QString(); }

void bindPushAccounts(const QString&) {}

}  // namespace offline_push_io

#include "core/offline_push_io.h"

#include "core/native_channels.h"

namespace offline_push_io {

void setPushBadge(qint64 count) {
  engine::MethodChannel* channel = native_channels::media();
  if (!channel) return;
  channel->invokeMethod("setBadge", engine::encodableMap({{"count", engine::EncodableValue::integer(count < 0 ? 0 : count)}}));
}

QCoro::Task<QString> pushDeviceID() { co_return QString(); }

void bindPushAccounts(const QString&) {}

}  // namespace offline_push_io

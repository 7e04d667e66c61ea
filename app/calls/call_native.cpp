#include "calls/call_native.h"

#include "core/native_channels.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "media/sounds.h"

namespace call_native {

namespace {

QString& remembered() {
  static QString name;
  return name;
}

}  // namespace

void setRingtone(const QString& name) {
  const QString sound = sounds::qvRingSound(name);
  remembered() = sound;
  engine::MethodChannel* channel = native_channels::call();
  if (!channel) return;
  channel->invokeMethod("setRingtone", engine::encodableMap({{"sound", sound}}));
}

QString ringtone() { return remembered(); }

}  // namespace call_native

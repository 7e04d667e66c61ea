#include "calls/call_native.h"

#include <memory>

#include "core/json_read.h"
#include "core/native_channels.h"
#include "core/platform_bridge_io.h"
#include "core/shared_task.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "media/sounds.h"

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

namespace call_native {

namespace {

struct State {
  QString ringtone = QStringLiteral("ring_atria");
  EventHandler bound;
  std::uint64_t boundTicket = 0;
  std::uint64_t lastTicket = 0;
};

State& state() {
  static State instance;
  return instance;
}

QString ringSound() { return sounds::qvRingSound(state().ringtone); }

void send(const char* method, EncodableValue arguments = {}) {
  if (engine::MethodChannel* channel = native_channels::call()) channel->invokeMethod(method, arguments);
}

// Sends and runs `fallback` when the host does not do it.
void sendOr(const char* method, EncodableValue arguments, std::function<void()> fallback) {
  engine::MethodChannel* channel = native_channels::call();
  if (!channel) {
    fallback();
    return;
  }
  channel->invokeMethod(method, arguments, [fallback = std::move(fallback)](const MethodResponse& response) {
    if (!response.ok()) fallback();
  });
}

QCoro::Task<MethodResponse> ask(std::string method, EncodableValue arguments = {}) {
  engine::MethodChannel* channel = native_channels::call();
  if (!channel) co_return MethodResponse::notImplemented();
  auto outcome = std::make_shared<async_detail::Outcome<MethodResponse>>();
  channel->invokeMethod(method, arguments, [outcome](MethodResponse response) { outcome->succeed(std::move(response)); });
  co_return co_await async_detail::awaitOutcome<MethodResponse, true>(outcome);
}

EncodableValue callNotice(const QString& callID, const QString& face, const QString& name, bool video) {
  EncodableMap map;
  map.emplace_back("callID", callID);
  map.emplace_back("name", name);
  map.emplace_back("video", video);
  if (!face.isEmpty()) map.emplace_back("face", face);
  return EncodableValue(std::move(map));
}

json_read::Json jsonOf(const EncodableValue& value) {
  if (value.isNull()) return nullptr;
  if (value.isBool()) return value.asBool();
  if (value.isInteger()) return value.asInteger();
  if (value.isDouble()) return value.asDouble();
  if (value.isString()) return value.asString();
  if (value.isBytes()) return value.asQByteArray().toBase64().toStdString();
  if (value.isList()) {
    json_read::Json out = json_read::Json::array();
    for (const EncodableValue& item : value.asList()) out.push_back(jsonOf(item));
    return out;
  }
  json_read::Json out = json_read::Json::object();
  for (const auto& [key, item] : value.asMap()) {
    const json_read::Json k = jsonOf(key);
    out[k.is_string() ? k.get<std::string>() : k.dump()] = jsonOf(item);
  }
  return out;
}

// A text argument as it is; any other value in its JSON form; none as "".
QString textForm(const EncodableValue& value) {
  if (value.isNull()) return {};
  return json_read::textForm(jsonOf(value));
}

void dispatch(const engine::MethodCall& call) {
  // A copy: the handler may bind another one while it runs.
  EventHandler handler = state().bound;
  if (handler) handler(QString::fromStdString(call.method), textForm(call.arguments));
}

QString statusText(const EncodableValue& answer, const char* key) {
  const EncodableValue* value = answer.find(key);
  if (!value || value->isNull()) return QStringLiteral("undetermined");
  if (value->isString()) return value->asQString();
  return textForm(*value);
}

}  // namespace

void setRingtone(const QString& name) {
  const QString sound = sounds::qvRingSound(name);
  state().ringtone = sound;
  send("setRingtone", engine::encodableMap({{"sound", sound}}));
}

QString ringtone() { return state().ringtone; }

void keepAwake(bool on) { send("keepAwake", engine::encodableMap({{"on", on}})); }
void ended() { send("ended"); }
void connected() { send("connected"); }

void playCue(const QString& name) {
  const QString plain = name == QLatin1String("hangup") ? QStringLiteral("drop") : QStringLiteral("soft");
  sendOr("playCue", engine::encodableMap({{"name", name}}), [plain] { platform_bridge_io::bridgePing(plain); });
}

void setProximity(bool on) { send("setProximity", engine::encodableMap({{"on", on}})); }
void setSpeaker(bool on) { send("setSpeaker", engine::encodableMap({{"on", on}})); }

void ringStart(bool outgoing) {
  const QString sound = ringSound();
  sendOr("ringStart", engine::encodableMap({{"outgoing", outgoing}, {"sound", sound}}),
         [sound] { platform_bridge_io::bridgePing(sound); });
}

void ringStop() { send("ringStop"); }

void showOutgoing(const QString& callID, const QString& face, const QString& name, bool video) {
  send("outgoing", callNotice(callID, face, name, video));
}

void showIncoming(const QString& callID, const QString& face, const QString& name, bool video) {
  send("incoming", callNotice(callID, face, name, video));
}

void openSettings(const QString& what) { send("openSettings", engine::encodableMap({{"what", what}})); }

QCoro::Task<bool> requestMedia(bool video) {
  auto asking = ask("requestMedia", engine::encodableMap({{"video", video}}));
  const MethodResponse r = co_await std::move(asking);
  co_return r.ok() && r.value.isBool() && r.value.asBool();
}

QCoro::Task<MediaStatus> mediaStatus() {
  auto asking = ask("mediaStatus");
  const MethodResponse r = co_await std::move(asking);
  MediaStatus status;
  if (!r.ok() || !r.value.isMap()) co_return status;
  status.mic = statusText(r.value, "mic");
  status.cam = statusText(r.value, "cam");
  const EncodableValue* active = r.value.find("active");
  status.active = !(active && active->isBool() && !active->asBool());
  co_return status;
}

void listen() { native_channels::listenCalls(); }

std::uint64_t bindAction(EventHandler handler) {
  State& s = state();
  s.bound = std::move(handler);
  s.boundTicket = s.bound ? ++s.lastTicket : 0;
  const std::uint64_t ticket = s.boundTicket;
  if (s.bound) {
    native_channels::setCallReceiver(dispatch);
  } else {
    native_channels::setCallReceiver(nullptr);
  }
  return ticket;
}

void unbindAction(std::uint64_t ticket) {
  if (ticket == 0 || ticket != state().boundTicket) return;
  bindAction(nullptr);
}

}  // namespace call_native

/*
 * Carries call operations to the host over a method channel and the host's call events back to one
 * bound handler. Outgoing calls take one of three ways: `send` ignores the answer, `sendOr` runs a
 * local substitute when the host does not do it, and `ask` waits for the answer. Each copes with a
 * null channel, so the methods need no check of their own. Incoming events pass from the receiver
 * set in `bindAction` through `dispatch` to the handler. Numbered tickets tell one binding from
 * the next.
 */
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

namespace {

engine::MethodChannel* callChannel(NativeChannels* channels) { return channels ? channels->call() : nullptr; }

void send(engine::MethodChannel* channel, const char* method, EncodableValue arguments = {}) {
  if (channel) channel->invokeMethod(method, arguments);
}

// Sends and runs `fallback` when the host does not do it.
void sendOr(engine::MethodChannel* channel, const char* method, EncodableValue arguments,
            std::function<void()> fallback) {
  // Without a channel the fallback runs before this returns; otherwise it may run much later, from
  // the answer. It must therefore own whatever it uses.
  if (!channel) {
    fallback();
    return;
  }
  channel->invokeMethod(method, arguments, [fallback = std::move(fallback)](const MethodResponse& response) {
    if (!response.ok()) fallback();
  });
}

QCoro::Task<MethodResponse> ask(engine::MethodChannel* channel, std::string method, EncodableValue arguments = {}) {
  // A missing host looks like one that lacks the method, so callers have one failure to test for.
  if (!channel) co_return MethodResponse::notImplemented();
  // Shared by the callback and this coroutine, so whichever of them finishes last still finds it
  // alive.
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
  // JSON has no byte type, so bytes become Base64 text.
  if (value.isBytes()) return value.asQByteArray().toBase64().toStdString();
  if (value.isList()) {
    json_read::Json out = json_read::Json::array();
    for (const EncodableValue& item : value.asList()) out.push_back(jsonOf(item));
    return out;
  }
  json_read::Json out = json_read::Json::object();
  for (const auto& [key, item] : value.asMap()) {
    const json_read::Json k = jsonOf(key);
    // JSON keys must be strings: a text key stays as it is and another becomes its JSON text, so
    // the number 7 turns into "7". Should a map hold both, the one visited later overwrites the
    // other.
    out[k.is_string() ? k.get<std::string>() : k.dump()] = jsonOf(item);
  }
  return out;
}

// A text argument as it is; any other value in its JSON form; none as "".
QString textForm(const EncodableValue& value) {
  if (value.isNull()) return {};
  return json_read::textForm(jsonOf(value));
}

QString statusText(const EncodableValue& answer, const char* key) {
  const EncodableValue* value = answer.find(key);
  // A missing key and a null value both read as "undetermined", the default of `MediaStatus`.
  if (!value || value->isNull()) return QStringLiteral("undetermined");
  if (value->isString()) return value->asQString();
  return textForm(*value);
}

}  // namespace

CallNative::CallNative(NativeChannels* channels) : channels_(channels) {}

CallNative::~CallNative() {
  // The channels outlive this: they must not hand it another event.
  if (bound_ && channels_) channels_->setCallReceiver(nullptr);
}

platform_bridge_io::HostMedia CallNative::media() const {
  // Without ends there is no host to hear even the plain sounds.
  return channels_ ? platform_bridge_io::HostMedia(channels_->media()) : platform_bridge_io::HostMedia();
}

void CallNative::setRingtone(const QString& name) {
  const QString sound = sounds::qvRingSound(name);
  // Remembered before the host is told and whatever it answers, so that `ringStart` can name the
  // sound even to a host that kept nothing.
  ringtone_ = sound;
  send(callChannel(channels_), "setRingtone", engine::encodableMap({{"sound", sound}}));
}

void CallNative::keepAwake(bool on) { send(callChannel(channels_), "keepAwake", engine::encodableMap({{"on", on}})); }
void CallNative::ended() { send(callChannel(channels_), "ended"); }
void CallNative::connected() { send(callChannel(channels_), "connected"); }

void CallNative::playCue(const QString& name) {
  // Any name but "hangup" falls back to the soft sound.
  const QString plain = name == QLatin1String("hangup") ? QStringLiteral("drop") : QStringLiteral("soft");
  sendOr(callChannel(channels_), "playCue", engine::encodableMap({{"name", name}}),
         [plain, media = media()] { platform_bridge_io::bridgePing(media, plain); });
}

void CallNative::setProximity(bool on) {
  send(callChannel(channels_), "setProximity", engine::encodableMap({{"on", on}}));
}
void CallNative::setSpeaker(bool on) { send(callChannel(channels_), "setSpeaker", engine::encodableMap({{"on", on}})); }

void CallNative::ringStart(bool outgoing) {
  const QString sound = sounds::qvRingSound(ringtone_);
  // The same sound goes to the host and to the fallback, so the tone does not depend on which of
  // them plays it.
  sendOr(callChannel(channels_), "ringStart", engine::encodableMap({{"outgoing", outgoing}, {"sound", sound}}),
         [sound, media = media()] { platform_bridge_io::bridgePing(media, sound); });
}

void CallNative::ringStop() { send(callChannel(channels_), "ringStop"); }

void CallNative::showOutgoing(const QString& callID, const QString& face, const QString& name, bool video) {
  send(callChannel(channels_), "outgoing", callNotice(callID, face, name, video));
}

void CallNative::showIncoming(const QString& callID, const QString& face, const QString& name, bool video) {
  send(callChannel(channels_), "incoming", callNotice(callID, face, name, video));
}

void CallNative::openSettings(const QString& what) {
  send(callChannel(channels_), "openSettings", engine::encodableMap({{"what", what}}));
}

// Nothing of this object is touched once the host is asked: the answer
// may come after it went.
QCoro::Task<bool> CallNative::requestMedia(bool video) {
  auto asking = ask(callChannel(channels_), "requestMedia", engine::encodableMap({{"video", video}}));
  const MethodResponse r = co_await std::move(asking);
  // Just a boolean true counts as consent; a failure, an empty answer or the number 1 all give
  // false.
  co_return r.ok() && r.value.isBool() && r.value.asBool();
}

QCoro::Task<call_native::MediaStatus> CallNative::mediaStatus() {
  auto asking = ask(callChannel(channels_), "mediaStatus");
  const MethodResponse r = co_await std::move(asking);
  call_native::MediaStatus status;
  // An unusable answer yields the defaults: active, with both permissions undetermined.
  if (!r.ok() || !r.value.isMap()) co_return status;
  status.mic = statusText(r.value, "mic");
  status.cam = statusText(r.value, "cam");
  const EncodableValue* active = r.value.find("active");
  // `active` turns false on an explicit boolean false alone; a missing key or a value of another
  // type leaves it true.
  status.active = !(active && active->isBool() && !active->asBool());
  co_return status;
}

void CallNative::listen() {
  if (channels_) channels_->listenCalls();
}

void CallNative::dispatch(const QString& method, const QString& argument) {
  // A copy: the handler may bind another one while it runs.
  call_native::EventHandler handler = bound_;
  if (handler) handler(method, argument);
}

std::uint64_t CallNative::bindAction(call_native::EventHandler handler) {
  // The handler and its ticket are stored before the receiver is set, because setting it can
  // deliver held events at once, and `dispatch` needs `bound_` for them.
  bound_ = std::move(handler);
  // Ticket 0 stands for nothing bound. The counter does not go back on unbinding, so a stale
  // ticket cannot match a later binding.
  boundTicket_ = bound_ ? ++lastTicket_ : 0;
  // Kept in a local because a handler run by `setCallReceiver` may bind again and change
  // `boundTicket_`; the caller must get the ticket of its own binding.
  const std::uint64_t ticket = boundTicket_;
  if (!channels_) return ticket;
  if (bound_) {
    channels_->setCallReceiver(
        [this](const engine::MethodCall& call) { dispatch(QString::fromStdString(call.method), textForm(call.arguments)); });
  } else {
    channels_->setCallReceiver(nullptr);
  }
  return ticket;
}

void CallNative::unbindAction(std::uint64_t ticket) {
  // Say one session binds with ticket 1 and a newer one with 2. When the older goes, 1 differs
  // from 2 and nothing happens; when the newer goes, 2 matches and the receiver is removed.
  // Repeating that call does nothing, since the bound ticket is then 0.
  if (ticket == 0 || ticket != boundTicket_) return;
  bindAction(nullptr);
}

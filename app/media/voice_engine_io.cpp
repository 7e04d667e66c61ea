/*
 * Turns each voice command into a named call on the host's media channel and turns the host's
 * answer into a C++ result or a thrown VoiceEngineError. Commands without a result share ask(),
 * which sends, waits and checks; engineState() does the same itself because it also reads the
 * answer. Nothing is remembered between calls and no order is imposed here, so a caller that needs
 * one has to queue the calls itself.
 */
#include "media/voice_engine_io.h"

#include "core/endpoints.h"
#include "core/friendly_error.h"
#include "core/platform_bridge_io.h"
#include "kit/l10n.h"

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

namespace voice_engine_io {
namespace {

// The answer, or the failure thrown.
void check(const MethodResponse& r) {
  // An error whose friendly text comes out empty, and a failure that is no Error at all, both fall
  // through to the general sentence, so the exception carries a text to show.
  if (r.ok()) return;
  QString text;
  if (r.kind == MethodResponse::Kind::Error) text = friendly_error::friendlyError(QString::fromStdString(r.errorMessage));
  if (text.isEmpty()) text = l10n::L(QStringLiteral("这段语音打不开"));
  throw VoiceEngineError(text);
}

QCoro::Task<void> ask(platform_bridge_io::HostMedia media, std::string method, EncodableValue arguments = {}) {
  auto asking = platform_bridge_io::invokeMedia(media, std::move(method), std::move(arguments));
  const MethodResponse r = co_await std::move(asking);
  check(r);
}

// A number, or a text that reads as one; else 0.
double numberOf(const EncodableValue* value) {
  // A missing key arrives here as null and counts as 0. The text " 2.5 " gives 2.5, while "abc"
  // gives 0.
  if (value == nullptr) return 0;
  if (value->isInteger()) return static_cast<double>(value->asInteger());
  if (value->isDouble()) return value->asDouble();
  if (value->isString()) {
    bool ok = false;
    const double parsed = value->asQString().trimmed().toDouble(&ok);
    if (ok) return parsed;
  }
  return 0;
}

EncodableValue playArguments(const Endpoints& endpoints, const QString& url) {
  EncodableMap map;
  map.emplace_back(EncodableValue("url"), EncodableValue(endpoints.media(url)));
  return EncodableValue(std::move(map));
}

EncodableValue bytesArguments(const QByteArray& bytes, const QString& mime) {
  EncodableMap map;
  map.emplace_back(EncodableValue("bytes"), EncodableValue(bytes));
  map.emplace_back(EncodableValue("mime"), EncodableValue(mime));
  return EncodableValue(std::move(map));
}

}  // namespace

QCoro::Task<void> enginePlay(platform_bridge_io::HostMedia media, const Endpoints& endpoints, QString url) {
  // The arguments are built before the task is returned, so `endpoints` is read during this call
  // and not held by the task.
  return ask(media, "voicePlay", playArguments(endpoints, url));
}

QCoro::Task<void> enginePlayBytes(platform_bridge_io::HostMedia media, QByteArray bytes, QString mime) {
  return ask(media, "voicePlayBytes", bytesArguments(bytes, mime));
}

QCoro::Task<EngineState> engineState(platform_bridge_io::HostMedia media) {
  auto asking = platform_bridge_io::invokeMedia(media, "voiceState");
  const MethodResponse r = co_await std::move(asking);
  check(r);
  EngineState state;
  // An answer that is no map leaves the defaults: not playing, both times 0, no error.
  if (!r.value.isMap()) co_return state;
  const EncodableValue* playing = r.value.find("playing");
  state.playing = playing != nullptr && playing->isBool() && playing->asBool();
  state.position = numberOf(r.value.find("position"));
  state.duration = numberOf(r.value.find("duration"));
  const EncodableValue* error = r.value.find("error");
  if (error != nullptr && error->isString()) state.error = error->asQString();
  co_return state;
}

QCoro::Task<void> enginePause(platform_bridge_io::HostMedia media) { return ask(media, "voicePause"); }
QCoro::Task<void> engineResume(platform_bridge_io::HostMedia media) { return ask(media, "voiceResume"); }
QCoro::Task<void> engineStop(platform_bridge_io::HostMedia media) { return ask(media, "voiceStop"); }

void engineStopLater(platform_bridge_io::HostMedia media) {
  // No response comes back here, so check() is not run and nothing throws; that suits a
  // destructor, which cannot wait.
  platform_bridge_io::postMedia(media, "voiceStop");
}

}  // namespace voice_engine_io

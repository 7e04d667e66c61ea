/*
 * Converts call signals to and from their JSON text and decides how call messages appear in a
 * conversation. A message already read supplies the signal held in its reading; for others the
 * text is decoded on demand. The predicates build on that: steps that do not end a call are
 * hidden, and of several ending messages for one call keepScore() picks the one that stays.
 */
#include "core/call_signal.h"

#include <string>

#include "core/json_read.h"
#include "core/message_reading.h"
#include "kit/l10n.h"

using l10n::L;

namespace {

using json_read::Json;

qint64 integerOf(const Json& value, qint64 fallback) {
  // Both a null value and one whose text form is no integer give the fallback, so a bad number
  // does not reject the whole signal.
  if (value.is_null()) return fallback;
  std::int64_t out = 0;
  if (!json_read::parseInteger(json_read::textFormUtf8(value), out)) return fallback;
  return out;
}

// Ranks the endings of one call; the highest stays in the list. A hangup without talk time scores
// 50, ahead of cancel or reject at 40 and timeout or busy at 30. A drop starts at 10 but gains its
// seconds, so one after 45 seconds scores 55. The cap at 1 << 30 keeps the sum within int.
int keepScore(const CallSignal& s) {
  if (s.action == QLatin1String("hangup")) return int(std::min<qint64>(s.seconds, 1 << 30)) + 50;
  if (s.action == QLatin1String("cancel") || s.action == QLatin1String("reject")) return 40;
  if (s.action == QLatin1String("timeout") || s.action == QLatin1String("busy")) return 30;
  if (s.action == QLatin1String("drop")) return int(std::min<qint64>(s.seconds, 1 << 30)) + 10;
  return 0;
}

// The signal of a call message without copying it out of the record's
// reading; a record not read is decoded into `scratch`.
const CallSignal* signalOf(const TextMessage& message, std::optional<CallSignal>& scratch) {
  // The result points into the message's reading or into `scratch` and must not be used after
  // either is gone. Null means no call message or no usable signal.
  if (!call_signal::isCallSignal(message)) return nullptr;
  if (message_reading::isRead(message)) return message.reading.get()->call();
  scratch = CallSignal::decode(message.text);
  return scratch ? &*scratch : nullptr;
}

}  // namespace

std::optional<CallSignal> CallSignal::decode(const QString& text) {
  // Noted before the parse, so text that turns out not to be a signal counts too.
  message_reading::noteDecoded();
  const Json object = json_read::parse(text);
  if (!object.is_object()) return std::nullopt;
  CallSignal s;
  s.action = json_read::textOf(object, "action");
  s.callID = json_read::textOf(object, "callID");
  s.from = json_read::textOf(object, "from");
  s.to = json_read::textOf(object, "to");
  // These four fields are required; without any one of them there is no signal at all. The fields
  // below have fallbacks instead.
  if (s.action.isEmpty() || s.callID.isEmpty() || s.from.isEmpty() || s.to.isEmpty()) return std::nullopt;
  s.v = integerOf(json_read::field(object, "v"), 1);
  const Json& room = json_read::field(object, "room");
  s.room = room.is_null() ? s.callID : json_read::textForm(room);
  // Any kind other than "video", or none, reads as voice.
  s.kind = json_read::textOf(object, "kind") == QLatin1String("video") ? QStringLiteral("video") : QStringLiteral("voice");
  s.caller = json_read::textOf(object, "caller");
  s.seconds = integerOf(json_read::field(object, "seconds"), 0);
  return s;
}

std::optional<CallSignal> CallSignal::tryParse(const TextMessage& message) {
  if (!call_signal::isCallSignal(message)) return std::nullopt;
  if (message_reading::isRead(message)) {
    const CallSignal* signal = message.reading.get()->call();
    return signal ? std::optional<CallSignal>(*signal) : std::nullopt;
  }
  return decode(message.text);
}

QString CallSignal::encode() const {
  Json out = Json::object();
  out["v"] = v;
  out["action"] = json_read::utf8(action);
  out["callID"] = json_read::utf8(callID);
  out["room"] = json_read::utf8(room);
  out["kind"] = json_read::utf8(kind);
  out["from"] = json_read::utf8(from);
  out["to"] = json_read::utf8(to);
  if (!caller.isEmpty()) out["caller"] = json_read::utf8(caller);
  // A drop carries its seconds even at 0. Other actions leave out a count of 0, which decode()
  // restores as its fallback.
  if (seconds >= 1 || action == QLatin1String("drop")) out["seconds"] = seconds;
  return json_read::dumpQ(out);
}

// The actions that end a call. keepScore() ranks these same six, so a new ending belongs in both
// places.
bool CallSignal::isTerminal() const {
  static const QList<QString> terminal = {QStringLiteral("reject"), QStringLiteral("cancel"), QStringLiteral("hangup"),
                                          QStringLiteral("busy"),   QStringLiteral("timeout"), QStringLiteral("drop")};
  return terminal.contains(action);
}

QString CallSignal::initiator() const {
  if (!caller.isEmpty()) return caller;
  // Without a caller field, a reject is taken as sent by the called side, so the initiator is the
  // one it is addressed to. Other actions name their sender.
  if (action == QLatin1String("reject")) return to;
  return from;
}

QString CallSignal::kindLabel() const { return isVideo() ? L(QStringLiteral("视频通话")) : L(QStringLiteral("语音通话")); }

QString CallSignal::line() const {
  if (action == QLatin1String("hangup")) {
    // A hangup without talk time reads as a missed call, whereas a drop shows its length even when
    // that is 0:00.
    if (seconds > 0) return L(QStringLiteral("通话结束  通话时间 %s"), CallSessionClock::format(seconds));
    return L(QStringLiteral("未接听"));
  }
  if (action == QLatin1String("drop")) return L(QStringLiteral("通话中断  通话时间 %s"), CallSessionClock::format(seconds));
  if (action == QLatin1String("reject")) return L(QStringLiteral("已拒绝"));
  if (action == QLatin1String("cancel")) return L(QStringLiteral("已取消"));
  if (action == QLatin1String("timeout") || action == QLatin1String("busy")) return L(QStringLiteral("未接听"));
  return kindLabel();
}

QString CallSignal::preview() const { return kindLabel() + QLatin1Char(' ') + line(); }

QString CallSignal::listPreview(const QString& userID) const {
  const QString direction = outgoingFor(userID) ? L(QStringLiteral("去电")) : L(QStringLiteral("来电"));
  return direction + QLatin1Char(' ') + kindLabel() + QLatin1Char(' ') + line();
}

CallSignal CallSignal::copyWith(const QString& newAction, const QString& newCaller, const QString& newFrom,
                                const QString& newTo) const {
  // Version, call id, room and kind carry over, so the copy stays part of the same call. The
  // seconds start again at 0, and a caller that needs a duration has to set it afterwards.
  CallSignal s = *this;
  s.action = newAction;
  s.caller = newCaller;
  s.from = newFrom;
  s.to = newTo;
  s.seconds = 0;
  return s;
}

namespace call_signal {

bool isCallSignal(const TextMessage& message) { return message.serviceKind == QLatin1String("call"); }

bool isHiddenCall(const TextMessage& message) {
  std::optional<CallSignal> scratch;
  const CallSignal* s = signalOf(message, scratch);
  // A call message whose signal cannot be decoded is not hidden.
  return s && !s->isTerminal();
}

// True when another message in `messages` is the one kept for this call. With a cancel (40) and a
// timeout (30) under one call id, the timeout is redundant. Each call scans the whole list and may
// decode messages not yet read.
bool isRedundantCall(const TextMessage& message, const QList<TextMessage>& messages) {
  std::optional<CallSignal> scratch;
  const CallSignal* s = signalOf(message, scratch);
  if (!s || !s->isTerminal() || s->callID.isEmpty()) return false;
  const TextMessage* kept = nullptr;
  int best = -1;
  for (const TextMessage& m : messages) {
    std::optional<CallSignal> otherScratch;
    const CallSignal* other = signalOf(m, otherScratch);
    if (!other || other->callID != s->callID || !other->isTerminal()) continue;
    const int score = keepScore(*other);
    // The strict comparison keeps the earliest of equal scores, so exactly one message wins a tie.
    if (score > best) {
      best = score;
      kept = &m;
    }
  }
  return kept && kept->id != message.id;
}

QString callPreview(const TextMessage& message, const QString& userID) {
  const std::optional<CallSignal> s =
      call_signal::isCallSignal(message) ? CallSignal::tryParse(message) : CallSignal::decode(message.text);
  if (!s) return message.text;
  return userID.isEmpty() ? s->preview() : s->listPreview(userID);
}

QString callRoomName(const QString& userA, const QString& userB, qint64 ms) {
  // Sorting the ids gives both sides the same name for the same time: "b" and "a" at 5 make
  // "call-a-b-5" in either order.
  const bool inOrder = userA <= userB;
  const QString& first = inOrder ? userA : userB;
  const QString& second = inOrder ? userB : userA;
  return QStringLiteral("call-") + first + QLatin1Char('-') + second + QLatin1Char('-') + QString::number(ms);
}

CallSignal callReply(const CallSignal& signal, const QString& action, const QString& me) {
  // The reply goes from `me` to the signal's sender but keeps the original caller. If A calls B
  // and B rejects, the reply is from B to A with A as caller, so initiator() still names A.
  const QString caller = signal.caller.isEmpty() ? signal.from : signal.caller;
  return signal.copyWith(action, caller, me, signal.from);
}

}  // namespace call_signal

namespace CallSessionClock {
QString format(qint64 seconds) {
  // Negative counts show as 0:00. Minutes are not split into hours: 65 gives "1:05" and 3600 gives
  // "60:00".
  const qint64 s = std::max<qint64>(seconds, 0);
  return QString::number(s / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace CallSessionClock

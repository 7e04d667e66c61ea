/*
 * Runs one call at a time as a state machine over the phases in `f_`. User actions, peer signals,
 * this account's signals from other devices, host events and timers all change that state, and
 * notify() then tells the listeners. Ways of ending send their signal first, if they have one, and
 * meet in clear(). Since nearly every step waits on the network, `f_.generation` marks which call
 * a coroutine belongs to: reset() and clear() raise it, and a coroutine that finds another number
 * after a wait must leave the fields alone.
 */
#include "calls/call_session.h"

#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include "calls/call_session_media.h"
#include "core/json_read.h"
#include "kit/l10n.h"

using l10n::L;
using namespace std::chrono_literals;

namespace {

constexpr auto kRingFor = 120s;
// Longer than the 120 s of ringing, so a call on another device has a minute to report its own
// time-out before it is let go here.
constexpr auto kAwayUnanswered = 180'000;  // ms
constexpr auto kQuitBound = 2000;          // ms

// Actions whose signal is followed by a ring push. The others that send() carries, such as
// "accept", "hangup" and "drop", go through the gateway alone.
bool ringsPeer(const QString& action) {
  static const char* const actions[] = {"invite", "cancel", "reject", "timeout", "busy"};
  for (const char* a : actions) {
    if (action == QLatin1String(a)) return true;
  }
  return false;
}

bool isTrue(const QString& text) { return text == QLatin1String("1") || text == QLatin1String("true"); }

// Runs a task to its end and swallows its failure. The flag is shared and the loop is watched by a
// QPointer because the waiting function may give up and return first; both stay valid to touch
// afterwards.
QCoro::Task<void> settled(QCoro::Task<void> task, std::shared_ptr<bool> done, QPointer<QEventLoop> loop) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
  *done = true;
  if (loop) loop->quit();
}

}  // namespace

CallSession::CallSession(Session session, Parts parts, QObject* parent)
    : QObject(parent),
      session_(std::move(session)),
      line_(std::move(parts.line)),
      host_(std::move(parts.host)),
      media_(std::move(parts.media)),
      timers_(parts.timers ? *parts.timers : systemClock()) {
  if (parts.followApplication && qGuiApp) {
    // The connections are kept so that dispose() can cut them before it takes the rest apart.
    application_ << QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                     &CallSession::onApplicationState);
    application_ << QObject::connect(qGuiApp, &QCoreApplication::aboutToQuit, this,
                                     &CallSession::settleBeforeQuit);
  }
}

CallSession::~CallSession() { dispose(); }

// ------------------------------------------------------------ notifying

void CallSession::notify() {
  if (disposed_) return;
  // A call on another device does not keep this screen awake. The host hears of it only when the
  // answer changes, so the many clock ticks of a live call cost no host calls.
  const bool awake = f_.phase == CallPhase::outgoing || f_.phase == CallPhase::incoming ||
                     f_.phase == CallPhase::connecting || f_.phase == CallPhase::live;
  if (awake != f_.awake) {
    f_.awake = awake;
    host_->keepAwake(awake);
  }
  emit changed();
}

// ------------------------------------------------------------ signals

call_api::Ring CallSession::ringOf(const QString& action, const QString& peerID) const {
  call_api::Ring ring;
  ring.action = action;
  ring.callID = f_.callID;
  ring.face = line_->selfFace();
  ring.kind = f_.kind;
  ring.name = line_->selfName();
  ring.peerID = peerID;
  ring.room = f_.room;
  ring.video = video();
  return ring;
}

QCoro::Task<void> CallSession::send(QString action, qint64 seconds) {
  const OwnerBound live = bound();
  // With no peer or call there is nobody to tell; the send then counts as done, not as failed.
  if (f_.peerID.isEmpty() || f_.callID.isEmpty()) co_return;
  CallSignal signal;
  signal.v = 1;
  signal.action = action;
  signal.callID = f_.callID;
  signal.room = f_.room;
  signal.kind = f_.kind;
  signal.from = me();
  signal.to = f_.peerID;
  signal.caller = f_.caller.isEmpty() ? me() : f_.caller;
  signal.seconds = seconds;
  // The ID is built from action, call and sender, so repeating a signal repeats its ID. A "drop"
  // leaves the sender out: both ends of a call dropping it produce the same ID.
  const QString id = action == QLatin1String("drop")
                         ? QStringLiteral("call-drop-") + f_.callID
                         : QStringLiteral("call-") + action + QLatin1Char('-') + f_.callID + QLatin1Char('-') + me();
  // The push tells of the signal as it was sent, whatever the call
  // became during the wait.
  std::optional<call_api::Ring> ring;
  if (ringsPeer(action)) ring = ringOf(action, f_.peerID);
  // A failed send raises here, so no push goes out for a signal the gateway did not take.
  co_await live(line_->send(f_.peerID, signal.encode(), id));
  if (ring) host_->ring(*ring);
}

QCoro::Task<void> CallSession::sendQuietly(QString action, qint64 seconds) {
  const OwnerBound live = bound();
  try {
    co_await live(send(std::move(action), seconds));
  } catch (const OwnerGone&) {
    // Passed on ahead of the catch-all: taken for a failed send, it would let the callers go on to
    // use a session that is gone.
    throw;
  } catch (...) {
    // The local call ends regardless.
  }
}

// Answers from the signal's own fields, not from `f_`, so a "busy" to a second caller leaves the
// current call untouched. Nobody waits for the result.
void CallSession::reply(const CallSignal& signal, const QString& action) {
  const CallSignal answer = call_signal::callReply(signal, action, me());
  const QString id = QStringLiteral("call-") + action + QLatin1Char('-') + signal.callID + QLatin1Char('-') + me();
  call_media::unwatched(line_->send(signal.from, answer.encode(), id));
}

qint64 CallSession::seconds() const {
  if (!f_.connectedAt) return 0;
  // Whole seconds, rounded down: 3,900 ms give 3. The lower bound covers a clock set back during
  // the call.
  return std::max<qint64>(0, (timers_.nowMs() - *f_.connectedAt) / 1000);
}

// ------------------------------------------------------------ placing

QCoro::Task<void> CallSession::invite(QString kind, QString face, QString peerID, QString title) {
  const OwnerBound live = bound();
  if (f_.phase != CallPhase::idle) {
    f_.notice = f_.phase == CallPhase::away ? L(QStringLiteral("正在另一台设备通话中，不能再打电话"))
                                             : L(QStringLiteral("您已经在通话中啦！"));
    notify();
    co_return;
  }
  reset();
  f_.peerID = peerID;
  f_.peerTitle = title;
  f_.peerFace = face;
  // Any kind other than "video" becomes voice. This must come before video() is asked below, as
  // that reads the kind.
  f_.kind = kind == QLatin1String("video") ? QStringLiteral("video") : QStringLiteral("voice");
  f_.caller = me();
  f_.peerMicOn = true;
  f_.camOn = f_.speakerOn = video();
  f_.frontCam = true;
  // One name, made from both users and the time, serves as call ID and room alike.
  f_.callID = f_.room = call_signal::callRoomName(me(), peerID, timers_.nowMs());
  f_.phase = CallPhase::outgoing;
  notify();
  // Taken after reset() has raised it, so it is this call's number; a different one after a wait
  // means the call has ended or was replaced.
  const int generation = f_.generation;
  // Not awaited: an open permission question must not hold back the invitation.
  askMedia(video());
  host_->showOutgoing(f_.callID, face, title, video());
  startRing(true);
  host_->keepAlive();
  bool sent = true;
  try {
    co_await live(send(QStringLiteral("invite")));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    sent = false;
  }
  if (!sent) {
    if (f_.generation != generation) co_return;
    co_await live(clear(true));
    // Set after clear(), which overwrites the notice on its way out.
    f_.notice = L(QStringLiteral("呼叫没发出去"));
    notify();
    co_return;
  }
  // Ended or replaced while the invite went out: its time-out is not ours.
  if (f_.generation != generation || f_.phase != CallPhase::outgoing) co_return;
  armTimeout();
}

QCoro::Task<void> CallSession::askMedia(bool video) {
  const OwnerBound live = bound();
  const int generation = f_.generation;
  co_await live(host_->requestMedia(video));
  // The permission question can stay open for long, so the preview starts only if the same call is
  // still ringing out.
  if (video && f_.generation == generation && f_.phase == CallPhase::outgoing) co_await live(startPreview());
}

// ------------------------------------------------------------ ringing and time-out

void CallSession::startRing(bool outgoing) {
  host_->ringStop();
  host_->ringStart(outgoing);
}

void CallSession::stopRing() { host_->ringStop(); }

void CallSession::armTimeout() {
  timeoutTimer_.cancel();
  timeoutTimer_ = timers_.singleShot(kRingFor, [this] {
    // The phase is looked at again when the timer fires, since a call past ringing must not be
    // timed out.
    if (f_.phase == CallPhase::outgoing || f_.phase == CallPhase::incoming) timedOut();
  });
}

QCoro::Task<void> CallSession::timedOut() {
  const OwnerBound live = bound();
  const int generation = f_.generation;
  // Set before the wait, so that a hangup or reject meanwhile returns at once and no second ending
  // signal goes out.
  f_.ending = true;
  co_await live(sendQuietly(QStringLiteral("timeout")));
  if (f_.generation != generation) co_return;
  co_await live(clear(true));
}

void CallSession::presentIncoming() {
  host_->showIncoming(f_.callID, f_.peerFace, f_.peerTitle, video());
  startRing(false);
}

// ------------------------------------------------------------ receiving

void CallSession::handleMessage(const TextMessage& message, const QString& face, const QString& title) {
  const std::optional<CallSignal> signal = CallSignal::tryParse(message);
  // The body's `from` is the sender's own word; only the gateway's
  // sender is proven.
  if (!signal || signal->from != message.sendID) return;
  handle(*signal, face, title);
}

void CallSession::handle(const CallSignal& signal, const QString& face, const QString& title) {
  if (disposed_) return;
  if (signal.from == me()) {
    handleOwn(signal, face, title);
    return;
  }
  // Signals of another pair's call never concern this account.
  if (signal.to != me()) return;
  if (signal.action == QLatin1String("invite")) {
    // An invitation to another call is answered "busy"; a repeat of the current one is dropped
    // without an answer. The repeat is to be expected, as the host and the gateway can both
    // deliver the same invitation.
    if (f_.phase != CallPhase::idle) {
      if (signal.callID != f_.callID) reply(signal, QStringLiteral("busy"));
      return;
    }
    reset();
    f_.peerID = signal.from;
    f_.peerTitle = title;
    f_.peerFace = face;
    f_.kind = signal.isVideo() ? QStringLiteral("video") : QStringLiteral("voice");
    f_.caller = signal.caller.isEmpty() ? signal.from : signal.caller;
    f_.peerMicOn = true;
    f_.callID = signal.callID;
    f_.room = signal.room;
    f_.camOn = f_.speakerOn = video();
    f_.frontCam = true;
    f_.phase = CallPhase::incoming;
    notify();
    host_->keepAlive();
    reply(signal, QStringLiteral("ringing"));
    presentIncoming();
    armTimeout();
    // The user may have decided on the host's own call display before the invitation came in here;
    // onNative() kept that decision. It is applied last because hangup() and accept() need the
    // incoming phase. A stored reject wins over a stored accept.
    if (f_.pendingRejects.remove(f_.callID)) {
      hangup();
    } else if (!f_.callID.isEmpty() && f_.pendingAccept == f_.callID) {
      f_.pendingAccept.clear();
      accept();
    }
    return;
  }
  // Past this point a signal must match both the call and its peer, so late signals of an earlier
  // call have no effect.
  if (f_.phase == CallPhase::idle || signal.callID != f_.callID || signal.from != f_.peerID) return;
  // Another device of this account holds the call, so only its being answered and its end are
  // followed; nothing is rung or connected here.
  if (f_.phase == CallPhase::away) {
    if (signal.action == QLatin1String("accept")) {
      if (!f_.connectedAt) {
        f_.connectedAt = timers_.nowMs();
        notify();
      }
    } else if (signal.isTerminal()) {
      clear(false);
    }
    return;
  }
  if (signal.action == QLatin1String("ringing")) {
    f_.peerRinging = true;
    notify();
  } else if (signal.action == QLatin1String("accept")) {
    // Only a call still ringing out can be accepted, so a late accept after the call moved on
    // changes nothing.
    if (f_.phase != CallPhase::outgoing) return;
    timeoutTimer_.cancel();
    connect();
  } else if (signal.isTerminal()) {
    f_.ending = true;
    clear(true);
  }
}

// Handles signals sent by this same account. They may come from another device or be this device's
// own: an own invite finds the phase already outgoing and is ignored, and an own ending signal is
// held off by `f_.ending`.
void CallSession::handleOwn(const CallSignal& signal, const QString& face, const QString& title) {
  const bool same = !f_.callID.isEmpty() && signal.callID == f_.callID;
  if (signal.action == QLatin1String("invite")) {
    if (f_.phase == CallPhase::idle) goAway(signal, false, face, title);
  } else if (signal.action == QLatin1String("accept")) {
    // An accept for the call ringing here means it was answered on another device, so this one
    // stops ringing and just follows it.
    if (f_.phase == CallPhase::idle || (f_.phase == CallPhase::incoming && same)) {
      goAway(signal, true, face, title);
    } else if (f_.phase == CallPhase::away && same && !f_.connectedAt) {
      f_.connectedAt = timers_.nowMs();
      notify();
    }
  } else if (signal.isTerminal() && same && !f_.ending) {
    if (f_.phase == CallPhase::incoming || f_.phase == CallPhase::away) {
      clear(false);
    } else {
      f_.ending = true;
      clear(true);
    }
  }
}

void CallSession::goAway(const CallSignal& signal, bool answered, const QString& face, const QString& title) {
  timeoutTimer_.cancel();
  stopRing();
  // The host's incoming display is closed while the phase still says incoming; the fields are
  // overwritten below.
  if (f_.phase == CallPhase::incoming) host_->ended();
  reset();
  // The signal is this account's own, so the peer is its addressee and not its sender.
  f_.peerID = signal.to;
  f_.peerTitle = title;
  f_.peerFace = face;
  f_.kind = signal.isVideo() ? QStringLiteral("video") : QStringLiteral("voice");
  f_.callID = signal.callID;
  f_.room = signal.room;
  f_.caller = signal.caller.isEmpty() ? signal.from : signal.caller;
  f_.camOn = false;
  // Counted from when the news arrives here, so the time shown can lag behind the other device's.
  f_.connectedAt = answered ? std::optional<qint64>(timers_.nowMs()) : std::nullopt;
  f_.phase = CallPhase::away;
  f_.minimized = true;
  // The clock also runs for an unanswered call, because onClock() is what gives up on one that
  // never reports an end.
  startClock();
  f_.awaySince = timers_.nowMs();
  notify();
}

void CallSession::startClock() {
  clockTimer_.cancel();
  clockTimer_ = timers_.repeating(1s, [this] { onClock(); });
}

void CallSession::onClock() {
  if (f_.phase == CallPhase::away) {
    // Ticks come once a second and the test is strictly greater, so exactly 180,000 ms still waits
    // for the next tick.
    if (!f_.connectedAt && f_.awaySince && timers_.nowMs() - *f_.awaySince > kAwayUnanswered) {
      clear(false);
      return;
    }
  } else if (f_.phase != CallPhase::live) {
    return;
  }
  f_.elapsed = seconds();
  notify();
}

// Ends a followed call when the given messages hold its ending signal. The sender is checked as in
// handleMessage(), and one match is enough.
void CallSession::settleAway(const QList<TextMessage>& messages) {
  if (f_.phase != CallPhase::away || f_.callID.isEmpty()) return;
  for (const TextMessage& m : messages) {
    const std::optional<CallSignal> signal = CallSignal::tryParse(m);
    if (!signal || signal->from != m.sendID) continue;
    if (signal->callID == f_.callID && signal->isTerminal()) {
      clear(false);
      return;
    }
  }
}

// ------------------------------------------------------------ answering

QCoro::Task<void> CallSession::accept() {
  const OwnerBound live = bound();
  if (f_.phase != CallPhase::incoming) co_return;
  f_.minimized = false;
  // Changed before the first wait, so a second accept finds another phase and returns.
  f_.phase = CallPhase::connecting;
  f_.notice.clear();
  notify();
  stopRing();
  timeoutTimer_.cancel();
  host_->connected();
  const int generation = f_.generation;
  const QString callID = f_.callID;
  try {
    co_await live(send(QStringLiteral("accept")));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // The phase stays connecting: the user can hang up, and the caller's
    // time-out ends the call.
    if (f_.generation != generation) co_return;
    f_.notice = L(QStringLiteral("接通信号没发出去"));
    notify();
    co_return;
  }
  // The call may have been ended, replaced or marked as ending while the accept went out;
  // connecting then would open a room for a call that is over.
  if (f_.generation != generation || f_.callID != callID || f_.phase != CallPhase::connecting || f_.ending) co_return;
  quietMyPhone();
  co_await live(connect());
}

QCoro::Task<void> CallSession::reject() {
  const OwnerBound live = bound();
  if (f_.phase != CallPhase::incoming || f_.ending) co_return;
  f_.ending = true;
  const int generation = f_.generation;
  co_await live(sendQuietly(QStringLiteral("reject")));
  // Something else cleared the call during the wait, and the fields may already belong to a new
  // one.
  if (f_.generation != generation) co_return;
  quietMyPhone();
  co_await live(clear(true));
}

// Pushes "elsewhere" to this account's own ID, not to the peer, once the call is answered or
// refused here.
void CallSession::quietMyPhone() { host_->ring(ringOf(QStringLiteral("elsewhere"), me())); }

// ------------------------------------------------------------ ending

QCoro::Task<void> CallSession::hangup() {
  const OwnerBound live = bound();
  if (f_.phase == CallPhase::idle || f_.ending) co_return;
  f_.ending = true;
  QString action;
  switch (f_.phase) {
    case CallPhase::away:
      // For a call on another device the word depends on how far it got: answered gives "hangup",
      // unanswered gives "cancel" if this account placed it and "reject" if it was called.
      action = f_.connectedAt ? QStringLiteral("hangup")
               : f_.caller == me() ? QStringLiteral("cancel")
                                   : QStringLiteral("reject");
      break;
    case CallPhase::outgoing:
      action = QStringLiteral("cancel");
      break;
    case CallPhase::incoming:
      action = QStringLiteral("reject");
      break;
    default:
      action = QStringLiteral("hangup");
      break;
  }
  const int generation = f_.generation;
  // The duration is worked out before the wait, so the time the signal takes is not counted. It is
  // 0 for a call that never connected.
  co_await live(sendQuietly(action, seconds()));
  if (f_.generation != generation) co_return;
  co_await live(clear(true));
}

// Unlike hangup(), acts only on a call that is connecting or live, and sends "drop", whose message
// ID both ends share.
QCoro::Task<void> CallSession::dropIfLive() {
  const OwnerBound live = bound();
  if (f_.ending || (f_.phase != CallPhase::connecting && f_.phase != CallPhase::live)) co_return;
  f_.ending = true;
  const int generation = f_.generation;
  co_await live(sendQuietly(QStringLiteral("drop"), seconds()));
  if (f_.generation != generation) co_return;
  co_await live(clear(true));
}

QCoro::Task<void> CallSession::abandon() {
  const OwnerBound live = bound();
  switch (f_.phase) {
    case CallPhase::idle:
      co_return;
    case CallPhase::away:
      // Only the local view is let go, without a signal, so the call goes on undisturbed on the
      // other device.
      co_await live(clear(false));
      co_return;
    case CallPhase::connecting:
    case CallPhase::live:
      co_await live(dropIfLive());
      co_return;
    default:
      co_await live(hangup());
  }
}

// Differs from abandon() for a connecting or live call, which ends here with "hangup" instead of
// "drop".
QCoro::Task<void> CallSession::leave() {
  const OwnerBound live = bound();
  if (f_.phase == CallPhase::away) {
    co_await live(abandon());
  } else {
    co_await live(hangup());
  }
}

void CallSession::stopTimers() {
  timeoutTimer_.cancel();
  clockTimer_.cancel();
  lostTimer_.cancel();
}

QCoro::Task<void> CallSession::clear(bool cue) {
  const OwnerBound live = bound();
  // Idle has nothing left to end; a clear already under way owns the rest.
  if (f_.phase == CallPhase::idle) co_return;
  // The sound belongs to the device that held the call, so following one from afar ends silently.
  if (f_.phase == CallPhase::away) cue = false;
  f_.ending = true;
  // Raising the number makes every coroutine still waiting on this call step back. The new value
  // also tells, after the room has closed, whether another call has begun.
  const int generation = ++f_.generation;
  stopTimers();
  stopRing();
  host_->setProximity(false);
  f_.nearEar = false;
  if (cue) host_->playCue(QStringLiteral("hangup"));
  host_->ended();
  stopPreview();
  // Both are moved out of the members first, so a new call can set up its own room while the old
  // one is still closing.
  std::unique_ptr<QObject> events = std::move(roomEvents_);
  std::unique_ptr<room::RoomClient> room = std::move(room_);
  f_.phase = CallPhase::idle;
  f_.minimized = false;
  // The first of two notices: the phase is idle at once, but peer and call ID stay readable until
  // the room has closed.
  notify();
  // Dropped before the room closes, so that what the closing room reports no longer reaches the
  // session.
  events.reset();
  co_await live(call_media::closeRoom(std::move(room)));
  // A new call began during the wait: its fields are not this one's.
  if (f_.generation != generation) co_return;
  f_.peerID.clear();
  f_.peerTitle.clear();
  f_.peerFace.clear();
  f_.caller.clear();
  f_.callID.clear();
  f_.room.clear();
  // Takes the end notice and empties it, so it is shown for one call only.
  f_.notice = std::exchange(endNotice_, QString());
  f_.kind = QStringLiteral("voice");
  f_.peerMicOn = f_.micOn = true;
  f_.camOn = f_.speakerOn = f_.peerRinging = f_.ending = f_.joining = f_.peerJoined = f_.askLater = false;
  f_.micBlocked = f_.camBlocked = f_.peerMicBlocked = f_.peerCamBlocked = false;
  f_.connectedAt.reset();
  f_.elapsed = 0;
  notify();
}

// Prepares the fields for the next call. Peer, call ID, room and kind are left to the caller, and
// the pending accept and rejects are kept, as they may be meant for the invitation now arriving.
void CallSession::reset() {
  ++f_.generation;
  f_.notice.clear();
  endNotice_.clear();
  f_.caller.clear();
  f_.peerRinging = false;
  f_.elapsed = 0;
  f_.connectedAt.reset();
  f_.peerMicOn = f_.micOn = f_.frontCam = true;
  f_.speakerOn = f_.ending = f_.joining = f_.peerJoined = f_.nearEar = f_.askLater = false;
  f_.micBlocked = f_.camBlocked = f_.peerMicBlocked = f_.peerCamBlocked = false;
  f_.myQuality = f_.peerQuality = CallQuality::unknown;
  lostTimer_.cancel();
}

void CallSession::minimize() {
  if (f_.phase == CallPhase::idle || f_.minimized) return;
  f_.minimized = true;
  notify();
}

void CallSession::expand() {
  if (!f_.minimized) return;
  f_.minimized = false;
  notify();
}

// ------------------------------------------------------------ host events

void CallSession::onNative(const QString& method, const QString& argument) {
  if (disposed_) return;
  if (method == QLatin1String("invite")) {
    applyNativeInvite(argument);
    return;
  }
  if (method == QLatin1String("mute")) {
    // The argument says "muted", the field says "on". Returning when they already agree avoids a
    // needless notice and room call.
    const bool on = !isTrue(argument);
    if (on == f_.micOn) return;
    f_.micOn = on;
    notify();
    if (room_) call_media::unwatched(room_->setMicrophoneEnabled(on));
    return;
  }
  if (method == QLatin1String("proximity")) {
    // Its argument is the sensor's state, never a call ID: filtered by
    // the call, it could never report during one.
    const bool near = isTrue(argument);
    if (near == f_.nearEar) return;
    f_.nearEar = near;
    notify();
    return;
  }
  // An event naming another call is dropped during a call. One with no argument means the current
  // call, and while idle any ID passes, since its invitation may still be on the way.
  if (!argument.isEmpty() && argument != f_.callID && f_.phase != CallPhase::idle) return;
  if (method == QLatin1String("bringCall")) {
    f_.minimized = false;
    notify();
  } else if (method == QLatin1String("accept")) {
    if (f_.phase == CallPhase::incoming) {
      accept();
    } else {
      // Kept until an invitation with this ID arrives; handle() then accepts it at once.
      f_.pendingAccept = argument.isEmpty() ? f_.callID : argument;
    }
  } else if (method == QLatin1String("reject")) {
    // A set, so several calls refused early are each remembered until their invitation comes.
    if (!argument.isEmpty()) f_.pendingRejects.insert(argument);
    if (f_.phase == CallPhase::incoming) reject();
  } else if (method == QLatin1String("hangup")) {
    if (f_.phase == CallPhase::outgoing) return;
    if (f_.phase == CallPhase::idle) {
      if (!argument.isEmpty()) f_.pendingRejects.insert(argument);
    } else {
      hangup();
    }
  } else if (method == QLatin1String("die")) {
    abandon();
  } else if (method == QLatin1String("speakerOn") || method == QLatin1String("speakerOff")) {
    f_.speakerOn = method == QLatin1String("speakerOn");
    host_->setSpeaker(f_.speakerOn);
    notify();
  }
}

void CallSession::applyNativeInvite(const QString& text) {
  const json_read::Json parsed = json_read::parse(text);
  // Text that parses to something other than an object is read as an empty one. It then has no
  // `from`, so the check below ends it even though the whole text stands in as call ID.
  const json_read::Json object = parsed.is_object() ? parsed : json_read::Json::object();
  const auto textOf = [&object](const char* key) { return json_read::textOf(object, key); };
  QString callID = textOf("callID");
  if (callID.isEmpty()) callID = text;
  const QString from = textOf("from");
  if (callID.isEmpty() || from.isEmpty()) return;
  const json_read::Json& videoField = json_read::field(object, "video");
  // Either sign makes it a video call: `video` true together with kind "voice" still gives
  // "video".
  const bool isVideo = (videoField.is_boolean() && videoField.get<bool>()) || textOf("kind") == QLatin1String("video");
  QString kind = textOf("kind");
  if (isVideo) kind = QStringLiteral("video");
  if (kind.isEmpty()) kind = QStringLiteral("voice");
  const QString name = textOf("name").trimmed();
  CallSignal signal;
  signal.v = 1;
  signal.action = QStringLiteral("invite");
  signal.callID = callID;
  signal.room = textOf("room");
  signal.kind = kind;
  signal.from = from;
  signal.to = me();
  signal.caller = from;
  signal.seconds = 0;
  // Takes the same path as a gateway invitation, so whichever arrives second with this call ID is
  // treated as a repeat.
  handle(signal, textOf("face").trimmed(), name.isEmpty() ? QStringLiteral("Pavlor") : name);
}

// ------------------------------------------------------------ lifecycle

void CallSession::onApplicationState(Qt::ApplicationState state) {
  // Coming back to the front is when permissions may have been changed in the system settings.
  if (state == Qt::ApplicationActive) recheckMedia();
}

void CallSession::settleBeforeQuit() {
  if (disposed_ || f_.phase == CallPhase::idle) return;
  auto done = std::make_shared<bool>(false);
  QEventLoop loop;
  settled(abandon(), done, QPointer<QEventLoop>(&loop));
  // Without any real wait the task has already finished, and its quit() on a loop not yet running
  // is lost; entering the loop would then hold up the exit for the full 2 seconds.
  if (*done) return;
  // Bounds the wait, so an unreachable gateway cannot keep the application from closing.
  QTimer::singleShot(kQuitBound, &loop, &QEventLoop::quit);
  loop.exec();
}

void CallSession::dispose() {
  // The destructor calls this too, so a second run must do nothing. The flag is set at the very
  // end and from then on stops notify(), handle() and onNative().
  if (disposed_) return;
  // 1. The application's state.
  for (const QMetaObject::Connection& c : std::as_const(application_)) QObject::disconnect(c);
  application_.clear();
  // 2. The host's events are bound by the account view, which hands them
  // back before the session goes.
  // 3.
  stopTimers();
  // 4.
  host_->ringStop();
  host_->setProximity(false);
  host_->keepAwake(false);
  // 5.
  stopPreview();
  // 6.
  roomEvents_.reset();
  // Started but not awaited, as a destructor cannot wait; the room is handed over and no longer
  // belongs to the session.
  call_media::closeRoom(std::move(room_));
  // 7.
  host_->ended();
  // 8.
  disposed_ = true;
}

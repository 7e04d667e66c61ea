/*
 * Answers the method calls of a channel that concern calls: ringing, bringing the window up,
 * checking microphone and camera, and keeping the screen awake. handle picks the action by name
 * and replies at once, except for the device checks, which run on worker threads and reply when a
 * future watcher finishes. An incoming call raises an attention state that the connected and ended
 * calls take back. Screen inhibition goes over D-Bus without blocking, first to the screen saver
 * service and then to logind, with flags that reconcile late replies with the latest wish. The
 * seams at the end swap the settings file, buses, device probe and activity check.
 */
#include "qv_call.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QAudioDevice>
#include <QAudioSource>
#include <QCameraDevice>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QSettings>
#include <QWindow>
#include <QtConcurrent>

#include <xcb/xcb.h>

#include "host_log.h"
#include "main_window.h"
#include "qv_native.h"
#include "qv_notes.h"
#include "qv_sound.h"

using engine::EncodableValue;

namespace {

// Arguments as the channel promises them: a value of another type is missing.
bool flagArg(const EncodableValue& args, const char* key) {
  const EncodableValue* v = args.isMap() ? args.find(key) : nullptr;
  return v && v->isBool() && v->asBool();
}

QString textArg(const EncodableValue& args, const char* key, const QString& fallback) {
  const EncodableValue* v = args.isMap() ? args.find(key) : nullptr;
  return v && v->isString() ? v->asQString() : fallback;
}

// Starts a real capture in the device's preferred format and stops it at once, since only opening
// the device shows whether it can be used.
bool micOpens(const QAudioDevice& device) {
  QAudioSource source(device, device.preferredFormat());
  const QIODevice* io = source.start();
  const bool opened = io && source.error() == QAudio::NoError;
  source.stop();
  return opened;
}

// Camera IDs on Linux are their device nodes; opening one for reading and
// writing is what capture needs, and what a missing permission refuses.
bool camOpens(const QCameraDevice& device) {
  const QByteArray node = device.id();
  // An id that is not a device node can't be tried this way and counts as usable.
  if (!node.startsWith("/dev/")) return true;
  // O_NONBLOCK keeps the open from waiting on the device, and O_CLOEXEC keeps the descriptor out
  // of child processes started meanwhile.
  const int fd = ::open(node.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Gives "restricted" when there is no device of the kind, "granted" when at least one opens and
// "denied" when none does. With two microphones of which only the second opens, the answer is
// "granted". Trying devices can take time, so the callers below run it on a worker.
QString probeDevice(QVCall::Capture kind) {
  if (kind == QVCall::Capture::mic) {
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (inputs.isEmpty()) return QStringLiteral("restricted");
    return std::any_of(inputs.begin(), inputs.end(), micOpens) ? QStringLiteral("granted") : QStringLiteral("denied");
  }
  const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
  if (cameras.isEmpty()) return QStringLiteral("restricted");
  return std::any_of(cameras.begin(), cameras.end(), camOpens) ? QStringLiteral("granted") : QStringLiteral("denied");
}

bool appIsActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

// QWindow::alert sets the X11 urgency hint but cannot take it back before
// the window is activated: the hint is cleared by hand.
void clearUrgency(QWidget* window) {
  // Only X11 has this hint, and a window without a native handle has no id to look up yet.
  if (QGuiApplication::platformName() != QLatin1String("xcb") || !window || !window->windowHandle()) return;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_get_property_cookie_t asked =
      xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9);
  // Waits for the server's answer. The reply is allocated by xcb and has to be freed by the
  // caller.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, asked, nullptr);
  if (!reply) return;
  constexpr std::uint32_t kUrgencyHint = 1u << 8;
  const int length = xcb_get_property_value_length(reply) / 4;
  // WM_HINTS is up to nine 32-bit values with the flags first. The length read is kept for writing
  // back, so a shorter property keeps its size.
  if (reply->format == 32 && length >= 1 && length <= 9) {
    std::uint32_t hints[9] = {};
    std::memcpy(hints, xcb_get_property_value(reply), static_cast<std::size_t>(length) * 4);
    if (hints[0] & kUrgencyHint) {
      // Clears this one bit and leaves the other hints alone: flags of 0x103 become 0x003.
      hints[0] &= ~kUrgencyHint;
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                          static_cast<std::uint32_t>(length), hints);
      // Requests are buffered on the client side; without the flush the change could wait for
      // later traffic.
      xcb_flush(connection);
    }
  }
  std::free(reply);
}

}  // namespace

QVCall::QVCall()
    : session_(QDBusConnection::sessionBus()),
      system_(QDBusConnection::systemBus()),
      probe_(probeDevice),
      active_(appIsActive) {
  // The media back end is made here, on the UI thread, so that the look-ups
  // on workers only use it.
  new QMediaDevices(this);
}

QVCall::~QVCall() = default;

// Created on first use and not deleted, so no destructor runs during static destruction, after the
// application object may be gone. The first call belongs on the UI thread because of what the
// constructor sets up.
QVCall& QVCall::shared() {
  static QVCall* instance = new QVCall();
  return *instance;
}

// Each call gets one answer. Branches that reply later or differently return early, and the others
// fall through to the plain success at the end.
void QVCall::handle(const engine::MethodCall& call, engine::SharedMethodResult result) {
  const std::string& method = call.method;
  const EncodableValue& args = call.arguments;
  if (method == "setRingtone") {
    setRingtone(textArg(args, "sound", QStringLiteral("soft")));
  } else if (method == "ringStart") {
    const QString sound = textArg(args, "sound", QString());
    // A sound given here is also saved as the chosen ringtone; without one, the saved choice
    // rings.
    if (!sound.isEmpty()) setRingtone(sound);
    QVSound::ring(ringName());
  } else if (method == "ringStop") {
    QVSound::stopRing();
  } else if (method == "playCue") {
    QVSound::cue(textArg(args, "name", QString()));
  } else if (method == "incoming") {
    surface();
  } else if (method == "connected" || method == "ended") {
    QVSound::stopRing();
    endAttention();
  } else if (method == "outgoing" || method == "setSpeaker" || method == "setProximity" ||
             method == "openSettings") {
    // Calls go through the default audio route, the desktop has no
    // proximity sensor and Linux has no privacy panes to open.
  } else if (method == "requestMedia") {
    requestMedia(flagArg(args, "video"), [result](bool granted) { result->success(granted); });
    return;
  } else if (method == "mediaStatus") {
    // The result moves into the watcher's callback, so it must not be used here afterwards.
    answerStatus(std::move(result));
    return;
  } else if (method == "keepAwake") {
    keepAwake(flagArg(args, "on"));
  } else {
    result->notImplemented();
    return;
  }
  result->success();
}

// ---- the ring

QString QVCall::ringKey(const QString& name) {
  if (!name.startsWith(QLatin1String("ring_")) || QVSound::url(name).isEmpty()) return QString::fromLatin1(kFallbackRing);
  return name;
}

// Opened on first use, so that useSettingsFile can still choose the file. An empty settingsFile_
// selects the per-user INI file.
QSettings& QVCall::settings() {
  if (!settings_) {
    settings_ = settingsFile_.isEmpty()
                    ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Pavlor"),
                                                  QStringLiteral("host"))
                    : std::make_unique<QSettings>(settingsFile_, QSettings::IniFormat);
  }
  return *settings_;
}

// Reads the saved choice once and caches it. It is checked again on reading, since a saved name
// may no longer have a sound.
QString QVCall::ringName() {
  if (!ringName_) ringName_ = ringKey(settings().value(QString::fromLatin1(kRingtoneKey)).toString());
  return *ringName_;
}

void QVCall::setRingtone(const QString& name) {
  ringName();
  ringName_ = ringKey(name);
  settings().setValue(QString::fromLatin1(kRingtoneKey), *ringName_);
}

// ---- the window

void QVCall::surface() {
  if (QWidget* window = QVNative::mainWindow()) {
    // Removes only the minimized bit, so a maximized window comes back maximized.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    if (!window->isVisible()) {
      // Shown for the call, not focused: the user's typing stays where it is.
      window->setAttribute(Qt::WA_ShowWithoutActivating, true);
      window->show();
      // Put back at once, so that later shows activate the window as usual.
      window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
    if (!active_()) window->raise();
  }
  // Ends any earlier request first, so a second incoming call alerts afresh, and an active
  // application is left with none.
  endAttention();
  if (active_()) return;
  attention_ = true;
  // A duration of 0 keeps the alert up until the window is activated.
  if (QWidget* window = QVNative::mainWindow()) QApplication::alert(window, 0);
  QVNotes::shared().setUrgent(true);
}

void QVCall::endAttention() {
  // Does nothing when no attention was asked for, so "connected" followed by "ended" clears only
  // once.
  if (!attention_) return;
  attention_ = false;
  clearUrgency(QVNative::mainWindow());
  QVNotes::shared().setUrgent(false);
}

// ---- capture devices

void QVCall::requestMedia(bool video, std::function<void(bool)> done) {
  auto* watcher = new QFutureWatcher<bool>(this);
  // Connected before setFuture, so that even a probe that finishes at once is noticed. The watcher
  // is deleted later, from the event loop, which keeps its result readable here.
  connect(watcher, &QFutureWatcher<bool>::finished, this, [watcher, done = std::move(done)] {
    watcher->deleteLater();
    done(watcher->result());
  });
  // The worker gets its own copy of probe_, so replacing the probe meanwhile doesn't affect it.
  watcher->setFuture(QtConcurrent::run([probe = probe_, video] {
    const bool mic = probe(Capture::mic) == QLatin1String("granted");
    // The camera is asked whatever the microphone said: both answers show.
    const bool cam = !video || probe(Capture::cam) == QLatin1String("granted");
    return mic && cam;
  }));
}

void QVCall::answerStatus(engine::SharedMethodResult result) {
  using Status = std::pair<QString, QString>;
  auto* watcher = new QFutureWatcher<Status>(this);
  connect(watcher, &QFutureWatcher<Status>::finished, this, [watcher, result = std::move(result)] {
    watcher->deleteLater();
    const Status status = watcher->result();
    result->success(engine::encodableMap({{"mic", status.first}, {"cam", status.second}, {"active", true}}));
  });
  // Both probes run one after the other in the same worker, and the answer waits for both.
  watcher->setFuture(QtConcurrent::run([probe = probe_] { return Status{probe(Capture::mic), probe(Capture::cam)}; }));
}

// ---- keeping the screen awake

void QVCall::keepAwake(bool on) {
  // Recorded before anything else, because a reply still on its way consults it. On, off, on
  // during one request sends no second request: the reply finds true and is kept.
  wantAwake_ = on;
  if (!on) {
    releaseAwake();
    return;
  }
  // One request or one held inhibition is enough; asking again would leave an extra one to
  // release.
  if (askingAwake_ || awake()) return;
  inhibitScreenSaver();
}

void QVCall::inhibitScreenSaver() {
  // Stays true through the fallback to inhibitIdle, so the two attempts count as one request.
  askingAwake_ = true;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kScreenSaverService), QString::fromLatin1(kScreenSaverPath),
      QString::fromLatin1(kScreenSaverInterface), QStringLiteral("Inhibit"));
  call << QString::fromLatin1(kWho) << QString::fromLatin1(kWhy);
  auto* watcher = new QDBusPendingCallWatcher(session_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      qCDebug(lcHost) << "no screen saver to inhibit:" << reply.error().message();
      // No service took the request on the session bus, so logind is asked on the system bus.
      inhibitIdle();
      return;
    }
    askingAwake_ = false;
    cookie_ = reply.value();
    // Switched off while the request was under way: the cookie just stored is handed straight
    // back.
    if (!wantAwake_) releaseAwake();
  });
}

// The fallback. Logind answers with a file descriptor, and the inhibition lasts while a copy of it
// stays open.
void QVCall::inhibitIdle() {
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kLogindService), QString::fromLatin1(kLogindPath),
                                                     QString::fromLatin1(kLogindInterface), QStringLiteral("Inhibit"));
  call << QStringLiteral("idle") << QString::fromLatin1(kWho) << QString::fromLatin1(kWhy) << QStringLiteral("block");
  auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    askingAwake_ = false;
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    if (reply.isError()) {
      // Nothing is held, so the next "on" asks again.
      qCDebug(lcHost) << "logind refused the idle inhibition:" << reply.error().message();
      return;
    }
    // If the wish has changed, the descriptor is not kept and closes along with the reply.
    if (wantAwake_) idleLock_ = reply.value();
  });
}

// Releases whichever kind is held, and is harmless when neither is. The UnInhibit call is sent
// without waiting for an answer, and cookie_ is cleared so it is returned only once.
void QVCall::releaseAwake() {
  if (cookie_) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kScreenSaverService), QString::fromLatin1(kScreenSaverPath),
        QString::fromLatin1(kScreenSaverInterface), QStringLiteral("UnInhibit"));
    call << *cookie_;
    session_.asyncCall(call);
    cookie_.reset();
  }
  // logind lets go once its descriptor is closed.
  idleLock_ = QDBusUnixFileDescriptor();
}

// ---- seams

void QVCall::useSettingsFile(const QString& file) {
  settings_.reset();
  settingsFile_ = file;
  ringName_.reset();
}

// Switch while nothing is held: releaseAwake returns the cookie over whatever session_ is at that
// moment.
void QVCall::useBuses(const QDBusConnection& session, const QDBusConnection& system) {
  session_ = session;
  system_ = system;
}

// An empty function restores the default, since calling an empty std::function would throw.
void QVCall::setActiveCheck(std::function<bool()> active) {
  active_ = active ? std::move(active) : appIsActive;
}

void QVCall::setDeviceProbe(DeviceProbe probe) { probe_ = probe ? std::move(probe) : DeviceProbe(probeDevice); }

// Returns to the state after construction: the empty arguments below select the default settings
// file, probe and activity check. The cookie is forgotten without an UnInhibit call, unlike in
// releaseAwake.
void QVCall::reset() {
  QVSound::stopRing();
  attention_ = false;
  wantAwake_ = false;
  askingAwake_ = false;
  cookie_.reset();
  idleLock_ = QDBusUnixFileDescriptor();
  useSettingsFile({});
  useBuses(QDBusConnection::sessionBus(), QDBusConnection::systemBus());
  setDeviceProbe({});
  setActiveCheck({});
}

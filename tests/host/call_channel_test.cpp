// "pavlor/call" through the host's router, with a sound folder of its own,
// fake desktop services on a private bus and a fake capture-device lister.
#include <atomic>
#include <memory>
#include <optional>
#include <semaphore>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#include "engine/engine.h"
#include "fake_logind.h"
#include "engine/method_channel.h"
#include "host/main_window.h"
#include "host/qv_call.h"
#include "host/qv_native.h"
#include "host/qv_notes.h"
#include "host/qv_sound.h"
#include "tests/host/private_bus.h"
#include "tests/support/test_support.h"

using engine::EncodableValue;

namespace {

// The screen saver's Inhibit and UnInhibit. While `holdAnswers` is set the
// Inhibit answers wait until `answerHeld`.
class FakeScreenSaver : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  // One "app|reason" entry for each Inhibit call, also for those whose answer is held.
  QStringList inhibits;
  QList<uint> uninhibits;
  bool holdAnswers = false;
  QList<QDBusMessage> held;

  // Cookies are given out here, in the order the calls came, and not when the calls arrive. `bus`
  // is set whenever something is held, and clearing the list keeps a call from being answered
  // twice.
  void answerHeld() {
    for (const QDBusMessage& m : held) bus->send(m.createReply(QVariant::fromValue(nextCookie++)));
    held.clear();
  }

 public slots:
  uint Inhibit(const QString& app, const QString& reason) {
    inhibits << app + "|" + reason;
    if (holdAnswers) {
      // From here QtDBus sends no reply of its own, so the 0 returned below never reaches the
      // caller.
      setDelayedReply(true);
      // The message and the connection can be asked for only while the call is being handled, so
      // both are copied for the later answer.
      held << message();
      bus.emplace(connection());
      return 0;
    }
    return nextCookie++;
  }
  void UnInhibit(uint cookie) { uninhibits << cookie; }

 private:
  // The tests count on this start: the first inhibition gets 41, the next 42.
  uint nextCookie = 41;
  std::optional<QDBusConnection> bus;
};

// Each test drives the host by method calls on the channel and checks process-wide objects such as
// QVCall, QVSound and QVNotes. Their state outlives a test, so it is reset on both sides of one.
class CallChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The resets come first, since the settings file, the sound folder and the probe set below
    // must hold for the test.
    QVNative::reset();
    QVCall::shared().reset();
    QDir().mkpath(dir.filePath("sounds"));
    // Empty files are enough: the tests compare which file is chosen, not what it sounds like.
    for (const char* name : {"qv_ring_atria.wav", "qv_ring_luna.wav", "qv_ring_kuma.wav", "qv_hangup.wav", "qv_connect.wav"}) {
      QFile file(dir.filePath(QStringLiteral("sounds/") + name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QVSound::setFolder(dir.filePath("sounds"));
    QVCall::shared().useSettingsFile(settingsFile());
    // The probe runs on a worker thread, so the lock guards the list and the two answers. Tests
    // touch these without the lock, but only before a request is made or after its answer has
    // come.
    QVCall::shared().setDeviceProbe([this](QVCall::Capture kind) {
      QMutexLocker lock(&probeMutex);
      asked << (kind == QVCall::Capture::mic ? "mic" : "cam");
      return kind == QVCall::Capture::mic ? mic : cam;
    });
    window = std::make_unique<MainWindow>(dir.filePath("window.conf"));
    // The channel speaks through the messenger of the window's engine, so it is made after the
    // window and taken down before it.
    appCall = std::make_unique<engine::MethodChannel>(window->engine()->appMessenger(), "pavlor/call");
  }
  void TearDown() override {
    appCall.reset();
    window.reset();
    QVCall::shared().reset();
    QVNative::reset();
    QVSound::setFolder({});
    // `daemon` is set only in tests that started a bus. It stops last, after QVCall has been
    // reset.
    if (daemon) private_bus::stop(daemon, {"call-client", "call-services"});
  }

  QString settingsFile() const { return dir.filePath("host.ini"); }
  // Opens the settings file separately, so a test sees what was written there and not just what
  // QVCall remembers.
  QString storedRing() const { return QSettings(settingsFile(), QSettings::IniFormat).value("pavlor.ringtone").toString(); }

  // Turns the asynchronous call into a waiting one by running the event loop until the answer is
  // in. The slot is shared with the callback, so an answer after the wait has run out still has
  // somewhere to go. Such a wait fails the test and yields a "timeout" error.
  engine::MethodResponse call(const std::string& method, const EncodableValue& args = {}) {
    auto got = std::make_shared<std::optional<engine::MethodResponse>>();
    appCall->invokeMethod(method, args, [got](engine::MethodResponse r) { *got = std::move(r); });
    EXPECT_TRUE(test_support::spinUntil([&] { return got->has_value(); })) << method;
    return got->value_or(engine::MethodResponse::error("timeout", ""));
  }

  // A private bus whose "services" connection serves the fakes; the host
  // uses the "client" connection as both its session and system bus.
  bool startBus() {
    // False makes the calling test skip itself, so a machine without the daemon doesn't fail.
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) return false;
    const QString address = private_bus::start(daemon);
    if (address.isEmpty()) return false;
    // Two names give two separate connections, so the host reaches the fakes over the bus like any
    // other program. The optional is needed because QDBusConnection has no default constructor.
    services.emplace(QDBusConnection::connectToBus(address, "call-services"));
    const QDBusConnection client = QDBusConnection::connectToBus(address, "call-client");
    QVCall::shared().useBuses(client, client);
    return services->isConnected() && client.isConnected();
  }

  QTemporaryDir dir;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<engine::MethodChannel> appCall;
  QMutex probeMutex;
  QStringList asked;
  QString mic = "granted";
  QString cam = "granted";
  QProcess* daemon = nullptr;
  std::optional<QDBusConnection> services;
};

EncodableValue mapOf(std::initializer_list<std::pair<std::string, EncodableValue>> entries) {
  return engine::encodableMap(entries);
}

TEST_F(CallChannelTest, OnlyARingWithASoundFileIsStored) {
  // Unknown names, a name with path parts, a number and missing arguments all fall back to
  // ring_atria. The one with path parts does so although it ends in the name of a sound that
  // exists.
  const QList<std::pair<EncodableValue, QString>> rows = {
      {mapOf({{"sound", "ring_luna"}}), "ring_luna"},
      {mapOf({{"sound", "ring_nope"}}), "ring_atria"},
      {mapOf({{"sound", "soft"}}), "ring_atria"},
      {mapOf({{"sound", "ring_../sounds/qv_ring_luna"}}), "ring_atria"},
      {mapOf({{"sound", 7}}), "ring_atria"},
      {EncodableValue(), "ring_atria"},
  };
  for (const auto& [args, stored] : rows) {
    // A third ring is stored before each row. Finding ring_atria afterwards thus proves that the
    // fallback was written, not that the old value was left alone.
    call("setRingtone", mapOf({{"sound", "ring_kuma"}}));
    ASSERT_EQ(storedRing(), "ring_kuma");
    EXPECT_TRUE(call("setRingtone", args).ok());
    EXPECT_EQ(storedRing(), stored);
  }
}

TEST_F(CallChannelTest, OneRingAtATimeUntilTheCallConnects) {
  call("setRingtone", mapOf({{"sound", "ring_luna"}}));
  // A new run reads the stored ring.
  QVCall::shared().useSettingsFile(settingsFile());
  // An empty sound means the stored ring, here ring_luna as read back from the file.
  call("ringStart", mapOf({{"sound", ""}, {"outgoing", true}}));
  EXPECT_EQ(QVSound::ringFile(), dir.filePath("sounds/qv_ring_luna.wav"));
  // No stop comes in between: the second start replaces the first ring, and the sound it names is
  // stored as well.
  call("ringStart", mapOf({{"sound", "ring_kuma"}}));
  EXPECT_EQ(QVSound::ringFile(), dir.filePath("sounds/qv_ring_kuma.wav"));
  EXPECT_EQ(storedRing(), "ring_kuma");
  call("connected");
  EXPECT_EQ(QVSound::ringFile(), "");
  call("ringStart");
  call("ended");
  EXPECT_EQ(QVSound::ringFile(), "");
  call("playCue", mapOf({{"name", "hangup"}}));
  EXPECT_EQ(QVSound::cueFile(), dir.filePath("sounds/qv_hangup.wav"));
}

TEST_F(CallChannelTest, CaptureDevicesAreLookedUpOffTheUIThread) {
  struct Row {
    QString mic;
    QString cam;
    bool video;
    bool granted;
    QStringList asked;
  };
  // Permission needs "granted" from each device asked, so "denied" and "restricted" both refuse.
  // The first row shows that a refused microphone doesn't spare the camera lookup; the third, that
  // a sound-only call leaves the camera alone.
  const QList<Row> rows = {
      {"restricted", "restricted", true, false, {"mic", "cam"}},
      {"granted", "granted", true, true, {"mic", "cam"}},
      {"granted", "granted", false, true, {"mic"}},
      {"restricted", "granted", true, false, {"mic", "cam"}},
      {"granted", "denied", true, false, {"mic", "cam"}},
  };
  for (const Row& row : rows) {
    mic = row.mic;
    cam = row.cam;
    asked.clear();
    const engine::MethodResponse r = call("requestMedia", mapOf({{"video", row.video}}));
    EXPECT_EQ(r.value, EncodableValue(row.granted)) << row.mic.toStdString() << row.cam.toStdString();
    EXPECT_EQ(asked, row.asked);
    // The status gives each device's own word, the camera's too after a request that asked for the
    // microphone alone.
    EXPECT_EQ(call("mediaStatus").value, mapOf({{"mic", row.mic}, {"cam", row.cam}, {"active", true}}));
  }
  // A "video" of another type is no video.
  asked.clear();
  call("requestMedia", mapOf({{"video", "yes"}}));
  EXPECT_EQ(asked, QStringList({"mic"}));
}

TEST_F(CallChannelTest, AnAnswerOnItsWayOutlivesTheWindow) {
  // Holds the lookup back until the window is gone. The probe refers to this local, so the wait
  // for the thread pool below must come before the test returns.
  std::binary_semaphore open{0};
  QVCall::shared().setDeviceProbe([&open](QVCall::Capture) {
    // Blocks the worker. Were the lookup made on the UI thread, the test would hang here, as the
    // release comes later on that same thread.
    open.acquire();
    return QStringLiteral("granted");
  });
  bool answered = false;
  appCall->invokeMethod("requestMedia", mapOf({{"video", false}}), [&answered](engine::MethodResponse) { answered = true; });
  // Lets the request reach the host before the channel and the window are destroyed.
  test_support::drainEvents();
  appCall.reset();
  window.reset();
  open.release();
  // First the lookup has to end, then the events it left behind are run. Only after both does an
  // unset `answered` show that the answer was dropped.
  QThreadPool::globalInstance()->waitForDone();
  test_support::drainEvents();
  EXPECT_FALSE(answered);
}

TEST_F(CallChannelTest, AnIncomingCallShowsTheWindowWithoutTakingTheFocus) {
  bool active = true;
  // The test decides through this variable whether the user is at the program, whatever the
  // desktop says about focus.
  QVCall::shared().setActiveCheck([&active] { return active; });
  window->show();
  test_support::drainEvents();
  call("incoming", mapOf({{"callID", "c1"}}));
  EXPECT_FALSE(QVCall::shared().wantsAttention());
  EXPECT_FALSE(QVNotes::shared().urgent());

  // The user closed the window and went on in another program.
  window->hide();
  active = false;
  // The argument is no map, yet the call must still show the window and ask for attention.
  call("incoming", 5);
  test_support::drainEvents();
  EXPECT_TRUE(window->isVisible());
  // Visible but not active: the user's typing stays with the other program, and the urgent mark
  // has to draw the eye.
  EXPECT_FALSE(window->isActiveWindow());
  EXPECT_TRUE(QVCall::shared().wantsAttention());
  EXPECT_TRUE(QVNotes::shared().urgent());

  call("ended");
  EXPECT_FALSE(QVCall::shared().wantsAttention());
  EXPECT_FALSE(QVNotes::shared().urgent());
}

TEST_F(CallChannelTest, QuietMethodsAnswerNoneAndOthersAreNotImplemented) {
  for (const char* method : {"outgoing", "setSpeaker", "setProximity", "openSettings"}) {
    // One set of arguments serves all four methods. Success with a null value is what sets them
    // apart from the unknown names below.
    const engine::MethodResponse r = call(method, mapOf({{"on", true}, {"what", "cam"}}));
    EXPECT_TRUE(r.ok()) << method;
    EXPECT_TRUE(r.value.isNull()) << method;
  }
  // Names match by exact case, so RINGSTART is not ringStart, and an empty name gets an answer
  // too.
  for (const char* method : {"voipToken", "RINGSTART", ""}) {
    EXPECT_EQ(call(method).kind, engine::MethodResponse::Kind::NotImplemented) << method;
  }
}

TEST_F(CallChannelTest, TheScreenSaverIsInhibitedOnceAndReleasedWithItsCookie) {
  if (!startBus()) GTEST_SKIP() << "no dbus-daemon";
  FakeScreenSaver saver;
  ASSERT_TRUE(services->registerService(QVCall::kScreenSaverService));
  ASSERT_TRUE(services->registerObject(QVCall::kScreenSaverPath, &saver, QDBusConnection::ExportAllSlots));

  call("keepAwake", mapOf({{"on", true}}));
  // The second "on" follows with no wait for the screen saver's answer, the third comes once it is
  // in. Neither may ask again, or a cookie would be left that nobody gives back.
  call("keepAwake", mapOf({{"on", true}}));
  ASSERT_TRUE(test_support::spinUntil([] { return QVCall::shared().awake(); }));
  call("keepAwake", mapOf({{"on", true}}));
  EXPECT_EQ(saver.inhibits, QStringList({"Pavlor|Pavlor call"}));
  call("keepAwake", mapOf({{"on", false}}));
  // UnInhibit crosses the bus after the method has been answered, so the test waits for it to
  // arrive.
  ASSERT_TRUE(test_support::spinUntil([&] { return !saver.uninhibits.isEmpty(); }));
  EXPECT_EQ(saver.uninhibits, QList<uint>({41}));
  EXPECT_FALSE(QVCall::shared().awake());

  // An "off" before the answer lets the inhibition go as soon as it comes.
  saver.holdAnswers = true;
  call("keepAwake", mapOf({{"on", true}}));
  // The request must have reached the screen saver before the "off" is sent, so that the "off"
  // falls between question and answer.
  ASSERT_TRUE(test_support::spinUntil([&] { return !saver.held.isEmpty(); }));
  call("keepAwake", mapOf({{"on", false}}));
  saver.answerHeld();
  ASSERT_TRUE(test_support::spinUntil([&] { return saver.uninhibits.size() == 2; }));
  // The late answer carried cookie 42, and that one is given back, not the 41 of the first round.
  EXPECT_EQ(saver.uninhibits.last(), 42u);
  EXPECT_FALSE(QVCall::shared().awake());
}

TEST_F(CallChannelTest, WithoutAScreenSaverLogindHoldsIdleUntilOff) {
  if (!startBus()) GTEST_SKIP() << "no dbus-daemon";
  FakeLogind logind;
  ASSERT_TRUE(services->registerService(QVCall::kLogindService));
  // Only logind is on this bus, so the request to the screen saver fails and the host has to turn
  // to it.
  ASSERT_TRUE(services->registerObject(QVCall::kLogindPath, &logind, QDBusConnection::ExportAllSlots));

  call("keepAwake", mapOf({{"on", true}}));
  ASSERT_TRUE(test_support::spinUntil([] { return QVCall::shared().awake(); }));
  // The parts are what is held, who holds it, why, and the mode.
  EXPECT_EQ(logind.calls, QStringList({"idle|Pavlor|Pavlor call|block"}));
  EXPECT_FALSE(logind.released(0));
  call("keepAwake", mapOf({{"on", false}}));
  EXPECT_FALSE(QVCall::shared().awake());
  // A logind inhibition lasts as long as its file descriptor is open. The host counts as not awake
  // at once, while the fake may notice the closing a little later.
  EXPECT_TRUE(test_support::spinUntil([&] { return logind.released(0); }));
}

TEST_F(CallChannelTest, ARefusedInhibitionLeavesNothingHeldAndIsAskedForAgain) {
  if (!startBus()) GTEST_SKIP() << "no dbus-daemon";
  // Neither service is on the bus.
  call("keepAwake", mapOf({{"on", true}}));
  // Waits for the asking to end, since `awake` is false both before and after a refusal and would
  // prove nothing by itself.
  ASSERT_TRUE(test_support::spinUntil([] { return !QVCall::shared().askingAwake(); }));
  EXPECT_FALSE(QVCall::shared().awake());

  FakeLogind logind;
  ASSERT_TRUE(services->registerService(QVCall::kLogindService));
  ASSERT_TRUE(services->registerObject(QVCall::kLogindPath, &logind, QDBusConnection::ExportAllSlots));
  // A refusal must not be remembered as a request under way, or this "on" would be taken for a
  // repeat and dropped.
  call("keepAwake", mapOf({{"on", true}}));
  ASSERT_TRUE(test_support::spinUntil([] { return QVCall::shared().awake(); }));
  EXPECT_EQ(logind.calls.size(), 1);
}

}  // namespace

#include "call_channel_test.moc"

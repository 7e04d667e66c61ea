#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/qv_lock_auth.h"
#include "tests/host/media_channel_fixture.h"
#include "tests/host/private_bus.h"
#include "tests/support/test_support.h"

namespace {

using engine::EncodableValue;
using engine::MethodResponse;

// The manager hands out this path, the reader is registered at it and status() sends from it, so
// the three have to agree.
constexpr const char* kDevicePath = "/net/reactivated/Fprint/Device/0";

// fprintd's manager and one reader, as the daemon answers them.
class FakeManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "net.reactivated.Fprint.Manager")
 public:
  bool hasDevice = true;
 public slots:
  QDBusObjectPath GetDefaultDevice() {
    // After an error reply QtDBus ignores the slot's return value, so the path below is not sent
    // to the caller as well.
    if (!hasDevice) sendErrorReply("net.reactivated.Fprint.Error.NoSuchDevice", "No devices available");
    return QDBusObjectPath(kDevicePath);
  }
};

class FakeReader : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "net.reactivated.Fprint.Device")
 public:
  // Emptying this list makes ListEnrolledFingers fail with NoEnrolledPrints instead of returning
  // an empty list.
  QStringList fingers{"right-index-finger"};
  bool heldElsewhere = false;
  // Bus name of the connection that claimed the reader, empty while it is free.
  QString holder;
  // Method names in the order they arrived. Tests compare the whole sequence and clear it between
  // rounds.
  std::vector<QString> calls;

 public slots:
  QStringList ListEnrolledFingers(const QString&) {
    calls.push_back("ListEnrolledFingers");
    if (fingers.isEmpty()) sendErrorReply("net.reactivated.Fprint.Error.NoEnrolledPrints", "none");
    return fingers;
  }
  void Claim(const QString&) {
    calls.push_back("Claim");
    // A second claim is refused even from the current holder, so a check that starts before the
    // earlier Release cannot pass unnoticed.
    if (heldElsewhere || !holder.isEmpty()) {
      sendErrorReply("net.reactivated.Fprint.Error.AlreadyInUse", "Device was already claimed");
      return;
    }
    // For an incoming call, service() is the sender's own name on the bus, which Release compares
    // with its caller.
    holder = message().service();
  }
  void Release() {
    calls.push_back("Release");
    if (holder != message().service()) sendErrorReply("net.reactivated.Fprint.Error.ClaimDevice", "not claimed");
    holder.clear();
  }
  // Starting only leaves a trace here; results come when a test calls status().
  void VerifyStart(const QString&) { calls.push_back("VerifyStart"); }
  void VerifyStop() { calls.push_back("VerifyStop"); }
};

// Hears every reader status on the host's connection, whoever sends it.
class StatusListener : public QObject {
  Q_OBJECT
 public:
  int heard = 0;
 public slots:
  void status(const QString&, bool) { ++heard; }
};

class LockAuthTest : public MediaChannelTest {
 protected:
  static void SetUpTestSuite() { address = private_bus::start(daemon); }
  static void TearDownTestSuite() {
    // These are the three names under which this suite opens connections; the last is used by a
    // single test.
    private_bus::stop(daemon, {"lock-auth-client", "lock-auth-service", "lock-auth-other"});
  }

  void SetUp() override {
    // The skip leaves SetUp before the connections exist, yet TearDown still runs, which is why it
    // checks `service` first.
    if (address.isEmpty()) GTEST_SKIP() << "no private bus";
    QVNative::reset();
    client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "lock-auth-client"));
    service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "lock-auth-service"));
    ASSERT_TRUE(client->isConnected() && service->isConnected());
    // The host is pointed at the private bus before the media channel is connected, so no call can
    // reach it while it is on another bus.
    QVLockAuth::useBus(*client);
    connectMedia();
  }
  void TearDown() override {
    // The host's check is reset while the fake service is still there. Events are then drained
    // before the app's channel goes, so late answers still find it.
    QVLockAuth::resetForTest();
    if (service) unserve();
    test_support::drainEvents();
    appMedia.reset();
    QVNative::reset();
  }

  void serve() {
    ASSERT_TRUE(service->registerObject(QVLockAuth::kManagerPath, &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service->registerObject(kDevicePath, &reader, QDBusConnection::ExportAllSlots));
    // The name is claimed last: whoever sees the service appear finds both objects in place.
    ASSERT_TRUE(service->registerService(QVLockAuth::kService));
  }

  // May also run without a serve() before it, as in the "no fprintd" case.
  void unserve() {
    service->unregisterObject(QVLockAuth::kManagerPath);
    service->unregisterObject(kDevicePath);
    service->unregisterService(QVLockAuth::kService);
  }

  // Starts "bioUnlock"; its answer lands in `answer`.
  void startUnlock(std::optional<MethodResponse>& answer, const EncodableValue& args = {}) {
    // `answer` is captured by reference and has to live until the reply arrives. The call returns
    // at once, leaving the test free to act on the prompt.
    appMedia->invokeMethod("bioUnlock", args, [&answer](MethodResponse r) { answer = std::move(r); });
  }

  static QDialog* prompt() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      // A closed dialog can still be among the top-level widgets, so the name alone is not enough
      // and it must be visible too.
      if (widget->objectName() == QVLockAuth::kPromptName && widget->isVisible()) return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
  }

  // Waits until the reader listens and the prompt is up.
  QDialog* waitForPrompt() {
    EXPECT_TRUE(test_support::spinUntil([&] { return prompt() != nullptr; }));
    return prompt();
  }

  // Sends a result as the reader would. `done` false means the scan goes on, and `from` lets
  // another connection pose as the sender.
  void status(const QString& result, bool done, QDBusConnection* from = nullptr) {
    QDBusMessage signal = QDBusMessage::createSignal(kDevicePath, "net.reactivated.Fprint.Device", "VerifyStatus");
    signal << result << done;
    (from != nullptr ? from : service.get())->send(signal);
  }

  void expectReleased() {
    // The release may come after the answer, so it is waited for. The test for an empty list
    // guards back().
    EXPECT_TRUE(test_support::spinUntil([&] { return !reader.calls.empty() && reader.calls.back() == "Release"; }));
    EXPECT_TRUE(reader.holder.isEmpty());
    EXPECT_EQ(prompt(), nullptr);
  }

  static inline QProcess* daemon = nullptr;
  // Stays empty when no bus could be started, and SetUp then skips the test.
  static inline QString address;
  std::unique_ptr<QDBusConnection> client;
  std::unique_ptr<QDBusConnection> service;
  FakeManager manager;
  FakeReader reader;
};

TEST_F(LockAuthTest, WithoutAReaderAndFingerNothingIsOfferedOrPrompted) {
  struct Case {
    const char* name;
    bool running;
    bool device;
    QStringList fingers;
  };
  // Each row lacks one thing and has the other two, so a wrong offer points at the missing check.
  const std::vector<Case> cases = {{"no fprintd", false, true, {"left-thumb"}},
                                   {"no reader", true, false, {"left-thumb"}},
                                   {"no finger", true, true, {}}};
  for (const Case& c : cases) {
    manager.hasDevice = c.device;
    reader.fingers = c.fingers;
    reader.calls.clear();
    if (c.running) serve();
    EXPECT_EQ(call("bioKind").value, EncodableValue("")) << c.name;
    EXPECT_EQ(call("bioUnlock", engine::encodableMap({{"reason", "x"}})).value, EncodableValue(false)) << c.name;
    EXPECT_EQ(prompt(), nullptr) << c.name;
    // Asking for enrolled fingers is allowed, but the reader must not be claimed when there is
    // nothing to verify.
    for (const QString& method : reader.calls) EXPECT_EQ(method, "ListEnrolledFingers") << c.name;
    unserve();
  }
  manager.hasDevice = true;
  reader.fingers = QStringList{"left-thumb"};
  serve();
  EXPECT_EQ(call("bioKind").value, EncodableValue("touch"));
}

TEST_F(LockAuthTest, AMatchUnlocksAfterRetriesAndReleasesTheReader) {
  serve();
  std::optional<MethodResponse> answer;
  startUnlock(answer, engine::encodableMap({{"reason", 5}, {"fallback", "输入密码"}}));
  QDialog* shown = waitForPrompt();
  ASSERT_NE(shown, nullptr);
  QStringList texts;
  for (QLabel* label : shown->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Pavlor")) << texts.join('|').toStdString();  // a reason that is no text counts as empty
  auto* fallback = shown->findChild<QPushButton*>(QVLockAuth::kFallbackName);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->text(), "输入密码");
  // By the time the prompt is visible the reader is already claimed and verifying, so a status
  // sent from here on is heard.
  EXPECT_EQ(reader.calls, (std::vector<QString>{"ListEnrolledFingers", "Claim", "VerifyStart"}));

  // Both results come with `done` false: the finger was read badly, and the check has to keep
  // waiting.
  status("verify-retry-scan", false);
  status("verify-finger-not-centered", false);
  test_support::drainEvents();
  EXPECT_FALSE(answer.has_value());
  status("verify-match", true);
  ASSERT_TRUE(test_support::spinUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->value, EncodableValue(true));
  expectReleased();
  // Verification is stopped before the reader is released, and each happens once.
  EXPECT_EQ(reader.calls, (std::vector<QString>{"ListEnrolledFingers", "Claim", "VerifyStart", "VerifyStop", "Release"}));
}

TEST_F(LockAuthTest, EveryOtherEndingAnswersFalseAndLetsTheReaderGo) {
  enum class End { noMatch, disconnected, fallback, cancel, timeLimit };
  const std::vector<std::pair<const char*, End>> cases = {{"no match", End::noMatch},
                                                          {"reader unplugged", End::disconnected},
                                                          {"fallback button", End::fallback},
                                                          {"cancel button", End::cancel},
                                                          {"time limit", End::timeLimit}};
  serve();
  for (const auto& [name, end] : cases) {
    // Without this, the Release left from the round before would satisfy expectReleased() at once.
    reader.calls.clear();
    // 50 ms lets the limit itself end the last case; 60 seconds keeps it out of the way in the
    // others.
    QVLockAuth::setVerifyLimitMs(end == End::timeLimit ? 50 : 60000);
    std::optional<MethodResponse> answer;
    startUnlock(answer, engine::encodableMap({{"reason", "解锁 Pavlor"}, {"fallback", "输入密码"}}));
    QDialog* shown = waitForPrompt();
    ASSERT_NE(shown, nullptr) << name;
    switch (end) {
      case End::noMatch: status("verify-no-match", true); break;
      case End::disconnected: status("verify-disconnected", true); break;
      case End::fallback: shown->findChild<QPushButton*>(QVLockAuth::kFallbackName)->click(); break;
      case End::cancel: shown->findChild<QPushButton*>(QVLockAuth::kCancelName)->click(); break;
      // Nothing to do: the short limit set above ends this check.
      case End::timeLimit: break;
    }
    ASSERT_TRUE(test_support::spinUntil([&] { return answer.has_value(); })) << name;
    EXPECT_EQ(answer->value, EncodableValue(false)) << name;
    expectReleased();
  }
}

TEST_F(LockAuthTest, AReaderThatVanishesOrIsHeldElsewhereAnswersFalse) {
  serve();
  reader.heldElsewhere = true;
  EXPECT_EQ(call("bioUnlock").value, EncodableValue(false));
  EXPECT_EQ(prompt(), nullptr);
  // The refused claim is the last call, so the host neither starts verifying nor releases a reader
  // it never held.
  EXPECT_EQ(reader.calls.back(), "Claim");

  reader.heldElsewhere = false;
  std::optional<MethodResponse> answer;
  startUnlock(answer);
  ASSERT_NE(waitForPrompt(), nullptr);
  // Only the bus name goes away while the objects stay registered, so losing the name has to be
  // enough to end the check.
  service->unregisterService(QVLockAuth::kService);
  ASSERT_TRUE(test_support::spinUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->value, EncodableValue(false));
  EXPECT_EQ(prompt(), nullptr);
}

TEST_F(LockAuthTest, OnlyTheReadersOwnProcessCanReportAMatch) {
  serve();
  auto other = QDBusConnection::connectToBus(address, "lock-auth-other");
  StatusListener listener;
  // The empty service name matches any sender, so this listener also hears the signal that the
  // host has to ignore.
  ASSERT_TRUE(client->connect(QString(), kDevicePath, "net.reactivated.Fprint.Device", "VerifyStatus", &listener,
                              SLOT(status(QString, bool))));
  std::optional<MethodResponse> answer;
  startUnlock(answer);
  QDialog* shown = waitForPrompt();
  ASSERT_NE(shown, nullptr);
  // Same path, interface, member and content as a real match; the sending connection is the one
  // difference.
  status("verify-match", true, &other);
  // Heard here means the host's connection had it too.
  ASSERT_TRUE(test_support::spinUntil([&] { return listener.heard == 1; }));
  test_support::drainEvents();
  ASSERT_FALSE(answer.has_value());
  // The prompt is still up and working after the foreign signal, and cancelling it ends the check
  // in the usual way.
  shown->findChild<QPushButton*>(QVLockAuth::kCancelName)->click();
  ASSERT_TRUE(test_support::spinUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->value, EncodableValue(false));
}

TEST_F(LockAuthTest, ASecondCheckWhileOneWaitsAnswersFalseAndTheNextOneWaitsForTheRelease) {
  serve();
  std::optional<MethodResponse> first;
  startUnlock(first);
  ASSERT_NE(waitForPrompt(), nullptr);
  // The refusal goes to the second caller alone; the first check keeps its prompt and still has no
  // answer.
  EXPECT_EQ(call("bioUnlock").value, EncodableValue(false));
  EXPECT_FALSE(first.has_value());
  status("verify-match", true);
  ASSERT_TRUE(test_support::spinUntil([&] { return first.has_value(); }));
  EXPECT_EQ(first->value, EncodableValue(true));
  expectReleased();

  // Asked for from the answer itself, while the reader is still held: it
  // claims only once the first check let go.
  reader.calls.clear();
  std::optional<bool> again;
  std::optional<bool> next;
  // Calls the host directly, without the channel, so that the second check can start inside the
  // first one's callback.
  QVLockAuth::unlock("", "", [&](bool passed) {
    again = passed;
    QVLockAuth::unlock("", "", [&](bool passedNext) { next = passedNext; });
  });
  ASSERT_NE(waitForPrompt(), nullptr);
  status("verify-no-match", true);
  // Waits for both signs: the first check has answered, and a prompt for the second one is on
  // screen.
  ASSERT_TRUE(test_support::spinUntil([&] { return again.has_value() && prompt() != nullptr; }));
  EXPECT_EQ(again, false);
  // The second round begins after Release. Had it claimed earlier, the fake would have answered
  // AlreadyInUse and VerifyStart would be missing.
  const std::vector<QString> expected = {"ListEnrolledFingers", "Claim", "VerifyStart", "VerifyStop", "Release",
                                         "ListEnrolledFingers", "Claim", "VerifyStart"};
  EXPECT_EQ(reader.calls, expected);
  // The waiting check gets its own result: the first failed, and this one passes.
  status("verify-match", true);
  ASSERT_TRUE(test_support::spinUntil([&] { return next.has_value(); }));
  EXPECT_EQ(next, true);
  expectReleased();
}

}  // namespace

#include "lock_auth_test.moc"

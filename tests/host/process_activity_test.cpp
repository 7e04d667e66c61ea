/*
 * Runs ProcessActivity against a FakeLogind on a private session bus, so the tests never depend on
 * the machine's own logind. The fixture starts a dbus-daemon and reads its address; a test then
 * opens a connection named logind for the fake and one named client for the object it checks.
 * Calls and sleep signals cross between the two through the daemon, so their effects are awaited
 * with spinUntil rather than read at once.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QStandardPaths>

#include "fake_logind.h"
#include "process_activity.h"
#include "test_support.h"

namespace {

class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon_.waitForStarted(5000));
    QByteArray address;
    // The address may arrive in pieces, so output is gathered until the newline that ends it;
    // connecting with half an address would fail.
    ASSERT_TRUE(test_support::spinUntil([&] {
      address += daemon_.readAllStandardOutput();
      return address.contains('\n');
    }));
    address_ = QString::fromUtf8(address.trimmed());
  }

  void TearDown() override {
    // Qt keeps named connections for the whole process and hands back an existing one for a known
    // name. Without this the next test would get a connection to a daemon that is gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    daemon_.kill();
    daemon_.waitForFinished(3000);
  }

  // Registering does not pass ownership of fake, so the caller keeps it alive while calls can
  // reach it.
  QDBusConnection serveLogind(FakeLogind* fake) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("logind"));
    EXPECT_TRUE(bus.registerService(QString::fromLatin1(ProcessActivity::kService)));
    EXPECT_TRUE(bus.registerObject(QString::fromLatin1(ProcessActivity::kPath), fake, QDBusConnection::ExportAllSlots));
    return bus;
  }

  static void announceSleep(QDBusConnection& bus, bool start) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(ProcessActivity::kPath),
                                   QString::fromLatin1(ProcessActivity::kInterface), QStringLiteral("PrepareForSleep"));
    signal << start;
    bus.send(signal);
  }

  QProcess daemon_;
  QString address_;
};

}  // namespace

using ProcessActivityTest = PrivateBus;

TEST_F(ProcessActivityTest, HoldsADelayLockAndLetsItGoForSleep) {
  FakeLogind fake;
  QDBusConnection logind = serveLogind(&fake);
  auto activity = std::make_unique<ProcessActivity>(QDBusConnection::connectToBus(address_, QStringLiteral("client")),
                                                    QStringLiteral("Keep receiving messages"));

  ASSERT_TRUE(test_support::spinUntil([&] { return activity->holding(); }));
  EXPECT_EQ(fake.calls, QStringList{QStringLiteral("sleep|Pavlor|Keep receiving messages|delay")});
  EXPECT_FALSE(fake.released(0));

  announceSleep(logind, true);
  ASSERT_TRUE(test_support::spinUntil([&] { return !activity->holding(); }));
  EXPECT_TRUE(fake.released(0));

  announceSleep(logind, false);
  ASSERT_TRUE(test_support::spinUntil([&] { return activity->holding(); }));
  // Waking makes a second request, so index 1 below is the new lock and index 0 the one given up
  // for sleep.
  ASSERT_EQ(fake.calls.size(), 2);
  EXPECT_FALSE(fake.released(1));

  activity.reset();
  EXPECT_TRUE(fake.released(1));
}

TEST_F(ProcessActivityTest, WithoutLogindNothingIsHeld) {
  ProcessActivity activity(QDBusConnection::connectToBus(address_, QStringLiteral("client")),
                           QStringLiteral("Keep receiving messages"));
  bool changed = false;
  QObject::connect(&activity, &ProcessActivity::holdingChanged, [&] { changed = true; });
  EXPECT_TRUE(activity.asking());
  ASSERT_TRUE(test_support::spinUntil([&] { return !activity.asking(); }));
  EXPECT_FALSE(activity.holding());
  EXPECT_FALSE(changed);

  // A name nobody has connected under yields a disconnected QDBusConnection, the case of no bus at
  // all.
  ProcessActivity noBus(QDBusConnection(QStringLiteral("no such connection")), QStringLiteral("x"));
  EXPECT_FALSE(noBus.holding());
}


#pragma once

#include <initializer_list>

#include <QDBusConnection>
#include <QProcess>
#include <QString>

#include "tests/support/test_support.h"

// A D-Bus session daemon of the test program's own, so fake system services
// can be served and called without the machine's session.
namespace private_bus {

// Starts the daemon into `daemon`; its address, "" when none started.
inline QString start(QProcess*& daemon) {
  daemon = new QProcess();
  daemon->start("dbus-daemon", {"--session", "--nofork", "--print-address"});
  if (!daemon->waitForStarted(5000) || !daemon->waitForReadyRead(5000)) return {};
  return QString::fromUtf8(daemon->readLine()).trimmed();
}

// Closes the named connections, then ends the daemon. Replies still on
// their way hold parts of a connection: they land first.
inline void stop(QProcess*& daemon, std::initializer_list<const char*> connections) {
  test_support::drainEvents();
  for (const char* name : connections) QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
  daemon->kill();
  daemon->waitForFinished(5000);
  delete daemon;
  daemon = nullptr;
}

}  // namespace private_bus

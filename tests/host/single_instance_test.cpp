/*
 * Checks how a SingleInstance becomes the first launch or hands its arguments to the one already
 * running. The two meet at a socket path inside a temporary folder, and launches that start
 * together are ordered by a lock file. Later launches run on a second thread with a blocking
 * start(), while the test thread keeps its events turning so that the first one can answer. The
 * remaining tests cover a stale socket, an oversized message and how the server name is built.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <atomic>
#include <future>

#include <QLocalSocket>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtEndian>

#include "single_instance.h"
#include "test_support.h"

namespace {

// A later launch blocks while it hands over, as the real one does before it
// has an event loop, so it runs on its own thread while the first one serves.
bool sendFromAnotherLaunch(const QString& name, const QStringList& arguments) {
  // The instance is created inside the thread, so its Qt objects belong to the thread that uses
  // them; name and arguments are captured by copy.
  auto done = std::async(std::launch::async, [name, arguments] {
    SingleInstance later(name);
    return later.start(arguments) == SingleInstance::Role::Handed;
  });
  // Calling done.get() straight away would block the thread that serves the first instance, and
  // the later launch would wait for an answer that cannot come.
  test_support::spinUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return done.get();
}

}  // namespace

TEST(SingleInstance, LaterLaunchHandsItsArgumentsToTheFirst) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("instance"));
  SingleInstance first(name);
  ASSERT_TRUE(first.listen());
  QList<QStringList> received;
  QObject::connect(&first, &SingleInstance::received, [&](const QStringList& args) { received << args; });

  // Text beyond ASCII and an empty argument must both survive the trip. A null QString equals an
  // empty one, so the comparison below holds whichever of them arrives.
  const QStringList links = {QStringLiteral("pavlor://u/1"), QStringLiteral("ünï cödé ✓"), QString()};
  EXPECT_TRUE(sendFromAnotherLaunch(name, links));
  // A launch without arguments is still announced, as an empty list, which makes two messages in
  // all.
  EXPECT_TRUE(sendFromAnotherLaunch(name, {}));
  ASSERT_EQ(received.size(), 2);
  EXPECT_EQ(received[0], links);
  EXPECT_EQ(received[1], QStringList());
}

TEST(SingleInstance, NothingRunningMeansThisLaunchIsTheFirst) {
  QTemporaryDir dir;
  SingleInstance launch(dir.filePath(QStringLiteral("instance")));
  EXPECT_EQ(launch.start({QStringLiteral("pavlor://u/1")}), SingleInstance::Role::First);
  EXPECT_TRUE(launch.isListening());
}

TEST(SingleInstance, LaunchesAtTheSameMomentTakeTurns) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("instance"));
  SingleInstance first(name);
  // The first launch holds the turn while it is still setting up...
  QLockFile turn(first.lockPath());
  ASSERT_TRUE(turn.lock());
  QList<QStringList> received;
  QObject::connect(&first, &SingleInstance::received, [&](const QStringList& args) { received << args; });

  // Written by the worker and read by the spinning test thread, hence atomic.
  std::atomic<bool> running{true};
  auto later = std::async(std::launch::async, [name, &running] {
    SingleInstance launch(name);
    const SingleInstance::Role role = launch.start({QStringLiteral("pavlor://u/1")});
    running = false;
    return role;
  });
  // ...so the later one waits, and then finds it listening instead of
  // replacing its socket.
  ASSERT_TRUE(first.listen());
  turn.unlock();
  test_support::spinUntil([&] { return !running; });
  EXPECT_EQ(later.get(), SingleInstance::Role::Handed);
  EXPECT_TRUE(first.isListening());
  EXPECT_EQ(received, QList<QStringList>{{QStringLiteral("pavlor://u/1")}});
  // One more launch reaches the first instance, so its socket is still the one at that path.
  EXPECT_TRUE(sendFromAnotherLaunch(name, {}));
}

TEST(SingleInstance, SocketLeftByACrashIsCleared) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("instance"));
  // A bound socket nobody listens on, as a killed first launch leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = name.toLocal8Bit();
  // Strictly less leaves room for the final zero byte, which the zero-initialised address already
  // holds.
  ASSERT_LT(std::size_t(path.size()), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
  // Binding creates the file and closing the descriptor does not remove it, so the path exists
  // while a connection to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);

  SingleInstance launch(name);
  EXPECT_EQ(launch.start({}), SingleInstance::Role::First);
}

TEST(SingleInstance, OversizedMessageIsRefused) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("instance"));
  SingleInstance first(name);
  ASSERT_TRUE(first.listen());
  int received = 0;
  QObject::connect(&first, &SingleInstance::received, [&](const QStringList&) { ++received; });

  QLocalSocket socket;
  socket.connectToServer(name);
  ASSERT_TRUE(test_support::spinUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }));
  // Four big-endian bytes announce the length, here one more than the limit. No body follows, so
  // the refusal has to come from the announced length alone.
  QByteArray head(4, Qt::Uninitialized);
  qToBigEndian<quint32>(quint32(SingleInstance::kMaxMessageBytes + 1), head.data());
  socket.write(head);
  EXPECT_TRUE(test_support::spinUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_EQ(received, 0);
}

TEST(SingleInstance, NameDependsOnUserAndSchemeAndIsSafe) {
  const QString a = SingleInstance::serverName(QStringLiteral("pavlor"));
  EXPECT_NE(a, SingleInstance::serverName(QStringLiteral("other")));
  // For user id 1000 the name ends in pavlor-1000-pavlor.
  EXPECT_TRUE(a.endsWith(QStringLiteral("pavlor-%1-pavlor").arg(::getuid())));
  // Slashes turn into underscores and dots stay, so the scheme cannot add a folder level to the
  // name.
  const QString odd = SingleInstance::serverName(QStringLiteral("../x/y"));
  EXPECT_TRUE(odd.endsWith(QStringLiteral("-.._x_y"))) << odd.toStdString();
}

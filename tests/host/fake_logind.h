#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>

// logind's Inhibit on a private bus: it hands out the write end of a pipe and
// keeps the read end, which hangs up once every copy of the lock is closed.
class FakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  ~FakeLogind() override {
    for (int fd : readEnds) ::close(fd);
  }

  QStringList calls;
  std::vector<int> readEnds;

  // Whether the lock handed out as number `i` has been let go.
  bool released(std::size_t i) const {
    pollfd p{readEnds.at(i), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
  }

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    calls << QStringList{what, who, why, mode}.join(u'|');
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    readEnds.push_back(ends[0]);
    QDBusUnixFileDescriptor lock(ends[1]);  // keeps its own copy
    ::close(ends[1]);
    return lock;
  }
};

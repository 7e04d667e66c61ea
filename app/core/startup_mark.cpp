/*
 * Reports how long the process took to reach its first visible paint, and how much resident memory
 * it then held. When the environment asks for it, an application-wide event filter waits for the
 * watched widget to paint, removes itself and queues the measurement for the next pass of the
 * event loop. Both figures come from /proc/self, so this works on Linux only.
 */
#include "core/startup_mark.h"

#include <cstdio>
#include <ctime>

#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

namespace startup_mark {
namespace {

// Milliseconds since the kernel started this process.
double sinceProcessStart() {
  QFile stat(QStringLiteral("/proc/self/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // Fields after the command name, which may hold spaces, start after ')'.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 20) return -1;
  const double startTicks = fields[19].toDouble();
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  // With 100 ticks a second, a start of 5000 ticks is 50000 ms; at 50250 ms since boot the result
  // is 250.
  return nowMs - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

QByteArray residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return "?";
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0);
  }
  return "?";
}

class FirstFrame : public QObject {
 public:
  explicit FirstFrame(bool quit) : QObject(qApp), quit_(quit) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint && watched->objectName() == QLatin1String("email")) {
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && w->isVisible()) {
        // After this paint the frame is flushed; measure once it is.
        qApp->removeEventFilter(this);
        const bool quit = quit_;
        // The lambda copies the flag instead of using this, because deleteLater may destroy the
        // filter first.
        QTimer::singleShot(0, qApp, [quit] {
          std::fprintf(stderr, "pavlor first-frame ms=%.0f rss_kib=%s\n", sinceProcessStart(),
                       residentKiB().constData());
          std::fflush(stderr);
          if (quit) QApplication::exit(0);
        });
        deleteLater();
      }
    }
    return QObject::eventFilter(watched, e);
  }

 private:
  bool quit_;
};

}  // namespace

void installFromEnvironment() {
  const QByteArray mode = qgetenv("PAVLOR_FIRST_FRAME");
  if (mode.isEmpty() || !qApp) return;
  qApp->installEventFilter(new FirstFrame(mode == "quit"));
}

}  // namespace startup_mark

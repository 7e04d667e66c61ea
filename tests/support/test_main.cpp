#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "lsan_suppressions.h"
#include "test_support.h"

// The sanitizer options live in the program rather than in the test's
// environment: ctest only sees what the discovery step hands on, and a list
// of variables does not survive that step. A variable set by hand still wins
// over these defaults. A test program that needs other options defines its
// own `pavlor_test_asan_options` (this one is weak); the runtimes' own
// defaults are weak as well, and of two weak definitions the linker keeps
// the runtime's, so the hooks the runtimes call are strong here.
extern "C" {
__attribute__((weak)) const char* pavlor_test_asan_options() {
  // Qt's plugins and the test libraries repeat a few globals on purpose.
  // The leak check's tracer also reads the dynamic TLS blocks it saw handed
  // out, guessing each block's size from what lies before it; a wrong guess
  // sends it into unmapped memory and it crashes ("Tracer caught signal
  // 11") on a run whose tests all passed. Without that bookkeeping the
  // plugins' dynamic TLS is not scanned, which can only add reports, never
  // hide one.
  return "detect_leaks=1:detect_odr_violation=0:intercept_tls_get_addr=0";
}
const char* __asan_default_options() { return pavlor_test_asan_options(); }
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
const char* __lsan_default_suppressions() { return kLsanSuppressions; }
}

namespace {

// Whether a thread of a network pool still runs. The system knows it by the
// start of the name Qt gives it ("QNetworkAccessManager thread").
bool networkThreadRunning() {
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccess")) return true;
  }
  return false;
}

// Where a test program's desktop sends the addresses the system's launcher
// is handed (a whole program started the way the host starts it): nowhere,
// so no run of the tests opens a browser or a mail program.
class NoDesktop : public QObject {
  Q_OBJECT

 public slots:
  void open(const QUrl&) {}
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  NoDesktop desktop;
  for (const char* scheme : {"http", "https", "mailto"}) {
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &desktop, "open");
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // The tests end the way the program does, through the application's quit,
  // where what runs threads of its own (network pools) is closed while the
  // application object still stands.
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  QApplication::exec();
  for (const char* scheme : {"http", "https", "mailto"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  // Pooled workers (QtConcurrent's) end here rather than during the exit
  // work, where a thread still going away crashes the leak check's tracer.
  QThreadPool::globalInstance()->waitForDone(30000);
  // A network thread still running when the application object goes
  // crashes the process on its way out, and the sanitizer's report of that
  // crash can deadlock with its leak check: say so and end at once instead.
  if (!test_support::spinUntil([] { return !networkThreadRunning(); }, 10000)) {
    std::fputs("A network pool's thread outlived the tests; it would crash the process at exit.\n", stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  return result;
}

#include "test_main.moc"

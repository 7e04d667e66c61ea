// Starts the real program on a private X server: its window maps, the
// application library runs while the launch link waits for a home state to
// ask for it, closing hides the window, a second launch hands its link to the
// first and ends, and Quit ends the first.
#include <gtest/gtest.h>

#include <functional>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app_delegate.h"
#include "test_support.h"

namespace {

// Under the sanitizers the program takes a few seconds to start and to end.
constexpr int kStartMs = 30000;
constexpr int kStepMs = 10000;

void stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(3000)) {
    process.kill();
    process.waitForFinished(3000);
  }
}

// An X server of our own on a free display number, gone with the object.
class PrivateDisplay {
 public:
  bool start() {
    // Servers started at the same moment by parallel tests can race for a
    // number; a server that does not answer is replaced.
    for (int attempt = 0; attempt < 3; ++attempt) {
      stop(server_);
      if (startOnce() && answers()) return true;
    }
    return false;
  }
  ~PrivateDisplay() { stop(server_); }
  const QString& name() const { return name_; }

 private:
  bool startOnce() {
    server_.setProgram(QStringLiteral("Xvfb"));
    server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"),
                          // The tools come and go; a server that resets whenever
                          // its last client leaves would refuse the program then.
                          QStringLiteral("-noreset"),
                          // Synthetic key presses must never repeat into the window
                          // after it comes back.
                          QStringLiteral("-ardelay"), QStringLiteral("3600000")});
    // Nobody reads the server's complaints: a full pipe would stall it.
    server_.setStandardErrorFile(QProcess::nullDevice());
    server_.start();
    if (!server_.waitForStarted(kStepMs)) return false;
    QByteArray out;
    test_support::spinUntil(
        [&] {
          out += server_.readAllStandardOutput();
          return out.contains('\n') || server_.state() == QProcess::NotRunning;
        },
        kStepMs);
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok) return false;
    name_ = QStringLiteral(":%1").arg(number);
    return true;
  }

  bool answers() {
    QProcess probe;
    probe.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-display"), name_});
    if (!probe.waitForFinished(kStepMs)) {
      stop(probe);
      return false;
    }
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0 &&
           server_.state() == QProcess::Running;
  }

  QProcess server_;
  QString name_;
};

class HostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo"}) {
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
        GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
      }
    }
    ASSERT_TRUE(home_.isValid());
    ASSERT_TRUE(QDir(home_.path()).mkpath(QStringLiteral("runtime")));
    QFile::setPermissions(home_.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner |
                                                                         QFile::ExeOwner);
    ASSERT_TRUE(display_.start()) << "Xvfb did not start";

    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("DISPLAY"), display_.name());
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.filePath(QStringLiteral("runtime")));
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
    // The application's preferences and caches stay in the test's own profile.
    env_.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
    env_.insert(QStringLiteral("XDG_CACHE_HOME"), home_.filePath(QStringLiteral("cache")));
    env_.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("pavlor.host.debug=true"));
    // Keep the test off the machine's system bus: no real logind lock is taken.
    env_.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
  }

  void TearDown() override {
    stop(second_);
    stop(first_);
  }

  void launch(QProcess& process, const QStringList& arguments) {
    process.setProcessEnvironment(env_);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(PAVLOR_EXECUTABLE), arguments);
    ASSERT_TRUE(process.waitForStarted(kStepMs));
  }

  QString tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(env_);
    process.start(program, arguments);
    if (!process.waitForFinished(kStepMs)) {
      stop(process);
      return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
  }

  // The program's window, once it is on screen.
  QString visibleWindow() {
    return tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("^Pavlor$")})
        .section(u'\n', 0, 0)
        .trimmed();
  }

  QString mapState(const QString& window) {
    const QString info = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    for (const QString& line : info.split(u'\n')) {
      if (line.contains(QStringLiteral("Map State:"))) return line.section(u':', 1).trimmed();
    }
    return {};
  }

  // Xvfb has no window manager to hand a window the keyboard, so the test
  // focuses it before each press, and presses again while a loaded machine
  // has not yet seen the focus arrive.
  bool pressUntil(const QString& window, const QString& keys, const std::function<bool()>& done) {
    QDeadlineTimer deadline(kStartMs);
    while (!deadline.hasExpired()) {
      tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
      tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), window, keys});
      if (test_support::spinUntil(done, 2000)) return true;
    }
    return false;
  }

  bool waitForLog(const QString& text, int ms = kStepMs) {
    return test_support::spinUntil(
        [&] {
          log_ += QString::fromLocal8Bit(first_.readAll());
          return log_.contains(text);
        },
        ms);
  }

  QTemporaryDir home_;
  PrivateDisplay display_;
  QProcessEnvironment env_;
  QProcess first_;
  QProcess second_;
  QString log_;
};

}  // namespace

TEST_F(HostProgram, RunsOneWindowAndHandsLaterLaunchesToIt) {
  const QString scheme = AppDelegate::linkScheme();
  if (scheme.isEmpty()) GTEST_SKIP() << "this build has no link scheme";

  // The private folder a run that was killed left behind.
  const QString runtime = home_.filePath(QStringLiteral("runtime"));
  QProcess ended;
  ended.start(QStringLiteral("true"), {});
  ASSERT_TRUE(ended.waitForStarted(kStepMs));
  const QString stale = runtime + QStringLiteral("/pavlor-files-") + QString::number(ended.processId());
  ASSERT_TRUE(ended.waitForFinished(kStepMs));
  ASSERT_TRUE(QDir().mkpath(stale));
  ASSERT_TRUE(QFile::setPermissions(stale, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

  launch(first_, {scheme + "://u/launch"});
  QString window;
  ASSERT_TRUE(test_support::spinUntil([&] { return !(window = visibleWindow()).isEmpty(); }, kStartMs))
      << "no window mapped\n" << (log_ + QString::fromLocal8Bit(first_.readAll())).toStdString();
  EXPECT_EQ(mapState(window), QStringLiteral("IsViewable"));
  // The run's own private folder is there, owner-only, and the stale one is gone.
  const QString own = runtime + QStringLiteral("/pavlor-files-") + QString::number(first_.processId());
  EXPECT_TRUE(QFileInfo(own).isDir());
  EXPECT_EQ(QFile::permissions(own) & 0x0077, 0);
  EXPECT_FALSE(QFileInfo::exists(stale));
  // The launch link waits in the host; the application library ran, and
  // with nobody signed in no home state has asked for the link yet.
  ASSERT_TRUE(waitForLog("deep link -> link:" + scheme + "://u/launch", kStartMs)) << log_.toStdString();
  ASSERT_TRUE(waitForLog("application started", kStartMs)) << log_.toStdString();
  EXPECT_FALSE(log_.contains(QStringLiteral("takeAlert ->"))) << log_.toStdString();

  // Close hides the window; the program keeps running.
  EXPECT_TRUE(pressUntil(window, QStringLiteral("ctrl+w"),
                         [&] { return mapState(window) == QStringLiteral("IsUnMapped"); }));
  EXPECT_EQ(first_.state(), QProcess::Running);

  // A later launch hands its first link over and ends; the same window returns.
  launch(second_, {QStringLiteral("https://example.org/x"), scheme + "://u/live", scheme + "://u/other"});
  ASSERT_TRUE(second_.waitForFinished(kStartMs));
  EXPECT_EQ(second_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second_.exitCode(), 0) << second_.readAll().toStdString();
  EXPECT_TRUE(waitForLog("deep link -> link:" + scheme + "://u/live")) << log_.toStdString();
  EXPECT_FALSE(log_.contains(scheme + "://u/other"));
  EXPECT_TRUE(test_support::spinUntil([&] { return mapState(window) == QStringLiteral("IsViewable"); }, kStepMs))
      << mapState(window).toStdString() << "\n" << log_.toStdString();
  EXPECT_EQ(visibleWindow(), window);

  // Quit ends the program cleanly.
  ASSERT_TRUE(pressUntil(window, QStringLiteral("ctrl+q"), [&] { return first_.state() == QProcess::NotRunning; }))
      << "Quit did not end the program";
  log_ += QString::fromLocal8Bit(first_.readAll());
  EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first_.exitCode(), 0) << log_.toStdString();
  EXPECT_FALSE(QFileInfo::exists(own));  // emptied and removed at exit
}

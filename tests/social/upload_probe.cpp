// Uploads one file by path through SocialApi in a process of its own and
// reports how far the process's resident memory rose while it did, so the
// measurement holds nothing but the uploading side.
//
//   upload_probe <api root> <user ID> <IM token> <file> <size>
//
// Prints "url <URL>", "rss_before_kb <n>", "rss_peak_kb <n>" and "ms <n>",
// one per line; exits 0 when the upload succeeded.
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include "../support/test_line.h"
#include "core/endpoints.h"
#include "social/social_api.h"

extern "C" {
// Freed blocks are reused soon, so the sanitizer's quarantine does not pass
// for the program's own memory.
const char* __asan_default_options() { return "detect_leaks=0:quarantine_size_mb=4:detect_odr_violation=0"; }
}

namespace {

qint64 statusKb(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) return line.mid(static_cast<qsizetype>(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
  }
  return -1;
}

QCoro::Task<void> upload(SocialApi api, QByteArray bytes, QString path, qint64 size, QString* url, QString* failure) {
  try {
    QString got = co_await api.uploadBytes(bytes, QStringLiteral("application/octet-stream"),
                                           QStringLiteral("probe.bin"), path, size, std::chrono::minutes(20));
    *url = got;
  } catch (const ChatApiException& e) {
    *failure = e.message;
  } catch (const std::exception& e) {
    *failure = QString::fromUtf8(e.what());
  }
}

// Runs one upload to its end in the event loop.
bool runUpload(SocialApi& api, const QByteArray& bytes, const QString& path, qint64 size, QString& url) {
  QString failure;
  bool done = false;
  auto body = [&]() -> QCoro::Task<void> {
    co_await upload(api, bytes, path, size, &url, &failure);
    done = true;
    QCoreApplication::quit();
  };
  auto running = body();
  if (!done) QCoreApplication::exec();
  if (!failure.isEmpty()) std::fprintf(stderr, "upload failed: %s\n", failure.toUtf8().constData());
  return failure.isEmpty() && !url.isEmpty();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 6) return 2;
  const Endpoints endpoints({args[1], QStringLiteral("127.0.0.1"), QString()});
  test_line::Real net(systemClock(), endpoints);
  SocialApi api(net.line, Session{args[2], args[3], QString(), QString()});

  // The first upload pays for what any first request loads (plugins, the
  // network stack); the measured one starts after it.
  QString warm;
  if (!runUpload(api, QByteArrayLiteral("warm"), QString(), 0, warm)) return 1;

  const qint64 before = statusKb("VmRSS:");
  qint64 peak = before;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&peak] { peak = std::max(peak, statusKb("VmRSS:")); });
  sampler.start(20);
  const qint64 hwmBefore = statusKb("VmHWM:");
  QElapsedTimer took;
  took.start();
  QString url;
  const bool ok = runUpload(api, QByteArray(), args[4], args[5].toLongLong(), url);
  const qint64 ms = took.elapsed();
  sampler.stop();
  peak = std::max(peak, statusKb("VmRSS:"));
  // A peak between two samples still shows in the high-water mark when it
  // passed every earlier one.
  const qint64 hwmAfter = statusKb("VmHWM:");
  if (hwmAfter > hwmBefore) peak = std::max(peak, hwmAfter);
  std::printf("url %s\nrss_before_kb %lld\nrss_peak_kb %lld\nms %lld\n", url.toUtf8().constData(),
              static_cast<long long>(before), static_cast<long long>(peak), static_cast<long long>(ms));
  std::fflush(stdout);
  return ok ? 0 : 1;
}

// The feed's pictures offscreen: 2,000 different 1200 x 900 JPEGs from a
// loopback HTTP server, shown as 97 px tiles, 30 at a time (a screen of
// grids), each screen held until its tiles show their pictures.
//
// Reported: the shown-pictures memory at the end (its cap is 300); the
// image cache's peak bytes and count against its 200 MiB budget; resident
// memory at its peak above the start, where the pictures already served
// and kept on disk are not counted twice as the server makes each on
// request; the JPEG decodes counted by thread (none may run on the UI
// thread); the longest UI step (30 tiles given new pictures and painted)
// and the longest gap between two turns of the UI thread's loop.
// PAVLOR_BENCH_PICTURES sets how many pictures are shown (2,000 unset).

#include <algorithm>
#include <atomic>
#include <cmath>

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "moments/moment_media.h"
#include "moments/moment_media_layout.h"

// Every JPEG decode of the process passes here: the Qt image plugin finds
// libjpeg's entry through the global lookup, where this program's exported
// definition comes first. It counts the decode by thread, then hands on to
// libjpeg's own.
extern "C" int jpeg_start_decompress(void* info);

namespace {

pthread_t uiThread;
std::atomic<int> uiDecodes{0};
std::atomic<int> workerDecodes{0};

}  // namespace

extern "C" __attribute__((visibility("default"))) int jpeg_start_decompress(void* info) {
  using Real = int (*)(void*);
  // The plugin's libjpeg is in the plugin's own lookup scope, not after
  // this program's: it is asked for by name.
  static const Real real = [] {
    void* lib = dlopen("libjpeg.so.62", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) lib = dlopen("libjpeg.so.62", RTLD_NOW);
    return reinterpret_cast<Real>(lib ? dlsym(lib, "jpeg_start_decompress") : nullptr);
  }();
  if (pthread_equal(pthread_self(), uiThread)) ++uiDecodes;
  else ++workerDecodes;
  return real(info);
}

namespace {

constexpr int kSide = 97;
constexpr int kGap = 4;
constexpr int kColumns = 3;
constexpr int kOnScreen = 30;

// Picture `index`: a gradient with a block and stripes, so each one is its
// own JPEG of a realistic size.
QByteArray jpeg(int index) {
  QImage image(1200, 900, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 1200, 900);
  g.setColorAt(0, QColor::fromHsv(index * 37 % 360, 120, 230));
  g.setColorAt(1, QColor::fromHsv(index * 71 % 360, 200, 120));
  p.fillRect(image.rect(), g);
  p.fillRect(QRect(100 + index % 400, 150, 500, 400), QColor::fromHsv(index * 53 % 360, 220, 180));
  p.setPen(QPen(QColor(255, 255, 255, 120), 6));
  for (int x = 0; x < 1200; x += 60 + index % 40) p.drawLine(x, 0, x + 300, 900);
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 85);
  return bytes;
}

// A loopback HTTP server on its own thread: "GET /<n>.jpg" answers picture
// n, made on request, over kept-alive connections.
class PictureServer : public QTcpServer {
 public:
  PictureServer() {
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [s] { serve(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }

 private:
  // The part of a request not yet complete waits on the socket.
  static void serve(QTcpSocket* s) {
    QByteArray pending = s->property("pending").toByteArray() + s->readAll();
    for (qsizetype end = pending.indexOf("\r\n\r\n"); end >= 0; end = pending.indexOf("\r\n\r\n")) {
      const QByteArray head = pending.left(end);
      pending.remove(0, end + 4);
      const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
      const QByteArray path = line.size() > 1 ? line[1] : QByteArray();
      bool ok = false;
      const int n = path.mid(1, path.indexOf(".jpg") - 1).toInt(&ok);
      const QByteArray body = ok ? jpeg(n) : QByteArray();
      s->write((ok ? QByteArray("HTTP/1.1 200 OK\r\n") : QByteArray("HTTP/1.1 404 Not Found\r\n")) +
               "Content-Type: image/jpeg\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: keep-alive\r\n\r\n" + body);
    }
    s->setProperty("pending", pending);
  }
};

double residentMb() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> parts = statm.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toDouble() * 4096 / (1024.0 * 1024.0) : 0;
}

// The longest gap between turns of the event loop while it runs.
class StallMeter {
 public:
  StallMeter() {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double now = clock_.nsecsElapsed() / 1e6;
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    clock_.start();
    timer_.start();
  }
  double longest() const { return longest_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  double last_ = 0;
  double longest_ = 0;
};

// A tile keeps its last picture while the next loads, so what it shows
// says nothing of the new one: the image cache does.
bool arrived(const QStringList& urls, int width) {
  return std::all_of(urls.begin(), urls.end(), [width](const QString& url) { return !net_image::cached(url, width).isNull(); });
}

void BM_ShowPicturesAsTiles(benchmark::State& state) {
  const int total = qEnvironmentVariableIsSet("PAVLOR_BENCH_PICTURES")
                        ? qEnvironmentVariableIntValue("PAVLOR_BENCH_PICTURES")
                        : 2000;
  QThread serverThread;
  auto* server = new PictureServer;
  server->moveToThread(&serverThread);
  serverThread.start();
  quint16 port = 0;
  QMetaObject::invokeMethod(
      server,
      [server, &port] {
        server->listen(QHostAddress::LocalHost);
        port = server->serverPort();
      },
      Qt::BlockingQueuedConnection);
  // One decode on this thread first shows the count is live.
  (void)QImage::fromData(jpeg(0), "JPG");
  const int liveCheck = uiDecodes.exchange(0);
  QTemporaryDir cache;
  net_image_io::setFolderForTests(cache.path());
  net_image_io::setMediaRewrite([](const QString& url) { return url; });

  // The feed's memory of what it showed, kept across the screens.
  const auto shown = std::make_shared<moment_media::ShownPictures>();
  for (auto _ : state) {
    QWidget window;
    window.resize(kColumns * kSide + (kColumns - 1) * kGap,
                  (kOnScreen / kColumns) * kSide + (kOnScreen / kColumns - 1) * kGap);
    QList<MomentPicture*> tiles;
    for (int i = 0; i < kOnScreen; ++i) {
      auto* tile = new MomentPicture(QString(), std::nullopt, kSide, kSide, 2, &window, shown);
      tile->move((i % kColumns) * (kSide + kGap), (i / kColumns) * (kSide + kGap));
      tiles << tile;
    }
    window.show();
    QCoreApplication::processEvents();
    malloc_trim(0);
    const double start = residentMb();
    double peak = start;
    qint64 cachePeak = 0;
    int cacheCountPeak = 0;
    double longestStep = 0;
    int timedOut = 0;
    StallMeter meter;
    for (int first = 0; first < total; first += kOnScreen) {
      QStringList urls;
      for (int i = 0; i < kOnScreen; ++i) {
        urls << QStringLiteral("http://127.0.0.1:%1/%2.jpg").arg(port).arg(std::min(first + i, total - 1));
      }
      QElapsedTimer step;
      step.start();
      for (int i = 0; i < kOnScreen; ++i) tiles[i]->setSource(urls[i], std::nullopt);
      window.repaint();
      longestStep = std::max(longestStep, step.nsecsElapsed() / 1e6);
      QElapsedTimer waited;
      waited.start();
      while (!arrived(urls, tiles[0]->decodeWidth()) && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      }
      QCoreApplication::processEvents();
      timedOut += arrived(urls, tiles[0]->decodeWidth()) ? 0 : 1;
      peak = std::max(peak, residentMb());
      cachePeak = std::max(cachePeak, net_image::memoryBytes());
      cacheCountPeak = std::max(cacheCountPeak, net_image::memoryCount());
    }
    state.counters["pictures"] = total;
    state.counters["shown_memory_entries"] = shown->size();
    state.counters["image_cache_peak_mb"] = cachePeak / (1024.0 * 1024.0);
    state.counters["image_cache_peak_count"] = cacheCountPeak;
    state.counters["image_cache_budget_mb"] = 200;
    state.counters["resident_peak_above_start_mb"] = peak - start;
    state.counters["decode_count_live"] = liveCheck;
    state.counters["ui_thread_decodes"] = uiDecodes.load();
    state.counters["worker_decodes"] = workerDecodes.load();
    state.counters["screens_timed_out"] = timedOut;
    state.counters["max_ui_step_ms"] = longestStep;
    state.counters["max_ui_stall_ms"] = meter.longest();
  }
  net_image_io::setMediaRewrite({});
  net_image_io::setFolderForTests(QString());
  net_image::clearMemory();
  QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
  serverThread.quit();
  serverThread.wait();
}
BENCHMARK(BM_ShowPicturesAsTiles)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  uiThread = pthread_self();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

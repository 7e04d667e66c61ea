// The friends' feed offscreen at 420 x 800: 1,000 posts (text only, one,
// four and nine pictures, videos with covers, links, up to 30 comments)
// served ten a page from memory, their pictures from a loopback HTTP
// server on its own thread.
//
// Reported: the first frame after the feed cache (50 posts) is read; the
// time to lay out a page of ten new cards; every frame of a wheel scroll
// through the whole list (median, p99, worst and the count over 16 ms),
// each frame being one wheel turn handled and painted, with the first
// frame of the pass (the view's first scroll) also given apart, and the UI
// thread's own CPU time per frame beside the wall time (on a busy machine
// the wall time also holds the waits for a core); the longest single event
// the UI thread handled between those frames (pages arriving, pictures, the
// list's work between frames), which would hold up the next frame as much;
// resident memory after the pass above the start, beside the image cache's
// bytes and its 200 MiB budget; the JPEG decodes counted by thread (none
// may run on the UI thread). Run a release build.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include <dlfcn.h>
#include <time.h>
#include <malloc.h>
#include <pthread.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QThread>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include "core/endpoints.h"
#include "core/local_store.h"
#include "core/net_client.h"
#include "core/net_line.h"
#include "core/server_route.h"
#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "moments/moment_card.h"
#include "moments/moment_feed_view.h"
#include "moments/moments_hub.h"
#include "moments/moments_page.h"
#include "social/social_api.h"

// Every JPEG decode of the process passes here (the image plugin finds
// libjpeg's entry through the global lookup, where this definition comes
// first): counted by thread, then handed on.
extern "C" int jpeg_start_decompress(void* info);

namespace {
pthread_t uiThread;
std::atomic<int> uiDecodes{0};
std::atomic<int> workerDecodes{0};

// The UI thread's own CPU time: on a machine busy with other work a frame's
// wall time also counts the turns it waited for a core.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Times each event the UI thread's loop hands out (not those sent from
// inside another) while `timing` is set.
class TimedApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool timing = false;
  double longestMs = 0;
  QByteArray longestWhat;  // the receiver's class and the event's type
  double mostCpuMs = 0;     // the UI thread's own time in one event

  bool notify(QObject* receiver, QEvent* event) override {
    if (!timing || depth_ > 0 || !pthread_equal(pthread_self(), uiThread)) return QApplication::notify(receiver, event);
    ++depth_;
    QElapsedTimer spent;
    spent.start();
    const double cpu = threadCpuMs();
    const int type = event->type();
    const QByteArray what = QByteArray(receiver->metaObject()->className()) + " event " + QByteArray::number(type);
    const bool done = QApplication::notify(receiver, event);
    mostCpuMs = std::max(mostCpuMs, threadCpuMs() - cpu);
    if (const double ms = spent.nsecsElapsed() / 1e6; ms > longestMs) {
      longestMs = ms;
      longestWhat = what;
    }
    --depth_;
    return done;
  }

 private:
  int depth_ = 0;
};
}  // namespace

extern "C" __attribute__((visibility("default"))) int jpeg_start_decompress(void* info) {
  using Real = int (*)(void*);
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

using json_read::Json;

constexpr int kPosts = 1000;
constexpr int kPage = 10;

QByteArray jpeg(int index) {
  QImage image(800, 600, QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(image.rect(), QColor::fromHsv(index * 37 % 360, 140, 210));
  p.fillRect(QRect(60 + index % 300, 100, 300, 260), QColor::fromHsv(index * 53 % 360, 220, 160));
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 85);
  return bytes;
}

// "GET /<n>.jpg" answers picture n, made on request, over kept-alive
// connections.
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

// Post `i` of the feed, its kind by its place.
Json postJson(int i, quint16 port) {
  const auto picture = [port](int n) {
    return Json{{"url", QStringLiteral("http://127.0.0.1:%1/%2.jpg").arg(port).arg(n).toStdString()},
                {"w", 800},
                {"h", 600}};
  };
  Json post{{"id", QStringLiteral("p%1").arg(i).toStdString()},
            {"text", QStringLiteral("第 %1 条：今天去了海边，风很大，拍了几张照片。Some words in English too.")
                         .arg(i)
                         .toStdString()},
            {"author", {{"userID", QStringLiteral("u%1").arg(i % 17).toStdString()},
                        {"nickname", QStringLiteral("朋友 %1").arg(i % 17).toStdString()}}},
            {"at", 1700000000000LL - i * 60000LL},
            {"canInteract", true}};
  Json images = Json::array();
  switch (i % 6) {
    case 1: images.push_back(picture(i * 9)); break;
    case 2:
      for (int k = 0; k < 4; ++k) images.push_back(picture(i * 9 + k));
      break;
    case 3:
      for (int k = 0; k < 9; ++k) images.push_back(picture(i * 9 + k));
      break;
    case 4:
      post["video"] = Json{{"url", "http://127.0.0.1/none.mp4"},
                           {"cover", picture(i * 9)["url"]},
                           {"seconds", 12.0},
                           {"w", 720},
                           {"h", 1280}};
      break;
    case 5:
      post["link"] = Json{{"url", "https://example.com/a"}, {"title", "一篇文章的标题"}, {"image", ""}, {"site", "example.com"}};
      break;
    default: break;
  }
  post["images"] = images;
  Json comments = Json::array();
  for (int c = 0; c < i % 31; ++c) {
    comments.push_back(Json{{"id", QStringLiteral("c%1_%2").arg(i).arg(c).toStdString()},
                            {"user", {{"userID", QStringLiteral("u%1").arg(c % 5).toStdString()},
                                      {"nickname", QStringLiteral("评论者 %1").arg(c % 5).toStdString()}}},
                            {"text", "说得好，下次一起去！"},
                            {"at", 1700000000000LL}});
  }
  post["comments"] = comments;
  return post;
}

// The feed's service from memory: "/feed" pages of ten by cursor, every
// other request of the service answered empty at once; the pictures go on
// to `real`, which outlives it.
class FeedService : public net_client::HttpClient {
 public:
  FeedService(quint16 port, net_client::HttpClient& real) : real_(real) {
    for (int i = 0; i < kPosts; ++i) posts_.push_back(postJson(i, port));
  }
  const Json& posts() const { return posts_; }
  QCoro::Task<net_client::HttpResponse> send(net_client::HttpRequest request, std::chrono::milliseconds timeout) override {
    // The pictures come from the loopback server through the real client.
    if (request.url.host() == u"127.0.0.1") {
      net_client::HttpResponse answer = co_await real_.send(std::move(request), timeout);
      co_return answer;
    }
    Json data = Json::object();
    if (request.url.path().endsWith(QLatin1String("/feed"))) {
      const int from = QUrlQuery(request.url).queryItemValue(QStringLiteral("cursor")).toInt();
      Json items = Json::array();
      for (int i = from; i < std::min(kPosts, from + kPage); ++i) items.push_back(posts_[i]);
      data = Json{{"items", items}, {"cursor", from + kPage < kPosts ? std::to_string(from + kPage) : ""}};
    }
    co_return net_client::HttpResponse{200, QByteArray::fromStdString(
                                                Json{{"errCode", 0}, {"errMsg", ""}, {"data", data}}.dump())};
  }

 private:
  net_client::HttpClient& real_;
  Json posts_ = Json::array();
};

double residentMb() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> parts = statm.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toDouble() * 4096 / (1024.0 * 1024.0) : 0;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

void BM_FeedScrollThroughAThousandPosts(benchmark::State& state) {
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
  (void)QImage::fromData(jpeg(0), "JPG");
  const int liveCheck = uiDecodes.exchange(0);

  QTemporaryDir dir;
  LocalStore::openAt(dir.path());
  net_image_io::setFolderForTests(dir.path() + QStringLiteral("/pictures"));
  net_image_io::setMediaRewrite([](const QString& url) { return url; });
  // The real client, without routing domains: the loopback server is
  // reached as addressed.
  ServerRoute route(ServerRoute::Setup{}, systemClock());
  net_client::Recycling pool(systemClock());
  net_client::RoutedClient real(pool, route, systemClock());
  FeedService service(port, real);
  const Endpoints endpoints({QStringLiteral("http://feed.bench"), QStringLiteral("feed.bench"), QString()});
  const NetLine line(service, systemClock(), endpoints);
  net_image_io::install(line);
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  SocialApi social(line, session);

  for (auto _ : state) {
    MomentsHub hub(MomentsCallbacks{}, session, social, line);
    QList<Moment> cached;
    for (int i = 0; i < 50; ++i) cached.append(Moment::from(service.posts()[i]));
    hub.saveCache(cached);
    malloc_trim(0);
    const double start = residentMb();

    // The first frame with the cache: the page made, the cache read on
    // its worker and its posts painted.
    QElapsedTimer first;
    first.start();
    MomentsPage page(hub, QString(), true);
    page.resize(420, 800);
    page.show();
    while (page.list().posts().isEmpty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    page.repaint();
    const double firstFrame = first.nsecsElapsed() / 1e6;
    while (page.list().loading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);

    // A page of ten cards not seen before: measured and made, shown in a
    // window that is not painted (a card lays out its parts, and makes its
    // picture tiles, once it has its place and shows).
    QElapsedTimer lay;
    lay.start();
    {
      QWidget holder;
      holder.setAttribute(Qt::WA_DontShowOnScreen);
      holder.resize(400, 800);
      for (int i = 900; i < 910; ++i) {
        const Moment post = Moment::from(service.posts()[i]);
        auto* card = new MomentCard(&hub, post, false, {}, QString(), {}, &holder);
        card->setGeometry(0, 0, 400, static_cast<int>(std::ceil(MomentCard::heightFor(hub, post, false, 400))));
      }
      holder.show();
    }
    const double tenCards = lay.nsecsElapsed() / 1e6;

    // One wheel turn a frame down to the end of the list.
    MomentFeedView* view = page.view();
    QWidget* port = view->viewport();
    std::vector<double> frames;
    std::vector<double> cpu;
    QElapsedTimer frame;
    auto* app = static_cast<TimedApp*>(QCoreApplication::instance());
    app->longestMs = 0;
    app->longestWhat.clear();
    app->mostCpuMs = 0;
    int still = 0;
    while (still < 40) {
      const int before = view->verticalScrollBar()->value();
      frame.restart();
      const double cpuStart = threadCpuMs();
      QWheelEvent wheel(QPointF(200, 400), port->mapToGlobal(QPointF(200, 400)), {}, {0, -120}, Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(port, &wheel);
      port->repaint();
      frames.push_back(frame.nsecsElapsed() / 1e6);
      cpu.push_back(threadCpuMs() - cpuStart);
      app->timing = true;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
      app->timing = false;
      const bool atEnd = view->verticalScrollBar()->value() == before && page.list().cursor().isEmpty() &&
                         !page.list().loadingMore();
      still = atEnd ? still + 1 : 0;
      if (frames.size() > 200000) break;
    }
    malloc_trim(0);
    const double worst = *std::max_element(frames.begin(), frames.end());
    const long over = std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16.0; });
    const std::vector<double> later(frames.begin() + 1, frames.end());
    std::printf(
        "wheel pass over %lld posts: %zu frames; median %.2f ms, p99 %.2f ms, worst %.2f ms, %ld over 16 ms\n"
        "  first frame of the pass %.2f ms; the others: worst %.2f ms, %ld over 16 ms\n"
        "  longest event between frames %.2f ms (%s), %.2f ms of the UI thread's CPU time at most; first frame from the cache %.2f ms; ten new cards %.2f ms\n"
        "  the UI thread's CPU time per frame: median %.2f ms, p99 %.2f ms, worst %.2f ms, %ld over 16 ms\n",
        static_cast<long long>(page.list().posts().size()), frames.size(), quantile(frames, 0.5),
        quantile(frames, 0.99), worst, over, frames.front(), *std::max_element(later.begin(), later.end()),
        static_cast<long>(std::count_if(later.begin(), later.end(), [](double f) { return f > 16.0; })),
        app->longestMs, app->longestWhat.constData(), app->mostCpuMs, firstFrame, tenCards, quantile(cpu, 0.5), quantile(cpu, 0.99),
        *std::max_element(cpu.begin(), cpu.end()),
        static_cast<long>(std::count_if(cpu.begin(), cpu.end(), [](double f) { return f > 16.0; })));
    state.counters["posts"] = page.list().posts().size();
    state.counters["first_frame_from_cache_ms"] = firstFrame;
    state.counters["ten_new_cards_ms"] = tenCards;
    state.counters["frames"] = frames.size();
    state.counters["frame_median_ms"] = quantile(frames, 0.5);
    state.counters["frame_p99_ms"] = quantile(frames, 0.99);
    state.counters["frame_worst_ms"] = worst;
    state.counters["frames_over_16ms"] = over;
    state.counters["first_pass_frame_ms"] = frames.front();
    state.counters["frame_cpu_worst_ms"] = *std::max_element(cpu.begin(), cpu.end());
    state.counters["longest_event_between_frames_ms"] = app->longestMs;
    state.counters["event_between_frames_cpu_worst_ms"] = app->mostCpuMs;
    state.counters["resident_after_pass_above_start_mb"] = residentMb() - start;
    state.counters["image_cache_mb"] = net_image::memoryBytes() / (1024.0 * 1024.0);
    state.counters["image_cache_budget_mb"] = 200;
    state.counters["decode_count_live"] = liveCheck;
    state.counters["ui_thread_decodes"] = uiDecodes.load();
    state.counters["worker_decodes"] = workerDecodes.load();
  }
  net_image_io::install(std::nullopt);
  net_image_io::setMediaRewrite({});
  net_image_io::setFolderForTests(QString());
  net_image::clearMemory();
  LocalStore::close();
  QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
  serverThread.quit();
  serverThread.wait();
}
BENCHMARK(BM_FeedScrollThroughAThousandPosts)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  uiThread = pthread_self();
  TimedApp app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The media viewer offscreen: opening a 24-megapixel photo from its local
// bytes and from the local service (the time to the first frame, to the
// picture at display size, and the longest stall of the UI thread
// meanwhile), and paging through photos
// of 12 to 24 megapixels one step every 300 ms (the longest frame with the
// UI thread's own processor time in it, the frames over 16 ms, and the
// resident memory above the start while paging and after closing).
// PAVLOR_BENCH_PAGES sets how many photos the paging run steps through
// (200 when unset), PAVLOR_BENCH_PLAY_S how long the video plays (5 s). Memory after closing is given as resident and as
// resident once the allocator has returned what it keeps for reuse.
// Then a 1080p H.264 video playing settled on the host's media backend:
// the longest turn of the UI thread (with its own processor time in it),
// the turns over 16 ms, the pictures shown and what taking one costs the
// video page's paint; and apart, the turning of one decoded 1080p frame
// into a picture, which the players do on their own threads. The clip is
// made by ffmpeg; without it those runs are skipped.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <malloc.h>
#include <time.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMediaPlayer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <benchmark/benchmark.h>

#include "core/endpoints.h"
#include "core/net_client.h"
#include "core/net_line.h"
#include "core/server_route.h"
#include "host/qv_media_export.h"
#include "local_service.h"
#include "media/files.h"
#include "media/media_viewer.h"
#include "media/video_source_io.h"
#include "object_storage.h"

namespace {

QByteArray jpeg(int w, int h, int seed) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor::fromHsv(seed * 37 % 360, 140, 220));
  QPainter p(&image);
  p.fillRect(QRect(w / 4, h / 4, w / 2, h / 2), QColor::fromHsv(seed * 53 % 360, 200, 160));
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 85);
  return bytes;
}

double residentMb() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> parts = statm.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toDouble() * 4096 / (1024.0 * 1024.0) : 0;
}

// The longest gap between turns of the event loop while it runs, how many
// gaps went over a 16 ms frame, and the UI thread's own processor time in
// the longest gap: a gap the thread spent mostly waiting for a processor
// is the machine's load, not the viewer's work.
class StallMeter {
 public:
  StallMeter() {
    _timer.setInterval(1);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
      const qint64 now = _clock.elapsed();
      const double cpu = threadCpuMs();
      if (now - _last > _longest) {
        _longest = now - _last;
        _longestCpu = cpu - _lastCpu;
      }
      _over += now - _last > 16 ? 1 : 0;
      _last = now;
      _lastCpu = cpu;
    });
    _clock.start();
    _lastCpu = threadCpuMs();
    _timer.start();
  }
  qint64 longest() const { return _longest; }
  double longestCpu() const { return _longestCpu; }
  int over16() const { return _over; }
  void reset() {
    _last = _clock.elapsed();
    _lastCpu = threadCpuMs();
    _longest = 0;
    _longestCpu = 0;
    _over = 0;
  }

 private:
  static double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  }

  QTimer _timer;
  QElapsedTimer _clock;
  qint64 _last = 0;
  double _lastCpu = 0;
  qint64 _longest = 0;
  double _longestCpu = 0;
  int _over = 0;
};

TextMessage photo(const QString& id, QByteArray bytes, int w, int h) {
  TextMessage m;
  m.id = id;
  m.sendID = QStringLiteral("ann");
  m.mediaKind = QStringLiteral("image");
  m.mediaWidth = w;
  m.mediaHeight = h;
  m.localBytes = std::move(bytes);
  return m;
}

MediaViewerServices quiet() {
  MediaViewerServices s;
  s.toast = [](QWidget*, const QString&) {};
  return s;
}

void spinUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The current page shows the picture itself at the size it stands on
// screen, not the smaller preview drawn until then.
bool atDisplaySize(const MediaViewer& viewer) {
  const PhotoPane* pane = viewer.currentPane();
  if (!pane) return false;
  const QImage shown = pane->shownImage();
  const QRectF fit = containedRect(QRectF(pane->rect()), 6000.0 / 4000.0);
  return !shown.isNull() && shown.width() >= std::floor(fit.width() * pane->devicePixelRatioF());
}

void BM_Open24MegapixelLocal(benchmark::State& state) {
  const QByteArray bytes = jpeg(6000, 4000, 7);
  double firstFrame = 0, picture = 0, stall = 0, stallCpu = 0;
  int round = 0;
  for (auto _ : state) {
    QWidget window;
    window.resize(1280, 800);
    window.show();
    StallMeter meter;
    QElapsedTimer t;
    t.start();
    auto* viewer = new MediaViewer({{photo(QStringLiteral("p%1").arg(round++), bytes, 6000, 4000)}}, quiet(), &window);
    viewer->setGeometry(window.rect());
    viewer->show();
    QCoreApplication::processEvents();
    (void)viewer->grab(QRect(0, 0, 8, 8));
    firstFrame += t.elapsed();
    meter.reset();
    spinUntil([&] { return atDisplaySize(*viewer); }, 10000);
    picture += t.elapsed();
    if (meter.longest() > stall) {
      stall = meter.longest();
      stallCpu = meter.longestCpu();
    }
    delete viewer;
    QCoreApplication::processEvents();
  }
  state.counters["first_frame_ms"] = firstFrame / std::max<int>(1, round);
  state.counters["picture_ms"] = picture / std::max<int>(1, round);
  state.counters["max_ui_stall_ms"] = stall;
  state.counters["max_stall_ui_cpu_ms"] = stallCpu;
}
BENCHMARK(BM_Open24MegapixelLocal)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same photo from the local service's object storage: fetched, kept in
// the picture cache on disk and decoded at display size by the workers.
void BM_Open24MegapixelFromTheService(benchmark::State& state) {
  localservice::LocalService service;
  const quint16 port = service.listen();
  const Endpoints endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
  // The real client, without routing domains: the local service is
  // reached as addressed.
  ServerRoute route(ServerRoute::Setup{}, systemClock());
  net_client::Recycling pool(systemClock());
  net_client::RoutedClient http(pool, route, systemClock());
  const NetLine line(http, systemClock(), endpoints);
  const QByteArray bytes = jpeg(6000, 4000, 9);
  double firstFrame = 0, picture = 0, stall = 0, stallCpu = 0;
  int round = 0;
  for (auto _ : state) {
    const QString name = QStringLiteral("big%1.jpg").arg(round);
    localservice::ObjectStorage::of(service.state()).put(QStringLiteral("openim/") + name, bytes,
                                                         QStringLiteral("image/jpeg"));
    TextMessage m = photo(QStringLiteral("s%1").arg(round++), {}, 6000, 4000);
    m.localBytes.reset();
    m.mediaURL = QStringLiteral("http://127.0.0.1:%1/openim/openim/%2").arg(port).arg(name);
    QWidget window;
    window.resize(1280, 800);
    window.show();
    StallMeter meter;
    QElapsedTimer t;
    t.start();
    MediaViewerServices services = quiet();
    services.endpoints = endpoints;
    services.fetch = [line](QString url, ScopeToken scope) {
      return files::fetchMediaBytes(line, std::move(url), std::move(scope));
    };
    auto* viewer = new MediaViewer({{m}}, std::move(services), &window);
    viewer->setGeometry(window.rect());
    viewer->show();
    QCoreApplication::processEvents();
    (void)viewer->grab(QRect(0, 0, 8, 8));
    firstFrame += t.elapsed();
    meter.reset();
    spinUntil([&] { return atDisplaySize(*viewer); }, 20000);
    picture += t.elapsed();
    if (meter.longest() > stall) {
      stall = meter.longest();
      stallCpu = meter.longestCpu();
    }
    delete viewer;
    QCoreApplication::processEvents();
  }
  state.counters["first_frame_ms"] = firstFrame / std::max<int>(1, round);
  state.counters["picture_ms"] = picture / std::max<int>(1, round);
  state.counters["max_ui_stall_ms"] = stall;
  state.counters["max_stall_ui_cpu_ms"] = stallCpu;
}
BENCHMARK(BM_Open24MegapixelFromTheService)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PageThroughPhotos(benchmark::State& state) {
  const int pages = qEnvironmentVariableIsSet("PAVLOR_BENCH_PAGES") ? qEnvironmentVariableIntValue("PAVLOR_BENCH_PAGES")
                                                                     : 200;
  // A few distinct sources of 12 to 24 megapixels, each item its own key.
  const QList<QSize> sizes{{4240, 2832}, {4896, 3264}, {5472, 3648}, {6000, 4000}};
  QList<QByteArray> sources;
  for (int i = 0; i < sizes.size(); ++i) sources << jpeg(sizes[i].width(), sizes[i].height(), i);
  QList<TextMessage> items;
  for (int i = 0; i < pages; ++i) {
    const QSize s = sizes[i % sizes.size()];
    items << photo(QStringLiteral("page%1").arg(i), sources[i % sources.size()], s.width(), s.height());
  }
  for (auto _ : state) {
    QWidget window;
    window.resize(1280, 800);
    window.show();
    QCoreApplication::processEvents();
    const double start = residentMb();
    double most = start;
    auto* viewer = new MediaViewer({items}, quiet(), &window);
    viewer->setGeometry(window.rect());
    viewer->show();
    spinUntil([&] { return viewer->opened(); }, 5000);
    StallMeter meter;
    for (int i = 1; i < pages; ++i) {
      viewer->go(1);
      QElapsedTimer step;
      step.start();
      while (step.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // As the application's own loop does: pages left behind go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      }
      most = std::max(most, residentMb());
    }
    const double longest = meter.longest();
    const int over16 = meter.over16();
    const double longestCpu = meter.longestCpu();
    viewer->commitClose();
    spinUntil([&] { return !viewer->isVisible(); }, 2000);
    delete viewer;
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["max_frame_ms"] = longest;
    state.counters["frames_over_16ms"] = over16;
    state.counters["max_frame_ui_cpu_ms"] = longestCpu;
    state.counters["peak_above_start_mb"] = most - start;
    state.counters["after_close_above_start_mb"] = residentMb() - start;
    // What the allocator keeps for reuse (the decoding workers' arenas)
    // apart from what the program still holds.
    malloc_trim(0);
    state.counters["after_close_trimmed_mb"] = residentMb() - start;
    state.counters["pages"] = pages;
  }
}
BENCHMARK(BM_PageThroughPhotos)->Unit(benchmark::kMillisecond)->Iterations(1);

// The application's player, counting the pictures the viewer takes and
// timing what taking them costs the UI thread.
class TimedPlayer : public VideoPlayer {
 public:
  explicit TimedPlayer(VideoPlayerRef real) : _real(std::move(real)) {
    connect(_real.get(), &VideoPlayer::changed, this, &VideoPlayer::changed);
  }
  QCoro::Task<void> initialise() override { return _real->initialise(); }
  void play() override { _real->play(); }
  void pause() override { _real->pause(); }
  void seek(qint64 positionMs) override { _real->seek(positionMs); }
  void setVolume(double volume) override { _real->setVolume(volume); }
  void setLooping(bool looping) override { _real->setLooping(looping); }
  void dispose() override { _real->dispose(); }
  bool initialised() const override { return _real->initialised(); }
  bool playing() const override { return _real->playing(); }
  bool buffering() const override { return _real->buffering(); }
  qint64 durationMs() const override { return _real->durationMs(); }
  qint64 positionMs() const override { return _real->positionMs(); }
  QSize size() const override { return _real->size(); }
  QImage currentFrame() const override {
    QElapsedTimer t;
    t.start();
    QImage frame = _real->currentFrame();
    const double ms = t.nsecsElapsed() / 1e6;
    if (!frame.isNull() && frame.cacheKey() != _lastKey) {
      _lastKey = frame.cacheKey();
      ++converted;
      convertTotalMs += ms;
      convertLongestMs = std::max(convertLongestMs, ms);
    }
    return frame;
  }

  mutable int converted = 0;
  mutable double convertTotalMs = 0;
  mutable double convertLongestMs = 0;

 private:
  VideoPlayerRef _real;
  mutable qint64 _lastKey = 0;
};

// A 12 s 1080p H.264 clip made once by ffmpeg; "" without it.
QString clip1080p() {
  static QTemporaryDir dir;
  static const QString made = [] {
    const QString path = dir.filePath(QStringLiteral("1080p.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc2=size=1920x1080:rate=30:duration=12", "-c:v", "libx264",
                                            "-preset", "veryfast", "-pix_fmt", "yuv420p", path});
    return ffmpeg.waitForFinished(300000) && ffmpeg.exitCode() == 0 ? path : QString();
  }();
  return made;
}

// One decoded frame of the clip turned into a picture, as a player's
// thread does it for every new frame.
void BM_Convert1080pFrame(benchmark::State& state) {
  const QString clip = clip1080p();
  QVideoFrame frame;
  if (!clip.isEmpty()) {
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& f) {
      if (f.isValid() && !frame.isValid()) frame = f;
    });
    player.setSource(QUrl::fromLocalFile(clip));
    player.play();
    spinUntil([&] { return frame.isValid(); }, 60000);
    player.stop();
  }
  if (!frame.isValid()) {
    state.SkipWithError("no frame (ffmpeg or the media backend missing)");
    return;
  }
  for (auto _ : state) {
    // A frame keeps its picture once made; a copy of its planes has none.
    state.PauseTiming();
    QVideoFrame from = frame;
    QVideoFrame fresh(frame.surfaceFormat());
    if (from.map(QVideoFrame::ReadOnly)) {
      if (fresh.map(QVideoFrame::WriteOnly)) {
        for (int p = 0; p < from.planeCount(); ++p) {
          std::memcpy(fresh.bits(p), from.bits(p),
                      static_cast<std::size_t>(std::min(from.mappedBytes(p), fresh.mappedBytes(p))));
        }
        fresh.unmap();
      }
      from.unmap();
    }
    state.ResumeTiming();
    QImage image = fresh.toImage();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_Convert1080pFrame)->Unit(benchmark::kMillisecond);

// The clip played settled from its downloaded file, the window at a
// desktop size: PAVLOR_BENCH_PLAY_S seconds of play (5 when unset).
void BM_Play1080pSettled(benchmark::State& state) {
  const QString clip = clip1080p();
  if (clip.isEmpty()) {
    state.SkipWithError("no clip (ffmpeg missing or without H.264)");
    return;
  }
  const int seconds = qEnvironmentVariableIsSet("PAVLOR_BENCH_PLAY_S") ? qEnvironmentVariableIntValue("PAVLOR_BENCH_PLAY_S")
                                                                        : 5;
  std::shared_ptr<TimedPlayer> timed;
  for (auto _ : state) {
    TextMessage m;
    m.id = QStringLiteral("v1080");
    m.sendID = QStringLiteral("ann");
    m.mediaKind = QStringLiteral("video");
    m.mediaURL = QStringLiteral("http://127.0.0.1:9/openim/openim/1080p.mp4");
    m.mediaWidth = 1920;
    m.mediaHeight = 1080;
    MediaViewerServices services = quiet();
    services.cachedPath = [clip](const QString&) { return std::optional<QString>(clip); };
    services.players.forPath = [&timed](const QString& path) {
      timed = std::make_shared<TimedPlayer>(video_source_io::controllerForPath(path));
      return VideoPlayerRef(timed);
    };
    QWidget window;
    window.resize(1280, 800);
    window.show();
    auto* viewer = new MediaViewer({{m}}, std::move(services), &window);
    viewer->setGeometry(window.rect());
    viewer->show();
    spinUntil([&] { return viewer->opened() && viewer->video() && viewer->video()->playing() && viewer->painted(); },
              30000);
    if (!timed || !viewer->video() || !viewer->video()->playing()) {
      delete viewer;
      state.SkipWithError("the clip did not play (no media backend)");
      return;
    }
    // Settled and playing: from here on only the video moves.
    const int convertedBefore = timed->converted;
    const double convertBefore = timed->convertTotalMs;
    timed->convertLongestMs = 0;
    StallMeter meter;
    QElapsedTimer played;
    played.start();
    while (played.elapsed() < seconds * 1000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const int frames = timed->converted - convertedBefore;
    state.counters["max_ui_stall_ms"] = meter.longest();
    state.counters["turns_over_16ms"] = meter.over16();
    state.counters["max_stall_ui_cpu_ms"] = meter.longestCpu();
    state.counters["frames_shown"] = frames;
    state.counters["frames_per_s"] = frames * 1000.0 / std::max<qint64>(1, played.elapsed());
    state.counters["take_mean_ms"] = frames > 0 ? (timed->convertTotalMs - convertBefore) / frames : 0;
    state.counters["take_max_ms"] = timed->convertLongestMs;
    delete viewer;
    timed.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_Play1080pSettled)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QVMediaExport::useMediaBackend();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

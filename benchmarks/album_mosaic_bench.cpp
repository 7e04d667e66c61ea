// The chat's media bubbles: the first layout and paint of a nine-cell
// album and of a single photo whose pictures are already decoded, a
// repaint from the row's cached picture, and a wheel pass over a thread of
// 1,000 messages holding 300 photos and videos and 60 albums with its inline
// videos playing, reporting its slowest frame (with the UI thread's own
// time in it), the players, the inline frames' conversion time and the
// resident memory it added, with the share the kit's picture cache holds.
#include <algorithm>
#include <ctime>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <benchmark/benchmark.h>

#include "conversation/message_list.h"
#include "kit/app_theme.h"
#include "kit/net_image.h"
#include "media/inline_video.h"
#include "media/media_bubbles.h"
#include "media/visual_media.h"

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

QCoro::Task<std::optional<visual_media::VideoFrame>> ready(visual_media::VideoFrame f) { co_return f; }

TextMessage media(const QString& id, bool video, int seed) {
  TextMessage m;
  m.id = id;
  m.sendID = seed % 2 ? QStringLiteral("me") : QStringLiteral("ann");
  m.sendTime = 1'700'000'000'000 + seed * 60'000LL;
  m.mediaKind = video ? QStringLiteral("video") : QStringLiteral("image");
  m.mediaURL = QStringLiteral("https://media.example/openim/%1.%2").arg(id, video ? "mp4" : "jpg");
  m.mediaWidth = 1280;
  m.mediaHeight = seed % 3 ? 960 : 720;
  if (video) {
    m.mediaSeconds = 20 + seed % 100;
    visual_media::keepFrame(visual_media::mediaCacheKey(m), ready({jpeg(320, 180, seed), 320, 180}));
  } else {
    m.localBytes = jpeg(1280, m.mediaHeight, seed);
  }
  return m;
}

QList<TextMessage> album(const QString& id, int n, int seed) {
  QList<TextMessage> out;
  for (int i = 0; i < n; ++i) {
    TextMessage m = media(id + QStringLiteral("-") + QString::number(i), i == 2, seed + i);
    m.mediaAlbumID = id;
    m.mediaAlbumIndex = i;
    out << m;
  }
  return out;
}

ForeignBubbles::Args argsOf(const QList<TextMessage>& items) {
  ForeignBubbles::Args a;
  a.kind = items.size() > 1 ? ForeignBubbles::Kind::album : ForeignBubbles::Kind::visual;
  a.items = items;
  a.time = QStringLiteral("12:00");
  a.theme = app_theme::currentTheme();
  return a;
}

// Lets the workers decode every picture the painter asked for.
void settle(int ms = 1500) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void firstLayoutAndPaint(benchmark::State& state, const QList<TextMessage>& items, bool paint) {
  {
    // The pictures decoded once, as for a thread seen before.
    MediaBubbles warm;
    const ForeignBubbles::Args a = argsOf(items);
    QImage canvas(400, 600, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&canvas);
    const QSizeF s = warm.measure(a, 460);
    warm.paint(p, QRectF(QPointF(0, 0), s), a);
    settle();
  }
  QImage canvas(400, 600, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    MediaBubbles painter;
    const ForeignBubbles::Args a = argsOf(items);
    const QSizeF s = painter.measure(a, 460);
    benchmark::DoNotOptimize(s);
    if (!paint) continue;
    QPainter p(&canvas);
    painter.paint(p, QRectF(QPointF(0, 0), s), a);
  }
}

void BM_AlbumNineFirstLayout(benchmark::State& state) { firstLayoutAndPaint(state, album("al9", 9, 1), false); }
BENCHMARK(BM_AlbumNineFirstLayout)->Unit(benchmark::kMillisecond);
void BM_AlbumNineFirstLayoutAndPaint(benchmark::State& state) {
  firstLayoutAndPaint(state, album("al9", 9, 1), true);
}
BENCHMARK(BM_AlbumNineFirstLayoutAndPaint)->Unit(benchmark::kMillisecond);

void BM_PhotoFirstLayout(benchmark::State& state) { firstLayoutAndPaint(state, {media("one", false, 5)}, false); }
BENCHMARK(BM_PhotoFirstLayout)->Unit(benchmark::kMillisecond);
void BM_PhotoFirstLayoutAndPaint(benchmark::State& state) {
  firstLayoutAndPaint(state, {media("one", false, 5)}, true);
}
BENCHMARK(BM_PhotoFirstLayoutAndPaint)->Unit(benchmark::kMillisecond);


void paintFromCache(benchmark::State& state, const QList<TextMessage>& rows) {
  MediaBubbles painter;
  MessageList list;
  list.setForeign(&painter);
  list.resize(460, 720);
  ConversationInputs in;
  in.myID = QStringLiteral("me");
  in.messages = rows;
  list.setRows(in, rows, {});
  QImage canvas(460, 720, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&canvas);
    list.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  settle();
  for (auto _ : state) {
    QPainter p(&canvas);
    list.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  list.setForeign(nullptr);
}

void BM_AlbumPaintFromRowCache(benchmark::State& state) { paintFromCache(state, album("alc", 9, 20)); }
BENCHMARK(BM_AlbumPaintFromRowCache)->Unit(benchmark::kMillisecond);
void BM_PhotoPaintFromRowCache(benchmark::State& state) { paintFromCache(state, {media("pc", false, 7)}); }
BENCHMARK(BM_PhotoPaintFromRowCache)->Unit(benchmark::kMillisecond);

// The UI thread's own running time: a frame's wall time also holds the
// waits for other threads (the raster engine's helpers, a busy machine).
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The inline frames' conversions, kept apart from the list's frames.
struct Conversions {
  double total = 0, slowest = 0;
  int count = 0;
};
Conversions& conversions() {
  static Conversions c;
  return c;
}

// Players alive now and at most, as the director keeps them.
struct PlayerCount {
  int live = 0, most = 0, playing = 0, mostPlaying = 0;
};
PlayerCount& players() {
  static PlayerCount p;
  return p;
}

// A player that plays at 25 frames a second from a decoder's NV12 frame,
// so that a shown frame costs the conversion a real one costs.
class BenchPlayer final : public VideoPlayer {
 public:
  BenchPlayer() {
    QVideoFrameFormat format(QSize(640, 360), QVideoFrameFormat::Format_NV12);
    frame_ = QVideoFrame(format);
    if (frame_.map(QVideoFrame::WriteOnly)) {
      std::fill_n(frame_.bits(0), frame_.mappedBytes(0), uchar(120));
      std::fill_n(frame_.bits(1), frame_.mappedBytes(1), uchar(90));
      frame_.unmap();
    }
    tick_.setInterval(40);
    QObject::connect(&tick_, &QTimer::timeout, this, [this] {
      position_ += 40;
      picture_ = QImage();
      emit changed();
    });
  }
  QCoro::Task<void> initialise() override {
    initialised_ = true;
    co_return;
  }
  void play() override {
    if (!playing_) {
      PlayerCount& p = players();
      p.mostPlaying = std::max(p.mostPlaying, ++p.playing);
    }
    playing_ = true;
    tick_.start();
    emit changed();
  }
  void pause() override {
    if (playing_) --players().playing;
    playing_ = false;
    tick_.stop();
    emit changed();
  }
  void seek(qint64 positionMs) override { position_ = positionMs; }
  void setVolume(double) override {}
  void setLooping(bool) override {}
  void dispose() override {
    if (playing_) --players().playing;
    playing_ = false;
    tick_.stop();
    initialised_ = false;
  }
  bool initialised() const override { return initialised_; }
  bool playing() const override { return playing_; }
  bool buffering() const override { return false; }
  qint64 durationMs() const override { return 60000; }
  qint64 positionMs() const override { return position_; }
  QSize size() const override { return QSize(640, 360); }
  QImage currentFrame() const override {
    if (picture_.isNull()) {
      QElapsedTimer t;
      t.start();
      picture_ = frame_.toImage();
      const double ms = t.nsecsElapsed() / 1e6;
      Conversions& c = conversions();
      c.total += ms;
      c.slowest = std::max(c.slowest, ms);
      ++c.count;
    }
    return picture_;
  }

 private:
  QVideoFrame frame_;
  mutable QImage picture_;
  QTimer tick_;
  qint64 position_ = 0;
  bool initialised_ = false;
  bool playing_ = false;
};

VideoPlayerMakers benchMakers() {
  VideoPlayerMakers m;
  m.forAddress = [](const QString&) {
    PlayerCount& p = players();
    p.most = std::max(p.most, ++p.live);
    return VideoPlayerRef(new BenchPlayer, [](VideoPlayer* v) {
      --players().live;
      v->dispose();
      v->deleteLater();
    });
  };
  return m;
}

qint64 residentBytes() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> parts = f.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toLongLong() * 4096 : 0;
}

void BM_WheelPass(benchmark::State& state) {
  QList<TextMessage> rows;
  int photos = 0, albums = 0;
  for (int i = 0; rows.size() < 1000; ++i) {
    if (i % 17 == 5 && albums < 60) {
      rows << album(QStringLiteral("a%1").arg(i), 2 + i % 8, i);
      ++albums;
    } else if (i % 3 == 1 && photos < 300) {
      rows << media(QStringLiteral("p%1").arg(i), i % 5 == 0, i);
      ++photos;
    } else {
      TextMessage t;
      t.id = QStringLiteral("t%1").arg(i);
      t.sendID = i % 2 ? QStringLiteral("me") : QStringLiteral("ann");
      t.sendTime = 1'700'000'000'000 + i * 60'000LL;
      t.text = QString::fromUtf8("今天的会议纪要已经发到群里了 #") + QString::number(i);
      rows << t;
    }
  }
  for (int i = 0; i < rows.size(); ++i) rows[i].sendTime = 1'700'000'000'000 + i * 60'000LL;
  InlineVideos::resetForTests(systemClock(), benchMakers(), [] { return std::optional<QSizeF>(QSizeF(460, 720)); });
  {
    // The multimedia libraries' first conversion loads their code; that is
    // not the list's growth.
    BenchPlayer warm;
    (void)warm.currentFrame();
  }
  for (auto _ : state) {
    const qint64 before = residentBytes();
    conversions() = {};
    MediaBubbles painter;
    MessageList list;
    list.setForeign(&painter);
    list.resize(460, 720);
    // Shown, so that the inline videos' ticker runs and one of them plays.
    list.show();
    ConversationInputs in;
    in.myID = QStringLiteral("me");
    in.messages = rows;
    list.setRows(in, rows, {});
    QImage canvas(460, 720, QImage::Format_ARGB32_Premultiplied);
    // The thread as it opens: its first screen, laid out and drawn at once,
    // is the landing, not a wheel frame.
    {
      QElapsedTimer t;
      t.start();
      QPainter p(&canvas);
      list.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
      state.counters["landing frame ms"] = t.nsecsElapsed() / 1e6;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    double slowest = 0, total = 0, slowestScroll = 0, slowestPaint = 0, slowestCpu = 0, mostCpu = 0;
    int frames = 0, slowestRenders = 0, mostRenders = 0, late = 0;
    size_t layers = 0;
    // From the newest end to the oldest in wheel steps, the event loop
    // turning between frames so that decoded pictures arrive.
    for (double travelled = 0; travelled < 2'000'000 && list.metrics().offset < list.metrics().maxOffset - 1;
         travelled += 48) {
      QElapsedTimer t;
      t.start();
      const int rendersBefore = list.renders();
      const double cpu0 = threadCpuMs();
      list.scrollBy(48);
      const double scrolled = t.nsecsElapsed() / 1e6;
      {
        QPainter p(&canvas);
        list.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
      }
      const double ms = t.nsecsElapsed() / 1e6;
      const double cpu = threadCpuMs() - cpu0;
      mostCpu = std::max(mostCpu, cpu);
      const int rendered = list.renders() - rendersBefore;
      mostRenders = std::max(mostRenders, rendered);
      if (ms > slowest) {
        slowest = ms;
        slowestScroll = scrolled;
        slowestPaint = ms - scrolled;
        slowestRenders = rendered;
        slowestCpu = cpu;
      }
      total += ms;
      ++frames;
      late += ms > 16 ? 1 : 0;
      size_t live = 0;
      for (const auto& [id, cell] : list.liveCells()) live += cell->layer ? 1 : 0;
      layers = std::max(layers, live);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    state.counters["frames"] = frames;
    state.counters["slowest frame ms"] = slowest;
    state.counters["mean frame ms"] = frames ? total / frames : 0;
    state.counters["frames over 16 ms"] = late;
    state.counters["slowest frame: scroll ms"] = slowestScroll;
    state.counters["slowest frame: paint ms"] = slowestPaint;
    state.counters["slowest frame: rows drawn"] = slowestRenders;
    state.counters["slowest frame: UI thread CPU ms"] = slowestCpu;
    state.counters["most UI thread CPU ms in a frame"] = mostCpu;
    state.counters["most rows drawn in a frame"] = mostRenders;
    state.counters["most inline layers"] = static_cast<double>(layers);
    state.counters["most players"] = players().most;
    state.counters["most playing at once"] = players().mostPlaying;
    state.counters["inline frames converted"] = conversions().count;
    state.counters["inline conversion mean ms"] = conversions().count ? conversions().total / conversions().count : 0;
    state.counters["inline conversion slowest ms"] = conversions().slowest;
    state.counters["picture cache MB"] = net_image::memoryBytes() / 1048576.0;
    state.counters["pictures cached"] = net_image::memoryCount();
    state.counters["resident growth MB"] = (residentBytes() - before) / 1048576.0;
    list.setForeign(nullptr);
  }
  InlineVideos::resetForTests(systemClock(), {}, {});
}
BENCHMARK(BM_WheelPass)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app_theme::rebuildThemes();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

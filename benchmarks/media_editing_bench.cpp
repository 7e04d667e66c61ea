// The editing pages under a 24-megapixel photo (6000 x 4000): what the
// markup finish and a free crop cost their worker ("worker"), the longest
// the UI thread goes without turning its event loop while one runs
// ("ui_block_ms" by the clock, "ui_own_ms" of the thread's own time: on a
// loaded machine the clock also counts what others ran; both must stay
// under a 16 ms frame; "done_block_ms" and "done_own_ms" the same from the
// finish on, until the page it closed is gone), a markup repaint
// while drawing, and one frame of the trim page during playback (the strip
// and the playhead moving on), which must fit in 16 ms.
#include <algorithm>
#include <ctime>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "kit/page_stack.h"
#include "kit/zk_style.h"
#include "media/crop_page.h"
#include "media/crop_rules.h"
#include "media/editing_views.h"
#include "media/markup_page.h"
#include "media/markup_rules.h"
#include "media/video_trim_page.h"
#include "tests/media/fake_video_player.h"

namespace {

QImage photo() {
  static const QImage image = [] {
    QImage i(6000, 4000, QImage::Format_RGB32);
    QPainter p(&i);
    for (int y = 0; y < 4000; y += 250) {
      for (int x = 0; x < 6000; x += 250) p.fillRect(x, y, 250, 250, QColor::fromHsv((x + y) / 40 % 360, 160, 220));
    }
    return i;
  }();
  return image;
}

markup::Drawing strokes(const QRectF& rect) {
  markup::Drawing d;
  for (int s = 0; s < 12; ++s) {
    markup::Stroke stroke{markup::markupColor(s / 12.0), {}};
    for (int i = 0; i <= 80; ++i) {
      stroke.points << QPointF(rect.left() + rect.width() * i / 80.0,
                               rect.top() + rect.height() * (0.1 + 0.07 * s + 0.03 * std::sin(i / 6.0)));
    }
    d << stroke;
  }
  return d;
}

void BM_MarkupFinishWorker(benchmark::State& state) {
  const QImage image = photo();
  const QRectF rect(0, 0, 420, 280);
  const markup::Drawing d = strokes(rect);
  for (auto _ : state) benchmark::DoNotOptimize(markup::pngOf(markup::renderMarkup(image, rect, d)));
}
BENCHMARK(BM_MarkupFinishWorker)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FreeCropWorker(benchmark::State& state) {
  const QImage image = photo();
  for (auto _ : state) benchmark::DoNotOptimize(markup::pngOf(crop::renderFree(image, crop::Fractions{})));
}
BENCHMARK(BM_FreeCropWorker)->Unit(benchmark::kMillisecond)->Iterations(3);

// As the page paints while drawing: its copy of the photo fitted to the
// screen, and a dozen strokes.
void BM_MarkupRepaint(benchmark::State& state) {
  const QImage shown = markup::screenCopy(photo());
  editing_views::FittedPicture fitted;
  const QRectF rect(0, 120, 420, 280);
  const markup::Drawing d = strokes(rect);
  QImage canvas(420, 520, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&canvas);
    markup::paintMarkup(p, fitted.at(shown, rect.size()), rect, d);
  }
}
BENCHMARK(BM_MarkupRepaint)->Unit(benchmark::kMillisecond);

// The UI thread's own time, apart from the time the machine gave others.
double threadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Blocks {
  double wall = 0;  // the longest turn of the event loop, by the clock
  double own = 0;   // the most UI-thread time one turn took
  double doneWall = 0;  // the same from the start of the work on
  double doneOwn = 0;
};

// Pushes `page`, lets it load, then runs `start` and turns the event loop
// until `done`, recording the longest turn of all.
template <typename Start, typename Done>
Blocks longestBlock(QWidget* page, Start start, Done done) {
  QWidget window;
  window.resize(420, 760);
  auto* stack = new PageStack(&window);
  stack->setRoot(true);
  stack->setGeometry(window.rect());
  stack->replaceAll(new QWidget);
  window.show();
  Blocks b;
  QElapsedTimer turn;
  turn.start();
  double cpu = threadMs();
  stack->push(page);
  // The photo's loading counts too: the page must stay smooth from its start.
  QElapsedTimer loaded;
  loaded.start();
  while (!done(false) && loaded.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    b.wall = std::max(b.wall, turn.nsecsElapsed() / 1e6);
    b.own = std::max(b.own, threadMs() - cpu);
    turn.restart();
    cpu = threadMs();
  }
  turn.restart();
  cpu = threadMs();
  start();
  b.doneWall = std::max(b.doneWall, turn.nsecsElapsed() / 1e6);
  b.doneOwn = std::max(b.doneOwn, threadMs() - cpu);
  QElapsedTimer all;
  all.start();
  // Until the work is done, and on until the page it closed is gone.
  int after = 0;
  while ((!done(true) || after++ < 20) && all.elapsed() < 120000) {
    turn.restart();
    cpu = threadMs();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    b.doneWall = std::max(b.doneWall, turn.nsecsElapsed() / 1e6);
    b.doneOwn = std::max(b.doneOwn, threadMs() - cpu);
  }
  b.wall = std::max(b.wall, b.doneWall);
  b.own = std::max(b.own, b.doneOwn);
  return b;
}

void record(benchmark::State& state, const Blocks& b) {
  state.counters["ui_block_ms"] = std::max(state.counters["ui_block_ms"].value, b.wall);
  state.counters["ui_own_ms"] = std::max(state.counters["ui_own_ms"].value, b.own);
  state.counters["done_block_ms"] = std::max(state.counters["done_block_ms"].value, b.doneWall);
  state.counters["done_own_ms"] = std::max(state.counters["done_own_ms"].value, b.doneOwn);
}

QByteArray encodedPhoto() {
  static const QByteArray bytes = markup::pngOf(photo());
  return bytes;
}

void BM_MarkupFinishUiBlock(benchmark::State& state) {
  for (auto _ : state) {
    auto* page = new MarkupPage(encodedPhoto());
    const QPointer<MarkupPage> watched(page);
    const Blocks block = longestBlock(
        page,
        [&] {
          const QRectF r = page->imageRect();
          page->pressAt(r.center());
          page->moveTo(r.center() + QPointF(60, 20));
          page->release();
          page->finish();
        },
        [&](bool finishing) { return finishing ? !watched || !watched->busy() : !watched->loading(); });
    record(state, block);
  }
}
BENCHMARK(BM_MarkupFinishUiBlock)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FreeCropUiBlock(benchmark::State& state) {
  for (auto _ : state) {
    auto* page = new FrameCropPage(encodedPhoto());
    const QPointer<FrameCropPage> watched(page);
    const Blocks block = longestBlock(
        page, [&] { page->save(); },
        [&](bool saving) { return saving ? !watched || !watched->saving() : !watched->loading(); });
    record(state, block);
  }
}
BENCHMARK(BM_FreeCropUiBlock)->Unit(benchmark::kMillisecond)->Iterations(2);

// One frame of the trim page while the video plays: the player moves on,
// the page follows, and the whole page is painted.
void BM_TrimPlaybackFrame(benchmark::State& state) {
  std::shared_ptr<FakeVideoPlayer> player;
  VideoTrimPage page({QStringLiteral("/v.mp4"), QStringLiteral("high"), 80'000'000, 0}, [&](const QString& path) {
    player = std::make_shared<FakeVideoPlayer>(path, FakeVideoPlayer::Load::succeed);
    return player;
  });
  page.resize(420, 760);
  page.show();
  while (page.loading()) QCoreApplication::processEvents();
  QImage target(420, 760, QImage::Format_ARGB32_Premultiplied);
  qint64 at = 0;
  for (auto _ : state) {
    at = (at + 33) % 59'000;
    player->reach(at);
    QPainter p(&target);
    page.render(&p);
  }
}
BENCHMARK(BM_TrimPlaybackFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The first Chinese text a process draws loads its fonts: once per run,
  // not a cost of any page.
  {
    QImage warm(200, 40, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&warm);
    for (const QFont& f : {zk_style::font(17, 500), zk_style::font(15)}) {
      p.setFont(f);
      p.drawText(QPointF(4, 30), QStringLiteral("正在打开图片 取消 完成 裁剪"));
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

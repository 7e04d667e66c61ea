// The media composer opened over nine 12-megapixel photos (4000 x 3000
// JPEG, held in memory as picked): its first frame, which must not wait
// for any decoding ("first_frame_ms"), then the time until the last page's
// picture is in ("last_picture_ms"), decoded at preview size on workers,
// and the longest the UI thread went without turning its event loop
// meanwhile ("ui_block_ms" by the clock, "ui_own_ms" of the thread's own
// time: on a loaded machine the clock also counts what others ran). Of
// the first frame, "made_own_ms" is the sheet's construction and
// "build_own_ms" that and its opening (the route's snapshot included).
#include <algorithm>
#include <ctime>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include "kit/app_theme_views.h"
#include "kit/page_stack.h"
#include "kit/zk_style.h"
#include "media/media_composer.h"

namespace {

QByteArray photo() {
  static const QByteArray bytes = [] {
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter p(&image);
    for (int y = 0; y < 3000; y += 200) {
      for (int x = 0; x < 4000; x += 200) p.fillRect(x, y, 200, 200, QColor::fromHsv((x + y) / 30 % 360, 150, 210));
    }
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return out;
  }();
  return bytes;
}

QList<PickedFile> nine() {
  QList<PickedFile> files;
  for (int i = 0; i < 9; ++i) {
    files << PickedFile{QStringLiteral("IMG_%1.jpg").arg(i), QStringLiteral("image/jpeg"), photo(), 0, {}, 0, {}};
  }
  return files;
}

double threadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

MediaComposer::Send never() {
  return [](QString, QList<PickedFile>) -> QCoro::Task<QString> { co_return QString(); };
}

void BM_ComposerOverNinePhotos(benchmark::State& state) {
  const QList<PickedFile> files = nine();
  for (auto _ : state) {
    QWidget window;
    window.resize(1000, 760);
    new QvThemeRoot(&window);
    auto* stack = new PageStack(&window);
    stack->setRoot(true);
    stack->setGeometry(window.rect());
    stack->replaceAll(new QWidget);
    window.show();
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    double cpu = threadMs();
    auto* sheet = new MediaComposer(stack, files, true, never());
    const double made = threadMs() - cpu;
    const QPointer<MediaComposer> watched(sheet);
    sheet->open();
    const double built = threadMs() - cpu;
    state.counters["made_own_ms"] = made;
    QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
    {
      QPainter p(&frame);
      window.render(&p);
    }
    const double first = clock.nsecsElapsed() / 1e6;
    double wall = first, own = threadMs() - cpu;
    QElapsedTimer turn;
    while (watched && watched->decoding() > 0 && clock.elapsed() < 120000) {
      turn.start();
      cpu = threadMs();
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
      wall = std::max(wall, turn.nsecsElapsed() / 1e6);
      own = std::max(own, threadMs() - cpu);
    }
    const double last = clock.nsecsElapsed() / 1e6;
    state.counters["first_frame_ms"] = first;
    state.counters["build_own_ms"] = built;
    state.counters["last_picture_ms"] = last;
    state.counters["ui_block_ms"] = wall;
    state.counters["ui_own_ms"] = own;
    if (watched) delete sheet;
    QThreadPool::globalInstance()->waitForDone();
  }
}
BENCHMARK(BM_ComposerOverNinePhotos)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The first Chinese text a process draws loads its fonts: once per run.
  {
    QImage warm(200, 40, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&warm);
    p.setFont(zk_style::font(17, 500));
    p.drawText(QPointF(4, 30), QStringLiteral("9 张图片 添加说明…"));
  }
  photo();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

// The chat list over 1,000 threads of mixed text, emoji and CJK: the first
// layout and the cached paint per row, scrolling the whole list by wheel
// steps (the slowest frame is reported), and a change of one thread, which
// lays out its row alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "home/views/chat_list.h"
#include "kit/app_theme.h"

namespace {

constexpr int kThreads = 1000;

QList<ChatRow> makeRows() {
  const QStringList previews{
      QString::fromUtf8("你好！明天下午三点开会，记得带上电脑 💻"),
      QStringLiteral("Look at the new plan before the call, it changed again"),
      QString::fromUtf8("小明：请看一下数据 🙏🏽 谢谢"),
      QString::fromUtf8("ok 👍"),
      QString::fromUtf8("今天的会议纪要已经发到群里了，大家有空看一下 🎉🎉"),
  };
  QList<ChatRow> rows;
  for (int i = 0; i < kThreads; ++i) {
    ChatRow r;
    r.key = QStringLiteral("u:%1").arg(i);
    r.title = i % 2 ? QString::fromUtf8("王小二 🐱 %1").arg(i) : QStringLiteral("Peer number %1").arg(i);
    r.preview = previews[i % previews.size()];
    r.time = QStringLiteral("12:%1").arg(i % 60, 2, 10, QLatin1Char('0'));
    r.unread = i % 4 ? 0 : i;
    r.pinned = i < 3;
    r.muted = i % 9 == 0;
    r.mentioned = i % 13 == 0;
    r.delivery = i % 5 - 2;
    if (i % 7 == 0) r.draft = QStringLiteral("draft\nline");
    rows << r;
  }
  return rows;
}

void wheel(ChatListView& view, int dy) {
  QWheelEvent e(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(&view, &e);
}

// Scrolls from the top to the end, one wheel notch a frame, painting each
// frame into `canvas`; the frame times in ms are added to `frames`.
void scrollThrough(ChatListView& view, QImage& canvas, std::vector<double>& frames) {
  while (true) {
    QElapsedTimer frame;
    frame.start();
    const double before = view.scrollY();
    wheel(view, -120);
    QPainter p(&canvas);
    view.render(&p);
    p.end();
    frames.push_back(frame.nsecsElapsed() / 1e6);
    if (view.scrollY() == before) break;
  }
}

// Median, 99th percentile and slowest frame.
void report(benchmark::State& state, std::vector<double> frames) {
  if (frames.empty()) return;
  std::sort(frames.begin(), frames.end());
  auto at = [&](double q) { return frames[std::min(frames.size() - 1, size_t(q * double(frames.size())))]; };
  state.counters["medianMs"] = at(0.5);
  state.counters["p99Ms"] = at(0.99);
  state.counters["maxMs"] = frames.back();
}

void BM_FirstLayoutPerRow(benchmark::State& state) {
  std::vector<double> frames;
  double firstPaint = 0;
  int laid = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChatListView view;
    ChatListView::Inputs in;
    in.rows = makeRows();
    view.setInputs(in);
    view.resize(400, 720);
    QImage canvas(view.size(), QImage::Format_ARGB32_Premultiplied);
    state.ResumeTiming();
    // The list's first paint lays out what shows, within the frame's
    // layout budget; the rows it defers come with the next frames.
    QElapsedTimer first;
    first.start();
    {
      QPainter p(&canvas);
      view.render(&p);
    }
    firstPaint = std::max(firstPaint, first.nsecsElapsed() / 1e6);
    scrollThrough(view, canvas, frames);
    laid += view.layouts();
  }
  report(state, frames);
  state.counters["firstPaintMs"] = firstPaint;
  state.SetItemsProcessed(laid);
}
BENCHMARK(BM_FirstLayoutPerRow)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CachedScrollPerRow(benchmark::State& state) {
  ChatListView view;
  ChatListView::Inputs in;
  in.rows = makeRows();
  view.setInputs(in);
  view.resize(400, 720);
  QImage canvas(view.size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> frames;
  scrollThrough(view, canvas, frames);
  frames.clear();
  view.scrollTo(0);
  const int laid = view.layouts();
  const int paintedBefore = view.paintedRows();
  for (auto _ : state) {
    view.scrollTo(0);
    scrollThrough(view, canvas, frames);
  }
  report(state, frames);
  state.counters["relaidRows"] = view.layouts() - laid;
  state.SetItemsProcessed(view.paintedRows() - paintedBefore);
}
BENCHMARK(BM_CachedScrollPerRow)->Unit(benchmark::kMillisecond);

void BM_OneThreadChanged(benchmark::State& state) {
  ChatListView view;
  ChatListView::Inputs in;
  in.rows = makeRows();
  view.setInputs(in);
  view.resize(400, 720);
  QImage canvas(view.size(), QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&canvas);
    view.render(&p);
  }
  int n = 0;
  const int before = view.layouts();
  for (auto _ : state) {
    in.rows[2].preview = QStringLiteral("new message %1 ✨").arg(++n);
    view.setInputs(in);
    QPainter p(&canvas);
    view.render(&p);
  }
  state.counters["layoutsPerChange"] = double(view.layouts() - before) / std::max<int64_t>(1, state.iterations());
}
BENCHMARK(BM_OneThreadChanged)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  {
    // The fonts (Latin, CJK, colour emoji) load once per process, before
    // any list shows; that one-time cost is reported apart.
    QElapsedTimer warm;
    warm.start();
    ChatListView view;
    ChatListView::Inputs in;
    in.rows = makeRows().mid(0, 2);
    view.setInputs(in);
    view.resize(400, 200);
    QImage canvas(view.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&canvas);
    view.render(&p);
    std::fprintf(stderr, "fonts loaded in %.1f ms\n", warm.nsecsElapsed() / 1e6);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

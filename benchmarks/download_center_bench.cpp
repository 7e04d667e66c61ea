// What the download centre costs the UI thread when it is busy.
//
// "transfers": 100 listed downloads, 20 running at once, each reporting
// every 150 ms on its own timer until it ends (and the next one starts),
// followed by the downloads page and the header button in a shown window
// and by 40 file rows that call `find` and `cachedPath` on every
// notification. Everything runs from the event loop in real time, and every
// dispatch of the UI thread is timed on its thread clock (the "_wall"
// counters: the same on the wall clock, which a busy machine inflates). A
// frame is 16 ms of the run: "rebuilds_per_frame_*" count `changed` per
// frame, "page_rebuilds*" the times the page made its rows anew,
// "max_stall_ms" is the longest dispatch and "max_frame_ms" the most UI time
// within one frame. Its time is the UI thread's whole share of the run.
//
// Over 1,000 finished files on disk: 40 rows' `find` (warm, and right after
// a download started), the same with `cachedPath`, the downloads list the
// page and the button ask for, a finish until the record of 1,000 entries
// is written, and a restore of that record until its items are in place.
// For the last two the time is the UI thread's and "max_block_ms" the
// longest it was held at once.
//
// Medians: --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include "core/local_store.h"
#include "kit/app_theme_views.h"
#include "media/download_center.h"
#include "media/downloads_page.h"
#include "media/file_views.h"
#include "media/visual_media.h"

namespace io = platform_bridge_io;

namespace {

constexpr int kDownloads = 100;
constexpr int kAtOnce = 20;
constexpr int kReports = 6;  // per transfer, the last one with everything
constexpr std::chrono::milliseconds kReportEvery{150};
constexpr qint64 kFileBytes = 5'000'000;
constexpr int kRows = 40;
constexpr int kFinished = 1000;
constexpr qint64 kFrameNs = 16'000'000;

double threadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QString urlOf(int n) {
  return QStringLiteral("https://media.pavlor.example/openim/files/%1/report-%1.pdf?sig=9f2c%1").arg(n);
}
// The URL as a chat row holds it: the exact one for even rows, another
// host without the query for odd ones (found by object key).
QString rowUrlOf(int n, bool exact) {
  return exact ? urlOf(n) : QStringLiteral("https://cdn.pavlor.example/openim/files/%1/report-%1.pdf").arg(n);
}
QString nameOf(int n) { return QStringLiteral("report-%1.pdf").arg(n); }

// The UI thread's time per dispatch while `on`: the longest one, the sum
// per 16 ms frame of the run and the whole.
struct Turns {
  bool on = false;
  QElapsedTimer run;
  double maxMs = 0;
  double maxWallMs = 0;
  double totalMs = 0;
  std::map<qint64, double> perFrame;

  void start() {
    *this = {};
    run.start();
    on = true;
  }
  qint64 frame() const { return run.nsecsElapsed() / kFrameNs; }
  void add(qint64 frame, double ms, double wallMs) {
    maxMs = std::max(maxMs, ms);
    maxWallMs = std::max(maxWallMs, wallMs);
    totalMs += ms;
    perFrame[frame] += ms;
  }
  double maxFrameMs() const {
    double most = 0;
    for (const auto& [frame, ms] : perFrame) most = std::max(most, ms);
    return most;
  }
};
Turns turns;

// Times every dispatch of the UI thread, outermost only.
class MeasuredApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (!turns.on || depth_ > 0 || QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
    ++depth_;
    const qint64 frame = turns.frame();
    QElapsedTimer wall;
    wall.start();
    const double cpu = threadMs();
    const bool handled = QApplication::notify(receiver, event);
    turns.add(frame, threadMs() - cpu, double(wall.nsecsElapsed()) / 1e6);
    --depth_;
    return handled;
  }

 private:
  int depth_ = 0;
};

// Sleeps in the event loop until `done` or `ms` passed (the timed
// processEvents drops WaitForMoreEvents and would poll, charging the wait
// to the UI thread).
bool spinUntil(const std::function<bool()>& done, int ms = 60'000) {
  bool late = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&late] { late = true; });
  guard.start(ms);
  while (!done() && !late) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return done();
}
void spinFor(int ms) { spinUntil([] { return false; }, ms); }

// The folders and the store of one run.
struct Folders {
  Folders() : store(root.filePath(QStringLiteral("prefs.db"))) {
    QDir(root.path()).mkpath(QStringLiteral("downloads"));
    QDir(root.path()).mkpath(QStringLiteral("cache"));
    downloads = root.filePath(QStringLiteral("downloads"));
    cache = root.filePath(QStringLiteral("cache"));
  }
  ~Folders() { visual_media::clearVisualCaches(); }

  QString file(const QString& name) {
    QFile out(downloads + u'/' + name);
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write("%PDF");
    return out.fileName();
  }
  DownloadCenter::Setup setup(DownloadCenter::Runner run) {
    DownloadCenter::Setup s;
    s.store = &store;
    s.run = std::move(run);
    s.downloadsDir = [d = downloads] { return d; };
    s.cacheDir = [c = cache] { return c; };
    return s;
  }

  QTemporaryDir root;
  PrefStore store;
  QString downloads, cache;
};

// ------------------------------------------------------------ transfers

// The network of the "transfers" run: each transfer reports on its own
// timer and ends after kReports reports; then the next download starts.
class Wire {
 public:
  explicit Wire(Folders& folders) : folders_(folders) {
    for (int n = 0; n < kDownloads; ++n) paths_ << folders_.file(nameOf(n));
  }

  DownloadCenter::Runner runner() {
    return [this](QString url, QString, io::Progress progress, io::Done done, QString,
                  ScopeToken) -> QCoro::Task<void> {
      const int n = int(urls_.indexOf(url));
      auto timer = std::make_unique<QTimer>();
      timer->setTimerType(Qt::PreciseTimer);
      timer->setInterval(kReportEvery);
      QTimer* raw = timer.get();
      QObject::connect(raw, &QTimer::timeout, raw, [this, raw, n, progress, done, sent = 0]() mutable {
        ++sent;
        progress(kFileBytes * sent / kReports, kFileBytes);
        if (sent < kReports) return;
        raw->stop();
        done(true, paths_[n]);
        ++ended_;
        startNext();
      });
      raw->start();
      timers_.push_back(std::move(timer));
      co_return;
    };
  }
  void begin(DownloadCenter& center) {
    center_ = &center;
    for (int i = 0; i < kAtOnce; ++i) QTimer::singleShot(kReportEvery * i / kAtOnce, [this] { startNext(); });
  }
  bool over() const { return ended_ == kDownloads; }

 private:
  void startNext() {
    if (next_ >= kDownloads) return;
    const int n = next_++;
    urls_ << urlOf(n);
    center_->start(urls_.back(), nameOf(n), 0);
  }

  Folders& folders_;
  DownloadCenter* center_ = nullptr;
  QStringList paths_;
  QStringList urls_;
  std::vector<std::unique_ptr<QTimer>> timers_;
  int next_ = 0;
  int ended_ = 0;
};

// Calls back when a widget lands in the watched one, as a rebuilt column
// does in the scroll area's viewport.
class ColumnWatch : public QObject {
 public:
  explicit ColumnWatch(std::function<void()> landed) : landed_(std::move(landed)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded) landed_();
    return false;
  }

 private:
  std::function<void()> landed_;
};

void BM_Transfers(benchmark::State& state) {
  double rebuildsMax = 0, rebuildsMean = 0, framesOverOne = 0, notifications = 0;
  double pageRebuilds = 0, pageRebuildsMax = 0;
  double stall = 0, stallWall = 0, frameMost = 0;
  for (auto _ : state) {
    Folders folders;
    auto wire = std::make_unique<Wire>(folders);
    auto center = std::make_unique<DownloadCenter>(folders.setup(wire->runner()));
    auto window = std::make_unique<QWidget>();
    window->resize(420, 720);
    new QvThemeRoot(window.get());
    auto* lay = new QVBoxLayout(window.get());
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(new DownloadsButton(*center, {}), 0, Qt::AlignRight);
    auto* page = new DownloadsPage(*center);
    lay->addWidget(page, 1);
    window->show();
    // The page rebuilds its rows by putting a new column into its scroll
    // area: counted in the frame it happens in.
    auto* scroll = page->findChild<QScrollArea*>();
    std::map<qint64, int> perFrame, rebuiltPerFrame;
    ColumnWatch watch([&] {
      if (turns.on) ++rebuiltPerFrame[turns.frame()];
    });
    if (scroll) scroll->viewport()->installEventFilter(&watch);
    // The chat's file rows: each looks its file up on every notification.
    QObject rows;
    QStringList rowUrls;
    for (int r = 0; r < kRows; ++r) rowUrls << rowUrlOf(r * kDownloads / kRows, r % 2 == 0);
    QObject::connect(center.get(), &DownloadCenter::changed, &rows, [&center, &rowUrls] {
      for (const QString& url : rowUrls) {
        benchmark::DoNotOptimize(center->find(url));
        benchmark::DoNotOptimize(center->cachedPath(url));
      }
    });
    QObject::connect(center.get(), &DownloadCenter::changed, &rows, [&] {
      if (turns.on) ++perFrame[turns.frame()];
    });
    spinFor(100);  // the window's first paint is not the centre's

    turns.start();
    wire->begin(*center);
    const bool ended = spinUntil([&] { return wire->over(); });
    spinFor(100);  // the last notifications and paints
    turns.on = false;
    const double frames = double(turns.run.nsecsElapsed() / kFrameNs + 1);
    if (!ended) state.SkipWithError("the transfers did not end");
    state.SetIterationTime(turns.totalMs / 1e3);

    int most = 0, total = 0, over = 0;
    for (const auto& [frame, count] : perFrame) {
      most = std::max(most, count);
      total += count;
      over += count > 1;
    }
    int rebuiltMost = 0, rebuiltTotal = 0;
    for (const auto& [frame, count] : rebuiltPerFrame) {
      rebuiltMost = std::max(rebuiltMost, count);
      rebuiltTotal += count;
    }
    pageRebuilds += rebuiltTotal;
    pageRebuildsMax += rebuiltMost;
    rebuildsMax += most;
    rebuildsMean += total / frames;
    framesOverOne += over;
    notifications += total;
    stall = std::max(stall, turns.maxMs);
    stallWall = std::max(stallWall, turns.maxWallMs);
    frameMost = std::max(frameMost, turns.maxFrameMs());
    window.reset();
    center.reset();
    wire.reset();
    spinFor(20);
  }
  const double runs = double(state.iterations());
  state.counters["rebuilds_per_frame_max"] = rebuildsMax / runs;
  state.counters["rebuilds_per_frame_mean"] = rebuildsMean / runs;
  state.counters["frames_over_one"] = framesOverOne / runs;
  state.counters["notifications"] = notifications / runs;
  state.counters["page_rebuilds"] = pageRebuilds / runs;
  state.counters["page_rebuilds_per_frame_max"] = pageRebuildsMax / runs;
  state.counters["max_stall_ms"] = stall;
  state.counters["max_stall_wall_ms"] = stallWall;
  state.counters["max_frame_ms"] = frameMost;
}
BENCHMARK(BM_Transfers)->Name("transfers")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ------------------------------------------------------------ 1,000 finished files

// Transfers that the benchmark answers itself.
struct Held {
  std::vector<std::pair<io::Progress, io::Done>> transfers;
  DownloadCenter::Runner runner() {
    return [this](QString, QString, io::Progress progress, io::Done done, QString, ScopeToken) -> QCoro::Task<void> {
      transfers.emplace_back(std::move(progress), std::move(done));
      co_return;
    };
  }
};

// 1,000 finished listed downloads on disk and their record in the store.
struct Finished {
  Finished() {
    QJsonArray list;
    for (int n = 0; n < kFinished; ++n) {
      list.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("dl1700000000000-%1").arg(n)},
                              {QStringLiteral("name"), nameOf(n)},
                              {QStringLiteral("url"), urlOf(n)},
                              {QStringLiteral("path"), folders.file(nameOf(n))},
                              {QStringLiteral("total"), kFileBytes},
                              {QStringLiteral("received"), kFileBytes},
                              {QStringLiteral("listed"), true},
                              {QStringLiteral("seen"), 1'700'000'000'000LL + n}});
    }
    record = QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
    folders.store.setString(QString::fromLatin1(DownloadCenter::kRecordKey), record);
  }
  // A centre with the record restored.
  std::unique_ptr<DownloadCenter> restored(Held& held) {
    auto center = std::make_unique<DownloadCenter>(folders.setup(held.runner()));
    QCoro::Task<void> task = center->restore();
    spinUntil([&] { return task.isReady(); });
    return center;
  }

  Folders folders;
  QString record;
};

std::vector<QString> rowUrls() {
  std::vector<QString> urls;
  for (int r = 0; r < kRows; ++r) urls.push_back(rowUrlOf(r * kFinished / kRows + 7, r % 2 == 0));
  return urls;
}

void BM_FindRows(benchmark::State& state, bool cached) {
  Finished finished;
  Held held;
  auto center = finished.restored(held);
  if (center->items().size() != kFinished) state.SkipWithError("the record was not restored");
  const std::vector<QString> urls = rowUrls();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const QString& url : urls) {
      DownloadRef item = center->find(url);
      if (!item) state.SkipWithError("a row's file was not found");
      if (cached) benchmark::DoNotOptimize(center->cachedPath(url));
      benchmark::DoNotOptimize(item);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK_CAPTURE(BM_FindRows, find, false)
    ->Name("find_40_rows_of_1000")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FindRows, cached, true)
    ->Name("find_and_cached_path_40_rows_of_1000")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The first paint after a download started: the index is made again.
void BM_FindRowsAfterChange(benchmark::State& state) {
  Finished finished;
  Held held;
  auto center = finished.restored(held);
  const std::vector<QString> urls = rowUrls();
  int n = kFinished;
  for (auto _ : state) {
    center->start(urlOf(n++), QStringLiteral("new.pdf"), 0);
    const auto start = std::chrono::steady_clock::now();
    for (const QString& url : urls) benchmark::DoNotOptimize(center->find(url));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  spinUntil([&] { return held.transfers.size() == std::size_t(n - kFinished); });
}
BENCHMARK(BM_FindRowsAfterChange)
    ->Name("find_40_rows_of_1000_after_change")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

// The downloads list as the page and the header button ask for it on every
// notification: each finished item's file is looked for.
void BM_Visible(benchmark::State& state) {
  Finished finished;
  Held held;
  auto center = finished.restored(held);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const QList<DownloadRef> shown = center->visible();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (shown.size() != kFinished) state.SkipWithError("the list is not whole");
  }
}
BENCHMARK(BM_Visible)->Name("visible_of_1000")->UseManualTime()->Unit(benchmark::kMicrosecond);

// One more download finishing beside 1,000 finished ones, until the record
// holding it is written.
void BM_FinishRemembers(benchmark::State& state) {
  Finished finished;
  Held held;
  auto center = finished.restored(held);
  const QString key = QString::fromLatin1(DownloadCenter::kRecordKey);
  double block = 0, blockWall = 0;
  int n = kFinished;
  for (auto _ : state) {
    const QString url = urlOf(n);
    DownloadRef item = center->start(url, nameOf(n), 0);
    spinUntil([&] { return held.transfers.size() == std::size_t(n - kFinished + 1); });
    const QString path = finished.folders.file(nameOf(n));
    ++n;
    turns.start();
    const double cpu = threadMs();
    const auto wall = std::chrono::steady_clock::now();
    held.transfers.back().second(true, path);
    const double first = threadMs() - cpu;
    const double firstWall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    const bool written =
        spinUntil([&] { return finished.folders.store.getString(key).value_or(QString()).contains(url); });
    turns.on = false;
    if (!written) state.SkipWithError("the record was not written");
    state.SetIterationTime((first + turns.totalMs) / 1e3);
    block = std::max({block, first, turns.maxMs});
    blockWall = std::max({blockWall, firstWall, turns.maxWallMs});
    QCoro::Task<void> removing = center->remove(item);
    spinUntil([&] { return removing.isReady(); });
  }
  const auto record = finished.folders.store.getString(key);
  state.counters["max_block_ms"] = block;
  state.counters["max_block_wall_ms"] = blockWall;
  state.counters["record_kb"] = record ? double(record->toUtf8().size()) / 1024 : 0;
}
BENCHMARK(BM_FinishRemembers)
    ->Name("finish_remembering_1000_done")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// Reading the record of 1,000 entries until its items are in the list.
void BM_Restore(benchmark::State& state) {
  Finished finished;
  Held held;
  double block = 0, blockWall = 0;
  for (auto _ : state) {
    auto center = std::make_unique<DownloadCenter>(finished.folders.setup(held.runner()));
    turns.start();
    const double cpu = threadMs();
    const auto wall = std::chrono::steady_clock::now();
    QCoro::Task<void> task = center->restore();
    const double first = threadMs() - cpu;
    const double firstWall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    spinUntil([&] { return task.isReady(); });
    turns.on = false;
    state.SetIterationTime((first + turns.totalMs) / 1e3);
    block = std::max({block, first, turns.maxMs});
    blockWall = std::max({blockWall, firstWall, turns.maxWallMs});
    if (center->items().size() != kFinished) state.SkipWithError("the record was not restored");
    center.reset();
    visual_media::clearVisualCaches();
    spinFor(5);  // what the last run left to delete goes before the next one
  }
  state.counters["max_block_ms"] = block;
  state.counters["max_block_wall_ms"] = blockWall;
}
BENCHMARK(BM_Restore)->Name("restore_1000")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  MeasuredApp app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

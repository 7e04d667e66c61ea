// What the sticker shelf costs the UI thread for a large account: 50
// installed packs of 120 stickers each. "load" reads the stored record
// (decoded on a worker) until the shelf is filled; "merge" is a sync whose
// reply changed 10 packs, which are fetched again and stored (encoded on a
// worker), until the record is written. Each time is the UI thread's CPU
// time (its thread clock, so the workers' share and the waits are left
// out); the loop sleeps in the event loop while it waits.
//
// The fake service's answers are made as text before the clock starts, and
// parsed in `call` on the UI thread as the transport parses what it
// receives: that share is in the time and also shown apart as
// "transport_ms".
#include <time.h>

#include <memory>
#include <stdexcept>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <benchmark/benchmark.h>

#include "core/local_store.h"
#include "stickers/sticker_shelf.h"

namespace {

using json_read::Json;

constexpr int kPacks = 50;
constexpr int kStickers = 120;
constexpr int kChanged = 10;
// Where the service client starts parsing answers on a worker.
constexpr std::size_t kParseOnWorkerBytes = 64 * 1024;
const Session kAnn{QStringLiteral("10000001"), QStringLiteral("t"), QString(), QString()};

double uiThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

QString packID(int n) { return QStringLiteral("sp-%1").arg(n, 12, 16, QLatin1Char('0')); }

Json packJson(int n, int ver) {
  const std::string id = packID(n).toStdString();
  Json stickers = Json::array();
  for (int i = 0; i < kStickers; ++i) {
    stickers.push_back({{"id", std::to_string(i)}, {"pack", id},
                        {"key", "openim/sticker/" + id + "/" + std::to_string(i) + ".webp"},
                        {"thumb", "openim/sticker/" + id + "/" + std::to_string(i) + "-t.webp"},
                        {"fmt", "webp"}, {"anim", i % 3 == 0}, {"w", 512}, {"h", 512}, {"emoji", "😀"}});
  }
  return {{"id", id}, {"name", "pack" + std::to_string(n)}, {"title", "Pack"}, {"titles", {{"en", "Pack"}}},
          {"ver", ver}, {"count", kStickers}, {"stickers", stickers}};
}

// The service's answers at one shelf version: "mine" with the first ten
// packs at that version and the rest at 1, and those ten packs.
struct Answers {
  int version = 1;
  std::string mine;
  std::string packs;

  void at(int v) {
    version = v;
    Json list = Json::array();
    for (int n = 0; n < kPacks; ++n) list.push_back({{"id", packID(n).toStdString()}, {"ver", n < kChanged ? v : 1}});
    mine = json_read::dump(Json{{"ver", v}, {"packs", list}, {"favs", Json::array()}, {"owned", Json::array()}});
    list = Json::array();
    for (int n = 0; n < kChanged; ++n) list.push_back(packJson(n, v));
    packs = json_read::dump(Json{{"packs", list}});
  }
};

// Answers at once, as a fast service would, from `answers`.
class InstantApi : public StickerApi {
 public:
  InstantApi(Session s, const Answers& answers, double& transport)
      : StickerApi(std::move(s)), answers_(answers), transport_(transport) {}

 protected:
  QCoro::Task<Json> call(QString op, Json body, std::chrono::milliseconds) override {
    const double start = uiThreadSeconds();
    const std::string* text = nullptr;
    if (op == u"mine") {
      text = &answers_.mine;
    } else if (op == u"packs") {
      if (body["ids"].size() != static_cast<std::size_t>(kChanged)) throw std::runtime_error("unexpected fetch");
      text = &answers_.packs;
    }
    Json reply = Json::object();
    // As the transport: a large answer is parsed on a worker.
    if (text && text->size() >= kParseOnWorkerBytes) {
      transport_ += uiThreadSeconds() - start;
      const std::shared_ptr<Json> parsed =
          co_await QtConcurrent::run([text] { return std::make_shared<Json>(json_read::parse(*text)); });
      co_return std::move(*parsed);
    }
    if (text) reply = json_read::parse(*text);
    transport_ += uiThreadSeconds() - start;
    co_return reply;
  }

 private:
  const Answers& answers_;
  double& transport_;
};

// Sleeps in the event loop until `done`: the timed processEvents drops
// WaitForMoreEvents and would poll, charging the wait to the UI thread.
void spin(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

QCoro::Task<void> drive(QCoro::Task<void> task, bool* done) {
  co_await std::move(task);
  *done = true;
}

struct StoredShelf {
  StoredShelf() {
    LocalStore::openAt(dir.path());
    Json packs = Json::array();
    for (int n = 0; n < kPacks; ++n) packs.push_back(packJson(n, 1));
    LocalStore::setString(QStringLiteral("pavlor.stickers.") + kAnn.userID,
                          json_read::dumpQ(Json{{"ver", 1}, {"packs", packs}, {"favs", Json::array()}, {"recent", Json::array()}}));
  }
  ~StoredShelf() { LocalStore::close(); }
  QTemporaryDir dir;
};

StickerShelf::ApiMaker instant(const Answers& answers, double& transport) {
  return [&answers, &transport](const Session& s, ScopeToken) { return std::make_unique<InstantApi>(s, answers, transport); };
}

void reportTransport(benchmark::State& state, double seconds) {
  state.counters["transport_ms"] = benchmark::Counter(seconds * 1e3, benchmark::Counter::kAvgIterations);
}

void BM_Load(benchmark::State& state) {
  StoredShelf stored;
  Answers answers;
  answers.at(1);
  double transport = 0;
  for (auto _ : state) {
    StickerShelf shelf(kAnn, systemClock(), instant(answers, transport));
    const double start = uiThreadSeconds();
    bool done = false;
    auto running = drive(shelf.load(), &done);
    spin([&] { return done; });
    state.SetIterationTime(uiThreadSeconds() - start);
    if (shelf.packs().size() != kPacks) state.SkipWithError("the stored shelf did not load");
    // The load starts a sync: its request is made within the time, the
    // rest runs after it (the merge below measures a sync).
    bool synced = false;
    auto syncing = drive(shelf.sync(), &synced);
    spin([&] { return synced; });
    bool saved = false;
    auto saving = drive(shelf.saved(), &saved);
    spin([&] { return saved; });
  }
  reportTransport(state, transport);
}
BENCHMARK(BM_Load)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MergeTenChangedPacks(benchmark::State& state) {
  StoredShelf stored;
  Answers answers;
  answers.at(1);
  double transport = 0;
  StickerShelf shelf(kAnn, systemClock(), instant(answers, transport));
  bool loaded = false;
  auto loading = drive(shelf.load(), &loaded);
  spin([&] { return loaded && shelf.ready(); });
  bool first = false;
  auto firstSync = drive(shelf.sync(), &first);
  spin([&] { return first; });
  transport = 0;
  for (auto _ : state) {
    answers.at(answers.version + 1);
    const double start = uiThreadSeconds();
    bool done = false;
    auto syncing = drive(shelf.sync(true), &done);
    spin([&] { return done; });
    bool saved = false;
    auto saving = drive(shelf.saved(), &saved);
    spin([&] { return saved; });
    state.SetIterationTime(uiThreadSeconds() - start);
    if (shelf.ver() != answers.version || shelf.packs().first().ver != answers.version) {
      state.SkipWithError("the reply was not merged");
    }
  }
  reportTransport(state, transport);
}
BENCHMARK(BM_MergeTenChangedPacks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

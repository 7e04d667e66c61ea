// What the sticker shelf costs the UI thread for a large account: 50
// installed packs of 120 stickers each. "load" reads the stored record
// (decoded on a worker) until the shelf is filled; "merge" is a sync whose
// reply changed 10 packs, which are fetched again and stored (encoded on a
// worker). Each time is the UI thread's CPU time, waits excluded.
#include <time.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "core/local_store.h"
#include "stickers/sticker_shelf.h"

namespace {

using json_read::Json;

constexpr int kPacks = 50;
constexpr int kStickers = 120;
constexpr int kChanged = 10;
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

// Answers at once, as a fast service would: "mine" at the version asked,
// with the first ten packs one version up, and those packs when fetched.
class InstantApi : public StickerApi {
 public:
  explicit InstantApi(Session s) : StickerApi(std::move(s)) {}
  int version = 1;

 protected:
  QCoro::Task<Json> call(QString op, Json body, std::chrono::milliseconds) override {
    Json reply = Json::object();
    if (op == u"mine") {
      Json packs = Json::array();
      for (int n = 0; n < kPacks; ++n) packs.push_back({{"id", packID(n).toStdString()}, {"ver", n < kChanged ? version : 1}});
      reply = {{"ver", version}, {"packs", packs}, {"favs", Json::array()}, {"owned", Json::array()}};
    } else if (op == u"packs") {
      Json packs = Json::array();
      for (const Json& id : body["ids"]) {
        packs.push_back(packJson(QString::fromStdString(id.get<std::string>()).mid(3).toInt(nullptr, 16), version));
      }
      reply = {{"packs", packs}};
    }
    co_return reply;
  }
};

void spin(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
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

StickerShelf::ApiMaker instant(InstantApi** made) {
  return [made](const Session& s, ScopeToken) {
    auto api = std::make_unique<InstantApi>(s);
    *made = api.get();
    return api;
  };
}

void BM_Load(benchmark::State& state) {
  StoredShelf stored;
  for (auto _ : state) {
    InstantApi* api = nullptr;
    StickerShelf shelf(kAnn, systemClock(), instant(&api));
    api->version = 1;
    const double start = uiThreadSeconds();
    bool done = false;
    auto running = drive(shelf.load(), &done);
    spin([&] { return done; });
    state.SetIterationTime(uiThreadSeconds() - start);
    if (shelf.packs().size() != kPacks) state.SkipWithError("the stored shelf did not load");
    spin([&] { return shelf.ready(); });
    bool synced = false;
    auto syncing = drive(shelf.sync(), &synced);
    spin([&] { return synced; });
  }
}
BENCHMARK(BM_Load)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MergeTenChangedPacks(benchmark::State& state) {
  StoredShelf stored;
  InstantApi* api = nullptr;
  StickerShelf shelf(kAnn, systemClock(), instant(&api));
  bool loaded = false;
  auto loading = drive(shelf.load(), &loaded);
  spin([&] { return loaded && shelf.ready(); });
  for (auto _ : state) {
    ++api->version;
    const double start = uiThreadSeconds();
    bool done = false;
    auto syncing = drive(shelf.sync(true), &done);
    spin([&] { return done; });
    bool saved = false;
    auto saving = drive(shelf.saved(), &saved);
    spin([&] { return saved; });
    state.SetIterationTime(uiThreadSeconds() - start);
    if (shelf.ver() != api->version) state.SkipWithError("the reply was not merged");
  }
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

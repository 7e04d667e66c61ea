// The thread cache of a busy account: 100 threads of 80 messages of about
// 300 bytes each (about 2.6 MB of JSON). Each benchmark's time is what the
// UI thread pays for one save or read; "worker_ms" is how long the writer
// took until the change was written (or the read answered), measured from
// the hand-over. "old_whole_document" is the former synchronous rewrite of
// the whole box in one preferences key, for comparison.
#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "core/local_store.h"
#include "core/thread_store.h"

namespace {

using json_read::Json;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 100;
constexpr int kMessages = 80;
const QString kUser = QStringLiteral("10000001");

// Message n of a thread: when n divides by 3 it goes from the account to the peer, otherwise the
// other way. For example message(7, 4) has sendID 3100007 and recvID 10000001, with seq 5. The "x"
// in clientMsgID keeps c1x11 and c11x1 apart.
Json message(int thread, int n) {
  const std::string peer = "3" + std::to_string(100000 + thread);
  return {{"clientMsgID", "c" + std::to_string(thread) + "x" + std::to_string(n) + "-8d41f0b2a7e5"},
          {"serverMsgID", "s" + std::to_string(thread * 1000 + n) + "-0c77e9a1"},
          {"sendID", n % 3 == 0 ? "10000001" : peer},
          {"recvID", n % 3 == 0 ? peer : "10000001"},
          {"senderName", "Peer " + std::to_string(thread)},
          {"senderFaceURL", "https://cdn.pavlor.example/face/" + peer + ".png"},
          {"contentType", 101},
          {"sessionType", 1},
          {"seq", n + 1},
          {"sendTime", 1'700'000'000'000 + n * 61'000},
          {"status", 2},
          {"text", "Message " + std::to_string(n) + ": see you at the station at nine, bring the tickets."}};
}

Json thread(int id) {
  Json messages = Json::array();
  for (int n = 0; n < kMessages; ++n) messages.push_back(message(id, n));
  return {{"title", "Peer " + std::to_string(id)}, {"face", ""},       {"pinned", false},
          {"muted", false},                        {"hidden", false},  {"draft", ""},
          {"readSeq", kMessages},                  {"messages", messages}};
}

// The keys run from "u:0" to "u:99". The benchmarks change "u:7", so kThreads must stay above 7
// for that key to name a thread of the initial box.
Json box() {
  Json all = Json::object();
  for (int i = 0; i < kThreads; ++i) all["u:" + std::to_string(i)] = thread(i);
  return all;
}

// One more message in a thread, the oldest dropped: what an incoming
// message does to the cache.
void receive(Json& thread, int& seq) {
  // Dropping one and adding one keeps the thread at 80 messages, so later iterations save as much
  // as the first. The array must not be empty, and the new message is built for thread 7, so pass
  // only "u:7". Callers start seq at 1000, past the 0 to 79 already in the box, so each call
  // really changes the thread.
  Json& messages = thread["messages"];
  messages.erase(messages.begin());
  messages.push_back(message(7, seq++));
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A fresh store holding the box, written and settled.
struct Store {
  // Both members are initialized before this body runs, although they are declared below it.
  // Waiting for the flush keeps the first write of the whole box out of the first measured
  // iteration.
  Store() {
    LocalStore::openAt(dir.path());
    LocalStore::saveThreads(kUser, all);
    LocalStore::flushThreads().waitForFinished();
  }
  // The store is closed before the members are destroyed, so the temporary directory is removed
  // only after that.
  ~Store() { LocalStore::close(); }
  QTemporaryDir dir;
  Json all = box();
};

// Waits for the writer; the time it took from `handedOver`.
double settle(Clock::time_point handedOver) {
  // The callers have already flushed inside their timed section; this second flush is there to get
  // a future to wait on. A failed write is reported on stderr and the benchmark goes on.
  QFuture<bool> done = LocalStore::flushThreads();
  done.waitForFinished();
  if (!done.result()) std::fprintf(stderr, "a write failed\n");
  return ms(Clock::now() - handedOver);
}

void BM_SaveOneThread(benchmark::State& state) {
  Store store;
  // The reference stays good through the loop because no key is added to or removed from the map.
  Json& changed = store.all["u:7"];
  int seq = 1000;
  double worker = 0;
  for (auto _ : state) {
    receive(changed, seq);
    const auto start = Clock::now();
    LocalStore::saveThread(kUser, QStringLiteral("u:7"), changed);
    QFuture<bool> handedOver = LocalStore::flushThreads();  // the end of the turn
    const auto end = Clock::now();
    // Only the hand-over is reported, in seconds as the library expects. The wait below comes
    // after it, so the next iteration starts with the writer idle and not behind a backlog.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    handedOver.waitForFinished();
    worker += ms(Clock::now() - end);
  }
  // The sum of all waits divided by the iterations, so the counter is a mean in milliseconds while
  // the benchmark's own time is shown in microseconds.
  state.counters["worker_ms"] = worker / static_cast<double>(state.iterations());
}

// Hands over all 100 threads when just one differs from the last save. Set against
// save_one_thread, it shows what passing the whole map costs the caller.
void BM_SaveWholeMapOneChanged(benchmark::State& state) {
  Store store;
  int seq = 1000;
  double worker = 0;
  for (auto _ : state) {
    receive(store.all["u:7"], seq);
    const auto start = Clock::now();
    LocalStore::saveThreads(kUser, store.all);
    LocalStore::flushThreads();
    const auto end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    worker += settle(end);
  }
  state.counters["worker_ms"] = worker / static_cast<double>(state.iterations());
}

void BM_SaveWholeMapAllNew(benchmark::State& state) {
  Store store;
  double worker = 0;
  int account = 0;
  for (auto _ : state) {
    // A new account each time ("20", "21", up to "229" after 30 iterations), so none of the
    // threads has been saved for that user before. The data of earlier iterations stays in the
    // store.
    const QString user = QStringLiteral("2%1").arg(account++);
    const auto start = Clock::now();
    LocalStore::saveThreads(user, store.all);
    LocalStore::flushThreads();
    const auto end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    worker += settle(end);
  }
  state.counters["worker_ms"] = worker / static_cast<double>(state.iterations());
}

void BM_SaveWholeMapMoved(benchmark::State& state) {
  Store store;
  int seq = 1000;
  double worker = 0;
  for (auto _ : state) {
    state.PauseTiming();
    receive(store.all["u:7"], seq);
    // The next iteration still needs store.all, so a copy is given away. It is made before the
    // start time is taken, which leaves the hand-over of an rvalue as the measured part.
    Json copy = store.all;
    state.ResumeTiming();
    const auto start = Clock::now();
    LocalStore::saveThreads(kUser, std::move(copy));
    LocalStore::flushThreads();
    const auto end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    worker += settle(end);
  }
  state.counters["worker_ms"] = worker / static_cast<double>(state.iterations());
}

// The reported time has two parts, the request and the handling of the answer, without the wait
// between them. If the request took 20 us, the wait 3000 us and the handling 400 us, the result
// would be 420 us, with 3 ms going to worker_ms.
void BM_ReadThreads(benchmark::State& state, QStringList members) {
  Store store;
  double worker = 0;
  std::size_t threads = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    QFuture<std::shared_ptr<Json>> reading = LocalStore::store().threads().read(kUser, members);
    auto handedOver = Clock::now();
    reading.waitForFinished();
    const auto answered = Clock::now();
    worker += ms(answered - handedOver);
    {
      // What the reader's caller holds and finally drops on the UI thread.
      Json read = std::move(*reading.result());
      threads += read.size();
    }
    // The clock is read after the inner block has closed, so the destruction of the moved-out
    // document is included.
    state.SetIterationTime(std::chrono::duration<double>((handedOver - start) + (Clock::now() - answered)).count());
  }
  benchmark::DoNotOptimize(threads);
  state.counters["worker_ms"] = worker / static_cast<double>(state.iterations());
}

// The whole call is timed and nothing is flushed or waited for, so this benchmark has no worker_ms
// counter.
void BM_OldWholeDocument(benchmark::State& state) {
  Store store;
  int seq = 1000;
  for (auto _ : state) {
    receive(store.all["u:7"], seq);
    const auto start = Clock::now();
    LocalStore::setJson(QStringLiteral("pavlor.box.") + kUser, store.all);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

BENCHMARK(BM_SaveOneThread)->Name("save_one_thread")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveWholeMapOneChanged)->Name("save_whole_map_one_changed")->UseManualTime()->Unit(benchmark::kMicrosecond);
// The iterations are fixed because the library otherwise repeats until the manual time adds up to
// its minimum. The waits for the writer are not in that time, so the real run could last far
// longer.
BENCHMARK(BM_SaveWholeMapAllNew)
    ->Name("save_whole_map_all_new")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30);
BENCHMARK(BM_SaveWholeMapMoved)
    ->Name("save_whole_map_moved")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30);
BENCHMARK_CAPTURE(BM_ReadThreads, all, QStringList())
    ->Name("read_threads")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30);
BENCHMARK_CAPTURE(BM_ReadThreads, two, QStringList{QStringLiteral("readSeq"), QStringLiteral("muted")})
    ->Name("read_threads_two_members")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    // Each read waits for the writer's whole parse: the loop is long.
    ->Iterations(30);
BENCHMARK(BM_OldWholeDocument)->Name("old_whole_document")->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  {
    // The text lives in its own block so that the dump of the box is freed before the benchmarks
    // start.
    const std::string text = json_read::dump(box());
    std::printf("box: %d threads x %d messages, %zu bytes of JSON, %zu bytes per message\n", kThreads, kMessages,
                text.size(), json_read::dump(message(1, 1)).size());
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

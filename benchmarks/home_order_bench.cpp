// The chat list's order as every repaint of the home window makes it:
// 1,000 threads of 80 messages each, some pinned, sorted with and without a
// list query.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "core/im_records.h"
#include "home/views/home_order.h"

namespace {

constexpr int kThreads = 1000;
constexpr int kMessages = 80;

struct Box {
  ThreadMap threads;
  QList<Person> friends;
};

const Box& box() {
  // Built once, on the first call, and shared read-only by both benchmarks; they call it before
  // their timed loop, so filling 80,000 messages is not measured.
  static const Box made = [] {
    Box b;
    for (int t = 0; t < kThreads; ++t) {
      const bool group = t % 4 == 0;
      const QString id = QStringLiteral("user%1").arg(t, 5, 10, QLatin1Char('0'));
      Thread thread(id, group, QStringLiteral("Chat %1 ").arg(t) + QString::fromUtf8("群聊"));
      // Ten threads are pinned (0, 100, ... 900), and all of them are groups, since 100 is a
      // multiple of 4.
      thread.pinned = t % 100 == 0;
      // Many threads share a last time, so titles decide between them.
      const qint64 last = 1'700'000'000'000 + (t * 7919 % 400) * 60'000;
      for (int m = 0; m < kMessages; ++m) {
        TextMessage msg;
        msg.id = QStringLiteral("m%1-%2").arg(t).arg(m);
        msg.sendID = m % 2 ? id : QStringLiteral("me");
        msg.text = QStringLiteral("message %1 of the thread").arg(m);
        // Times rise by one second per message and end one second before `last`: the same offset
        // in each thread, so equal `last` values stay equal.
        msg.sendTime = last - (kMessages - m) * 1000;
        // In every third thread the newest message has a service kind, so its newest plain message
        // is the one before, at index 78.
        if (m == kMessages - 1 && t % 3 == 0) msg.serviceKind = QStringLiteral("react");
        thread.messages.append(msg);
      }
      b.threads.insert(thread.key(), std::move(thread));
      // Only the 750 direct threads get a friend, tied to the thread by `userID`; the nickname
      // differs from the title.
      if (!group) {
        Person p;
        p.userID = id;
        p.nickname = QStringLiteral("Friend %1").arg(t);
        b.friends.append(p);
      }
    }
    return b;
  }();
  return made;
}

void BM_SortedThreads(benchmark::State& state) {
  const Box& b = box();
  for (auto _ : state) {
    QList<const Thread*> sorted = home_order::order(b.threads, {}, b.friends, {});
    benchmark::DoNotOptimize(sorted.data());
  }
}
BENCHMARK(BM_SortedThreads)->Unit(benchmark::kMicrosecond);

void BM_SortedThreadsWithQuery(benchmark::State& state) {
  const Box& b = box();
  // Ignoring case, this fits no title but 84 nicknames, such as "Friend 1", "Friend 10" and
  // "Friend 199".
  const QString query = QStringLiteral("friend 1");
  for (auto _ : state) {
    QList<const Thread*> sorted = home_order::order(b.threads, query, b.friends, {});
    benchmark::DoNotOptimize(sorted.data());
  }
}
BENCHMARK(BM_SortedThreadsWithQuery)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

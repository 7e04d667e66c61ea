// A peer flooding one chat with carriers: 1k, 5k and 20k reactions, edits,
// pins and hide notes staged live into one direct chat of 200 messages, the
// way the gateway hands them in, one at a time on the UI thread. Reports
// the cost per carrier (it should stay flat as the flood grows) and what the
// thread holds afterwards (it should stay bounded), for a chat in the
// background and for the chat on screen.
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "core/im_records.h"
#include "core/local_store.h"
#include "home/session/home_page_state.h"
#include "home/ports/staging.h"
#include "home/session/home_ui_state.h"
#include "home/session/people_store.h"
#include "home/session/threads_store.h"
#include "threads/thread.h"

namespace {

const QString kMe = QStringLiteral("me-0001");
const QString kPeer = QStringLiteral("peer-0001");
constexpr int kTargets = 200;

TextMessage plain(int n) {
  TextMessage m;
  m.id = QStringLiteral("t%1").arg(n);
  m.sendID = kPeer;
  m.recvID = kMe;
  m.sendTime = 1'700'000'000'000LL + n * 1000LL;
  m.seq = n + 1;
  m.isRead = true;
  m.text = QString::fromUtf8("今天下午三点开会，记得带上电脑 and the notes #") + QString::number(n);
  return m;
}

// Mostly reactions, with edits, pins and hide notes for made-up messages.
TextMessage carrier(int i) {
  TextMessage m;
  m.id = QStringLiteral("c%1").arg(i);
  m.sendID = kPeer;
  m.recvID = kMe;
  m.sendTime = 1'700'000'000'000LL + (kTargets + i) * 1000LL;
  m.seq = kTargets + i + 1;
  const QString target = QStringLiteral("t%1").arg(i % kTargets);
  static const char* const emojis[] = {"👍", "❤️", "😂"};
  switch (i % 10) {
    case 7:
      m.serviceKind = QStringLiteral("edit");
      m.text = QStringLiteral(R"({"target":"%1","text":"edited %2"})").arg(target).arg(i);
      break;
    case 8:
      m.serviceKind = QStringLiteral("pin");
      m.text = QStringLiteral(R"({"id":"%1","text":"t","name":"n","remove":%2,"seq":0})")
                   .arg(target, i % 20 == 8 ? QStringLiteral("false") : QStringLiteral("true"));
      break;
    case 9:
      m.serviceKind = QStringLiteral("hide");
      m.text = QStringLiteral(R"({"ids":["gone-%1"],"seqs":[%2]})").arg(i).arg(i + 1);
      break;
    default:
      m.serviceKind = QStringLiteral("react");
      m.text = QStringLiteral(R"({"target":"%1","emoji":"%2"})").arg(target, QString::fromUtf8(emojis[i % 3]));
      break;
  }
  return m;
}

// What the thread's messages hold: the records and their texts.
qint64 heldBytes(const Thread& thread) {
  qint64 bytes = 0;
  for (const TextMessage& m : thread.messages)
    bytes += qint64(sizeof(TextMessage)) + (m.id.size() + m.text.size() + m.sendID.size() + m.recvID.size()) * 2;
  return bytes;
}

void BM_StageCarriers(benchmark::State& state) {
  const int flood = static_cast<int>(state.range(0));
  const bool onScreen = state.range(1) != 0;
  QTemporaryDir dir;
  LocalStore::openAt(dir.path());
  std::function<void()> lockSlot;
  qsizetype held = 0;
  qint64 bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    HomeEnvironment env;
    env.lockSlot = &lockSlot;
    env.followSystemLifecycle = false;
    auto hub = std::make_unique<HomePageState>(
        Session{kMe, QStringLiteral("t"), QStringLiteral("c"), QStringLiteral("me@example.com")}, QString(), false,
        std::move(env));
    Person peer;
    peer.userID = kPeer;
    hub->people().setFriends({peer});
    hub->people().markFriendsLoaded();
    for (int n = 0; n < kTargets; ++n) hub->families().staging().stage(plain(n), false);
    const QString key = QStringLiteral("u:") + kPeer;
    if (onScreen) {
      hub->ui().activeKey = key;
      hub->ui().routes.pushChat();
    }
    state.ResumeTiming();

    for (int i = 0; i < flood; ++i) hub->families().staging().stage(carrier(i), true);

    state.PauseTiming();
    const Thread* thread = hub->threads().find(key);
    held = thread ? thread->messages.size() : 0;
    bytes = thread ? heldBytes(*thread) : 0;
    hub.reset();
    state.ResumeTiming();
  }
  LocalStore::close();
  state.counters["per_carrier"] =
      benchmark::Counter(flood, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["held_messages"] = double(held);
  state.counters["held_KiB"] = double(bytes) / 1024;
}
BENCHMARK(BM_StageCarriers)
    ->ArgNames({"carriers", "on_screen"})
    ->ArgsProduct({{1000, 5000, 20000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

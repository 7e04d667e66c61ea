// What an account's start costs before the service answers: a box of 100
// threads of 80 messages each (texts, photos, voice notes, files, call
// records, reactions, edits, notices) restored into a fresh home state,
// from the state's creation to the end of the restore, with the resident
// memory then; and what one save of that box costs the UI thread and the
// encoder. Prints the median and the worst of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QFuture>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "core/call_signal.h"
#include "core/local_store.h"
#include "home/session/home_cache.h"
#include "family_stand_ins.h"
#include "home/session/home_page_state.h"
#include "core/chat_api.h"
#include "core/shared_task.h"
#include "core/text_message.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

namespace {

// A box holds 100 x 80 = 8,000 messages. As 80 is a multiple of 10, each thread gets the full mix
// of kinds below eight times over.
constexpr int kThreads = 100;
constexpr int kMessages = 80;
// An odd number, so the median is a value that was really measured: the fourth of seven.
constexpr int kRuns = 7;
const QString kMe = QStringLiteral("me-0001");

// Everything follows from the arguments, with no randomness, so each call to seededBox() gives the
// same box and runs can be compared.
TextMessage message(int thread, int n, bool group) {
  TextMessage m;
  // Padded to four digits, so thread 7 gives "peer-0007". seededBox() builds the ids of direct
  // threads with the same pattern, and the two must stay alike for messages to belong to their
  // thread.
  const QString peer = QStringLiteral("peer-%1").arg(thread, 4, 10, QLatin1Char('0'));
  m.id = QStringLiteral("m%1-%2-%3").arg(thread).arg(n).arg(1'700'000'000'000'000LL + n);
  m.sendID = n % 3 == 0 ? kMe : peer;
  m.recvID = group ? QString() : (m.sendID == kMe ? peer : kMe);
  m.groupID = group ? QStringLiteral("grp-%1").arg(thread) : QString();
  m.sendTime = 1'700'000'000'000LL + thread * 100'000LL + n * 1000LL;
  m.seq = n + 1;
  m.senderName = QStringLiteral("Person %1").arg(thread);
  // In every ten messages four are plain text, five are one each of photo, voice note, file, call
  // record and reaction, and the last is a quoted reply with a mention. Changing the mix changes
  // what the figures mean.
  switch (n % 10) {
    case 0:
    case 1:
    case 2:
    case 3:
      m.text = QString::fromUtf8("今天下午三点开会，记得带上电脑 💻 and the notes from last week #") + QString::number(n);
      break;
    case 4:
      m.mediaKind = QStringLiteral("image");
      m.mediaURL = QStringLiteral("https://cdn.example/openim/img/%1.jpg").arg(m.id);
      m.mediaName = QStringLiteral("photo.jpg");
      m.mediaSize = 420'000;
      m.mediaWidth = 1280;
      m.mediaHeight = 960;
      break;
    case 5:
      m.mediaKind = QStringLiteral("voice");
      m.mediaURL = QStringLiteral("https://cdn.example/openim/voice/%1.m4a").arg(m.id);
      m.mediaSeconds = 7;
      m.mediaSize = 30'000;
      break;
    case 6:
      m.mediaKind = QStringLiteral("file");
      m.mediaURL = QStringLiteral("https://cdn.example/openim/file/%1.pdf").arg(m.id);
      m.mediaName = QStringLiteral("report-final.pdf");
      m.mediaSize = 2'400'000;
      break;
    case 7: {
      CallSignal s;
      s.action = QStringLiteral("hangup");
      s.callID = QStringLiteral("call-%1-%2").arg(thread).arg(n);
      s.from = m.sendID;
      s.to = peer;
      s.seconds = 65;
      m.serviceKind = QStringLiteral("call");
      m.text = s.encode();
      break;
    }
    case 8:
      m.serviceKind = QStringLiteral("react");
      m.text = QStringLiteral(R"({"target":"m%1-%2","emoji":"👍"})").arg(thread).arg(n - 1);
      break;
    default:
      m.text = QStringLiteral("Quoted reply");
      m.quoteName = QStringLiteral("Ann");
      m.quoteText = QStringLiteral("The earlier message");
      m.quoteMsgID = QStringLiteral("m%1-%2").arg(thread).arg(n - 2);
      m.mentions.insert(kMe, QStringLiteral("Me"));
      break;
  }
  return m;
}

// One thread in four is a group and one in five has a draft, which makes 25 groups and 20 drafts.
// The read mark is 75 while the seqs run to 80, so five messages in each thread lie beyond it.
json_read::Json seededBox() {
  std::vector<home_box::Item> items;
  for (int t = 0; t < kThreads; ++t) {
    const bool group = t % 4 == 0;
    Thread thread(group ? QStringLiteral("grp-%1").arg(t) : QStringLiteral("peer-%1").arg(t, 4, 10, QLatin1Char('0')),
                  group, QStringLiteral("Chat %1").arg(t));
    thread.readSeq = kMessages - 5;
    thread.draft = t % 5 == 0 ? QStringLiteral("half a thought") : QString();
    thread.face = QStringLiteral("https://cdn.example/face/%1.png").arg(t);
    for (int n = 0; n < kMessages; ++n) thread.messages << message(t, n, group);
    // The braces evaluate from left to right, so the key is read before the thread is moved from.
    // In a plain function call that order would not be guaranteed.
    items.push_back({thread.key(), std::move(thread)});
  }
  return home_box::encode(items);
}

// The longest the UI thread was held by one step of the event loop.
double longestStepMs = 0;

// Runs the event loop until done() is true and notes the longest pass in longestStepMs. The 5 ms
// limit cannot interrupt a handler, so one that blocks for 40 ms shows up as a step of at least 40
// ms. There is no timeout: a condition that never comes true hangs the program.
template <typename Done>
void spin(Done done) {
  QElapsedTimer step;
  while (!done()) {
    step.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    longestStepMs = std::max(longestStepMs, step.nsecsElapsed() / 1e6);
  }
}

// Reads a line such as "VmRSS:   51200 kB"; stol skips the blanks after the label and stops before
// the unit. Where that file or line does not exist the result is -1, which main's running maximum
// ignores.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct Figures {
  std::vector<double> v;
  void add(double ms) { v.push_back(ms); }
  // Sorts the stored values in place, so the order of the runs is lost. It needs at least one
  // value, as does worst().
  double median() {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double worst() { return *std::max_element(v.begin(), v.end()); }
};

}  // namespace

int main(int argc, char** argv) {
  // Must come before the application object, which picks its platform plugin when it is built.
  // This lets the benchmark run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QTemporaryDir dir;
  LocalStore::openAt(dir.path());
  LocalStore::saveThreads(kMe, seededBox());
  {
    // The save finishes in the background, so it is awaited before the first run closes the store.
    QFuture<bool> written = LocalStore::flushThreads();
    spin([&] { return written.isFinished(); });
  }

  Figures restore, restoreStep, rememberUi, rememberEncode;
  long rss = 0;
  // Each hub's environment points at this slot, so it is declared outside the loops and outlives
  // the hubs.
  std::function<void()> lockSlot;
  for (int run = 0; run < kRuns; ++run) {
    LocalStore::close();
    LocalStore::openAt(dir.path());
    HomeEnvironment env;
    env.lockSlot = &lockSlot;
    env.followSystemLifecycle = false;
    home_fixture::quietStart(env);  // the local restore only
    QElapsedTimer clock;
    // Started before the hub is built, so construction counts towards the restore time. The
    // longest step covers only the event loop passes in spin(), not the constructor.
    clock.start();
    longestStepMs = 0;
    auto hub = std::make_unique<HomePageState>(Session{kMe, QStringLiteral("t"), QStringLiteral("c"),
                                                       QStringLiteral("me@example.com")},
                                               QString(), false, std::move(env));
    spin([&] { return hub->startup().booted(); });
    restore.add(clock.nsecsElapsed() / 1e6);
    restoreStep.add(longestStepMs);
    rss = std::max(rss, residentKiB());
    // A time for a partial restore would look good and mean nothing, so a wrong count ends the
    // program before any figure is printed.
    if (hub->threads().size() != kThreads) {
      std::fprintf(stderr, "restored %lld threads, expected %d\n", static_cast<long long>(hub->threads().size()), kThreads);
      return 1;
    }

    clock.restart();
    hub->cache().remember();
    QCoreApplication::processEvents();  // the end of the turn: the snapshot goes to the writer
    rememberUi.add(clock.nsecsElapsed() / 1e6);
    // Restarted so that the wait for the encoder is not counted as time on the UI thread, which
    // was recorded just above.
    clock.restart();
    QFuture<void> drained = hub->boxes().drained();
    spin([&] { return drained.isFinished(); });
    rememberEncode.add(clock.nsecsElapsed() / 1e6);
    hub.reset();
    // The save must be finished before the next run closes the store and restores from it.
    QFuture<bool> written = LocalStore::flushThreads();
    spin([&] { return written.isFinished(); });
  }

  // The merge alone: what the one restore repaint holds the UI thread for.
  Figures merge;
  const json_read::Json box = seededBox();
  for (int run = 0; run < kRuns; ++run) {
    // Decoded anew for each run, since the merge takes the items by move, and before the clock
    // starts, so that decoding is not part of the figure.
    std::vector<home_box::Stored> stored = home_box::decode(box);
    HomeEnvironment env;
    env.lockSlot = &lockSlot;
    env.followSystemLifecycle = false;
    home_fixture::quietStart(env);
    HomePageState hub(Session{QStringLiteral("other"), QStringLiteral("t"), QStringLiteral("c"), QString()}, QString(),
                      false, std::move(env));
    QElapsedTimer clock;
    clock.start();
    // No event loop pass comes between building this hub and the merge, so the figure covers this
    // call alone.
    hub.cache().merge(std::move(stored));
    merge.add(clock.nsecsElapsed() / 1e6);
  }

  // The limits in the lines below are only printed for the reader. Exceeding them does not change
  // the exit code.
  std::printf("box: %d threads x %d messages\n", kThreads, kMessages);
  std::printf("creation to restored: median %.1f ms, worst %.1f ms (limit 500 ms)\n", restore.median(), restore.worst());
  std::printf("longest UI-thread step of the restore: median %.1f ms, worst %.1f ms\n", restoreStep.median(),
              restoreStep.worst());
  std::printf("merge of the decoded box (UI thread): median %.1f ms, worst %.1f ms\n", merge.median(), merge.worst());
  std::printf("resident memory after restore: %.1f MB (limit 120 MB)\n", rss / 1024.0);
  std::printf("remember, UI thread: median %.2f ms, worst %.2f ms\n", rememberUi.median(), rememberUi.worst());
  std::printf("remember, encode off the UI thread: median %.1f ms, worst %.1f ms\n", rememberEncode.median(),
              rememberEncode.worst());
  LocalStore::close();
  return 0;
}

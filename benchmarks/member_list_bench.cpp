// The member browser's list over 10,000 members (CJK, Latin and emoji
// names; 500 muted with running countdowns; 50 admins): the first layout
// of a screenful, scrolling from top to bottom one wheel notch a frame
// (median and slowest frame), typing a six-character name query one
// character at a time (each filter and repaint), and the resident memory
// the list added.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "kit/app_theme.h"
#include "social/group_member_rules.h"
#include "social/info_pages_members.h"
#include "social/member_list_view.h"

namespace {

// The muted count scales with this: one member in 20 is muted, so 10,000 gives 500, while the
// admins stay at indices 1 to 50.
constexpr int kMembers = 10'000;

// The index at the end of each nickname keeps the six repeating names distinct.
QList<GroupMember> makeMembers() {
  const QStringList names{QString::fromUtf8("王小二 🐱"), QStringLiteral("Peter Parker"), QString::fromUtf8("李雷 🎉🎉"),
                          QStringLiteral("alexandra"), QString::fromUtf8("韩梅梅"), QString::fromUtf8("Zoë 👍🏽")};
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  QList<GroupMember> out;
  for (int i = 0; i < kMembers; ++i) {
    GroupMember m;
    m.userID = QStringLiteral("%1").arg(7'000'000'000LL + i);
    m.nickname = names[i % names.size()] + QStringLiteral(" %1").arg(i);
    m.roleLevel = i == 0 ? 100 : i <= 50 ? 60 : 20;
    // Muted members spread through the list, some in their last hour.
    if (i % 20 == 7) m.muteEndTime = now + (i % 40 == 7 ? 1'800'000 : 86'400'000LL * (1 + i % 6));
    out << m;
  }
  return out;
}

// The viewer is the owner: this ID is the one makeMembers gives index 0, the only member with role
// level 100.
group_members::Standing standing() {
  group_members::Standing s;
  s.group.memberPrivacy = QStringLiteral("open");
  s.myUserID = QStringLiteral("7000000000");
  s.owner = s.admin = true;
  return s;
}

MemberListView::Rows rows() {
  MemberListView::Rows r;
  // The standing is built once and kept inside the lambda, so the callback stays valid after this
  // function returns.
  r.textOf = [s = standing()](const GroupMember& m, qint64 now) { return group_members::rowText(s, m, now); };
  return r;
}

// Qt counts 120 units of angle delta as one notch, and a negative value scrolls down. sendEvent
// delivers before it returns, so the event can live on the stack.
void wheel(QWidget& view, int dy) {
  QWheelEvent e(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(&view, &e);
}

void paint(QWidget& view, QImage& canvas) {
  QPainter p(&canvas);
  view.render(&p);
}

// Takes the samples by value because it sorts them. With an even count the median is the upper
// middle one: 30 samples give index 15.
void report(benchmark::State& state, std::vector<double> frames, const char* prefix = "") {
  if (frames.empty()) return;
  std::sort(frames.begin(), frames.end());
  const std::string p(prefix);
  state.counters[p + "medianMs"] = frames[frames.size() / 2];
  state.counters[p + "maxMs"] = frames.back();
}

// The second field of statm is the resident size in pages, taken here as 4 KiB each. Yields 0
// where the file can't be read.
qint64 residentBytes() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> parts = f.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toLongLong() * 4096 : 0;
}

void BM_FirstScreenAndScroll(benchmark::State& state) {
  const QList<GroupMember> members = makeMembers();
  std::vector<double> frames;
  double first = 0;
  qint64 added = 0;
  for (auto _ : state) {
    const qint64 before = residentBytes();
    // A new view each iteration makes every first screen start without earlier layouts.
    MemberListView view(rows());
    view.resize(400, 720);
    QImage canvas(view.size(), QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer t;
    t.start();
    view.setMembers(members);
    paint(view, canvas);
    first = std::max(first, t.nsecsElapsed() / 1e6);
    while (true) {
      QElapsedTimer frame;
      frame.start();
      const double y = view.scrollY();
      wheel(view, -120);
      paint(view, canvas);
      frames.push_back(frame.nsecsElapsed() / 1e6);
      // A notch that leaves the position unchanged marks the bottom, and that last frame is still
      // in the samples. The view has to move within the wheel or paint call, or the loop ends
      // early.
      if (view.scrollY() == y) break;
    }
    // Read while the view and canvas are still alive, so the canvas's 400 x 720 x 4 bytes count
    // too; the member list was made before and does not.
    added = std::max(added, residentBytes() - before);
  }
  report(state, frames);
  state.counters["firstScreenMs"] = first;
  state.counters["residentMB"] = double(added) / (1024.0 * 1024.0);
}
BENCHMARK(BM_FirstScreenAndScroll)->Unit(benchmark::kMillisecond)->Iterations(3);

QCoro::Task<QList<GroupMember>> answer(QList<GroupMember> members) { co_return members; }

void BM_TypeANameQuery(benchmark::State& state) {
  const QList<GroupMember> members = makeMembers();
  std::vector<double> frames;
  for (auto _ : state) {
    MemberBrowser::Inputs in;
    in.load = [members] { return answer(members); };
    in.textOf = rows().textOf;
    MemberBrowser browser(std::move(in));
    browser.resize(400, 800);
    browser.show();
    QApplication::processEvents();
    QImage canvas(browser.list()->size(), QImage::Format_ARGB32_Premultiplied);
    // Painted once untimed, so the first keystroke doesn't carry the cost of the first screen.
    paint(*browser.list(), canvas);
    // One name in six contains this, as "alexandra" does: 1,667 of the 10,000 members.
    const QString query = QStringLiteral("alexan");
    for (int i = 1; i <= query.size(); ++i) {
      QElapsedTimer frame;
      frame.start();
      browser.setQuery(query.left(i));
      paint(*browser.list(), canvas);
      frames.push_back(frame.nsecsElapsed() / 1e6);
    }
  }
  report(state, frames);
}
BENCHMARK(BM_TypeANameQuery)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // Must be set before QApplication is constructed, which picks the platform then; a value already
  // in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  {
    // The fonts (Latin, CJK, colour emoji) load once per process; that
    // one-time cost is reported apart.
    QElapsedTimer warm;
    warm.start();
    MemberListView view(rows());
    // The first six members carry each of the six names once, so every script is drawn.
    view.setMembers(makeMembers().mid(0, 6));
    view.resize(400, 400);
    QImage canvas(view.size(), QImage::Format_ARGB32_Premultiplied);
    paint(view, canvas);
    std::fprintf(stderr, "fonts loaded in %.1f ms\n", warm.nsecsElapsed() / 1e6);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

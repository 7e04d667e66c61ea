// Lays out 10,000 message bubbles of mixed text (CJK, emoji, links,
// mentions) at a fixed row width and reports the time per bubble: the
// first layout, a cached layout's reuse (what a scroll frame pays) and the
// painting of a laid-out bubble.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "kit/app_theme.h"
#include "kit/zk_style_bubble.h"

namespace {

// Sets the loop bounds and the item counts of both layout benchmarks, so the reported rate stays
// right when it changes.
constexpr int kBubbles = 10'000;
constexpr double kRowWidth = 720;

// Everything is derived from the index, so each run measures the same list. The periods 6, 3, 7
// and 11 overlap: bubble 0 is mine, tight and quoting at once, bubble 7 is tight only.
QList<ZkBubble> makeBubbles() {
  const QStringList texts{
      QString::fromUtf8("你好！明天下午三点开会，记得带上电脑 💻"),
      QStringLiteral("Look at https://pavlor.example/docs/start?x=1 before the call, it has the new plan."),
      QString::fromUtf8("@小明 请看一下 10.0.0.8:8080/status 的数据 🙏🏽 谢谢"),
      QString::fromUtf8("ok 👍"),
      QString::fromUtf8("今天的会议纪要已经发到群里了，大家有空看一下，有问题随时提出来。"
                        "Also the slides are at docs.example.org/slides — 感谢 🎉🎉"),
      QStringLiteral("A plain English sentence that wraps over a couple of lines when the bubble reaches its widest "
                     "size, with nothing special inside it at all."),
  };
  QList<ZkBubble> out;
  out.reserve(kBubbles);
  for (int i = 0; i < kBubbles; ++i) {
    ZkBubble b;
    // The number makes each text distinct although only six are cycled.
    b.text = texts[i % texts.size()] + QStringLiteral(" #") + QString::number(i);
    b.mine = i % 3 == 0;
    // Padded to two digits: bubble 65 gives "12:05".
    b.time = QStringLiteral("12:%1").arg(i % 60, 2, 10, QLatin1Char('0'));
    b.ticks = i % 3;
    if (b.text.startsWith(QLatin1Char('@'))) {
      // "@小明" is three UTF-16 units, which the range covers; the one id below belongs to this one
      // range.
      b.mentionRanges = {{0, 3}};
      b.mentionIds = {QStringLiteral("u1")};
      b.onMention = [](const QString&) {};
    }
    if (i % 7 == 0) {
      b.sender = QString::fromUtf8("王小二 🐱");
      b.tight = true;
    }
    if (i % 11 == 0) {
      b.quoteName = QStringLiteral("Ann");
      b.quoteText = QString::fromUtf8("上一条消息的内容，引用在这里。");
    }
    out << b;
  }
  return out;
}

const QList<ZkBubble>& bubbles() {
  // Built on the first call, which comes from a benchmark and so after main has made the
  // application; later calls share the same list.
  static const QList<ZkBubble> all = makeBubbles();
  return all;
}

void BM_FirstLayout(benchmark::State& state) {
  const QvThemeRef theme = app_theme::defaultTheme(false);
  for (auto _ : state) {
    for (const ZkBubble& b : bubbles()) {
      ZkBubbleLayout layout(b, theme, kRowWidth);
      benchmark::DoNotOptimize(layout.size());
    }
  }
  state.SetItemsProcessed(state.iterations() * kBubbles);
}
// One iteration is already 10,000 layouts, so the library is kept from repeating it.
BENCHMARK(BM_FirstLayout)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CachedLayout(benchmark::State& state) {
  const QvThemeRef theme = app_theme::defaultTheme(false);
  QHash<int, std::shared_ptr<ZkBubbleLayout>> cache;
  // Filled before the timed loop, so only lookups are measured there.
  for (int i = 0; i < kBubbles; ++i) cache.insert(i, std::make_shared<ZkBubbleLayout>(bubbles()[i], theme, kRowWidth));
  for (auto _ : state) {
    double total = 0;
    for (int i = 0; i < kBubbles; ++i) {
      const auto& l = cache.value(i);
      // Every entry was made at this width, so none is skipped; the check stays as part of the
      // reuse cost.
      if (!l || l->rowWidth() != kRowWidth) continue;
      total += l->size().height();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kBubbles);
}
BENCHMARK(BM_CachedLayout)->Unit(benchmark::kMicrosecond);

void BM_PaintLaidOut(benchmark::State& state) {
  const QvThemeRef theme = app_theme::defaultTheme(false);
  QList<ZkBubbleLayout> laid;
  for (int i = 0; i < 200; ++i) laid.append(ZkBubbleLayout(bubbles()[i], theme, kRowWidth));
  QImage canvas(static_cast<int>(kRowWidth), 200, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&canvas);
    // All 200 are painted over one another at the origin, and what exceeds the canvas is clipped.
    for (const ZkBubbleLayout& l : laid) l.paint(p, QPointF(0, 0));
  }
  state.SetItemsProcessed(state.iterations() * laid.size());
}
BENCHMARK(BM_PaintLaidOut)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must precede the application object, which picks its platform when constructed; a value
  // already set wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

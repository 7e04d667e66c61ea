// The feed's post cards: the height of 1,000 mixed cards for a width, laid
// out afresh and from the remembered heights a list places cards with, and
// the paint of one card in view. Each reports its median and 99th
// percentile per card.
#include <algorithm>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "moments/moment_card.h"
#include "moments/moments_hub.h"
#include "social/social_api.h"

namespace {

constexpr int kCards = 1000;
constexpr double kWidth = 400;

// Colour emoji cost the most to measure (their glyphs are decoded for
// their advances), so the posts come with and without them.
MomentPerson person(int i, bool emoji) {
  const QString name = i % 3 == 0 ? QString::fromUtf8(emoji ? "王小二 🐱" : "王小二") : QStringLiteral("Person %1").arg(i);
  return {QStringLiteral("u%1").arg(i), name, {}, false};
}

QList<Moment> makePosts(bool emoji) {
  const QString fragments[] = {
      QString::fromUtf8(emoji ? "周末去爬山，风景特别好，下次一起去吧！🏔️ " : "周末去爬山，风景特别好，下次一起去吧！"),
      QStringLiteral("Look at https://example.com/trip?day=2 for the photos, "),
      QString::fromUtf8("今天的会议纪要已经发到群里了，大家有空看一下。\n"),
      QStringLiteral("A plain sentence that wraps over a couple of lines in the card. "),
  };
  QList<Moment> out;
  for (int i = 0; i < kCards; ++i) {
    Moment m;
    m.id = QStringLiteral("p%1").arg(i);
    m.author = person(i, emoji);
    m.at = 1'700'000'000'000 - i * 60'000LL;
    m.canInteract = true;
    m.mine = i % 5 == 0;
    m.visibility = i % 10 == 0 ? QStringLiteral("private") : QStringLiteral("public");
    // Up to 500 characters of mixed text.
    const int length = (i * 37) % 500;
    while (m.text.size() < length) m.text += fragments[(i + m.text.size()) % 4];
    m.text.truncate(length);
    const int media = i % 4;
    if (media == 1) {
      for (int k = 0; k < 1 + i % 9; ++k) m.images.append({QStringLiteral("http://pics.test/%1-%2.jpg").arg(i).arg(k), 1200, 900});
    } else if (media == 2) {
      m.video = MomentVideo{QStringLiteral("http://v.test/%1.mp4").arg(i), QString(), 30, 720, 1280};
    } else if (media == 3) {
      m.link = MomentLink{QStringLiteral("https://example.com/%1").arg(i), QStringLiteral("A linked page"), QString(),
                          QStringLiteral("example.com")};
    }
    for (int k = 0; k < i % 12; ++k) m.likes.append(person(k, emoji));
    for (int k = 0; k < i % 31; ++k) {
      MomentComment c;
      c.id = QStringLiteral("c%1-%2").arg(i).arg(k);
      c.user = person(k + 1, emoji);
      if (k % 4 == 3) c.reply = person(k, emoji);
      c.text = k % 2 ? QString::fromUtf8(emoji ? "哈哈，太好了 👍" : "哈哈，太好了")
                     : QStringLiteral("Nice one, see you there next week then, %1.").arg(i);
      m.comments.append(c);
    }
    out.append(m);
  }
  return out;
}

struct Feed {
  Session session{QStringLiteral("me"), QStringLiteral("tok")};
  SocialApi social{session};
  MomentsHub hub{MomentsCallbacks{}, session, social};
  QList<Moment> posts = makePosts(true);
  QList<Moment> plain = makePosts(false);
};

// Made after the application object and gone before it.
Feed* shared = nullptr;
Feed& feed() { return *shared; }

void report(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
  state.counters["medianMs"] = at(0.5);
  state.counters["p99Ms"] = at(0.99);
  state.counters["maxMs"] = ms.back();
}

// What a card costs the first time a list meets it; argument 1 with
// colour emoji in names, texts and comments, 0 without.
void BM_HeightForWidthFresh(benchmark::State& state) {
  Feed& f = feed();
  auto nameOf = [&f](const MomentPerson& p) { return f.hub.name(p); };
  const QList<Moment>& posts = state.range(0) ? f.posts : f.plain;
  std::vector<double> per;
  for (auto _ : state) {
    for (const Moment& m : posts) {
      QElapsedTimer t;
      t.start();
      const moment_card::Layout l = moment_card::layout(moment_card::inputsOf(m, nameOf, false, QString(), false), kWidth);
      benchmark::DoNotOptimize(l.height);
      per.push_back(t.nsecsElapsed() / 1e6);
    }
  }
  report(state, per);
  state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_HeightForWidthFresh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// A list placing cards again at the same width: the remembered heights.
void BM_HeightForWidthRemembered(benchmark::State& state) {
  Feed& f = feed();
  for (const Moment& m : f.posts) MomentCard::heightFor(f.hub, m, false, kWidth);
  std::vector<double> per;
  for (auto _ : state) {
    for (const Moment& m : f.posts) {
      QElapsedTimer t;
      t.start();
      benchmark::DoNotOptimize(MomentCard::heightFor(f.hub, m, false, kWidth));
      per.push_back(t.nsecsElapsed() / 1e6);
    }
  }
  report(state, per);
  state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_HeightForWidthRemembered)->Unit(benchmark::kMillisecond)->Iterations(3);

// One card in view painted again, as a scroll frame paints it: text,
// interactions and the tiles' placeholders.
void BM_PaintOneCard(benchmark::State& state) {
  Feed& f = feed();
  Moment busy = f.posts[1];
  for (const Moment& m : f.posts)
    if (m.comments.size() >= 20 && !m.images.isEmpty() && m.text.size() > 200) busy = m;
  MomentCard card(&f.hub, busy);
  card.resize(static_cast<int>(kWidth), card.heightForWidth(static_cast<int>(kWidth)));
  QImage canvas(card.size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> per;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    QPainter p(&canvas);
    card.render(&p);
    p.end();
    per.push_back(t.nsecsElapsed() / 1e6);
  }
  report(state, per);
}
BENCHMARK(BM_PaintOneCard)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  auto made = std::make_unique<Feed>();
  shared = made.get();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  shared = nullptr;
  return 0;
}

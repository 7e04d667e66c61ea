// A channel thread of 10,000 posts (text and pictures, a third with
// reactions, every one with a view count, some edited) at the message
// list benchmark's 460 x 720: opening it (the forced view refresh applying
// 200 counts, the channel inputs built, the first frame painted), a wheel
// pass with each frame's time (median, p99 and the slowest beside the
// plain list's figures), a 200-post page merged into the thread, and the
// chips built from the marks.
#include <algorithm>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMap>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "conversation/message_list.h"
#include "home/families/channel_reading.h"
#include "home/families/home_channels.h"
#include "kit/app_theme.h"

namespace {

// Generated posts go through ChannelFamily into a single stored thread, and four benchmarks time
// what a reader of that thread waits for. Thread10k wires the pieces together: the family writes
// posts into the home's thread and marks into its own book, the reading object turns the book into
// chips and pins, and inputs() gathers all of it for a MessageList. Painting goes to an off-screen
// image, so no window is shown. The API stub answers locally, which keeps network time out of the
// figures.
constexpr int kPosts = 10'000;
const QString kChannel = QStringLiteral("ch-0123456789ab");

// A client whose every call is answered at once: views with a count per
// asked seq.
class AnsweringApi : public ChannelApi {
 public:
  AnsweringApi() : ChannelApi(Session{QStringLiteral("me"), QStringLiteral("t"), QString(), QString()}) {}

 protected:
  // Nothing is awaited here, so the answer is ready without a trip through the event loop. A
  // "views" request for seq 200 gets {"views": {"200": 1400}}; another op gets an empty object.
  QCoro::Task<Json> call(QString op, Json body) override {
    Json out = Json::object();
    if (op == u"views") {
      Json views = Json::object();
      for (const Json& s : body.value("seqs", Json::array())) views[std::to_string(s.get<qint64>())] = s.get<qint64>() * 7;
      out["views"] = views;
    }
    co_return out;
  }
};

// A home holding one channel thread.
class BenchHome : public ChannelHome {
 public:
  // Public so that the fixture can fill it and the benchmarks can copy its messages. The overrides
  // below ignore the key they are given and work on this one thread.
  ChannelThread thread_;
  bool live() const override { return true; }
  QString me() const override { return QStringLiteral("me"); }
  QString openKey() const override { return QStringLiteral("u:") + kChannel; }
  ChannelThread thread(const QString&, const QString&) override { return thread_; }
  void setThread(const QString&, const ChannelThread& t) override { thread_ = t; }
  bool watching(const QString&) const override { return true; }
  void nameChannel(const QString&, const QString&) override {}
  void forgetThread(const QString&) override {}
  void dropThread(const QString&) override {}
  void remember() override {}
  void toast(const QString&) override {}
  void markSeen(const QString&) override {}
  void fireAlert(const QString&, const QString&, const QString&, const QString&, const QString&) override {}
  void changed() override {}
  std::optional<ChannelThread> findThread(const QString&) const override { return thread_; }
  void tellRead(const QString&, qint64) override {}
};

// Covers seqs from `from` up to, but not including, `from + count`. Each field derives from seq
// alone, so asking again for the same seq gives an identical post. Seq 30, for example, is an
// image with 14 and 1 reactions, the first of them also the reader's own, and is not edited.
QList<ChannelPost> makePosts(qint64 from, qint64 count) {
  QList<ChannelPost> out;
  for (qint64 seq = from; seq < from + count; ++seq) {
    ChannelPost p;
    p.seq = seq;
    p.id = QStringLiteral("p%1").arg(seq);
    p.at = 1'700'000'000'000 + seq * 60'000;
    p.views = seq * 3;
    if (seq % 5 == 0) {
      p.kind = QStringLiteral("image");
      p.url = QStringLiteral("http://127.0.0.1/i%1.jpg").arg(seq);
      p.w = 800;
      p.h = 600;
    } else {
      p.text = seq % 2 ? QString::fromUtf8("今天的照片：湖边的晨光，雾还没有散开。")
                       : QStringLiteral("Morning light over the lake, the mist still lying low.");
    }
    if (seq % 3 == 0) p.reacts = {{QStringLiteral("👍"), seq % 17 + 1}, {QStringLiteral("🔥"), seq % 5 + 1}};
    // True for multiples of 6 only, which are also multiples of 3, so the reader's own mark is
    // among the reactions set above.
    if (seq % 3 == 0 && seq % 2 == 0) p.my = QStringLiteral("👍");
    if (seq % 11 == 0) p.edited = 1;
    out << p;
  }
  return out;
}

// Members are constructed in the order they are declared. `api` and `home` must stay ahead of
// `family` and `reading`, which are built from them.
struct Thread10k {
  AnsweringApi api;
  BenchHome home;
  ChannelFamily family{api, home};
  ChannelReading reading{api, family, home};
  ChannelInfo channel;

  Thread10k() {
    channel.id = kChannel;
    channel.name = QStringLiteral("Daily Photo");
    channel.role = QStringLiteral("sub");
    channel.isPublic = true;
    family.book().joined.insert(kChannel, channel);
    family.applyChannelPosts(home.thread_.messages, channel, makePosts(1, kPosts), true);
  }

  // What the home hands the pane for the thread.
  ConversationInputs inputs() {
    ConversationInputs in;
    in.myID = QStringLiteral("me");
    in.channelID = kChannel;
    in.readOnly = true;
    in.messages = home.thread_.messages;
    in.channelChips = reading.channelChips(kChannel);
    in.channelEdited = family.book().edited.value(kChannel);
    QHash<QString, int> views;
    const QHash<QString, qint64> counts = family.book().views.value(kChannel);
    // The book counts in qint64 while the pane takes int, hence the copy. The largest count here
    // is 70,000 (seq 10,000 times 7), well within int.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) views.insert(it.key(), int(it.value()));
    in.channelViews = views;
    in.pins = reading.channelPins(kChannel);
    in.senderLabel = [](const QString&) { return QStringLiteral("Daily Photo"); };
    // Gives the UTC hour alone: the remainder within the day, divided by an hour. Seq 1 is at
    // 1,700,000,060,000 ms, 80,060 s into its day, and reads "22:00".
    in.clock = [](qint64 ms) { return QString::number(ms % 86'400'000 / 3'600'000) + QStringLiteral(":00"); };
    return in;
  }
};

void paintFrame(MessageList& list, QImage& canvas) {
  QPainter p(&canvas);
  // An empty region means the whole widget. Without the DrawWindowBackground flag the canvas is
  // not cleared first, so pixels the list leaves alone keep the previous frame's content.
  list.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
}

void BM_OpenFirstFrame(benchmark::State& state) {
  Thread10k t;
  QImage canvas(460, 720, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    // Must come before inputs(), which copies the view counts out of the book.
    t.reading.refreshViews(kChannel, true);
    const ConversationInputs in = t.inputs();
    // A new list for each pass, so layouts from the pass before cannot make this opening cheaper.
    MessageList list;
    list.resize(460, 720);
    list.setRows(in, in.messages, {});
    paintFrame(list, canvas);
    state.counters["rows laid out"] = list.layoutCount();
  }
}
BENCHMARK(BM_OpenFirstFrame)->Unit(benchmark::kMillisecond);

void BM_WheelPass(benchmark::State& state) {
  Thread10k t;
  const ConversationInputs in = t.inputs();
  QImage canvas(460, 720, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    MessageList list;
    list.resize(460, 720);
    list.setRows(in, in.messages, {});
    paintFrame(list, canvas);
    // One pass of 75 wheel steps of 40 px up through what was just opened.
    QList<qint64> frames;
    QElapsedTimer clock;
    // 75 steps of 40 px make 3,000 px, a little over four screens of 720.
    for (int i = 0; i < 75; ++i) {
      clock.start();
      list.scrollBy(-40);
      paintFrame(list, canvas);
      frames << clock.nsecsElapsed();
    }
    std::sort(frames.begin(), frames.end());
    state.counters["median ms"] = double(frames[frames.size() / 2]) / 1e6;
    // With 75 frames the index is 7425 / 100 = 74, the last one, so this equals the slowest frame.
    // The two can differ only above 100 frames.
    state.counters["p99 ms"] = double(frames[std::min<qsizetype>(frames.size() - 1, frames.size() * 99 / 100)]) / 1e6;
    state.counters["slowest ms"] = double(frames.last()) / 1e6;
  }
}
BENCHMARK(BM_WheelPass)->Unit(benchmark::kMillisecond);

void BM_ApplyPage(benchmark::State& state) {
  Thread10k t;
  // A page of 200: half already held (replaced), half new and older.
  QList<ChannelPost> page = makePosts(kPosts - 99, 100);
  // The first half spans seqs 9,901 to 10,000, the end of the held thread; this half spans 10,001
  // to 10,100.
  page += makePosts(kPosts + 1, 100);
  for (auto _ : state) {
    // QList shares its data until written to, so the real copy is paid inside the timed call, and
    // the thread in the home keeps its 10,000 posts for the next pass.
    QList<TextMessage> messages = t.home.thread_.messages;
    t.family.applyChannelPosts(messages, t.channel, page, false);
    benchmark::DoNotOptimize(messages.size());
  }
}
BENCHMARK(BM_ApplyPage)->Unit(benchmark::kMillisecond);

void BM_Chips(benchmark::State& state) {
  Thread10k t;
  for (auto _ : state) {
    const auto chips = t.reading.channelChips(kChannel);
    benchmark::DoNotOptimize(chips.size());
  }
}
BENCHMARK(BM_Chips)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The platform plugin is chosen while QApplication is constructed, so this has to come first. A
  // value already set by the caller wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app_theme::rebuildThemes();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The message list over 10,000 mixed rows at 460 x 720: what the first
// frame of a thread costs (layout of the rows in view, their pictures),
// and what a scroll frame costs once the rows passing by are laid out.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "conversation/message_list.h"
#include "kit/app_theme.h"

namespace {

constexpr int kRows = 10'000;

QList<TextMessage> makeRows() {
  const QStringList texts{
      QString::fromUtf8("你好！明天下午三点开会，记得带上电脑 💻"),
      QStringLiteral("Look at https://pavlor.example/docs/start?x=1 before the call, it has the new plan."),
      QString::fromUtf8("ok 👍"),
      QString::fromUtf8("今天的会议纪要已经发到群里了，大家有空看一下，有问题随时提出来。"),
  };
  QList<TextMessage> out;
  for (int i = 0; i < kRows; ++i) {
    TextMessage m;
    m.id = QStringLiteral("m%1").arg(i);
    m.sendID = i % 3 == 0 ? QStringLiteral("me") : QStringLiteral("ann");
    m.groupID = QStringLiteral("g");
    m.seq = i + 1;
    m.sendTime = 1'700'000'000'000 + i * 60'000LL;
    m.text = texts[i % texts.size()];
    if (i % 9 == 4) {
      m.mediaKind = QStringLiteral("voice");
      m.mediaURL = QStringLiteral("http://127.0.0.1/v.m4a");
      m.mediaSeconds = 12;
      m.text.clear();
    }
    if (i % 13 == 6) {
      m.quoteMsgID = QStringLiteral("m%1").arg(i - 1);
      m.quoteName = QStringLiteral("Ann");
      m.quoteText = texts[(i + 1) % texts.size()];
    }
    out << m;
  }
  return out;
}

ConversationInputs inputs(const QList<TextMessage>& rows) {
  ConversationInputs in;
  in.myID = QStringLiteral("me");
  in.isGroup = true;
  in.messages = rows;
  in.senderLabel = [](const QString& id) { return id == QLatin1String("me") ? QStringLiteral("我") : QStringLiteral("Ann"); };
  in.clock = [](qint64 ms) { return QString::number(ms % 86'400'000 / 3'600'000) + QStringLiteral(":00"); };
  return in;
}

void paintFrame(MessageList& list, QImage& canvas) {
  QPainter p(&canvas);
  list.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
}

void BM_FirstFrame(benchmark::State& state) {
  const QList<TextMessage> rows = makeRows();
  QImage canvas(460, 720, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    MessageList list;
    list.resize(460, 720);
    list.setRows(inputs(rows), rows, {});
    paintFrame(list, canvas);
    state.counters["rows laid out"] = list.layoutCount();
  }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

void BM_ScrollFrame(benchmark::State& state) {
  const QList<TextMessage> rows = makeRows();
  QImage canvas(460, 720, QImage::Format_ARGB32_Premultiplied);
  MessageList list;
  list.resize(460, 720);
  list.setRows(inputs(rows), rows, {});
  // Back and forth over 3,000 pixels: after the first pass every row met
  // is laid out, as when a reader scrolls through what they have seen.
  double step = 40;
  double travelled = 0;
  for (auto _ : state) {
    list.scrollBy(step);
    travelled += step;
    if (std::abs(travelled) >= 3000) step = -step, travelled = 0;
    paintFrame(list, canvas);
  }
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app_theme::rebuildThemes();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

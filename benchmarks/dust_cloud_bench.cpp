// One frame of the deletion cloud: 30 full-width rows of a 800 x 1900
// list, pictures at a ratio of 2, painted on the raster engine. The cloud
// repaints every frame for 1100 ms, so one frame must stay within 16 ms.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "conversation/dust_cloud.h"
#include "conversation/message_list.h"
#include "kit/app_theme.h"

namespace {

constexpr int kWidth = 800, kHeight = 1900;

QList<TextMessage> makeRows() {
  const QStringList texts{
      QString::fromUtf8("你好！明天下午三点开会，记得带上电脑 💻"),
      QStringLiteral("Look at https://pavlor.example/docs/start?x=1 before the call, it has the new plan, "
                     "and tell me what you think of the second part."),
      QString::fromUtf8("今天的会议纪要已经发到群里了，大家有空看一下，有问题随时提出来。"),
  };
  QList<TextMessage> out;
  for (int i = 0; i < 40; ++i) {
    TextMessage m;
    m.id = QStringLiteral("m%1").arg(i);
    m.sendID = i % 3 == 0 ? QStringLiteral("me") : QStringLiteral("ann");
    m.recvID = i % 3 == 0 ? QStringLiteral("ann") : QStringLiteral("me");
    m.seq = i + 1;
    m.sendTime = 1'700'000'000'000 + i * 60'000LL;
    m.text = texts[i % texts.size()];
    out << m;
  }
  return out;
}

// The pieces as a deletion of the 30 newest rows cuts them.
QList<dust_cloud::DustPiece> rowPieces() {
  const QList<TextMessage> rows = makeRows();
  ConversationInputs in;
  in.myID = QStringLiteral("me");
  in.messages = rows;
  in.clock = [](qint64 ms) { return QString::number(ms % 86'400'000 / 3'600'000) + QStringLiteral(":00"); };
  MessageList list;
  list.resize(kWidth, kHeight);
  list.show();  // lays the viewport out at its size
  list.setRows(in, rows, {});
  QList<dust_cloud::DustPiece> pieces;
  for (int i : list.placedRows()) {
    if (pieces.size() >= dust_cloud::kMaxPieces) break;
    const QPixmap picture = list.rowPicture(rows[i].id);
    if (picture.isNull()) continue;
    pieces << dust_cloud::makePiece(picture.toImage(), *list.rowRect(i), 2);
  }
  return pieces;
}

// Thirty opaque rows: the most grains a cloud makes.
QList<dust_cloud::DustPiece> solidPieces() {
  QList<dust_cloud::DustPiece> pieces;
  for (int i = 0; i < dust_cloud::kMaxPieces; ++i) {
    QImage img(kWidth * 2, 46 * 2, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0x1A, 0x7F, 0xFB));
    pieces << dust_cloud::makePiece(img, QRectF(0, i * 46, kWidth, 46), 2);
  }
  return pieces;
}

void frame(benchmark::State& state, const QList<dust_cloud::DustPiece>& pieces) {
  const auto grains = dust_cloud::grainsOfAll(pieces);
  QList<QPixmap> sprites;
  for (const auto& p : pieces) sprites << QPixmap::fromImage(p.drawn);
  qsizetype count = 0;
  for (const auto& g : grains) count += g.size();
  QImage canvas(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  const double progress = state.range(0) / 100.0;
  for (auto _ : state) {
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    dust_cloud::paintFrame(p, pieces, sprites, grains, progress, QRectF(0, 0, kWidth, kHeight));
  }
  state.counters["pieces"] = static_cast<double>(pieces.size());
  state.counters["grains"] = static_cast<double>(count);
}

void BM_CloudFrameRows(benchmark::State& state) { frame(state, rowPieces()); }
BENCHMARK(BM_CloudFrameRows)->Arg(0)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_CloudFrameSolid(benchmark::State& state) { frame(state, solidPieces()); }
BENCHMARK(BM_CloudFrameSolid)->Arg(0)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond);

// What the worker spends cutting the pictures into grains.
void BM_CutGrains(benchmark::State& state) {
  const auto pieces = rowPieces();
  for (auto _ : state) benchmark::DoNotOptimize(dust_cloud::grainsOfAll(pieces));
}
BENCHMARK(BM_CutGrains)->Unit(benchmark::kMillisecond);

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

// One inline video frame: a 720p H.264 clip's decoded frame turned into a
// picture ("convert", apart), then drawn covering a 360 x 203 cell of the
// painted list, clipped to it ("draw"). A playing inline video costs its
// player's thread the first and the UI thread the second once per new
// frame; each must stay well under a 16 ms frame. The clip is made by ffmpeg; without
// it nothing is measured.
#include <algorithm>
#include <cstring>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMediaPlayer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>

#include <benchmark/benchmark.h>

#include "host/qv_media_export.h"

namespace {

QVideoFrame frame;
QImage picture;

// A decoded frame of the clip, or an invalid one.
QVideoFrame firstFrame(const QString& clip) {
  QMediaPlayer player;
  QVideoSink sink;
  player.setVideoSink(&sink);
  QVideoFrame got;
  QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& f) {
    if (f.isValid() && !got.isValid()) got = f;
  });
  player.setSource(QUrl::fromLocalFile(clip));
  player.play();
  QDeadlineTimer deadline(60000);
  while (!got.isValid() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  player.stop();
  return got;
}

// A frame that has never been converted: a frame keeps its picture once
// made, as a new frame from the backend has not.
QVideoFrame unconverted(const QVideoFrame& source) {
  QVideoFrame from = source;
  QVideoFrame copy(source.surfaceFormat());
  if (!from.map(QVideoFrame::ReadOnly)) return {};
  if (copy.map(QVideoFrame::WriteOnly)) {
    for (int p = 0; p < from.planeCount(); ++p) {
      std::memcpy(copy.bits(p), from.bits(p), static_cast<std::size_t>(std::min(from.mappedBytes(p), copy.mappedBytes(p))));
    }
    copy.unmap();
  }
  from.unmap();
  return copy;
}

void BM_Convert(benchmark::State& state) {
  if (!frame.isValid()) {
    state.SkipWithError("no frame (ffmpeg or the media backend missing)");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    QVideoFrame fresh = unconverted(frame);
    state.ResumeTiming();
    QImage image = fresh.toImage();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);

void BM_Draw(benchmark::State& state) {
  if (picture.isNull()) {
    state.SkipWithError("no frame (ffmpeg or the media backend missing)");
    return;
  }
  QImage canvas(800, 1900, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  const QRectF cell(40, 600, 360, 203);
  const double scale = std::max(cell.width() / picture.width(), cell.height() / picture.height());
  QRectF target(0, 0, picture.width() * scale, picture.height() * scale);
  target.moveCenter(cell.center());
  for (auto _ : state) {
    QPainter painter(&canvas);
    painter.setClipRect(cell);
    painter.drawImage(target, picture);
  }
}
BENCHMARK(BM_Draw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QVMediaExport::useMediaBackend();
  QGuiApplication app(argc, argv);
  QTemporaryDir dir;
  const QString clip = dir.filePath(QStringLiteral("720p.mp4"));
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=1",
                                          "-c:v", "libx264", "-pix_fmt", "yuv420p", clip});
  if (ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0) {
    frame = firstFrame(clip);
    if (frame.isValid()) picture = frame.toImage();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  frame = QVideoFrame();
  return 0;
}

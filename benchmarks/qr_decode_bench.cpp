// Reading QR codes off pictures: a 6000 x 4000 JPEG photo whose code is
// found at the 1200 step ("photo"), and one 1280 x 720 camera frame
// ("frame"), each as the worker runs it. The photo must stay within
// 400 ms on one core and grow the resident memory by at most 150 MB
// ("rss_growth_mb", the peak over the run); a frame within 40 ms. While
// 30 frames a second stream ("stream"), the UI thread's step per frame
// (the camera's YUV frame turned into a picture, then handed to the reader,
// which drops it while one is being read) stays far under 16 ms: the
// longest step is "max_step_ms", the frames read "read".
#include <algorithm>
#include <cstring>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <benchmark/benchmark.h>

#include "social/qr_camera.h"
#include "social/qr_decode.h"
#include "social/qr_matrix.h"

namespace {

const QString kText = QStringLiteral("https://pavlor.example/?u=a1b2c3d4e5f6");

// A noisy, shaded picture with the code drawn `module` pixels a module.
QImage scene(QSize size, int module) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient shade(0, 0, size.width(), size.height());
  shade.setColorAt(0, QColor(120, 140, 110));
  shade.setColorAt(1, QColor(200, 190, 170));
  p.fillRect(image.rect(), shade);
  QRandomGenerator random(7);
  for (int i = 0; i < 4000; ++i) {
    p.fillRect(random.bounded(size.width()), random.bounded(size.height()), 1 + random.bounded(40),
               1 + random.bounded(40), QColor::fromRgb(random.generate()));
  }
  const std::optional<qr_matrix::QrModules> m = qr_matrix::encode(kText);
  const QPoint at(size.width() / 3, size.height() / 4);
  p.fillRect(QRect(at - QPoint(4 * module, 4 * module), QSize(m->size + 8, m->size + 8) * module), Qt::white);
  for (int y = 0; y < m->size; ++y)
    for (int x = 0; x < m->size; ++x)
      if (m->at(x, y)) p.fillRect(at.x() + x * module, at.y() + y * module, module, module, Qt::black);
  return image;
}

long kilobytes(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').first().toLong();
  }
  return 0;
}

void photo(benchmark::State& state) {
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    scene({6000, 4000}, 16).save(&buffer, "JPG", 90);
  }
  // The peak counts from here: drawing the photo is not the decoder's.
  {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
  }
  const long before = kilobytes("VmRSS:");
  bool found = true;
  for (auto _ : state) {
    const std::optional<QString> text = qr_decode::decodeNow(jpeg);
    found = found && text == kText;
    benchmark::DoNotOptimize(text);
  }
  if (!found) state.SkipWithError("the code was not found");
  state.counters["rss_growth_mb"] = double(kilobytes("VmHWM:") - before) / 1024.0;
}
BENCHMARK(photo)->Unit(benchmark::kMillisecond)->Iterations(5);

void frame(benchmark::State& state) {
  const QImage image = scene({1280, 720}, 5);
  bool found = true;
  for (auto _ : state) {
    const std::optional<QString> text = qr_decode::readFrame(image);
    found = found && text == kText;
    benchmark::DoNotOptimize(text);
  }
  if (!found) state.SkipWithError("the code was not found");
}
BENCHMARK(frame)->Unit(benchmark::kMillisecond);

// The scene as a camera's NV12 frame: luma from the picture, flat chroma.
QVideoFrame cameraFrame(const QImage& picture) {
  QVideoFrame frame(QVideoFrameFormat(picture.size(), QVideoFrameFormat::Format_NV12));
  if (!frame.map(QVideoFrame::WriteOnly)) return {};
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  for (int y = 0; y < grey.height(); ++y)
    std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), grey.constScanLine(y), grey.width());
  std::memset(frame.bits(1), 128, frame.mappedBytes(1));
  frame.unmap();
  return frame;
}

void stream(benchmark::State& state) {
  const QVideoFrame source = cameraFrame(scene({1280, 720}, 5));
  int read = 0;
  QrFrameReader reader([&read](const QString&) { ++read; });
  double longest = 0;
  for (auto _ : state) {
    QEventLoop loop;
    QTimer tick;
    int frames = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      QElapsedTimer step;
      step.start();
      // A fresh frame each time, as the camera's would be.
      QVideoFrame f = source;
      const QImage image = f.toImage();
      reader.feed(image);
      longest = std::max(longest, step.nsecsElapsed() / 1e6);
      if (++frames == 90) loop.quit();
    });
    tick.start(33);
    loop.exec();
  }
  state.counters["max_step_ms"] = longest;
  state.counters["read"] = read;
}
BENCHMARK(stream)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

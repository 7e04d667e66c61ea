/*
 * Finds the text of a QR code in encoded picture bytes or in a single camera frame. For a picture,
 * decodeNow learns the pixel size, walks the list from candidateSizes and passes each copy through
 * luminance and then readPlane until a text comes out. A camera frame takes those last two steps
 * once, at its own size. The functions share no state between calls, so decodeQrPicture and
 * readPictureFile can run their blocking work on pool threads and await the future.
 */
#include "social/qr_decode.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

// Must stand before the ZXing headers, which read it while being included: it makes Result::text()
// a UTF-8 std::string, the form readPlane hands to QString::fromStdString.
#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/Result.h>

namespace qr_decode {

namespace {

constexpr int kFullAtMost = 2000;
// Keep these descending: decodeNow makes each candidate from the one before, so a rising step
// would enlarge a picture that has already lost detail.
constexpr int kSteps[] = {1200, 800};

// (r + 2g + b) / 4 of every pixel, one byte each, rows packed.
std::vector<uint8_t> luminance(const QImage& picture) {
  // This format fixes the byte order as r, g, b, a on any platform, which the px[0] to px[2] reads
  // below rely on.
  const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
  // A null picture or a failed conversion gives an empty plane, which readPlane answers with no
  // text.
  if (rgba.isNull()) return {};
  const int w = rgba.width(), h = rgba.height();
  std::vector<uint8_t> plane(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const uchar* row = rgba.constScanLine(y);
    uint8_t* out = plane.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const uchar* px = row + 4 * x;
      // For example (200, 100, 40) gives (200 + 200 + 40) / 4 = 110. White gives 1020 / 4 = 255,
      // so the result fits a byte.
      out[x] = static_cast<uint8_t>((px[0] + 2 * px[1] + px[2]) / 4);
    }
  }
  return plane;
}

// Tries the binarizers in the order given and returns the first non-empty text. The view only
// points into `plane`, which must hold w * h bytes and stay unchanged meanwhile.
std::optional<QString> readPlane(const std::vector<uint8_t>& plane, int w, int h,
                                 std::initializer_list<ZXing::Binarizer> binarizers) {
  if (plane.empty()) return std::nullopt;
  const ZXing::ImageView view(plane.data(), w, h, ZXing::ImageFormat::Lum);
  for (const ZXing::Binarizer binarizer : binarizers) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    // One attempt per binarisation: no turned or shrunk copies behind it.
    hints.setTryRotate(false);
    hints.setTryDownscale(false);
    hints.setBinarizer(binarizer);
    const ZXing::Result found = ZXing::ReadBarcode(view, hints);
    if (!found.isValid()) continue;
    const QString text = QString::fromStdString(found.text());
    // A valid symbol with an empty text counts as a miss, and the next binarizer gets its turn.
    if (!text.isEmpty()) return text;
  }
  return std::nullopt;
}

// Both sides of `full` must be positive, which candidateSizes checks first. 4000 x 3000 at 1200
// gives 1200 x 900; 5000 x 1 at 800 would round to a height of 0 and is raised to 1.
QSize scaledTo(QSize full, int longer) {
  if (full.height() > full.width()) {
    return {std::max(1, static_cast<int>(std::lround(double(full.width()) * longer / full.height()))), longer};
  }
  return {longer, std::max(1, static_cast<int>(std::lround(double(full.height()) * longer / full.width())))};
}

// The picture at `size`, decoded straight at that size where the format
// allows, so a large photo is never held whole.
QImage decodedAt(const QByteArray& bytes, QSize size, QSize full) {
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  // Two default sizes compare equal, so decodedAt(bytes, {}, {}) decodes unscaled.
  if (size != full) reader.setScaledSize(size);
  return reader.read();
}

}  // namespace

// 1600 x 900 gives itself, 1200 x 675 and 800 x 450; 4000 x 3000 gives only 1200 x 900 and 800 x
// 600; 500 x 500 gives only itself.
QList<QSize> candidateSizes(QSize full) {
  QList<QSize> out;
  if (full.width() <= 0 || full.height() <= 0) return out;
  const int longer = std::max(full.width(), full.height());
  if (longer <= kFullAtMost) out << full;
  for (const int step : kSteps) {
    // Strictly smaller, so a picture 1200 long is not listed twice.
    if (step < longer) out << scaledTo(full, step);
  }
  return out;
}

std::optional<QString> decodeNow(const QByteArray& bytes) {
  if (bytes.isEmpty() || bytes.size() > kMostPictureBytes) return std::nullopt;
  QSize full;
  {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    if (!reader.canRead()) return std::nullopt;
    full = reader.size();
  }
  // A format that does not tell its size up front is decoded once to learn it.
  QImage whole;
  if (!full.isValid()) {
    whole = decodedAt(bytes, {}, {});
    if (whole.isNull()) return std::nullopt;
    full = whole.size();
  }
  QImage previous;
  for (const QSize size : candidateSizes(full)) {
    QImage candidate;
    if (size == full && !whole.isNull()) {
      candidate = whole;
    } else if (!previous.isNull()) {
      // A smaller step comes from the larger one already in memory.
      candidate = previous.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (!whole.isNull()) {
      // Reached when the size was learnt by a full decode and is over the limit for trying it
      // whole: the first step is scaled from that decode instead of decoding again.
      candidate = whole.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
      candidate = decodedAt(bytes, size, full);
    }
    if (candidate.isNull()) return std::nullopt;
    previous = candidate;
    const std::vector<uint8_t> plane = luminance(candidate);
    // Both binarizers run on one size before the next smaller one is made.
    if (auto text = readPlane(plane, candidate.width(), candidate.height(),
                              {ZXing::Binarizer::LocalAverage, ZXing::Binarizer::GlobalHistogram})) {
      return text;
    }
  }
  return std::nullopt;
}

QCoro::Task<std::optional<QString>> decodeQrPicture(QByteArray bytes) {
  QFuture<std::optional<QString>> reading = QtConcurrent::run([bytes = std::move(bytes)] { return decodeNow(bytes); });
  co_return co_await reading;
}

// One binarizer at one size, so a frame costs a single attempt where a picture can cost up to six.
std::optional<QString> readFrame(const QImage& frame) {
  if (frame.isNull()) return std::nullopt;
  const std::vector<uint8_t> plane = luminance(frame);
  return readPlane(plane, frame.width(), frame.height(), {ZXing::Binarizer::LocalAverage});
}

QCoro::Task<QByteArray> readPictureFile(QString path) {
  QFuture<QByteArray> reading = QtConcurrent::run([path] {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    // One byte past the cap tells a larger file from one of exactly the cap.
    QByteArray bytes = file.read(kMostPictureBytes + 1);
    if (bytes.size() > kMostPictureBytes) return QByteArray();
    return bytes;
  });
  co_return co_await reading;
}

}  // namespace qr_decode

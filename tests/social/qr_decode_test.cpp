/*
 * Checks the reading of codes from pictures by drawing codes with the program's own encoder and
 * card painter and decoding them again. Encoded files go through decodeNow and bare images through
 * readFrame, and the painted card is also read by ZXing directly to see its error correction
 * level. Other tests cover the sizes at which a picture is tried and the inputs that must yield
 * nothing, including a PNG whose header is rewritten by hand.
 */
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

// Must stand before the ZXing headers: it makes Result::text() return UTF-8 in a std::string,
// which fromStdString below needs.
#define ZX_USE_UTF8 1
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include "social/qr_card.h"
#include "social/qr_decode.h"
#include "social/qr_matrix.h"

namespace {

QByteArray encoded(const QImage& image, const char* format = "PNG") {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// A picture of `side` square, white, with `text`'s code drawn black at
// `module` pixels a module from (x, y).
QImage pictureWith(const QString& text, QSize side, int module, QPoint at = {40, 40}, bool inverted = false) {
  const std::optional<qr_matrix::QrModules> m = qr_matrix::encode(text);
  QImage image(side, QImage::Format_RGB32);
  image.fill(inverted ? Qt::black : Qt::white);
  // A text that cannot be encoded leaves a blank picture, so the test fails at the reading step.
  if (!m) return image;
  QPainter p(&image);
  for (int y = 0; y < m->size; ++y)
    for (int x = 0; x < m->size; ++x)
      if (m->at(x, y)) p.fillRect(at.x() + x * module, at.y() + y * module, module, module, inverted ? Qt::white : Qt::black);
  return image;
}

// The card painter's code at `ratio` device pixels per logical pixel.
QImage painted(const QString& text, double ratio) {
  const std::optional<qr_matrix::QrModules> m = qr_matrix::encode(text);
  // With the ratio set, the painter works in logical pixels: at 1.5 the image is 330 device pixels
  // wide, yet the code is still painted into 220 x 220.
  QImage image(QSize(220, 220) * ratio, QImage::Format_ARGB32);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::white);
  QImage icon(44, 44, QImage::Format_ARGB32);
  icon.fill(QColor(0x1A, 0x7F, 0xFB));
  QPainter p(&image);
  qr_card::paintQrCode(p, QRectF(0, 0, 220, 220), *m, icon);
  return image;
}

// The checksum PNG uses, worked out bit by bit. Subtracting the low bit from zero gives a mask of
// all ones or all zeros, so the polynomial is mixed in only when that bit was set.
quint32 crc32(const QByteArray& data) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char c : data) {
    crc ^= static_cast<quint8>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TEST(QrDecode, CodesTheCardPaintsAreReadBackAtLevelH) {
  const QString text = QStringLiteral("https://pavlor.example/?u=") + QString(20, QLatin1Char('a'));
  for (const double ratio : {1.0, 1.5, 3.0}) {
    SCOPED_TRACE(ratio);
    const QImage image = painted(text, ratio).convertToFormat(QImage::Format_Grayscale8);
    // The view does not own the pixels, so image must outlive it. The row length is passed because
    // QImage pads rows to four bytes: at ratio 1.5 a row of 330 pixels takes 332 bytes.
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(image.bytesPerLine()));
    const ZXing::Result found = ZXing::ReadBarcode(view);
    ASSERT_TRUE(found.isValid());
    EXPECT_EQ(QString::fromStdString(found.text()), text);
    EXPECT_EQ(found.ecLevel(), "H");
    EXPECT_EQ(qr_decode::decodeNow(encoded(painted(text, ratio))), std::optional<QString>(text));
    EXPECT_EQ(qr_decode::readFrame(painted(text, ratio)), std::optional<QString>(text));
  }
  // No seams: inside a finder's 7 x 7 ring at a fractional ratio every
  // pixel is the brand blue or white, never a blend.
  const QImage odd = painted(text, 1.5);
  // At 1.5 this gives 15 + 1 = 16, so the loop checks rows 16 to 25 in column 18.
  const int edge = static_cast<int>(10 * 1.5) + 1;
  for (int y = edge; y < edge + 10; ++y) {
    const QRgb px = odd.pixel(edge + 2, y);
    EXPECT_TRUE(px == qRgb(0x1A, 0x73, 0xC7) || px == qRgb(255, 255, 255)) << std::hex << px;
  }
}

// The full size is tried only up to a limit that 2000 meets and 3000 does not, followed by long
// sides of 1200 and 800 where these are smaller than the picture. Nothing is enlarged, the shape
// is kept (1500 x 1000 gives 800 x 533), and an empty side gives no sizes.
TEST(QrDecode, CandidateSizes) {
  using Sizes = QList<QSize>;
  const std::pair<QSize, Sizes> cases[] = {
      {{3000, 1500}, {{1200, 600}, {800, 400}}},
      {{1500, 3000}, {{600, 1200}, {400, 800}}},
      {{1500, 1000}, {{1500, 1000}, {1200, 800}, {800, 533}}},
      {{2000, 2000}, {{2000, 2000}, {1200, 1200}, {800, 800}}},
      {{1000, 600}, {{1000, 600}, {800, 480}}},
      {{800, 800}, {{800, 800}}},
      {{600, 400}, {{600, 400}}},
      {{0, 400}, {}},
  };
  for (const auto& [full, want] : cases) EXPECT_EQ(qr_decode::candidateSizes(full), want) << full.width() << "x" << full.height();
}

TEST(QrDecode, LargePicturesAreNeverReadAtFullSize) {
  const QString text = QStringLiteral("version ten holds a good many characters of text, like this one");
  const QImage small = pictureWith(text, {2000, 2000}, 2);
  // At 1200 a module shrinks to 2 x 1200 / 2500 = 0.96 pixels, too fine to read, so success here
  // would mean the full size was tried. The 3000-pixel picture below keeps 12 x 1200 / 3000 = 4.8
  // pixels a module.
  const QImage large = pictureWith(text, {2500, 2500}, 2);
  // The same code is readable at full size in a 2000-pixel picture.
  EXPECT_EQ(qr_decode::decodeNow(encoded(small)), std::optional<QString>(text));
  EXPECT_EQ(qr_decode::decodeNow(encoded(large)), std::nullopt);
  // Large enough, it is found at 1200.
  EXPECT_EQ(qr_decode::decodeNow(encoded(pictureWith(text, {3000, 2400}, 12), "JPG")), std::optional<QString>(text));
}

TEST(QrDecode, UnreadableBytesAnswerNothing) {
  const QString text = QStringLiteral("hello");
  EXPECT_EQ(qr_decode::decodeNow(encoded(pictureWith(text, {400, 400}, 8))), std::optional<QString>(text));
  EXPECT_EQ(qr_decode::decodeNow(encoded(pictureWith(text, {400, 400}, 8, {40, 40}, true))), std::nullopt);

  const QByteArray png = encoded(pictureWith(text, {400, 400}, 8));
  QByteArray huge = png;
  // IHDR holds width and height at bytes 16..23, its CRC after them.
  const auto put = [&huge](int at, quint32 v) {
    for (int i = 0; i < 4; ++i) huge[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  put(16, 60000);
  put(20, 60000);
  // The checksum covers the chunk type and its data, 4 + 13 = 17 bytes from offset 12. With it
  // recomputed the header is valid again, so the picture is not turned away merely for a bad
  // checksum.
  put(29, crc32(huge.mid(12, 17)));
  const QByteArray cases[] = {
      QByteArray(),
      QByteArray("not a picture at all"),
      png.left(png.size() / 3),
      huge,
      QByteArray(qr_decode::kMostPictureBytes + 1, '\0'),
  };
  for (const QByteArray& bytes : cases) EXPECT_EQ(qr_decode::decodeNow(bytes), std::nullopt) << bytes.size();
}

}  // namespace

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include "host/qv_image.h"
#include "tests/host/media_channel_fixture.h"

namespace {

using engine::EncodableValue;
using engine::MethodResponse;

QByteArray encode(const QImage& image, const char* format) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  EXPECT_TRUE(writer.write(image));
  return out;
}

// A picture whose left half is red and right half blue, to see which way it turned.
QImage halves(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QPainter(&image).fillRect(0, 0, w / 2, h, Qt::red);
  return image;
}

// A JPEG carrying an Exif orientation tag, as cameras write for a sideways shot.
QByteArray withOrientation(const QByteArray& jpeg, quint16 orientation) {
  QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08", 8);
  tiff += QByteArray("\x00\x01", 2);                                       // one entry
  tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);               // orientation, SHORT, 1
  tiff += char(orientation >> 8);
  tiff += char(orientation & 0xff);
  tiff += QByteArray("\x00\x00\x00\x00\x00\x00", 6);                       // value padding, no next IFD
  const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
  const int length = payload.size() + 2;
  QByteArray segment("\xff\xe1", 2);
  segment += char(length >> 8);
  segment += char(length & 0xff);
  segment += payload;
  return jpeg.left(2) + segment + jpeg.mid(2);
}

QImage qrImage(const QString& text, int size) {
  const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                      .setMargin(2)
                                      .setEncoding(ZXing::CharacterSet::UTF8)
                                      .encode(text.toStdWString(), size, size);
  QImage image(matrix.width(), matrix.height(), QImage::Format_RGB32);
  for (int y = 0; y < matrix.height(); ++y)
    for (int x = 0; x < matrix.width(); ++x) image.setPixel(x, y, matrix.get(x, y) ? 0xff000000 : 0xffffffff);
  return image;
}

class ImageServiceTest : public MediaChannelTest {
 protected:
  void SetUp() override {
    MediaChannelTest::SetUp();
    answerMs = 20000;
  }
  // The compressed picture, or a null image when the answer was null.
  QImage compress(const EncodableValue& args) {
    const MethodResponse r = call("compressImage", args);
    EXPECT_TRUE(r.ok());
    if (r.value.isNull()) return {};
    EXPECT_TRUE(r.value.isBytes());
    const QByteArray bytes = r.value.asQByteArray();
    EXPECT_TRUE(bytes.startsWith("\xff\xd8")) << "not a JPEG";
    return QImage::fromData(bytes);
  }
};

TEST_F(ImageServiceTest, CompressShrinksToTheEdgeAndNeverEnlarges) {
  struct Case {
    QSize in;
    EncodableValue maxEdge;
    QSize out;
  };
  const std::vector<Case> cases = {
      {{4000, 3000}, {}, {1600, 1200}},       {{1200, 800}, 1600, {1200, 800}}, {{300, 900}, 90, {30, 90}},
      {{300, 200}, 0, {1, 1}},                {{300, 200}, -5, {1, 1}},         {{300, 200}, "big", {300, 200}},
      {{1000, 500}, 250.7, {250, 125}},
  };
  for (const Case& c : cases) {
    const QImage out = compress(engine::encodableMap({{"bytes", encode(halves(c.in.width(), c.in.height()), "png")},
                                                      {"maxEdge", c.maxEdge}}));
    EXPECT_EQ(out.size(), c.out) << c.in.width() << "x" << c.in.height();
  }
}

TEST_F(ImageServiceTest, CompressTurnsSidewaysPhotosUprightAndFlattensAlpha) {
  // Stored 400 x 200 with "turn 90 degrees clockwise": shown 200 x 400, red on top.
  const QByteArray sideways = withOrientation(encode(halves(400, 200), "jpeg"), 6);
  const QImage upright = compress(engine::encodableMap({{"bytes", sideways}, {"maxEdge", 100}}));
  ASSERT_EQ(upright.size(), QSize(50, 100));
  EXPECT_GT(qRed(upright.pixel(25, 10)), 200);
  EXPECT_GT(qBlue(upright.pixel(25, 90)), 200);

  QImage clear(40, 40, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  QPainter(&clear).fillRect(0, 0, 20, 40, Qt::black);
  const QImage flat = compress(engine::encodableMap({{"bytes", encode(clear, "png")}}));
  ASSERT_EQ(flat.size(), QSize(40, 40));
  EXPECT_GT(qGray(flat.pixel(35, 20)), 240);  // transparent came out white
  EXPECT_LT(qGray(flat.pixel(5, 20)), 15);
}

TEST_F(ImageServiceTest, CompressClampsQualityAndChoosesItsInput) {
  const QImage picture = halves(64, 48);
  const QByteArray png = encode(picture, "png");
  auto bytesAt = [&](EncodableValue quality) {
    return call("compressImage", engine::encodableMap({{"bytes", png}, {"quality", quality}})).value;
  };
  EXPECT_EQ(bytesAt(1.0), EncodableValue(*QVImage::jpeg(picture, 0.95)));
  EXPECT_EQ(bytesAt(0.1), EncodableValue(*QVImage::jpeg(picture, 0.4)));
  EXPECT_EQ(bytesAt(1), EncodableValue(*QVImage::jpeg(picture, 0.95)));  // an integer is a number too
  EXPECT_EQ(bytesAt("high"), EncodableValue(*QVImage::jpeg(picture, 0.82)));

  QTemporaryDir dir;
  const QString path = dir.filePath("p.png");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(encode(halves(30, 10), "png"));
  file.close();
  // Bytes win over a path; empty bytes fall back to it.
  EXPECT_EQ(compress(engine::encodableMap({{"path", path}, {"bytes", png}})).size(), QSize(64, 48));
  EXPECT_EQ(compress(engine::encodableMap({{"path", path}, {"bytes", QByteArray()}})).size(), QSize(30, 10));
  EXPECT_EQ(compress(engine::encodableMap({{"path", path}})).size(), QSize(30, 10));

  // Nothing to read: null, never an error.
  for (const EncodableValue& args :
       {EncodableValue(), engine::encodableMap({{"bytes", QByteArray()}}), engine::encodableMap({{"path", dir.filePath("none")}}),
        engine::encodableMap({{"path", dir.path()}}), engine::encodableMap({{"bytes", QByteArray("not a picture")}}),
        engine::encodableMap({{"bytes", QByteArray(100000, '\xff')}})}) {
    EXPECT_TRUE(compress(args).isNull());
  }
}

TEST_F(ImageServiceTest, ReadQrFindsEveryCodeAndNothingInNoise) {
  const QImage first = qrImage("https://example.org/join?x=1", 200);
  const QImage second = qrImage("二维码 second", 200);
  QImage both(460, 240, QImage::Format_RGB32);
  both.fill(Qt::white);
  QPainter painter(&both);
  painter.drawImage(10, 20, first);
  painter.drawImage(250, 20, second);
  painter.end();

  const MethodResponse one = call("readQr", engine::encodableMap({{"bytes", encode(first, "png")}}));
  EXPECT_EQ(one.value, EncodableValue(engine::EncodableList{"https://example.org/join?x=1"}));

  const MethodResponse two = call("readQr", engine::encodableMap({{"bytes", encode(both, "png")}}));
  ASSERT_TRUE(two.ok());
  std::vector<std::string> texts;
  for (const EncodableValue& v : two.value.asList()) texts.push_back(v.asString());
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"https://example.org/join?x=1", "二维码 second"}));

  for (const EncodableValue& args : {EncodableValue(), engine::encodableMap({{"bytes", QByteArray("junk")}}),
                                     engine::encodableMap({{"bytes", encode(halves(50, 50), "png")}}),
                                     engine::encodableMap({{"bytes", "text, not bytes"}})}) {
    const MethodResponse none = call("readQr", args);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value, EncodableValue(engine::EncodableList{}));
  }
}

}  // namespace

/*
 * Sends compressImage and readQr over the media channel and checks the answers: a JPEG file or
 * null for the first, a list of texts for the second. Free helpers draw pictures in memory and
 * encode them; the fixture writes the bytes to numbered files in its temporary folder, passes the
 * path in the call and decodes what comes back. Content that holds no picture must give null or an
 * empty list, while a path that is no ordinary file must give bad_args.
 */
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

#include <sys/stat.h>

// Stands ahead of the ZXing headers, because a macro affects only what is included after it.
#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include "host/qv_image.h"
#include "tests/host/media_channel_fixture.h"

namespace {

using engine::EncodableValue;
using engine::MethodResponse;

// Writes through a QBuffer into `out`. A failed write is reported but does not end the test, so
// the caller still gets whatever bytes were written.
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
  // The painter is a temporary that ends with this statement, so nothing is still painting on the
  // image when it is returned.
  QPainter(&image).fillRect(0, 0, w / 2, h, Qt::red);
  return image;
}

// A JPEG carrying an Exif orientation tag, as cameras write for a sideways shot.
QByteArray withOrientation(const QByteArray& jpeg, quint16 orientation) {
  // The lengths are passed along because a QByteArray built from a plain C string would end at the
  // first zero byte.
  QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08", 8);
  tiff += QByteArray("\x00\x01", 2);                                       // one entry
  tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);               // orientation, SHORT, 1
  // High byte first, the order that "MM" announces: orientation 6 is stored as 0 and then 6.
  tiff += char(orientation >> 8);
  tiff += char(orientation & 0xff);
  tiff += QByteArray("\x00\x00\x00\x00\x00\x00", 6);                       // value padding, no next IFD
  const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
  // The length counts its own two bytes but not the marker before it: the payload is 6 + 26 = 32
  // bytes, so 34 is stored.
  const int length = payload.size() + 2;
  QByteArray segment("\xff\xe1", 2);
  segment += char(length >> 8);
  segment += char(length & 0xff);
  segment += payload;
  // The segment goes directly behind the two-byte start marker; the rest of the JPEG follows
  // unchanged.
  return jpeg.left(2) + segment + jpeg.mid(2);
}

QImage qrImage(const QString& text, int size) {
  const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                      .setMargin(2)
                                      .setEncoding(ZXing::CharacterSet::UTF8)
                                      .encode(text.toStdWString(), size, size);
  // Takes width and height from the matrix instead of `size`, so the loops stay inside it whatever
  // size the writer returns.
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
    ASSERT_TRUE(dir.isValid());
  }
  // A fresh file holding `bytes`.
  QString fileOf(const QByteArray& bytes) {
    // The counter rises before use, so the first file is "in-1" and a test can ask for several
    // files without overwriting one.
    const QString path = dir.filePath(QStringLiteral("in-%1").arg(++files));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  // The compressed picture's bytes, or none when the answer was null.
  std::optional<QByteArray> compressed(const EncodableValue& args) {
    // Keeps two outcomes apart: an error fails the expectation, while a null value is a valid
    // answer and becomes nullopt.
    const MethodResponse r = call("compressImage", args);
    EXPECT_TRUE(r.ok()) << r.errorCode;
    if (r.value.isNull()) return std::nullopt;
    EXPECT_TRUE(r.value.isString()) << "the picture comes back as a file";
    const QByteArray bytes = takeAnswerFile(r.value.asQString());
    EXPECT_TRUE(bytes.startsWith("\xff\xd8")) << "not a JPEG";
    return bytes;
  }
  // The compressed picture, or a null image when the answer was null.
  QImage compress(const EncodableValue& args) {
    const std::optional<QByteArray> bytes = compressed(args);
    return bytes ? QImage::fromData(*bytes) : QImage();
  }
  // Paths that are no ordinary file, each with what it stands for.
  std::vector<std::pair<std::string, QString>> notFiles() {
    // The pipe and the link are created in `dir`, so a second call within one test would find both
    // names taken.
    const QString fifo = dir.filePath("pipe.png");
    EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString deviceLink = dir.filePath("zero.png");
    EXPECT_TRUE(QFile::link("/dev/zero", deviceLink));
    // "in-1" is the name fileOf() gives its first file, but without the folder. The pipe has no
    // writer and /dev/zero never ends, so code that tried to read them could hang.
    return {{"empty", ""},          {"relative", "in-1"},         {"missing", dir.filePath("none.png")},
            {"folder", dir.path()}, {"pipe", fifo},               {"device", "/dev/zero"},
            {"link to a device", deviceLink}};
  }

  QTemporaryDir dir;
  int files = 0;
};

TEST_F(ImageServiceTest, CompressShrinksToTheEdgeAndNeverEnlarges) {
  struct Case {
    QSize in;
    EncodableValue maxEdge;
    QSize out;
  };
  // An absent or non-numeric edge acts as 1600: 4000 x 3000 is scaled by 0.4 to 1600 x 1200, and
  // "big" leaves 300 x 200 alone. Zero and negative edges end at 1 x 1, and 250.7 counts as 250.
  const std::vector<Case> cases = {
      {{4000, 3000}, {}, {1600, 1200}},       {{1200, 800}, 1600, {1200, 800}}, {{300, 900}, 90, {30, 90}},
      {{300, 200}, 0, {1, 1}},                {{300, 200}, -5, {1, 1}},         {{300, 200}, "big", {300, 200}},
      {{1000, 500}, 250.7, {250, 125}},
  };
  for (const Case& c : cases) {
    const QString path = fileOf(encode(halves(c.in.width(), c.in.height()), "png"));
    const QImage out = compress(engine::encodableMap({{"path", path}, {"maxEdge", c.maxEdge}}));
    EXPECT_EQ(out.size(), c.out) << c.in.width() << "x" << c.in.height();
  }
}

TEST_F(ImageServiceTest, CompressTurnsSidewaysPhotosUprightAndFlattensAlpha) {
  // Stored 400 x 200 with "turn 90 degrees clockwise": shown 200 x 400, red on top.
  const QByteArray sideways = withOrientation(encode(halves(400, 200), "jpeg"), 6);
  const QImage upright = compress(engine::encodableMap({{"path", fileOf(sideways)}, {"maxEdge", 100}}));
  ASSERT_EQ(upright.size(), QSize(50, 100));
  // Turned clockwise, the stored left half becomes the top. The limit is 200 and not 255 because
  // JPEG does not keep colours exactly.
  EXPECT_GT(qRed(upright.pixel(25, 10)), 200);
  EXPECT_GT(qBlue(upright.pixel(25, 90)), 200);

  QImage clear(40, 40, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  QPainter(&clear).fillRect(0, 0, 20, 40, Qt::black);
  const QImage flat = compress(engine::encodableMap({{"path", fileOf(encode(clear, "png"))}}));
  ASSERT_EQ(flat.size(), QSize(40, 40));
  EXPECT_GT(qGray(flat.pixel(35, 20)), 240);  // transparent came out white
  EXPECT_LT(qGray(flat.pixel(5, 20)), 15);
}

TEST_F(ImageServiceTest, CompressClampsQualityAndReadsOnlyOrdinaryFiles) {
  const QImage picture = halves(64, 48);
  const QString png = fileOf(encode(picture, "png"));
  auto bytesAt = [&](EncodableValue quality) {
    return compressed(engine::encodableMap({{"path", png}, {"quality", quality}})).value_or(QByteArray());
  };
  // Quality is held between 0.4 and 0.95, with 0.82 for a value that is no number. Comparing whole
  // files works because the same picture at the same quality must encode to the same bytes.
  EXPECT_EQ(bytesAt(1.0), *QVImage::jpeg(picture, 0.95));
  EXPECT_EQ(bytesAt(0.1), *QVImage::jpeg(picture, 0.4));
  EXPECT_EQ(bytesAt(1), *QVImage::jpeg(picture, 0.95));  // an integer is a number too
  EXPECT_EQ(bytesAt("high"), *QVImage::jpeg(picture, 0.82));
  // A link to a picture is read as the picture.
  const QString link = dir.filePath("link.png");
  ASSERT_TRUE(QFile::link(png, link));
  EXPECT_EQ(compress(engine::encodableMap({{"path", link}})).size(), QSize(64, 48));

  // An ordinary file with no picture in it: null, never an error.
  for (const QByteArray& content : {QByteArray(), QByteArray("not a picture"), QByteArray(100000, '\xff')}) {
    EXPECT_EQ(compressed(engine::encodableMap({{"path", fileOf(content)}})), std::nullopt);
  }
  // Anything else is refused without being read, and nothing is written.
  for (const auto& [what, path] : notFiles()) {
    // Valid picture bytes go along with the bad path, so the call must fail on the path and not
    // fall back to them.
    const MethodResponse r = call("compressImage", engine::encodableMap({{"path", path}, {"bytes", encode(picture, "png")}}));
    EXPECT_EQ(r.errorCode, "bad_args") << what;
  }
  EXPECT_EQ(answerFiles(), QStringList());
}

TEST_F(ImageServiceTest, ReadQrFindsEveryCodeAndNothingInNoise) {
  const QImage first = qrImage("https://example.org/join?x=1", 200);
  const QImage second = qrImage("二维码 second", 200);
  QImage both(460, 240, QImage::Format_RGB32);
  both.fill(Qt::white);
  QPainter painter(&both);
  // The codes cover x 10 to 209 and 250 to 449, which leaves 40 white pixels between them.
  painter.drawImage(10, 20, first);
  painter.drawImage(250, 20, second);
  painter.end();
  auto read = [&](const QString& path) { return call("readQr", engine::encodableMap({{"path", path}})); };

  const MethodResponse one = read(fileOf(encode(first, "png")));
  EXPECT_EQ(one.value, EncodableValue(engine::EncodableList{"https://example.org/join?x=1"}));

  const MethodResponse two = read(fileOf(encode(both, "png")));
  ASSERT_TRUE(two.ok());
  std::vector<std::string> texts;
  for (const EncodableValue& v : two.value.asList()) texts.push_back(v.asString());
  // Sorted so that the order in which the codes are found does not matter; "h" comes before the
  // UTF-8 bytes of the Chinese text.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"https://example.org/join?x=1", "二维码 second"}));

  for (const QByteArray& content : {QByteArray(), QByteArray("junk"), encode(halves(50, 50), "png")}) {
    const MethodResponse none = read(fileOf(content));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value, EncodableValue(engine::EncodableList{}));
  }
  for (const auto& [what, path] : notFiles()) EXPECT_EQ(read(path).errorCode, "bad_args") << what;
}

}  // namespace

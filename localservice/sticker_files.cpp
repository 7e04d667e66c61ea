/*
 * Makes and reads sticker data: drawn test pictures, still and animated WebP, gzipped Lottie, GIF
 * frames and a white-to-transparent cutout. drawn and sliding supply QImages that the WebP
 * encoders can take, and lottieTgs builds its JSON and passes it through gzip. Equal seeds give
 * equal pictures. Most failures come back as an empty result, but gunzip uses nullopt, since empty
 * data can be a valid outcome there.
 */
#include "sticker_files.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <nlohmann/json.hpp>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

namespace localservice::sticker_files {

namespace {

// Steps of 47 degrees keep neighbouring seeds apart: seed 1 gives hue 47, seed 8 gives 376 % 360 =
// 16. As 47 and 360 share no factor, hues repeat only after 360 seeds.
QColor colourOf(int seed) { return QColor::fromHsv((seed * 47) % 360, 160, 230); }

}  // namespace

QByteArray stillWebp(const QImage& picture) {
  QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  // Shrinks only: 1024x512 becomes 512x256, while a smaller picture keeps its size.
  if (image.width() > 512 || image.height() > 512) image = image.scaled(512, 512, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "webp");
  writer.setQuality(80);
  writer.write(image);
  return out;
}

QByteArray animatedWebp(const QList<QImage>& frames, int frameMs) {
  if (frames.isEmpty()) return {};
  QImage first = frames.first();
  // The longer side is capped at 512 and never enlarged: 600x300 gives 512x256, 200x100 stays as
  // it is.
  const int side = std::min(512, std::max(first.width(), first.height()));
  const QSize size = first.size().scaled(side, side, Qt::KeepAspectRatio);
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) return {};
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(size.width(), size.height(), &options);
  if (!encoder) return {};
  WebPConfig config;
  WebPConfigInit(&config);
  config.quality = 70;
  int at = 0;
  bool ok = true;
  for (const QImage& frame : frames) {
    // The encoder has one fixed canvas, so every frame is brought to the first frame's size; one
    // of another shape is stretched.
    const QImage rgba = frame.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGBA8888);
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Set before the import, which fills the ARGB or the YUV planes according to it.
    picture.use_argb = 1;
    picture.width = rgba.width();
    picture.height = rgba.height();
    ok = WebPPictureImportRGBA(&picture, rgba.constBits(), static_cast<int>(rgba.bytesPerLine())) &&
         WebPAnimEncoderAdd(encoder, &picture, at, &config);
    // Freed on failure too, hence before the break.
    WebPPictureFree(&picture);
    if (!ok) break;
    at += frameMs;
  }
  QByteArray out;
  WebPData data;
  WebPDataInit(&data);
  // The null frame closes the animation and its time ends the last frame: three frames of 100 ms
  // start at 0, 100 and 200, and `at` is 300 here.
  if (ok && WebPAnimEncoderAdd(encoder, nullptr, at, nullptr) && WebPAnimEncoderAssemble(encoder, &data)) {
    out = QByteArray(reinterpret_cast<const char*>(data.bytes), static_cast<qsizetype>(data.size));
  }
  // The bytes have been copied into `out`, so both the assembled data and the encoder can go.
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

QImage drawn(int seed, int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(colourOf(seed));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(side * 0.05, side * 0.05, side * 0.9, side * 0.9));
  p.setBrush(Qt::white);
  // The radius takes four sizes, from 0.08 to 0.14 of the side: seed 3 at side 100 gives 14
  // pixels.
  const double r = side * (0.08 + 0.02 * (seed % 4));
  p.drawEllipse(QPointF(side * 0.35, side * 0.4), r, r);
  p.drawEllipse(QPointF(side * 0.65, side * 0.4), r, r);
  return image;
}

QList<QImage> sliding(int seed, int frames, int side) {
  QList<QImage> out;
  for (int i = 0; i < frames; ++i) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setBrush(colourOf(seed + i));
    p.setPen(Qt::NoPen);
    const int box = side / 3;
    // Moves the box from the left edge to the right: with side 300 and five frames, x is 0, 50,
    // 100, 150, 200. Multiplying first keeps the integer division from losing the steps, and max()
    // avoids dividing by zero for a single frame.
    p.drawRect((side - box) * i / std::max(1, frames - 1), side / 3, box, box);
    out.append(image);
  }
  return out;
}

QByteArray lottieTgs(int seed) {
  using Json = nlohmann::ordered_json;
  const QColor c = colourOf(seed);
  // Lottie wants colour channels from 0 to 1, not 0 to 255.
  const Json colour = {c.redF(), c.greenF(), c.blueF(), 1};
  // "a" = 1 marks the value as animated: x goes from 128 at frame 0 to 384 at frame 29, with y
  // fixed at 256.
  const Json position = {{"a", 1},
                         {"k", Json::array({{{"i", {{"x", {1}}, {"y", {1}}}},
                                                             {"o", {{"x", {0}}, {"y", {0}}}},
                                                             {"t", 0},
                                                             {"s", {128, 256, 0}}},
                                                            {{"t", 29}, {"s", {384, 256, 0}}}})}};
  // An ellipse around the group's own origin, its fill and a transform that changes nothing, so
  // the layer's position alone moves the dot.
  const Json shape = {{"ty", "gr"},
                      {"it", Json::array({{{"ty", "el"}, {"p", {{"a", 0}, {"k", {0, 0}}}}, {"s", {{"a", 0}, {"k", {160, 160}}}}},
                                          {{"ty", "fl"}, {"c", {{"a", 0}, {"k", colour}}}, {"o", {{"a", 0}, {"k", 100}}}},
                                          {{"ty", "tr"}, {"p", {{"a", 0}, {"k", {0, 0}}}}, {"a", {{"a", 0}, {"k", {0, 0}}}},
                                           {"s", {{"a", 0}, {"k", {100, 100}}}}, {"r", {{"a", 0}, {"k", 0}}},
                                           {"o", {{"a", 0}, {"k", 100}}}}})}};
  // Json::array spells out one-element lists, which bare braces may collapse into the element
  // itself.
  const Json layer = {{"ddd", 0}, {"ind", 1}, {"ty", 4}, {"nm", "dot"}, {"sr", 1},
                      {"ks", {{"o", {{"a", 0}, {"k", 100}}}, {"r", {{"a", 0}, {"k", 0}}}, {"p", position},
                              {"a", {{"a", 0}, {"k", {0, 0, 0}}}}, {"s", {{"a", 0}, {"k", {100, 100, 100}}}}}},
                      {"shapes", Json::array({shape})}, {"ip", 0}, {"op", 30}, {"st", 0}, {"bm", 0}};
  // Thirty frames at 30 per second make one second. "op" is exclusive, so the keyframe at 29 falls
  // on the last frame shown.
  const Json lottie = {{"tgs", 1}, {"v", "5.5.2"}, {"fr", 30}, {"ip", 0}, {"op", 30}, {"w", 512}, {"h", 512},
                       {"nm", "sticker"}, {"ddd", 0}, {"assets", Json::array()}, {"layers", Json::array({layer})}};
  return gzip(QByteArray::fromStdString(lottie.dump()));
}

QByteArray gzip(const QByteArray& bytes) {
  z_stream z{};
  // 15 is the largest window; adding 16 asks zlib for a gzip header and trailer in place of its
  // own.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // The bound depends on the settings above, so it is taken after the init. It leaves room for the
  // whole output, which lets a single deflate call finish.
  QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(bytes.size()))) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(static_cast<qsizetype>(z.total_out));
  deflateEnd(&z);
  return result == Z_STREAM_END ? out : QByteArray();
}

std::optional<QByteArray> gunzip(const QByteArray& bytes, qsizetype cap) {
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f || static_cast<unsigned char>(bytes[1]) != 0x8b) {
    return std::nullopt;
  }
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
  z.avail_in = static_cast<uInt>(bytes.size());
  QByteArray out;
  char chunk[16384];
  int result = Z_OK;
  // Runs until the stream ends or inflate reports an error. Input cut short ends here as well:
  // with no progress left inflate returns Z_BUF_ERROR, and the result is nullopt.
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    result = inflate(&z, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    out.append(chunk, static_cast<qsizetype>(sizeof chunk - z.avail_out));
    // Checked after each chunk, so a small input that expands hugely is dropped at most 16384
    // bytes past the cap. Output of exactly `cap` bytes is accepted.
    if (out.size() > cap) {
      // The last chunk may have set Z_STREAM_END already; overwriting it makes the test below
      // refuse the data.
      result = Z_MEM_ERROR;
      break;
    }
  }
  inflateEnd(&z);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

QList<QImage> gifFrames(const QByteArray& gif, int maxFrames, int* frameMs) {
  // QBuffer wants a non-const array; the copy shares the bytes.
  QByteArray copy = gif;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "gif");
  QList<QImage> frames;
  int delay = 0;
  while (frames.size() < maxFrames) {
    const QImage frame = reader.read();
    if (frame.isNull()) break;
    // One delay stands for the whole animation: the first non-zero one read. If none is positive,
    // 100 ms is reported.
    if (delay == 0) delay = reader.nextImageDelay();
    frames.append(frame);
  }
  if (frameMs) *frameMs = delay > 0 ? delay : 100;
  return frames;
}

// Bytes 4 to 7 hold the RIFF size and are skipped. Input that is too short simply compares
// unequal.
bool isWebp(const QByteArray& bytes) { return bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP"; }
bool isGif(const QByteArray& bytes) { return bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"); }
bool isVideo(const QByteArray& bytes) {
  // An ISO media box ("ftyp") or a Matroska/WebM header.
  return bytes.mid(4, 4) == "ftyp" || bytes.startsWith("\x1a\x45\xdf\xa3");
}

QByteArray cutout(const QByteArray& jpeg) {
  QImage image = QImage::fromData(jpeg);
  if (image.isNull()) return {};
  // A JPEG has no alpha channel, and the loop below needs 32-bit pixels it can write as QRgb.
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // All three channels must exceed 235: (236, 236, 236) becomes transparent, (255, 255, 235)
      // stays.
      if (qRed(line[x]) > 235 && qGreen(line[x]) > 235 && qBlue(line[x]) > 235) line[x] = qRgba(0, 0, 0, 0);
    }
  }
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  // PNG keeps the alpha that the loop has just written.
  image.save(&buffer, "PNG");
  return out;
}

}  // namespace localservice::sticker_files

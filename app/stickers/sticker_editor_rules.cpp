/*
 * Turns a picked file and its text layers into the sizes, ranges and encoded pictures a sticker
 * needs, without any widget. Nothing is kept between calls, so each function depends on its
 * arguments alone. Text painting is shared: composeStatic runs it over the scaled picture and
 * overlay over a transparent canvas, so equal layers on equal boxes land on the same pixels.
 * Decoding runs under one allocation limit, and a failure comes back as a null image or empty
 * bytes, which callers have to check.
 */
#include "stickers/sticker_editor_rules.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QGlyphRun>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include "kit/emoji_data.h"
#include "kit/graphemes.h"

namespace sticker_editor {

namespace {

// Far above any picture a sticker is made from, far below what a forged
// header could make the decoder allocate.
constexpr int kDecodeLimitMb = 256;

QString lower(const QString& s) { return s.toLower(); }

// Undoes the sRGB curve for a channel from 0 to 1, because luminance weights apply to linear
// light: 0.5 becomes about 0.214.
double linear(double channel) {
  return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QByteArray encode(const QImage& image, const char* format, int quality = -1) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  // A failed save may leave partial bytes in `out`, so an empty array is returned instead.
  if (!image.save(&buffer, format, quality)) return {};
  return out;
}

QImage canvasOf(QSize box) {
  // At least 1 x 1, since a null image cannot be painted on and fitBox can round a very thin side
  // to 0, as for 2000 x 1.
  QImage canvas(box.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  return canvas;
}

QFont layerFont(double f) {
  QFont font;
  QStringList families = emoji_data::textFamilies();
  families.append(emoji_data::emojiFamilies());
  font.setFamilies(families);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(f))));
  font.setWeight(QFont::Black);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

}  // namespace

QSize fitBox(double w, double h, int box) {
  // The negated tests also catch NaN. Otherwise 1920 x 1080 in 512 gives 512 x 288, and smaller
  // sources are scaled up.
  if (!(w > 0) || !(h > 0)) return {box, box};
  const double k = box / std::max(w, h);
  return {static_cast<int>(std::lround(w * k)), static_cast<int>(std::lround(h * k))};
}

bool isGif(const PickedFile& file) {
  return lower(file.name).endsWith(QLatin1String(".gif")) || lower(file.type) == u"image/gif";
}

bool isAnimated(const PickedFile& file) { return picked_file::mediaKindOf(file) == u"video" || isGif(file); }

bool telegramFile(const PickedFile& file) {
  const QString name = lower(file.name);
  return name.endsWith(QLatin1String(".tgs")) || name.endsWith(QLatin1String(".webm")) ||
         name.endsWith(QLatin1String(".webp")) || lower(file.type) == u"application/x-tgsticker";
}

QSize outputBox(bool animated, bool square, QSize sourceSize, QSize pictureSize) {
  if (animated) {
    if (square) return {kOutputEdge, kOutputEdge};
    return fitBox(sourceSize.width(), sourceSize.height(), kOutputEdge);
  }
  return fitBox(pictureSize.width(), pictureSize.height(), kOutputEdge);
}

std::optional<std::array<double, 4>> squareCrop(bool square, QSize sourceSize) {
  const double w = sourceSize.width();
  const double h = sourceSize.height();
  if (!square || w <= 0 || h <= 0 || std::abs(w - h) < 2) return std::nullopt;
  // Fractions of each side: 1920 x 1080 gives x 0.21875 and width 0.5625 at full height, which is
  // 1080 px square.
  if (w > h) return std::array<double, 4>{(1 - h / w) / 2, 0, h / w, 1};
  return std::array<double, 4>{0, (1 - w / h) / 2, 1, w / h};
}

double trimLength(double duration) { return std::clamp(duration, 0.5, 3.0); }

double startMax(double duration, double length) { return std::max(0.0, duration - length); }

// The floor of 0.5001 keeps the maximum just above the 0.5 s minimum, so the range never collapses
// for very short videos.
double lengthMax(double duration) { return std::max(0.5001, std::min(duration, 3.0)); }

bool loopsBack(double positionS, double start, double length) {
  // With start 1 and length 3 this holds from 4.0 s on and below 0.8 s; the 0.2 s slack tolerates
  // a position slightly ahead of the start.
  return positionS >= start + length || positionS < start - 0.2;
}

QString seconds(double value) { return QString::number(value, 'f', 1) + u's'; }

QPointF dragged(const StickerText& layer, QPointF delta, QSizeF stage) {
  // A stage not laid out yet may have zero size; the floor of 1 avoids dividing by it.
  const double w = std::max(1.0, stage.width());
  const double h = std::max(1.0, stage.height());
  return {std::clamp(layer.cx + delta.x() / w, kEdgeMin, kEdgeMax),
          std::clamp(layer.cy + delta.y() / h, kEdgeMin, kEdgeMax)};
}

QRectF selectionBox(const StickerText& layer, QSizeF stage) {
  const double f = stage.width() * layer.size;
  const double n = static_cast<double>(graphemes::count(layer.text));
  // Estimated from the grapheme count, not measured: on a 400 px stage at size 0.13, f is 52 and
  // five graphemes give 234 x 78. Short texts keep 60 px to grab, unless the stage itself is
  // narrower.
  const double w = std::min(stage.width(), std::max(60.0, n * f * 0.9));
  const double h = f * 1.5;
  return {layer.cx * stage.width() - w / 2, layer.cy * stage.height() - h / 2, w, h};
}

QColor outlineFor(const QColor& fill) {
  const double luminance =
      0.2126 * linear(fill.redF()) + 0.7152 * linear(fill.greenF()) + 0.0722 * linear(fill.blueF());
  return luminance > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}

void paintStickerTexts(QPainter& p, QSizeF size, const QList<StickerText>& texts) {
  for (const StickerText& layer : texts) {
    if (layer.text.trimmed().isEmpty()) continue;
    const double f = size.width() * layer.size;
    if (!(f > 0)) continue;
    const double lineHeight = f * 1.1;
    const double wrap = size.width() * 0.96;
    QTextLayout laid(layer.text, layerFont(f));
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    laid.setTextOption(option);
    laid.beginLayout();
    double y = 0;
    for (QTextLine line = laid.createLine(); line.isValid(); line = laid.createLine()) {
      line.setLineWidth(wrap);
      // Each line is centred in a slot of 1.1 f, so a fallback font with taller lines, such as an
      // emoji font, does not change the spacing.
      line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
      y += lineHeight;
    }
    laid.endLayout();
    // Lines are centred across the wrap width, so its middle is the layer's.
    const QPointF origin(layer.cx * size.width() - wrap / 2, layer.cy * size.height() - y / 2);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (layer.outline) {
      QPainterPath outline;
      for (const QGlyphRun& run : laid.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> at = run.positions();
        // Glyph paths start at the glyph's own origin, so each is moved by the layer's origin plus
        // its place in the layout.
        for (qsizetype i = 0; i < glyphs.size() && i < at.size(); ++i) {
          outline.addPath(raw.pathForGlyph(glyphs[i]).translated(origin + at[i]));
        }
      }
      // The stroke straddles the glyph edge: at f 66.56 the pen is about 10.6 px wide and half of
      // it shows outside. Round joins avoid spikes at sharp corners.
      QPen pen(outlineFor(layer.color), std::max(2.0, f * 0.16));
      pen.setJoinStyle(Qt::RoundJoin);
      pen.setCapStyle(Qt::RoundCap);
      p.strokePath(outline, pen);
    }
    p.setPen(layer.color);
    // Drawn after the stroke, so the fill covers the stroke's inner half and letters keep their
    // full weight.
    laid.draw(&p, origin);
    p.restore();
  }
}

QImage decode(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kDecodeLimitMb);
  return reader.read();
}

QByteArray shrinkForCutout(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kDecodeLimitMb);
  QSize size = reader.size();
  QImage picture;
  // Some formats do not tell their size without decoding; then the picture is read whole to learn
  // it.
  if (!size.isValid()) {
    picture = reader.read();
    size = picture.size();
  }
  if (size.isEmpty()) return {};
  if (std::max(size.width(), size.height()) > kCutoutEdge) {
    // Decoded at the target size: a large photo never sits in memory whole.
    QBuffer again;
    again.setData(bytes);
    again.open(QIODevice::ReadOnly);
    QImageReader smaller(&again);
    smaller.setAllocationLimit(kDecodeLimitMb);
    smaller.setScaledSize(fitBox(size.width(), size.height(), kCutoutEdge));
    picture = smaller.read();
  } else if (picture.isNull()) {
    // The size was known and within the limit, so nothing has been decoded until here.
    picture = reader.read();
  }
  if (picture.isNull()) return {};
  // JPEG has no alpha channel, so transparent parts are settled on white before encoding.
  QImage flat(picture.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  {
    QPainter p(&flat);
    p.drawImage(0, 0, picture);
  }
  return encode(flat, "JPEG", 88);
}

QByteArray composeStatic(const QImage& picture, const QList<StickerText>& texts, QSize box) {
  QImage canvas = canvasOf(box);
  {
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    // Stretched to the box whatever its proportions, so the box should come from the picture's own
    // size. A null picture leaves the layers on transparency.
    if (!picture.isNull()) p.drawImage(QRectF(QPointF(0, 0), QSizeF(canvas.size())), picture);
    paintStickerTexts(p, QSizeF(canvas.size()), texts);
  }
  return encode(canvas, "PNG");
}

QByteArray overlay(const QList<StickerText>& texts, QSize box) {
  // Only an empty list gives no bytes; blank layers still produce a fully transparent PNG.
  if (texts.isEmpty()) return {};
  QImage canvas = canvasOf(box);
  {
    QPainter p(&canvas);
    paintStickerTexts(p, QSizeF(canvas.size()), texts);
  }
  return encode(canvas, "PNG");
}

}  // namespace sticker_editor

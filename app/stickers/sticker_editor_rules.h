#pragma once

#include <array>
#include <optional>

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include "core/picked_file.h"

class QImage;
class QPainter;

// One text layer of a sticker being made: its centre as fractions of the
// sticker's width and height, its font size as a fraction of the width.
struct StickerText {
  QString text;
  double cx = 0.5;
  double cy = 0.82;
  double size = 0.13;
  QColor color = Qt::white;
  bool outline = true;

  bool operator==(const StickerText&) const = default;
};

// What the sticker editor decides without a screen: the kinds of source,
// the sizes and crops sent, the trim ranges, the text layers' painting and
// the pictures made on workers.
namespace sticker_editor {

// The edge a sticker is made at, and what a cut-out is sent at most.
inline constexpr int kOutputEdge = 512;
inline constexpr int kCutoutEdge = 1280;
// Layers keep their centres this far inside the stage.
inline constexpr double kEdgeMin = 0.05;
inline constexpr double kEdgeMax = 0.95;
// What a Telegram sticker file may weigh to go inline.
inline constexpr qint64 kInlineMax = 3'145'728;
inline constexpr int kMaxTextLength = 40;

// (w, h) scaled so that the longer side is `box`, each side rounded; (box,
// box) when either side is not positive.
QSize fitBox(double w, double h, int box);

// A GIF by its name or type.
bool isGif(const PickedFile& file);
// A video or a GIF: uploaded as it is and converted by the service.
bool isAnimated(const PickedFile& file);
// A Telegram sticker file: ".tgs", ".webm", ".webp" or its Lottie type.
bool telegramFile(const PickedFile& file);

// The sticker's pixel size: a still's picture fitted into 512 (512 x 512
// until it is decoded); an animated source's 512 x 512 when cut to a
// square, else its size fitted into 512.
QSize outputBox(bool animated, bool square, QSize sourceSize, QSize pictureSize);

// The centred square of an animated source as [x, y, width, height]
// fractions; none unless `square` holds and the sides differ by 2 px or more.
std::optional<std::array<double, 4>> squareCrop(bool square, QSize sourceSize);

// The trim of a video: its length at most 3 s and at least 0.5 s, the
// start's range, and when the preview goes back to the start.
double trimLength(double duration);
double startMax(double duration, double length);
double lengthMax(double duration);
bool loopsBack(double positionS, double start, double length);
// A value as the trim bar shows it: one decimal and "s".
QString seconds(double value);

// A layer moved by (dx, dy) pixels on a stage of `stage` pixels, its
// centre kept inside 5 % to 95 %.
QPointF dragged(const StickerText& layer, QPointF delta, QSizeF stage);
// The box a layer's selection frame and drag handle cover on a stage of
// `stage` pixels.
QRectF selectionBox(const StickerText& layer, QSizeF stage);

// The colour an outline takes around a fill: black around light fills
// (relative luminance above 0.5), else white.
QColor outlineFor(const QColor& fill);

// Paints the layers whose text is not blank onto a canvas of `size`, in
// order: centred and wrapped, emoji in the colour font, outlined first when
// asked.
void paintStickerTexts(QPainter& p, QSizeF size, const QList<StickerText>& texts);

// The first frame of encoded picture bytes; a null picture when they do not
// decode or claim more pixels than the decoder's allocation limit. Slow:
// run it on a worker.
QImage decode(const QByteArray& bytes);
// The picture sent for a background cut-out: decoded again at most 1280
// px on its longer side, flattened on white, as JPEG of quality 88. Empty
// when it does not decode. Slow: run it on a worker.
QByteArray shrinkForCutout(const QByteArray& bytes);
// A still sticker: the picture over the whole output box, smoothly
// scaled, the layers over it, as PNG. Slow: run it on a worker.
QByteArray composeStatic(const QImage& picture, const QList<StickerText>& texts, QSize box);
// The layers alone on a transparent canvas of the output box, as PNG;
// empty without layers. Slow: run it on a worker.
QByteArray overlay(const QList<StickerText>& texts, QSize box);

}  // namespace sticker_editor

#pragma once

#include <optional>

#include <QList>
#include <QMap>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "core/text_message.h"
#include "moments/moment_records.h"

struct MediaOpening;

// How a post's pictures or video lay out and what opening them hands the
// viewer, apart from any widget.
namespace moment_media {

// The width a layout works from: an infinite or undefined offer counts as
// a card's usual 300.
double offered(double width);
// The side of a grid tile, the same for every count.
int gridSide(double width);
// The single tile's size for a source of w × h; an unmeasured source is a
// square of the longest side.
QSizeF singleSize(double width, double w, double h, bool video);

struct Layout {
  bool grid = false;
  int columns = 0;
  double radius = 0;
  QSizeF size;          // the whole box
  QList<QRectF> tiles;  // none when there is nothing to show
};
// The tiles of a post: the video alone when there is one, else the
// pictures, else the local bytes still being sent.
Layout layout(double width, const QList<MomentImage>& pictures, const std::optional<MomentVideo>& video,
              int localCount);

// The tile's hero key and viewer item ID; "" when the media key is "".
QString tileKey(const QString& mediaKey, int index, bool video);

// The width a picture is decoded at for a view `width` logical pixels wide.
int decodeWidth(double width, double devicePixelRatio);

// "1:15" for 75, "0:05" for 5.
QString clock(qint64 seconds);

// The pictures shown last, newest at the end, as keys into the image
// cache's memory (URL and decode width), never a copy of the pixels: the
// viewer takes from it what a tile already shows.
class ShownPictures {
 public:
  static constexpr int kCapacity = 300;
  explicit ShownPictures(int capacity = kCapacity) : capacity_(capacity) {}
  void note(const QString& url, int width);
  // The decode width the picture was last shown at.
  std::optional<int> widthOf(const QString& url) const;
  QStringList urls() const { return order_; }
  int size() const { return static_cast<int>(order_.size()); }

 private:
  int capacity_;
  QStringList order_;
  QMap<QString, int> widths_;
};
// The viewer's items of a post: the video, else one per picture.
QList<TextMessage> viewerItems(const Moment& moment, const QString& senderName);

}  // namespace moment_media

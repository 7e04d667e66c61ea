#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QWidget>

#include "moments/moment_media_layout.h"
#include "moments/moment_records.h"

class InlineVideos;
class Endpoints;
class UrlOpener;
class InlineVideoLayer;
class MediaOriginAnchor;

// One picture at a fixed size, from the network or from bytes in memory,
// decoded off the UI thread at the width it is shown at and, at a fixed
// size, cut to its tile (cropped, scaled, corners rounded) there too, so a
// paint only copies it. The picture it showed stays until a new one is
// ready; until the first one is, the field-coloured placeholder shows.
class MomentPicture : public QWidget {
  Q_OBJECT

 public:
  enum class Shown { placeholder, picture, broken };

  // `width` may be infinite: the picture then fills what it is given. A
  // picture from the network is noted in `shown` while that lives.
  MomentPicture(QString url, std::optional<QByteArray> bytes, double width, double height, double radius = 0,
                QWidget* parent = nullptr, std::weak_ptr<moment_media::ShownPictures> shown = {});

  void setSource(QString url, std::optional<QByteArray> bytes);
  Shown shown() const { return shown_; }
  int decodeWidth() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void load();
  // The tile for `image`, from memory or cut on a worker.
  void cut(const QImage& image, int generation);
  QString tileKey() const;

  QString url_;
  std::optional<QByteArray> bytes_;
  double width_, height_, radius_;
  std::weak_ptr<moment_media::ShownPictures> shownIn_;
  QImage image_;
  QImage tile_;  // image_ as drawn, at the widget's size in device pixels
  Shown shown_ = Shown::placeholder;
  int generation_ = 0;
};

// A post's media: one picture sized by its shape, a grid, or the video
// tile. Without a media key it registers no hero anchors and no inline
// video; without an open action the tiles are inert.
class MomentMedia : public QWidget {
  Q_OBJECT

 public:
  struct Source {
    QString mediaKey;
    QList<MomentImage> pictures;
    std::optional<MomentVideo> video;
    std::function<void(int index)> open;
    QList<QByteArray> localBytes;
    std::optional<QByteArray> videoCover;
    // Where the tiles note the pictures they show, for the viewer to take.
    std::weak_ptr<moment_media::ShownPictures> shown;
  };

  explicit MomentMedia(Source source, QWidget* parent = nullptr, InlineVideos* inlineVideos = nullptr);
  ~MomentMedia() override;

  const moment_media::Layout& layout() const { return layout_; }
  QList<MomentPicture*> tiles() const { return tiles_; }
  QList<MediaOriginAnchor*> anchors() const { return anchors_; }
  bool hasInlineVideo() const { return inline_ != nullptr; }
  // The marks over a video's cover; none without a video.
  QWidget* videoMarks() const { return marks_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void build(double width);

  Source source_;
  InlineVideos* inlineVideos_ = nullptr;
  moment_media::Layout layout_;
  double builtFor_ = -1;
  QList<MomentPicture*> tiles_;
  QList<MediaOriginAnchor*> anchors_;
  std::unique_ptr<InlineVideoLayer> inline_;
  QWidget* marks_ = nullptr;  // over the video's cover
};

// The link preview row: the picture or the link glyph, the title (or the
// URL) in two lines, the site, and an optional close button. A tap opens
// the link outside the client, always as a web address.
class MomentLinkCard : public QWidget {
  Q_OBJECT

 public:
  // A tap goes out through `urls`, moved onto the server of `endpoints`;
  // both outlive the card.
  MomentLinkCard(const UrlOpener& urls, const Endpoints& endpoints, MomentLink link,
                 std::function<void()> close = {}, QWidget* parent = nullptr);

  // What a tap hands the desktop.
  QString target() const;
  QRectF closeRect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  const UrlOpener& urls_;
  const Endpoints& endpoints_;
  MomentLink link_;
  std::function<void()> close_;
  MomentPicture* picture_ = nullptr;
};

class MomentsHub;

// Opens the full-window viewer at the tapped item of a post, handing it
// the pictures the tiles already show; its forward closes the viewer and
// forwards that one item. False when the window has no viewer stack.
bool openMomentMedia(QWidget* context, const MomentsHub& hub, const Moment& moment, int index);

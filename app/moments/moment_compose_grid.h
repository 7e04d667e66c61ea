#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>

#include "core/clock.h"
#include "core/picked_file.h"
#include "kit/zk_style_views.h"

// The composer's media: the video cell or the picture cells, then the add
// cell, wrapped with 8 px gaps. A picture held for 500 ms can be dragged
// onto another to take its place. Pictures are decoded at twice the cell
// side off the UI thread; a file without bytes shows a placeholder.
class MomentComposeGrid : public ZkWidget {
  Q_OBJECT

 public:
  using Picture = std::shared_ptr<const PickedFile>;
  static constexpr int kGap = 8;
  static constexpr std::chrono::milliseconds kHold{500};

  struct Cells {
    QList<Picture> pictures;
    bool video = false;
    std::optional<QByteArray> cover;
    qint64 seconds = 0;
    bool busy = false;
  };
  struct Actions {
    std::function<void(int index)> open;
    std::function<void(int index)> removePicture;
    std::function<void()> removeVideo;
    std::function<void(int from, int to)> move;
    std::function<void()> add;
  };

  explicit MomentComposeGrid(Actions actions, TimerSource& clock = systemClock(), QWidget* parent = nullptr);

  void setCells(Cells cells, int width);
  const Cells& cells() const { return cells_; }
  int side() const { return side_; }
  bool hasAddCell() const { return !cells_.video && cells_.pictures.size() < 9; }
  // Cells in order: the video, the pictures, the add cell.
  int cellCount() const;
  QRect cellRect(int cell) const;
  QRect removeRect(int cell) const;
  QRect addRect() const;
  QRect pictureRect(int index) const { return cellRect((cells_.video ? 1 : 0) + index); }
  // The picture being dragged and the one under it, while a drag runs.
  std::optional<int> dragging() const { return dragging_; }
  std::optional<int> dropTarget() const { return target_; }
  // Whether the picture's thumbnail is decoded.
  bool decoded(int index) const;
  bool coverShown() const { return !cover_.isNull(); }

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 signals:
  // A thumbnail finished decoding (tests wait on it).
  void thumbReady();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int columns() const;
  int heightFor(int cells) const;
  std::optional<int> pictureAt(QPointF at) const;
  void decode(const Picture& picture);
  void paintPicture(QPainter& p, const QRect& box, int index, double opacity) const;

  Actions actions_;
  TimerSource& clock_;
  Cells cells_;
  int width_ = 0;
  int side_ = 60;
  std::map<const PickedFile*, QImage> thumbs_;
  std::map<const PickedFile*, Picture> decoding_;
  // The video's cover as given, and decoded for the cell.
  std::optional<QByteArray> coverBytes_;
  QImage cover_;
  std::optional<int> pressed_;
  QPointF pressAt_, pointer_;
  TimerHandle hold_;
  std::optional<int> dragging_;
  std::optional<int> target_;
  double turn_ = 0;
  TimerHandle spin_;
};

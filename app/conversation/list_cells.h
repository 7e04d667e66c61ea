#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QWidget>

#include "kit/foreign_bubbles.h"
#include "media/inline_video.h"

class QPainter;

// The live picture cells of a list's rows laid out around the view, by the
// cell's message ID: each is an origin site for the viewer's flights, and a
// video cell holds an inline video layer. Made and dropped as rows come
// and go; every site goes with this.
class ListCells {
 public:
  struct Cell {
    QString rowId;
    int cell = 0;
    QRectF rect;  // in the row's logical coordinates
    ForeignBubbles::Cell shape;
    std::unique_ptr<InlineVideoLayer> layer;
  };
  using Cells = std::unordered_map<QString, std::unique_ptr<Cell>>;
  // Where `rect` of the row `rowId` stands in the viewport, in its pixels;
  // none while the row is not placed.
  using Locate = std::function<std::optional<QRectF>(const QString& rowId, const QRectF& rect)>;

  ListCells(QWidget* viewport, Locate locate);
  ~ListCells();
  ListCells(const ListCells&) = delete;
  ListCells& operator=(const ListCells&) = delete;

  // The judge the video cells' layers register with; none shows no inline
  // video. A change drops the layers made so far.
  void setVideos(InlineVideos* videos);

  // One pass over the placed rows: `keep` each of their cells, then `end`
  // drops the cells no row kept.
  void keep(const QString& rowId, int index, const ForeignBubbles::Cell& cell);
  void end();

  const Cells& all() const { return cells_; }
  bool empty() const { return cells_.empty(); }
  std::optional<QRectF> inViewport(const QString& cellId) const;
  // The inline videos over their cells, but for the rows in `skipped`;
  // `p` draws in logical coordinates at `scale`.
  void paint(QPainter& p, double scale, const QSet<QString>& skipped) const;

 private:
  void drop(const QString& cellId);

  QPointer<QWidget> viewport_;
  Locate locate_;
  InlineVideos* videos_ = nullptr;
  Cells cells_;
  QSet<QString> kept_;
  // Handed to the sites and layers, which may outlive a pass but not this.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

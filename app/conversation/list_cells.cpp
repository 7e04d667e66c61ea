/*
 * Tracks the picture cells of the rows now placed, registers each as a media origin, and gives
 * those with a video URL an inline layer. The owner runs a pass of keep() calls followed by end(),
 * which drops what the pass did not name. Positions are never stored in viewport terms: sites and
 * layers ask inViewport(), which goes through the owner's Locate function.
 */
#include "conversation/list_cells.h"

#include <QPainter>

#include "media/inline_video_host.h"
#include "media/media_origin.h"

ListCells::ListCells(QWidget* viewport, Locate locate) : viewport_(viewport), locate_(std::move(locate)) {}

ListCells::~ListCells() {
  for (const auto& [id, cell] : cells_) mediaOrigins().remove(id, cell.get());
}

void ListCells::setVideos(InlineVideos* videos) {
  if (videos == videos_) return;
  // Layers were built on the old judge, so they go before the pointer changes; the next keep()
  // makes new ones.
  for (auto& [id, cell] : cells_) cell->layer.reset();
  videos_ = videos;
}

std::optional<QRectF> ListCells::inViewport(const QString& cellId) const {
  const auto it = cells_.find(cellId);
  if (it == cells_.end()) return std::nullopt;
  return locate_(it->second->rowId, it->second->rect);
}

void ListCells::keep(const QString& rowId, int index, const ForeignBubbles::Cell& c) {
  if (c.id.isEmpty()) return;
  kept_.insert(c.id);
  auto& slot = cells_[c.id];
  if (!slot) slot = std::make_unique<Cell>();
  Cell& live = *slot;
  // A slot just created has neither a layer nor a row ID, which marks a cell whose origin is not
  // registered yet.
  const bool fresh = !live.layer && live.rowId.isEmpty();
  live.rowId = rowId;
  live.cell = index;
  live.rect = c.rect;
  const std::weak_ptr<bool> alive = alive_;
  const QString id = c.id;
  // The origin was given aspect and radius as arguments, so a change in either needs a new
  // registration. Position needs none, as the callback looks it up.
  if (fresh || live.shape.radius != c.radius || live.shape.aspect != c.aspect) {
    mediaOrigins().add(id, slot.get(), [this, alive, id]() -> std::optional<QRectF> {
      // The alive token is tested first, before any member is touched through this.
      if (alive.expired() || !viewport_ || !viewport_->isVisible()) return std::nullopt;
      const std::optional<QRectF> r = inViewport(id);
      if (!r) return std::nullopt;
      return r->translated(QPointF(viewport_->mapTo(viewport_->window(), QPoint(0, 0))));
    }, c.aspect, c.radius);
  }
  live.shape = c;
  if (c.url.isEmpty() || !videos_) {
    live.layer.reset();
  } else if (!live.layer) {
    live.layer = std::make_unique<InlineVideoLayer>(
        *videos_,
        inlineVideoHost(
            viewport_, [this, alive, id] { return alive.expired() ? std::nullopt : inViewport(id); },
            [this, alive, id] {
              if (alive.expired() || !viewport_) return;
              // A new frame repaints its cell alone.
              if (const auto r = inViewport(id)) viewport_->update(r->toAlignedRect());
            }),
        c.url);
  } else if (live.layer->url() != c.url) {
    live.layer->setUrl(c.url);
  }
}

void ListCells::end() {
  // IDs are collected first because drop() erases from cells_, which would break the loop over it.
  QStringList gone;
  for (const auto& [id, cell] : cells_) {
    if (!kept_.contains(id)) gone << id;
  }
  kept_.clear();
  for (const QString& id : gone) drop(id);
}

void ListCells::drop(const QString& cellId) {
  const auto it = cells_.find(cellId);
  if (it == cells_.end()) return;
  mediaOrigins().remove(cellId, it->second.get());
  cells_.erase(it);
}

void ListCells::paint(QPainter& p, double scale, const QSet<QString>& skipped) const {
  if (cells_.empty()) return;
  p.save();
  p.scale(scale, scale);
  for (const auto& [id, cell] : cells_) {
    if (!cell->layer || skipped.contains(cell->rowId)) continue;
    const std::optional<QRectF> r = inViewport(id);
    if (!r) continue;
    // The painter is already scaled, so viewport pixels are divided back to logical units.
    cell->layer->paint(p, QRectF(r->topLeft() / scale, r->size() / scale),
                       cell->shape.cover ? InlineVideoLayer::Fit::cover : InlineVideoLayer::Fit::contain);
  }
  p.restore();
}

#pragma once

#include <optional>

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

// Where the kit's menus go inside the window. Pure arithmetic in logical
// pixels, apart from any view, so every edge case is tested without a
// display.
namespace menu_placement {

// The anchored menu's size limits for a window and its safe-area insets.
QSizeF anchoredMenuMaxSize(QSizeF window, QMarginsF safe);

// The top-left corner of an anchored menu of size `menu` next to `anchor`
// (the pressed view's rectangle): below it unless that passes the bottom,
// aligned with the anchor's right edge when the anchor sits right of 55 %
// of the width, always kept 8 inside the safe area.
QPointF anchoredMenuPosition(QSizeF window, QSizeF menu, QRectF anchor, QMarginsF safe);

// The centre menu's rectangle for its content height: 36 from the sides,
// 24 from top and bottom, at most 360 × 520, centred.
QRectF centreMenuRect(QSizeF window, double contentHeight);

// What the message menu stage needs to place itself.
struct StageInput {
  QSizeF window;
  QRectF message;                 // the pressed message, window coordinates
  std::optional<QRectF> bounds;   // the conversation area, if given
  QMarginsF safe;                 // safe-area insets
  double keyboard = 0;            // the keyboard's bottom inset
  bool mine = false;
  bool centered = false;
  double inset = 12;
  bool hasHeader = false;
  QSizeF header;                  // measured header box (zero when absent)
  double menuHeight = 0;          // measured menu box
};

// The stage's layout at one frame; `e` is the eased opening progress.
struct StageLayout {
  QRectF area;
  double topLimit = 0, bottomLimit = 0;
  double menuWidth = 0;
  double headerMaxWidth = 0;
  double headerGap = 0;
  double menuLeft = 0, headerLeft = 0;
  // True when message, header and menu do not fit: the scrolling variant.
  bool scrolling = false;

  // Fitting variant: where each box stands now.
  double messageTop = 0;
  QPointF headerPos, menuPos;

  // Scrolling variant: the region, and the column inside it (its own
  // coordinates before scrolling; the column is shown from its end and
  // shifted down by `columnShift`).
  QRectF region;
  double columnHeight = 0;
  double columnShift = 0;
  QPointF messageInColumn, menuInColumn;
  // The header stands fixed at `headerPos` in this variant.
};

// The stage's area: the conversation bounds, or the whole window when they
// are absent or span its width.
QRectF stageArea(QSizeF window, std::optional<QRectF> bounds);
double stageMenuWidth(const QRectF& area);
double stageHeaderMaxWidth(const QRectF& area);
StageLayout stageLayout(const StageInput& in, double e);

}  // namespace menu_placement

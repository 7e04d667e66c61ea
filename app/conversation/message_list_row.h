#pragma once

// What the message list's own source files share: its row and its sizes.

#include <memory>
#include <optional>
#include <utility>

#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include "conversation/message_list.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"

namespace message_list_parts {

inline constexpr double kEstimate = 64;    // a row not measured yet
inline constexpr double kMargin = 120;     // laid out beyond the view's edges
inline constexpr double kChipHeight = 26;  // reaction chips
inline constexpr double kMarkSide = 40;    // the selection mark's column
inline constexpr double kAvatarRadius = 16;

// Calls a callback through a copy: the home state may repaint the pane
// inside it, replacing the inputs that held the callback.
template <typename F, typename... A>
void fire(F callback, A&&... args) {
  if (callback) callback(std::forward<A>(args)...);
}

// The selection mark stands in its own column at the right.
inline double contentWidth(double width, const message_rows::RowFacts& f, bool selecting) {
  return selecting && f.selectable ? width - kMarkSide : width;
}

}  // namespace message_list_parts

// One laid-out row: the date chip, the body, the avatar, the reactions and
// the selection mark, in the row's own logical coordinates.
struct MessageList::Row {
  QString id;
  double width = 0;
  size_t sig = 0;
  double height = 0;
  message_rows::RowFacts f;
  double chipH = 0;
  double bodyTop = 0, bodyH = 0;
  std::optional<ZkBubbleLayout> text;
  double textX = 0;
  std::unique_ptr<BubbleBox> box;
  QString serviceText;
  double serviceH = 0;
  QRectF avatar;
  struct Chip {
    QRectF rect;
    QString emoji;
    QString key;
  };
  QList<Chip> chips;
  QRectF mark;
  QList<QRectF> noticeTiles;  // in the text layout's coordinates
  QPixmap picture;
  bool pictureValid = false;
  // The live picture cells, in the row's coordinates.
  QList<ForeignBubbles::Cell> cells;

  QRectF bodyBox() const {
    if (text) return text->box().translated(textX, bodyTop);
    if (box) return box->box().translated(0, bodyTop);
    return QRectF(0, bodyTop, width, bodyH);
  }
};

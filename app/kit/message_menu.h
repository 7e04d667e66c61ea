#pragma once

#include <any>
#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "kit/zk_menus.h"

// The pressed message, as the conversation describes it to the menu.
struct MessagePeek {
  QRectF rect;                   // the message, window coordinates
  QWidget* card = nullptr;       // the view to lift (the stage takes it)
  bool mine = false;             // the menu lines up with the right side
  bool centered = false;         // a service line: the menu is centred under it
  double inset = 12;             // the menu's distance from the message's side
  bool lift = true;              // false: a plain anchored menu
  std::optional<QRectF> bounds;  // the conversation area, window coordinates
  std::function<void()> onOpen, onClose;
};

namespace zk_style {

// The message's context menu. With `peek.lift` the message is lifted over a
// blurred, darkened backdrop with the header above it and the menu below;
// otherwise the header and rows open as an anchored menu at the message.
// The answer is the value a row closed it with, empty when dismissed; the
// stage takes ownership of `items`, `header` and `peek.card`.
QCoro::Task<std::any> showMessageMenuAny(QWidget* context, QList<QWidget*> items, MessagePeek peek,
                                         QWidget* header = nullptr);

template <typename T>
QCoro::Task<std::optional<T>> showMessageMenu(QWidget* context, QList<QWidget*> items, MessagePeek peek,
                                              QWidget* header = nullptr) {
  const std::any answer = co_await showMessageMenuAny(context, std::move(items), std::move(peek), header);
  co_return answerAs<T>(answer);
}

namespace testing {
// The message menu stage open in `window`, its boxes in window coordinates:
// the lifted message, the header and the menu (empty when absent).
struct StageBoxes {
  bool open = false;
  bool scrolling = false;
  QRect message, header, menu, area;
};
StageBoxes messageStage(QWidget* window);
}  // namespace testing

}  // namespace zk_style

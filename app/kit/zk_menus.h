#pragma once

#include <any>
#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style_icons.h"

class QVariantAnimation;

// Paints an icon into `box` in `color`.
using ZkIconPainter = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// A menu row: icon, label, danger red when destructive; the whole row
// takes clicks (with an ink ripple), Enter and Space.
class ZkMenuAction : public QAbstractButton {
  Q_OBJECT

 public:
  ZkMenuAction(ZkIconPainter icon, QString label, std::function<void()> onTap, bool danger = false,
               QWidget* parent = nullptr);
  ZkMenuAction(zk_icons::Icon icon, QString label, std::function<void()> onTap, bool danger = false,
               QWidget* parent = nullptr);

  // A row that closes its menu with `value`.
  template <typename T>
  static ZkMenuAction* closing(zk_icons::Icon icon, QString label, T value, bool danger = false) {
    auto* row = new ZkMenuAction(icon, std::move(label), {}, danger);
    row->onTap_ = [row, value] { zk_style::closeRoute(row, value); };
    return row;
  }

  bool danger() const { return danger_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  void tapped();
  ZkIconPainter icon_;
  std::function<void()> onTap_;
  bool danger_;
  QPointF rippleAt_;
  double ripple_ = 0;
  QVariantAnimation* rippleAnim_ = nullptr;
};

// A hairline between groups of menu rows.
class ZkMenuDivider : public QWidget {
  Q_OBJECT

 public:
  explicit ZkMenuDivider(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Long press with a finger or pen, and right click with a mouse, over a
// wrapped view. A mouse never starts a long press. A right click is
// ignored while message text is selected; without `onRightClick` it acts
// as a long press at the click (start, then long press; never down).
class QvLongPress : public QWidget {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void(QPointF global)> onLongPressStart;
    std::function<void()> onLongPress;
    std::function<void()> onLongPressDown;
    std::function<void()> onLongPressCancel;
    std::function<void(QPointF global, QPointF local)> onRightClick;
  };
  QvLongPress(QWidget* child, Handlers handlers, QWidget* parent = nullptr, TimerSource& timers = systemClock());
  QWidget* child() const { return child_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  static constexpr std::chrono::milliseconds kHold{400};

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void watch(QObject* o);
  // Each answers whether the event was one of the gesture's.
  bool pointer(QEvent* e);
  void pressDown(int id, QPointF global);
  void pressMoved(int id, QPointF global);
  void pressUp(int id);
  void rightClick(QPointF global);

  QPointer<QWidget> child_;
  Handlers handlers_;
  TimerSource& timers_;
  TimerHandle hold_;
  std::optional<int> tracking_;
  QPointF start_, last_;
  bool fired_ = false;
  quint64 lastPress_ = 0;
  QPointF lastPressAt_;
};

namespace zk_style {

// A menu of `items` next to `anchor` (window coordinates); the answer is
// the value an item closed it with (see `closeRoute`), empty when the user
// clicked outside. The menu takes ownership of the items.
QCoro::Task<std::any> showAnchoredMenuAny(QWidget* context, QRectF anchor, QList<QWidget*> items);
// The same in the middle of the window, over a dimmed page.
QCoro::Task<std::any> showCenterMenuAny(QWidget* context, QList<QWidget*> items);

template <typename T>
QCoro::Task<std::optional<T>> showAnchoredMenu(QWidget* context, QRectF anchor, QList<QWidget*> items) {
  const std::any answer = co_await showAnchoredMenuAny(context, anchor, std::move(items));
  co_return answerAs<T>(answer);
}

template <typename T>
QCoro::Task<std::optional<T>> showCenterMenu(QWidget* context, QList<QWidget*> items) {
  const std::any answer = co_await showCenterMenuAny(context, std::move(items));
  co_return answerAs<T>(answer);
}

}  // namespace zk_style

namespace menu_parts {
// A column of menu rows with `padY` above and below, scrolling when
// taller than it is allowed to be.
QWidget* menuColumn(QList<QWidget*> items, double padY, QWidget* parent);
// The natural size of such a column, in logical pixels.
QSizeF menuColumnSize(QWidget* column);
// Shows the column's scroll bar only when its rows do not fit.
void setColumnOverflow(QWidget* column, bool overflow);
}  // namespace menu_parts

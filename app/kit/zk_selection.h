#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

class ZkBubbleLayout;

// What a list that paints bubbles tells its selection area. Items are
// counted in reading order (top to bottom); positions are the host
// widget's logical pixels. Rows that are not text bubbles, and rows not
// laid out (scrolled away), have no layout; a row off screen still gives
// its body text, so a selection can run through rows no longer shown.
class ZkSelectionHost {
 public:
  virtual ~ZkSelectionHost() = default;

  struct Placed {
    int item = -1;
    const ZkBubbleLayout* layout = nullptr;  // none: not a text bubble or not laid out
    QPointF origin;                          // the row's top-left
  };

  virtual int selectableCount() const = 0;
  // The body text of an item; "" for rows without selectable text.
  virtual QString selectableText(int item) const = 0;
  // The item whose row holds the point, else the nearest row above or
  // below it; item -1 when the list is empty.
  virtual Placed selectableAt(QPointF logical) const = 0;
};

// A point in the selectable text of a list: a character of an item.
struct ZkTextPoint {
  int item = -1;
  int index = 0;
  bool operator==(const ZkTextPoint&) const = default;
  bool operator<(const ZkTextPoint& o) const { return item != o.item ? item < o.item : index < o.index; }
};

// Text selection over every bubble of a list: a mouse drag from one body
// to another selects through all the bubbles between, the copied text
// holds only the bodies, one per line, in reading order. Its text is what
// `zk_style::qvSelectedText` tracks. A plain click while something is
// selected only clears the selection, so the rows under it never see that
// click. Ctrl+C copies, Ctrl+A selects all, and a right click on a
// selection offers copy and select all.
class ZkSelectionArea : public QObject {
  Q_OBJECT

 public:
  // `host` is the list widget; `model` its items (often the same object),
  // which must outlive the area. The area is a child of `host`.
  ZkSelectionArea(QWidget* host, ZkSelectionHost* model);

  bool hasSelection() const { return anchor_.item >= 0 && anchor_ != focus_; }
  QString selectedText() const;
  // The selected characters [start, end) of an item's body, for painting;
  // (0, 0) when none.
  QPair<int, int> rangeOf(int item) const;
  void selectAll();
  void clearSelection();
  // Items were inserted or removed before `item`: moves the selection by
  // `delta` so it stays on the same words.
  void shiftItems(int item, int delta);
  QWidget* host() const { return host_; }

 signals:
  void selectionChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  ZkTextPoint pointAt(QPointF logical) const;
  void setSelection(ZkTextPoint anchor, ZkTextPoint focus);
  void publish();
  void copy() const;
  void contextMenu(QPointF windowPos);
  QPointF logical(QPointF widgetPos) const;

  QPointer<QWidget> host_;
  ZkSelectionHost* model_;
  ZkTextPoint anchor_, focus_;
  bool pressed_ = false, dragging_ = false, hadSelection_ = false;
  QPointF pressAt_;
};

namespace zk_style {
// Wraps a message list in a selection area that keeps `qvSelectedText`.
ZkSelectionArea* qvSelectable(QWidget* list, ZkSelectionHost* model);
}  // namespace zk_style

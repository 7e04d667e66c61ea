/*
 * Turns the mouse, key and context-menu events of a list widget into one text selection that runs
 * across its items. An event filter converts widget positions to logical pixels, asks the model
 * which row lies there and keeps the result as an anchor and a focus. Readers sort those two
 * points first, so a drag may run either way. `setSelection()` repaints and signals, while
 * `publish()` separately hands the text to the window's shared selection, so a change calls the
 * first and then the second.
 */
#include "kit/zk_selection.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_menus.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"
#include "kit/zk_style_bubble.h"

namespace {

// Detached: the menu outlives the event that opened it; the area may not.
QCoro::Task<void> runMenu(QPointer<ZkSelectionArea> area, QWidget* context, QRectF anchor) {
  enum Choice { copy, all };
  QList<QWidget*> items{
      ZkMenuAction::closing(zk_icons::Icon::copy, l10n::L(QStringLiteral("复制")), int(copy)),
      ZkMenuAction::closing(zk_icons::Icon::check, l10n::L(QStringLiteral("全选")), int(all)),
  };
  auto shown = zk_style::showAnchoredMenu<int>(context, anchor, std::move(items));
  const std::optional<int> choice = co_await std::move(shown);
  // The area may have been destroyed while the menu was open, so it is checked again after the
  // wait; an empty choice means nothing was picked.
  if (!area || !choice) co_return;
  if (*choice == copy) QApplication::clipboard()->setText(area->selectedText());
  else area->selectAll();
}

bool onBody(const ZkSelectionHost::Placed& placed, QPointF logical) {
  if (!placed.layout) return false;
  const QPointF local = logical - placed.origin;
  // Links and mentions belong to the body text, and the rectangle test also accepts points inside
  // the body that the hit test reports as something else.
  const ZkBubbleHit hit = placed.layout->hitTest(local);
  return hit.kind == ZkBubbleHit::body || hit.kind == ZkBubbleHit::link || hit.kind == ZkBubbleHit::mention ||
         placed.layout->bodyRect().contains(local);
}

}  // namespace

ZkSelectionArea::ZkSelectionArea(QWidget* host, ZkSelectionHost* model) : QObject(host), host_(host), model_(model) {
  host_->installEventFilter(this);
  // Keys reach the filter only while the list has the focus.
  if (host_->focusPolicy() == Qt::NoFocus) host_->setFocusPolicy(Qt::ClickFocus);
}

// At a scale of 1.5, widget x 300 becomes logical 200.
QPointF ZkSelectionArea::logical(QPointF widgetPos) const { return widgetPos / app_theme::appDeskScale().value(); }

ZkTextPoint ZkSelectionArea::pointAt(QPointF logical) const {
  const ZkSelectionHost::Placed placed = model_->selectableAt(logical);
  // An empty list gives the default point with item -1, which `hasSelection()` counts as no
  // selection.
  if (placed.item < 0) return {};
  if (placed.layout) return {placed.item, placed.layout->bodyIndexNear(logical - placed.origin)};
  // A row without a laid-out body: above its top counts as its start.
  const int length = static_cast<int>(model_->selectableText(placed.item).size());
  return {placed.item, logical.y() < placed.origin.y() ? 0 : length};
}

QString ZkSelectionArea::selectedText() const {
  if (!hasSelection()) return QString();
  const ZkTextPoint a = std::min(anchor_, focus_);
  const ZkTextPoint b = std::max(anchor_, focus_);
  QStringList pieces;
  // The stored points may reach past a list that has since become shorter, so the current count
  // also bounds the loop.
  for (int i = a.item; i <= b.item && i < model_->selectableCount(); ++i) {
    const QString text = model_->selectableText(i);
    // From (2, 3) to (4, 5) this takes item 2 from character 3 on, the whole of item 3 and the
    // first five characters of item 4.
    const int start = i == a.item ? a.index : 0;
    const int end = i == b.item ? b.index : static_cast<int>(text.size());
    // Rows without text add no piece, so they leave no blank lines in the result.
    if (end > start) pieces << text.mid(start, end - start);
  }
  return pieces.join(QLatin1Char('\n'));
}

QPair<int, int> ZkSelectionArea::rangeOf(int item) const {
  if (!hasSelection()) return {0, 0};
  const ZkTextPoint a = std::min(anchor_, focus_);
  const ZkTextPoint b = std::max(anchor_, focus_);
  if (item < a.item || item > b.item) return {0, 0};
  const int length = static_cast<int>(model_->selectableText(item).size());
  // The indices are clamped because an item's text may have become shorter since the selection was
  // made.
  return {item == a.item ? std::min(a.index, length) : 0, item == b.item ? std::min(b.index, length) : length};
}

void ZkSelectionArea::setSelection(ZkTextPoint anchor, ZkTextPoint focus) {
  if (anchor == anchor_ && focus == focus_) return;
  anchor_ = anchor;
  focus_ = focus;
  if (host_) host_->update();
  emit selectionChanged();
}

void ZkSelectionArea::publish() {
  if (!host_) return;
  // One selection at a time in the window: a selection made elsewhere (a
  // stand-alone bubble, another list) takes the highlight off this one.
  QPointer<ZkSelectionArea> self(this);
  // The callback resets the points directly, because `clearSelection()` would publish again from
  // inside the sync. The weak pointer covers a call that comes after the area is gone.
  zk_style::qvSyncSelection(host_, selectedText(), [self] {
    if (!self || !self->hasSelection()) return;
    self->anchor_ = self->focus_ = ZkTextPoint{};
    if (self->host_) self->host_->update();
    emit self->selectionChanged();
  });
}

void ZkSelectionArea::selectAll() {
  const int n = model_->selectableCount();
  if (n == 0) return;
  // The focus lands behind the last character. With a single item that has no text both points are
  // equal, so nothing counts as selected.
  setSelection({0, 0}, {n - 1, static_cast<int>(model_->selectableText(n - 1).size())});
  publish();
}

void ZkSelectionArea::clearSelection() {
  // Read before the points are reset. An area that had no selection must not publish, or its empty
  // text would replace a selection made elsewhere.
  const bool had = hasSelection();
  setSelection({}, {});
  if (had) publish();
}

void ZkSelectionArea::shiftItems(int item, int delta) {
  for (ZkTextPoint* p : {&anchor_, &focus_}) {
    // With item 0 and delta -1, a point on item 3 moves to item 2, while a point on item 0 falls
    // to -1 and the check below drops the whole selection.
    if (p->item >= item) p->item += delta;
  }
  if (anchor_.item < 0 || focus_.item < 0) anchor_ = focus_ = ZkTextPoint{};
}

void ZkSelectionArea::copy() const {
  const QString text = selectedText();
  // A selection may cover only rows without text; the clipboard then keeps what it had.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void ZkSelectionArea::contextMenu(QPointF windowPos) {
  // A QCoro task starts at once and carries on after its handle is destroyed, so dropping it here
  // does not close the menu.
  auto task = runMenu(QPointer<ZkSelectionArea>(this), host_, QRectF(windowPos, QSizeF(1, 1)));
  Q_UNUSED(task);
}

bool ZkSelectionArea::eventFilter(QObject* watched, QEvent* e) {
  if (watched != host_) return QObject::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() != Qt::LeftButton) break;
      pressed_ = true;
      dragging_ = false;
      hadSelection_ = hasSelection();
      pressAt_ = me->position();
      break;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(e);
      // The button state is checked as well as the flag, since the release may have gone to
      // another widget.
      if (!pressed_ || !(me->buttons() & Qt::LeftButton)) break;
      if (!dragging_) {
        // Smaller movements still count as a click; the distance is measured in widget pixels,
        // before scaling.
        if ((me->position() - pressAt_).manhattanLength() < QApplication::startDragDistance()) break;
        dragging_ = true;
        // The selection starts where the button went down, not where the threshold was crossed, so
        // the first characters are not lost.
        const ZkTextPoint start = pointAt(logical(pressAt_));
        anchor_ = focus_ = start;
      }
      setSelection(anchor_, pointAt(logical(me->position())));
      publish();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() != Qt::LeftButton || !pressed_) break;
      pressed_ = false;
      if (dragging_) {
        dragging_ = false;
        publish();
        // The release is consumed, so the rows do not take the end of a drag for a click.
        return true;
      }
      // A click while text is selected only clears the selection.
      if (hadSelection_) {
        clearSelection();
        return true;
      }
      break;
    }
    // Qt sends this event in place of the second press, so `pressed_` stays false and the release
    // that follows does not clear the word just selected.
    case QEvent::MouseButtonDblClick: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() != Qt::LeftButton) break;
      const QPointF at = logical(me->position());
      const ZkSelectionHost::Placed placed = model_->selectableAt(at);
      // Passing this test also guarantees that `placed.layout` is set, which the lines below rely
      // on.
      if (!onBody(placed, at)) break;
      // The word under the pointer.
      const QString text = model_->selectableText(placed.item);
      const int index = placed.layout->bodyIndexNear(at - placed.origin);
      // The range grows both ways over letters and digits: in "hi there", index 5 gives 3 to 8.
      int a = std::clamp(index, 0, static_cast<int>(text.size()));
      int b = a;
      while (a > 0 && text[a - 1].isLetterOrNumber()) --a;
      while (b < text.size() && text[b].isLetterOrNumber()) ++b;
      // On a blank or punctuation with no word before it, the single character is taken; at the
      // end of the text the range stays empty.
      if (b == a && b < text.size()) ++b;
      setSelection({placed.item, a}, {placed.item, b});
      publish();
      break;
    }
    case QEvent::ContextMenu: {
      // Without a selection the event goes on to the list, which can show its own menu.
      if (!hasSelection()) break;
      auto* ce = static_cast<QContextMenuEvent*>(e);
      contextMenu(QPointF(host_->mapTo(host_->window(), ce->pos())));
      return true;
    }
    case QEvent::KeyPress: {
      auto* ke = static_cast<QKeyEvent*>(e);
      if (ke->matches(QKeySequence::Copy) && hasSelection()) {
        copy();
        return true;
      }
      if (ke->matches(QKeySequence::SelectAll)) {
        selectAll();
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, e);
}

namespace zk_style {
// The area is a child of `list` and is deleted with it, so the caller must not keep the pointer
// longer than the list.
ZkSelectionArea* qvSelectable(QWidget* list, ZkSelectionHost* model) { return new ZkSelectionArea(list, model); }
}  // namespace zk_style

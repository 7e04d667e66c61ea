/*
 * Turns the drag events of one widget into calls on the shared inbox. The filter sees an event
 * before the widget does and returns true for the drag events it handles, so the widget's own
 * handlers stay out of it. Entering with files switches hover on, and a leave or a drop switches
 * it off.
 */
#include "qv_drop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QWidget>

#include "inbox_bridge.h"

void QVDrop::install(QWidget* view) {
  if (view == nullptr) return;
  view->setAcceptDrops(true);
  // Parented to the view, so Qt deletes the filter together with it.
  view->installEventFilter(new QVDrop(view));
}

bool QVDrop::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* drag = static_cast<QDragEnterEvent*>(event);
      if (InboxBridge::fileUrls(drag->mimeData()).isEmpty()) {
        drag->ignore();
        return true;
      }
      InboxBridge::shared().hover(true);
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (InboxBridge::fileUrls(drag->mimeData()).isEmpty())
        drag->ignore();
      else
        drag->acceptProposedAction();
      return true;
    }
    case QEvent::DragLeave:
      InboxBridge::shared().hover(false);
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // A drop is not followed by a leave event, so hover ends here, ahead of the file check, and
      // a refused drop clears it too.
      InboxBridge::shared().hover(false);
      const QList<QUrl> files = InboxBridge::fileUrls(drop->mimeData());
      if (files.isEmpty()) {
        drop->ignore();
        return true;
      }
      InboxBridge::shared().deliver(files);
      drop->acceptProposedAction();
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

/*
 * Builds the frame the information pages stand in: an app bar over one scrolling column, tap
 * handling for plain widgets and a centred line that elides. A page calls pageFrame() once, then
 * at a rebuild takes keepPlace(), fills a fresh column and hands both to restorePlace(). The order
 * matters because QScrollArea deletes its old widget when a new one is set, so the place must be
 * read before that. Focus is carried over by object name, since the old control itself is gone.
 */
#include "social/info_pages_parts.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_style.h"

namespace info_pages_parts {

namespace {

class TapFilter : public QObject {
 public:
  TapFilter(QObject* parent, std::function<void()> onTap) : QObject(parent), onTap_(std::move(onTap)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(e);
      auto* w = static_cast<QWidget*>(watched);
      // Letting go outside the widget is no tap. An accepted release is swallowed, and its queued
      // call is dropped if the filter dies with its target first.
      if (me->button() == Qt::LeftButton && w->rect().contains(me->position().toPoint())) {
        // The handler may push a page: it runs after the event.
        QMetaObject::invokeMethod(this, [tap = onTap_] { tap(); }, Qt::QueuedConnection);
        return true;
      }
    }
    return QObject::eventFilter(watched, e);
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

QScrollArea* pageScroll(QWidget* page) {
  auto* scroll = new QScrollArea(page);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  return scroll;
}

KeptPlace keepPlace(const QScrollArea* scroll) {
  KeptPlace kept;
  kept.scrolled = scroll->verticalScrollBar()->value();
  const QWidget* focused = QApplication::focusWidget();
  const QWidget* before = scroll->widget();
  // Focus outside the old column, such as on the bar, leaves the name empty, so restorePlace()
  // does not move it.
  if (before && focused && before->isAncestorOf(focused)) kept.focusName = focused->objectName();
  return kept;
}

void restorePlace(QScrollArea* scroll, QWidget* column, const KeptPlace& kept) {
  scroll->setWidget(column);
  // The scroll area fills what it holds with the window colour; the page
  // paints its own.
  column->setAutoFillBackground(false);
  // The scroll bar clamps the value to the range it has now.
  scroll->verticalScrollBar()->setValue(kept.scrolled);
  if (kept.focusName.isEmpty()) return;
  if (auto* again = column->findChild<QWidget*>(kept.focusName)) again->setFocus(Qt::OtherFocusReason);
}

QScrollArea* pageFrame(QWidget* page, std::function<QString()> title, QWidget* sharedTabs, QList<QWidget*> actions) {
  if (sharedTabs) {
    sharedTabs->setParent(page);
    sharedTabs->hide();
  }
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new ZkAppBar(std::move(title), [page] { PageStack::closePage(page); }, std::move(actions), page);
  bar->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar);
  QScrollArea* scroll = pageScroll(page);
  outer->addWidget(scroll, 1);
  return scroll;
}

void onTap(QWidget* target, std::function<void()> tap) { target->installEventFilter(new TapFilter(target, std::move(tap))); }

ElidedLine::ElidedLine(QString text, double size, int weight, std::function<QColor()> color, QWidget* parent)
    : ZkWidget(parent), text_(std::move(text)), size_(size), weight_(weight), color_(std::move(color)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ElidedLine::sizeHint() const {
  const QFontMetricsF fm(zk_style::font(size_, weight_));
  return QSize(px(fm.horizontalAdvance(text_)), px(fm.height()));
}

// Lets a layout squeeze the line below its text width; paintEvent() then elides.
QSize ElidedLine::minimumSizeHint() const { return QSize(px(40), sizeHint().height()); }

void ElidedLine::paintEvent(QPaintEvent*) {
  ScaledPainter s(this, scale());
  QPainter& p = s.p;
  const QFont f = zk_style::font(size_, weight_);
  // The box is in unscaled units: a widget 300 wide at scale 1.5 gives a box 200 wide.
  const QRectF box(0, 0, width() / scale(), height() / scale());
  p.setFont(f);
  p.setPen(color_());
  p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, QFontMetricsF(f).elidedText(text_, Qt::ElideRight, box.width()));
}

}  // namespace info_pages_parts

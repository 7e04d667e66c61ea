/*
 * Provides the building blocks of settings pages: state marks, radio rows that follow the arrow
 * keys, and a page base with a bar above a scrolling column. Marks and radio rows take their state
 * at construction and have no setter, so a new state needs new widgets. Language and scale changes
 * therefore queue a single `rebuild()`, and `setColumn()` swaps in the new column while carrying
 * over scroll position and focus.
 */
#include "kit/zk_settings.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"

// ------------------------------------------------------------------ marks

SettingsMark::SettingsMark(Kind kind, bool on, QWidget* parent) : ZkWidget(parent), kind_(kind), on_(on) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize SettingsMark::sizeHint() const {
  if (kind_ == Kind::toggle) return QSize(px(46), px(28));
  return QSize(px(22), px(22));
}

void SettingsMark::paintEvent(QPaintEvent*) {
  const QvTheme& t = *theme();
  ScaledPainter s(this, scale());
  QPainter& p = s.p;
  // Everything below is in logical pixels, inset by one on each side.
  const QRectF r = QRectF(0, 0, width() / scale(), height() / scale()).adjusted(1, 1, -1, -1);
  switch (kind_) {
    case Kind::toggle: {
      p.setPen(Qt::NoPen);
      p.setBrush(on_ ? Zk::accent(t) : Zk::line(t));
      p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
      // At the hinted 46 × 28 the track is 44 × 26 and the knob 22 wide; its left edge is at 21
      // when on and at 3 when off.
      const double d = r.height() - 4;
      const double x = on_ ? r.right() - 2 - d : r.left() + 2;
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(x, r.top() + 2, d, d));
      break;
    }
    case Kind::radio:
      if (on_) {
        p.setPen(Qt::NoPen);
        p.setBrush(Zk::accent(t));
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
        zk_icons::paint(p, zk_icons::Icon::check, r.adjusted(3, 3, -3, -3), Qt::white);
      } else {
        p.setPen(QPen(Zk::line(t), 1.6));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its outline, so an inset of half the 1.6 width keeps the ring inside
        // `r`.
        p.drawEllipse(r.adjusted(0.8, 0.8, -0.8, -0.8));
      }
      break;
    // An unset check paints nothing, but its size hint is the same, so the row's layout does not
    // shift.
    case Kind::check:
      // Blue, a lighter blue in the dark.
      if (on_) zk_icons::paint(p, zk_icons::Icon::check, r, t.dark ? QColor::fromRgba(0xFF64B5F6) : Zk::brand());
      break;
  }
}

// -------------------------------------------------------------- radio row

namespace {

// A free function, because the options must be complete before the `ZkRow` base is constructed.
ZkRow::Options radioOptions(QString title, bool on, std::function<void()> onChoose) {
  ZkRow::Options o;
  o.title = std::move(title);
  o.trailing = new SettingsMark(SettingsMark::Kind::radio, on);
  o.onTap = std::move(onChoose);
  return o;
}

}  // namespace

SettingsRadioRow::SettingsRadioRow(QString title, bool on, std::function<void()> onChoose, QWidget* parent)
    : ZkRow(radioOptions(std::move(title), on, std::move(onChoose)), parent), on_(on) {}

void SettingsRadioRow::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  if (key != Qt::Key_Up && key != Qt::Key_Down) return ZkRow::keyPressEvent(e);
  // The neighbours are the radio rows of the same group, in order.
  QList<SettingsRadioRow*> group;
  // `children()` follows the order in which the rows were added, so a group must be created from
  // top to bottom for Down to mean the next row.
  for (QObject* o : parentWidget()->children()) {
    if (auto* row = dynamic_cast<SettingsRadioRow*>(o)) group << row;
  }
  const qsizetype at = group.indexOf(this);
  const qsizetype next = at + (key == Qt::Key_Down ? 1 : -1);
  // The ends do not wrap: in a group of three, Down on index 2 does nothing. The key event stays
  // accepted, so it does not scroll the page either.
  if (at < 0 || next < 0 || next >= group.size()) return;
  SettingsRadioRow* to = group[next];
  // Focus moves before the choice runs, so a rebuild that the choice sets off finds the new row
  // focused and can restore it by name.
  to->setFocus(Qt::OtherFocusReason);
  // Choosing may rebuild the group: the choice runs last, on a copy.
  if (const std::function<void()> choose = to->options().onTap) choose();
}

// ------------------------------------------------------------- page base

SettingsPageBase::SettingsPageBase(std::function<QString()> title, QWidget* parent)
    : SettingsPageBase(std::move(title), {}, {}, parent) {}

SettingsPageBase::SettingsPageBase(std::function<QString()> title, std::function<void()> onBack,
                                   QList<QWidget*> actions, QWidget* parent)
    : ZkWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  if (!onBack) onBack = [this] { PageStack::closePage(this); };
  bar_ = new ZkAppBar(std::move(title), std::move(onBack), std::move(actions), this);
  bar_->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar_);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the colour painted in `paintEvent()` show behind the column.
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_, 1);
}

void SettingsPageBase::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

bool SettingsPageBase::event(QEvent* e) {
  if (e->type() == QEvent::LanguageChange || e->type() == app_theme::scaleChangeEvent()) rebuildLater();
  return ZkWidget::event(e);
}

// Requests that arrive before the queued call runs share one rebuild. Queuing also lets the
// current event handler finish before its widgets are replaced, and the call is dropped if the
// page is destroyed first.
void SettingsPageBase::rebuildLater() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared first, so a request made during `rebuild()` queues another one.
        rebuildPending_ = false;
        rebuild();
      },
      Qt::QueuedConnection);
}

void SettingsPageBase::setColumn(QWidget* column) {
  QWidget* focused = QApplication::focusWidget();
  // Read before the old column is taken out, as removing it can take the focus away. A focused
  // widget without an object name cannot be found again.
  const QString focusName =
      column_ && focused && column_->isAncestorOf(focused) ? focused->objectName() : QString();
  const int at = scroll_->verticalScrollBar()->value();
  // `setWidget()` would delete the old column at once; taking it out first allows `deleteLater()`,
  // so a handler still running inside it stays valid.
  QWidget* old = scroll_->takeWidget();
  // `setWidget()` turns `autoFillBackground` on, so switching it off has to come afterwards.
  scroll_->setWidget(column);
  // The page's own colour shows through.
  column->setAutoFillBackground(false);
  column_ = column;
  if (old) old->deleteLater();
  // The scroll bar clamps the value, so a shorter column cannot be scrolled past its end.
  scroll_->verticalScrollBar()->setValue(at);
  if (focusName.isEmpty()) return;
  if (auto* again = column->findChild<QWidget*>(focusName)) again->setFocus(Qt::OtherFocusReason);
}


/*
 * Supplies the small pieces account pages are put together from: an icon button, a radio or switch
 * mark, a column, a note and a spinner. They hold no account data, and a page shows a change by
 * building new ones. Colours are read from the current theme at paint time, except the note's,
 * which is fixed when it is made.
 */
#include "social/social_pages_base.h"

#include <cmath>

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "kit/zk_tip.h"

AccountIconButton::AccountIconButton(zk_icons::Icon icon, const QString& tip, QWidget* parent)
    : QAbstractButton(parent), icon_(icon) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // The button shows no text, so assistive tools get the tip as its name.
  setAccessibleName(tip);
  zk_tip::set(this, tip);
}

QSize AccountIconButton::sizeHint() const { return QSize(36, 36); }

void AccountIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *app_theme::currentTheme();
  if (hasFocus()) {
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::line(t));
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
  const QColor ink = isEnabled() ? Zk::sub(t) : Zk::line(t);
  const double side = 20;
  zk_icons::paint(p, icon_, QRectF((width() - side) / 2, (height() - side) / 2, side, side), ink);
}

AccountMark::AccountMark(bool toggle, bool on, QWidget* parent) : QWidget(parent), toggle_(toggle), on_(on) {
  // Clicks pass through to the row beneath. Nothing here changes on_ after construction, so a new
  // state needs a new mark.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize AccountMark::sizeHint() const { return toggle_ ? QSize(46, 28) : QSize(22, 22); }

void AccountMark::paintEvent(QPaintEvent*) {
  const QvTheme& t = *app_theme::currentTheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  const QColor fill = isEnabled() ? Zk::accent(t) : Zk::line(t);
  if (toggle_) {
    p.setPen(Qt::NoPen);
    p.setBrush(on_ ? fill : Zk::line(t));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const double d = r.height() - 4;
    // In a mark of 46 by 28, r is 44 by 26 and the knob 22 wide. It starts at 45 - 2 - 22 = 21
    // when on and at 3 when off.
    const double x = on_ ? r.right() - 2 - d : r.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, r.top() + 2, d, d));
    return;
  }
  zk_icons::paintChoiceMark(p, r, on_ ? 1 : 0, Zk::line(t), fill, 1);
}

namespace account_page {

QWidget* column(const QList<QWidget*>& parts) {
  auto* col = new QWidget;
  auto* lay = new QVBoxLayout(col);
  lay->setContentsMargins(0, 8, 0, 24);
  lay->setSpacing(4);
  for (QWidget* part : parts) {
    // Null parts are skipped, so a caller can pass an optional part as it is.
    if (part) lay->addWidget(part);
  }
  // Takes the spare height, which keeps the parts together at the top.
  lay->addStretch(1);
  return col;
}

ZkLabel* note(const QString& text, const QString& name) {
  auto* label = new ZkLabel(text);
  if (!name.isEmpty()) label->setObjectName(name);
  label->setWordWrap(true);
  label->setContentsMargins(28, 0, 28, 6);
  label->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(Zk::sub(*app_theme::currentTheme()).name()));
  return label;
}

namespace {

class Spinner : public QWidget {
 public:
  // A plain widget has no size hint of its own; without this height the column's stretch could
  // squeeze it to nothing.
  Spinner() { setMinimumHeight(120); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = 28;
    zk_icons::paint(p, zk_icons::Icon::spinner, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                    Zk::sub(*app_theme::currentTheme()));
  }
};

}  // namespace

QWidget* spinner() { return new Spinner; }

QWidget* named(QWidget* w, const QString& name) {
  w->setObjectName(name);
  return w;
}

}  // namespace account_page

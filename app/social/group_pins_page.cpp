/*
 * Shows a group's pinned messages as a column of rows that can be clicked or walked with the
 * keyboard. The page keeps the pins and the opener, and rebuild makes one PinRow for each pin, or
 * a centred note when there are none. Opening a row runs its own callback, which passes the pin's
 * ID on to the page's onOpen_. The object name "pin:" plus ID ties the two classes together: the
 * row sets it and rows() finds the widgets by it.
 */
#include "social/group_pins_page.h"

#include <cmath>

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"

using l10n::L;

namespace {

// Rounds up to whole pixels: 10 at a scale of 1.25 is 12.5 and gives 13. The small subtraction
// absorbs floating-point noise, so a product of 11.000000000000002 gives 11 and not 12.
int lpx(double logical) { return static_cast<int>(std::ceil(logical * app_theme::appDeskScale().value() - 1e-9)); }

// One pin: its sender over its text. A click, Enter or Space opens it; Up
// and Down move to the neighbouring pin.
class PinRow : public ZkWidget {
 public:
  PinRow(const GroupPin& pin, std::function<void()> onOpen) : onOpen_(std::move(onOpen)) {
    setObjectName(QStringLiteral("pin:") + pin.id);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    const QvTheme& t = *app_theme::currentTheme();
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(lpx(16), lpx(10), lpx(16), lpx(10));
    lay->setSpacing(lpx(2));
    if (!pin.name.trimmed().isEmpty()) {
      auto* name = new ZkLabel(pin.name.trimmed(), this);
      name->setObjectName(QStringLiteral("pinName"));
      name->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;font-weight:600;")
                              .arg((t.dark ? QColor::fromRgba(0xFF64B5F6) : Zk::brand()).name())
                              .arg(lpx(12)));
      lay->addWidget(name);
    }
    auto* text = new ZkLabel(pin.text.isEmpty() ? L(QStringLiteral("这条置顶没有预览")) : pin.text, this);
    text->setObjectName(QStringLiteral("pinText"));
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;")
                            .arg((pin.text.isEmpty() ? Zk::sub(t) : Zk::ink(t)).name())
                            .arg(lpx(15)));
    lay->addWidget(text);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override { open(); }
  void keyPressEvent(QKeyEvent* e) override {
    switch (e->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        open();
        return;
      case Qt::Key_Up:
      case Qt::Key_Down: {
        QList<PinRow*> rows;
        // The neighbours are read from the parent's child list, so Up and Down need the rows to
        // share one parent and to have been added in display order.
        for (QObject* o : parentWidget()->children()) {
          if (auto* row = dynamic_cast<PinRow*>(o)) rows << row;
        }
        const qsizetype next = rows.indexOf(this) + (e->key() == Qt::Key_Down ? 1 : -1);
        // At the first or last row nothing moves, yet the key still counts as handled and does not
        // reach the base class.
        if (next >= 0 && next < rows.size()) rows[next]->setFocus(Qt::OtherFocusReason);
        return;
      }
      default:
        ZkWidget::keyPressEvent(e);
    }
  }
  // The highlight in paintEvent depends on the focus, so both focus events have to ask for a
  // repaint.
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }
  void paintEvent(QPaintEvent*) override {
    if (!hasFocus()) return;
    QPainter p(this);
    p.fillRect(rect(), Zk::hover(*theme()));
  }

 private:
  void open() {
    // The callback may close the page and destroy this row together with onOpen_. Running a local
    // copy keeps the function alive until it returns.
    const std::function<void()> open = onOpen_;
    if (open) open();
  }
  std::function<void()> onOpen_;
};

}  // namespace

GroupPinsPage::GroupPinsPage(QList<GroupPin> pins, std::function<void(const QString&)> onOpen, QWidget* parent)
    : SettingsPageBase([] { return L(QStringLiteral("置顶消息")); }, parent),
      pins_(std::move(pins)),
      onOpen_(std::move(onOpen)) {
  setObjectName(QStringLiteral("groupPinsPage"));
  // Called after the members are set, since rebuild reads pins_. In a constructor the virtual call
  // runs this class's own version.
  rebuild();
}

QList<QWidget*> GroupPinsPage::rows() const {
  QList<QWidget*> out;
  for (const GroupPin& pin : pins_) {
    if (auto* row = findChild<QWidget*>(QStringLiteral("pin:") + pin.id)) out << row;
  }
  return out;
}

void GroupPinsPage::rebuild() {
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, lpx(8), 0, lpx(24));
  if (pins_.isEmpty()) {
    auto* empty = new ZkLabel(L(QStringLiteral("还没有置顶消息")));
    empty->setObjectName(QStringLiteral("pinsEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;")
                             .arg(Zk::sub(*app_theme::currentTheme()).name())
                             .arg(lpx(14)));
    // One part of stretch above and two below place the note at a third of the free height.
    lay->addStretch(1);
    lay->addWidget(empty);
    lay->addStretch(2);
    setColumn(column);
    return;
  }
  QList<QWidget*> rows;
  for (const GroupPin& pin : std::as_const(pins_)) {
    // The ID is captured by value, so the row does not depend on the pin's storage; `this` has to
    // outlive the row.
    rows << new PinRow(pin, [this, id = pin.id] {
      if (onOpen_) onOpen_(id);
    });
  }
  lay->addWidget(new ZkGroup(rows));
  lay->addStretch(1);
  setColumn(column);
}

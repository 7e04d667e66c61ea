/*
 * Lays out the home pane: the chat list or another tab's widget, with the tabs as a side rail when
 * split and as a floating bar otherwise. Pane::setInputs takes in the state, passes it to both
 * TabRail and TabBar, shows one of them and then places the children. Their buttons and cells
 * share TabMark, which holds the selected state, the badge and a fade value from 0 to 1 that
 * painting reads. A tap only runs the stored callback; the selection moves when setInputs is
 * called again with the new tab.
 */
#include "home/views/home_pane.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "gates/update_views.h"
#include "home/views/chat_rows.h"
#include "kit/l10n.h"
#include "kit/qv_logo.h"
#include "kit/zk_tip.h"
#include "core/clock.h"
#include "kit/app_theme.h"

using l10n::L;

namespace {

// The tab table: bar order; the rail shows the first three.
struct TabEntry {
  int tab;
  const char* label;
};
// Tab numbers are not positions: 3 stands before 2. Loops over this table use the index for
// buttons and cells, but the tab number for marks, callbacks and object names.
constexpr std::array<TabEntry, 4> kTabs{{{0, "聊天"}, {1, "好友"}, {3, "朋友圈"}, {2, "设置"}}};

const char* labelOf(int tab) {
  for (const TabEntry& e : kTabs)
    if (e.tab == tab) return e.label;
  return "";
}

// Tab icons: outline when plain, filled when selected.
void paintTabIcon(QPainter& p, int tab, const QRectF& r, const QBrush& brush, bool filled) {
  p.save();
  const double w = r.width();
  QPainterPath path;
  switch (tab) {
    case 0: {  // chat bubble
      path.addRoundedRect(QRectF(r.left() + 0.1 * w, r.top() + 0.14 * w, 0.8 * w, 0.6 * w), 0.22 * w, 0.22 * w);
      QPainterPath tail;
      tail.moveTo(r.left() + 0.28 * w, r.top() + 0.68 * w);
      tail.lineTo(r.left() + 0.22 * w, r.top() + 0.9 * w);
      tail.lineTo(r.left() + 0.46 * w, r.top() + 0.72 * w);
      tail.closeSubpath();
      // United, not just added, so that the outline runs round bubble and tail as one shape with
      // no seam between them.
      path = path.united(tail);
      break;
    }
    case 1:  // people
      path.addEllipse(QRectF(r.left() + 0.14 * w, r.top() + 0.12 * w, 0.34 * w, 0.34 * w));
      path.addRoundedRect(QRectF(r.left() + 0.04 * w, r.top() + 0.54 * w, 0.54 * w, 0.34 * w), 0.16 * w, 0.16 * w);
      path.addEllipse(QRectF(r.left() + 0.56 * w, r.top() + 0.2 * w, 0.28 * w, 0.28 * w));
      path.addRoundedRect(QRectF(r.left() + 0.62 * w, r.top() + 0.56 * w, 0.34 * w, 0.3 * w), 0.14 * w, 0.14 * w);
      break;
    case 3:  // camera
      path.addRoundedRect(QRectF(r.left() + 0.08 * w, r.top() + 0.26 * w, 0.84 * w, 0.6 * w), 0.14 * w, 0.14 * w);
      path.addRect(QRectF(r.left() + 0.34 * w, r.top() + 0.14 * w, 0.32 * w, 0.14 * w));
      break;
    default: {  // settings gear
      const QPointF o = r.center();
      // Eight teeth 45 degrees apart, each drawn above the origin and then turned about the icon's
      // centre. The disc added afterwards overlaps their inner ends, and simplified() below merges
      // it with them.
      for (int i = 0; i < 8; ++i) {
        QTransform tr;
        tr.translate(o.x(), o.y());
        tr.rotate(i * 45);
        QPainterPath tooth;
        tooth.addRect(QRectF(-0.08 * w, -0.46 * w, 0.16 * w, 0.2 * w));
        path = path.united(tr.map(tooth));
      }
      path.addEllipse(o, 0.32 * w, 0.32 * w);
      break;
    }
  }
  if (filled) {
    p.fillPath(path.simplified(), brush);
    // The lens and the gear's hub are laid over the filled shape in near-white. The camera's body
    // spans 0.26 to 0.86 of the height, so its middle is 0.56 and the lens sits 0.06 below the
    // icon's centre.
    if (tab == 3 || tab == 2) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 255, 255, 220));
      p.drawEllipse(r.center() + QPointF(0, tab == 3 ? 0.06 * w : 0), 0.13 * w, 0.13 * w);
    }
  } else {
    p.setPen(QPen(brush, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path.simplified());
    if (tab == 3) p.drawEllipse(r.center() + QPointF(0, 0.06 * w), 0.15 * w, 0.15 * w);
  }
  p.restore();
}

// Blends each channel linearly, alpha included: `k` 0 gives `a`, 1 gives `b`.
QColor mix(const QColor& a, const QColor& b, double k) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * k, a.greenF() + (b.greenF() - a.greenF()) * k,
                          a.blueF() + (b.blueF() - a.blueF()) * k, a.alphaF() + (b.alphaF() - a.alphaF()) * k);
}

QColor railBackground(const QvTheme& t) { return t.dark ? QColor::fromRgba(0xFF15181D) : QColor::fromRgba(0xFFF3F5F8); }
QColor barColor(const QvTheme& t) { return t.dark ? QColor::fromRgba(0xF51E2228) : QColor::fromRgba(0xF5FFFFFF); }

// The count pill or dot at `corner` (its top-right point).
void paintBadge(QPainter& p, QPointF corner, int count, bool dot, const QColor& fill, const QColor& text,
                const QColor& border, double fontSize) {
  // A count wins over the dot, and with neither nothing is drawn. The pill grows leftwards from
  // the corner as its text widens; at the least width of 18 it is a circle, since its height is 18
  // and its radius 9.
  if (count > 0) {
    const QString label = chat_rows::badgeText(count);
    const QFont f = zk_style::font(fontSize, 700);
    const double w = std::max(18.0, QFontMetricsF(f).horizontalAdvance(label) + 10);
    const QRectF pill(corner.x() - w, corner.y(), w, 18);
    p.setPen(QPen(border, 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(pill, 9, 9);
    p.setPen(text);
    p.setFont(f);
    p.drawText(pill, Qt::AlignCenter, label);
  } else if (dot) {
    p.setPen(QPen(border, 1.5));
    p.setBrush(Zk::danger());
    p.drawEllipse(QRectF(corner.x() - 10, corner.y(), 10, 10));
  }
}

bool activates(QKeyEvent* e) {
  return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space;
}

// The settings entry of the rail: the own avatar in a ring.
class RailAvatar : public ZkWidget {
 public:
  explicit RailAvatar(QWidget* parent) : ZkWidget(parent) {
    setObjectName(QStringLiteral("railSettings"));
    zk_tip::set(this, L(QStringLiteral("设置")));
    setAccessibleName(L(QStringLiteral("设置")));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
  }
  // The avatar and ring are rebuilt only when the name or face differs, or when no avatar exists
  // yet; other calls just swap the callback and the highlight.
  void set(bool current, QString name, QString face, std::function<void()> onTap) {
    const bool changed = name != name_ || face != face_;
    current_ = current;
    name_ = std::move(name);
    face_ = std::move(face);
    onTap_ = std::move(onTap);
    if (changed || !avatar_) {
      delete ring_;
      avatar_ = new ZkAvatar(name_, 17, face_);
      ring_ = new ZkRing(avatar_, 2, 2, this);
      // A child made after its parent is on screen stays hidden until shown, and gets no resize
      // event from the parent, so both are done by hand. resizeEvent ignores its argument, which
      // makes the null harmless.
      ring_->show();
      resizeEvent(nullptr);
    }
    update();
  }
  QSize sizeHint() const override {
    const QSize ring = ring_ ? ring_->sizeHint() : QSize(px(42), px(42));
    return ring + QSize(px(12), px(12));
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (!ring_) return;
    const QSize hint = ring_->sizeHint();
    ring_->setGeometry((width() - hint.width()) / 2, (height() - hint.height()) / 2, hint.width(), hint.height());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *theme();
    QColor fill = Qt::transparent;
    // The tint for the current tab takes precedence over the hover and focus wash, so the two
    // never add up.
    if (current_)
      fill = QColor(Zk::accent(t).red(), Zk::accent(t).green(), Zk::accent(t).blue(), 36);
    else if (underMouse() || hasFocus())
      fill = Zk::hover(t);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), px(16), px(16));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Letting go outside the widget cancels the tap.
    if (rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (activates(e) && onTap_) return onTap_();
    // Other keys go to the base class, as does an activating key while no callback is set.
    ZkWidget::keyPressEvent(e);
  }

 private:
  bool current_ = false;
  QString name_, face_;
  QPointer<ZkAvatar> avatar_;
  QPointer<ZkRing> ring_;
  std::function<void()> onTap_;
};

// Assistive technology reads a tab as a button named by its label,
// selected while its tab shows.
class TabAccessible : public QAccessibleWidget {
 public:
  explicit TabAccessible(TabMark* tab) : QAccessibleWidget(tab, QAccessible::Button) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    // The cast holds because tabAccessible creates this object only for a TabMark.
    s.selected = static_cast<const TabMark*>(widget())->current();
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& action) override {
    if (action != pressAction()) return;
    // Pressing through assistive technology becomes a Space key press, so it takes the same path
    // through keyPressEvent as the keyboard does. sendEvent delivers before it returns, so the
    // event can live on the stack.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(widget(), &press);
  }
};

QAccessibleInterface* tabAccessible(const QString& className, QObject* object) {
  // Qt asks with class names as text, so these two must match the classes' names exactly. Null
  // leaves the object to other factories or to Qt's own handling.
  if (className != QLatin1String("RailButton") && className != QLatin1String("TabCell")) return nullptr;
  if (auto* tab = dynamic_cast<TabMark*>(object)) return new TabAccessible(tab);
  return nullptr;
}

}  // namespace

namespace home_pane {
// First the gap under the floating bar, then the gap that content above the bar must keep: the
// bar's 62 plus 10 of air. A padding of 34 gives 28 and 100, a padding of 10 gives 8 and 80, and
// none gives 10 and 82.
std::pair<double, double> barGaps(double bottomPadding) {
  const double a = bottomPadding > 0 ? std::max(8.0, bottomPadding - 6) : 10;
  return {a, a + 72};
}
}  // namespace home_pane

// ---------------------------------------------------------------- TabMark

TabMark::TabMark(int tab, QEasingCurve fade, QWidget* parent) : ZkWidget(parent), tab_(tab) {
  // The factory is global to the application, so the static makes the first tab install it and
  // later ones skip it.
  static const bool factory = [] {
    QAccessible::installFactory(tabAccessible);
    return true;
  }();
  (void)factory;
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(L(QString::fromUtf8(labelOf(tab))));
  lookAnim_.setDuration(200);
  lookAnim_.setEasingCurve(fade);
  connect(&lookAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    look_ = v.toDouble();
    update();
  });
}

// Takes the new state and starts the fade if the selection changed. The accessible name is looked
// up again on each call, so it follows what L returns at that time.
void TabMark::set(bool current, int count, bool dot, std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  count_ = count;
  dot_ = dot;
  setAccessibleName(L(QString::fromUtf8(labelOf(tab_))));
  if (!placed_) {
    // The first look is taken at once; only changes animate.
    placed_ = true;
    current_ = current;
    look_ = current ? 1 : 0;
  } else if (current != current_) {
    current_ = current;
    // Sent after current_ is updated, because a listener that asks for the state in reply reads it
    // through current().
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    lookAnim_.stop();
    // Starts from the value shown now, not from an end point: a tab deselected at 0.4 fades from
    // 0.4 to 0 without a jump.
    lookAnim_.setStartValue(look_);
    lookAnim_.setEndValue(current ? 1.0 : 0.0);
    lookAnim_.start();
  }
  update();
}

QString TabMark::badge() const { return count_ > 0 ? chat_rows::badgeText(count_) : QString(); }

// ---------------------------------------------------------------- RailButton

RailButton::RailButton(int tab, QWidget* parent) : TabMark(tab, QEasingCurve::OutCubic, parent) {
  // TabRail::button finds the button by this name, so the two formats must stay the same.
  setObjectName(QStringLiteral("rail%1").arg(tab));
  // Makes Qt repaint on enter and leave, which the underMouse() test in paintEvent relies on.
  setAttribute(Qt::WA_Hover);
}


void RailButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = scale();
  p.scale(s, s);
  const QvTheme& t = *theme();
  // The painter is scaled, so the size is divided by the same factor and everything below is in
  // unscaled units.
  const QRectF r(0, 0, width() / s, height() / s);
  // Once the fade reaches 1 the gradient covers the button, so the wash would not be seen.
  if ((underMouse() || hasFocus()) && look_ < 1) {
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::hoverWash(t));
    p.drawRoundedRect(r, 16, 16);
  }
  if (look_ > 0) {
    p.setOpacity(look_);
    QColor shadow = Zk::accent(t);
    shadow.setAlphaF(0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawRoundedRect(r.adjusted(1, 3, -1, 1), 16, 16);
    p.setBrush(Zk::brandGradient(r));
    p.drawRoundedRect(r.adjusted(0, 0, 0, -2), 16, 16);
    p.setOpacity(1);
  }
  const QColor ink = mix(Zk::sub(t), Qt::white, look_);
  // The icon switches between outline and filled at once with current_, while its colour follows
  // the fade.
  paintTabIcon(p, tab_, QRectF(r.center().x() - 11, 8, 22, 22), ink, current_);
  p.setPen(ink);
  const QFont f = zk_style::font(11, 600);
  p.setFont(f);
  const QString label = L(QString::fromUtf8(labelOf(tab_)));
  p.drawText(QRectF(2, 33, r.width() - 4, 16), Qt::AlignCenter,
             QFontMetricsF(f).elidedText(label, Qt::ElideRight, r.width() - 4));
  const QColor rail = railBackground(t);
  // Badge colours swap on the selected tab, where an accent pill would be lost against the
  // gradient behind it.
  paintBadge(p, QPointF(r.right() + 2 - 0.5, -4 + 0.5 + 4), count_, dot_, current_ ? Qt::white : Zk::accent(t),
             current_ ? Zk::accent(t) : Qt::white, rail, 10.5);
}

void RailButton::mouseReleaseEvent(QMouseEvent* e) {
  if (rect().contains(e->position().toPoint()) && onTap_) onTap_();
}

void RailButton::keyPressEvent(QKeyEvent* e) {
  if (activates(e) && onTap_) return onTap_();
  ZkWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------- TabRail

TabRail::TabRail(QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("tabRail"));
  logo_ = new QvLogo(40, 12, this);
  // Covers tabs 0, 1 and 3; tab 2, the settings, is the avatar at the foot of the rail.
  for (int i = 0; i < 3; ++i) buttons_[i] = new RailButton(kTabs[i].tab, this);
  settings_ = new RailAvatar(this);
  setFixedWidth(px(72));
}

// Null for a tab without a rail button, which includes 2: its widget comes from settingsButton().
RailButton* TabRail::button(int tab) const {
  for (RailButton* b : buttons_)
    if (b->objectName() == QStringLiteral("rail%1").arg(tab)) return b;
  return nullptr;
}

void TabRail::set(int tab, const TabMarks& marks, QString ownName, QString ownFace, std::function<void(int)> onTab) {
  tab_ = tab;
  onTab_ = std::move(onTab);
  // These callbacks look up onTab_ when tapped, so they use the handler stored last, and do
  // nothing if it is empty.
  auto tapOf = [this](int n) {
    return [this, n] {
      if (onTab_) onTab_(n);
    };
  };
  for (int i = 0; i < 3; ++i) {
    const int n = kTabs[i].tab;
    buttons_[i]->set(tab == n, marks.counts[n], marks.dots[n], tapOf(n));
  }
  static_cast<RailAvatar*>(settings_)->set(tab == 2, std::move(ownName), std::move(ownFace), tapOf(2));
  // Set again because px() depends on the scale, which may have changed since construction.
  // Placing follows, as the avatar's size hint can differ too.
  setFixedWidth(px(72));
  place();
}

void TabRail::setTabs(const QSet<int>& tabs) {
  // Starts at 1: the chats tab is not subject to `tabs` and stays shown.
  for (int i = 1; i < 3; ++i) buttons_[i]->setVisible(tabs.contains(kTabs[i].tab));
  settings_->setVisible(tabs.contains(2));
  place();
}

void TabRail::place() {
  const double s = scale();
  double y = 14;
  logo_->setGeometry(int((72 - 40) / 2 * s), int(y * s), px(40), px(40));
  y += 40 + 18;
  for (RailButton* b : buttons_) {
    // isHidden() tells whether this button itself was hidden; isVisible() would also be false
    // while the rail is not on screen. Hidden buttons leave no gap: the shown ones start at 72,
    // 136 and 200 in unscaled units.
    if (b->isHidden()) continue;
    b->setGeometry(int((72 - 58) / 2 * s), int(y * s), px(58), px(56));
    y += 56 + 8;
  }
  const QSize hint = settings_->sizeHint();
  settings_->setGeometry((width() - hint.width()) / 2, height() - hint.height() - px(14), hint.width(), hint.height());
}

void TabRail::resizeEvent(QResizeEvent*) { place(); }

void TabRail::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), railBackground(*theme()));
}

// ---------------------------------------------------------------- TabCell

TabCell::TabCell(int tab, QWidget* parent) : TabMark(tab, QEasingCurve::Linear, parent) {
  setObjectName(QStringLiteral("cell%1").arg(tab));
  pressAnim_.setDuration(140);
  pressAnim_.setEasingCurve(QEasingCurve::OutQuad);
  connect(&pressAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    pressScale_ = v.toDouble();
    update();
  });
}

void TabCell::press(bool pressed) {
  // Repeated calls with the same state must not restart the animation. A change starts from the
  // current scale, so a quick release springs back from wherever the press had got to.
  if (pressed == pressed_) return;
  pressed_ = pressed;
  pressAnim_.stop();
  pressAnim_.setStartValue(pressScale_);
  pressAnim_.setEndValue(pressed ? 0.9 : 1.0);
  pressAnim_.start();
}

void TabCell::mousePressEvent(QMouseEvent*) { press(true); }

void TabCell::mouseReleaseEvent(QMouseEvent* e) {
  // Runs before the position test, so the cell springs back even when the pointer is let go
  // outside and no tap follows.
  press(false);
  if (rect().contains(e->position().toPoint()) && onTap_) onTap_();
}

void TabCell::keyPressEvent(QKeyEvent* e) {
  if (activates(e) && onTap_) return onTap_();
  ZkWidget::keyPressEvent(e);
}

void TabCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = scale();
  p.scale(s, s);
  const QvTheme& t = *theme();
  const QRectF r(0, 0, width() / s, height() / s);
  // Moves the origin to the centre, scales, and moves back, so the pressed cell shrinks about its
  // middle rather than towards the top left corner.
  p.translate(r.center());
  p.scale(pressScale_, pressScale_);
  p.translate(-r.center());
  const QRectF box(r.center().x() - 17, r.center().y() - 22, 34, 26);
  const QRectF icon(box.center() - QPointF(12, 12), QSizeF(24, 24));
  if (current_)
    paintTabIcon(p, tab_, icon, Zk::brandGradient(icon), true);
  else
    paintTabIcon(p, tab_, icon, Zk::sub(t), false);
  paintBadge(p, QPointF(box.right() + 6, box.top() - 4), count_, dot_, Zk::danger(), Qt::white, barColor(t), 10);
  QFont f(QStringLiteral("Noto Sans CJK SC"));
  f.setPointSizeF(11.5 * 0.75);
  // A weight cannot be blended like the colour, so it flips as the fade passes the halfway mark.
  f.setWeight(look_ > 0.5 ? QFont::Bold : QFont::Medium);
  p.setFont(f);
  p.setPen(mix(Zk::sub(t), Zk::accent(t), look_));
  const QString label = L(QString::fromUtf8(labelOf(tab_)));
  p.drawText(QRectF(0, box.bottom() + 3, r.width(), 16), Qt::AlignHCenter | Qt::AlignTop,
             QFontMetricsF(f).elidedText(label, Qt::ElideRight, r.width()));
  if (hasFocus()) {
    p.setPen(QPen(Zk::accent(t), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 18, 18);
  }
}

// ---------------------------------------------------------------- TabBar

TabBar::TabBar(QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("tabBar"));
  for (int i = 0; i < 4; ++i) cells_[i] = new TabCell(kTabs[i].tab, this);
  slide_.setDuration(320);
  slide_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    // Counted in cells, not pixels, so a resize during the slide needs no correction: 1.5 is
    // halfway between the second and third cells.
    highlight_ = v.toDouble();
    update();
  });
}

// Searches by the name the TabCell constructor sets; null when no cell has that tab.
TabCell* TabBar::cell(int tab) const {
  for (TabCell* c : cells_)
    if (c->objectName() == QStringLiteral("cell%1").arg(tab)) return c;
  return nullptr;
}

QList<TabCell*> TabBar::shownCells() const {
  QList<TabCell*> out;
  for (TabCell* c : cells_) {
    if (!c->isHidden()) out << c;
  }
  return out;
}

void TabBar::setTabs(const QSet<int>& tabs) {
  for (int i = 1; i < 4; ++i) cells_[i]->setVisible(tabs.contains(kTabs[i].tab));
  place();
}

void TabBar::set(int tab, const TabMarks& marks, std::function<void(int)> onTab) {
  for (int i = 0; i < 4; ++i) {
    const int n = kTabs[i].tab;
    cells_[i]->set(n == tab, marks.counts[n], marks.dots[n], [onTab, n] {
      if (onTab) onTab(n);
    });
  }
  const QList<TabCell*> shown = shownCells();
  // The position among shown cells, not the tab number: with all four shown, tab 3 is at 2 and tab
  // 2 at 3; with only tabs 0 and 2 shown, tab 2 is at 1. A hidden or unknown tab gives -1, which
  // becomes the first place.
  const int position = std::max<int>(0, static_cast<int>(shown.indexOf(cell(tab))));
  // While tab_ is still negative there is no earlier place to slide from, so the highlight is put
  // straight where it belongs.
  if (tab_ < 0) {
    highlight_ = position;
  } else if (tab != tab_) {
    slide_.stop();
    slide_.setStartValue(highlight_);
    slide_.setEndValue(double(position));
    slide_.start();
  }
  tab_ = tab;
  update();
}

void TabBar::resizeEvent(QResizeEvent*) { place(); }

void TabBar::place() {
  const double s = scale();
  const double inner = width() / s - 10;
  const QList<TabCell*> shown = shownCells();
  // Shares the width between the shown cells after 5 units of margin at each side: a bar 330 wide
  // with four cells gives 80 each, starting at 5, 85, 165 and 245. The lower limit of 1 prevents a
  // division by zero.
  const double each = inner / std::max<qsizetype>(1, shown.size());
  for (int i = 0; i < shown.size(); ++i)
    shown[i]->setGeometry(int((5 + i * each) * s), px(5), int(each * s), height() - px(10));
  update();
}

void TabBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = scale();
  p.scale(s, s);
  const QvTheme& t = *theme();
  const QRectF r(0, 0, width() / s, height() / s);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, t.dark ? 60 : 22));
  p.drawRoundedRect(r.adjusted(1, 2, -1, 0), 26, 26);
  p.setPen(QPen(Zk::line(t), 0.8));
  p.setBrush(barColor(t));
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -2), 26, 26);
  // Must follow the same sum as place(), or the highlight would not line up with the cells.
  const double each = (r.width() - 10) / std::max<qsizetype>(1, shownCells().size());
  QColor tint = Zk::accent(t);
  tint.setAlphaF(t.dark ? 0.22 : 0.12);
  p.setPen(Qt::NoPen);
  p.setBrush(tint);
  p.drawRoundedRect(QRectF(5 + highlight_ * each, 5, each, r.height() - 12), 21, 21);
}

// ---------------------------------------------------------------- Pane

Pane::Pane(QWidget* parent, TimerSource& timers, AppUpdate* update) : ZkWidget(parent) {
  setObjectName(QStringLiteral("homeList"));
  rail_ = new TabRail(this);
  chats_ = new ChatList(this, timers);
  // Without an AppUpdate no strip is made, and update_ must be tested before use.
  if (update) update_ = new AppUpdateBar(*update, {}, this);
  bar_ = new TabBar(this);
  // Keys go from the chat list on to the tabs: the rail's, then the bar's
  // (only one of them shows).
  QWidget* previous = chats_->view();
  for (QWidget* next : {static_cast<QWidget*>(rail_->button(0)), static_cast<QWidget*>(rail_->button(1)),
                        static_cast<QWidget*>(rail_->button(3)), rail_->settingsButton(),
                        static_cast<QWidget*>(bar_->cell(0)), static_cast<QWidget*>(bar_->cell(1)),
                        static_cast<QWidget*>(bar_->cell(3)), static_cast<QWidget*>(bar_->cell(2))}) {
    setTabOrder(previous, next);
    previous = next;
  }
}

void Pane::setInputs(Inputs in) {
  // The widget being replaced is hidden before in_ is overwritten, since its pointer is lost
  // afterwards. It is not deleted here.
  if (in_.otherTab && in_.otherTab != in.otherTab) in_.otherTab->hide();
  in_ = std::move(in);
  // Which tabs show is settled before set(), because the bar counts its highlight position among
  // the shown cells.
  rail_->setTabs(in_.tabs);
  bar_->setTabs(in_.tabs);
  rail_->set(in_.tab, in_.marks, in_.ownName, in_.ownFace, in_.onTab);
  bar_->set(in_.tab, in_.marks, in_.onTab);
  rail_->setVisible(in_.split);
  bar_->setVisible(!in_.split);
  // A copy, so the name and inset added here do not alter the stored inputs.
  ChatList::Inputs chats = in_.chats;
  chats.ownName = in_.ownName;
  // The list runs beneath the floating bar, so it needs room at its end for the last rows to clear
  // it. In the split layout nothing covers the list.
  if (!in_.split) chats.list.bottomInset = home_pane::barGaps(in_.bottomPadding).second;
  chats_->setInputs(std::move(chats));
  chats_->setVisible(in_.tab == 0);
  if (in_.otherTab) {
    // setParent() hides a widget, so it is called only when the parent differs, and the visibility
    // is set after it.
    if (in_.otherTab->parentWidget() != this) in_.otherTab->setParent(this);
    in_.otherTab->setVisible(in_.tab != 0);
  }
  place();
  update();
}

void Pane::place() {
  const double s = scale();
  const int w = width(), h = height();
  QRect body;
  if (in_.split) {
    const int rail = px(72);
    rail_->setGeometry(0, 0, rail, h);
    const int left = rail + px(1);
    const bool updating = update_ && !update_->isHidden();
    const QSize up = updating ? update_->sizeHint() : QSize(0, 0);
    // The strip takes height from the body, with 6 units above and 6 below it. At scale 1 with a
    // height of 600 and a hint of 48, the body ends at 540 and the strip spans 546 to 594.
    const int upH = updating ? up.height() + px(12) : 0;
    body = QRect(left, 0, w - left, h - upH);
    if (updating) update_->setGeometry(left + px(10), h - upH + px(6), w - left - px(20), up.height());
  } else {
    const auto [a, b] = home_pane::barGaps(in_.bottomPadding);
    body = QRect(0, 0, w, h);
    // Here the body keeps the full height and the bar floats over it. At scale 1 with a height of
    // 600 and no padding, the bar spans 528 to 590 and an update strip ends at 518, 10 above it.
    bar_->setGeometry(px(12), h - int(a * s) - px(62), w - px(24), px(62));
    // The other tab's widget may have become a child later than the bar and would then lie on top,
    // so bar and strip are raised on each placing.
    bar_->raise();
    if (update_ && !update_->isHidden()) {
      const int upH = update_->sizeHint().height();
      update_->setGeometry(0, h - int(b * s) - upH, w, upH);
      update_->raise();
    }
  }
  chats_->setGeometry(body);
  if (in_.otherTab) in_.otherTab->setGeometry(body);
}

void Pane::resizeEvent(QResizeEvent*) { place(); }

void Pane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QvTheme& t = *theme();
  p.fillRect(rect(), Zk::surface(t));
  // Fills the one-unit gap that place() leaves between the rail and the body.
  if (in_.split) p.fillRect(QRect(px(72), 0, px(1), height()), Zk::line(t));
}

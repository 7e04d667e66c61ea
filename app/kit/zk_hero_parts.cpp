/*
 * Paints three small themed widgets, a switch, a star and a divider band, and assembles pages made
 * of a bar over a scrolling column. The calls have an order: frame() builds the parts, the caller
 * fills the column, and finish() hands it to the scroll area.
 */
#include "kit/zk_hero_parts.h"

#include <cmath>

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"

namespace {

// What ZkWidget::px gives its subclasses, for the layouts built here.
int logicalPx(double logical) { return static_cast<int>(std::ceil(logical * app_theme::appDeskScale().value() - 1e-9)); }

}  // namespace

// Mouse events pass through to the widget behind, so the mark never toggles itself; its owner
// calls setOn().
ZkSwitchMark::ZkSwitchMark(bool on, QWidget* parent) : ZkWidget(parent), on_(on) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize ZkSwitchMark::sizeHint() const { return QSize(px(46), px(28)); }

void ZkSwitchMark::setOn(bool on) {
  on_ = on;
  update();
}

void ZkSwitchMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = scale();
  const QRectF r = QRectF(rect()).adjusted(1 * s, 1 * s, -1 * s, -1 * s);
  const QvTheme& t = *theme();
  p.setPen(Qt::NoPen);
  p.setBrush(on_ ? Zk::accent(t) : Zk::line(t));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  // At scale 1 a mark of 46 by 28 has a track from 1 to 45 across and 26 high. The knob is then 22
  // wide, starting at 3 when off and at 21 when on, 2 away from the track's end either way.
  const double d = r.height() - 4 * s;
  const double x = on_ ? r.right() - 2 * s - d : r.left() + 2 * s;
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, r.top() + 2 * s, d, d));
}

ZkTitleStar::ZkTitleStar(QWidget* parent) : ZkWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

QSize ZkTitleStar::sizeHint() const { return QSize(px(20), px(20)); }

void ZkTitleStar::paintEvent(QPaintEvent*) {
  ScaledPainter s(this, scale());
  zk_icons::paint(s.p, zk_icons::Icon::star, QRectF(0, 0, 20, 20), Zk::accent(*theme()));
}

ZkBand::ZkBand(QWidget* parent) : ZkWidget(parent) { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); }

QSize ZkBand::sizeHint() const { return QSize(px(100), px(8)); }

void ZkBand::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::line(*theme()));
}

namespace zk_hero {

// The page must not have a layout yet, as Qt installs only one per widget. The bar is the page's
// child, so the page pointer held by its back callback stays good as long as the bar exists.
Frame frame(QWidget* page, std::function<QString()> title) {
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new ZkAppBar(std::move(title), [page] { PageStack::closePage(page); }, {}, page);
  bar->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar);
  Frame f;
  f.scroll = new QScrollArea(page);
  f.scroll->setFrameShape(QFrame::NoFrame);
  f.scroll->setWidgetResizable(true);
  f.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  f.scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(f.scroll, 1);
  // Has no parent until finish() passes it on, so nothing else deletes it before then.
  f.columnWidget = new QWidget;
  f.column = new QVBoxLayout(f.columnWidget);
  f.column->setContentsMargins(0, logicalPx(8), 0, logicalPx(24));
  f.column->setSpacing(logicalPx(6));
  return f;
}

void finish(const Frame& f) {
  // The scroll area takes ownership here. setWidget() also switches the background fill on, so the
  // fill can only be cleared after this call.
  f.scroll->setWidget(f.columnWidget);
  // The scroll paints the column's background unless told not to; the page paints it.
  f.columnWidget->setAutoFillBackground(false);
}

// The equal stretches at both ends centre the title and star as a pair. The row comes back without
// a parent: the caller adds it to a layout, which also gives the two widgets theirs.
QLayout* starredTitle(const QString& title, const QString& titleName, const QString& starName) {
  auto* row = new QHBoxLayout;
  row->setSpacing(logicalPx(6));
  row->addStretch(1);
  auto* text = new overlay_parts::ZkText(title, 22, 700, [] { return Zk::ink(*app_theme::currentTheme()); });
  text->setObjectName(titleName);
  row->addWidget(text);
  auto* star = new ZkTitleStar;
  star->setObjectName(starName);
  row->addWidget(star, 0, Qt::AlignVCenter);
  row->addStretch(1);
  return row;
}

}  // namespace zk_hero

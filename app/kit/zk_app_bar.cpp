/*
 * Arranges a page's top bar by hand, without a Qt layout: place() sets the geometry of the back
 * button and the actions, and the title is painted straight onto the bar. Resizes, restyles and
 * layout requests all end in place(). Both the minimum size and titleRect() build on
 * actionsWidth(), so hidden or deleted actions take no room in either.
 */
#include "kit/zk_app_bar.h"

#include <cmath>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPainter>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_tip.h"

using l10n::L;

namespace {

const auto& m = zk_metrics::appBar;

// Rounds up to whole widget pixels. The 1e-9 keeps a floating-point excess from adding a pixel:
// 48.0000000001 gives 48, not 49.
int toPx(double logical) { return static_cast<int>(std::ceil(logical * app_theme::appDeskScale().value() - 1e-9)); }

class BackButton : public QAbstractButton {
 public:
  explicit BackButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("back"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    retranslate();
  }
  // The translated words are stored as a finished string, so ZkAppBar::restyle() calls this again
  // to refresh them.
  void retranslate() {
    zk_tip::set(this, L(QStringLiteral("返回")));
    setAccessibleName(toolTip());
  }
  QSize sizeHint() const override { return QSize(toPx(m.leading), toPx(m.height)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor color = Zk::ink(*app_theme::currentTheme());
    if (!isEnabled()) color.setAlphaF(0.45f);
    const double side = toPx(m.backIcon);
    zk_icons::paint(p, zk_icons::Icon::back, QRectF((width() - side) / 2, (height() - side) / 2, side, side), color);
  }
};

}  // namespace

ZkAppBar::ZkAppBar(std::function<QString()> title, std::function<void()> onBack, QList<QWidget*> actions,
                   QWidget* parent)
    : ZkWidget(parent), title_(std::move(title)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  if (onBack) {
    back_ = new BackButton(this);
    connect(back_, &QAbstractButton::clicked, this, [this, onBack = std::move(onBack)] {
      // The callback may close the page and with it this bar.
      QPointer<ZkAppBar> self(this);
      onBack();
      if (self) emit backClicked();
    });
  }
  for (QWidget* action : actions) {
    if (!action) continue;
    action->setParent(this);
    // setParent() hides a widget, so it has to be shown again; an action hidden beforehand becomes
    // visible too.
    action->show();
    actions_ << action;
  }
  restyle();
}

QSize ZkAppBar::sizeHint() const { return QSize(px(320), px(m.height)); }

QSize ZkAppBar::minimumSizeHint() const {
  return QSize((back_ ? px(m.leading) : 0) + actionsWidth() + px(m.actionsEnd), px(m.height));
}

// Gaps count only between shown actions. With none shown the result is 0, which titleRect() takes
// as no actions at all.
int ZkAppBar::actionsWidth() const {
  int w = 0, shown = 0;
  for (const QPointer<QWidget>& action : actions_) {
    if (!action || action->isHidden()) continue;
    w += action->sizeHint().width();
    ++shown;
  }
  return w + std::max(0, shown - 1) * px(m.actionGap);
}

// The largest margin needed on either side is used on both, which keeps the title centred on the
// bar and not on the free space. In a bar 400 wide that needs 56 on the left and 100 on the right,
// the title gets 200.
QRectF ZkAppBar::titleRect() const {
  int side = px(m.titleSide);
  if (back_) side = std::max(side, px(m.leading));
  if (const int end = actionsWidth(); end > 0) side = std::max(side, end + px(m.actionsEnd) + px(m.actionGap));
  return QRectF(side, 0, std::max(0, width() - 2 * side), height());
}

void ZkAppBar::place() {
  if (back_) back_->setGeometry(0, 0, px(m.leading), height());
  int right = width() - px(m.actionsEnd);
  // Placed from the right edge inwards, so the list is walked backwards to keep the last action
  // rightmost.
  for (auto it = actions_.crbegin(); it != actions_.crend(); ++it) {
    QWidget* action = *it;
    if (!action || action->isHidden()) continue;
    const QSize hint = action->sizeHint();
    const int h = std::min(hint.height(), height());
    right -= hint.width();
    action->setGeometry(right, (height() - h) / 2, hint.width(), h);
    right -= px(m.actionGap);
  }
}

bool ZkAppBar::event(QEvent* e) {
  // An action whose size changed asks its parent for a new layout.
  if (e->type() == QEvent::LayoutRequest) {
    place();
    // The title's room depends on the actions' widths, so it is painted again.
    update();
  }
  return ZkWidget::event(e);
}

void ZkAppBar::resizeEvent(QResizeEvent*) { place(); }

void ZkAppBar::restyle() {
  setFixedHeight(px(m.height));
  // back_ is either null or the BackButton made in the constructor, so the cast holds.
  if (auto* back = static_cast<BackButton*>(back_)) back->retranslate();
  place();
}

void ZkAppBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QvTheme& t = *theme();
  p.fillRect(rect(), Zk::surface(t));
  const QFont font = zk_style::font(m.titleSize * scale(), m.titleWeight);
  const QRectF box = titleRect();
  p.setFont(font);
  p.setPen(Zk::ink(t));
  p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine,
             QFontMetricsF(font).elidedText(title(), Qt::ElideRight, box.width()));
}

/*
 * Opens a message's context menu, either as a plain anchored menu or as a modal stage that lifts
 * the message over a blurred copy of the window. showMessageMenuAny picks the form, builds the
 * stage and waits for its answer. Inside the stage, layoutAt turns the current sizes into a layout
 * in logical pixels; place() applies its end state to the real widgets, while paintSnapshot draws
 * their pictures at the positions in between. The two must agree at full opening, or the boxes
 * would jump when the widgets replace their pictures.
 */
#include "kit/message_menu.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QResizeEvent>

#include "kit/menu_placement.h"
#include "kit/zk_overlays_parts.h"

using overlay_parts::px;
using overlay_parts::scale;
using overlay_parts::theme;

namespace {

// Lengths are in logical pixels and get scaled where they are used. The fill is a function because
// it depends on the theme at the moment of the call, which a constexpr value could not follow.
struct StageLook {
  double radius = 14, headerRadius = 24, elevation = 10, menuPad = 6;
  double headerInsetX = 6, headerInsetY = 2;
  QColor shadow = QColor(0, 0, 0, 0x66);
  int durationMs = 220;
  double blurSigma = 10, veil = 0.5;
  static QColor fill() { return theme()->dark ? QColor::fromRgba(0xFF18233A) : QColor(Qt::white); }
};
constexpr StageLook kStage{};

QRectF toLogical(const QRectF& r, double s) { return {r.topLeft() / s, r.size() / s}; }
// Rounds to whole pixels, so it belongs at the very end of a calculation. At a scale of 1.25 a
// width of 280 becomes 350.
QRect toPixels(const QRectF& r, double s) { return QRectF(r.topLeft() * s, r.size() * s).toRect(); }

// The lifted message, the optional header above it and the menu below it,
// over a blurred and darkened copy of the conversation.
// The header row (reactions) in a strip of its own: wider than the menu, it
// scrolls sideways, also under a plain mouse wheel.
class HeaderStrip : public QScrollArea {
 public:
  HeaderStrip(QWidget* header, QWidget* parent = nullptr) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    setWidget(header);
    // Has to follow setWidget, which turns the widget's background filling on.
    header->setAutoFillBackground(false);
  }
  // Asks for the header's whole width, which the menu caps at its widest.
  QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QSize(); }
  // A minimum width of zero lets the strip become narrower than the header, while the height stays
  // whole because there is no vertical scrolling.
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QScrollArea::resizeEvent(e);
    // The header never gets narrower than its hint, and the excess over the viewport is what can
    // be scrolled. A header with room to spare is stretched to fill the strip.
    if (widget()) widget()->resize(std::max(widget()->sizeHint().width(), viewport()->width()), viewport()->height());
  }
  void wheelEvent(QWheelEvent* e) override {
    const QPoint delta = e->angleDelta();
    const int along = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    QScrollBar* bar = horizontalScrollBar();
    if (along == 0 || bar->maximum() == 0) return QScrollArea::wheelEvent(e);
    // A usual wheel notch of 120 moves three single steps: with a step of 20 that is 60 pixels.
    // The minus sign makes a positive delta scroll back towards the start.
    bar->setValue(bar->value() - along * bar->singleStep() / 40);
    e->accept();
  }
};

// The message card and the menu move between two parents: the stage itself when everything fits,
// and regionColumn_ when it must scroll. Code that reads their geometry has to know which parent
// applies.
class MessageMenuStage : public ZkRoute {
 public:
  MessageMenuStage(QWidget* context, QList<QWidget*> items, MessagePeek peek, QWidget* header)
      : ZkRoute(context, Options{Qt::transparent, true, kStage.durationMs, true}), peek_(std::move(peek)) {
    // What lies behind, taken once: the conversation does not change under
    // a modal stage.
    const QImage behind = parentWidget()->grab().toImage();
    // The grabbed image is in device pixels, so the sigma grows with their ratio: 10 becomes 20 on
    // a display with ratio 2.
    blurred_ = zk_style::blurred(behind, kStage.blurSigma * behind.devicePixelRatio());

    // An empty widget stands in for a missing card, so the code below can use card_ without a null
    // check.
    card_ = peek_.card ? peek_.card : new QWidget;
    card_->setParent(this);
    watchTaps(card_);

    menuCard_ = new ZkCard({kStage.radius, kStage.elevation, kStage.shadow, &StageLook::fill}, this);
    menuColumn_ = menu_parts::menuColumn(std::move(items), kStage.menuPad, menuCard_);
    // The menu always shows whole: when the stage is too tall, the region
    // around message and menu scrolls instead.
    menu_parts::setColumnOverflow(menuColumn_, false);

    if (header) {
      headerCard_ = new ZkCard({kStage.headerRadius, kStage.elevation, kStage.shadow, &StageLook::fill}, this);
      header_ = header;
      headerStrip_ = new HeaderStrip(header_, headerCard_);
    }

    region_ = new QScrollArea(this);
    region_->setFrameShape(QFrame::NoFrame);
    region_->setFocusPolicy(Qt::NoFocus);
    region_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    region_->viewport()->setAutoFillBackground(false);
    region_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    regionColumn_ = new QWidget;
    region_->setWidget(regionColumn_);
    regionColumn_->setAutoFillBackground(false);

    // Without a header the menu takes the second place, so paintSnapshot tells the boxes apart by
    // pointer and not by index.
    addBox(card_);
    if (headerCard_) addBox(headerCard_);
    addBox(menuCard_);
    addBox(region_);
  }

  zk_style::testing::StageBoxes boxesNow() const {
    zk_style::testing::StageBoxes out;
    out.open = !popped();
    const menu_placement::StageLayout at = layoutAt(1);
    const double s = scale();
    out.scrolling = at.scrolling;
    out.area = toPixels(at.area, s);
    QWidget* window = parentWidget();
    // Maps through the widget's current parent, because in the scrolling variant the geometry is
    // relative to the column and moves with the scroll position.
    auto inWindow = [window](const QWidget* w, QRect r) { return QRect(w->parentWidget()->mapTo(window, r.topLeft()), r.size()); };
    out.message = inWindow(card_, card_->geometry());
    out.menu = inWindow(menuCard_, menuCard_->card());
    if (headerCard_) out.header = inWindow(headerCard_, headerCard_->card());
    return out;
  }

 protected:
  QWidget* firstFocus() const override { return nullptr; }

  bool eventFilter(QObject* watched, QEvent* e) override {
    // The filter also sits on the card's descendants, since a child under the mouse can receive
    // the press instead of the card.
    if (card_ && watched->isWidgetType() && (watched == card_ || card_->isAncestorOf(static_cast<QWidget*>(watched)))) {
      if (e->type() == QEvent::MouseButtonPress) {
        pressAt_ = static_cast<QMouseEvent*>(e)->globalPosition();
      } else if (e->type() == QEvent::MouseButtonRelease) {
        // A tap on the lifted message closes the stage; a drag selects.
        const auto* m = static_cast<QMouseEvent*>(e);
        // Global positions stay comparable even if press and release reach different widgets. A
        // move of 3 across and 4 down measures exactly 5 and no longer counts as a tap.
        if (m->button() == Qt::LeftButton && QLineF(pressAt_, m->globalPosition()).length() < 5) pop();
      } else if (e->type() == QEvent::ChildAdded) {
        // Children that the card gains later are watched too, or taps on them would not close the
        // stage.
        if (auto* added = static_cast<QChildEvent*>(e)->child(); added && added->isWidgetType()) watchTaps(added);
      }
    }
    return ZkRoute::eventFilter(watched, e);
  }

  // Header and menu count as content; the message takes its own taps, and
  // a click anywhere else (also in the scrolling region) closes the stage.
  bool onContent(QPoint pos) const override {
    if (headerCard_ && headerCard_->isVisible() && headerCard_->card().contains(pos)) return true;
    // The parent test matters: inside regionColumn_ the geometry is in column coordinates and
    // cannot be compared with `pos`.
    if (menuCard_->parentWidget() == this && menuCard_->card().contains(pos)) return true;
    return card_->parentWidget() == this && card_->geometry().contains(pos);
  }

  // Works with the layout at e = 1, whatever the animation shows at the moment. The choice of
  // parent is made anew on each call, so a resize can switch between the fitting and the scrolling
  // variant.
  void place() override {
    const double s = scale();
    const menu_placement::StageLayout at = layoutAt(1);
    const QSizeF menuSize(at.menuWidth, menuHeight());
    const double h = peek_.rect.height() / s;
    if (headerCard_) {
      headerCard_->setCard(toPixels(QRectF(at.headerPos, headerSize()), s));
      headerStrip_->setGeometry(headerCard_->inner().adjusted(px(kStage.headerInsetX), px(kStage.headerInsetY),
                                                              -px(kStage.headerInsetX), -px(kStage.headerInsetY)));
      header_->resize(std::max(header_->sizeHint().width(), headerStrip_->width()), headerStrip_->height());
    }
    if (!at.scrolling) {
      // An empty rectangle keeps the unused region from covering the boxes.
      region_->setGeometry(QRect());
      card_->setParent(this);
      menuCard_->setParent(this);
      card_->setGeometry(toPixels(QRectF(QPointF(peek_.rect.left() / s, at.messageTop), QSizeF(peek_.rect.width() / s, h)), s));
      menuCard_->setCard(toPixels(QRectF(at.menuPos, menuSize), s));
    } else {
      region_->setGeometry(toPixels(at.region, s));
      // The column needs its new height before scrollToEnd runs, which computes the scroll range
      // from it.
      regionColumn_->resize(toPixels(QRectF(0, 0, at.region.width(), at.columnHeight), s).size());
      card_->setParent(regionColumn_);
      menuCard_->setParent(regionColumn_);
      card_->setGeometry(toPixels(QRectF(at.messageInColumn, QSizeF(peek_.rect.width() / s, h)), s));
      menuCard_->setCard(toPixels(QRectF(at.menuInColumn, menuSize), s));
      scrollToEnd();
    }
    // Follows setCard in both branches, because the inner rectangle comes from the card just set.
    menuColumn_->setGeometry(menuCard_->inner());
    // Reparenting hides a widget; the route shows its boxes when at rest.
    card_->setVisible(isVisible() && value() >= 1 && !popped());
    menuCard_->setVisible(card_->isVisible());
  }

  void animated() override {
    // At full opening the last drawn frame shows the column's end with no shift left, so the real
    // region must stand at its end as well.
    if (value() >= 1 && !popped()) scrollToEnd();
  }

  void paintUnder(QPainter& p) override {
    const double v = value();
    if (v <= 0) return;
    const double s = scale();
    // The area does not depend on the progress, so the end layout serves for each frame. Clipping
    // to it leaves the window outside the conversation undimmed.
    const QRect area = toPixels(layoutAt(1).area, s);
    p.save();
    p.setClipRect(area);
    // A blur that grows with the opening: the fully blurred copy faded in.
    p.setOpacity(std::clamp(v, 0.0, 1.0));
    p.drawImage(QPoint(0, 0), blurred_);
    p.setOpacity(1);
    // The veil's alpha grows with the progress: 64 halfway and 128 when fully open.
    p.fillRect(area, QColor(0, 0, 0, static_cast<int>(std::lround(255 * kStage.veil * v))));
    p.restore();
  }

  void paintSnapshot(QPainter& p, int index, const QPixmap& shot) override {
    const QWidget* box = boxes().value(index);
    // The region's own picture is skipped because the message and menu inside it are drawn one by
    // one.
    if (!box || box == region_ || shot.isNull()) return;
    const double v = value();
    const double e = zk_style::zkCurve(zk_style::ZkCurve::easeOutCubic).valueForProgress(v);
    // This curve runs past 1 before it settles, so it drives the growth only. Positions and
    // opacity use `e`, which does not overshoot.
    const double k = zk_style::zkCurve(zk_style::ZkCurve::easeOutBack).valueForProgress(v);
    const double s = scale();
    const menu_placement::StageLayout at = layoutAt(e);
    const double h = peek_.rect.height() / s;
    // The same offset that scrollToEnd gives the real region: a column of 900 in a region of 784
    // is drawn 116 higher.
    const double scrollOff = at.scrolling ? std::max(0.0, at.columnHeight - at.region.height()) : 0;
    auto inRegion = [&](QPointF inColumn) {
      return QPointF(at.area.left() + inColumn.x(), at.region.top() + inColumn.y() - scrollOff + at.columnShift);
    };

    p.save();
    // The header stands outside the column, so the region's clip does not apply to it.
    if (at.scrolling && box != headerCard_) p.setClipRect(toPixels(at.region, s));
    if (box == card_) {
      const QPointF topLeft = at.scrolling ? inRegion(at.messageInColumn) : QPointF(peek_.rect.left() / s, at.messageTop);
      const QRectF r(topLeft, QSizeF(peek_.rect.width() / s, h));
      const double grow = 0.96 + 0.04 * k;
      p.translate(r.center() * s);
      p.scale(grow, grow);
      p.translate(-r.center() * s);
      p.drawPixmap((r.topLeft() * s).toPoint(), shot);
    } else {
      const bool menu = box == menuCard_;
      const auto* card = static_cast<const ZkCard*>(box);
      const QSizeF size = menu ? QSizeF(at.menuWidth, menuHeight()) : headerSize();
      const QPointF topLeft = menu ? (at.scrolling ? inRegion(at.menuInColumn) : at.menuPos) : at.headerPos;
      const QRectF r(topLeft, size);
      // The pivot is the edge facing the message, on the side where the box lines up with it, so
      // menu and header seem to grow out of the message.
      const double x = peek_.centered ? r.center().x() : peek_.mine ? r.right() : r.left();
      const QPointF pivot = QPointF(x, menu ? r.top() : r.bottom()) * s;
      const double grow = 0.85 + 0.15 * k;
      p.setOpacity(std::clamp(e, 0.0, 1.0));
      p.translate(pivot);
      p.scale(grow, grow);
      p.translate(-pivot);
      // The picture includes the room for the shadow around the card, so it starts that much
      // further up and left to put the card itself on `r`.
      const int room = card->shadowRoom();
      p.drawPixmap((r.topLeft() * s).toPoint() - QPoint(room, room), shot);
    }
    p.restore();
  }

 private:
  void watchTaps(QObject* o) {
    o->installEventFilter(this);
    for (QObject* c : o->children())
      if (c->isWidgetType()) watchTaps(c);
  }

  // Asks stageArea directly and not layoutAt, which needs this size as input and would recurse
  // without end. A hint of 500 at scale 1.25 gives 400 + 12 = 412, which an area 390 wide caps at
  // 374; the strip scrolls the rest.
  QSizeF headerSize() const {
    if (!header_) return {};
    const double s = scale();
    const QSizeF natural = QSizeF(header_->sizeHint()) / s + QSizeF(2 * kStage.headerInsetX, 2 * kStage.headerInsetY);
    const double maxW = menu_placement::stageHeaderMaxWidth(menu_placement::stageArea(QSizeF(size()) / s, bounds()));
    return {std::min(natural.width(), maxW), natural.height()};
  }

  double menuHeight() const { return menu_parts::menuColumnSize(menuColumn_).height(); }

  std::optional<QRectF> bounds() const {
    if (!peek_.bounds) return std::nullopt;
    return toLogical(*peek_.bounds, scale());
  }

  // Built afresh from the current size and scale on each call, so there is no stored layout to go
  // stale. The insets and the keyboard keep their default of zero.
  menu_placement::StageLayout layoutAt(double e) const {
    const double s = scale();
    menu_placement::StageInput in;
    in.window = QSizeF(size()) / s;
    in.message = toLogical(peek_.rect, s);
    in.bounds = bounds();
    in.mine = peek_.mine;
    in.centered = peek_.centered;
    in.inset = peek_.inset;
    in.hasHeader = header_ != nullptr;
    in.header = headerSize();
    in.menuHeight = menuHeight();
    return menu_placement::stageLayout(in, e);
  }

  void scrollToEnd() {
    QScrollBar* bar = region_->verticalScrollBar();
    // Sets the range itself, because a value is clamped to the range in force and the old one may
    // be too short for the new column.
    bar->setRange(0, std::max(0, regionColumn_->height() - region_->viewport()->height()));
    bar->setValue(bar->maximum());
  }

  // Its rectangles are in window pixels and are divided by the scale wherever they enter the
  // layout.
  MessagePeek peek_;
  QImage blurred_;
  QWidget* card_ = nullptr;
  ZkCard* menuCard_ = nullptr;
  QWidget* menuColumn_ = nullptr;
  ZkCard* headerCard_ = nullptr;
  QScrollArea* headerStrip_ = nullptr;
  QWidget* header_ = nullptr;
  QScrollArea* region_ = nullptr;
  QWidget* regionColumn_ = nullptr;
  QPointF pressAt_;
};

}  // namespace

namespace zk_style {

QCoro::Task<std::any> showMessageMenuAny(QWidget* context, QList<QWidget*> items, MessagePeek peek, QWidget* header) {
  // Even when no menu can open, the widgets handed over must be deleted here, as the caller has
  // given them up.
  if (!context || !context->window()) {
    qDeleteAll(items);
    delete header;
    delete peek.card;
    co_return std::any{};
  }
  if (!peek.lift) {
    delete peek.card;
    if (header) {
      // The header becomes the menu's first row, inset like the rows.
      auto* holder = new QWidget;
      auto* lay = new QVBoxLayout(holder);
      lay->setContentsMargins(px(8), px(4), px(8), px(2));
      lay->addWidget(new HeaderStrip(header));
      items.prepend(holder);
    }
    co_return co_await showAnchoredMenuAny(context, peek.rect, std::move(items));
  }
  // Runs before the stage takes its picture of the window, so what it changes in the widgets shows
  // in the blurred copy. The plain anchored menu calls neither callback.
  if (peek.onOpen) peek.onOpen();
  // Copied before `peek` is moved into the stage, and kept here so that it can run after the stage
  // has answered.
  const std::function<void()> onClose = peek.onClose;
  auto* stage = new MessageMenuStage(context, std::move(items), std::move(peek), header);
  stage->open();
  std::any answer = co_await stage->result();
  if (onClose) onClose();
  co_return answer;
}

namespace testing {

StageBoxes messageStage(QWidget* window) {
  if (!window) return {};
  // A stage that has been popped can still be a child of the window, so it is passed over. The
  // dynamic_cast is needed because the class has no Q_OBJECT for findChildren to match.
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (auto* stage = dynamic_cast<MessageMenuStage*>(child); stage && !stage->popped()) return stage->boxesNow();
  return {};
}

}  // namespace testing

}  // namespace zk_style

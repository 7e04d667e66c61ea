/*
 * Shows a chat's sticker grid with its pack tabs, the panel that swaps that grid with the emoji
 * one, and the modal preview of a single sticker. A change of the shelf or of the size leads to
 * StickerGrid::rebuild, which refreshes the section list and metrics that the tab strip and the
 * canvas read straight from the grid while painting. Gestures go back as indices to the grid's
 * tap, long press and preview methods, which check them again. Scrolling by wheel, bar or jump
 * goes through scrollTo, which also moves the highlighted tab. Lengths are unscaled units unless
 * px() or scale() is applied.
 */
#include "stickers/sticker_panel.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/local_store.h"
#include "kit/emoji_data.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_tip.h"
#include "stickers/emoji_panel.h"
#include "stickers/sticker_view.h"

using l10n::L;

namespace G = sticker_grid;

// ---------------------------------------------------------------- mode

namespace smile_mode {

// The static is built on the first call and shared by later callers. ChatSmilePanel falls back on
// it when it is given no memory of its own.
Memory& runMemory() {
  static Memory m;
  return m;
}

// Counts the call even when nothing is stored. An absent key answers false, the emoji side, and
// not nullopt. The value is only returned here; putting it into the memory is left to the caller.
std::optional<bool> Memory::read() {
  ++reads_;
  const QString key = QString::fromLatin1(kKey);
  if (!LocalStore::contains(key)) return false;
  return LocalStore::getBool(key);
}

}  // namespace smile_mode

namespace {

// A tab square with its margins fills one strip step: 3 + 38 + 3 = 44. Changing one of the first
// three without the others moves the drawn tabs off centre in the slots that tabAt computes.
constexpr double kStrip = 44, kTabSide = 38, kTabMargin = 3, kModeBar = 40, kCellPad = 5;
constexpr std::chrono::milliseconds kLongPress{400};
constexpr std::chrono::milliseconds kTipDelay{600};

// Qt marks mouse events it makes from touch input as synthesized. Long presses are armed for those
// alone, since a real mouse has the right button and hover instead.
bool fromTouch(const QMouseEvent* e) { return e->source() != Qt::MouseEventNotSynthesized; }

// A round icon button of the strip with a tool tip.
class StripButton : public ZkWidget {
 public:
  StripButton(zk_icons::Icon icon, const QString& tip, std::function<void()> onTap, QWidget* parent)
      : ZkWidget(parent), icon_(icon), onTap_(std::move(onTap)) {
    zk_tip::set(this, tip);
    setFixedSize(px(kStrip), px(kStrip));
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = px(22);
    zk_icons::paint(p, icon_, QRectF((width() - s) / 2, (height() - s) / 2, s, s), Zk::sub(*theme()));
  }
  // The release must still lie inside the button, so sliding off before letting go cancels the
  // tap.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }

 private:
  zk_icons::Icon icon_;
  std::function<void()> onTap_;
};

}  // namespace

// ---------------------------------------------------------------- tab strip

class StickerTabStrip : public ZkWidget {
 public:
  StickerTabStrip(StickerGrid& grid, TimerSource& timers) : ZkWidget(&grid), grid_(grid), timers_(timers) {
    setMouseTracking(true);
  }
  // Maps a widget position to a tab index, or -1 outside the tabs. At scale 1 with the strip
  // scrolled by 30, a pointer at x = 70 gives 100 / 44 = 2.27, so tab 2. The floor matters left of
  // the strip: -10 / 44 becomes -1, where a plain cast would give tab 0.
  int tabAt(QPointF pos) const {
    const double x = pos.x() / scale() + grid_.stripOffset_;
    const int i = static_cast<int>(std::floor(x / kStrip));
    return i >= 0 && i < grid_.sections_.size() ? i : -1;
  }
  // Pack covers, kept per section key.
  QHash<QString, StickerArt*> covers;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *theme();
    p.scale(scale(), scale());
    // Scaling first and shifting second leaves the loop working in unscaled strip coordinates, the
    // same ones tabAt uses.
    p.translate(-grid_.stripOffset_, 0);
    QSet<QString> seen;
    for (int i = 0; i < grid_.sections_.size(); ++i) {
      const G::Section& s = grid_.sections_[i];
      const QRectF tab(i * kStrip + kTabMargin, kTabMargin, kTabSide, kTabSide);
      // A tab out of view is not drawn and also not marked as seen, so the sweep after the loop
      // frees its cover.
      if (tab.right() < grid_.stripOffset_ || tab.left() > grid_.stripOffset_ + width() / scale()) continue;
      const bool on = s.key == grid_.selected_;
      if (on) {
        QColor wash = Zk::brand();
        wash.setAlphaF(0.14);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawRoundedRect(tab, 10, 10);
      }
      const QColor ink = on ? Zk::brand() : Zk::sub(t);
      const QRectF icon(tab.center().x() - 12, tab.center().y() - 12, 24, 24);
      if (s.icon == G::Section::Icon::clock) {
        zk_icons::paint(p, zk_icons::Icon::timer, icon, ink);
      } else if (s.icon == G::Section::Icon::star) {
        zk_icons::paint(p, zk_icons::Icon::star, icon, ink);
      } else if (s.cover) {
        // The lookup inserts a null entry for a new key, and the reference lets the new art be
        // stored in place. It is good only until the next insertion into the hash.
        StickerArt*& art = covers[s.key];
        if (!art) {
          art = new StickerArt(grid_.shelf_->endpoints(), timers_, this);
          // When the art reports a change the strip repaints, which is how a cover that was not
          // there yet gets onto the screen.
          connect(art, &StickerArt::changed, this, qOverload<>(&QWidget::update));
        }
        art->set(*s.cover, 30, true, devicePixelRatioF() * scale());
        art->paint(p, QRectF(tab.center().x() - 15, tab.center().y() - 15, 30, 30), t);
        seen.insert(s.key);
      } else {
        zk_icons::paint(p, zk_icons::Icon::folder, icon, ink);
      }
    }
    // Frees the covers of tabs that scrolled away or left the sections. Visibility is judged by
    // the whole strip and not by the region being repainted, so a partial repaint drops nothing
    // still in view.
    for (auto it = covers.begin(); it != covers.end();) {
      if (!seen.contains(it.key())) {
        delete it.value();
        it = covers.erase(it);
      } else {
        ++it;
      }
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    pressed_ = tabAt(e->position());
    longPressed_ = false;
    if (pressed_ >= 0 && fromTouch(e)) {
      const int index = pressed_;
      // The index is captured by value and may be stale by the time the timer fires, as the
      // sections can be rebuilt meanwhile. longPressTab checks the range again for that reason.
      press_ = timers_.singleShot(kLongPress, [this, index] {
        longPressed_ = true;
        grid_.longPressTab(index);
      });
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    press_.cancel();
    const int at = tabAt(e->position());
    // A tap needs press and release on the same tab, and no long press in between; otherwise
    // letting go after a long press would also jump the grid.
    if (e->button() == Qt::LeftButton && !longPressed_ && at >= 0 && at == pressed_) grid_.tapTab(at);
    pressed_ = -1;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const int at = tabAt(e->position());
    // Moves within one tab end here. Without this the tip timer would start over with each small
    // movement and the tip would appear only once the pointer stood still.
    if (at == hoverTab_) return;
    hoverTab_ = at;
    zk_tip::hide();
    tip_.cancel();
    if (at < 0) return;
    const QPoint global = e->globalPosition().toPoint();
    tip_ = timers_.singleShot(kTipDelay, [this, at, global] {
      // The sections may have shrunk during the delay, so the index is checked before the title is
      // read.
      if (at < grid_.sections_.size()) zk_tip::show(global, grid_.sections_[at].title, this);
    });
  }
  void leaveEvent(QEvent*) override {
    // Forgetting the tab makes a return to the same one count as a change, so its tip can come up
    // again.
    hoverTab_ = -1;
    tip_.cancel();
  }
  // A plain vertical wheel also moves the strip sideways when there is no horizontal delta. A step
  // of 120 shifts it by 60 units. With 10 tabs and a viewport of 300 the offset is held between 0
  // and 440 - 300 = 140.
  void wheelEvent(QWheelEvent* e) override {
    const double dx = e->angleDelta().x() != 0 ? e->angleDelta().x() : e->angleDelta().y();
    const double max = std::max(0.0, grid_.sections_.size() * kStrip - grid_.stripViewport());
    // A running reveal would overwrite the wheel's offset with its next value.
    grid_.stripMotion_.stop();
    grid_.stripOffset_ = std::clamp(grid_.stripOffset_ - dx / 2, 0.0, max);
    update();
  }

 private:
  StickerGrid& grid_;
  TimerSource& timers_;
  int pressed_ = -1;
  int hoverTab_ = -1;
  bool longPressed_ = false;
  TimerHandle press_;
  TimerHandle tip_;
};

// ---------------------------------------------------------------- canvas

class StickerGridCanvas : public ZkWidget {
 public:
  StickerGridCanvas(StickerGrid& grid, TimerSource& timers) : ZkWidget(&grid), grid_(grid), timers_(timers) {
    setMouseTracking(true);
  }

  // A default Hit, with section -1, means that nothing was hit.
  struct Hit {
    int section = -1;
    int index = -1;  // -1: the header
    // Set only on the part of the recent section's header that holds its clear icon.
    bool clear = false;
  };
  // Walks down the section heights until the one containing y, then divides the rest by the cell
  // size. With 4 columns, row 2 and column 1 give index 2 * 4 + 1 = 9; in a section of 9 stickers
  // that is past the end and answers an empty Hit.
  Hit hitAt(QPointF pos) const {
    const G::Metrics& m = grid_.metrics_;
    const double y = pos.y() / scale() + offset;
    const double x = pos.x() / scale();
    double top = 0;
    for (int i = 0; i < grid_.sections_.size(); ++i) {
      const G::Section& s = grid_.sections_[i];
      const double h = G::heightOf(s, m);
      if (y >= top && y < top + h) {
        if (y < top + G::kHeader) {
          // The clear area spans the header's full height and reaches 28 units in from the right
          // margin, a little more than the 18 unit icon. paintEvent keeps the same 28 units free
          // of the title.
          const bool clear = s.key == u"recent" && x >= width() / scale() - G::kSide - 28;
          return {i, -1, clear};
        }
        const int row = static_cast<int>((y - top - G::kHeader) / m.cell);
        const int col = static_cast<int>((x - G::kSide) / m.cell);
        // The space beside the columns answers like the header without its clear icon: the section
        // is known, but hovering, tapping or pressing there does nothing.
        if (col < 0 || col >= m.columns) return {i, -1, false};
        const int index = row * m.columns + col;
        if (index < s.stickers.size()) return {i, index, false};
        return {};
      }
      top += h;
    }
    return {};
  }

  // Unscaled distance from the top of the content to the top of the view. It is written by
  // StickerGrid::scrollTo, which keeps it in range and the scroll bar in step.
  double offset = 0;
  // The arts of the cells on screen, by cell key; the rest are let go.
  QHash<QString, StickerArt*> arts;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *theme();
    const G::Metrics& m = grid_.metrics_;
    p.scale(scale(), scale());
    const double viewH = height() / scale();
    const double viewW = width() / scale();
    double top = -offset;
    QSet<QString> seen;
    const QFont header = zk_style::font(13, 500);
    for (const G::Section& s : grid_.sections_) {
      const double h = G::heightOf(s, m);
      // The sections run downwards, so the first one starting below the view ends the walk.
      // Sections wholly above it are skipped as well, but still add their height to top.
      if (top > viewH) break;
      if (top + h >= 0) {
        p.setFont(header);
        p.setPen(Zk::sub(t));
        // Leaves room for the clear icon in the recent section. If 340 units lie between the side
        // margins, a title gets 332, or 304 in that section, and is shortened with an ellipsis
        // beyond that.
        const double room = viewW - 2 * G::kSide - 8 - (s.key == u"recent" ? 28 : 0);
        const QString title = QFontMetricsF(header).elidedText(s.title, Qt::ElideRight, room);
        p.drawText(QRectF(G::kSide + 4, top, room, G::kHeader), Qt::AlignLeft | Qt::AlignVCenter, title);
        if (s.key == u"recent") {
          zk_icons::paint(p, zk_icons::Icon::close, QRectF(viewW - G::kSide - 22, top + 8, 18, 18), Zk::sub(t));
        }
        for (int i = 0; i < s.stickers.size(); ++i) {
          // Cells fill row by row: with 5 columns, sticker 12 lands in column 12 % 5 = 2 and row
          // 12 / 5 = 2, counted from 0.
          const QRectF cell(G::kSide + (i % m.columns) * m.cell, top + G::kHeader + (i / m.columns) * m.cell, m.cell,
                            m.cell);
          if (cell.bottom() < 0 || cell.top() > viewH) continue;
          const QString key = StickerGrid::cellKey(s, s.stickers[i]);
          const bool hover = grid_.hovered_ == key;
          const QRectF inner = cell.adjusted(kCellPad, kCellPad, -kCellPad, -kCellPad);
          if (hover) {
            p.setPen(Qt::NoPen);
            p.setBrush(Zk::hover(t));
            p.drawRoundedRect(inner, 12, 12);
          }
          StickerArt*& art = arts[key];
          if (!art) {
            art = new StickerArt(grid_.shelf_->endpoints(), timers_, this);
            connect(art, &StickerArt::changed, this, qOverload<>(&QWidget::update));
          }
          // Set again on each paint, so a new cell size, hover state or pixel ratio reaches the
          // art with the next repaint and needs no tracking elsewhere.
          art->set(s.stickers[i], inner.width(), !hover, devicePixelRatioF() * scale());
          art->paint(p, inner, t);
          seen.insert(key);
        }
      }
      top += h;
    }
    // An art whose cell was not painted in this pass is deleted, and a new one is made when the
    // cell scrolls back. This bounds the arts held by what fits in the view, however large the
    // packs are.
    for (auto it = arts.begin(); it != arts.end();) {
      if (!seen.contains(it.key())) {
        delete it.value();
        it = arts.erase(it);
      } else {
        ++it;
      }
    }
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const Hit h = hitAt(e->position());
    if (h.section >= 0 && h.index >= 0) {
      const G::Section& s = grid_.sections_[h.section];
      grid_.hoverCell(StickerGrid::cellKey(s, s.stickers[h.index]));
    } else {
      grid_.hoverCell(std::nullopt);
    }
  }
  void leaveEvent(QEvent*) override { grid_.hoverCell(std::nullopt); }
  void mousePressEvent(QMouseEvent* e) override {
    pressed_ = hitAt(e->position());
    longPressed_ = false;
    // The right button previews on the press itself. Clearing the pressed hit afterwards leaves
    // nothing for a later release to match.
    if (e->button() == Qt::RightButton) {
      if (pressed_.section >= 0 && pressed_.index >= 0) grid_.previewCell(pressed_.section, pressed_.index);
      pressed_ = {};
      return;
    }
    if (pressed_.index >= 0 && fromTouch(e)) {
      const Hit at = pressed_;
      // The hit is copied because pressed_ may change before the timer fires. previewCell checks
      // the indices again, as a rebuild may have moved or removed the sticker.
      press_ = timers_.singleShot(kLongPress, [this, at] {
        longPressed_ = true;
        grid_.previewCell(at.section, at.index);
      });
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    press_.cancel();
    if (e->button() != Qt::LeftButton || longPressed_) return;
    const Hit h = hitAt(e->position());
    // Two misses compare equal, since both have section -1, so the last condition is what keeps a
    // press and release on empty space from going further.
    if (h.section != pressed_.section || h.index != pressed_.index || h.section < 0) return;
    if (h.clear) grid_.tapClearRecent();
    else if (h.index >= 0) grid_.tapCell(h.section, h.index);
  }
  void wheelEvent(QWheelEvent* e) override {
    // A running jump would pull the offset back to its own path on its next step.
    grid_.jumpMotion_.stop();
    // A wheel step of 120 moves the content by 60 units, and a positive delta goes towards the
    // top. scrollTo does the clamping.
    grid_.scrollTo(offset - e->angleDelta().y() / 2.0);
  }

 private:
  StickerGrid& grid_;
  TimerSource& timers_;
  Hit pressed_;
  bool longPressed_ = false;
  TimerHandle press_;
};

// ---------------------------------------------------------------- empty

namespace {

// Stands in for the cells while there are no sections. It turns a spinner until the shelf is
// ready, then shows a note, with a button below it when a store callback was given.
class EmptyShelf : public ZkWidget {
 public:
  EmptyShelf(StickerGrid& grid, std::function<void()> onStore, TimerSource& timers)
      : ZkWidget(&grid), onStore_(std::move(onStore)), timers_(timers) {}
  // Runs on each rebuild of the grid, so the old timer is cancelled first; repeated calls with
  // false leave one spinner timer running and not several.
  void setReady(bool ready) {
    ready_ = ready;
    spin_.cancel();
    if (!ready_) {
      spin_ = timers_.repeating(std::chrono::milliseconds(50), [this] {
        // The angle as a fraction of a turn, kept below 1. At 0.06 per 50 ms a full turn takes
        // about 17 ticks, or 0.83 seconds.
        turn_ = std::fmod(turn_ + 0.06, 1.0);
        update();
      });
    }
    update();
  }
  // Both the drawing and the hit test take the button's place from here, so they cannot drift
  // apart.
  QRectF buttonRect() const {
    return QRectF(width() / 2.0 - px(60), height() / 2.0 + px(30), px(120), px(32));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *theme();
    const QPointF c(width() / 2.0, height() / 2.0);
    if (!ready_) {
      const double d = px(22);
      p.setPen(QPen(Zk::sub(t), px(2), Qt::SolidLine, Qt::RoundCap));
      // Qt measures arcs in sixteenths of a degree and counts counter-clockwise, so the minus sign
      // makes it turn clockwise. A turn of 0.25 starts the arc at -90 * 16 = -1440, and its length
      // is three quarters of the circle.
      p.drawArc(QRectF(c.x() - d / 2, c.y() - d / 2, d, d), static_cast<int>(-turn_ * 360 * 16), 270 * 16);
      return;
    }
    QColor faded = Zk::sub(t);
    faded.setAlphaF(0.6);
    const double icon = px(48);
    zk_icons::paint(p, zk_icons::Icon::smiley, QRectF(c.x() - icon / 2, c.y() - icon - px(14), icon, icon), faded);
    p.setPen(Zk::sub(t));
    p.setFont(zk_style::font(14 * scale()));
    p.drawText(QRectF(0, c.y() - px(4), width(), px(24)), Qt::AlignCenter, L(QStringLiteral("还没有表情包")));
    // The way to the store shows only once there is a store to go to.
    if (!onStore_) return;
    p.setPen(Zk::brand());
    p.setFont(zk_style::font(14 * scale(), 600));
    p.drawText(buttonRect(), Qt::AlignCenter, L(QStringLiteral("添加表情包")));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The button is drawn only in the ready state with a store callback, so a click on its place
    // counts under the same two conditions.
    if (ready_ && buttonRect().contains(e->position()) && onStore_) onStore_();
  }

 private:
  std::function<void()> onStore_;
  TimerSource& timers_;
  bool ready_ = false;
  double turn_ = 0;
  TimerHandle spin_;
};

}  // namespace

// ---------------------------------------------------------------- grid

StickerGrid::StickerGrid(StickerShelf* shelf, Send onSend, std::function<void(const QString&)> onOpenPack,
                         std::function<void()> onMyStickers, std::function<void()> onStore, QWidget* parent,
                         TimerSource& timers)
    : ZkWidget(parent),
      shelf_(shelf),
      onSend_(std::move(onSend)),
      onOpenPack_(std::move(onOpenPack)),
      onMyStickers_(std::move(onMyStickers)),
      onStore_(std::move(onStore)),
      timers_(timers) {
  setObjectName(QStringLiteral("stickers"));
  strip_ = new StickerTabStrip(*this, timers_);
  strip_->setObjectName(QStringLiteral("packTabs"));
  storeButton_ = new StripButton(zk_icons::Icon::plus, L(QStringLiteral("添加表情包")), [this] {
    if (onStore_) onStore_();
  }, this);
  storeButton_->setObjectName(QStringLiteral("addPacks"));
  mineButton_ = new StripButton(zk_icons::Icon::smiley, L(QStringLiteral("我的表情")), [this] {
    if (onMyStickers_) onMyStickers_();
  }, this);
  mineButton_->setObjectName(QStringLiteral("myStickers"));
  // A button whose page does not exist is not shown.
  storeButton_->setVisible(bool(onStore_));
  mineButton_->setVisible(bool(onMyStickers_));
  canvas_ = new StickerGridCanvas(*this, timers_);
  canvas_->setObjectName(QStringLiteral("stickerCells"));
  // Made after the canvas, so it is stacked above it. The canvas spans the full width and the bar
  // covers its right edge.
  bar_ = new QScrollBar(Qt::Vertical, this);
  connect(bar_, &QScrollBar::valueChanged, this, [this](int v) {
    // Compares in the bar's whole pixels. With an offset of 100.4 at scale 1 the bar stands at
    // 100, and a signal carrying that value must not cut the fraction off.
    if (std::lround(canvas_->offset * scale()) != v) scrollTo(v / scale());
  });
  // EmptyShelf decides by testing its callback, so an absent store has to stay an empty function.
  // A wrapper made regardless would test as set and show a button that does nothing.
  std::function<void()> toStore;
  if (onStore_) toStore = [this] { onStore_(); };
  auto* empty = new EmptyShelf(*this, std::move(toStore), timers_);
  empty->setObjectName(QStringLiteral("emptyShelf"));
  emptyNote_ = empty;
  jumpMotion_.setDuration(260);
  jumpMotion_.setEasingCurve(QEasingCurve::OutCubic);
  // Jump steps take the same path as the wheel, so they are clamped, move the bar and update the
  // highlighted tab.
  connect(&jumpMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { scrollTo(v.toDouble()); });
  stripMotion_.setDuration(200);
  stripMotion_.setEasingCurve(QEasingCurve::OutQuad);
  connect(&stripMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    stripOffset_ = v.toDouble();
    strip_->update();
  });
  // Without a shelf there is nothing to listen to: the sections stay empty and the placeholder
  // keeps its spinner.
  if (shelf_) shelfLink_ = connect(shelf_, &StickerShelf::changed, this, [this] { changed(); });
  rebuild();
}

// Cuts the shelf off before the members go. QObject's own cleanup runs only in the base
// destructor, when the fields that changed() uses are already destroyed.
StickerGrid::~StickerGrid() { disconnect(shelfLink_); }

// The section is part of the key because one sticker can stand in several sections, such as recent
// and its own pack. Each place then has its own art and its own hover state.
QString StickerGrid::cellKey(const G::Section& s, const Sticker& sticker) { return s.key + u'/' + sticker.key; }

bool StickerGrid::empty() const { return sections_.isEmpty(); }

// What is left below the strip and the 1 unit line under it: a height of 300 at scale 1 gives 300
// - 44 - 1 = 255.
double StickerGrid::gridHeight() const { return std::max(0.0, height() / scale() - kStrip - 1); }

double StickerGrid::stripViewport() const { return std::max(0.0, width() / scale() - 2 * kStrip); }

double StickerGrid::scrollOffset() const { return canvas_->offset; }

// Content 900 high in a 255 high view can scroll by 645, and content that fits gives 0. Until a
// width is known the answer is 0 too, as the metrics mean nothing yet.
double StickerGrid::maxScroll() const {
  if (!laidOut_) return 0;
  return std::max(0.0, G::totalHeight(sections_, metrics_) - gridHeight());
}

// Brings the derived state in line with the shelf and the size. The order counts: the metrics give
// the column count for the sections, and the scroll range is computed from both. The offset is
// corrected last, against the new range.
void StickerGrid::rebuild() {
  const double w = width() / scale();
  if (laidOut_) metrics_ = G::metricsFor(w);
  sections_ = shelf_ ? G::sections(*shelf_, metrics_.columns) : QList<G::Section>{};
  // Picks the first section only while nothing is selected, so later rebuilds keep the current
  // tab.
  if (selected_.isEmpty() && !sections_.isEmpty()) selected_ = sections_.first().key;
  // A hovered sticker may be gone from the new sections. Its key is dropped then, or the sticker
  // would be drawn as hovered if it came back without the pointer on it.
  if (hovered_) {
    bool still = false;
    for (const G::Section& s : sections_) {
      for (const Sticker& st : s.stickers) still = still || cellKey(s, st) == *hovered_;
    }
    if (!still) hovered_.reset();
  }
  const bool none = sections_.isEmpty();
  canvas_->setVisible(!none);
  bar_->setVisible(!none && maxScroll() > 0);
  emptyNote_->setVisible(none);
  // The cast relies on the constructor having put an EmptyShelf into emptyNote_.
  static_cast<EmptyShelf*>(emptyNote_)->setReady(shelf_ && shelf_->ready());
  // The bar counts scaled pixels while the offset is unscaled: a maximum of 645 at scale 1.25
  // becomes 806.
  bar_->setRange(0, static_cast<int>(std::lround(maxScroll() * scale())));
  bar_->setPageStep(static_cast<int>(std::lround(gridHeight() * scale())));
  // The content may have become shorter or the view taller, which would leave the offset past the
  // end.
  if (canvas_->offset > maxScroll()) scrollTo(maxScroll());
  strip_->update();
  canvas_->update();
}

void StickerGrid::changed() {
  if (isVisible()) rebuild();
}

void StickerGrid::resizeEvent(QResizeEvent*) {
  laidOut_ = width() > 0;
  const int strip = px(kStrip);
  // The shown buttons stand at the right end; the tabs take the rest.
  int right = width();
  // Places the buttons from right to left. At a width of 360 and scale 1 with both shown, they
  // start at 316 and 272, and the tabs get the first 272. isHidden() is asked because isVisible()
  // is also false for a shown button while its parent is still hidden.
  for (QWidget* button : {mineButton_, storeButton_}) {
    if (button->isHidden()) continue;
    right -= strip;
    button->setGeometry(right, 0, strip, strip);
  }
  strip_->setGeometry(0, 0, std::max(0, right), strip);
  const int top = strip + px(1);
  const int barW = px(6);
  canvas_->setGeometry(0, top, width(), std::max(0, height() - top));
  bar_->setGeometry(width() - barW, top, barW, std::max(0, height() - top));
  emptyNote_->setGeometry(0, top, width(), std::max(0, height() - top));
  // The column count follows from the width, so the sections and the scroll range have to be
  // computed again.
  rebuild();
}

void StickerGrid::showEvent(QShowEvent*) {
  // One sync per grid object. ChatSmilePanel builds a new grid when it switches back to stickers,
  // so that asks the shelf again.
  if (synced_ || !shelf_) return;
  synced_ = true;
  // The shelf throttles unforced syncs itself and never fails.
  shelf_->sync(false);
}

void StickerGrid::restyle() { update(); }

void StickerGrid::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRectF(0, px(kStrip), width(), px(1)), Zk::line(*theme()));
}

// Moves the content and keeps the bar, the highlighted tab and the canvas in step with it. Callers
// may pass a value out of range, as the wheel does; it is clamped here.
void StickerGrid::scrollTo(double offset) {
  const double to = std::clamp(offset, 0.0, maxScroll());
  // Standing still changes no highlight: a jump's first step is where it
  // starts, and its target is highlighted already.
  if (to == canvas_->offset) return;
  canvas_->offset = to;
  // Keeps setValue from coming back into this method through valueChanged.
  const QSignalBlocker quiet(bar_);
  bar_->setValue(static_cast<int>(std::lround(canvas_->offset * scale())));
  follow();
  canvas_->update();
}

// Highlights the section found at the current offset and brings its tab into view. It stops early
// when the section is unchanged, so scrolling within one section does not restart the strip's
// motion. During a jump the highlight passes over the sections on the way.
void StickerGrid::follow() {
  const QString at = G::sectionAt(sections_, canvas_->offset, metrics_);
  if (at.isEmpty() || at == selected_) return;
  selected_ = at;
  revealTab(at);
  strip_->update();
}

void StickerGrid::revealTab(const QString& key) {
  if (!laidOut_) return;
  const double max = std::max(0.0, sections_.size() * kStrip - stripViewport());
  const auto target = G::tabOffset(G::indexOf(sections_, key), stripViewport(), max);
  // No value means that the strip stays where it is.
  if (!target) return;
  stripMotion_.stop();
  // Starts from where the strip stands now, so a reveal that interrupts another goes on without a
  // visible leap.
  stripMotion_.setStartValue(stripOffset_);
  stripMotion_.setEndValue(*target);
  stripMotion_.start();
}

// Selects the section at once and then scrolls to it. The target is clamped first: a section at
// 800 with a maximum of 645 ends at 645, where an unclamped animation would spend its last part
// standing still. Before the first layout only the selection changes.
void StickerGrid::jump(const QString& key) {
  const double target = laidOut_ ? std::clamp(G::offsetOf(sections_, key, metrics_), 0.0, maxScroll()) : 0.0;
  selected_ = key;
  strip_->update();
  if (!laidOut_) return;
  jumpMotion_.stop();
  jumpMotion_.setStartValue(canvas_->offset);
  jumpMotion_.setEndValue(target);
  jumpMotion_.start();
}

void StickerGrid::tapTab(int index) {
  if (index >= 0 && index < sections_.size()) jump(sections_[index].key);
}

void StickerGrid::longPressTab(int index) {
  if (index < 0 || index >= sections_.size()) return;
  // A copy, so the string stays valid even if the callback causes the sections to be rebuilt.
  // Sections without a pack have an empty id and ignore the long press.
  const QString pack = sections_[index].packID;
  if (!pack.isEmpty() && onOpenPack_) onOpenPack_(pack);
}

void StickerGrid::tapCell(int section, int index) {
  // The indices come from earlier pointer events and may be out of date after a rebuild, so they
  // are checked before use.
  if (section < 0 || section >= sections_.size() || index < 0 || index >= sections_[section].stickers.size()) return;
  send(sections_[section].stickers[index]);
}

void StickerGrid::previewCell(int section, int index) {
  if (section < 0 || section >= sections_.size() || index < 0 || index >= sections_[section].stickers.size()) return;
  preview(sections_[section].stickers[index]);
}

void StickerGrid::hoverCell(std::optional<QString> key) {
  if (key == hovered_) return;
  hovered_ = std::move(key);
  canvas_->update();
}

void StickerGrid::tapClearRecent() {
  if (shelf_) shelf_->clearRecent();
}

void StickerGrid::send(const Sticker& sticker) {
  // There are two things to check: onSend_ may be unset, and what it holds may be an empty
  // function, which would throw when called.
  if (onSend_ && *onSend_) (*onSend_)(sticker);
}

// Takes the sticker by value because the coroutine outlives the call; a reference into sections_
// would dangle after the next rebuild.
QCoro::Task<void> StickerGrid::preview(Sticker sticker) {
  // Only a shelf's stickers are shown, so there is one to preview from.
  if (!shelf_) co_return;
  // The grid can be deleted while the preview is open, for example when the panel switches to
  // emoji. The callbacks go through this pointer and then do nothing.
  QPointer<StickerGrid> self(this);
  std::optional<std::function<void()>> onSend;
  // An action left unset here is missing from the preview as well, which builds its rows from
  // which callbacks exist.
  if (onSend_ && *onSend_) {
    onSend = [self, sticker] {
      if (self) self->send(sticker);
    };
  }
  std::optional<std::function<void()>> onPack;
  if (!sticker.pack.isEmpty()) {
    onPack = [self, pack = sticker.pack] {
      if (self && self->onOpenPack_) self->onOpenPack_(pack);
    };
  }
  co_await sticker_panel::showStickerPreview(this, shelf_->endpoints(), shelf_, sticker, onSend, onPack);
}

// ---------------------------------------------------------------- panel

namespace {

// A pill with icon and label for one mode. level_ runs between 0 and 1 and drives the wash and the
// ink, while the font weight changes at once with the selection.
class ModeChip : public ZkWidget {
 public:
  ModeChip(zk_icons::Icon icon, QString label, std::function<void()> onTap, QWidget* parent)
      : ZkWidget(parent), icon_(icon), label_(std::move(label)), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    look_.setDuration(180);
    connect(&look_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      level_ = v.toDouble();
      update();
    });
  }
  void setSelected(bool on) {
    if (on == selected_) return;
    selected_ = on;
    look_.stop();
    // Starts from the level reached so far, so a quick change back turns round in the middle
    // without a flash.
    look_.setStartValue(level_);
    look_.setEndValue(on ? 1.0 : 0.0);
    look_.start();
  }
  bool selected() const { return selected_; }
  QSize sizeHint() const override {
    // Measured in the heavier weight that a selected chip uses, so the label fits in both states
    // and the chips do not shift when the selection moves.
    const QFontMetrics fm(zk_style::font(13 * scale(), 600));
    return QSize(px(12 + 18 + 6 + 12) + fm.horizontalAdvance(label_), px(30));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor wash = Zk::brand();
    wash.setAlphaF(0.12 * level_);
    p.setPen(Qt::NoPen);
    p.setBrush(wash);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    const QColor sub = Zk::sub(*theme());
    // Mixes the two colours channel by channel: a channel at 0.4 in one and 0.8 in the other gives
    // 0.6 at level 0.5.
    const QColor ink = QColor::fromRgbF(sub.redF() + (Zk::brand().redF() - sub.redF()) * level_,
                                        sub.greenF() + (Zk::brand().greenF() - sub.greenF()) * level_,
                                        sub.blueF() + (Zk::brand().blueF() - sub.blueF()) * level_);
    zk_icons::paint(p, icon_, QRectF(px(12), (height() - px(18)) / 2.0, px(18), px(18)), ink);
    p.setPen(ink);
    p.setFont(zk_style::font(13 * scale(), selected_ ? 600 : 500));
    p.drawText(QRectF(px(12 + 18 + 6), 0, width() - px(12 + 18 + 6), height()), Qt::AlignLeft | Qt::AlignVCenter,
               label_);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }

 private:
  zk_icons::Icon icon_;
  QString label_;
  std::function<void()> onTap_;
  bool selected_ = false;
  double level_ = 0;
  QVariantAnimation look_;
};

}  // namespace

// Without a shelf the panel shows emoji and gets no mode bar. With one it starts in the mode
// remembered in memory, or with emoji when there is none; the stored choice is read later, in
// showEvent.
ChatSmilePanel::ChatSmilePanel(std::function<void(const QString&)> onEmoji, StickerShelf* shelf,
                               StickerGrid::Send onSend, std::function<void(const QString&)> onOpenPack,
                               std::function<void()> onMyStickers, std::function<void()> onStore, QWidget* parent,
                               smile_mode::Memory* mode, emoji_table::Recents* recents)
    : ZkWidget(parent),
      onEmoji_(std::move(onEmoji)),
      shelf_(shelf),
      hasShelf_(shelf != nullptr),
      mode_(mode ? *mode : smile_mode::runMemory()),
      recents_(recents),
      onSend_(std::move(onSend)),
      onOpenPack_(std::move(onOpenPack)),
      onMyStickers_(std::move(onMyStickers)),
      onStore_(std::move(onStore)) {
  setObjectName(QStringLiteral("smilePanel"));
  stickers_ = hasShelf_ && mode_.remembered().value_or(false);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  host_ = new QWidget(this);
  auto* hostLayout = new QVBoxLayout(host_);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(host_, 1);
  if (hasShelf_) {
    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("modeBar"));
    bar_->setFixedHeight(px(kModeBar));
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(0, px(5), 0, px(5));
    row->setSpacing(px(8));
    row->addStretch(1);
    auto* emoji = new ModeChip(zk_icons::Icon::smiley, L(QStringLiteral("表情")), [this] { switchTo(false); }, bar_);
    emoji->setObjectName(QStringLiteral("emojiChip"));
    auto* stickers = new ModeChip(zk_icons::Icon::file, L(QStringLiteral("贴纸")), [this] { switchTo(true); }, bar_);
    stickers->setObjectName(QStringLiteral("stickerChip"));
    row->addWidget(emoji);
    row->addWidget(stickers);
    row->addStretch(1);
    // The order is relied on by build(), which takes the first chip as emoji and the second as
    // stickers.
    chips_ = {emoji, stickers};
    column->addWidget(bar_);
  }
  // Comes last because it needs the host's layout and the chips to exist.
  build();
}

bool ChatSmilePanel::modeBarShown() const { return bar_ != nullptr; }

// Puts the content for the current mode in place, or does nothing if it is there already. The
// content in place is recognised by its object name, which StickerGrid sets in its constructor, so
// renaming it would break the test.
void ChatSmilePanel::build() {
  const bool grid = stickers_ && hasShelf_;
  if (content_ && (content_->objectName() == u"stickers") == grid) return;
  // Deleting at once works because the tap comes from a chip, which belongs to the bar and not to
  // the content.
  delete content_;
  if (grid) {
    content_ = new StickerGrid(shelf_, onSend_, onOpenPack_, onMyStickers_, onStore_, host_);
  } else {
    content_ = new EmojiPanel(onEmoji_, host_, recents_);
    content_->setObjectName(QStringLiteral("emoji"));
  }
  host_->layout()->addWidget(content_);
  if (chips_.size() == 2) {
    static_cast<ModeChip*>(chips_[0])->setSelected(!stickers_);
    static_cast<ModeChip*>(chips_[1])->setSelected(stickers_);
  }
  // The new content fades in over the old place.
  auto* fade = new QGraphicsOpacityEffect(content_);
  fade->setOpacity(0);
  content_->setGraphicsEffect(fade);
  // The content is the parent of the animation and owns the effect, so switching again in the
  // middle of a fade destroys all of them together.
  auto* motion = new QPropertyAnimation(fade, "opacity", content_);
  motion->setDuration(180);
  motion->setStartValue(0.0);
  motion->setEndValue(1.0);
  QPointer<QWidget> faded(content_);
  connect(motion, &QPropertyAnimation::finished, content_, [faded] {
    // Removing the effect also deletes it, and the content is then painted directly again and not
    // through an offscreen image.
    if (faded) faded->setGraphicsEffect(nullptr);
  });
  motion->start(QAbstractAnimation::DeleteWhenStopped);
  // A child added to a parent that is already on screen stays hidden until it is shown explicitly.
  content_->show();
}

void ChatSmilePanel::switchTo(bool stickers) {
  if (stickers == stickers_) return;
  // Remembered before anything else, so a read of the store that is still queued finds a choice
  // and does not override this tap.
  mode_.remember(stickers);
  stickers_ = stickers;
  build();
  // A failed write keeps the mode for this run only.
  (void)LocalStore::setBool(QString::fromLatin1(smile_mode::kKey), stickers);
}

// Reads the stored mode at most once per panel, and not at all if one is remembered already. The
// read is queued, so it runs after this event has returned and the panel first appears with the
// mode chosen in the constructor.
void ChatSmilePanel::showEvent(QShowEvent*) {
  if (readStarted_ || mode_.remembered()) return;
  readStarted_ = true;
  QPointer<ChatSmilePanel> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        const std::optional<bool> value = self->mode_.read();
        if (!value) return;
        // A tap made between the show and this read wins over the stored value. Either way a mode
        // is remembered afterwards, which the next line relies on when it dereferences.
        if (!self->mode_.remembered()) self->mode_.remember(*value);
        const bool now = *self->mode_.remembered();
        // With true stored and the panel open on emoji, this swaps in the sticker grid. If the
        // mode already matches, the content is left alone.
        if (self->isVisible() && self->hasShelf_ && self->stickers_ != now) {
          self->stickers_ = now;
          self->build();
        }
      },
      Qt::QueuedConnection);
}

void ChatSmilePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::surface(*theme()));
  if (!bar_) return;
  // The line grows at half the rate of the scale: 1 pixel when px(1) is 1, and 1.5 when it is 2.
  p.fillRect(QRectF(0, bar_->y(), width(), px(1) / 2.0 + 0.5), Zk::line(*theme()));
}

// ---------------------------------------------------------------- preview

namespace {

// One row of the preview's card. Its label also serves as its object name and is what
// StickerPreview::press looks for.
class PreviewAction : public ZkWidget {
 public:
  PreviewAction(zk_icons::Icon icon, QString label, std::function<void()> onTap, QWidget* parent)
      : ZkWidget(parent), icon_(icon), label_(std::move(label)), onTap_(std::move(onTap)) {
    setObjectName(label_);
    setCursor(Qt::PointingHandCursor);
  }
  const QString& label() const { return label_; }
  void tap() {
    if (onTap_) onTap_();
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(zk_style::font(15 * scale()));
    // Left padding 16, icon 20, gap 12 and right padding 24 make 72 units, to which the text width
    // is added.
    return QSize(px(16 + 20 + 12 + 24) + fm.horizontalAdvance(label_), px(44));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = Zk::ink(*theme());
    zk_icons::paint(p, icon_, QRectF(px(16), (height() - px(20)) / 2.0, px(20), px(20)), ink);
    p.setPen(ink);
    p.setFont(zk_style::font(15 * scale()));
    p.drawText(QRectF(px(16 + 20 + 12), 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap();
  }

 private:
  zk_icons::Icon icon_;
  QString label_;
  std::function<void()> onTap_;
};

// The sticker itself: a tap closes the preview.
class PreviewSticker : public StickerView {
 public:
  PreviewSticker(const Endpoints& endpoints, const Sticker& s, double side, std::function<void()> onTap,
                 QWidget* parent)
      : StickerView(endpoints, s, side, false, parent), onTap_(std::move(onTap)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

// The sticker's side in unscaled units, two thirds of the window but at most 260: a window 360
// wide gives 237.6, one 600 wide gives 260. Without a window 400 is assumed, which also ends at
// 260.
double previewSide(const QWidget* context) {
  const double screen = context && context->window() ? context->window()->width() / ZkRoute::scale() : 400;
  return std::min(0.66 * screen, 260.0);
}

}  // namespace

// Stacks the emoji, if there is one, the sticker and a card of actions in one column. An action
// closes the route with a string naming it, while a tap on the sticker closes it without an
// answer.
StickerPreview::StickerPreview(QWidget* context, const Endpoints& endpoints, StickerShelf* shelf,
                               const Sticker& sticker, bool canSend, bool canOpenPack)
    : ZkRoute(context, Options{QColor(0, 0, 0, 115), true, 180, false}),
      endpoints_(endpoints),
      shelf_(shelf),
      sticker_(sticker),
      canSend_(canSend),
      canOpenPack_(canOpenPack) {
  setObjectName(QStringLiteral("stickerPreview"));
  setAccessibleName(L(QStringLiteral("关闭")));
  column_ = new QWidget(this);
  auto* layout = new QVBoxLayout(column_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (!sticker.emoji.isEmpty()) {
    auto* emoji = new ZkWidget(column_);
    emoji->setObjectName(QStringLiteral("previewEmoji"));
    emoji->setFixedHeight(static_cast<int>(std::ceil(40 * scale())));
    // The widget has no drawing of its own for the emoji; eventFilter paints it, and finds it by
    // the object name.
    emoji->installEventFilter(this);
    layout->addWidget(emoji);
    layout->addSpacing(static_cast<int>(std::lround(6 * scale())));
  }
  const double side = previewSide(context) * scale();
  view_ = new PreviewSticker(endpoints_, sticker, side, [this] { pop(); }, column_);
  view_->setFixedSize(static_cast<int>(std::ceil(side)), static_cast<int>(std::ceil(side)));
  layout->addWidget(view_, 0, Qt::AlignHCenter);
  layout->addSpacing(static_cast<int>(std::lround(14 * scale())));
  card_ = new ZkWidget(column_);
  card_->setObjectName(QStringLiteral("previewActions"));
  new QVBoxLayout(card_);
  card_->layout()->setContentsMargins(0, static_cast<int>(6 * scale()), 0, static_cast<int>(6 * scale()));
  card_->layout()->setSpacing(0);
  card_->installEventFilter(this);
  layout->addWidget(card_, 0, Qt::AlignHCenter);
  rebuildActions();
  addBox(column_);
  if (shelf_) {
    // The favourite state may change while the preview is open. The rows are rebuilt first, so
    // that the new snapshots show the new label.
    connect(shelf_, &StickerShelf::changed, this, [this] {
      rebuildActions();
      retakeSnapshots();
    });
  }
}

// Empties the card and fills it again. A layout does not own the widgets in it, so both the widget
// and its item are deleted. The rows go at once, so this must not run from inside a row's own tap.
void StickerPreview::rebuildActions() {
  QLayout* layout = card_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (canSend_) {
    layout->addWidget(new PreviewAction(zk_icons::Icon::chat, L(QStringLiteral("发送")),
                                        [this] { pop(std::any(QStringLiteral("send"))); }, card_));
  }
  const bool fav = shelf_ && shelf_->isFav(sticker_);
  // Without a shelf the row offers to add the favourite. The answer strings here must match those
  // compared in showStickerPreview.
  layout->addWidget(new PreviewAction(zk_icons::Icon::star, fav ? L(QStringLiteral("取消收藏")) : L(QStringLiteral("收藏")),
                                      [this] { pop(std::any(QStringLiteral("fav"))); }, card_));
  if (canOpenPack_) {
    layout->addWidget(new PreviewAction(zk_icons::Icon::folder, L(QStringLiteral("查看表情包")),
                                        [this] { pop(std::any(QStringLiteral("pack"))); }, card_));
  }
  card_->adjustSize();
  // Before it is shown the route has no final size to centre the column in.
  if (isVisible()) place();
}

QStringList StickerPreview::actions() const {
  QStringList out;
  for (auto* a : card_->findChildren<PreviewAction*>(QString(), Qt::FindDirectChildrenOnly)) out << a->label();
  return out;
}

void StickerPreview::press(const QString& label) {
  for (auto* a : card_->findChildren<PreviewAction*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (a->label() == label) {
      a->tap();
      // Stops at the first match, so one press runs at most one action. A label that is not on the
      // card does nothing.
      return;
    }
  }
}

// Centres the column at its preferred size: 260 wide in a route of 360 starts at x = 50.
void StickerPreview::place() {
  column_->adjustSize();
  const QSize s = column_->sizeHint();
  column_->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

// Draws a box's picture during the transition, fading and growing about its centre. The scale goes
// from 0.86 at value 0 to 1.0 at value 1, and the OutBack curve carries it slightly past 1 before
// it settles.
void StickerPreview::paintSnapshot(QPainter& p, int index, const QPixmap& shot) {
  if (index >= boxes().size() || !boxes()[index]) return;
  const QRectF g = boxes()[index]->geometry();
  const double v = value();
  const double grow = 0.86 + 0.14 * QEasingCurve(QEasingCurve::OutBack).valueForProgress(v);
  p.save();
  p.setOpacity(std::clamp(v, 0.0, 1.0));
  // Moving to the centre, scaling and moving back by half the size keeps the centre fixed; scaling
  // alone would grow the box away from its corner.
  p.translate(g.center());
  p.scale(grow, grow);
  p.translate(-g.width() / 2, -g.height() / 2);
  // The source is the pixmap's full rectangle in its own pixels, so a picture taken at a higher
  // pixel ratio still fills the box exactly.
  p.drawPixmap(QRectF(0, 0, g.width(), g.height()), shot, QRectF(shot.rect()));
  p.restore();
}

bool StickerPreview::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Paint && watched == card_) {
    QPainter p(card_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::surface(*app_theme::currentTheme()));
    p.drawRoundedRect(QRectF(card_->rect()), 14 * scale(), 14 * scale());
    // Lets the card's normal painting go on after the background; the rows are child widgets and
    // are drawn on top of it.
    return false;
  }
  if (e->type() == QEvent::Paint && watched->objectName() == u"previewEmoji") {
    auto* w = static_cast<QWidget*>(watched);
    QPainter p(w);
    QFont f;
    f.setFamilies(emoji_data::emojiFamilies());
    f.setPixelSize(static_cast<int>(std::lround(30 * scale())));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(w->rect(), Qt::AlignCenter, sticker_.emoji);
    // The emoji is the widget's whole content, so the event ends here and its own paint handler
    // does not run.
    return true;
  }
  return ZkRoute::eventFilter(watched, e);
}

namespace sticker_panel {

// Opens the preview, waits for it to close and then runs the chosen action. The endpoints, the
// sticker and the callbacks are taken by value since they are used across the wait. The shelf is a
// bare pointer and is therefore watched by held.
QCoro::Task<void> showStickerPreview(QWidget* context, Endpoints endpoints, StickerShelf* shelf, Sticker sticker,
                                     std::optional<std::function<void()>> onSend,
                                     std::optional<std::function<void()>> onOpenPack) {
  if (!context || !context->window()) co_return;
  QPointer<StickerShelf> held(shelf);
  auto* preview =
      new StickerPreview(context, endpoints, shelf, sticker, onSend.has_value(), onOpenPack.has_value());
  preview->open();
  const std::any answer = co_await preview->result();
  // The pointer form of any_cast gives null for an empty answer and does not throw, so closing
  // without a choice ends here.
  const QString* chosen = std::any_cast<QString>(&answer);
  if (!chosen) co_return;
  if (*chosen == u"send" && onSend) {
    (*onSend)();
  } else if (*chosen == u"pack" && onOpenPack) {
    (*onOpenPack)();
  } else if (*chosen == u"fav" && held) {
    // The favourite is awaited here, after the preview has closed. StickerGrid starts this task
    // without waiting for it, so an exception would have no one there to handle it.
    try {
      co_await held->toggleFav(sticker);
    } catch (...) {
      // The shelf keeps its local change until its next merged answer.
    }
  }
}

}  // namespace sticker_panel

/*
 * Draws a row of text tabs above a stack of scrolling emoji grids, each grid painted as one widget
 * rather than one widget per emoji. A tab tap and a sideways swipe both end in select(), which
 * moves the page, the highlighted tab and the tab row together. A cell tap ends in pick(), which
 * tells the owner first and then updates the shared recents and the store. The first page paints
 * shown_, a snapshot that pick() leaves alone, so cells do not move while the user is still
 * picking. Stored recents are read only after the first show, or by an early pick.
 */
#include "stickers/emoji_panel.h"

#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/local_store.h"
#include "kit/emoji_data.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "stickers/emoji_table.h"

using l10n::L;

namespace {

constexpr int kColumns = 8;
constexpr double kTabHeight = 40, kTabPad = 14, kEmojiSize = 24;

// Pixel sizes are whole numbers, so the scaled size is rounded: 24 at scale 1.1 is 26.4 and
// becomes 26.
QFont emojiFont(double size) {
  QFont f;
  f.setFamilies(emoji_data::emojiFamilies());
  f.setPixelSize(static_cast<int>(std::lround(size)));
  return f;
}

}  // namespace

// The scrolling row of tab labels with the accent indicator.
class EmojiTabs : public ZkWidget {
 public:
  EmojiTabs(QStringList labels, std::function<void(int)> onTap, QWidget* parent)
      : ZkWidget(parent), labels_(std::move(labels)), onTap_(std::move(onTap)) {
    setFixedHeight(px(kTabHeight));
    relayout();
  }
  void setCurrent(int index) {
    current_ = index;
    update();
  }
  QRect tabRect(int index) const { return index >= 0 && index < rects_.size() ? rects_[index] : QRect(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *theme();
    for (int i = 0; i < labels_.size(); ++i) {
      const bool on = i == current_;
      p.setFont(zk_style::font(14 * scale(), on ? 600 : 500));
      p.setPen(on ? Zk::brand() : Zk::sub(t));
      p.drawText(rects_[i], Qt::AlignCenter, labels_[i]);
      if (on) {
        // The bar starts half a pad in and is one pad narrower than the tab, which centres it
        // under the label. With a pad of 14, a tab 56 wide gets a bar 42 wide that starts 7 in.
        const QRectF bar(rects_[i].left() + px(kTabPad) / 2.0, height() - 2.5 * scale(), rects_[i].width() - px(kTabPad),
                         2.5 * scale());
        p.fillRect(bar, Zk::brand());
      }
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    for (int i = 0; i < rects_.size(); ++i) {
      if (rects_[i].contains(e->position().toPoint()) && onTap_) onTap_(i);
    }
  }
  void restyle() override {
    setFixedHeight(px(kTabHeight));
    relayout();
  }

 private:
  void relayout() {
    rects_.clear();
    int x = 0;
    // Measured at weight 600, the weight of the selected tab, so a label already has room for its
    // bold form and setCurrent() needs only a repaint, not a new layout.
    const QFontMetrics fm(zk_style::font(14 * scale(), 600));
    for (const QString& l : labels_) {
      const int w = fm.horizontalAdvance(l) + 2 * px(kTabPad);
      rects_ << QRect(x, 0, w, px(kTabHeight));
      x += w;
    }
    // The scroll area around the tabs does not resize its widget, so this width decides how far
    // the row can scroll.
    setFixedWidth(x);
  }
  QStringList labels_;
  std::function<void(int)> onTap_;
  QList<QRect> rects_;
  int current_ = 0;
};

// One page: the emoji painted in rows of eight.
class EmojiGrid : public ZkWidget {
 public:
  EmojiGrid(std::function<void(const QString&)> onTap, QWidget* parent) : ZkWidget(parent), onTap_(std::move(onTap)) {}
  void setEmoji(QStringList emoji) {
    emoji_ = std::move(emoji);
    // The height follows from the number of emoji, so the layout has to ask for it again when the
    // list changes.
    updateGeometry();
    update();
  }
  const QStringList& emoji() const { return emoji_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    // Rounds up to whole rows: 20 emoji give (20 + 7) / 8 = 3 rows, and an empty list gives none,
    // leaving just the padding.
    const int rows = static_cast<int>((emoji_.size() + kColumns - 1) / kColumns);
    return rows * cellSide(w) + px(8);
  }
  QSize sizeHint() const override { return QSize(px(320), heightForWidth(px(320))); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(emojiFont(kEmojiSize * scale()));
    p.setPen(Zk::ink(*theme()));
    for (int i = 0; i < emoji_.size(); ++i) p.drawText(cellRect(i), Qt::AlignCenter, emoji_[i]);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    for (int i = 0; i < emoji_.size(); ++i) {
      if (cellRect(i).contains(e->position().toPoint())) {
        if (onTap_) onTap_(emoji_[i]);
        return;
      }
    }
  }

 private:
  // Never below 1, so a grid that is still very narrow gets no zero or negative cells. A width of
  // 320 with 8 of padding gives 312 / 8 = 39.
  int cellSide(int w) const { return std::max(1, (w - px(8)) / kColumns); }
  // Painting and hit testing both go through here, so a tap lands on the emoji drawn there. With a
  // side of 39 and an offset of 4, index 10 is column 2, row 1, at x 82 and y 43.
  QRect cellRect(int i) const {
    const int side = cellSide(width());
    return QRect(px(4) + (i % kColumns) * side, px(4) + (i / kColumns) * side, side, side);
  }
  std::function<void(const QString&)> onTap_;
  QStringList emoji_;
};

// shown_ is copied from recents_, which relies on recents_ being declared before it in the class.
EmojiPanel::EmojiPanel(std::function<void(const QString&)> onPick, QWidget* parent, emoji_table::Recents* recents)
    : ZkWidget(parent),
      onPick_(std::move(onPick)),
      recents_(recents ? *recents : emoji_table::runRecents()),
      shown_(recents_.list()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QStringList labels{L(QStringLiteral("常用"))};
  for (const auto& c : emoji_table::categories()) labels << L(c.name);
  tabScroll_ = new QScrollArea(this);
  tabScroll_->setFrameShape(QFrame::NoFrame);
  tabScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabScroll_->setWidgetResizable(false);
  tabs_ = new EmojiTabs(labels, [this](int i) { select(i); }, tabScroll_);
  tabScroll_->setWidget(tabs_);
  tabScroll_->setFixedHeight(tabs_->height());
  column->addWidget(tabScroll_);
  pages_ = new QStackedWidget(this);
  // One page per label, in the same order, so a single index serves tabs_, pages_ and grids_.
  for (int i = 0; i < labels.size(); ++i) {
    auto* scroll = new QScrollArea(pages_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* grid = new EmojiGrid([this](const QString& e) { pick(e); }, scroll);
    grid->setObjectName(QStringLiteral("emojiPage%1").arg(i));
    scroll->setWidget(grid);
    grids_ << grid;
    pages_->addWidget(scroll);
  }
  column->addWidget(pages_, 1);
  // The grids need the filter as well as the stack: a wheel event goes first to the widget under
  // the pointer, and its scroll area would otherwise act on it.
  pages_->installEventFilter(this);
  for (EmojiGrid* g : grids_) g->installEventFilter(this);
  rebuild();
  restyle();
}

EmojiPanel::~EmojiPanel() = default;

void EmojiPanel::rebuild() {
  // Page 0 is the recents, so category i sits on page i + 1.
  grids_[0]->setEmoji(shown_.isEmpty() ? emoji_table::defaultRecent() : shown_);
  const auto& cats = emoji_table::categories();
  for (int i = 0; i < cats.size(); ++i) grids_[i + 1]->setEmoji(cats[i].emoji);
}

QStringList EmojiPanel::tabs() const {
  QStringList out{L(QStringLiteral("常用"))};
  for (const auto& c : emoji_table::categories()) out << L(c.name);
  return out;
}

QStringList EmojiPanel::page(int index) const {
  return index >= 0 && index < grids_.size() ? grids_[index]->emoji() : QStringList();
}

int EmojiPanel::current() const { return pages_->currentIndex(); }

void EmojiPanel::select(int index) {
  // Swiping past the first or last page arrives here with -1 or the page count and changes
  // nothing.
  if (index < 0 || index >= grids_.size()) return;
  pages_->setCurrentIndex(index);
  tabs_->setCurrent(index);
  // Half the tab's width plus 8 as margin around its centre brings the whole tab into view, not
  // just its middle.
  tabScroll_->ensureVisible(tabs_->tabRect(index).center().x(), 0, tabs_->tabRect(index).width() / 2 + px(8), 0);
}

void EmojiPanel::pick(const QString& emoji) {
  if (onPick_) onPick_(emoji);
  picked_ = true;
  // A pick before the stored recents came in builds on them, not on the
  // defaults, so it never drops what earlier runs kept.
  if (!loaded_ && recents_.list().isEmpty()) recents_.set(LocalStore::readRecentEmoji());
  loaded_ = true;
  const QStringList next = recents_.remember(emoji);
  // A failed save costs only the next run's order.
  (void)LocalStore::saveRecentEmoji(next);
}

void EmojiPanel::showEvent(QShowEvent*) {
  // The load is queued once per panel; showing it again does not read the store again.
  if (loadStarted_) return;
  loadStarted_ = true;
  // After the first paint: the panel opens with what this run knows.
  QPointer<EmojiPanel> self(this);
  QMetaObject::invokeMethod(
      this, [self] { if (self) self->load(); }, Qt::QueuedConnection);
}

void EmojiPanel::load() {
  // After a pick the recents already include the stored ones, and reordering the open page would
  // move cells under the pointer. If the panel is hidden by now, loaded_ stays false and a later
  // pick can still read the store.
  if (picked_ || !isVisible()) return;
  const QStringList stored = LocalStore::readRecentEmoji();
  loaded_ = true;
  recents_.set(stored);
  // Read back from recents_ rather than from `stored`, because set() may have shortened the list.
  shown_ = recents_.list();
  rebuild();
}

bool EmojiPanel::eventFilter(QObject* watched, QEvent* e) {
  // A sideways swipe of the trackpad turns the page.
  if (e->type() == QEvent::Wheel) {
    const auto* w = static_cast<QWheelEvent*>(e);
    const QPoint d = w->angleDelta();
    if (std::abs(d.x()) > std::abs(d.y())) {
      // Small deltas add up until they are worth a page: -50, -40 and -40 make -130, which turns
      // one page forward and drops the remainder.
      swipe_ += d.x();
      if (std::abs(swipe_) >= 120) {
        select(current() + (swipe_ < 0 ? 1 : -1));
        swipe_ = 0;
      }
      // Swallowed even below the threshold, so a sideways movement does not also scroll the grid.
      return true;
    }
  }
  return ZkWidget::eventFilter(watched, e);
}

void EmojiPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::surface(*theme()));
}

void EmojiPanel::restyle() {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::transparent);
  setPalette(pal);
  // Scroll areas fill their pages by default; the panel's own surface shows.
  for (auto* scroll : findChildren<QScrollArea*>()) {
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    if (scroll->widget()) scroll->widget()->setAutoFillBackground(false);
  }
}

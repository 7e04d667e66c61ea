/*
 * Draws a row of tappable stickers on a rounded card and hands on the one that was tapped. `set`
 * compares the new list with the shown one and rebuilds the cells only when they differ. A cell
 * knows just its index: its tap goes to `pick`, which looks the sticker up in the current list and
 * calls the latest callback.
 */
#include "stickers/sticker_strip.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include "kit/zk_style.h"
#include "stickers/sticker_view.h"

namespace {

// One sticker of the strip with its press highlight.
class StripCell : public ZkWidget {
 public:
  StripCell(const Endpoints& endpoints, const Sticker& sticker, std::function<void()> onTap, QWidget* parent)
      : ZkWidget(parent), onTap_(std::move(onTap)) {
    // 72 units before scaling: 66 for the picture and 3 of padding on either side.
    const int side = px(StickerSuggestions::kSide + 2 * StickerSuggestions::kPad);
    setFixedSize(side, side);
    view_ = new StickerView(endpoints, sticker, StickerSuggestions::kSide * scale(), true, this);
    // Presses on the picture go straight to the cell, which owns the highlight and the tap.
    view_->setAttribute(Qt::WA_TransparentForMouseEvents);
    view_->setGeometry(px(StickerSuggestions::kPad), px(StickerSuggestions::kPad), px(StickerSuggestions::kSide),
                       px(StickerSuggestions::kSide));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!pressed_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::hover(*theme()));
    p.drawRoundedRect(QRectF(rect()), px(12), px(12));
  }
  void mousePressEvent(QMouseEvent* e) override {
    pressed_ = e->button() == Qt::LeftButton;
    update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Sliding off the cell before letting go cancels the tap.
    const bool tap = pressed_ && rect().contains(e->position().toPoint());
    pressed_ = false;
    update();
    if (tap && onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
  StickerView* view_ = nullptr;
  bool pressed_ = false;
};

}  // namespace

StickerSuggestions::StickerSuggestions(QWidget* parent) : ZkWidget(parent) {
  setObjectName(QStringLiteral("stickerSuggestions"));
  auto* outer = new QHBoxLayout(this);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setWidgetResizable(true);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  scroll_->viewport()->setAutoFillBackground(false);
  row_ = new QWidget(scroll_);
  row_->setAutoFillBackground(false);
  auto* layout = new QHBoxLayout(row_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The stretch stays the last item: it keeps the cells to the left, and `set` counts on it when
  // it clears the row.
  layout->addStretch(1);
  scroll_->setWidget(row_);
  row_->setAutoFillBackground(false);
  outer->addWidget(scroll_);
  restyle();
  hide();
}

void StickerSuggestions::set(QList<Sticker> stickers, const Endpoints* endpoints,
                             std::function<void(const Sticker&)> onPick) {
  // Stored before the lists are compared, so a call with the same stickers still switches to the
  // new callback.
  onPick_ = std::move(onPick);
  // An empty list also means that the loop below never dereferences a null `endpoints`.
  if (!endpoints) stickers.clear();
  if (stickers == stickers_) {
    setVisible(!stickers_.isEmpty());
    return;
  }
  stickers_ = std::move(stickers);
  auto* layout = static_cast<QHBoxLayout*>(row_->layout());
  // Takes cells from the front until only the stretch is left. The layout item does not own its
  // widget, so each is deleted separately.
  while (layout->count() > 1) {
    QLayoutItem* item = layout->takeAt(0);
    delete item->widget();
    delete item;
  }
  for (int i = 0; i < stickers_.size(); ++i) {
    auto* cell = new StripCell(*endpoints, stickers_[i], [this, i] { pick(i); }, row_);
    cell->setObjectName(QStringLiteral("suggestion%1").arg(i));
    layout->insertWidget(i, cell);
  }
  setVisible(!stickers_.isEmpty());
}

void StickerSuggestions::pick(int index) {
  if (index < 0 || index >= stickers_.size()) return;
  // A copy: the pick clears the composer, which replaces this strip's list.
  const Sticker chosen = stickers_[index];
  // Copied as well, since the callback may lead back into `set`, which overwrites `onPick_` while
  // it runs.
  const auto onPick = onPick_;
  if (onPick) onPick(chosen);
}

QSize StickerSuggestions::sizeHint() const { return QSize(px(320), px(kHeight + kGapBelow)); }

// Reads the outer layout, so the constructor calls it only after creating that. Of the 90 units of
// height, 6 above and 9 below are margin, which leaves 75 for a cell of 72.
void StickerSuggestions::restyle() {
  setFixedHeight(px(kHeight + kGapBelow));
  layout()->setContentsMargins(px(kInset) + px(6), px(6), px(kInset) + px(6), px(kGapBelow) + px(3));
}

void StickerSuggestions::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card(px(kInset), 0, width() - 2 * px(kInset), px(kHeight));
  // A soft shadow: a few widening translucent outlines under the card.
  for (int i = 3; i >= 1; --i) {
    // The outlines reach 3, 2 and then 1 pixels beyond the card and sit one pixel lower. Their
    // faint blacks add up where they overlap, so the shadow is darkest next to the card.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 10));
    p.drawRoundedRect(card.adjusted(-i, -i + 1, i, i + 1), px(14) + i, px(14) + i);
  }
  p.setBrush(Zk::surface(*theme()));
  p.drawRoundedRect(card, px(14), px(14));
}

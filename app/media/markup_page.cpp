/*
 * Decodes a photo on a worker, lets the pointer draw over it and closes the page with the
 * resulting bytes. The first show starts the decoding; until an image is there, presses draw
 * nothing and a text stands in its place. Pointer positions are divided by the scale and go either
 * to the tool bar, which acts on release, or to the board, whose strokes are painted over the
 * screen picture. Finishing renders the full image on a worker, and busy_ holds back new strokes,
 * colours and tools until that answer arrives.
 */
#include "media/markup_page.h"

#include <algorithm>

#include <QBuffer>
#include <QImageReader>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "media/editing_views.h"

using l10n::L;
namespace ev = editing_views;

namespace {

constexpr double kBarHeight = 52;
constexpr double kSide = 12;
constexpr int kSlots = 6;

}  // namespace

// ---------------------------------------------------------------- ColorBar

ColorBar::ColorBar(std::function<void(double)> onChange, QWidget* parent)
    : ZkWidget(parent), onChange_(std::move(onChange)) {
  setObjectName(QStringLiteral("colorBar"));
}

void ColorBar::setValue(double value) {
  value_ = std::clamp(value, 0.0, 1.0);
  update();
}

// The thumb travels over the track less its own width: on a bar 240 wide, 0.5 gives 0.5 * (240 -
// 28) = 106. On a bar narrower than the thumb both limits are 0, so it stays at the left edge.
double ColorBar::thumbLeft() const {
  const double w = width() / scale();
  return std::clamp(value_ * (w - kThumb), 0.0, std::max(0.0, w - kThumb));
}

QSize ColorBar::sizeHint() const { return {px(240), px(kHeight)}; }

void ColorBar::paintEvent(QPaintEvent*) {
  ScaledPainter sp(this, scale());
  QPainter& p = sp.p;
  const double w = width() / scale();
  const double top = (kHeight - 28) / 2;
  QLinearGradient gradient(0, 0, w, 0);
  // The colour scale is not linear, so 25 samples of it become the stops, and the gradient blends
  // between neighbours.
  for (int i = 0; i <= 24; ++i) gradient.setColorAt(i / 24.0, markup::markupColor(i / 24.0));
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawRoundedRect(QRectF(0, top, w, 28), 14, 14);
  const QRectF thumb(thumbLeft(), top, kThumb, kThumb);
  // Three discs, the widest first and all shifted down by one, overlap into a soft shadow that is
  // darkest next to the thumb.
  for (int i = 3; i >= 1; --i) {
    p.setBrush(QColor(0, 0, 0, 18 * i));
    p.drawEllipse(thumb.adjusted(-i, -i + 1, i, i + 1));
  }
  p.setBrush(Qt::white);
  p.drawEllipse(thumb);
  p.setBrush(markup::markupColor(value_));
  p.drawEllipse(QRectF(thumb.center().x() - 6, thumb.center().y() - 6, 12, 12));
}

// Only hands the position over; the thumb moves when the owner answers with setValue, which does
// not report again. The whole width maps to 0..1, so x = 60 on a bar 240 wide reports 0.25.
void ColorBar::report(double x) {
  if (!input_ || !onChange_) return;
  const double w = width() / scale();
  if (!(w > 0)) return;
  onChange_(std::clamp(x / w, 0.0, 1.0));
}

void ColorBar::mousePressEvent(QMouseEvent* e) { report(e->position().x() / scale()); }
void ColorBar::mouseMoveEvent(QMouseEvent* e) {
  if (e->buttons() & Qt::LeftButton) report(e->position().x() / scale());
}

// -------------------------------------------------------------- MarkupPage

MarkupPage::MarkupPage(QByteArray bytes, QWidget* parent)
    : ZkWidget(parent), bytes_(std::move(bytes)), encoder_([](const QImage& image) { return markup::pngOf(image); }) {
  setObjectName(QStringLiteral("markupPage"));
  setFocusPolicy(Qt::StrongFocus);
  bar_ = new ColorBar(
      [this](double v) {
        if (busy_) return;
        colorPos_ = v;
        bar_->setValue(v);
      },
      this);
}

// Both images are moved out, so the members no longer hold the pixels when they are destroyed
// after this body.
MarkupPage::~MarkupPage() { editing_views::dropOffThread({std::move(image_), std::move(shown_)}); }

void MarkupPage::showEvent(QShowEvent* e) {
  ZkWidget::showEvent(e);
  // A page can be shown again after being hidden; the photo is decoded for the first show only.
  if (started_) return;
  started_ = true;
  load();
}

QCoro::Task<void> MarkupPage::load() {
  const QPointer<MarkupPage> self(this);
  // The arguments are copied for the worker, which therefore never reads the page's members.
  QFuture<editing_views::DecodedPicture> decoding =
      QtConcurrent::run(editing_views::decodeForScreen, bytes_, editing_views::screenEdge(this));
  const editing_views::DecodedPicture decoded = co_await decoding;
  // The page may have been destroyed during the wait, so no member may be touched before this
  // test.
  if (!self) co_return;
  if (decoded.image.isNull()) {
    error_ = L(QStringLiteral("这张图片打不开"));
  } else {
    image_ = decoded.image;
    shown_ = decoded.shown;
    // The resize that came before the image could not place it, as its proportions were unknown;
    // now they are.
    relayout();
  }
  update();
}

QRectF MarkupPage::toolBar() const {
  const double w = width() / scale(), h = height() / scale();
  return {kSide, h - kSide - kBarHeight, std::max(0.0, w - 2 * kSide), kBarHeight};
}

QRectF MarkupPage::drawingArea() const {
  const QRectF bar = toolBar();
  const double w = width() / scale();
  // Leaves room for the colour bar with a gap of 8 on both sides. At a height of 700 the tool bar
  // starts at 636, the area ends at 586 and the colour bar takes 594 to 628.
  return {0, 0, w, std::max(0.0, bar.top() - 8 - ColorBar::kHeight - 8)};
}

void MarkupPage::relayout() {
  const QRectF area = drawingArea();
  const double k = scale();
  // Child geometry is in widget pixels, while the area is in logical ones, hence the factor.
  bar_->setGeometry(QRect(int(16 * k), int((area.bottom() + 8) * k), int((area.width() - 32) * k),
                          int(ColorBar::kHeight * k)));
  if (image_.isNull() || !(area.width() > 0) || !(area.height() > 0)) return;
  const double r = double(image_.width()) / image_.height();
  // Fits the photo whole and centred. With 4000 x 3000 in an area of 400 x 600, the ratio 1.33
  // exceeds 0.67, so the width decides: 400 x 300, from y = 150 to 450.
  const QSizeF size = r > area.width() / area.height() ? QSizeF(area.width(), area.width() / r)
                                                       : QSizeF(area.height() * r, area.height());
  board_.imageRect = QRectF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(),
                            size.height());
}

void MarkupPage::resizeEvent(QResizeEvent* e) {
  ZkWidget::resizeEvent(e);
  relayout();
}

bool MarkupPage::enabled(Tool tool) const {
  if (busy_) return false;
  switch (tool) {
    case Tool::undo: return board_.canUndo();
    case Tool::redo: return board_.canRedo();
    default: return true;
  }
}

void MarkupPage::use(Tool tool) {
  // The release handler passes on whatever slot was hit, so this test is what keeps a greyed tool
  // from acting.
  if (!enabled(tool)) return;
  switch (tool) {
    case Tool::cancel: PageStack::closePage(this); break;
    case Tool::undo: board_.undo(); break;
    case Tool::redo: board_.redo(); break;
    case Tool::pen: board_.eraser = false; break;
    case Tool::eraser: board_.eraser = true; break;
    case Tool::finish: finish(); break;
  }
  update();
}

void MarkupPage::pressAt(QPointF p) {
  if (busy_ || image_.isNull()) return;
  if (board_.start(p, penColor())) update();
}

void MarkupPage::moveTo(QPointF p) {
  // A press on the tool bar or outside the photo starts no gesture, so the drag that follows it
  // ends here.
  if (!board_.drawing()) return;
  board_.move(p);
  update();
}

void MarkupPage::release() {
  if (!board_.drawing()) return;
  board_.end();
  update();
}

QCoro::Task<void> MarkupPage::finish() {
  if (image_.isNull() || busy_) co_return;
  // Also reached when every stroke was undone or erased; the photo is then answered without being
  // encoded again.
  if (board_.strokes().isEmpty()) {
    PageStack::closePage(this, bytes_);
    co_return;
  }
  // Set before the first wait, so a second call meanwhile returns at the top.
  busy_ = true;
  bar_->setEnabledInput(false);
  update();
  const QPointer<MarkupPage> self(this);
  // Everything is captured by value: the page may close or change while the worker runs. The list
  // of strokes is shared until one side writes, so the copy is cheap.
  QFuture<QByteArray> work = QtConcurrent::run(
      [image = image_, rect = board_.imageRect, strokes = board_.strokes(), encoder = encoder_]() -> QByteArray {
        try {
          return encoder(markup::renderMarkup(image, rect, strokes));
        } catch (...) {
          // An exception ends as an empty array, the same answer as a failed encoding, so the code
          // after the wait has a single failure to handle.
          return {};
        }
      });
  const QByteArray png = co_await work;
  if (!self) co_return;
  if (!png.isEmpty()) {
    PageStack::closePage(this, png);
    co_return;
  }
  // After a failure the strokes are still on the board, and the page takes input again for another
  // try.
  busy_ = false;
  bar_->setEnabledInput(true);
  update();
  zk_style::showCenterToast(this, L(QStringLiteral("批注没有保存下来")));
}

QRectF MarkupPage::slotRect(Tool tool) const {
  const QRectF bar = toolBar();
  const double w = bar.width() / kSlots;
  // The order of the Tool values is the order of the slots, and kSlots must match their number. On
  // a page 420 wide the bar is 396, each slot 66, and pen, with value 3, starts at 12 + 198 = 210.
  return {bar.left() + static_cast<int>(tool) * w, bar.top(), w, bar.height()};
}

void MarkupPage::paintEvent(QPaintEvent*) {
  ScaledPainter sp(this, scale());
  QPainter& p = sp.p;
  p.fillRect(QRectF(0, 0, width() / scale(), height() / scale()), Qt::black);
  const QRectF area = drawingArea();
  if (image_.isNull()) {
    p.setPen(QColor(255, 255, 255, 179));
    p.setFont(zk_style::font(15));
    p.drawText(area, Qt::AlignCenter, error_ ? *error_ : L(QStringLiteral("正在打开图片")));
  } else {
    p.save();
    // A stroke must start on the photo but may be dragged beyond it; the clip keeps it off the
    // bars below.
    p.setClipRect(area);
    // The size is asked for in device pixels: 400 x 300 at scale 1.5 on a screen of ratio 2 makes
    // 1200 x 900.
    const QImage& picture = fitted_.at(shown_, board_.imageRect.size() * scale() * devicePixelRatioF());
    markup::paintMarkup(p, picture, board_.imageRect, board_.strokes());
    p.restore();
  }
  const QRectF bar = toolBar();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(0xFF2C2C2E));
  p.drawRoundedRect(bar, 14, 14);
  for (int i = 1; i < kSlots; ++i) {
    const double x = bar.left() + bar.width() * i / kSlots;
    p.fillRect(QRectF(x - 0.5, bar.center().y() - 11, 1, 22), QColor::fromRgba(0xFF4A4A4C));
  }
  const QColor off(255, 255, 255, 61);
  const auto text = [&](Tool tool, const QString& label, const QColor& on) {
    p.setPen(enabled(tool) ? on : off);
    p.setFont(zk_style::font(17, 500));
    p.drawText(slotRect(tool), Qt::AlignCenter, label);
  };
  const auto icon = [&](Tool tool, ev::Mark mark, bool selected) {
    const QRectF slot = slotRect(tool);
    const QRectF box(slot.center().x() - 11, slot.center().y() - 11, 22, 22);
    ev::paintMark(p, mark, box, enabled(tool) ? QColor(Qt::white) : off);
    if (selected) p.fillRect(QRectF(box.left() + 3, box.bottom() + 4, 16, 2), Qt::white);
  };
  text(Tool::cancel, L(QStringLiteral("取消")), Qt::white);
  icon(Tool::undo, ev::Mark::undo, false);
  icon(Tool::redo, ev::Mark::redo, false);
  icon(Tool::pen, ev::Mark::brush, !board_.eraser);
  icon(Tool::eraser, ev::Mark::broom, board_.eraser);
  text(Tool::finish, L(QStringLiteral("完成")), Zk::brand());
}

void MarkupPage::mousePressEvent(QMouseEvent* e) {
  const QPointF at = e->position() / scale();
  // Remembers that the press began on the bar, so a stroke that ends over a tool does not trigger
  // it.
  pressedTool_ = toolBar().contains(at);
  if (!pressedTool_ && drawingArea().contains(at)) pressAt(at);
}

void MarkupPage::mouseMoveEvent(QMouseEvent* e) { moveTo(e->position() / scale()); }

void MarkupPage::mouseReleaseEvent(QMouseEvent* e) {
  const QPointF at = e->position() / scale();
  // Comes before the tool test, so a stroke ends wherever the pointer is let go.
  release();
  if (!std::exchange(pressedTool_, false)) return;
  for (int i = 0; i < kSlots; ++i) {
    const auto tool = static_cast<Tool>(i);
    // The slot under the release counts, not the one pressed; letting go outside the bar does
    // nothing.
    if (slotRect(tool).contains(at)) use(tool);
  }
}

void MarkupPage::keyPressEvent(QKeyEvent* e) {
  // Leaving is always possible, also while a finish runs: it then answers nothing.
  if (e->key() == Qt::Key_Escape) {
    PageStack::closePage(this);
    return;
  }
  ZkWidget::keyPressEvent(e);
}

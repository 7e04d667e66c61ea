/*
 * Paints the pieces of the sticker editor's page and turns pointer, slider and key input into
 * calls on that page. The stage and the trim bar read the editing state from the page whenever
 * they paint, and hand drags, taps and slider values back to it, so the page stays the one owner
 * of that state. The trim bar's sliders do keep values of their own, which sync() must bring back
 * in line after the page changes. The buttons and the bottom sheet know nothing of the page and
 * work from what their constructors were given. Sizes are mostly written in logical pixels and
 * multiplied by the current scale just before use.
 */
#include "stickers/sticker_editor_parts.h"

#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/emoji_data.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "media/editing_views.h"
#include "stickers/sticker_editor.h"

using l10n::L;

namespace sticker_editor_parts {

namespace {

// The checker cell is used directly in widget pixels and does not grow with the scale; kCorner is
// logical and is multiplied by the scale where it is used.
constexpr double kCell = 14;
constexpr double kCorner = 18;

const QvTheme& current() { return *app_theme::currentTheme(); }

// Fills the whole box with the even colour and then lays only the odd cells over it. Counts are
// rounded up so that a partial last cell is still painted: a box 100 wide gets 8 columns, reaching
// 112. The overshoot is left to the caller's clip.
void paintChecker(QPainter& p, const QRectF& box, bool dark) {
  p.fillRect(box, dark ? QColor::fromRgba(0xFF1E2A36) : QColor(Qt::white));
  const QColor odd = QColor::fromRgba(dark ? 0xFF243240 : 0xFFE9ECF0);
  const int cols = static_cast<int>(std::ceil(box.width() / kCell));
  const int rows = static_cast<int>(std::ceil(box.height() / kCell));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if ((r + c) % 2 == 1) p.fillRect(QRectF(box.left() + c * kCell, box.top() + r * kCell, kCell, kCell), odd);
    }
  }
}

// `source` scaled into `box`: covering it or fitting inside, centred.
QRectF placed(QSizeF source, const QRectF& box, bool cover) {
  // An empty source has no proportions and would divide by zero below, so it simply takes the box.
  if (source.isEmpty()) return box;
  // The larger factor covers, the smaller one fits. A 1024x512 source in a 256x256 box gets 0.5
  // when covering, so it is 512x256 and sticks out 128 on both sides, and 0.25 when fitting, so it
  // is 256x128. The caller has to clip a covering result.
  const double k = cover ? std::max(box.width() / source.width(), box.height() / source.height())
                         : std::min(box.width() / source.width(), box.height() / source.height());
  const QSizeF s = source * k;
  return {box.center().x() - s.width() / 2, box.center().y() - s.height() / 2, s.width(), s.height()};
}

}  // namespace

// The shapes are given on a 24 by 24 grid that the painter's transform maps onto the box, so the
// pen width of 2 is in grid units too and grows with the icon. The painter's state is saved and
// restored, so the caller's pen and transform survive.
void paintToolIcon(QPainter& p, ToolIcon icon, const QRectF& box, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  p.scale(box.width() / 24, box.height() / 24);
  QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case ToolIcon::crop:
      p.drawPolyline(QPolygonF({{7, 2}, {7, 17}, {22, 17}}));
      p.drawPolyline(QPolygonF({{2, 7}, {17, 7}, {17, 22}}));
      break;
    case ToolIcon::wand:
      p.drawLine(QPointF(4, 20), QPointF(15, 9));
      p.drawLine(QPointF(17, 3), QPointF(17, 6));
      p.drawLine(QPointF(20, 6.5), QPointF(21, 7.5));
      p.drawLine(QPointF(18, 11), QPointF(21, 11));
      p.drawLine(QPointF(12, 4), QPointF(13, 5));
      break;
    case ToolIcon::undo:
      editing_views::paintMark(p, editing_views::Mark::undo, QRectF(0, 0, 24, 24), color);
      break;
    case ToolIcon::square:
      p.drawRoundedRect(QRectF(4, 4, 16, 16), 2.5, 2.5);
      break;
    case ToolIcon::freeCrop:
      p.drawPolyline(QPolygonF({{3, 8}, {3, 3}, {8, 3}}));
      p.drawPolyline(QPolygonF({{16, 3}, {21, 3}, {21, 8}}));
      p.drawPolyline(QPolygonF({{21, 16}, {21, 21}, {16, 21}}));
      p.drawPolyline(QPolygonF({{8, 21}, {3, 21}, {3, 16}}));
      break;
    case ToolIcon::text:
      p.drawRoundedRect(QRectF(2.5, 5, 19, 14), 2.5, 2.5);
      p.drawLine(QPointF(7, 9), QPointF(13, 9));
      p.drawLine(QPointF(10, 9), QPointF(10, 15.5));
      break;
    case ToolIcon::addReaction:
      p.drawEllipse(QRectF(2.5, 4.5, 16, 16));
      // A point drawn with a round-capped pen comes out as a dot as wide as the pen, which makes
      // the eyes.
      p.drawPoint(QPointF(7.5, 10.5));
      p.drawPoint(QPointF(13.5, 10.5));
      // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock, so
      // this runs from 200 to 340 degrees, along the bottom of the ellipse.
      p.drawArc(QRectF(6.5, 10, 8, 6.5), 200 * 16, 140 * 16);
      p.drawLine(QPointF(20, 1.5), QPointF(20, 7.5));
      p.drawLine(QPointF(17, 4.5), QPointF(23, 4.5));
      break;
  }
  p.restore();
}

// ---- Stage

Stage::Stage(StickerEditorPage* page) : ZkWidget(page), page_(page) {
  setObjectName(QStringLiteral("stickerStage"));
  auto* turner = new QTimer(this);
  // The timer runs as long as the stage lives, and a tick does nothing unless a spinner is due. At
  // 0.06 of a turn every 50 ms, a full turn takes about 0.83 seconds.
  turner->setInterval(50);
  connect(turner, &QTimer::timeout, this, [this] {
    if (!spinning()) return;
    turn_ = std::fmod(turn_ + 0.06, 1.0);
    update();
  });
  turner->start();
}

// Must agree with the cases in which paintEvent() draws a spinner, or that spinner would stand
// still. A video without a frame yet shows none, so it does not count here.
bool Stage::spinning() const {
  return !page_->status().isEmpty() || (!page_->video() && page_->stageBytes().isEmpty());
}

// The side is worked out in logical pixels from the page's body, not from the stage's own size,
// and only the result is scaled. For a body of 400x800 it is min(352, 540, 420) = 352, which at a
// scale of 1.5 gives 528 widget pixels. A body too small for the margins gives an empty square.
QRectF Stage::square() const {
  const double k = scale();
  const QSizeF body = page_->bodySize();
  const double side =
      std::max(0.0, std::min({body.width() - 48, body.height() - 260, 420.0}));
  const QSizeF mine(width() / k, height() / k);
  return QRectF((mine.width() - side) / 2 * k, (mine.height() - side) / 2 * k, side * k, side * k);
}

// Scales the output box by the ratio of the square's side to kOutputEdge, so the stage shows the
// sticker in the proportions it will have. Painting and hit testing both use this box and
// therefore stay aligned.
QRectF Stage::content() const {
  const QRectF sq = square();
  const QSize box = page_->outputBox();
  const double f = sq.width() / sticker_editor::kOutputEdge;
  const QSizeF s(box.width() * f, box.height() * f);
  return {sq.center().x() - s.width() / 2, sq.center().y() - s.height() / 2, s.width(), s.height()};
}

void Stage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QvTheme& t = current();
  const double k = scale();
  const QRectF sq = square();
  if (sq.isEmpty()) return;
  // The soft shadow, then the checkerboard inside the rounded square.
  for (int i = 4; i >= 1; --i) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 8));
    // Four translucent layers overlap, so the shadow is darkest next to the square. Each grows
    // three times as far down as up, which makes the shadow fall downwards.
    p.drawRoundedRect(sq.adjusted(-i * 2 * k, -i * k, i * 2 * k, i * 3 * k), (kCorner + i * 2) * k,
                      (kCorner + i * 2) * k);
  }
  QPainterPath round;
  round.addRoundedRect(sq, kCorner * k, kCorner * k);
  p.save();
  p.setClipPath(round);
  paintChecker(p, sq, t.dark);
  const QRectF box = content();
  p.save();
  // Intersecting keeps the rounded clip in force; the default operation would replace it and let
  // content paint over the corners.
  p.setClipRect(box, Qt::IntersectClip);
  const QImage frame = page_->shownFrame();
  if (page_->video()) {
    if (!frame.isNull()) {
      const QSize s = page_->sourceSize();
      // The shape comes from the page's source size, not from the frame's own pixels. Only the
      // ratio matters to placed(), so the height of 512 is arbitrary: 1920x1080 becomes about
      // 910x512. The max() avoids dividing by a zero height.
      const QSizeF filmed(static_cast<double>(s.width()) / std::max(s.height(), 1) * 512, 512);
      p.drawImage(placed(filmed, box, page_->square()), frame);
    }
  } else if (!page_->stageBytes().isEmpty() && !frame.isNull()) {
    // Only a GIF in square mode covers the box and loses its edges; a still picture is fitted in
    // whole.
    p.drawImage(placed(frame.size(), box, page_->gif() && page_->square()), frame);
  } else {
    editing_views::paintSpinner(p, box.center(), 10 * k, turn_, Zk::sub(t));
  }
  p.restore();
  // The layers over the content, with the selected one's frame.
  p.save();
  // Layer geometry is relative to the content box, so the origin moves there. The content clip has
  // already been restored, so a layer may reach beyond the box up to the rounded square.
  p.translate(box.topLeft());
  sticker_editor::paintStickerTexts(p, box.size(), page_->texts());
  const std::optional<int> chosen = page_->selected();
  // An index past the end of the list draws no frame instead of reading outside it.
  if (chosen && *chosen < page_->texts().size()) {
    p.setPen(QPen(accent(), 1.5 * k));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(sticker_editor::selectionBox(page_->texts()[*chosen], box.size()), 8 * k, 8 * k);
  }
  p.restore();
  if (!page_->status().isEmpty()) {
    p.fillRect(sq, QColor::fromRgba(0x66000000));
    editing_views::paintSpinner(p, sq.center() - QPointF(0, 14 * k), 14 * k, turn_, Qt::white);
    p.setPen(Qt::white);
    p.setFont(zk_style::font(14 * k));
    p.drawText(QRectF(sq.left(), sq.center().y() + 10 * k, sq.width(), 24 * k), Qt::AlignHCenter | Qt::AlignTop,
               page_->status());
  }
  p.restore();
}

int Stage::layerAt(QPointF at) const {
  const QRectF box = content();
  const QList<StickerText>& texts = page_->texts();
  // The topmost layer is painted last and answers first.
  for (qsizetype i = texts.size() - 1; i >= 0; --i) {
    // This is the same box that paintEvent() outlines, moved from content to stage coordinates, so
    // the area that responds matches the frame the user sees.
    if (sticker_editor::selectionBox(texts[i], box.size()).translated(box.topLeft()).contains(at)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void Stage::mousePressEvent(QMouseEvent* e) {
  pressed_ = layerAt(e->position());
  last_ = e->position();
  moved_ = false;
}

void Stage::mouseMoveEvent(QMouseEvent* e) {
  if (pressed_ < 0) return;
  const QPointF delta = e->position() - last_;
  // Small movements are ignored until they add up to 4 pixels, and last_ stays at the press point
  // meanwhile, so nothing is lost: from 100, a move to 102 is skipped and one to 104 drags by the
  // full 4. After that each move counts.
  if (!moved_ && delta.manhattanLength() < 4) return;
  moved_ = true;
  last_ = e->position();
  page_->dragLayer(pressed_, delta);
}

void Stage::mouseReleaseEvent(QMouseEvent* e) {
  const int layer = pressed_;
  pressed_ = -1;
  // A drag was already applied move by move, so its release must not also count as a tap. Moves
  // that began on empty stage never set moved_, so releasing them still clears the selection.
  if (moved_) return;
  // The release has to land on the layer that was pressed; ending on another one does nothing.
  if (layer >= 0 && layer == layerAt(e->position())) {
    page_->tapLayer(layer);
  } else if (layer < 0) {
    page_->clearSelection();
  }
}

// ---- TrimBar

TrimBar::TrimBar(StickerEditorPage* page) : ZkWidget(page), page_(page) {
  setObjectName(QStringLiteral("stickerTrimBar"));
  start_ = new QSlider(Qt::Horizontal, this);
  start_->setObjectName(QStringLiteral("stickerTrimStart"));
  length_ = new QSlider(Qt::Horizontal, this);
  length_->setObjectName(QStringLiteral("stickerTrimLength"));
  // The sliders count whole milliseconds while the page works in seconds: 1250 is passed on as
  // 1.25. Changes made by sync() are held back by syncing_.
  connect(start_, &QSlider::valueChanged, this, [this](int ms) {
    if (!syncing_) page_->setStart(ms / 1000.0);
  });
  connect(length_, &QSlider::valueChanged, this, [this](int ms) {
    if (!syncing_) page_->setLength(ms / 1000.0);
  });
  sync();
}

QSize TrimBar::sizeHint() const { return QSize(px(320), px(76)); }

void TrimBar::sync() {
  // Setting ranges and values below makes the sliders emit valueChanged. Without this flag those
  // signals would be sent to the page as if the user had moved them, possibly halfway through the
  // update.
  syncing_ = true;
  const double duration = page_->duration();
  const double m = sticker_editor::startMax(duration, page_->length());
  // The range has to come before the value, because a slider clamps its value to the range it has
  // at that moment. The upper end depends on the chosen length, so a change of length needs a new
  // sync() for the start slider as well.
  start_->setRange(0, static_cast<int>(std::lround(m * 1000)));
  start_->setValue(static_cast<int>(std::lround(std::clamp(page_->start(), 0.0, m) * 1000)));
  start_->setEnabled(m > 0);
  length_->setRange(500, static_cast<int>(std::lround(sticker_editor::lengthMax(duration) * 1000)));
  length_->setValue(static_cast<int>(std::lround(page_->length() * 1000)));
  syncing_ = false;
  update();
}

void TrimBar::resizeEvent(QResizeEvent* e) {
  ZkWidget::resizeEvent(e);
  // paintEvent() writes the names and values into side columns of this same width, so the two must
  // change together.
  const int label = px(44);
  const int value = px(44);
  const int row = height() / 2;
  start_->setGeometry(label, 0, std::max(0, width() - label - value), row);
  length_->setGeometry(label, row, std::max(0, width() - label - value), row);
}

void TrimBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(zk_style::font(13 * scale()));
  p.setPen(Zk::sub(current()));
  const int row = height() / 2;
  const int label = px(44);
  p.drawText(QRect(0, 0, label, row), Qt::AlignVCenter | Qt::AlignLeft, L(QStringLiteral("开始")));
  p.drawText(QRect(0, row, label, row), Qt::AlignVCenter | Qt::AlignLeft, L(QStringLiteral("时长")));
  // Clamped just as in sync(), so the number shown agrees with the slider's position.
  const double m = sticker_editor::startMax(page_->duration(), page_->length());
  p.drawText(QRect(width() - label, 0, label, row), Qt::AlignVCenter | Qt::AlignRight,
             sticker_editor::seconds(std::clamp(page_->start(), 0.0, m)));
  p.drawText(QRect(width() - label, row, label, row), Qt::AlignVCenter | Qt::AlignRight,
             sticker_editor::seconds(page_->length()));
}

// ---- Tool

Tool::Tool(ToolIcon icon, QString label, std::function<void()> onTap, bool active, QString glyph, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), active_(active), glyph_(std::move(glyph)) {
  setText(label);
  setObjectName(QStringLiteral("stickerTool"));
  setCursor(Qt::PointingHandCursor);
  // A tool without an action is shown disabled. The test has to stand before the next line, which
  // moves the function away.
  setEnabled(static_cast<bool>(onTap));
  if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

QColor Tool::color() const {
  const QvTheme& t = current();
  // Disabled wins over active, so an active tool that cannot be used is greyed and not accented.
  if (!isEnabled()) {
    QColor c = Zk::sub(t);
    c.setAlphaF(0.4);
    return c;
  }
  return active_ ? accent() : Zk::ink(t);
}

QSize Tool::sizeHint() const {
  const double k = ZkRoute::scale();
  return QSize(static_cast<int>(std::lround(64 * k)), static_cast<int>(std::lround(56 * k)));
}

void Tool::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double k = ZkRoute::scale();
  const QColor c = color();
  if (isDown()) {
    QColor wash = Zk::ink(current());
    wash.setAlphaF(0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(wash);
    p.drawRoundedRect(QRectF(rect()), 12 * k, 12 * k);
  }
  // The column is 46 logical pixels high: 26 for the symbol, 4 of gap and 16 for the label. At the
  // hinted height of 56 that leaves 5 above and below, and the label starts 30 below top.
  const double top = (height() - (26 + 4 + 16) * k) / 2;
  const QRectF slot(0, top, width(), 26 * k);
  if (!glyph_.isEmpty()) {
    const ZkTextStyle glyph = emoji_data::emojiGlyphStyle(zk_style::textStyle(c, 22 * k));
    p.setFont(glyph.font());
    p.setPen(c);
    p.drawText(slot, Qt::AlignCenter, glyph_);
  } else {
    paintToolIcon(p, icon_, QRectF(width() / 2.0 - 12 * k, top + 1 * k, 24 * k, 24 * k), c);
  }
  p.setFont(zk_style::font(12 * k));
  p.setPen(c);
  p.drawText(QRectF(0, top + 30 * k, width(), 16 * k), Qt::AlignCenter, text());
}

// ---- TextPress

TextPress::TextPress(QString label, QColor color, bool filled, int weight, QWidget* parent)
    : QAbstractButton(parent), color_(color), filled_(filled), weight_(weight) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QSize TextPress::sizeHint() const {
  const double k = ZkRoute::scale();
  const QFontMetricsF m(zk_style::font(15 * k, weight_));
  // The text is drawn centred, so the extra width becomes padding of 18 on both sides when filled
  // and 10 when not.
  return QSize(static_cast<int>(std::ceil(m.horizontalAdvance(text()) + (filled_ ? 36 : 20) * k)),
               static_cast<int>(std::lround(38 * k)));
}

void TextPress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double k = ZkRoute::scale();
  // For a filled button the colour is the background and the text turns white, and disabling fades
  // only the background. Without a fill the colour belongs to the text, which then fades itself.
  QColor c = color_;
  if (filled_) {
    QColor fill = color_;
    if (!isEnabled()) fill.setAlphaF(0.4);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    c = Qt::white;
  } else if (!isEnabled()) {
    c.setAlphaF(0.4);
  }
  p.setFont(zk_style::font(15 * k, weight_));
  p.setPen(c);
  p.drawText(rect(), Qt::AlignCenter, text());
}

void TextPress::keyPressEvent(QKeyEvent* e) {
  // Enter presses the button directly. Returning without the base call leaves the event accepted,
  // so it does not travel on to the parent widget. Other keys, Space among them, keep the base
  // class's handling.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

// ---- Sheet

namespace {

class SheetBox : public QWidget {
 public:
  SheetBox(bool handle, QWidget* parent) : QWidget(parent), handle_(handle) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = current();
    const double k = ZkRoute::scale();
    QPainterPath box;
    const double r = 16 * k;
    // The shape is one radius taller than the widget, so the lower rounded corners fall outside it
    // and the sheet meets the window's edge with square ones.
    box.addRoundedRect(QRectF(0, 0, width(), height() + r), r, r);
    p.fillPath(box, Zk::surface(t));
    if (handle_) {
      QColor c = Zk::sub(t);
      c.setAlphaF(0.35);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawRoundedRect(QRectF(width() / 2.0 - 18 * k, 8 * k, 36 * k, 4 * k), 2 * k, 2 * k);
    }
  }

 private:
  bool handle_;
};

}  // namespace

// Creates only the empty box; the content follows through setBody(). A height of zero or less
// means that place() takes the height from the content.
Sheet::Sheet(QWidget* context, double height, bool handle)
    : ZkRoute(context, Options{QColor(0, 0, 0, 90), true, 180, false}), height_(height), handle_(handle) {
  setObjectName(QStringLiteral("stickerSheet"));
  box_ = new SheetBox(handle, this);
  addBox(box_);
}

// Meant to be called once per sheet: it gives the box a new layout, and Qt does not install a
// second layout on a widget that already has one.
void Sheet::setBody(QWidget* body) {
  body_ = body;
  body_->setParent(box_);
  auto* column = new QVBoxLayout(box_);
  const double k = scale();
  // The handle is painted from 8 to 12 logical pixels below the top, so a margin of 20 leaves 8
  // between it and the body.
  column->setContentsMargins(0, static_cast<int>(std::lround((handle_ ? 20 : 8) * k)), 0, 0);
  column->addWidget(body_);
}

// Docks the box to the bottom edge, centred and at most 560 logical pixels wide: in a route 1000
// wide at scale 1 it starts at 220.
void Sheet::place() {
  const double k = scale();
  const int wide = std::min(width(), static_cast<int>(std::lround(560 * k)));
  int high = static_cast<int>(std::lround(height_ * k));
  // Before setBody() there is no layout to ask, so a sheet without a fixed height has none until
  // then.
  if (height_ <= 0 && box_->layout()) high = box_->layout()->sizeHint().height();
  // Content taller than the route is cut to its height, which keeps the top of the sheet on
  // screen.
  high = std::min(high, height());
  box_->setGeometry((width() - wide) / 2, height() - high, wide, high);
}

QWidget* Sheet::firstFocus() const { return body_ ? body_ : ZkRoute::firstFocus(); }

}  // namespace sticker_editor_parts

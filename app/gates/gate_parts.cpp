/*
 * Draws the small views and line marks shared by the gate pages. Texts and several colours are
 * held as functions and asked again when a view paints or refreshes, so a change of language or
 * theme needs no call from the owner. GateLabel and the two buttons recognise such changes through
 * restyles(): the label copies the new values into itself, the buttons ask for a new layout and a
 * repaint. Sizes pass through px() and scale(), while the marks draw in fractions of the box they
 * are handed.
 */
#include "gates/gate_parts.h"

#include <cmath>

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "kit/app_theme.h"
#include "kit/zk_style.h"

namespace gate_parts {

namespace {

// Picks out the changes that can alter a view's words, colours or size. Font changes are left out,
// so the setFont() in GateLabel::refresh() does not lead back into refresh().
bool restyles(QEvent* e) {
  return e->type() == app_theme::scaleChangeEvent() || e->type() == QEvent::PaletteChange ||
         e->type() == QEvent::LanguageChange;
}

}  // namespace

double scale() { return app_theme::appDeskScale().value(); }
// Rounds up so that a scaled size never loses a fraction of a pixel. The tiny subtraction absorbs
// floating-point noise: at scale 1.1, px(50) computes 55.00000000000001 and must give 55, not 56.
int px(double logical) { return static_cast<int>(std::ceil(logical * scale() - 1e-9)); }
QvThemeRef theme() { return app_theme::currentTheme(); }

// ---------------------------------------------------------------- GateLabel

GateLabel::GateLabel(std::function<QString()> text, double size, int weight, std::function<QColor()> color,
                     Qt::Alignment align, QWidget* parent)
    : ZkLabel(parent), text_(std::move(text)), size_(size), weight_(weight), color_(std::move(color)) {
  setWordWrap(true);
  setAlignment(align);
  refresh();
}

// Asks both functions again and may be called at any time. setPalette() sends a PaletteChange that
// re-enters this method through event(); the comparisons end that recursion at the second level.
void GateLabel::refresh() {
  // Each part is set only when it differs: setting one raises a change
  // event of its own, which then finds nothing to do.
  const QFont f = zk_style::font(size_ * scale(), weight_);
  if (font() != f) setFont(f);
  const QColor c = color_();
  if (palette().color(QPalette::WindowText) != c) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, c);
    setPalette(pal);
  }
  const QString t = text_();
  if (text() != t) setText(t);
}

// The base class handles the event first, so refresh() works on a label that has already taken in
// the new palette or language.
bool GateLabel::event(QEvent* e) {
  const bool again = restyles(e);
  const bool handled = ZkLabel::event(e);
  if (again) refresh();
  return handled;
}

// --------------------------------------------------------------- GateButton

GateButton::GateButton(std::function<QString()> text, double height, bool plain, QWidget* parent)
    : QAbstractButton(parent), text_(std::move(text)), height_(height), plain_(plain) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Measures at weight 600, though a plain button paints at 500. The 32 of side padding exceeds the
// 24 that paintEvent() keeps free, so a button at its hinted width shows its text whole: a 100 px
// text gives 132, and 131 - 24 = 107 px remain for it.
QSize GateButton::sizeHint() const {
  const QFontMetricsF m(zk_style::font(16 * scale(), 600));
  return {static_cast<int>(m.horizontalAdvance(text_())) + px(32), px(height_)};
}

// The size hint depends on both the words and the scale, so a repaint alone would leave the old
// width and height in the layout.
bool GateButton::event(QEvent* e) {
  if (restyles(e)) {
    updateGeometry();
    update();
  }
  return QAbstractButton::event(e);
}

void GateButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *theme();
  // The half-pixel inset keeps the antialiased edge inside the widget instead of being cut off at
  // its border.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor ink;
  if (plain_) {
    ink = isEnabled() ? Zk::sub(t) : Zk::faint(t);
  } else {
    QColor fill = Zk::brand();
    if (!isEnabled()) fill.setAlphaF(0.35);
    if (isDown()) fill = fill.darker(115);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, px(14), px(14));
    ink = Qt::white;
  }
  // The ring lies one pixel further in than the fill, hence its smaller corner radius. The brush
  // has to be cleared first, or the ring would be filled over the button.
  if (hasFocus()) {
    p.setPen(QPen(Zk::accent(t), px(2)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), px(13), px(13));
  }
  p.setPen(ink);
  p.setFont(zk_style::font(16 * scale(), plain_ ? 500 : 600));
  // Elision measures with the painter's font, so this must come after setFont().
  const QString shown = QFontMetricsF(p.font()).elidedText(text_(), Qt::ElideRight, r.width() - px(24));
  p.drawText(rect(), Qt::AlignCenter, shown);
}

// --------------------------------------------------------------- VersionRow

VersionRow::VersionRow(std::function<QString()> label, std::function<QString()> value, std::function<QColor()> color,
                       QWidget* parent)
    : ZkWidget(parent), label_(std::move(label)), value_(std::move(value)), color_(std::move(color)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize VersionRow::sizeHint() const { return {px(240), px(40)}; }

// The value is measured first and always drawn whole; the label gets what is left after a gap of
// 12 and is elided to it. In a row 240 wide with a value of 80, the label has 240 - 80 - 12 = 148.
// A value wider than the row leaves the label a width of 0 rather than a negative one.
void VersionRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *theme();
  const QFont valueFont = zk_style::font(15 * scale(), 700);
  const QString value = value_();
  const int valueWidth = static_cast<int>(std::ceil(QFontMetricsF(valueFont).horizontalAdvance(value)));
  p.setFont(zk_style::font(15 * scale()));
  p.setPen(Zk::sub(t));
  const QRect labelBox(0, 0, std::max(0, width() - valueWidth - px(12)), height());
  p.drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetricsF(p.font()).elidedText(label_(), Qt::ElideRight, labelBox.width()));
  p.setFont(valueFont);
  p.setPen(color_());
  p.drawText(rect(), Qt::AlignVCenter | Qt::AlignRight, value);
  p.setPen(QPen(Zk::line(t), 1));
  // Half a pixel above the bottom edge centres the one-pixel pen on the last pixel row, so the
  // line stays sharp and inside the row.
  p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

// ------------------------------------------------------------------ LinkRow

LinkRow::LinkRow(std::function<QString()> label, QWidget* parent) : QAbstractButton(parent), label_(std::move(label)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize LinkRow::sizeHint() const { return {px(200), px(44)}; }

bool LinkRow::event(QEvent* e) {
  if (restyles(e)) {
    updateGeometry();
    update();
  }
  return QAbstractButton::event(e);
}

// Paints from back to front: the hover or pressed wash, the focus ring, the text, then the mark.
void LinkRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QvTheme& t = *theme();
  if (isDown() || underMouse()) {
    p.setPen(Qt::NoPen);
    p.setBrush(Zk::hover(t));
    p.drawRoundedRect(QRectF(rect()), px(10), px(10));
  }
  if (hasFocus()) {
    p.setPen(QPen(Zk::accent(t), px(1.5)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), px(10), px(10));
  }
  const QColor accent = Zk::accent(t);
  p.setPen(accent);
  p.setFont(zk_style::font(16 * scale(), 500));
  // The 40 kept free on the right holds the mark (18), its margin to the edge (12) and a gap of 10
  // before the text.
  const QRect text = rect().adjusted(px(12), 0, -px(40), 0);
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetricsF(p.font()).elidedText(label_(), Qt::ElideRight, text.width()));
  const double side = px(18);
  paintOpenOutside(p, QRectF(width() - px(12) - side, (height() - side) / 2, side, side), accent);
}

// ------------------------------------------------------------------ Spinner

Spinner::Spinner(double side, QWidget* parent) : ZkWidget(parent), side_(side) { startTimer(80); }

QSize Spinner::sizeHint() const { return {px(side_), px(side_)}; }

void Spinner::timerEvent(QTimerEvent*) {
  turn_ = (turn_ + 1) % 12;
  update();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(width(), height());
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(turn_ * 30.0);
  // The stroke is centred on a radius of 0.4 of the side and is 0.12 wide, so its outer edge
  // reaches 0.46 and stays within the widget while it turns.
  QPen pen(Zk::accent(*theme()), s * 0.12, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  const QRectF arc(-s * 0.4, -s * 0.4, s * 0.8, s * 0.8);
  // drawArc() counts in sixteenths of a degree, so this is a three-quarter circle.
  p.drawArc(arc, 0, 270 * 16);
}

// -------------------------------------------------------------------- marks

void paintOpenOutside(QPainter& p, const QRectF& box, const QColor& color) {
  // The painter's state is saved and restored so that callers keep their own pen and brush.
  // Heights are also taken from the box's width, so the box is expected to be square.
  p.save();
  QPen pen(color, box.width() * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const double w = box.width();
  const QPointF o = box.topLeft();
  // The frame is left open at its top right corner, where the arrow passes through.
  QPainterPath frame;
  frame.moveTo(o + QPointF(w * 0.45, w * 0.2));
  frame.lineTo(o + QPointF(w * 0.2, w * 0.2));
  frame.lineTo(o + QPointF(w * 0.2, w * 0.8));
  frame.lineTo(o + QPointF(w * 0.8, w * 0.8));
  frame.lineTo(o + QPointF(w * 0.8, w * 0.55));
  p.drawPath(frame);
  p.drawLine(o + QPointF(w * 0.5, w * 0.5), o + QPointF(w * 0.85, w * 0.15));
  p.drawLine(o + QPointF(w * 0.6, w * 0.15), o + QPointF(w * 0.85, w * 0.15));
  p.drawLine(o + QPointF(w * 0.85, w * 0.15), o + QPointF(w * 0.85, w * 0.4));
  p.restore();
}

void paintDocument(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  const double w = box.width();
  const QPointF o = box.topLeft();
  QPen pen(color, w * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPainterPath sheet;
  // The outline cuts the top right corner diagonally; the two lines drawn after it complete the
  // folded corner.
  sheet.moveTo(o + QPointF(w * 0.2, w * 0.08));
  sheet.lineTo(o + QPointF(w * 0.6, w * 0.08));
  sheet.lineTo(o + QPointF(w * 0.8, w * 0.28));
  sheet.lineTo(o + QPointF(w * 0.8, w * 0.92));
  sheet.lineTo(o + QPointF(w * 0.2, w * 0.92));
  sheet.closeSubpath();
  p.drawPath(sheet);
  p.drawLine(o + QPointF(w * 0.6, w * 0.08), o + QPointF(w * 0.6, w * 0.28));
  p.drawLine(o + QPointF(w * 0.6, w * 0.28), o + QPointF(w * 0.8, w * 0.28));
  for (double y : {0.45, 0.6, 0.75}) p.drawLine(o + QPointF(w * 0.32, w * y), o + QPointF(w * 0.68, w * y));
  p.restore();
}

void paintAlertMark(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  const double w = box.width();
  const QPointF o = box.topLeft();
  p.setPen(QPen(color, w * 0.1));
  p.setBrush(Qt::NoBrush);
  // The inset of 0.08 leaves room for half the stroke (0.05), so the ring stays inside the box.
  p.drawEllipse(box.adjusted(w * 0.08, w * 0.08, -w * 0.08, -w * 0.08));
  p.setPen(QPen(color, w * 0.11, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(o + QPointF(w * 0.5, w * 0.28), o + QPointF(w * 0.5, w * 0.55));
  // With a round cap, a single point comes out as a dot as wide as the stroke above it.
  p.drawPoint(o + QPointF(w * 0.5, w * 0.72));
  p.restore();
}

void paintUpdateMark(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  const double w = box.width();
  const QPointF o = box.topLeft();
  QPen pen(color, w * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawLine(o + QPointF(w * 0.5, w * 0.12), o + QPointF(w * 0.5, w * 0.62));
  // Both barbs meet at 0.64, just below the shaft's end at 0.62, so the round caps merge into one
  // tip.
  p.drawLine(o + QPointF(w * 0.3, w * 0.44), o + QPointF(w * 0.5, w * 0.64));
  p.drawLine(o + QPointF(w * 0.7, w * 0.44), o + QPointF(w * 0.5, w * 0.64));
  QPainterPath tray;
  tray.moveTo(o + QPointF(w * 0.14, w * 0.66));
  tray.lineTo(o + QPointF(w * 0.14, w * 0.86));
  tray.lineTo(o + QPointF(w * 0.86, w * 0.86));
  tray.lineTo(o + QPointF(w * 0.86, w * 0.66));
  p.drawPath(tray);
  p.restore();
}

}  // namespace gate_parts

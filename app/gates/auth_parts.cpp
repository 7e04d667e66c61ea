/*
 * Draws small line glyphs and builds text fields, a password eye and a message box around them.
 * The free paint() does the drawing: the icon engine wraps it for QIcon, and the notice calls it
 * directly. Icons take their colour as a function called at each paint, while the notice works out
 * its ink again on palette and scale events, so both follow a theme change without being rebuilt.
 */
#include "gates/auth_parts.h"

#include <QAction>
#include <QIconEngine>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include "gates/gate_parts.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_text_field.h"

using gate_parts::px;
using l10n::L;

namespace auth_parts {

namespace {

// Size before px(). restyle() reserves this width in the left margin and paintEvent() draws at it,
// so text and icon stay apart if it changes.
constexpr double kNoticeIcon = 18;

QPen stroke(const QColor& color, double width) { return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

class GlyphEngine : public QIconEngine {
 public:
  GlyphEngine(Glyph glyph, std::function<QColor()> color) : glyph_(glyph), color_(std::move(color)) {}
  void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QColor c = color_();
    if (mode == QIcon::Disabled) c.setAlphaF(c.alphaF() * 0.45);
    // Centres a square in the rect: 30x20 gives side 20, shifted 5 to the right.
    const double side = std::min(rect.width(), rect.height());
    // The qualifier is needed because the member paint() hides the free function here.
    auth_parts::paint(*p, glyph_, QRectF(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2,
                                         side, side),
                      c);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal ratio) override {
    // Size 20x20 at ratio 2 allocates 40x40 pixels, but the painter still works in 20x20 units
    // once the ratio is set.
    QPixmap pm(size * ratio);
    pm.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it must be cleared before drawing.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(0, 0), size), mode, state);
    return pm;
  }
  QIconEngine* clone() const override { return new GlyphEngine(glyph_, color_); }

 private:
  Glyph glyph_;
  std::function<QColor()> color_;
};

}  // namespace

void paint(QPainter& p, Glyph glyph, const QRectF& box, const QColor& color) {
  if (glyph == Glyph::eyeOpen || glyph == Glyph::error) {
    zk_icons::paint(p, glyph == Glyph::eyeOpen ? zk_icons::Icon::eye : zk_icons::Icon::error, box, color);
    return;
  }
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 24-unit square, like the kit's icons.
  p.translate(box.topLeft());
  // Scales pen widths too: 1.8 units in an 18-wide box come out as 1.35.
  p.scale(box.width() / 24.0, box.height() / 24.0);
  p.setBrush(Qt::NoBrush);
  p.setPen(stroke(color, 1.8));
  switch (glyph) {
    case Glyph::mailRead:
      p.drawPolyline(QPolygonF{{3, 10}, {3, 19}, {21, 19}, {21, 10}, {12, 4}, {3, 10}});
      p.drawPolyline(QPolygonF{{3.6, 10.4}, {12, 15.5}, {20.4, 10.4}});
      break;
    case Glyph::globe:
      p.setPen(stroke(color, 1.6));
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawEllipse(QPointF(12, 12), 4, 9);
      p.drawLine(QPointF(3, 12), QPointF(21, 12));
      p.drawLine(QPointF(4.4, 7.5), QPointF(19.6, 7.5));
      p.drawLine(QPointF(4.4, 16.5), QPointF(19.6, 16.5));
      break;
    case Glyph::eyeShut: {
      QPainterPath lid;
      lid.moveTo(2, 12);
      // The control point at y 2 pulls the curve up only to y 7 at its middle; the lower lid
      // mirrors it at y 17.
      lid.quadTo(12, 2, 22, 12);
      lid.quadTo(12, 22, 2, 12);
      p.drawPath(lid);
      p.drawEllipse(QPointF(12, 12), 3, 3);
      p.drawLine(QPointF(4, 20), QPointF(20, 4));
      break;
    }
    // These two returned before the switch.
    case Glyph::eyeOpen:
    case Glyph::error:
      break;
  }
  p.restore();
}

QIcon icon(Glyph glyph, std::function<QColor()> color) { return QIcon(new GlyphEngine(glyph, std::move(color))); }

QLineEdit* field(const QString& name, const QString& hint, const QvInputLimits& limits,
                 std::optional<zk_icons::Icon> leading, QWidget* parent) {
  auto* edit = new ZkTextField(L(hint), leading, parent);
  edit->setObjectName(name);
  // The validator is the field's child and is deleted with it.
  edit->setValidator(new input_limits::QvLimitValidator(limits, edit));
  return edit;
}

// Created without a parent, so the caller has to place it in a widget or delete it.
QLineEdit* codeField() { return new ZkTextField; }

void addEye(QLineEdit* field) {
  field->setEchoMode(QLineEdit::Password);
  const auto sub = [] { return Zk::sub(*gate_parts::theme()); };
  // The icon offers what a press does: "show" while hidden.
  QAction* eye = field->addAction(icon(Glyph::eyeOpen, sub), QLineEdit::TrailingPosition);
  eye->setObjectName(QStringLiteral("eye"));
  QObject::connect(eye, &QAction::triggered, field, [field, eye, sub] {
    // The echo mode is the only state kept. It is read before the switch, so a press on a hidden
    // password reveals it and then shows eyeShut.
    const bool hidden = field->echoMode() == QLineEdit::Password;
    field->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
    eye->setIcon(icon(hidden ? Glyph::eyeShut : Glyph::eyeOpen, sub));
  });
}

// ------------------------------------------------------------ notice

AuthNotice::AuthNotice(QWidget* parent) : ZkLabel(parent) {
  setObjectName(QStringLiteral("notice"));
  setWordWrap(true);
  // Otherwise it would appear with its parent as an empty box before the first message.
  ZkLabel::hide();
}

// An error wins over info, and with both empty the notice hides. error_ is set before restyle(),
// which picks the ink by it.
void AuthNotice::show(const QString& error, const QString& info) {
  const QString text = error.isEmpty() ? info : error;
  error_ = !error.isEmpty();
  setVisible(!text.isEmpty());
  setText(text);
  restyle();
}

// No style sheet: a widget with its own sheet is cut off from its
// parent's palette changes, and so from theme changes.
void AuthNotice::restyle() {
  const QColor ink = error_ ? Zk::danger() : Zk::sub(*gate_parts::theme());
  QPalette pal = palette();
  // setPalette() sends a PaletteChange, which event() turns into another restyle(); this
  // comparison ends that loop.
  if (pal.color(QPalette::WindowText) != ink) {
    pal.setColor(QPalette::WindowText, ink);
    setPalette(pal);
  }
  QFont f = font();
  if (f.pixelSize() != px(13)) {
    f.setPixelSize(px(13));
    setFont(f);
  }
  // Left margin is 10 + 18 + 8 = 36 before scaling: inset, icon, gap.
  setContentsMargins(px(10 + kNoticeIcon + 8), px(10), px(10), px(10));
  // Fill and icon depend on error_, not on the palette, so a repaint is requested even if nothing
  // above changed.
  update();
}

bool AuthNotice::event(QEvent* e) {
  if (e->type() == QEvent::PaletteChange || e->type() == app_theme::scaleChangeEvent()) restyle();
  return ZkLabel::event(e);
}

void AuthNotice::paintEvent(QPaintEvent* e) {
  const QvTheme& t = *gate_parts::theme();
  QColor fill = error_ ? Zk::danger() : Zk::field(t).lighter(104);
  if (error_) fill.setAlpha(26);
  {
    // Scoped so this painter ends before the label opens its own; a widget takes one active
    // painter at a time. The fill must also come first to lie under the text.
    QPainter back(this);
    back.setRenderHint(QPainter::Antialiasing);
    back.setPen(Qt::NoPen);
    back.setBrush(fill);
    back.drawRoundedRect(QRectF(rect()), px(10), px(10));
  }
  ZkLabel::paintEvent(e);
  QPainter p(this);
  const double side = px(kNoticeIcon);
  const QColor color = error_ ? Zk::danger() : Zk::sub(t);
  paint(p, error_ ? Glyph::error : Glyph::mailRead, QRectF(px(10), px(10), side, side), color);
}

}  // namespace auth_parts

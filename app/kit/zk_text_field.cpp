#include "kit/zk_text_field.h"

#include <cmath>

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFrame>

#include "kit/zk_style.h"

namespace {

// Component settings of the theme, in logical pixels.
constexpr double kPadX = 14, kPadY = 10, kRadius = 20, kRing = 1.4, kErrorRing = 1.0;
constexpr double kIconBox = 44, kIcon = 20, kMinHeight = 48;

double scale() { return app_theme::appDeskScale().value(); }
int px(double logical) { return static_cast<int>(std::lround(logical * scale())); }

QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace

ZkTextField::ZkTextField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  // The field paints its own fill and ring; the window's sheet must not.
  setStyleSheet(QStringLiteral("ZkTextField{background:transparent;border:none;padding:0;margin:0;}"));
  restyle();
}

ZkTextField::ZkTextField(const QString& hint, std::optional<zk_icons::Icon> leading, QWidget* parent)
    : ZkTextField(parent) {
  setPlaceholderText(hint);
  setLeadingIcon(leading);
}

void ZkTextField::setLeadingIcon(std::optional<zk_icons::Icon> icon) {
  leading_ = icon;
  restyle();
  update();
}

void ZkTextField::setError(bool error) {
  if (error_ == error) return;
  error_ = error;
  update();
}

void ZkTextField::restyle() {
  setTextMargins(px(leading_ ? kIconBox : kPadX), px(kPadY), px(kPadX), px(kPadY));
  updateGeometry();
}

QRectF ZkTextField::frameRect() const { return QRectF(rect()); }

QRectF ZkTextField::leadingIconRect() const {
  if (!leading_) return {};
  const double s = scale();
  const double side = kIcon * s;
  return QRectF((kIconBox * s - side) / 2 + 2 * s, (height() - side) / 2, side, side);
}

std::optional<ZkTextField::Ring> ZkTextField::ring() const {
  if (!isEnabled()) return std::nullopt;
  const QvThemeRef t = app_theme::currentTheme();
  if (error_) return Ring{Zk::danger(), hasFocus() ? kRing : kErrorRing};
  if (hasFocus()) return Ring{t->primary, kRing};
  return std::nullopt;
}

QSize ZkTextField::sizeHint() const {
  const QSize base = QLineEdit::sizeHint();
  return QSize(std::max(base.width(), px(200)), std::max(base.height(), px(kMinHeight)));
}

QSize ZkTextField::minimumSizeHint() const {
  const QSize base = QLineEdit::minimumSizeHint();
  return QSize(base.width(), std::max(base.height(), px(kMinHeight)));
}

bool ZkTextField::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::EnabledChange:
    case QEvent::PaletteChange:
      update();
      break;
    case QEvent::LanguageChange:
      break;
    default:
      if (e->type() == app_theme::scaleChangeEvent()) restyle();
      break;
  }
  return QLineEdit::event(e);
}

void ZkTextField::paintEvent(QPaintEvent* e) {
  {
    const QvTheme& t = *app_theme::currentTheme();
    const double s = scale();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = frameRect();
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius * s, kRadius * s);
    QColor fill = t.fieldFill;
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.6f);
    p.fillPath(shape, fill);
    if (const std::optional<Ring> r = ring()) {
      const double w = r->width * s;
      // The ring lies inside the box, so it is never clipped.
      const QRectF inner = box.adjusted(w / 2, w / 2, -w / 2, -w / 2);
      p.setPen(QPen(r->color, w));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(inner, kRadius * s - w / 2, kRadius * s - w / 2);
    }
    if (leading_) {
      QColor icon = t.onSurfaceVariant;
      if (!isEnabled()) icon.setAlphaF(0.5f);
      zk_icons::paint(p, *leading_, leadingIconRect(), icon);
    }
  }
  QLineEdit::paintEvent(e);
}

namespace zk_style {

QString appStyleSheet(const QvTheme& t, double scale) {
  auto n = [scale](double logical) { return QString::number(std::max(1L, std::lround(logical * scale))); };
  // Style sheet borders are whole pixels: the focus ring is the nearest
  // whole width, and the padding gives back what the ring takes so the
  // text never moves when the field takes the focus.
  const long ring = std::max(1L, std::lround(kRing * scale));
  const QString padY = QString::number(std::max(0L, std::lround(kPadY * scale) - ring));
  const QString padX = QString::number(std::max(0L, std::lround(kPadX * scale) - ring));
  QColor disabledText = t.onSurface;
  disabledText.setAlphaF(0.38f);
  QColor disabledFill = t.onSurface;
  disabledFill.setAlphaF(0.12f);
  QColor hoverButton = t.primary.lighter(110);
  QColor pressedButton = t.primary.darker(112);
  QColor flatHover = t.primary;
  flatHover.setAlphaF(0.08f);
  QColor flatPressed = t.primary;
  flatPressed.setAlphaF(0.14f);
  QColor selection = t.primary;
  selection.setAlphaF(0.35f);
  QString sheet;
  // Filled text fields.
  sheet += QStringLiteral(
               "QLineEdit,QTextEdit,QPlainTextEdit{background:%1;border:%2px solid transparent;border-radius:%3px;"
               "padding:%4px %5px;selection-background-color:%6;}"
               "QLineEdit:focus,QTextEdit:focus,QPlainTextEdit:focus{border-color:%7;}"
               "QLineEdit[zkError=\"true\"],QTextEdit[zkError=\"true\"],QPlainTextEdit[zkError=\"true\"]"
               "{border-color:%8;}"
               "QLineEdit:disabled,QTextEdit:disabled,QPlainTextEdit:disabled{color:%9;}")
               .arg(rgba(t.fieldFill), QString::number(ring), n(kRadius), padY, padX, rgba(selection),
                    rgba(t.primary), rgba(Zk::danger()), rgba(disabledText));
  // Buttons: filled in the primary colour; flat ones are text buttons.
  sheet += QStringLiteral(
               "QPushButton{background:%1;color:#ffffff;border:none;border-radius:%2px;padding:%3px %4px;"
               "min-height:%5px;}"
               "QPushButton:hover{background:%6;}QPushButton:pressed{background:%7;}"
               "QPushButton:disabled{background:%8;color:%9;}")
               .arg(rgba(t.primary), n(20), n(8), n(24), n(24), rgba(hoverButton), rgba(pressedButton),
                    rgba(disabledFill), rgba(disabledText));
  sheet += QStringLiteral(
               "QPushButton[flat=\"true\"]{background:transparent;color:%1;}"
               "QPushButton[flat=\"true\"]:hover{background:%2;}QPushButton[flat=\"true\"]:pressed{background:%3;}"
               "QPushButton[flat=\"true\"]:disabled{background:transparent;color:%4;}")
               .arg(rgba(t.primary), rgba(flatHover), rgba(flatPressed), rgba(disabledText));
  // Dividers.
  sheet += QStringLiteral(
               "QFrame[frameShape=\"4\"],QFrame[frameShape=\"5\"]{border:none;background:%1;"
               "min-height:1px;max-height:1px;}"
               "QFrame[frameShape=\"5\"]{min-height:0;max-height:16777215px;min-width:1px;max-width:1px;}")
               .arg(rgba(t.divider));
  // Pop-up menus (text 16) and tool tips.
  sheet += QStringLiteral(
               "QMenu{background:%1;color:%2;border:1px solid %3;border-radius:%4px;padding:%5px 0;font-size:%6px;}"
               "QMenu::item{padding:%7px %8px;background:transparent;}"
               "QMenu::item:selected{background:%9;}")
               .arg(rgba(t.menu), rgba(t.onSurface), rgba(t.divider), n(8), n(6), n(16), n(8), n(16),
                    rgba(Zk::hoverWash(t)));
  sheet += QStringLiteral("QToolTip{background:%1;color:%2;border:1px solid %3;padding:%4px %5px;}")
               .arg(rgba(t.menu), rgba(t.onSurface), rgba(t.divider), n(4), n(8));
  return sheet;
}

}  // namespace zk_style

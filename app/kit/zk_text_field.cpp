#include "kit/zk_text_field.h"

#include <cmath>

#include <QEvent>
#include <QFrame>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFrame>

#include "kit/emoji_data.h"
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
  // The field paints its own fill and ring over a see-through base.
  setProperty("zkStyled", true);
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
  // Text, hint and selection in the theme's colours. Setting the palette
  // sends a palette change of its own: the guard stops the echo.
  if (!restyling_) {
    restyling_ = true;
    const QvTheme& t = *app_theme::currentTheme();
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, t.onSurface);
    pal.setColor(QPalette::PlaceholderText, t.onSurfaceVariant);
    QColor selection = t.primary;
    selection.setAlphaF(0.35f);
    pal.setColor(QPalette::Highlight, selection);
    pal.setColor(QPalette::HighlightedText, t.onSurface);
    QColor disabled = t.onSurface;
    disabled.setAlphaF(0.38f);
    pal.setColor(QPalette::Disabled, QPalette::Text, disabled);
    setPalette(pal);
    restyling_ = false;
  }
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
      update();
      break;
    case QEvent::PaletteChange:
      // The theme changed under the field.
      restyle();
      update();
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

QString componentSheet(const QWidget* w, const QvTheme& t, double scale) {
  if (!w || w->property("zkStyled").toBool()) return QString();
  // The editor inside a spin box or combo box belongs to that box's look.
  const QWidget* up = w->parentWidget();
  if (up && (up->inherits("QAbstractSpinBox") || up->inherits("QComboBox"))) return QString();
  auto n = [scale](double logical) { return QString::number(std::max(1L, std::lround(logical * scale))); };
  // ... and its font, which a sheet also stops inheriting.
  QStringList families;
  for (const QString& f : emoji_data::textFamilies()) families << QLatin1Char('"') + f + QLatin1Char('"');
  auto font = [&](double size, int weight) {
    return QStringLiteral("font-family:%1;font-size:%2px;font-weight:%3;")
        .arg(families.join(QLatin1Char(',')), n(size), QString::number(weight));
  };
  QColor disabledText = t.onSurface;
  disabledText.setAlphaF(0.38f);
  QColor selection = t.primary;
  selection.setAlphaF(0.35f);
  // A sheet on a widget takes the widget off its parent's palette, so each
  // one names its text colour too.
  if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
      qobject_cast<const QPlainTextEdit*>(w)) {
    // Sheet borders are whole pixels: the focus ring takes the nearest
    // whole width, and the padding gives back what the ring takes so the
    // text never moves when the field takes the focus. Corners of 20 on a
    // field at least 48 high stay under half its height.
    const long ring = std::max(1L, std::lround(kRing * scale));
    const QString padY = QString::number(std::max(0L, std::lround(kPadY * scale) - ring));
    const QString padX = QString::number(std::max(0L, std::lround(kPadX * scale) - ring));
    const QString type = QString::fromLatin1(w->metaObject()->className());
    return QStringLiteral(
               "%1{background:%2;color:%3;border:%4px solid transparent;border-radius:%5px;padding:%6px %7px;"
               "selection-background-color:%8;selection-color:%3;min-height:%9px;")
               .arg(type, rgba(t.fieldFill), rgba(t.onSurface), QString::number(ring), n(kRadius), padY, padX,
                    rgba(selection), n(kMinHeight - 2 * kPadY)) +
           font(15, 400) + QStringLiteral("}") +
           QStringLiteral("%1:focus{border-color:%2;}%1[zkError=\"true\"]{border-color:%3;}%1:disabled{color:%4;}")
               .arg(type, rgba(t.primary), rgba(Zk::danger()), rgba(disabledText));
  }
  if (const auto* button = qobject_cast<const QPushButton*>(w)) {
    // A stadium 40 high. Sheets draw square corners once the radius
    // reaches half the height, so the radius stays a pixel short of it.
    const long pad = std::lround(8 * scale);
    const long inner = std::lround(24 * scale);
    const QString radius = QString::number(std::max(0L, (inner + 2 * pad) / 2 - 1));
    QColor disabledFill = t.onSurface;
    disabledFill.setAlphaF(0.12f);
    if (button->isFlat()) {
      QColor hover = t.primary;
      hover.setAlphaF(0.08f);
      QColor pressed = t.primary;
      pressed.setAlphaF(0.14f);
      return QStringLiteral(
                 "QPushButton{background:transparent;color:%1;border:none;border-radius:%2px;padding:%3px %4px;"
                 "min-height:%5px;%9}QPushButton:hover{background:%6;}QPushButton:pressed{background:%7;}"
                 "QPushButton:disabled{color:%8;}")
          .arg(rgba(t.primary), radius, QString::number(pad), n(12), QString::number(inner), rgba(hover),
               rgba(pressed), rgba(disabledText), font(14, 500));
    }
    return QStringLiteral(
               "QPushButton{background:%1;color:#ffffff;border:none;border-radius:%2px;padding:%3px %4px;"
               "min-height:%5px;%10}QPushButton:hover{background:%6;}QPushButton:pressed{background:%7;}"
               "QPushButton:disabled{background:%8;color:%9;}")
        .arg(rgba(t.primary), radius, QString::number(pad), n(24), QString::number(inner), rgba(t.primary.lighter(110)),
             rgba(t.primary.darker(112)), rgba(disabledFill), rgba(disabledText))
        .arg(font(14, 500));
  }
  if (const auto* frame = qobject_cast<const QFrame*>(w)) {
    if (frame->frameShape() == QFrame::HLine)
      return QStringLiteral("QFrame{border:none;background:%1;min-height:1px;max-height:1px;}").arg(rgba(t.divider));
    if (frame->frameShape() == QFrame::VLine)
      return QStringLiteral("QFrame{border:none;background:%1;min-width:1px;max-width:1px;}").arg(rgba(t.divider));
    return QString();
  }
  if (qobject_cast<const QScrollBar*>(w)) {
    // A slim rounded thumb on no track, without arrows: the platform's bar
    // ignores the theme and looks foreign in the dark appearance.
    QColor thumb = t.onSurfaceVariant;
    thumb.setAlphaF(0.35f);
    QColor held = t.onSurfaceVariant;
    held.setAlphaF(0.6f);
    return QStringLiteral(
               "QScrollBar{background:transparent;border:none;margin:0;}"
               "QScrollBar:vertical{width:%1px;}QScrollBar:horizontal{height:%1px;}"
               "QScrollBar::handle{background:%2;border-radius:%3px;margin:%4px;}"
               "QScrollBar::handle:vertical{min-height:%5px;}QScrollBar::handle:horizontal{min-width:%5px;}"
               "QScrollBar::handle:hover,QScrollBar::handle:pressed{background:%6;}"
               "QScrollBar::add-line,QScrollBar::sub-line{border:none;background:none;width:0;height:0;}"
               "QScrollBar::add-page,QScrollBar::sub-page{background:none;}")
        .arg(n(10), rgba(thumb), n(3), n(2), n(32), rgba(held));
  }
  if (qobject_cast<const QMenu*>(w)) {
    return QStringLiteral(
               "QMenu{background:%1;color:%2;border:1px solid %3;border-radius:%4px;padding:%5px 0;%6}"
               "QMenu::item{padding:%7px %8px;background:transparent;}QMenu::item:selected{background:%9;}")
        .arg(rgba(t.menu), rgba(t.onSurface), rgba(t.divider), n(8), n(6), font(16, 400), n(8), n(16),
             rgba(Zk::hoverWash(t)));
  }
  return QString();
}

bool applyComponentStyle(QWidget* w, const QvTheme& t, double scale) {
  const QString sheet = componentSheet(w, t, scale);
  if (sheet.isEmpty()) return false;
  // A page that styles a widget itself keeps its own look.
  const QString own = w->styleSheet();
  if (!own.isEmpty() && own != w->property("zkSheet").toString()) return false;
  if (own != sheet) {
    w->setProperty("zkSheet", sheet);
    w->setStyleSheet(sheet);
  }
  // The sheet makes hints a faded text colour; the theme has its own
  // colour for them, which holds when set after the sheet.
  if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)) {
    const QColor hint = t.onSurfaceVariant;
    auto setHint = [w, hint] {
      QPalette pal = w->palette();
      if (pal.color(QPalette::PlaceholderText) == hint) return;
      pal.setColor(QPalette::PlaceholderText, hint);
      w->setPalette(pal);
    };
    setHint();
    // A widget in its first polish takes the sheet's palette once more
    // afterwards: set the hint again when that is done.
    QMetaObject::invokeMethod(w, setHint, Qt::QueuedConnection);
  }
  return true;
}

}  // namespace zk_style

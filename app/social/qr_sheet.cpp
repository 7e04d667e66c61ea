/*
 * Lays a scrolling body into a card that sits flush with the window's bottom edge, and draws the
 * button such sheets use. The constructor builds the card and the scroll area, setBody hands over
 * the content, and place sizes both from the height the body asks for, so a layout before setBody
 * changes nothing. The sheet's width and the button's font, padding and height follow the route's
 * scale.
 */
#include "social/qr_sheet.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "kit/app_theme.h"
#include "kit/zk_style.h"

namespace {

constexpr double kRadius = 18;
constexpr double kButtonHeight = 44;

}  // namespace

QrSheet::QrSheet(QWidget* context, Look look)
    : ZkRoute(context, Options{QColor(0, 0, 0, 120), true, 180, false}), look_(look) {
  setObjectName(QStringLiteral("qrSheet"));
  const bool surface = look_.surface;
  card_ = new ZkCard({kRadius, surface ? 8.0 : 0.0, surface ? QColor(0, 0, 0, 64) : QColor(Qt::transparent),
                      [surface] { return surface ? app_theme::currentTheme()->dialog : QColor(Qt::transparent); }},
                     this);
  scroll_ = new QScrollArea(card_);
  scroll_->setObjectName(QStringLiteral("qrSheetScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea,QWidget#qt_scrollarea_viewport{background:transparent;}"));
  scroll_->viewport()->setAutoFillBackground(false);
  addBox(card_);
}

void QrSheet::setBody(QWidget* body) {
  body_ = body;
  scroll_->setWidget(body_);
  // The scroll area fills its widget with the window colour; the sheet's
  // card (or nothing, for a body that paints itself) lies behind instead.
  body_->setAutoFillBackground(false);
}

QWidget* QrSheet::firstFocus() const { return body_; }

void QrSheet::place() {
  if (!body_) return;
  const double s = scale();
  const int w = std::min(width(), static_cast<int>(std::lround(look_.widest * s)));
  body_->setFixedWidth(w);
  // Asked at the final width, since wrapped text grows taller as it narrows; sizeHint serves
  // bodies whose height does not depend on their width.
  const int wanted = body_->hasHeightForWidth() ? body_->heightForWidth(w) : body_->sizeHint().height();
  const int tallest = static_cast<int>(std::floor(height() * look_.tallest));
  const int h = std::min(wanted, tallest);
  // The card runs past the bottom edge by its radius, so only its top
  // corners show rounded.
  const int below = static_cast<int>(std::lround(kRadius * s));
  // With the default look at scale 1, a 1000 by 800 window and a body wanting 500 give x 260, y
  // 300 and a box of 480 by 518, whose last 18 pixels lie below the window.
  const QRect box((width() - w) / 2, height() - h, w, h + below);
  card_->setCard(box);
  // Only h high, without the overhang, so the end of the body can still be scrolled into sight.
  scroll_->setGeometry(QRect(card_->inner().topLeft(), QSize(w, h)));
  scroll_->setVerticalScrollBarPolicy(wanted > h ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

QrSheetButton::QrSheetButton(QString label, bool filled, QColor color, QWidget* parent)
    : QAbstractButton(parent), filled_(filled), color_(color), label_(filled ? QColor(Qt::white) : color) {
  setText(std::move(label));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void QrSheetButton::setColors(QColor color, QColor labelColor) {
  color_ = color;
  label_ = labelColor;
  update();
}

QSize QrSheetButton::sizeHint() const {
  const double s = ZkRoute::scale();
  // Must be the font paintEvent uses, or the label may outgrow the button; the 40 leaves 20 on
  // each side.
  const QFontMetricsF m(zk_style::font(15 * s, 600));
  return QSize(static_cast<int>(std::ceil(m.horizontalAdvance(text()) + 40 * s)),
               static_cast<int>(std::lround(kButtonHeight * s)));
}

void QrSheetButton::keyPressEvent(QKeyEvent* e) {
  // Handled before the base class, so one key event gives one click; click() does nothing while
  // the button is disabled.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

void QrSheetButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = ZkRoute::scale();
  // Half of the outline's stroke falls outside its path, 0.6 of a pixel at scale 1, and would be
  // clipped at the widget's edge without this inset.
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  const double radius = 12 * s;
  QColor color = color_;
  if (!isEnabled()) color.setAlphaF(color.alphaF() * 0.5);
  if (filled_) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
  } else {
    p.setPen(QPen(color, 1.2 * s));
    p.setBrush(Qt::NoBrush);
  }
  p.drawRoundedRect(r, radius, radius);
  if (hasFocus()) {
    p.setPen(QPen(color.lighter(140), 2 * s));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
  }
  QColor label = label_;
  if (!isEnabled()) label.setAlphaF(label.alphaF() * 0.7);
  p.setPen(label);
  p.setFont(zk_style::font(15 * s, 600));
  p.drawText(rect(), Qt::AlignCenter, text());
}

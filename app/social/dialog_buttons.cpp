/*
 * Makes the flat text buttons of a dialog's action row, and sizes and centres a dialog's card
 * around its body.
 */
#include "social/dialog_buttons.h"

#include <algorithm>

#include <QPushButton>

#include "kit/app_theme.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"

namespace dialog_buttons {

QPushButton* textButton(const QString& label, const QColor& ink, int weight, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setFlat(true);
  b->setFocusPolicy(Qt::StrongFocus);
  b->setCursor(Qt::PointingHandCursor);
  const QvTheme& t = *app_theme::currentTheme();
  // The colours are written into the style sheet once, here. HexArgb keeps the hover colour's
  // alpha, which a plain name() would drop.
  b->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;padding:8px 14px;font-size:15px;%2}"
                                  "QPushButton:focus{background:%3;border-radius:8px;}")
                       .arg(ink.name(), weight > 0 ? QStringLiteral("font-weight:%1;").arg(weight) : QString(),
                            Zk::hover(t).name(QColor::HexArgb)));
  return b;
}

void placeCard(const QWidget& host, ZkCard& card, QWidget& body, int maxWidth) {
  const int w = std::min(maxWidth, std::max(0, host.width() - 48));
  // The width must be fixed before the height is asked for, since wrapped text grows taller as it
  // narrows. A 360 wide host allows 360 - 48 = 312.
  body.setFixedWidth(w);
  body.adjustSize();
  const int h = body.sizeHint().height();
  card.setCard(QRect((host.width() - w) / 2, (host.height() - h) / 2, w, h));
  // Comes after setCard because the position is read from the card's inner rectangle.
  body.setGeometry(QRect(card.inner().topLeft(), QSize(w, h)));
}

}  // namespace dialog_buttons

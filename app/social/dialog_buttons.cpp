#include "social/dialog_buttons.h"

#include <QPushButton>

#include "kit/app_theme.h"
#include "kit/zk_style.h"

namespace dialog_buttons {

QPushButton* textButton(const QString& label, const QColor& ink, int weight, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setFlat(true);
  b->setFocusPolicy(Qt::StrongFocus);
  b->setCursor(Qt::PointingHandCursor);
  const QvTheme& t = *app_theme::currentTheme();
  b->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;padding:8px 14px;font-size:15px;%2}"
                                  "QPushButton:focus{background:%3;border-radius:8px;}")
                       .arg(ink.name(), weight > 0 ? QStringLiteral("font-weight:%1;").arg(weight) : QString(),
                            Zk::hover(t).name(QColor::HexArgb)));
  return b;
}

}  // namespace dialog_buttons

#include "kit/zk_tip.h"

#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace zk_tip {

namespace {

// Text Qt would take for markup goes over escaped, so it shows literally;
// any other text is left as it is, and Qt shows it plain.
QString asShown(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace

void set(QWidget* widget, const QString& text) {
  if (widget) widget->setToolTip(asShown(text));
}

void show(const QPoint& global, const QString& text, QWidget* widget) {
  QToolTip::showText(global, asShown(text), widget);
}

void hide() { QToolTip::hideText(); }

}  // namespace zk_tip

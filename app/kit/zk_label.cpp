/*
 * Builds HTML with the given words escaped, for labels that otherwise show plain text.
 */
#include "kit/zk_label.h"

ZkRichText& ZkRichText::text(const QString& words) {
  html_ += words.toHtmlEscaped();
  return *this;
}

ZkRichText& ZkRichText::addLink(QLatin1String href, const QString& words, const QColor& color) {
  // arg() with three strings fills all places in one pass, so a `%1` inside the words stays as
  // written.
  html_ += QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
               .arg(QString(href).toHtmlEscaped(), color.name(), words.toHtmlEscaped());
  return *this;
}

ZkLabel::ZkLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

ZkLabel::ZkLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
}

void ZkLabel::setRichText(const ZkRichText& html) {
  setTextFormat(Qt::RichText);
  setText(html.html());
}

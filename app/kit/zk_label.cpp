#include "kit/zk_label.h"

ZkLabel::ZkLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

ZkLabel::ZkLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
}

void ZkLabel::setRichText(const QString& html) {
  setTextFormat(Qt::RichText);
  setText(html);
}

#include "kit/zk_static_text.h"

ZkStaticText::ZkStaticText(const QString& text) : shaped_(text) { shaped_.setTextFormat(Qt::PlainText); }

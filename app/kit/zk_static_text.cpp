/*
 * Shapes a line of text to fit a width, cutting very long input before the costly shaping and
 * eliding only what still overflows.
 */
#include "kit/zk_static_text.h"

#include <algorithm>

#include <QFontMetricsF>

ZkStaticText::ZkStaticText(const QString& text) : shaped_(text) { shaped_.setTextFormat(Qt::PlainText); }

double shapeLine(ZkStaticText& out, QString text, const QFont& font, const QTransform& scale, double room) {
  room = std::max(0.0, room);
  // No shown character is narrower than half a pixel per code unit.
  const qsizetype bound = qsizetype(room * 2) + 16;
  if (text.size() > bound) {
    qsizetype cut = bound;
    // With room 100 the bound is 216 code units; a cut inside a surrogate pair would leave half a
    // character.
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    text.truncate(cut);
  }
  auto prepare = [&](const QString& t) {
    out = ZkStaticText(t);
    out.prepare(scale, font);
    return out.size().width();
  };
  const double width = prepare(text);
  if (width <= room || text.isEmpty()) return width;
  return prepare(QFontMetricsF(font).elidedText(text, Qt::ElideRight, room));
}

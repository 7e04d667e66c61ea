#pragma once

#include <QColor>
#include <QRectF>

#include "calls/call_screen_rules.h"

class QPainter;

namespace call_glyphs {

// One of the call screens' line icons, filling the square `box`.
void paint(QPainter& p, call_screen_rules::Glyph glyph, const QRectF& box, const QColor& colour);

}  // namespace call_glyphs

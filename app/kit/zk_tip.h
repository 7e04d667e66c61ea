#pragma once

#include <QPoint>
#include <QString>

class QWidget;

// Tool tips that show their words as written. Qt reads a tip as rich text
// whenever it guesses markup in it, so a peer's name such as
// `<img src="/dev/zero">` would be loaded as a picture when hovered.
namespace zk_tip {

// The tip of `widget`; "" for none.
void set(QWidget* widget, const QString& text);
// Shows a tip now, for a widget whose tip depends on where it is hovered.
void show(const QPoint& global, const QString& text, QWidget* widget);
void hide();

}  // namespace zk_tip

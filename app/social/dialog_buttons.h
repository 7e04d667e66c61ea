#pragma once

#include <QColor>
#include <QString>

class QPushButton;
class QWidget;
class ZkCard;

namespace dialog_buttons {

// A flat text button of a dialog's action row in `ink`, bold at `weight`
// (0 for the plain weight), marked while it holds the keyboard's focus.
QPushButton* textButton(const QString& label, const QColor& ink, int weight, QWidget* parent);

// Centres a dialog's card in `host`, at most `maxWidth` wide and 24 in from
// either side, as tall as its body asks.
void placeCard(const QWidget& host, ZkCard& card, QWidget& body, int maxWidth);

}  // namespace dialog_buttons

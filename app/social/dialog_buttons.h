#pragma once

#include <QColor>
#include <QString>

class QPushButton;
class QWidget;

namespace dialog_buttons {

// A flat text button of a dialog's action row in `ink`, bold at `weight`
// (0 for the plain weight), marked while it holds the keyboard's focus.
QPushButton* textButton(const QString& label, const QColor& ink, int weight, QWidget* parent);

}  // namespace dialog_buttons

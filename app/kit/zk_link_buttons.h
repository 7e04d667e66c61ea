#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace zk_link_buttons {

// The QR and copy buttons at the end of a link row, named `name` + "Qr"
// and `name` + "Copy". With `washOnHover` a pressed or hovered button
// shows a faint accent disc behind its icon.
QWidget* make(const QString& name, std::function<void()> onQr, std::function<void()> onCopy, bool washOnHover);

}  // namespace zk_link_buttons

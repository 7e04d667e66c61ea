#pragma once

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/read_times.h"

namespace readers_dialog {

// Who has seen a message, in the order given, with the time each read it
// where known; only the first `top` readers when `top` is positive. Ends
// when dismissed.
QCoro::Task<void> showReadersDialog(QWidget* context, QList<SeenReader> readers, int top);

}  // namespace readers_dialog

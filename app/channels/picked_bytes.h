#pragma once

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"

namespace picked_bytes {

// The bytes of a picked file: those it carries, else its file read off the
// UI thread. Empty when it cannot be read or is larger than `mostBytes`,
// so an unreadable or oversized pick reads as no picture at all.
QCoro::Task<QByteArray> read(PickedFile file, qint64 mostBytes);

}  // namespace picked_bytes

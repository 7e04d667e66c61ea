/*
 * Hands back the bytes a pick already carries, or reads its file on a pool thread while the
 * calling coroutine waits.
 */
#include "channels/picked_bytes.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace picked_bytes {

QCoro::Task<QByteArray> read(PickedFile file, qint64 mostBytes) {
  if (!file.bytes.isEmpty() || file.path.isEmpty()) co_return file.bytes;
  QByteArray got = co_await QtConcurrent::run([path = file.path, mostBytes] {
    QFile f(path);
    // The size is checked before reading, so an oversized file is not loaded.
    if (!f.open(QIODevice::ReadOnly) || f.size() > mostBytes) return QByteArray();
    return f.readAll();
  });
  co_return got;
}

}  // namespace picked_bytes

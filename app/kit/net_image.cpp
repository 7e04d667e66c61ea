/*
 * Serves pictures from a bounded memory cache and otherwise produces them asynchronously, by
 * loading a URL or running a decoder on a worker. Both routes work alike: a hit answers at once,
 * inside the call, while a miss adds a waiter under the key and the first waiter starts the work.
 * When the work ends, the result is remembered if it succeeded and the waiters are answered in
 * order. Cache and waiting lists live in one shared object without a lock, so calls must come from
 * a single thread.
 */
#include "kit/net_image.h"

#include <QCache>
#include <QHash>
#include <QPointer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "kit/net_image_io.h"

namespace net_image {

namespace {

// Each picture costs at least a 500th of the budget, so the cost bound also
// bounds the count.
constexpr qint64 kBudgetKiB = 200 * 1024;
// 204800 / 500 gives 409 KiB, and 500 such entries fit the budget while 501 do not.
constexpr qint64 kMinCostKiB = kBudgetKiB / 500;

// `context` turns null when its object is destroyed, which is how a late answer knows to skip the
// callbacks.
struct Waiter {
  QPointer<QObject> context;
  std::function<void(const QImage&)> onReady;
  std::function<void(int)> onError;
};

struct Memory {
  QCache<QString, QImage> images{static_cast<qsizetype>(kBudgetKiB)};
  QHash<QString, qint64> bytes;
  qint64 totalBytes = 0;
  // A key is present while its picture is being made; later requests for it join the list.
  QHash<QString, QList<Waiter>> waiting;
};

Memory& memory() {
  static Memory m;
  return m;
}

// The width is part of the key, so one URL at two widths makes two entries and two loads.
QString keyOf(const QString& url, int width) { return QString::number(width) + QLatin1Char('|') + url; }
// Never equal to a URL's key, which begins with a number.
QString pictureKey(const QString& key) { return QStringLiteral("pic|") + key; }

void remember(const QString& key, const QImage& image) {
  Memory& m = memory();
  const qint64 bytes = image.sizeInBytes();
  // A 100 × 100 picture at 4 bytes a pixel takes 39 KiB but is charged 409.
  const qint64 cost = std::max(kMinCostKiB, bytes / 1024);
  m.images.insert(key, new QImage(image), static_cast<qsizetype>(cost));
}

// The parameters are taken by value because the coroutine outlives the call that started it. A
// status of -1 means success; 0 stands for a failure without an HTTP status.
QCoro::Task<void> load(QString url, int width, QString key) {
  int status = -1;
  QImage image;
  try {
    image = co_await net_image_io::loadImage(url, width);
  } catch (const net_image_io::NetImageLoadError& e) {
    status = e.status();
  } catch (...) {
    status = 0;
  }
  if (status < 0) remember(key, image);
  // Taken out before any callback runs, so a callback can ask for the same key again and start a
  // new load without disturbing this loop.
  const QList<Waiter> waiters = memory().waiting.take(key);
  for (const Waiter& w : waiters) {
    if (!w.context) continue;
    if (status < 0) {
      if (w.onReady) w.onReady(image);
    } else if (w.onError) {
      w.onError(status);
    }
  }
}

QCoro::Task<void> decodeFor(std::function<QImage()> decode, QString key) {
  QImage image;
  try {
    QFuture<QImage> decoding = QtConcurrent::run(std::move(decode));
    image = co_await decoding;
  } catch (...) {
    // An exception ends as a null image, so it is reported the same way as a decoder that gave
    // nothing.
    image = QImage();
  }
  if (!image.isNull()) remember(key, image);
  const QList<Waiter> waiters = memory().waiting.take(key);
  for (const Waiter& w : waiters) {
    if (!w.context) continue;
    if (!image.isNull()) {
      if (w.onReady) w.onReady(image);
    } else if (w.onError) {
      w.onError(0);
    }
  }
}

}  // namespace

QImage cachedPicture(const QString& key) {
  const QImage* image = memory().images.object(pictureKey(key));
  return image ? *image : QImage();
}

void decodedPicture(const QString& key, std::function<QImage()> decode, QObject* context,
                    std::function<void(const QImage&)> onReady, std::function<void()> onError) {
  const QString k = pictureKey(key);
  if (const QImage* image = memory().images.object(k)) {
    // Copied first, because the callback may add pictures and evict this entry, which would leave
    // the pointer dangling. The copy shares its pixels, so it is cheap.
    const QImage copy = *image;
    if (onReady) onReady(copy);
    return;
  }
  auto& waiters = memory().waiting[k];
  std::function<void(int)> failed;
  if (onError) failed = [onError = std::move(onError)](int) { onError(); };
  waiters.append({context, std::move(onReady), std::move(failed)});
  if (waiters.size() == 1) decodeFor(std::move(decode), k);
}

QImage cached(const QString& url, int width) {
  const QImage* image = memory().images.object(keyOf(url, width));
  return image ? *image : QImage();
}

void netImageSized(const QString& url, int width, QObject* context, std::function<void(const QImage&)> onReady,
                   std::function<void(int)> onError) {
  const QString key = keyOf(url, width);
  if (const QImage* image = memory().images.object(key)) {
    const QImage copy = *image;
    if (onReady) onReady(copy);
    return;
  }
  auto& waiters = memory().waiting[key];
  waiters.append({context, std::move(onReady), std::move(onError)});
  // The waiter must be in the list before the load starts, since finishing takes the list away.
  if (waiters.size() == 1) load(url, width, key);
}

// Work in progress is not cancelled: it still answers its waiters and fills the cache again.
void clearMemory() { memory().images.clear(); }

int memoryCount() { return static_cast<int>(memory().images.count()); }

// Adds up the real image sizes, not the charged costs, so small pictures count for less here than
// in the budget.
qint64 memoryBytes() {
  qint64 total = 0;
  const auto keys = memory().images.keys();
  for (const QString& k : keys)
    if (const QImage* image = memory().images.object(k)) total += image->sizeInBytes();
  return total;
}

}  // namespace net_image

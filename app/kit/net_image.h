#pragma once

#include <functional>

#include <QImage>
#include <QObject>
#include <QString>

// Pictures from URLs for the views: decoded through the disk cache and kept
// in a bounded memory cache (at most 500 pictures and 200 MiB).
namespace net_image {

// The decoded picture of `url` at `width` pixels (0 = as stored) when it is
// in memory; a null image otherwise.
QImage cached(const QString& url, int width);

// Asks for the picture. `onReady` runs once it is there, `onError` (with
// the HTTP status, 0 without a reply) when it cannot be had; neither runs
// after `context` is gone. Requests for the same picture share one load; a
// failed picture is not remembered, so the next request tries again.
void netImageSized(const QString& url, int width, QObject* context, std::function<void(const QImage&)> onReady,
                   std::function<void(int)> onError = {});

// Pictures that come from this device (bytes in memory, local files) share
// the same bounded memory cache under a key of their owner's choosing, so a
// long list of them cannot grow memory without bound either.
//
// The picture kept under `key`, or a null image.
QImage cachedPicture(const QString& key);
// Asks for the picture under `key`: from memory, else made by `decode` on a
// worker (which must touch nothing of the UI thread). `onReady` runs once it
// is there, `onError` when `decode` gave none; neither after `context` is
// gone. Requests for one key share one decode; a failure is not remembered.
void decodedPicture(const QString& key, std::function<QImage()> decode, QObject* context,
                    std::function<void(const QImage&)> onReady, std::function<void()> onError = {});

// Empties the memory cache (tests).
void clearMemory();
// Pictures and bytes held in memory now.
int memoryCount();
qint64 memoryBytes();

}  // namespace net_image

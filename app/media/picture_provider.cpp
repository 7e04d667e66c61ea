/*
 * Finds or loads the picture behind a handle, keeping pixels in net_image's cache rather than in
 * the handle itself. URLs are looked up by location and width, while bytes and files go by the
 * handle's key and are decoded by a closure given to net_image. Only the latter set the lasting
 * failure flag.
 */
#include "media/picture_provider.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include "kit/net_image.h"
#include "kit/net_image_io.h"

namespace {

// At most `width` wide: a small picture keeps its own size rather than
// being blown up (and its memory with it).
QImage decodeAtMost(const QByteArray& bytes, int width) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  const QSize natural = QImageReader(&buffer).size();
  const bool smaller = natural.isValid() && natural.width() <= width;
  return net_image_io::decodeSized(bytes, smaller ? 0 : width);
}

}  // namespace

PictureProvider::PictureProvider(QString key, Source source, QByteArray bytes, QString location, int width)
    : _key(std::move(key)), _source(source), _bytes(std::move(bytes)), _location(std::move(location)), _width(width) {}

QImage PictureProvider::cached() const {
  // Must ask with the same location and width as load, or a picture already fetched would not be
  // found.
  if (_source == Source::url) return net_image::cached(_location, _width);
  return net_image::cachedPicture(_key);
}

void PictureProvider::load(QObject* context, std::function<void(const QImage&)> onReady,
                           std::function<void()> onError) {
  // This path calls onError before load returns, so a caller must be ready for it at once.
  if (*_failed) {
    if (onError) onError();
    return;
  }
  if (_source == Source::url) {
    // A network failure may pass; the next showing asks again.
    net_image::netImageSized(_location, _width, context, std::move(onReady),
                             [onError = std::move(onError)](int) {
                               if (onError) onError();
                             });
    return;
  }
  std::function<void()> failing = [failed = _failed, onError = std::move(onError)] {
    *failed = true;
    if (onError) onError();
  };
  std::function<QImage()> decode;
  if (_source == Source::bytes) {
    // The closure copies what it needs, so it does not depend on the handle still being there when
    // it runs.
    decode = [bytes = _bytes, width = _width] { return decodeAtMost(bytes, width); };
  } else {
    decode = [path = _location, width = _width] {
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) return QImage();
      return decodeAtMost(file.readAll(), width);
    };
  }
  net_image::decodedPicture(_key, std::move(decode), context, std::move(onReady), std::move(failing));
}

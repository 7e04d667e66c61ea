#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

// A shared handle on one picture of a message: where it comes from and the
// key it is kept under, never the pixels. The decoded picture lives in the
// kit's bounded memory cache (net_image), so handles may be kept for every
// message of a long chat while only the pictures lately shown stay in memory.
class PictureProvider {
 public:
  enum class Source { bytes, file, url };

  // `width` is the most a picture from bytes or a file is decoded at, and
  // the width a network picture is asked for (0 = as stored).
  PictureProvider(QString key, Source source, QByteArray bytes, QString location, int width);

  const QString& key() const { return _key; }
  Source source() const { return _source; }
  // The file path or URL; "" for bytes.
  const QString& location() const { return _location; }
  int width() const { return _width; }

  // The decoded picture when it is in memory now, else a null image.
  QImage cached() const;
  // Decodes (on a worker) or fetches the picture; `onReady` or `onError`
  // runs once, neither after `context` is gone. Bytes or a file that gave no
  // picture once fail at once from then on: a damaged file is not read again
  // for every repaint. A network picture is asked again at the next load.
  void load(QObject* context, std::function<void(const QImage&)> onReady, std::function<void()> onError = {});
  bool failed() const { return *_failed; }

 private:
  QString _key;
  Source _source;
  QByteArray _bytes;
  QString _location;
  int _width;
  // Shared with the callbacks of loads in flight, which may outlive the handle.
  std::shared_ptr<bool> _failed = std::make_shared<bool>(false);
};

using PictureRef = std::shared_ptr<PictureProvider>;

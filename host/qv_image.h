#pragma once

#include <optional>

#include <QByteArray>
#include <QIODevice>
#include <QImage>

// Picture work shared by the media services: bounded decoding and JPEG
// encoding. Stateless, so it may run on any thread.
class QVImage {
 public:
  QVImage() = delete;

  // The first picture in `data`, upright per its orientation tag, shrunk so
  // that its longest edge is at most `maxEdge` (never enlarged; 0 or less
  // keeps the full size). Null when nothing decodes.
  static QImage decode(const QByteArray& data, int maxEdge);
  // The same, read from `device` (open for reading) as far as it is needed.
  static QImage decode(QIODevice& device, int maxEdge);

  // JPEG bytes at `quality` (0 to 1), transparent areas made white;
  // nothing when encoding fails.
  static std::optional<QByteArray> jpeg(const QImage& image, double quality);
};

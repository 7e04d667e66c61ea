#pragma once

#include <QByteArray>
#include <QString>

// A file the user picked, pasted, dropped or recorded, before it is sent.
struct PickedFile {
  QString name;
  QString type;  // MIME type
  // The content when held in memory; empty when the file is read from its path.
  QByteArray bytes;
  qint64 seconds = 0;  // duration of a video or voice clip; 0 when unknown
  QString path;        // "" when the file exists only in memory
  qint64 size = 0;     // 0 when unknown: the bytes give the length
  // Carried along for consumers; every producer leaves it "".
  QString extra;

  // The size when known, else the number of bytes held.
  qint64 length() const;

  bool operator==(const PickedFile&) const = default;
};

namespace picked_file {

// "video", "image" or "file": a video by its type or its name's extension,
// else a picture by its type or extension, else a file.
QString mediaKindOf(const PickedFile& file);

}  // namespace picked_file

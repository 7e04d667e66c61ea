/*
 * Works out a picked file's length and media kind from its fields alone, without reading the disk.
 */
#include "core/picked_file.h"

#include <QStringList>

// With size 0 and only a path set, bytes is empty and the answer is 0, whatever the file on disk
// holds.
qint64 PickedFile::length() const { return size >= 1 ? size : bytes.size(); }

namespace picked_file {

QString mediaKindOf(const PickedFile& file) {
  const QString type = file.type.toLower();
  const QString name = file.name.toLower();
  // The last dot decides: "a.tar.MP4" gives "mp4", while a name without a dot gives an empty
  // extension, which is in neither list.
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString ext = dot >= 0 ? name.mid(dot + 1) : QString();
  static const QStringList videos{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                  QStringLiteral("webm"), QStringLiteral("avi"), QStringLiteral("mkv")};
  static const QStringList images{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                  QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("heic"),
                                  QStringLiteral("bmp")};
  // Both video tests come first: a camera's ".mov" typed as a picture is
  // still a video.
  if (type.startsWith(QStringLiteral("video/"))) return QStringLiteral("video");
  if (videos.contains(ext)) return QStringLiteral("video");
  if (type.startsWith(QStringLiteral("image/"))) return QStringLiteral("image");
  if (images.contains(ext)) return QStringLiteral("image");
  return QStringLiteral("file");
}

}  // namespace picked_file

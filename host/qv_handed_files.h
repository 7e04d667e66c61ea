#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The files the application hands to the media services and the files
// they answer with. Only an ordinary file is read: a pipe or a device
// would hold a worker for good or read without end. Answers go only into
// the process's private folder, closed to other users.
namespace qv_handed {

// Whether `path` is absolute and names an ordinary file (through links).
bool isRegularFile(const QString& path);

// Opens `file` on `path` for reading when it is an ordinary file, checked
// on what was opened, so that a name swapped for a pipe meanwhile is still
// refused without waiting on it.
bool openRegular(const QString& path, QFile& file);

// Writes `bytes` to a fresh owner-only "<prefix><uuid><extension>" in the
// private folder: its path, or "" (and nothing left behind) on failure.
QString writePrivate(const QByteArray& bytes, const QString& prefix, const QString& extension);

}  // namespace qv_handed

/*
 * Checks and opens files that were named by path, and passes answers on to the private folder's
 * writer. The look at the path turns most wrong files away early; the look at the open descriptor
 * decides.
 */
#include "qv_handed_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "engine/private_folder.h"

namespace qv_handed {

bool isRegularFile(const QString& path) {
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool openRegular(const QString& path, QFile& file) {
  if (!isRegularFile(path)) return false;
  // Not blocking: opening a pipe for reading would wait for a writer.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  // Until `file` has opened, the descriptor belongs to this function and must be closed on
  // failure; afterwards AutoCloseHandle makes `file` close it.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  return true;
}

QString writePrivate(const QByteArray& bytes, const QString& prefix, const QString& extension) {
  return engine::PrivateFolder::writeFresh(bytes, prefix, extension);
}

}  // namespace qv_handed
